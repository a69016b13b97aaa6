# Builds one rowgen for every x86_64 Linux with zig 0.11: linked statically
# against musl and zig's libc++, it needs no library from the system it runs
# on, whatever its C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(rowgen_zig_target x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
