// The program's one seam to the operating system: the standard streams, stop
// requests, and the file transaction that appends one copy to the definition
// file. os_posix.cpp and os_win32.cpp implement it, and the build compiles one
// of them; everything else in src/ is the same on every platform.
//
// Errors are the system's own codes (errno on POSIX, GetLastError() on
// Windows); os_error_text turns one into the system's own words. No call here
// prints anything.
//
// Text is bytes and passes through as it stands, with one exception: a
// Windows console holds text as UTF-16, so what is read from one or written
// to one is UTF-8 inside the program (see os_read_input, os_write_standard
// and the words for the file below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using OsError = int;

// The system's description of `error`, such as "No space left on device";
// on Windows in the user's language, in UTF-8.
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

// Reads at most `capacity` (>= 4, room for any character in UTF-8) bytes of
// standard input into `data`, waiting until some are there, also when the
// input is non-blocking. Returns done with `got` > 0; end at the end of the
// input (on Windows also after Ctrl-Z and Enter at the console); failed with
// `error`.
//
// From a Windows console the text typed comes as UTF-8, never cut inside a
// character. A console read that Ctrl-C or Ctrl-Break broke is not the end
// of the input: it is read again, unless the event ends the process (see
// os_end_at_stop_requests).
IoResult os_read_input(char* data, std::size_t capacity, std::size_t& got, OsError& error);

// Moves standard input back by `count` bytes that os_read_input delivered
// but the program did not use, so that the next program reading the same
// open file starts with them, as `head` and a shell's `read` leave it.
// Only a regular file (on Windows a disk file) can be moved back: returns
// true when it was; false, changing nothing, for a pipe, a terminal, a
// console or a device, or when the system refuses.
bool os_unread_input(std::size_t count);

enum class StandardStream { output, error };

// Writes all `size` bytes to standard output or standard error, waiting
// while a non-blocking stream is full. On Windows each "\n" goes out as
// CR LF, and a console is given the text as UTF-16, read from `data` as
// UTF-8 (a character cut between two calls shows as U+FFFD); a file or
// pipe gets the bytes as they stand. Returns done, or failed with `error`
// (then part may be written).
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

// Until os_catch_stop_requests, a stop request ends the process at once, as
// it ends any program that does not catch it. On POSIX that is the signals'
// default action, and there is nothing to do. On Windows, Ctrl-C and
// Ctrl-Break end it with STATUS_CONTROL_C_EXIT, as Windows' own handler
// does, also where that handler would not (Wine's exits with 0, which a
// script would take for success); the other events keep the system's own
// handling. A request ignored since the program started stays ignored.
// Call once, before the first read.
void os_end_at_stop_requests();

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

// Gives every stop request its usual effect again, once the file is
// restored, so that nothing the program does after that (such as writing a
// line to a standard error that is a full pipe) keeps it from being ended. A request noted before
// stays noted; those ignored at start stay ignored. On POSIX, SIGPIPE and SIGXFSZ stay ignored.
void os_release_stop_requests();

// ---- Words for the file
//
// Words are kept as they were read, byte for byte, except those typed at a
// Windows console: they come as UTF-8 (see os_read_input) and are kept in
// the ANSI code page (GetACP), the 8-bit encoding in which Windows programs
// read a text file such as Example.ini.

// The code page that words read from standard input are kept in, or 0 when
// they are kept as read: 0 on POSIX and for input from a file or pipe; the
// ANSI code page when standard input is a Windows console.
unsigned os_word_code_page();

// Converts the UTF-8 `word` to `code_page` (not 0) exactly: every character
// to bytes that read back as that same character. Returns false, with
// `converted` unspecified, when the code page cannot hold one of them (a
// best fit such as "e" for "é" or "8" for "∞" would change the word without
// telling) or `word` is not well-formed UTF-8. POSIX has no code pages:
// there it always returns false.
bool os_word_to_code_page(std::string_view word, unsigned code_page, std::string& converted);

// ---- The file transaction
//
// os_open, then os_lock (open again while it answers gone), then os_append
// until the copy is out, os_sync, os_close. Anything that goes wrong after
// os_lock: os_length, then os_cut_back and os_remove as far as the bytes
// are this run's own, then os_close. While this run holds the lock no other
// run of the program writes the file; programs that do not take the lock
// (an editor, a shell's >>) are not held back, and their bytes may land
// between this run's writes.

struct AppendFile {
    const char* path = nullptr;        // as given to os_open; must outlive the file
    std::intptr_t handle = -1;         // a descriptor, or a Windows HANDLE
    bool created = false;              // this os_open created the file
    bool regular = false;              // a regular file, not a FIFO or a device
    std::uint64_t length_at_lock = 0;  // the file's length when os_lock took the lock
    // Where this run's bytes landed in a regular file, kept by os_append:
    // the offset of its first byte, the offset just past its last byte, and
    // how many bytes went out in all. They form one unbroken range exactly
    // when written_end - first_written_at == written.
    std::uint64_t first_written_at = 0;
    std::uint64_t written_end = 0;
    std::uint64_t written = 0;
};

