# Which Windows test programs a build executes. The x86_64 build runs every one under the host's
# Wine. The i686 build (the product) runs under 32-bit Wine in a user-mode emulator
# (scripts/wine32-run, after scripts/wine32.sh's wine32_start; the README tells how), where every
# Wine process costs seconds: it registers only the tests labelled i686 where they are defined.
set(QUORVEX_WINE_TESTS NONE)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(QUORVEX_WINE_TESTS ALL)
  else()
    set(QUORVEX_WINE_TESTS I686)
  endif()
endif()

# The labels a test may carry; any other fails the configure (a misspelt i686 would drop a test
# from the 32-bit run without a word).
#   i686     the test runs in the i686 build too, under 32-bit Wine: a test a 32-bit fault could
#            break (a calling convention or stack mismatch at the driver boundary, a structure or
#            template laid out differently, an import resolved differently, a pointer-size
#            assumption). Given where the test is defined: quorvex_add_gtest(... LABELS i686),
#            quorvex_add_wine_test(<name> LABELS i686 COMMAND ...), or "QV_LABELS(i686)" after
#            the test's line in a window-test program's TestList.h. In the x86_64 build
#            `ctest -L i686` runs the same subset under the host's Wine.
#   wine32   (i686 build) needs the 32-bit Wine: every test the i686 build runs through
#            quorvex_add_wine_test. `ctest -L wine32` needs a started emulation (scripts/test-i686.sh
#            does it all), `ctest -LE wine32` runs the rest (the static checks).
#   samples  a script check of the sample data or of the scripts, which the sanitizer build skips.
set(QUORVEX_TEST_LABELS i686 wine32 samples)

function(quorvex_check_labels where)
  foreach(label ${ARGN})
    if(NOT label IN_LIST QUORVEX_TEST_LABELS)
      message(FATAL_ERROR "${where}: unknown test label \"${label}\" (cmake/WineTests.cmake knows: ${QUORVEX_TEST_LABELS})")
    endif()
  endforeach()
endfunction()

# quorvex_check_names(<what> CHOSEN <name>... AMONG <name>...): fails the configure when a list
# of chosen tests names one that does not exist.
function(quorvex_check_names what)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "CHOSEN;AMONG")
  foreach(name ${arg_CHOSEN})
    if(NOT name IN_LIST arg_AMONG)
      message(FATAL_ERROR "${what}: \"${name}\" names no test (there are: ${arg_AMONG})")
    endif()
  endforeach()
endfunction()

# quorvex_add_wine_test(<name> [LABELS <label>...] [COMMAND] <command...>): add_test when this
# build executes <name>: the x86_64 build every test, the i686 build those labelled i686 (and
# labelled wine32 there). COMMAND is needed only after LABELS. Callers set further properties
# under if(TEST <name>).
function(quorvex_add_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LABELS;COMMAND")
  if(arg_COMMAND)
    set(command ${arg_COMMAND})
  else()
    set(command ${arg_UNPARSED_ARGUMENTS})
  endif()
  if(NOT command)
    message(FATAL_ERROR "quorvex_add_wine_test(${name}): no command (after LABELS, name it with COMMAND)")
  endif()
  quorvex_check_labels("test ${name}" ${arg_LABELS})
  set(labels ${arg_LABELS})
  if(QUORVEX_WINE_TESTS STREQUAL "I686" AND "i686" IN_LIST labels)
    list(APPEND labels wine32)
  elseif(NOT QUORVEX_WINE_TESTS STREQUAL "ALL")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${command})
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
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
