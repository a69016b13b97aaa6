# Builds one rowgen for every 64-bit ARM Linux (aarch64) with Debian's cross
# compiler (g++-aarch64-linux-gnu), linked statically against glibc and
# libstdc++. Where qemu-user is installed (Debian: qemu-user-static), what is
# built also runs here, so that ctest can run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(rowgen_gnu_triple aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-static.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/qemu.cmake)
rowgen_use_qemu(aarch64)
