// Everything rowgen asks of the operating system, as one interface: the
// standard streams, stop requests, code pages, the clock, the definition
// file and the room it has. main() makes the system's own environment
// (platform_environment) and hands it down; nothing above src/platform/
// reaches the system any other way, so a test can put a fake in its place
// and a port to a new system is one more implementation of this class.
//
// Every method makes one system call, or the few that together answer one
// question, and says what came of it. None of them loops, waits longer than
// it is told, counts attempts, prints or decides what to do next: retries,
// limits, waits, messages and what to take back live above, once for every
// system (transaction/, dialogue/console.cpp).
//
// Errors are the system's own codes (errno on POSIX, GetLastError() on
// Windows); error_text turns one into the system's own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using SystemError = int;

enum class StandardStream { input, output, error };

// A stop request: a signal whose default action ends the process (POSIX),
// or a console event (Windows).
struct StopRequest {
    enum class Kind {
        none,
        signal,          // `number` is the signal
        interrupt_key,   // Ctrl-C
        break_key,       // Ctrl-Break
        console_closed,  // the console window was closed
        logoff,
        shutdown,
    };
    Kind kind = Kind::none;
    int number = 0;  // the system's own number for it
};

// The definition file while it is open, as the environment opened it.
struct AppendFile {
    const char* path = nullptr;  // as given to open_append; must outlive the file
    std::intptr_t handle = -1;   // a descriptor, or a Windows HANDLE; -1 when closed
    bool regular = false;        // a regular file, not a FIFO or a device
};

// What stands at a name, for a message when it cannot be opened.
enum class NameKind {
    missing,        // nothing
    folder,         // a directory
    dangling_link,  // a symbolic link whose target does not exist
    other,          // a file, a FIFO, a device, or what could not be told
};

// Identifies a file on its volume: the same values, the same file.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index_high = 0;
    std::uint64_t index_low = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The space of a file system, in blocks of `block_size` bytes.
struct FileSpace {
    std::uint64_t block_size = 0;
    std::uint64_t free_blocks = 0;   // what this user may still fill
    std::uint64_t total_blocks = 0;  // 0 when the file system keeps no count
};

// append's `end` when the system wrote the bytes but could not say where
// they landed.
constexpr std::uint64_t kUnknownOffset = ~std::uint64_t{0};

// file_size_limit's answer when there is none.
constexpr std::uint64_t kNoFileSizeLimit = ~std::uint64_t{0};

// What read_input saw.
enum class InputRead {
    got,    // `got` > 0 bytes
    ended,  // the end of the input (also Ctrl-Z at the start of a console line)
    again,  // nothing for now (a non-blocking pipe, a console read that Ctrl-C broke)
    failed,
};

// What write_standard did.
enum class StreamWrite {
    wrote,      // `written` > 0 bytes went out, perhaps fewer than asked
    again,      // nothing went out: a signal came first, or the stream was full
    timed_out,  // nothing known to have gone out before `wait_ms` passed
    failed,
};

enum class OpenResult {
    opened,
    exists,     // create_new: the name is taken
    missing,    // the name leads to nothing (also a dangling symbolic link)
    no_reader,  // a FIFO that no program has open for reading
    let_go,     // another program must let go of the file first (a lease being
                // broken, a removal pending, a program that shares nothing)
    failed,
};

enum class LockResult { taken, busy, failed };

// Whether a descriptor that this process inherited for the same file holds
// a lock on it, as `flock FILE rowgen` hands one down.
enum class InheritedLock {
    none,           // none does
    exclusive,      // one holds an exclusive lock: the command that started this run took it
    shared,         // one holds a shared lock, which can never become this run's own
    unknown,        // the check could not be made; `error` says why
    not_checkable,  // this system gives no way to tell
};

enum class NameCheck { same, moved, failed };

enum class AppendWrite { wrote, full, failed };

enum class FolderSync { synced, not_allowed, not_supported, failed };

enum class UnsharedOpen { opened, shared, missing, not_supported, failed };

class Environment {
  public:
    virtual ~Environment() = default;

    // ---- Errors and time

    // The system's description of `error`, such as "No space left on
    // device"; on Windows in the user's language, in UTF-8.
    virtual std::string error_text(SystemError error) = 0;

