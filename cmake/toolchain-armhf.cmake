# Cross build for 32-bit ARM Linux with hardware floating point (Debian's
# armhf: ARMv7 and later; not ARMv6, so not the first Raspberry Pi Zero):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake -DKEYURL_GADGET_ONLY=ON
set(keyurl_triplet arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(keyurl_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-arm.cmake)
