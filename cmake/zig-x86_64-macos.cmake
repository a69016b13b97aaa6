# Cross-compiles rowgen for macOS on Intel with zig 0.11. Nothing here can run
# the result; it is built to show that it compiles and links.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(rowgen_zig_target x86_64-macos)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
