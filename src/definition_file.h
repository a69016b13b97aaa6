// Writes the definition file: the comment line, the OutFile and File entries,
// the [objectimages] section and the [mapobjects] section with one line per
// object, every line ending in CR LF.
//
// A copy is appended to the file, never replacing it, and is either written
// whole or not at all: when a write fails or the run is interrupted, the file
// is cut back to the length it had (or removed again if this run created it).
// Object lines stream through one fixed buffer, so memory stays flat however
// many lines are written.
#pragma once

#include <csignal>
#include <cstdint>
#include <ostream>

#include "settings.h"

// The file that option 6 appends to, in the current working directory.
constexpr char kDefinitionFileName[] = "Example.ini";

// The value written as the OutFile entry; it is lower case on purpose.
constexpr char kOutFileValue[] = "example.ini";

// Returns value + step, wrapping around in two's complement when the sum
// leaves the 32-bit range (2147483647 + 1 gives -2147483648). Never undefined.
std::int32_t add_step(std::int32_t value, std::int32_t step);

enum class WriteStatus {
    ok,           // one complete copy was written
    failed,       // a system call failed; see error and step
    interrupted,  // *stop became nonzero; see signal
};

struct WriteResult {
    WriteStatus status = WriteStatus::ok;
    int error = 0;          // failed: the errno of the call that failed
    const char* step = "";  // failed: "open", "write" or "close"
    int signal = 0;         // interrupted: the value *stop held
    bool restored = true;   // false if cutting the file back failed too
    int restore_error = 0;  // the errno of that failure
};

// Streams one complete copy for `settings` to the file descriptor `fd`,
// starting wherever the descriptor writes. Short writes are continued and
// EINTR is retried unless *stop is set.
//
// `stop` may be null. Otherwise it is read between buffer flushes and after
// an interrupted system call; when it is nonzero, writing stops at once and
// the result is interrupted with signal = *stop, part of the copy possibly
// written. Returns ok when every byte was written, failed with the errno of
// the write that failed otherwise. Prints nothing.
WriteResult write_definition(int fd, const GeneratorSettings& settings,
                             const volatile std::sig_atomic_t* stop);

// Appends one copy for `settings` to the file `path`, creating it (mode 0666
// less the umask) if it is missing.
//
// Returns ok once the copy is written and the file closed. On failure
// (status failed, step "open", "write" or "close", with errno) and on
// interruption, nothing of this run stays in the file: it is truncated to its
// earlier length, or unlinked if this call created it; restored tells whether
// that worked. A file that could not be opened is not touched. Prints nothing.
WriteResult append_definition(const char* path, const GeneratorSettings& settings,
                              const volatile std::sig_atomic_t* stop);

// Menu option 6. Prints an empty line, "Generating..." and an empty line on
// `out`, then appends one copy to kDefinitionFileName. SIGINT, SIGTERM and
// SIGHUP are caught while the file is written (those not ignored when the
// program started), so that stopping the program leaves the file as it was;
// SIGXFSZ is ignored meanwhile, so that a file size limit fails the write
// instead of ending the program. The earlier handlers are back in place when
// this returns.
//
// Returns the process exit status: 0 when the copy was written; 1 when the
// file could not be opened, written or closed, after one line on `err` naming
// the file and the system's reason; 128 plus the signal's number when a
// signal stopped the run, after one line on `err`.
int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err);
