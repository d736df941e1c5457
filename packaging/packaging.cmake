# Packages made by cpack from what the install rules put in place: on Windows
# a zip of the distribution of one architecture, on Linux a Debian package.
set(CPACK_PACKAGE_NAME keyurl)
set(CPACK_PACKAGE_VENDOR keyurl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Store a web address in the keyurl USB key (3689:8762)")
set(KEYURL_PACKAGE_CONTACT "keyurl developers <keyurl@example.invalid>" CACHE STRING
  "The maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${KEYURL_PACKAGE_CONTACT}")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "keyurl-${PROJECT_VERSION}-windows-${KEYURL_ARCH}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  # The package holds the paths this build was configured for (the
  # pkg-config file names them); -DCMAKE_INSTALL_PREFIX=/usr makes the one
  # Debian expects, with the udev rules in /usr/lib/udev/rules.d.
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The first line of the description is CPACK_PACKAGE_DESCRIPTION_SUMMARY.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The library libkeyurl.so, with its header and pkg-config file, lets a program
store a web address in the USB HID key by one call, SetWebAddr. The command
keyurl does the same from a shell and lists the connected keys;
keyurl-virtual tries everything on a virtual key kept in a file, and
keyurl-gadget presents that key as a real USB device through a USB device
controller. The udev rules give the key's hidraw node to the plugdev group.")
  # Depends from the libraries the programs link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The library cache is refreshed by dpkg's ldconfig trigger rather than by
  # ldconfig in the maintainer scripts, which cpack would otherwise write.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
    ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
    ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()

include(CPack)
