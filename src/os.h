// The program's one seam to the operating system: the standard streams, stop
// requests, and the file transaction that appends one copy to the definition
// file. os_posix.cpp and os_win32.cpp implement it, and the build compiles one
// of them; everything else in src/ is the same on every platform.
//
// Errors are the system's own codes (errno on POSIX, GetLastError() on
// Windows); os_error_text turns one into the system's own words. No call here
// prints anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using OsError = int;

// The system's description of `error`, such as "No space left on device".
std::string os_error_text(OsError error);

// ---- Standard streams

// Puts a harmless stand-in where a standard stream is closed (POSIX: a
// descriptor of /dev/null opened the wrong way round, so that reading or
// writing it still fails with "Bad file descriptor"), so that no file the
// program opens later can take the stream's place and receive its text.
// Call once, before anything else is opened.
void os_prepare_standard_streams();

enum class IoResult {
    done,    // data was read or written
    end,     // os_read_input only: the input has ended
    failed,  // `error` says why
};

// Reads at most `capacity` (> 0) bytes of standard input into `data`,
// waiting until some are there, also when the input is non-blocking.
// Returns done with `got` > 0; end at the end of the input (on Windows also
// after Ctrl-Z and Enter at the console); failed with `error`.
IoResult os_read_input(char* data, std::size_t capacity, std::size_t& got, OsError& error);

enum class StandardStream { output, error };

// Writes all `size` bytes to standard output or standard error, waiting
// while a non-blocking stream is full. On Windows each "\n" goes out as
// CR LF. Returns done, or failed with `error` (then part may be written).
IoResult os_write_standard(StandardStream stream, const char* data, std::size_t size,
                           OsError& error);

// True when standard output is a terminal (a console on Windows) whose
// cursor stays where the program's last text left it when the input ends:
// on POSIX any terminal, since Ctrl-D echoes nothing; on Windows a console
// whose input is not that console, since there Ctrl-Z is ended by Enter,
// which the console echoes as a line break. False for a pipe or a file.
bool os_input_end_leaves_line_open();

// ---- Stop requests
//
// A stop request is a signal whose default action ends the process (POSIX),
// or Ctrl-C, Ctrl-Break, closing the console, logoff or shutdown (Windows).
// A request is a nonzero int; 0 means none.

// From now until the process ends, stop requests are caught and noted
// instead of ending the process; those the program was started with ignored
// stay ignored. On POSIX, SIGPIPE and SIGXFSZ are ignored from now on, so
// that a FIFO without a reader or a file size limit makes a write fail
// instead of ending the process half-way.
void os_catch_stop_requests();

// The first stop request noted since os_catch_stop_requests, or 0.
int os_stop_request();

// How a message names the request: "signal 2 (Interrupt)", "Ctrl-C".
std::string os_stop_request_name(int request);

// Ends the process as the request would have ended it had it not been
// caught (POSIX: default action back, then the signal raised again, so that
// the parent sees death by that signal; Windows: exit status
// STATUS_CONTROL_C_EXIT). Call it once this run's bytes are taken back.
[[noreturn]] void os_end_by_stop_request(int request);

// ---- The file transaction
//
// os_open, then os_lock (open again while it answers gone), then os_append
// until the copy is out, os_sync, os_close. Anything that goes wrong after
// os_lock: os_roll_back, then os_close. While this run holds the lock no
// other run of the program writes the file; programs that do not take the
// lock (an editor, a shell's >>) are not held back.

struct AppendFile {
    const char* path = nullptr;        // as given to os_open; must outlive the file
    std::intptr_t handle = -1;         // a descriptor, or a Windows HANDLE
    bool created = false;              // this os_open created the file
    bool regular = false;              // a regular file, not a FIFO or a device
    std::uint64_t length_at_lock = 0;  // the file's length when os_lock took the lock
};

enum class FileResult {
    ok,
    failed,   // `error` says why
    stopped,  // a stop request came while the call waited
    gone,     // os_lock: `path` no longer names this file; close it and open again
};

// Opens `path` for appending, creating it (mode 0666 less the umask) if it is
// missing, and records whether this call created it. A FIFO without a
// reader is waited for. Returns ok; failed; stopped while waiting for a
// reader. On anything but ok nothing stays open.
FileResult os_open(const char* path, AppendFile& file, OsError& error);

// Waits, silently, until this run holds the exclusive lock on the file, then
// checks that `file.path` still names the open file and records the length
// in length_at_lock. Returns ok with the lock held; gone when the file was
// removed or replaced meanwhile (by a stopped run that had created it);
// stopped when a stop request came while waiting; failed when the file
// cannot be locked.
FileResult os_lock(AppendFile& file, OsError& error);

// Makes one write call at the end of the file. `written` is how many bytes
// of `data` (size > 0) went out; it may be short, and 0 when a signal came
// first. A FIFO or device that is full is waited for. Returns ok; stopped
// when a stop request came while waiting; failed.
FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     OsError& error);

// Flushes what was appended to stable storage, and the directory entry too
// when this run created the file. Returns ok or failed. A FIFO or device
// has nothing to flush.
FileResult os_sync(AppendFile& file, OsError& error);

// With the lock still held: cuts the file back to length_at_lock, and
// removes it when this run created it and nothing else was in it. Returns
// ok; failed when the file could not be restored.
FileResult os_roll_back(AppendFile& file, OsError& error);

// Closes the file, which releases the lock. Never fails: by then the data
// is on stable storage or taken back.
void os_close(AppendFile& file);
