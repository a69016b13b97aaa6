// Everything rowgen asks of the operating system, grouped by concern: the
// file system and the files it opens, the standard streams, stop requests
// with the clock and the pause they end, and what only some systems have
// (opening a file that nobody else has open, code pages, console windows,
// the command line as text).
// main() takes the system's own (platform_environment) and hands it down;
// nothing above src/platform/ reaches the system any other way, so a test
// puts a simulated system in its place, and a port to a new system is one
// implementation of each group.
//
// Each method makes one system call, or the few that together answer one
// question, and says what came of it. None of them loops, waits longer than
// it is told, counts attempts, prints or decides what to do next: retries,
// limits, waits, messages and what to take back live above, once for every
// system (transaction/, dialogue/console.cpp, dialogue/input_buffer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A failure as the system reported it: its own code (errno on POSIX,
// GetLastError() on Windows) and its own words for it, such as "No space
// left on device" (on Windows in the user's language, in UTF-8).
struct SystemError {
    int code = 0;
    std::string text;
};

// The error `code` with the system's `words` for it, trimmed of the line
// break and full stop that some systems end them with; "error N" where the
// system has no words. The rooms make every SystemError with it.
SystemError system_error(int code, std::string_view words);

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
    int number = 0;    // the system's own number for it
    std::string name;  // a signal's name as the system gives it ("Interrupt"), or empty
};

// What stands at a name, for a message when it cannot be opened.
enum class NameKind {
    missing,        // nothing
    folder,         // a directory
    dangling_link,  // a symbolic link whose target does not exist
    being_removed,  // a file removed while others had it open (Windows): it refuses
                    // every open until the last of them closes it, and then is gone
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

// File::append's `end` when the system wrote the bytes but could not say
// where they landed.
constexpr std::uint64_t kUnknownOffset = ~std::uint64_t{0};

// FileSystem::file_size_limit's answer when there is none.
constexpr std::uint64_t kNoFileSizeLimit = ~std::uint64_t{0};

enum class OpenResult {
    opened,
    exists,     // create_new: the name is taken
    missing,    // the name leads to nothing (also a dangling symbolic link)
    no_reader,  // a FIFO that no program has open for reading
    let_go,     // another program must let go of the file first (a lease
                // being broken, a removal pending, a program that shares nothing)
    failed,     // (on Windows also a file being removed: see NameKind::being_removed)
};

enum class LockResult { taken, busy, failed };

// Whether a descriptor that this process inherited for the same file holds
// a lock on it, as `flock FILE rowgen` hands one down.
enum class InheritedLock {
    none,           // none does
    exclusive,      // one holds an exclusive lock: the command that started this run took it
    shared,         // one holds a shared lock, which can never become this run's own
    unknown,        // the check could not be made; the error says why
    not_checkable,  // this system gives no way to tell
};

enum class NameCheck {
    same,   // the name leads to the open file
    moved,  // it leads to another file, or to nothing
    failed,
};

enum class AppendWrite { wrote, full, failed };

// How far a sync reaches. Some systems (macOS) keep written data in the
// drive's own cache after an ordinary sync, where a power cut loses it.
enum class SyncDepth {
    drive,  // through the drive's cache to the medium
    cache,  // to the drive, as an ordinary sync does
};

// What File::start_write_back did.
enum class WriteBack {
    started,        // the system took the hint
    not_supported,  // the system has no such hint (anything but Linux)
    failed,         // the system refused it; `error` says why
};

enum class SyncResult {
    synced,
    not_needed,     // a folder: the system keeps its entries safe with the file's own sync
    not_supported,  // the system or the file system cannot sync at this depth
    not_allowed,    // a folder: this user may not open it
    failed,
};

// The definition file while it is open. Destroying it closes it, which
// releases its lock at once.
class File {
  public:
    explicit File(bool regular) : regular_(regular) {}
    virtual ~File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // A regular file: not a FIFO or a device. Only a regular file has a
    // length, a place for each byte and data to sync.
    bool regular() const {
        return regular_;
    }

