# Read by cpack when it runs, after the build: the Debian packages'
# descriptions, and libkeyurl1's Depends, from what the built library needs,
# as dpkg-shlibdeps names it.
if(CPACK_GENERATOR STREQUAL "DEB")
  # cpack puts the project's summary before every package's description, which
  # opens with a synopsis of its own; it leaves cmake's default summary out.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")

  file(READ "${CPACK_KEYURL_LIBRARY_FILE_LIST}" _keyurl_library)
  set(_keyurl_work "${CPACK_TOPLEVEL_DIRECTORY}/keyurl-shlibdeps")
  file(REMOVE_RECURSE "${_keyurl_work}")
  # dpkg-shlibdeps runs in a source package's directory: an empty control file
  # is enough.
  file(WRITE "${_keyurl_work}/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "-e${_keyurl_library}"
    WORKING_DIRECTORY "${_keyurl_work}"
    OUTPUT_VARIABLE _keyurl_substvars ERROR_VARIABLE _keyurl_errors RESULT_VARIABLE _keyurl_result)
  if(NOT _keyurl_result EQUAL 0 OR NOT _keyurl_substvars MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of ${_keyurl_library}: "
      "${_keyurl_errors}${_keyurl_substvars}")
  endif()
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
endif()
