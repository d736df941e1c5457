# A Windows project compiled the way Microsoft's tools do (clang-cl, linked by
# lld-link), for KEYURL_WINDOWS_ARCH x86_64 or i686. This machine has no
# Microsoft C runtime, so nothing is linked: the test configures a project
# with it and reads which import library find_package(keyurl) gives.
set(KEYURL_WINDOWS_ARCH x86_64 CACHE STRING "x86_64 or i686")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEYURL_WINDOWS_ARCH)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KEYURL_WINDOWS_ARCH})
find_program(KEYURL_CLANG_CL NAMES clang-cl clang-cl-14 clang-cl-15 clang-cl-16 REQUIRED)
set(CMAKE_C_COMPILER ${KEYURL_CLANG_CL})
set(CMAKE_CXX_COMPILER ${KEYURL_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET ${KEYURL_WINDOWS_ARCH}-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET ${KEYURL_WINDOWS_ARCH}-pc-windows-msvc)
set(CMAKE_LINKER lld-link)
# No runtime to link a trial program against.
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_CXX_COMPILER_WORKS ON)
