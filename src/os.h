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

// What os_read_input keeps from one call to the next: one for the whole
// run, given to every call.
struct InputReading {
    // The last read from a Windows console ended inside a line, so the
    // next one continues that line.
    bool inside_line = false;
};

// Reads at most `capacity` (>= 4, room for any character in UTF-8) bytes of
// standard input into `data`, waiting until some are there, also when the
// input is non-blocking. Returns done with `got` > 0; end at the end of the
// input (on Windows also after Ctrl-Z and Enter at the console); failed with
// `error`.
//
// From a Windows console the text typed comes as UTF-8, never cut inside a
// character. Only a Ctrl-Z at the start of a line ends the input; one
// further on, also past the part of a long line that one read takes, is
// text. A console read that Ctrl-C or Ctrl-Break broke is not the end of
// the input: it is read again, unless the event ends the process (see
// os_end_at_stop_requests).
IoResult os_read_input(InputReading& reading, char* data, std::size_t capacity, std::size_t& got,
                       OsError& error);

// Moves standard input back by `count` bytes that os_read_input delivered
// but the program did not use, so that the next program reading the same
// open file starts with them, as `head` and a shell's `read` leave it.
// Only a regular file (on Windows a disk file) can be moved back: returns
// true when it was; false, changing nothing, for a pipe, a terminal, a
// console or a device, or when the system refuses.
bool os_unread_input(std::size_t count);

// When standard input is a regular file (on Windows a disk file) whose
// position an earlier program moved past its start, reads up to `size`
// bytes from the very start of the file into `data` without moving the
// position, and gives how many came in `got` and the position in
// `position`, so that the program can see how the whole file is encoded.
// Returns false, reading nothing, at the start of the file, for a pipe, a
// terminal, a console or a device, and when the system refuses.
bool os_read_input_start(char* data, std::size_t size, std::size_t& got, std::uint64_t& position);

enum class StandardStream { output, error };

// Writes all `size` bytes to standard output or standard error, waiting
// while a non-blocking stream is full. On Windows each "\n" goes out as
// CR LF, and a console is given the text as UTF-16, read from `data` as
// UTF-8 (a character cut between two calls shows as U+FFFD); a file or
// pipe gets the bytes as they stand. Returns done, or failed with `error`
// (then part may be written).
//
// While stop requests are caught (os_catch_stop_requests), a stop request
// ends a write that waits on a full pipe, and once one has come a write
// that cannot go out at once fails instead of waiting: no line to a stream
// that nobody reads may keep the process from ending. (POSIX: the signal
// breaks the write; Windows: the write runs on a thread of its own, given a
// tenth of a second after the request.)
IoResult os_write_standard(StandardStream stream, const char* data, std::size_t size,
                           OsError& error);

// True when standard output is a terminal (a console on Windows) whose
// cursor stays where the program's last text left it when the input ends:
// on POSIX any terminal, since Ctrl-D echoes nothing; on Windows a console
// whose input is not that console, since there Ctrl-Z is ended by Enter,
// which the console echoes as a line break. False for a pipe or a file.
bool os_input_end_leaves_line_open();

// True when standard input is a terminal (a console on Windows), where a
// person types the answers and can be asked again; false for a file, a
// pipe or a device, and when standard input is closed.
bool os_input_is_interactive();

// True when standard error is a terminal (a console on Windows), where a
// line can be drawn again in place and a person watches it; false for a
// file, a pipe or a device.
bool os_error_is_terminal();

// A command-line argument as received by main(), as UTF-8 for a message.
// On POSIX the bytes as they stand. On Windows the C runtime hands the
// arguments over in the ANSI code page, having already replaced what that
// code page cannot hold (often by '?'); they are converted from it.
std::string os_argument_text(const char* argument);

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
// read a text file such as Example.ini. Words of UTF-16 input, which the
// program decodes itself (input_buffer.h), are kept as a console's are.

// The code page that words read from standard input are kept in, or 0 when
// they are kept as read: 0 on POSIX and for input from a file or pipe; the
// ANSI code page when standard input is a Windows console.
unsigned os_word_code_page();

// The code page that words decoded from UTF-16 standard input are kept
// in: the ANSI code page on Windows, as for a console; 0 on POSIX, where
// they stay UTF-8.
unsigned os_utf16_word_code_page();

// Converts the UTF-8 `word` to `code_page` (not 0) exactly. The word is
// composed first (Unicode's NFC), so that a letter typed as its base and a
// combining mark ("e" and U+0301) is kept where the code page holds the
// letter itself ("é", byte E9 in code page 1252); then every character
// must go to bytes that read back as that same character. In code page
// 65001 (UTF-8) the word is kept as typed. Returns false, with `converted`
// unspecified, when the code page cannot hold one of the characters (a
// best fit such as "e" for "é" or "8" for "∞" would change the word without
// telling), `word` is not well-formed UTF-8 or the system cannot compose
// it. POSIX has no code pages: there it always returns false.
bool os_word_to_code_page(std::string_view word, unsigned code_page, std::string& converted);

