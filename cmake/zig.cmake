# What the zig toolchain files share: zig 0.11 (on the PATH) as the C++
# compiler, archiver and ranlib for the target in rowgen_zig_target, with the
# C library and C++ library zig brings for it. The target's system name is set
# by each toolchain file, which then includes this one.

set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/c++)
set(CMAKE_CXX_COMPILER_TARGET ${rowgen_zig_target})
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/ar CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/ranlib CACHE FILEPATH "zig's ranlib")

# Nothing is to be found on this machine for another system: zig has the
# target's headers and libraries itself.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CMake's checks link programs of their own, by default unoptimised, and zig
# builds its C and C++ libraries once for each optimisation level that a link
# names: checked in Release, as the presets build, the checks and the program
# share one build of them, minutes less on a machine whose zig cache is empty.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
