# Cross build of the Windows DLL for 32-bit x86 with MinGW-w64.
# The DLL is checked statically (exports, imports, callee cleanup) and its
# tests run under Wine's 32-bit loader where this machine's kernel runs
# 32-bit x86 code; where it does not, they are skipped and say why.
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

# Test programs run under Wine's 32-bit loader, each in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine32-run.sh)
