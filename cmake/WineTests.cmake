# Which Windows test programs a build executes. The x86_64 build runs every one under the host's
# Wine. The i686 build (the product) runs under 32-bit Wine in a user-mode emulator
# (scripts/wine32-run, after scripts/wine32.sh's wine32_start), where every Wine process costs
# seconds: it registers the tests a 32-bit fault could break (a calling convention or stack
# mismatch at the driver boundary, a structure or template laid out differently, an import
# resolved differently, a pointer-size assumption), each labelled wine32. `ctest -L wine32` runs
# them, `ctest -LE wine32` the rest (the static checks).
set(QUORVEX_WINE_TESTS NONE)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUORVEX_WINE_TESTS ALL)
  else()
    set(QUORVEX_WINE_TESTS I686)
  endif()
endif()

set(QUORVEX_I686_TESTS
  # Dialog templates and resources as the 32-bit program reads them.
  framework_core_tests wine.template_100 wine.template_102 wine.template_130 wine.resources
  # The framework, the field accesses and the test window in real windows.
  framework_window_tests forms_window_tests testwindow_window_tests testwindow_frame_tests
  # Start-up of both windows and their operations against the recording driver (every stdcall
  # entry point with the arguments the window hands it).
  wine.testwindow_init wine.cardinit_init wine.testwindow_operations wine.cardinit_operations
  wine.recording_driver wine.process wine.screenshots
  # The real Quorvex.exe on the virtual card, both windows end to end, the PIN prompt.
  e2e.certificate_operations vcard.dll.flows vcard.dll.prompt
  # The DLL at its argument limits (guard pages), with wide paths, and its sealed image.
  vcard.dll.args vcard.dll.paths vcard.dll.seal
  # The card image between the 32-bit and the 64-bit DLL and qvx-card.
  vcard.image_across_word_sizes
  # qvx-check (its stack check after every stdcall) on the i686 virtual card.
  check.suite.read-only check.suite.writes
  # qvx-spy in front of the i686 virtual card: four threads through its stdcall exports, and
  # its settings (the ini file beside it, the environment over it, masked and clear secrets).
  spy.threads spy.settings)

# quorvex_add_wine_test(<name> <command...>): add_test when this build executes <name>.
# Callers set further properties under if(TEST <name>).
function(quorvex_add_wine_test name)
  if(QUORVEX_WINE_TESTS STREQUAL "ALL" OR (QUORVEX_WINE_TESTS STREQUAL "I686" AND name IN_LIST QUORVEX_I686_TESTS))
    add_test(NAME ${name} COMMAND ${ARGN})
    if(QUORVEX_WINE_TESTS STREQUAL "I686")
      set_tests_properties(${name} PROPERTIES LABELS wine32)
    endif()
  endif()
endfunction()

# Under emulation a test takes several times as long: its TIMEOUT is scaled.
function(quorvex_wine_timeout name seconds)
  if(TEST ${name})
    if(QUORVEX_WINE_TESTS STREQUAL "I686")
      math(EXPR seconds "${seconds} * 4")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${seconds})
  endif()
endfunction()
