# Cross-compiles rowgen.exe for 64-bit Windows with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix), and runs what it builds under Wine (Debian:
# wine64) when Wine is there, so that ctest can run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One rowgen.exe that needs no DLL beyond Windows' own: the C++ runtime and
# the threads library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ROWGEN_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ROWGEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ROWGEN_WINE})
endif()
