# What the POSIX environment may use, found by trying it with the
# target's compiler and headers rather than guessed from the system's name:
# macOS lacks fdatasync and has F_FULLFSYNC instead, and a C library other
# than glibc may lack either. Each result reaches the sources as 1 or 0
# through rowgen_core, and so reaches the tests too. A result can be given on
# the command line instead, say -DROWGEN_HAVE_FDATASYNC=0, to build on Linux
# the fallback another system takes.
#
# ROWGEN_LINUX_EXTRAS: what only Linux offers and the program is better for,
# a lock handed down by `flock FILE rowgen` recognised through /proc, leases
# waited for, and a long copy's write-back started as it is written. Off, a Linux build takes the paths that macOS and the
# BSDs take.

include(CheckCXXSymbolExists)

set(rowgen_is_linux OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(rowgen_is_linux ON)
endif()
option(ROWGEN_LINUX_EXTRAS
       "Recognise a lock handed down through /proc, wait for leases, start write-back early (Linux only)"
       ${rowgen_is_linux})
if(ROWGEN_LINUX_EXTRAS AND NOT rowgen_is_linux)
  message(FATAL_ERROR
    "ROWGEN_LINUX_EXTRAS needs Linux, and this build is for ${CMAKE_SYSTEM_NAME}: "
    "configure with -DROWGEN_LINUX_EXTRAS=OFF.")
endif()

set(rowgen_os_features ROWGEN_HAVE_FDATASYNC ROWGEN_HAVE_F_FULLFSYNC)
if(WIN32)
  foreach(feature IN LISTS rowgen_os_features)
    set(${feature} 0)
  endforeach()
else()
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_symbol_exists(fdatasync "unistd.h" ROWGEN_HAVE_FDATASYNC)
  check_cxx_symbol_exists(F_FULLFSYNC "fcntl.h" ROWGEN_HAVE_F_FULLFSYNC)
  unset(CMAKE_REQUIRED_QUIET)
endif()

# Always defined, as 1 or 0, for the sources to test with #if.
set(rowgen_os_definitions)
foreach(feature IN LISTS rowgen_os_features ITEMS ROWGEN_LINUX_EXTRAS)
  if(${feature})
    list(APPEND rowgen_os_definitions ${feature}=1)
  else()
    list(APPEND rowgen_os_definitions ${feature}=0)
  endif()
endforeach()
message(STATUS "OS features: ${rowgen_os_definitions}")

