# What the toolchain files for Debian's GCC share: the compilers named
# ${rowgen_gnu_triple}-gcc and -g++ (Debian: g++ for this machine's own CPU,
# g++-TRIPLE for another), linking everything statically, glibc and libstdc++
# included, so that the program needs no library from the system it runs on,
# and qemu-user none to run it here. Each toolchain file sets the triple and,
# for another CPU, the system's name, then includes this one.

set(CMAKE_C_COMPILER ${rowgen_gnu_triple}-gcc)
set(CMAKE_CXX_COMPILER ${rowgen_gnu_triple}-g++)

if(CMAKE_SYSTEM_NAME)
  # Nothing is to be found for another CPU outside its own folder of
  # headers and libraries.
  set(CMAKE_FIND_ROOT_PATH /usr/${rowgen_gnu_triple})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

# A static program whose own addresses are random too (static-pie) where
# glibc is built for it, which its start file rcrt1.o shows; plain -static
# elsewhere (Debian's glibc for 32-bit ARM).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=rcrt1.o
                OUTPUT_VARIABLE rowgen_static_pie_start OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(IS_ABSOLUTE "${rowgen_static_pie_start}" AND EXISTS "${rowgen_static_pie_start}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-pie")
  # CMake links a position-independent program with -pie after these flags,
  # and GCC obeys the last of -pie and -static-pie: the file below, read
  # after CMake's own rules for GCC, makes it -static-pie.
  set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/gnu-static-pie.cmake)
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
