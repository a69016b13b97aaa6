# Cross-compiles rowgen for s390x, a big-endian CPU, with Debian's cross
# compiler (g++-s390x-linux-gnu), linked statically so that qemu-user needs
# no s390x libraries to run it. The build is there to run the tests where the
# byte order is the other one; nothing is shipped for s390x.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(rowgen_gnu_triple s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-static.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/qemu.cmake)
rowgen_use_qemu(s390x)
