# GoogleTest for the tests: the installed one (Debian's libgtest-dev) for a
# native build, or built here from its sources where the installed library
# cannot be linked (a cross build: the Windows DLL's tests, a board's gadget
# tests), from Debian's /usr/src/googletest (package googletest) unless
# KEYURL_GTEST_SOURCE names another tree. Either way the tests link
# GTest::gtest_main and use gtest_discover_tests.
set(keyurl_gtest_source_default "")

# The test programs are compiled without optimisation whatever the build
# type; the library, the commands and the gadget they test keep the build's
# own. At -O2 -g GoogleTest's macros and templates made a test file take two
# to three times as long to compile, and the test files are most of a build.
# _FORTIFY_SOURCE needs optimisation, so it goes with it (spelt so that CMake
# does not drop it as a repeat of hardening.cmake's -U).
set(KEYURL_TEST_COMPILE_OPTIONS -O0 "SHELL:-U_FORTIFY_SOURCE")
# keyurl_gtest_tests(TARGET LABELS [gtest_discover_tests's arguments]): the
# tests of one GoogleTest program. Each case is a CTest test of its own,
# found by gtest_discover_tests, except in the sanitizers' build: there the
# whole program is one test, labelled LABELS (every label its cases carry),
# as a program under AddressSanitizer takes about 0.15 s of processor time
# to start on these machines, and one process a case made that build's
# tests take 1m41s to 1m47s where the programs run whole take under a
# minute. A case that skips marks its program skipped.
function(keyurl_gtest_tests target labels)
  if(KEYURL_SANITIZE)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT 900
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if("RUN_SERIAL" IN_LIST ARGN)
      set_tests_properties(${target} PROPERTIES RUN_SERIAL ON)
    endif()
  else()
    gtest_discover_tests(${target} ${ARGN})
  endif()
endfunction()

# Each directory of test programs starts with this. Besides the options
# above, a program's test files are compiled a few at a time as one unit:
# each file instantiates the same GoogleTest and standard templates again,
# and three of them took two thirds of the time as one unit that they took
# one by one. So names at a file's namespace scope must differ between the
# files of one program; what several share is in a header of tests/.
macro(keyurl_test_directory)
  add_compile_options(${KEYURL_TEST_COMPILE_OPTIONS})
  set(CMAKE_UNITY_BUILD ON)
endmacro()
if(CMAKE_CROSSCOMPILING)
  set(keyurl_gtest_source_default /usr/src/googletest)
endif()
set(KEYURL_GTEST_SOURCE "${keyurl_gtest_source_default}" CACHE PATH
  "GoogleTest's sources, built with the tests (empty: the installed GoogleTest)")
if(KEYURL_GTEST_SOURCE)
  if(NOT EXISTS "${KEYURL_GTEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "No GoogleTest sources in ${KEYURL_GTEST_SOURCE} (install googletest, "
      "set KEYURL_GTEST_SOURCE, or configure without the tests)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KEYURL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE ${KEYURL_TEST_COMPILE_OPTIONS})
  target_compile_options(gtest_main PRIVATE ${KEYURL_TEST_COMPILE_OPTIONS})
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
