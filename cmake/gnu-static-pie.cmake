# Read after CMake's rules for GCC (CMAKE_USER_MAKE_RULES_OVERRIDE, set by
# gnu-static.cmake): a position-independent program is linked as a static
# one, -static-pie instead of -pie.
set(CMAKE_C_LINK_OPTIONS_PIE ${CMAKE_C_COMPILE_OPTIONS_PIE} -static-pie)
set(CMAKE_CXX_LINK_OPTIONS_PIE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} -static-pie)