    // A steady clock in milliseconds.
    virtual std::int64_t now_ms() = 0;

    // ---- Standard streams
    //
    // Text is bytes and passes through as it stands, except at a Windows
    // console, which holds text as UTF-16: what is read from or written to
    // one is UTF-8 inside the program, and each "\n" written goes out as
    // CR LF on Windows.

    // Puts a harmless stand-in where a standard stream is closed (POSIX:
    // /dev/null opened the wrong way round, so that using it still fails),
    // so that no file opened later takes the stream's place. Call first.
    virtual void prepare_standard_streams() = 0;

    // True when `stream` is a terminal (a console on Windows).
    virtual bool is_terminal(StandardStream stream) = 0;

    // True when standard output is a terminal on which the cursor stays
    // where the program's text left it when the input ends: on POSIX any
    // terminal, as Ctrl-D echoes nothing; on Windows a console whose input
    // is not that console (Ctrl-Z is ended by Enter, which the console
    // echoes as a line break).
    virtual bool input_end_leaves_line_open() = 0;

    // One read of standard input into `data` (`capacity` >= 4, room for
    // any character in UTF-8), restarted after EINTR. From a Windows
    // console the text typed comes as UTF-8, never cut inside a character,
    // and only a Ctrl-Z at the start of a line is the end.
    virtual InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                                 SystemError& error) = 0;

    // Waits at most `milliseconds` for standard input to have bytes, or a
    // stop request.
    virtual void wait_for_input(int milliseconds) = 0;

    // Moves standard input back by `count` bytes, so that the next program
    // reading the same open file starts with them. True when it did: only a
    // regular (disk) file can; a pipe, a terminal or a device cannot.
    virtual bool unread_input(std::size_t count) = 0;

    // When standard input is a regular file whose position an earlier
    // program moved past its start: reads up to `size` bytes from offset 0
    // into `data` without moving the position, and gives their count and the
    // position. False, reading nothing, otherwise.
    virtual bool read_input_start(char* data, std::size_t size, std::size_t& got,
                                  std::uint64_t& position) = 0;

    // Waits at most `wait_ms` (-1: without limit) for `stream` (output or
    // error) to take bytes, or for a stop request while they are caught,
    // then writes what it takes of `data` (size > 0) in one call. wrote
    // with `written`; again when a signal or a full non-blocking stream let
    // nothing out; timed_out when the wait ended first (on Windows the
    // write may still go out later); failed with `error`.
    virtual StreamWrite write_standard(StandardStream stream, const char* data, std::size_t size,
                                       int wait_ms, std::size_t& written, SystemError& error) = 0;

    // The width of the terminal that `stream` is, in columns; 0 when it is
    // none or the system cannot say.
    virtual int terminal_width(StandardStream stream) = 0;

    // True when the console of this process was opened for it alone, as
    // on a double-click, and closes when it ends: no other process is
    // attached to it. False on POSIX, and for a console shared with a shell.
    virtual bool console_is_own() = 0;

    // A command-line argument as main() received it, as UTF-8 (Windows
    // hands them over in the ANSI code page).
    virtual std::string argument_text(const char* argument) = 0;

    // ---- Code pages

    // The ANSI code page (GetACP) in which Windows programs read a text file
    // such as Example.ini; 0 on a system without code pages.
    virtual unsigned ansi_code_page() = 0;

    // Converts the UTF-8 `word` to `code_page` (not 0), composed first
    // (Unicode's NFC), so that every character goes to bytes that read
    // back as that same character. False, `converted` unspecified, when
    // the code page cannot hold a character, `word` is not well-formed
    // UTF-8, or the system cannot convert (POSIX: always).
    virtual bool to_code_page(std::string_view word, unsigned code_page,
                              std::string& converted) = 0;

    // ---- Stop requests

    // Until catch_stop_requests, a stop request ends the process at once
    // (Windows: Ctrl-C and Ctrl-Break with STATUS_CONTROL_C_EXIT, where the
    // system's handler might exit with 0). Those ignored at start stay so.
    virtual void end_at_stop_requests() = 0;

    // From now on stop requests are noted instead of ending the process;
    // those ignored at start stay ignored. POSIX: SIGPIPE and SIGXFSZ are
    // ignored from now on, so that a write fails instead.
    virtual void catch_stop_requests() = 0;

    // Gives every stop request its usual effect again; one noted stays noted.
    virtual void release_stop_requests() = 0;

    // The first stop request noted since catch_stop_requests, or none.
    virtual StopRequest stop_request() = 0;

    // The system's name of signal `number`, such as "Interrupt".
    virtual std::string signal_text(int number) = 0;

    // Ends the process as `request` would have had it not been caught
    // (POSIX: death by that signal; Windows: STATUS_CONTROL_C_EXIT).
    [[noreturn]] virtual void end_by_stop_request(const StopRequest& request) = 0;

    // Waits until `milliseconds` pass, or `file` (when not null) can take
    // more, or a stop request comes; returns at once when one is pending.
    virtual void pause(const AppendFile* file, int milliseconds) = 0;

    // ---- The definition file

    // Opens `path` for appending: with `create_new`, only when it does not
    // exist yet (mode 0666 less the umask), else only when it does.
    // Nothing stays open on anything but opened.
    virtual OpenResult open_append(const char* path, bool create_new, AppendFile& file,
                                   SystemError& error) = 0;

    // What stands at `path` now; for a dangling link, `link_target` is where it leads.
    virtual NameKind name_kind(const char* path, std::string& link_target) = 0;

    // Tries once to take the exclusive lock between runs.
    virtual LockResult try_lock(AppendFile& file, SystemError& error) = 0;

    // Only Linux with /proc can tell; elsewhere not_checkable. Never
    // changes a lock.
    virtual InheritedLock inherited_lock(const AppendFile& file, SystemError& error) = 0;

    // Whether `file.path` still leads to the open file (and, on Windows, the
    // file is not waiting to be removed).
    virtual NameCheck check_named(const AppendFile& file, SystemError& error) = 0;

    // The file's length now.
    virtual bool length(const AppendFile& file, std::uint64_t& length, SystemError& error) = 0;

    // The identity of the open file.
    virtual bool identity(const AppendFile& file, FileIdentity& identity, SystemError& error) = 0;

    // One write at the end of the file as it is at that moment, restarted
    // after EINTR. wrote with `written` (which may be short, or 0) and, for
    // a regular file, `end` just past them or kUnknownOffset with `error`
    // saying why; full, nothing written, when a FIFO or device takes no
    // more for now; failed.
    virtual AppendWrite append(AppendFile& file, const char* data, std::size_t size,
                               std::size_t& written, std::uint64_t& end, SystemError& error) = 0;

    // Flushes the file's data to stable storage (macOS: to the drive).
    virtual bool sync(AppendFile& file, SystemError& error) = 0;

    // Flushes the directory entry of the file (in the folder that holds the
    // file itself, where the path is a symbolic link). not_allowed when
    // this user may not open the folder; not_supported when the system
    // cannot sync one.
    virtual FolderSync sync_folder(const AppendFile& file, SystemError& error) = 0;

    // Cuts the regular file back to `length`.
    virtual bool cut_back(AppendFile& file, std::uint64_t length, SystemError& error) = 0;

    // Closes the file, which releases the lock. Never fails.
    virtual void close(AppendFile& file) = 0;

    // Opens `path` again sharing it with nobody, for removal: shared when
    // another program has it open; not_supported where the system cannot
    // refuse others (POSIX).
    virtual UnsharedOpen open_unshared(const char* path, AppendFile& file, SystemError& error) = 0;

    // Removes the file opened by open_unshared, once it is closed.
    virtual bool remove_when_closed(AppendFile& file, SystemError& error) = 0;

    // The space of the file system that holds the open `file`.
    virtual bool file_space(const AppendFile& file, FileSpace& space, SystemError& error) = 0;

    // The size up to which this process may write a file, or
    // kNoFileSizeLimit.
    virtual bool file_size_limit(std::uint64_t& limit, SystemError& error) = 0;

    // The absolute path of `path`, for a message; `path` itself when the
    // system cannot say.
    virtual std::string full_path(const char* path) = 0;
};

// The environment of the system this program was built for.
std::unique_ptr<Environment> platform_environment();
