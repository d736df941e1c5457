# Cross build for 64-bit ARM Linux (aarch64: a Raspberry Pi Zero 2 W, 3, 4 or
# 5 with a 64-bit OS):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake -DKEYURL_GADGET_ONLY=ON
set(keyurl_triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(keyurl_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-arm.cmake)