// Notes in `file` that the `n` bytes just before offset `end` are this
// run's; every os_append of a regular file calls it once per write.
inline void note_written(AppendFile& file, std::uint64_t end, std::uint64_t n) {
    if (file.written == 0) {
        file.first_written_at = end - n;
    }
    file.written += n;
    file.written_end = end;
}

enum class FileResult {
    ok,
    failed,     // `error` says why
    stopped,    // a stop request came while the call waited
    gone,       // os_lock: `path` no longer names this file; close it and open again
    busy,       // os_open, os_lock: still waiting when the patience ran out
    held_open,  // os_remove: another program has the file open and keeps it from going
};

// How long os_open and os_lock wait before they answer busy, in
// milliseconds; kWaitForever waits until the wait ends or a stop request
// comes.
constexpr int kWaitForever = -1;

// Opens `path` for appending, creating it (mode 0666 less the umask) if it is
// missing, and records whether this call created it. Waits for a FIFO to
// get a reader, and for another program to let go of the file (POSIX: a
// lease being broken; Windows: a removed file that others still hold).
// Returns ok; failed; stopped when a stop request came while waiting; busy
// when the wait outlasted `patience_ms`, with `file.regular` telling what it
// waits for (true: another program to let go; false: a reader). On anything
// but ok nothing stays open.
FileResult os_open(const char* path, int patience_ms, AppendFile& file, OsError& error);

// Waits until this run holds the exclusive lock on the file, then checks
// that `file.path` still names the open file and records the length in
// length_at_lock. On POSIX a lock that is held through a descriptor this
// process inherited for the same file (as `flock FILE rowgen` hands one
// down) counts as this run's; it is used, never released. Returns ok with
// the lock held; gone when the file was removed or replaced meanwhile (by a
// stopped run that had created it); stopped when a stop request came while
// waiting; busy when another holds the lock still after `patience_ms`;
// failed when the file cannot be locked.
FileResult os_lock(AppendFile& file, int patience_ms, OsError& error);

// Makes one write call at the end of the file, as it is at that moment,
// and notes where the bytes landed. `written` is how many bytes of `data`
// (size > 0) went out; it may be short, and 0 when a signal came first. A
// FIFO or device that is full is waited for. Returns ok; stopped when a
// stop request came while waiting; failed.
FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     OsError& error);

// Flushes what was appended to stable storage, and the directory entry too
// when the file was empty when the lock was taken (whoever created it).
// Returns ok or failed. A FIFO or device has nothing to flush; a directory
// that cannot be synced, or that this user may not open, is left as safe as
// the system makes it.
FileResult os_sync(AppendFile& file, OsError& error);

// The file's length now, in `length`. Returns ok or failed.
FileResult os_length(AppendFile& file, std::uint64_t& length, OsError& error);

// With the lock still held: cuts the regular file back to `length` and
// flushes that to stable storage. Returns ok or failed.
FileResult os_cut_back(AppendFile& file, std::uint64_t length, OsError& error);

// With the lock still held: removes the file from `path` if the name still
// leads to it and it is still empty (a program that takes no lock may just
// have written to it). Returns ok, also when the file stays for either
// reason; held_open when another program has it open so that it cannot go
// (Windows), and it stays; failed.
FileResult os_remove(AppendFile& file, OsError& error);

// Closes the file, which releases the lock. Never fails: by then the data
// is on stable storage or taken back.
void os_close(AppendFile& file);

// ---- Room for a copy
//
// What the system says about the room a file has to grow. Both are asked
// once the lock is held; space_check.h decides from the answers whether a
// copy fits.

// The space of a file system, in blocks of `block_size` bytes (1 on
// Windows, which counts in bytes).
struct FileSpace {
    std::uint64_t block_size = 0;
    std::uint64_t free_blocks = 0;   // what this user may still fill
    std::uint64_t total_blocks = 0;  // 0 when the file system keeps no count
};

// Asks the file system that holds the open `file` for its space: on POSIX
// fstatvfs on the descriptor (f_frsize, f_bavail, f_blocks), on Windows
// GetDiskFreeSpaceExW on the folder of `file.path` (the space left to this
// user, within a disk quota). Returns ok, or failed with `error`.
FileResult os_file_space(const AppendFile& file, FileSpace& space, OsError& error);

// No limit on the size of the files this process writes.
constexpr std::uint64_t kNoFileSizeLimit = ~std::uint64_t{0};

// The size up to which this process may write a file: on POSIX the soft
// limit RLIMIT_FSIZE, kNoFileSizeLimit when it is RLIM_INFINITY; Windows has
// no such limit, and gives kNoFileSizeLimit. Returns ok, or failed with
// `error`.
FileResult os_file_size_limit(std::uint64_t& limit, OsError& error);
