# After cmake --install puts libkeyurl.so.1 in a directory the dynamic loader
# searches, the loader's cache must learn of it before programs find the
# library there: root gets ldconfig run, anyone else is told to run it. An
# install elsewhere says how programs can find the library. Nothing is done
# for a staged install (DESTDIR, and cpack's packages, whose trigger runs
# ldconfig on the machine that installs them).
include(GNUInstallDirs)
install(CODE "set(_keyurl_libdir \"${CMAKE_INSTALL_LIBDIR}\")" COMPONENT library)
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    if(NOT IS_ABSOLUTE "${_keyurl_libdir}")
      set(_keyurl_libdir "${CMAKE_INSTALL_PREFIX}/${_keyurl_libdir}")
    endif()
    file(REAL_PATH "${_keyurl_libdir}" _keyurl_real_libdir)
    find_program(_keyurl_ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
    set(_keyurl_searched FALSE)
    if(_keyurl_ldconfig)
      # -N -X: list the directories, change nothing.
      execute_process(COMMAND "${_keyurl_ldconfig}" -v -N -X
        OUTPUT_VARIABLE _keyurl_listing ERROR_QUIET)
      string(REGEX MATCHALL "(^|\n)/[^\n:]*:" _keyurl_dirs "${_keyurl_listing}")
      foreach(_keyurl_dir IN LISTS _keyurl_dirs)
        string(REGEX REPLACE "^\n?(.*):$" "\\1" _keyurl_dir "${_keyurl_dir}")
        if(EXISTS "${_keyurl_dir}")
          file(REAL_PATH "${_keyurl_dir}" _keyurl_dir)
          if(_keyurl_dir STREQUAL _keyurl_real_libdir)
            set(_keyurl_searched TRUE)
          endif()
        endif()
      endforeach()
    endif()
    if(NOT _keyurl_searched)
      message(STATUS "keyurl: ${_keyurl_libdir} is not a directory the dynamic loader searches: "
        "programs find libkeyurl.so.1 there by their rpath or LD_LIBRARY_PATH, or after a file "
        "in /etc/ld.so.conf.d names the directory and ldconfig has run")
    else()
      execute_process(COMMAND id -u OUTPUT_VARIABLE _keyurl_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(_keyurl_uid STREQUAL "0")
        execute_process(COMMAND "${_keyurl_ldconfig}" RESULT_VARIABLE _keyurl_result)
        if(NOT _keyurl_result EQUAL 0)
          message(FATAL_ERROR "keyurl: ldconfig failed (${_keyurl_result}): programs may not find libkeyurl.so.1")
        endif()
        message(STATUS "keyurl: ran ldconfig, so programs find libkeyurl.so.1 in ${_keyurl_libdir}")
      else()
        message(STATUS "keyurl: run ldconfig as root, so that programs find libkeyurl.so.1 in ${_keyurl_libdir}")
      endif()
    endif()
  endif()
]] COMPONENT library)