    // Tries once to take the exclusive lock between runs. A port keeps two
    // things of it. The lock belongs to this handle, not to the process:
    // a second handle on the same file, in this process or another, finds
    // it busy, and closing any other handle never lets it go. And it is the
    // lock that `flock FILE` takes (flock(2) on POSIX; fcntl's locks belong
    // to the process and do not meet it), so that a script's `flock FILE
    // command` and rowgen's runs wait for each other; on Windows LockFileEx
    // on the handle, which other programs' LockFileEx meets.
    virtual LockResult try_lock(SystemError& error) = 0;

    // Only Linux with /proc can tell; elsewhere not_checkable. Never
    // changes a lock.
    virtual InheritedLock inherited_lock(SystemError& error) = 0;

    // Whether the path it was opened by still leads to this file, through
    // any symbolic links, and (on a system with folders to sync) whether the
    // folder found for it when it was opened still holds its own entry.
    virtual NameCheck check_named(SystemError& error) = 0;

    // The file's length now.
    virtual bool length(std::uint64_t& length, SystemError& error) = 0;

    // The identity of the open file.
    virtual bool identity(FileIdentity& identity, SystemError& error) = 0;

    // One write at the end of the file as it is at that moment, restarted
    // after EINTR. wrote with `written` (which may be short, or 0) and, for
    // a regular file, `end` just past them or kUnknownOffset with `error`
    // saying why; full, nothing written, when a FIFO or device takes no
    // more for now; failed. `end` is exact even while programs that take no
    // lock append to the same file: it is where these bytes landed, not the
    // length after them nor an offset this handle kept (POSIX: O_APPEND and
    // the offset the write left; Windows: a write at the end-of-file offset
    // and the pointer it left). The take-back trusts it: it cuts the file back to a run's
    // first byte only when the run's bytes are one range that ends at the
    // file's end, so an `end` that was a guess would cut off another
    // program's bytes.
    virtual AppendWrite append(const char* data, std::size_t size, std::size_t& written,
                               std::uint64_t& end, SystemError& error) = 0;

    // Asks the system to start writing the file's bytes from `offset` on,
    // `length` of them, to the device now, without waiting for them to get
    // there: a hint that makes nothing safe (only sync does) and changes no
    // byte, so that a long copy does not pile up in memory until its sync.
    // Linux (sync_file_range with SYNC_FILE_RANGE_WRITE): started, or failed
    // (a FIFO or a device: ESPIPE); elsewhere not_supported, doing nothing.
    virtual WriteBack start_write_back(std::uint64_t offset, std::uint64_t length,
                                       SystemError& error) = 0;

    // Flushes the file's data to stable storage, as deep as `depth` says.
    virtual SyncResult sync(SyncDepth depth, SystemError& error) = 0;

    // Flushes the folder that holds the file's own entry, found when the
    // file was opened (through any symbolic links) and not from the name
    // now, as deep as `depth` says: not_allowed when this user may not open
    // it, not_supported where the system cannot sync a folder, not_needed
    // where the file's own sync keeps the entry safe, failed when it could
    // not be opened for another reason.
    virtual SyncResult sync_folder(SyncDepth depth, SystemError& error) = 0;

    // That folder's path as it was found, for a message: relative to the
    // current folder unless it was found by an absolute one ("." for the
    // current folder itself); empty where the file has none to flush.
    virtual std::string folder() = 0;

    // Cuts the file back to `length`.
    virtual bool cut_back(std::uint64_t length, SystemError& error) = 0;

    // The space of the file system that holds the file.
    virtual bool space(FileSpace& space, SystemError& error) = 0;

    // Waits at most `milliseconds` until the file can take more, or a stop
    // request comes; returns at once when one is pending.
    virtual void wait_writable(int milliseconds) = 0;

