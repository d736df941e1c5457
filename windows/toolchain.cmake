# Cross build of the Windows DLL and keyurl.exe with MinGW-w64, for the
# architecture KEYURL_WINDOWS_ARCH names: x86_64 (the default) or i686.
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=windows/toolchain.cmake
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=windows/toolchain.cmake -DKEYURL_WINDOWS_ARCH=i686
# The -posix compilers: the win32-threads ones have no std::mutex, which
# GoogleTest needs.
set(KEYURL_WINDOWS_ARCH x86_64 CACHE STRING "The Windows architecture to build for: x86_64 or i686")
if(NOT KEYURL_WINDOWS_ARCH MATCHES "^(x86_64|i686)$")
  message(FATAL_ERROR "KEYURL_WINDOWS_ARCH is x86_64 or i686, not '${KEYURL_WINDOWS_ARCH}'")
endif()
# CMake reads this file again for each of its trial builds, which see only
# the variables named here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEYURL_WINDOWS_ARCH)

# The zips are what users get: a build configured without a build type is an
# optimised one (-DCMAKE_BUILD_TYPE=Debug gives the other).
set(CMAKE_BUILD_TYPE_INIT Release)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KEYURL_WINDOWS_ARCH})
set(KEYURL_MINGW_TRIPLE ${KEYURL_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${KEYURL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEYURL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEYURL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEYURL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
