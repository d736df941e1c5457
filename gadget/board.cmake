# A board's build (KEYURL_GADGET_ONLY=ON): keyurl-gadget and what it links,
# and with the tests its host-side tests, for a machine that presents the key
# rather than uses it, typically cross-compiled (cmake/toolchain-arm64.cmake).
add_subdirectory(posix)
add_subdirectory(keymodel)
add_subdirectory(gadget)
if(KEYURL_BUILD_TESTS)
  # A cross build cannot link the build machine's libgtest: GoogleTest is then
  # built from its sources, Debian's /usr/src/googletest (googletest package)
  # unless KEYURL_GTEST_SOURCE names another tree.
  set(keyurl_gtest_source_default "")
  if(CMAKE_CROSSCOMPILING)
    set(keyurl_gtest_source_default /usr/src/googletest)
  endif()
  set(KEYURL_GTEST_SOURCE "${keyurl_gtest_source_default}" CACHE PATH
    "GoogleTest's sources, built with the tests (empty: the installed GoogleTest)")
  if(KEYURL_GTEST_SOURCE)
    if(NOT EXISTS "${KEYURL_GTEST_SOURCE}/CMakeLists.txt")
      message(FATAL_ERROR "No GoogleTest sources in ${KEYURL_GTEST_SOURCE} (install googletest, "
        "set KEYURL_GTEST_SOURCE, or configure with -DKEYURL_BUILD_TESTS=OFF)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KEYURL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  # The tests read report descriptors with the Linux port's parser and use the
  # shared test support.
  add_subdirectory(platform/linux)
  add_subdirectory(tests/support)
  add_subdirectory(tests/gadget)
endif()
