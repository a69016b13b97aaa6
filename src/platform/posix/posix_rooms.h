// What the rooms of the POSIX environment (Linux, macOS, the BSDs) share
// below the interface. What differs between those systems is decided by the
// build's feature checks (ROWGEN_HAVE_*) and ROWGEN_LINUX_EXTRAS, each in one
// small function of the room that needs it: file.cpp (the file system and
// the definition file), streams.cpp (the standard streams), stops.cpp
// (signals, the clock and the one way every room waits) and
// inherited_lock_*.cpp (the lock that `flock FILE rowgen` hands down).
#pragma once

#include "platform/environment.h"

namespace posix {

// Each group once, for as long as the program runs.
FileSystem& file_system();
Streams& streams();  // the first call puts stand-ins where standard streams are closed
Stops& stops();

// The error errno holds now, in the system's words.
SystemError last_error();

// Waits at most `milliseconds` (-1: without limit) until `fd` is ready for
// `events` (fd < 0: for nothing) or a stop signal comes; at once when one
// is pending. True when `fd` is ready. The rooms' one way to wait (stops.cpp).
bool wait_ready(int fd, short events, int milliseconds);

// The flock lock that a descriptor this process inherited holds on the
// file open as `fd` (inherited_lock_linux.cpp, inherited_lock_none.cpp).
InheritedLock inherited_lock(int fd, SystemError& error);

}  // namespace posix
