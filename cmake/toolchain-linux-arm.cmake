# What the ARM toolchain files share; each sets keyurl_triplet,
# CMAKE_SYSTEM_PROCESSOR and keyurl_qemu first. Debian's cross compilers
# (g++-aarch64-linux-gnu, g++-arm-linux-gnueabihf) are named for the triplet.
# Programs built here run on this machine under qemu-user, which ctest uses
# by itself, with the cross toolchain's own C library as the program's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${keyurl_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${keyurl_triplet}-g++)

# Debian installs the target's libraries and headers under /usr/<triplet>;
# nothing of the build machine's own (x86-64) libraries may be found.
set(CMAKE_FIND_ROOT_PATH /usr/${keyurl_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KEYURL_ARM_EMULATOR ${keyurl_qemu})
if(KEYURL_ARM_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEYURL_ARM_EMULATOR} -L /usr/${keyurl_triplet})
endif()