  private:
    const bool regular_;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens `path` for appending: with `create_new`, only when it does not
    // exist yet (mode 0666 less the umask), else only when it does. Sets
    // `file` only on opened. Other programs may read, write, rename and
    // remove the file meanwhile.
    virtual OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                                   SystemError& error) = 0;

    // What stands at `path` now; for a dangling link, `link_target` is where it leads.
    virtual NameKind name_kind(const char* path, std::string& link_target) = 0;

    // The size up to which this process may write a file, or kNoFileSizeLimit.
    virtual bool file_size_limit(std::uint64_t& limit, SystemError& error) = 0;

    // The absolute path of `path`, for a message; false where the system
    // cannot say.
    virtual bool full_path(const char* path, std::string& full) = 0;
};

// A file opened sharing it with nobody, by ExclusiveOpen.
class SoleFile {
  public:
    virtual ~SoleFile() = default;
    virtual bool identity(FileIdentity& identity, SystemError& error) = 0;
    virtual bool length(std::uint64_t& length, SystemError& error) = 0;
    // Removes the file once this handle closes, which no other program can
    // have open meanwhile.
    virtual bool remove_when_closed(SystemError& error) = 0;
};

// Where a system can open a file that no other program has open, and keep
// every other program out until it is closed (Windows): the only proof
// that a file can be removed without pulling it from under someone.
class ExclusiveOpen {
  public:
    virtual ~ExclusiveOpen() = default;
    enum class Result { opened, shared, missing, failed };
    // shared: another program has the file open.
    virtual Result open_unshared(const char* path, std::unique_ptr<SoleFile>& file,
                                 SystemError& error) = 0;
};

// What read_input saw.
enum class InputRead {
    got,    // `got` > 0 bytes
    ended,  // the end of the input
    again,  // nothing for now (a non-blocking pipe, a console read that Ctrl-C broke)
    failed,
};

// What Streams::write did.
enum class StreamWrite {
    wrote,      // `written` > 0 bytes went out, perhaps fewer than asked
    again,      // nothing went out: a signal came first, or the stream was full
    timed_out,  // nothing known to have gone out before `wait_ms` passed
    failed,
};

// The process's standard streams. Text is bytes and passes through as it
// stands, except at a Windows console, which holds text as UTF-16: what is
// read from or written to one is UTF-8 inside the program (a lone surrogate
// typed there is read as the three bytes that would encode it, which no
// well-formed UTF-8 holds).
class Streams {
  public:
    virtual ~Streams() = default;

    // True when `stream` is a terminal (a console on Windows).
    virtual bool is_terminal(StandardStream stream) = 0;

    // The width of the terminal that `stream` is, in columns; 0 when it is
    // none or the system cannot say.
    virtual int terminal_width(StandardStream stream) = 0;

    // True when `stream` is a terminal that obeys ESC [ J, which erases from
    // the cursor to the end of the screen.
    virtual bool erases_below(StandardStream stream) = 0;

    // How a line ends in text for the standard streams: "\n", or "\r\n"
    // where text files and consoles want CR LF (Windows).
    virtual std::string_view line_end() = 0;

    // One read of standard input into `data` (`capacity` >= 4, room for
    // any character in UTF-8), restarted after EINTR. From a Windows
    // console, never cut inside a character.
    virtual InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                                 SystemError& error) = 0;

    // Waits at most `milliseconds` for standard input to have bytes, or a
    // stop request.
    virtual void wait_for_input(int milliseconds) = 0;

    // Moves standard input back by `count` bytes, so that the next program
    // reading the same open file starts with them. True when it did: only a
    // regular (disk) file can.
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
    // write may still go out later); failed.
    virtual StreamWrite write(StandardStream stream, const char* data, std::size_t size,
                              int wait_ms, std::size_t& written, SystemError& error) = 0;
};

