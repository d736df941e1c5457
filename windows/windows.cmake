# The Windows DLL: keyurl.dll with its one export, SetWebAddr.
#
# Built by the MinGW-w64 cross compilers (windows/toolchain-*.cmake) against
# MinGW's SDK headers and import libraries. The runtime is linked statically,
# so the DLL needs nothing beside it but system DLLs.

enable_language(RC)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # stdcall, three 4-byte arguments
  set(KEYURL_SETWEBADDR_SYMBOL "SetWebAddr@12")
  set(KEYURL_ARCH x86)
else()
  set(KEYURL_SETWEBADDR_SYMBOL "SetWebAddr")
  set(KEYURL_ARCH x64)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/keyurl.def.in ${CMAKE_BINARY_DIR}/keyurl.def @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/keyurl.rc.in ${CMAKE_BINARY_DIR}/keyurl.rc @ONLY)

add_library(keyurl SHARED
  ${PROJECT_SOURCE_DIR}/export/dll_main.cpp
  ${CMAKE_BINARY_DIR}/keyurl.def
  ${CMAKE_BINARY_DIR}/keyurl.rc
)
target_link_libraries(keyurl PRIVATE keyurl_core hid setupapi advapi32 user32 kernel32)
target_include_directories(keyurl PUBLIC ${PROJECT_SOURCE_DIR}/include)
# keyurl.dll and keyurl.dll.a, not libkeyurl.dll: hosts look for keyurl.dll.
set_target_properties(keyurl PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(keyurl PRIVATE -static)
if(KEYURL_ARCH STREQUAL "x86")
  target_link_options(keyurl PRIVATE -Wl,--kill-at)
  # --kill-at strips the decoration from the import library's symbols too,
  # where C callers compiled with WINAPI look for _SetWebAddr@12. dlltool -k
  # makes one that keeps the decorated symbol and imports the plain name.
  add_custom_command(TARGET keyurl POST_BUILD
    COMMAND ${KEYURL_MINGW_TRIPLE}-dlltool -k -d ${CMAKE_BINARY_DIR}/keyurl.def
      -D keyurl.dll -l $<TARGET_LINKER_FILE:keyurl>
    COMMENT "Import library for keyurl.dll with the stdcall symbol")
endif()

# Checks of the built DLL that need no Windows to run: the export table, the
# imported DLLs and, on x86, the callee's removal of its arguments.
find_package(Python3 COMPONENTS Interpreter)

option(KEYURL_WINDOWS_TESTS "Build the Windows tests (run under Wine on x64)" ON)
if(KEYURL_WINDOWS_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/wine ${CMAKE_BINARY_DIR}/tests/wine)
  # Run by the native build's VM tier, under Wine, against the real key.
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/vm/wine_host ${CMAKE_BINARY_DIR}/tests/vm/wine_host)
endif()
