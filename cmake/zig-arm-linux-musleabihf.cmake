# Builds one rowgen for every 32-bit ARM Linux with hardware floating point
# (what Debian calls armhf) with zig 0.11, linked statically against musl and
# zig's libc++. Where qemu-user is installed (Debian: qemu-user-static), what
# is built also runs here, so that ctest can run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armhf)
set(rowgen_zig_target arm-linux-musleabihf)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
include(${CMAKE_CURRENT_LIST_DIR}/qemu.cmake)
rowgen_use_qemu(arm)
