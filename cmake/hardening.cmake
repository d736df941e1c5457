# The hardening a distribution builds its packages with (Debian's
# dpkg-buildflags with hardening=+all), for every target of a Linux build:
# the library, the commands and keyurl-gadget, which runs as root.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Executables link with -pie: CMAKE_POSITION_INDEPENDENT_CODE alone only
# compiles them position-independent (policy CMP0083).
check_pie_supported(OUTPUT_VARIABLE keyurl_pie_output LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make position-independent executables: ${keyurl_pie_output}")
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)

# Flags a compiler may lack (an older clang, or -fcf-protection off x86):
# taken where both compilers know them.
function(keyurl_harden_if_known flag variable)
  check_c_compiler_flag(${flag} ${variable}_C)
  check_cxx_compiler_flag(${flag} ${variable}_CXX)
  if(${variable}_C AND ${variable}_CXX)
    add_compile_options(${flag})
  endif()
endfunction()
keyurl_harden_if_known(-fstack-clash-protection KEYURL_HAS_STACK_CLASH_PROTECTION)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
  keyurl_harden_if_known(-fcf-protection KEYURL_HAS_CF_PROTECTION)
endif()

# _FORTIFY_SOURCE works only in optimised code: glibc warns at -O0, and
# -Werror makes that fatal, so the Debug build and a build without a type go
# without it; so do the sanitizers' and the fuzz builds, which check the same
# calls themselves. A level the builder gave in the flags is left alone; -U
# first drops a compiler's own default.
# KEYURL_FORTIFIED: true where this build adds it (the test of the installed
# files expects the checked calls then).
set(KEYURL_FORTIFIED "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
if(KEYURL_SANITIZE OR KEYURL_FUZZ OR "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  set(KEYURL_FORTIFIED 0)
endif()
add_compile_options("$<${KEYURL_FORTIFIED}:-U_FORTIFY_SOURCE>" "$<${KEYURL_FORTIFIED}:-D_FORTIFY_SOURCE=2>")

# Full RELRO: relocations done at load time, then the tables made read-only.
add_link_options(LINKER:-z,relro LINKER:-z,now)
