# Cross build of the Windows DLL for 32-bit x86 with MinGW-w64.
# This machine runs no 32-bit x86 code, so nothing built here is executed:
# the DLL is checked statically (exports, imports, callee cleanup).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KEYURL_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${KEYURL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEYURL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEYURL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KEYURL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