// Stop requests, and the clock and the pause that they end. Until
// catch_requests, a stop request ends the process at once, as its default
// action would (Windows: Ctrl-C and Ctrl-Break with the status the system
// gives a console program it ends).
class Stops {
  public:
    virtual ~Stops() = default;

    // From now on stop requests are noted instead of ending the process;
    // those ignored at start stay ignored. POSIX: SIGPIPE and SIGXFSZ are
    // ignored from now on, so that a write fails instead.
    virtual void catch_requests() = 0;

    // Gives every stop request its usual effect again; one noted stays noted.
    virtual void release_requests() = 0;

    // The first stop request noted since catch_requests, or none.
    virtual StopRequest request() = 0;

    // Ends the process as `request` would have had it not been caught
    // (POSIX: death by that signal). Returns only where the system could
    // not end it so.
    virtual void end_by(const StopRequest& request) = 0;

    // A steady clock in milliseconds.
    virtual std::int64_t now_ms() = 0;

    // Waits until `milliseconds` pass or a stop request comes; returns at
    // once when one is pending.
    virtual void pause(int milliseconds) = 0;
};

// Code pages, where the system has them (Windows): a Windows program reads
// a text file such as Example.ini in the ANSI code page. All text here is
// UTF-8 but the code page's bytes.
class CodePages {
  public:
    virtual ~CodePages() = default;

    // The ANSI code page (GetACP).
    virtual unsigned ansi_code_page() = 0;

    // `text` in `code_page`, without a best fit and without a default
    // character: false, `bytes` unspecified, when the code page has no
    // byte sequence for a character or `text` is not well-formed UTF-8.
    virtual bool encode(std::string_view text, unsigned code_page, std::string& bytes) = 0;

    // `bytes` in `code_page` read back as UTF-8; false when they hold a
    // sequence the code page does not define.
    virtual bool decode(std::string_view bytes, unsigned code_page, std::string& text) = 0;

    // `text` composed (Unicode's NFC); false where the system cannot.
    virtual bool compose(std::string_view text, std::string& composed) = 0;
};

// The command line as the system holds it, where main() receives it in
// another form (Windows: UTF-16, which reaches main() through the ANSI code
// page with a best fit, so that a full-width "－－ｖｅｒｓｉｏｎ" arrives as
// "--version" and "日本.txt" as "??.txt" under code page 1252).
class SystemArguments {
  public:
    virtual ~SystemArguments() = default;

    // The arguments after the program's name, each in UTF-8, split as the
    // system splits a command line (a surrogate without its pair as the
    // three bytes that would encode it, which no well-formed UTF-8 holds);
    // false, with `error`, when the system cannot give them.
    virtual bool read(std::vector<std::string>& arguments, SystemError& error) = 0;
};

// Console windows, where the system has them (Windows).
class Console {
  public:
    virtual ~Console() = default;

    // True when the console of this process was opened for it alone, as
    // on a double-click, and closes when it ends: no other process is
    // attached to it.
    virtual bool is_own() = 0;

    // From now on Ctrl-C and Ctrl-Break at the console end the process at
    // once with exit status `status`, whatever else they would have done.
    virtual void end_at_interrupt(int status) = 0;
};

// The environment as it is handed down. The optional groups are null where
// the system has no such thing.
struct Environment {
    FileSystem& files;
    Streams& streams;
    Stops& stops;
    ExclusiveOpen* exclusive_open = nullptr;  // null: nothing can keep other programs out (POSIX)
    CodePages* code_pages = nullptr;          // null: text is kept as bytes (POSIX)
    Console* console = nullptr;               // null: no console windows (POSIX)
    // null: main()'s arguments are the command line as the system holds it (POSIX)
    SystemArguments* arguments = nullptr;
};

// The environment of the system this program was built for, for as long as
// the program runs. The first call prepares the process: a closed standard
// stream gets a harmless stand-in (POSIX: /dev/null opened the wrong way
// round, so that using it still fails), so that no file opened later takes
// its place; and stop requests end the process at once (see Stops).
Environment platform_environment();
