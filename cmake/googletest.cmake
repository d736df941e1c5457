# GoogleTest for the tests: the installed one (Debian's libgtest-dev) for a
# native build, or built here from its sources where the installed library
# cannot be linked (a cross build: the Windows DLL's tests, a board's gadget
# tests), from Debian's /usr/src/googletest (package googletest) unless
# KEYURL_GTEST_SOURCE names another tree. Either way the tests link
# GTest::gtest_main and use gtest_discover_tests.
set(keyurl_gtest_source_default "")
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
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