// ---- The file, one call at a time
//
// Each call below tries once and says what stood in its way; none of them
// loops, waits for long, counts, decides or tells. What to do about a busy
// file, how long to wait, what to tell the user and what to take back after
// a failure is decided once, above this seam, in file_transaction.cpp, the
// same on every system.
//
// A run: os_open; os_try_lock until it has the lock (os_inherited_lock when
// another holds it); os_check_named; os_append until the copy is out;
// os_sync (and os_sync_directory); os_close. While this run holds the lock
// no other run of the program writes the file; programs that take no lock
// (an editor, a shell's >>) are not held back, and their bytes may land
// between this run's writes.

struct AppendFile {
    const char* path = nullptr;  // as given to os_open; must outlive the file
    std::intptr_t handle = -1;   // a descriptor, or a Windows HANDLE
    bool created = false;        // this os_open created the file
    bool regular = false;        // a regular file, not a FIFO or a device
};

enum class FileResult {
    ok,
    failed,     // `error` says why
    gone,       // the name went away, or leads to another file: close, open again
    no_reader,  // os_open: a FIFO that no program has open for reading
    let_go,     // os_open: another program must let go of the file first
    locked,     // os_try_lock: another open file holds the lock
    full,       // os_append: a FIFO or device takes no more for now
    held_open,  // os_remove_unshared: another program has the file open; it stays
    kept,       // os_remove_unshared: nobody can prove it unused here; it stays
};

// Opens `path` for appending, creating it (mode 0666 less the umask) if it
// is missing, and records whether this call created it and whether it is a
// regular file. Returns ok; gone when the name vanished between creating
// and opening it (as a dangling symbolic link always does); no_reader for a
// FIFO without a reader; let_go when another program must let go of the
// file before it can be opened (POSIX: a lease being broken; Windows: a
// removal still pending, or a program that holds it open without sharing);
// failed. On anything but ok nothing stays open.
FileResult os_open(const char* path, AppendFile& file, OsError& error);

// Tries once to take the exclusive lock between runs. Returns ok with the
// lock held; locked when another open file holds it (or a part of it, such
// as a shared lock); failed when the file cannot be locked.
FileResult os_try_lock(AppendFile& file, OsError& error);

// Whether a descriptor that this process inherited for the same file holds
// a lock on it, as `flock FILE rowgen` hands one down.
enum class InheritedLock {
    none,           // none does
    exclusive,      // one holds an exclusive lock: the command that started this run took it
    shared,         // one holds a shared lock, which can never become this run's own
    unknown,        // the check could not be made; `error` says why
    not_checkable,  // this system gives no way to tell
};

// Answers for `file` (open, not locked by this run). Only Linux with /proc
// can tell (ROWGEN_LINUX_EXTRAS): it lists each open file description's
// locks in /proc/self/fdinfo. Elsewhere not_checkable. Never changes a lock:
// taking the inherited one over would drop it first.
InheritedLock os_inherited_lock(const AppendFile& file, OsError& error);

// With the lock held (taken or inherited): checks that `file.path` still
// leads to the open file, and gives the file's length now. Returns ok; gone
// when the name was removed or now leads to another file; failed.
FileResult os_check_named(AppendFile& file, std::uint64_t& length, OsError& error);

// What os_append gives as `end` when the system wrote the bytes but could
// not say where they landed.
constexpr std::uint64_t kUnknownOffset = ~std::uint64_t{0};

// Makes one write call at the end of the file as it is at that moment.
// Returns ok with `written` bytes of `data` (size > 0) out, which may be
// short, and 0 when a signal came first; for a regular file `end` is then
// the offset just past them, or kUnknownOffset with `error` saying why the
// system could not tell. Returns full, nothing written, when a FIFO or
// device takes no more for now (see os_pause); failed.
FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     std::uint64_t& end, OsError& error);

// Waits until `milliseconds` have passed, or `file` (when not null) can take
// more, or a stop request comes, whichever is first; a stop request that
// came just before the call ends it at once. Returns true when a stop
// request is pending.
bool os_pause(const AppendFile* file, int milliseconds);

// Flushes the file's data to stable storage (macOS: to the drive itself, as
// F_FULLFSYNC does). A FIFO or device has nothing to flush. Returns ok or
// failed.
FileResult os_sync(AppendFile& file, OsError& error);

// Flushes the directory entry of the file to stable storage: the entry in
// the directory that holds the file itself, where `path` is a symbolic link
// to it. Returns ok, also where the system cannot sync a directory or this
// user may not open it (a drop box): the entry is then as safe as the system
// lets this user make it; failed.
FileResult os_sync_directory(AppendFile& file, OsError& error);

// The file's length now. Returns ok or failed.
FileResult os_length(AppendFile& file, std::uint64_t& length, OsError& error);

// With the lock still held: cuts the regular file back to `length` and
// flushes that to stable storage. Returns ok or failed.
FileResult os_cut_back(AppendFile& file, std::uint64_t length, OsError& error);

// Closes the file (so the lock goes), then removes it from `path` when the
// system can prove that no other program has it open, the name still leads
// to it and it is still empty: a program that holds it would otherwise
// write on into a file that no name leads to, and lose what it writes.
// Windows proves it by opening the file again without sharing it. POSIX
// cannot prove it, and keeps every such file. Returns ok when removed;
// held_open when another program has it open; kept when the file stays for
// any other reason (it changed, or nobody can tell); failed. The file is
// closed in every case.
FileResult os_remove_unshared(AppendFile& file, OsError& error);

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
