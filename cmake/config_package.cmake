# The CMake package: find_package(keyurl CONFIG) in a consumer's project
# gives the imported target keyurl::keyurl from an install tree, the Debian
# development package or a Windows zip. The files are made relocatable, so a
# tree moved elsewhere (a zip extracted anywhere) still finds itself.
include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(KEYURL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/keyurl)
# Where the Windows distribution keeps the import library for Microsoft's
# linker; the config file looks for it only on Windows.
set(KEYURL_MSVC_IMPLIB ${CMAKE_INSTALL_LIBDIR}/keyurl.lib)
if(WIN32)
  set(KEYURL_CMAKE_COMPONENT commands)
else()
  set_target_properties(keyurl_shared PROPERTIES EXPORT_NAME keyurl)
  set(KEYURL_CMAKE_COMPONENT development)
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/keyurlConfig.cmake.in
  ${CMAKE_BINARY_DIR}/keyurlConfig.cmake
  INSTALL_DESTINATION ${KEYURL_CMAKE_DIR}
  PATH_VARS KEYURL_MSVC_IMPLIB)
# 1.x keeps SetWebAddr and its calling convention; 2.0 would be another soname.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/keyurlConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)

install(EXPORT keyurl-targets NAMESPACE keyurl:: DESTINATION ${KEYURL_CMAKE_DIR}
  FILE keyurl-targets.cmake COMPONENT ${KEYURL_CMAKE_COMPONENT})
install(FILES ${CMAKE_BINARY_DIR}/keyurlConfig.cmake ${CMAKE_BINARY_DIR}/keyurlConfigVersion.cmake
  DESTINATION ${KEYURL_CMAKE_DIR} COMPONENT ${KEYURL_CMAKE_COMPONENT})
