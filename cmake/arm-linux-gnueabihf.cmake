# Builds one rowgen for every 32-bit ARM Linux with hardware floating point
# (Debian's armhf: ARMv7 with VFPv3-D16 and Thumb-2) with Debian's cross
# compiler (g++-arm-linux-gnueabihf), linked statically against glibc and
# libstdc++. Where qemu-user is installed (Debian: qemu-user-static), what is
# built also runs here, so that ctest can run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(rowgen_gnu_triple arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-static.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/qemu.cmake)
rowgen_use_qemu(arm)
