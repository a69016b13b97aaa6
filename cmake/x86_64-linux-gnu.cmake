# Builds one rowgen for every x86_64 Linux with Debian's own GCC, linked
# statically against glibc and libstdc++: it needs no library from the
# system it runs on, whatever its C library.
set(rowgen_gnu_triple x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu-static.cmake)
