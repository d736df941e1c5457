# Packages made by cpack from what the install rules put in place: on Windows
# a zip of the distribution of one architecture, on Linux three Debian
# packages, one per install component:
#   library      libkeyurl1     libkeyurl.so.1, named for its soname
#   development  libkeyurl-dev  keyurl.h, the libkeyurl.so link, the
#                               pkg-config and CMake files
#   commands     keyurl         keyurl, keyurl-virtual, keyurl-gadget, their
#                               manual pages, the udev rules, the key lock's
#                               tmpfiles.d entry
set(CPACK_PACKAGE_NAME keyurl)
set(CPACK_PACKAGE_VENDOR "the keyurl developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Store a web address in the keyurl USB key (3689:8762)")
set(KEYURL_PACKAGE_CONTACT "keyurl developers <keyurl@lists.keyurl.org>" CACHE STRING
  "The maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${KEYURL_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "keyurl-${PROJECT_VERSION}-windows-${KEYURL_ARCH}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
endif()

include(CPack)
