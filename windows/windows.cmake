# The Windows DLL: keyurl.dll with its one export, SetWebAddr.
#
# Built by the MinGW-w64 cross compilers (windows/toolchain.cmake) against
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
target_include_directories(keyurl PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
# keyurl.dll and keyurl.dll.a, not libkeyurl.dll: hosts look for keyurl.dll.
set_target_properties(keyurl PROPERTIES PREFIX "" IMPORT_PREFIX "")
target_link_options(keyurl PRIVATE -static)
if(KEYURL_ARCH STREQUAL "x86")
  target_link_options(keyurl PRIVATE -Wl,--kill-at)
  # --kill-at strips the decoration from the import library's symbols too,
  # where C callers compiled with WINAPI look for _SetWebAddr@12. dlltool -k
  # makes one that keeps the decorated symbol and imports the plain name.
  # CMake finds the dlltool that goes with the compiler: the cross
  # toolchain's, named for its target, or MSYS2's plain one.
  if(NOT CMAKE_DLLTOOL)
    message(FATAL_ERROR "no dlltool beside ${CMAKE_C_COMPILER} (MinGW's binutils)")
  endif()
  add_custom_command(TARGET keyurl POST_BUILD
    COMMAND ${CMAKE_DLLTOOL} -k -d ${CMAKE_BINARY_DIR}/keyurl.def
      -D keyurl.dll -l $<TARGET_LINKER_FILE:keyurl>
    COMMENT "Import library for keyurl.dll with the stdcall symbol")
endif()

# keyurl.lib: the import library for Microsoft's linker (and lld-link), made
# from the same export definitions by LLVM's dlltool. On x86, -k makes it
# carry _SetWebAddr@12, the symbol a WINAPI call compiles to, and import the
# undecorated name that keyurl.dll exports.
find_program(KEYURL_LLVM_DLLTOOL NAMES llvm-dlltool)
if(KEYURL_LLVM_DLLTOOL)
  if(KEYURL_ARCH STREQUAL "x86")
    set(KEYURL_DLLTOOL_ARGS -m i386 -k)
  else()
    set(KEYURL_DLLTOOL_ARGS -m i386:x86-64)
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/keyurl.lib
    COMMAND ${KEYURL_LLVM_DLLTOOL} ${KEYURL_DLLTOOL_ARGS} -d ${CMAKE_BINARY_DIR}/keyurl.def
      -D keyurl.dll -l ${CMAKE_BINARY_DIR}/keyurl.lib
    DEPENDS ${CMAKE_BINARY_DIR}/keyurl.def
    COMMENT "keyurl.lib, the import library for Microsoft's linker")
  add_custom_target(keyurl_msvc_import_library ALL DEPENDS ${CMAKE_BINARY_DIR}/keyurl.lib)
else()
  message(WARNING "llvm-dlltool not found (package llvm): keyurl.lib is not made")
endif()

# The distribution: cmake --install, or cpack for the zip. keyurl.exe's
# rule is beside its definition, in cli/CMakeLists.txt.
install(TARGETS keyurl EXPORT keyurl-targets RUNTIME DESTINATION bin ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)
if(KEYURL_LLVM_DLLTOOL)
  install(FILES ${CMAKE_BINARY_DIR}/keyurl.lib DESTINATION lib)
endif()
install(FILES ${CMAKE_BINARY_DIR}/keyurl.def DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/keyurl.h DESTINATION include)
# Every host's declaration and example, as the native tests build and run
# them: C, C++, C#, VB.NET, VB6, Object Pascal, Python.
foreach(keyurl_example c/example_import.c c/example_loadlibrary.c cpp/example.cpp
        csharp/KeyUrl.cs csharp/Example.cs vb/KeyUrl.vb vb/Example.vb
        vb6/KeyUrl.bas vb6/Example.bas pascal/KeyUrl.pas pascal/example.pas
        python/keyurl.py python/example.py)
  get_filename_component(keyurl_example_dir ${keyurl_example} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/${keyurl_example}
          DESTINATION examples/${keyurl_example_dir})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
