# A board's build (KEYURL_GADGET_ONLY=ON): keyurl-gadget and what it links,
# and with the tests its host-side tests, for a machine that presents the key
# rather than uses it, typically cross-compiled (cmake/toolchain-arm64.cmake).
add_subdirectory(posix)
add_subdirectory(keymodel)
add_subdirectory(gadget)
if(KEYURL_BUILD_TESTS)
  # A cross build cannot link the build machine's libgtest: it is built
  # from its sources there.
  include(cmake/googletest.cmake)
  # The tests read report descriptors with the Linux port's parser and use the
  # shared test support.
  add_subdirectory(text)
  add_subdirectory(platform/linux)
  add_subdirectory(tests/support)
  add_subdirectory(tests/gadget)
endif()
