# The Debian packages: cpack -G DEB, one package per install component.
# -DCMAKE_INSTALL_PREFIX=/usr makes the paths Debian expects (the library in
# the multiarch directory, the udev rules in /usr/lib/udev/rules.d).
include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development commands)
# The packages hold the paths this build was configured for (the pkg-config
# and CMake files name them).
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision of this packaging; packaging/debian/changelog's first
# entry must name the same version.
set(KEYURL_DEBIAN_REVISION 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KEYURL_DEBIAN_REVISION})
set(KEYURL_DEBIAN_VERSION ${PROJECT_VERSION}-${KEYURL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

# A build for /usr also makes python3-keyurl, from the component python
# (below): a Python package belongs in /usr/lib/python3/dist-packages.

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkeyurl1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "Store a web address in the keyurl USB key - library
The shared library libkeyurl.so.1 lets a program store a web address in the
USB HID key by one call, SetWebAddr.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkeyurl-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkeyurl1 (= ${KEYURL_DEBIAN_VERSION})")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "Store a web address in the keyurl USB key - development files
The header keyurl.h, the link libkeyurl.so, a pkg-config file and a CMake
package (find_package(keyurl) gives keyurl::keyurl), for building programs
that call SetWebAddr.")

set(CPACK_DEBIAN_COMMANDS_PACKAGE_NAME keyurl)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_COMMANDS_PACKAGE_SHLIBDEPS ON)
set(CPACK_COMPONENT_COMMANDS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
The command keyurl stores a web address in the USB HID key from a shell and
lists the connected keys; keyurl-virtual tries everything on a virtual key
kept in a file, and keyurl-gadget presents that key as a real USB device
through a USB device controller. The udev rules give the key's hidraw node
to the plugdev group.")
set(CPACK_DEBIAN_COMMANDS_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/keyurl/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/keyurl/postrm)

# Pure Python, so one package for every architecture. It needs the library
# of at least its own version, as a program linked with it would (libkeyurl1's
# shlibs): an exact version would tie an architecture-independent package to
# one build of an architecture-dependent one.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-keyurl)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libkeyurl1 (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Store a web address in the keyurl USB key - Python 3 package
The Python package keyurl calls the library libkeyurl.so.1 through ctypes:
keyurl.set_web_addr(url) stores a web address, given as text (stored in
code page 936, as the keyurl command stores it) or as bytes, and returns
whether it was stored, the key's message and the key's device path.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/python/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/python/prerm)

# libkeyurl1's shlibs file and ldconfig trigger are ours. cpack would make
# both, but then also write maintainer scripts that call ldconfig beside the
# trigger; so the library's own dependencies are found by dpkg-shlibdeps when
# cpack runs (debian_package_config.cmake), from the built library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(KEYURL_SHLIBS ${CMAKE_BINARY_DIR}/debian/shlibs)
file(WRITE ${KEYURL_SHLIBS}
  "libkeyurl ${PROJECT_VERSION_MAJOR} libkeyurl1 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/library/triggers ${KEYURL_SHLIBS})
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian/library_file.txt CONTENT "$<TARGET_FILE:keyurl_shared>")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian_package_config.cmake)
set(CPACK_KEYURL_LIBRARY_FILE_LIST ${CMAKE_BINARY_DIR}/debian/library_file.txt)

# Each package's description opens with its own synopsis line
# (debian_package_config.cmake keeps cpack from putting the project's before).
#
# Each package's /usr/share/doc/<package>: the licence in Debian's
# machine-readable form and the Debian changelog, compressed as Debian wants
# (gzip -9n: no name or time stamp). Only for a /usr build, which is what the
# packages are made from; another prefix gets the licence alone.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog KEYURL_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KEYURL_CHANGELOG_TOP MATCHES "^keyurl \\(${KEYURL_DEBIAN_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog's first entry is not version "
    "${KEYURL_DEBIAN_VERSION}: ${KEYURL_CHANGELOG_TOP}")
endif()
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # The licence's text after its copyright line, as a DEP-5 paragraph: each
  # line indented by one space, an empty line written " .".
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE KEYURL_LICENSE)
  string(REGEX REPLACE "^.*Copyright \\(c\\)[^\n]*\n\n" "" KEYURL_LICENSE_TEXT "${KEYURL_LICENSE}")
  string(REGEX REPLACE "\n+$" "" KEYURL_LICENSE_TEXT "${KEYURL_LICENSE_TEXT}")
  string(REPLACE "\n\n" "\n.\n" KEYURL_LICENSE_TEXT "${KEYURL_LICENSE_TEXT}")
  string(REPLACE "\n" "\n " KEYURL_LICENSE_TEXT " ${KEYURL_LICENSE_TEXT}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
  set(KEYURL_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${KEYURL_CHANGELOG_GZ}
    COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${KEYURL_CHANGELOG_GZ}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(keyurl_debian_changelog ALL DEPENDS ${KEYURL_CHANGELOG_GZ})

  # python/keyurl as Debian keeps Python 3 packages, with the metadata pip
  # and importlib.metadata read (python/pyproject.toml gives the same name
  # and version).
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(KEYURL_PYTHON_DIR lib/python3/dist-packages)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/keyurl/ DESTINATION ${KEYURL_PYTHON_DIR}/keyurl
    COMPONENT python FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  set(KEYURL_PYTHON_METADATA ${CMAKE_BINARY_DIR}/debian/python/METADATA)
  file(WRITE ${KEYURL_PYTHON_METADATA}
    "Metadata-Version: 2.1\nName: keyurl\nVersion: ${PROJECT_VERSION}\n"
    "Summary: Store a web address in the keyurl USB key (3689:8762) through libkeyurl.so.1 or keyurl.dll\n"
    "License: MIT\nRequires-Python: >=3.8\n")
  file(WRITE ${CMAKE_BINARY_DIR}/debian/python/top_level.txt "keyurl\n")
  install(FILES ${KEYURL_PYTHON_METADATA} ${CMAKE_BINARY_DIR}/debian/python/top_level.txt
    DESTINATION ${KEYURL_PYTHON_DIR}/keyurl-${PROJECT_VERSION}.dist-info COMPONENT python)
  install(FILES ${PROJECT_SOURCE_DIR}/python/README.md
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-keyurl COMPONENT python)

  foreach(component_package library:libkeyurl1 development:libkeyurl-dev commands:keyurl
                            python:python3-keyurl)
    string(REPLACE ":" ";" component_package ${component_package})
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${KEYURL_CHANGELOG_GZ}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
  endforeach()
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/keyurl
    COMPONENT commands)
endif()
