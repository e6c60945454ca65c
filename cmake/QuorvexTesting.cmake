# GoogleTest for every test program of the tree, and the one function that adds such a program.
#
# qvx_gtest_main / qvx_gtest: GoogleTest with and without its main(). Natively the system
# package; for MinGW, Debian's GoogleTest source built with the toolchains' -posix compilers
# (the win32 thread model has no std::mutex), threads off.
#
# quorvex_add_gtest(<target> <sources...>
#                   [OWN_MAIN]                  the program has its own main(): link gtest alone
#                   [NO_CTEST]                  register nothing; the caller adds its own add_test
#                   [DISCOVERY_TIMEOUT <s>]     native case discovery timeout (default 30)
#                   [LABELS <label>...]         CTest labels of the MinGW program's test (i686:
#                                               run in the i686 build too; cmake/WineTests.cmake)
#                   [PROPERTIES <name> <value>...])  test properties of every registered test
# A GoogleTest program registered with CTest. Natively each case is its own CTest test (named
# after the case); MinGW programs are one CTest test each, named after the target and run
# through Wine: every one in the x86_64 build, those labelled i686 in the i686 build.
if(NOT TARGET qvx_gtest_main)
  add_library(qvx_gtest_main INTERFACE)
  add_library(qvx_gtest INTERFACE)
  if(WIN32)
    if(NOT TARGET gtest_main)
      set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
      set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
      set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
      add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
    target_link_libraries(qvx_gtest_main INTERFACE gtest_main)
    target_link_libraries(qvx_gtest INTERFACE gtest)
  else()
    find_package(GTest REQUIRED)
    target_link_libraries(qvx_gtest_main INTERFACE GTest::gtest_main)
    target_link_libraries(qvx_gtest INTERFACE GTest::gtest)
  endif()
endif()

# Which Windows test programs a build executes (QUORVEX_WINE_TESTS, quorvex_add_wine_test).
include(${CMAKE_CURRENT_LIST_DIR}/WineTests.cmake)

# Whether this build runs test programs: natively always; the x86_64 build every one through
# the host's Wine, the i686 build those labelled i686 through 32-bit Wine.
if(NOT WIN32 OR NOT QUORVEX_WINE_TESTS STREQUAL "NONE")
  set(QUORVEX_RUNS_TESTS TRUE)
else()
  set(QUORVEX_RUNS_TESTS FALSE)
endif()

function(quorvex_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;NO_CTEST" "DISCOVERY_TIMEOUT" "LABELS;PROPERTIES")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorvex_add_gtest(${target}): no sources")
  endif()
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  if(arg_OWN_MAIN)
    target_link_libraries(${target} PRIVATE qvx_gtest)
  else()
    target_link_libraries(${target} PRIVATE qvx_gtest_main)
  endif()
  if(arg_NO_CTEST OR NOT QUORVEX_RUNS_TESTS)
    return()
  endif()
  if(WIN32)
    quorvex_add_wine_test(${target} LABELS ${arg_LABELS} COMMAND ${target})
    if(arg_PROPERTIES AND TEST ${target})
      set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
    endif()
  else()
    if(NOT arg_DISCOVERY_TIMEOUT)
      set(arg_DISCOVERY_TIMEOUT 30)
    endif()
    include(GoogleTest)
    if(arg_PROPERTIES)
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT} PROPERTIES ${arg_PROPERTIES})
    else()
      gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT})
    endif()
  endif()
endfunction()

# quorvex_add_wine_checks(<target> <sources...>): a Win32 window-test program on the check library
# and the window-test kit (tests/support/win), with the program's resources, beside the recording
# driver. Its folder holds main.cpp (which includes TestMain.h) and TestList.h; every
# QV_TEST(name) line of the list becomes the CTest test wine.<name>, run alone (the tests
# activate windows and click at screen positions) with Wine's code page 936. A line
# "QV_TEST(name) QV_LABELS(label...)" gives the test CTest labels (i686: in the i686 build too);
# a line of another form fails the configure.
function(quorvex_add_wine_checks target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE qvx_window_test_kit)
  quorvex_add_resources(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUORVEX_UITEST_DIR})
  add_dependencies(${target} recording_driver)
  if(NOT QUORVEX_RUNS_TESTS)
    return()
  endif()
  set(list ${CMAKE_CURRENT_SOURCE_DIR}/TestList.h)
  file(STRINGS ${list} lines REGEX "^QV_")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  foreach(line ${lines})
    if(NOT line MATCHES "^QV_TEST\\(([A-Za-z0-9_]+)\\)( +QV_LABELS\\(([a-z0-9_ ]+)\\))? *$")
      message(FATAL_ERROR "${list}: not a test line: ${line}")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(REPLACE " " ";" labels "${CMAKE_MATCH_3}")
    quorvex_wine_test(wine.${name} LABELS ${labels} COMMAND ${target} ${name})
  endforeach()
endfunction()

# quorvex_wine_test(<name> <command...>): a CTest test of a window-test program, run alone, with
# the locale that gives Wine the code page 936, failing on any "Test failed" line.
function(quorvex_wine_test name)
  quorvex_add_wine_test(${name} ${ARGN})
  if(NOT TEST ${name})
    return()
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "LANG=zh_CN.UTF-8;LC_ALL=zh_CN.UTF-8"
    RUN_SERIAL TRUE
    FAIL_REGULAR_EXPRESSION "Test failed")
  quorvex_wine_timeout(${name} 120)
endfunction()
