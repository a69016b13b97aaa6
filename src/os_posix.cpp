// The seam to the operating system on Linux, macOS, the BSDs and other POSIX
// systems. What differs between them is decided by the build's feature
// checks (ROWGEN_HAVE_*), and the Linux extras by ROWGEN_LINUX_EXTRAS; each
// difference sits in one small capability function below.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os.h"

#ifndef ROWGEN_HAVE_PPOLL
#define ROWGEN_HAVE_PPOLL 0
#endif
#ifndef ROWGEN_HAVE_FDATASYNC
#define ROWGEN_HAVE_FDATASYNC 0
#endif
#ifndef ROWGEN_HAVE_F_FULLFSYNC
#define ROWGEN_HAVE_F_FULLFSYNC 0
#endif
#ifndef ROWGEN_LINUX_EXTRAS
#define ROWGEN_LINUX_EXTRAS 0
#endif

#if ROWGEN_LINUX_EXTRAS
#include <dirent.h>
#endif

namespace {

// The one signal flag: the first stop signal caught. A handler may only
// touch a lock-free flag, so that is all it does; the transaction looks at
// it after every call that can wait or be interrupted.
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int signal_number) {
    if (stop_signal == 0) {
        stop_signal = signal_number;
    }
}

// ---- Capabilities: one function for each thing the systems do differently

// Every signal whose default action ends the process, other than those
// that report a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT): after those nothing can be trusted to
// run. The real-time signals are added at run time.
constexpr int kStopSignals[] = {
    SIGINT,
    SIGTERM,
    SIGHUP,
    SIGQUIT,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
    SIGXCPU,
#if defined(__linux__)
    // Elsewhere SIGIO is thrown away unless caught: catching it would
    // change nothing but that it stopped the run.
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Calls `use` for every stop signal this system has. The real-time signals
// are numbered apart from the others on some systems (FreeBSD: 65 to 126,
// past NSIG), so they are counted from SIGRTMIN to SIGRTMAX, never up to
// NSIG. The C library keeps a few below SIGRTMIN for itself (glibc 32 and
// 33, musl 32 to 34); nobody can catch those.
template <typename Use>
void for_each_stop_signal(Use use) {
    for (const int s : kStopSignals) {
        use(s);
    }
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        use(s);
    }
#endif
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for_each_stop_signal([&set](int s) { sigaddset(&set, s); });
    return set;
}

// Waits until `fd` is ready for `events` (fd < 0: for nothing), for at most
// `milliseconds`, or until a stop signal. With ppoll the stop signals are
// blocked while the flag is checked and let in only inside the wait, so a
// signal that comes just before the wait still ends it at once. Without it,
// such a signal ends the wait within kLongestBlindPollMs.
void wait_ready(int fd, short events, int milliseconds) {
    pollfd ready{fd, events, 0};
    const nfds_t count = fd < 0 ? 0 : 1;
#if ROWGEN_HAVE_PPOLL
    const sigset_t stops = stop_signal_set();
    sigset_t usual;
    sigprocmask(SIG_BLOCK, &stops, &usual);
    if (stop_signal == 0) {
        const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
        ::ppoll(&ready, count, &timeout, &usual);
    }
    sigprocmask(SIG_SETMASK, &usual, nullptr);
#else
    // The longest a pause may sleep in poll: a stop signal that comes just
    // before poll begins is noticed this late.
    constexpr int kLongestBlindPollMs = 10;
    if (stop_signal == 0) {
        ::poll(&ready, count,
               milliseconds < kLongestBlindPollMs ? milliseconds : kLongestBlindPollMs);
    }
#endif
}

// Flushes `fd` to stable storage. macOS's fsync stops at the drive's cache,
// which a power cut empties; F_FULLFSYNC goes through it, where the file
// system allows (some network ones do not, and then fsync is what there is).
// For a file's data, fdatasync skips the times that nobody needs back; a
// directory has only fsync.
bool sync_to_disk(int fd, bool data_only) {
#if ROWGEN_HAVE_F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
#if ROWGEN_HAVE_FDATASYNC
    if (data_only) {
        return ::fdatasync(fd) == 0;
    }
#endif
    (void)data_only;
    return ::fsync(fd) == 0;
}

#if ROWGEN_LINUX_EXTRAS
// Reads all of a small file of /proc into `text`; false when it cannot.
bool read_small_file(const std::string& path, std::string& text, OsError& error) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(in, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(chunk, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    error = errno;
    ::close(in);
    return n == 0;
}

// The flock lock that the open file description behind `fd` holds, from
// its lines in /proc/self/fdinfo such as "lock:\t1: FLOCK  ADVISORY  WRITE
// 4242 fe:00:1234 0 EOF". Asking flock itself is no way to find out: on a
// description that holds a shared lock it would swap that lock for
// another, and not atomically.
InheritedLock flock_held_by(int fd, OsError& error) {
    std::string text;
    if (!read_small_file("/proc/self/fdinfo/" + std::to_string(fd), text, error)) {
        return InheritedLock::unknown;
    }
    InheritedLock held = InheritedLock::none;
    for (std::size_t at = text.find("lock:"); at != std::string::npos;
         at = text.find("lock:", at + 1)) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
        if (line.find(" FLOCK ") == std::string_view::npos) {
            continue;
        }
        if (line.find(" WRITE ") != std::string_view::npos) {
            return InheritedLock::exclusive;
        }
        held = InheritedLock::shared;
    }
    return held;
}
#endif

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int fd_of(const AppendFile& file) {
    return static_cast<int>(file.handle);
}

// The directory that holds `path` as written, whose entry for a new file
// must reach the disk as well.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Once a stop request is noted the program is on its way out. A standard
// stream that cannot take more at once is then not waited for: a full pipe
// must not hold the process back from ending. A diagnostic line is shorter
// than a pipe's atomic write, so a pipe that is ready takes it whole.
bool may_write_now(int fd) {
    if (stop_signal == 0) {
        return true;
    }
    pollfd ready{fd, POLLOUT, 0};
    return ::poll(&ready, 1, 0) > 0 && (ready.revents & POLLOUT) != 0;
}

// Waits on a standard stream that is non-blocking and not ready; no stop
// requests are caught during the dialogue.
bool wait_for_stream(int fd, short events, OsError& error) {
    pollfd ready{fd, events, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

std::string os_error_text(OsError error) {
    return std::strerror(error);
}

void os_prepare_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            // Opened the wrong way round, so that using it fails as a closed
            // stream would. The lowest free descriptor is `fd`.
            ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        }
    }
}

IoResult os_read_input(InputReading&, char* data, std::size_t capacity, std::size_t& got,
                       OsError& error) {
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, data, capacity);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return IoResult::done;
        }
        if (n == 0) {
            return IoResult::end;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait_for_stream(STDIN_FILENO, POLLIN, error)) {
                continue;
            }
            return IoResult::failed;
        }
        error = errno;
        return IoResult::failed;
    }
}

bool os_unread_input(std::size_t count) {
    struct stat st {};
    // A pipe or terminal has no position to go back to, and a device's
    // would mean nothing. No buffer holds a gigabyte: a larger count is a
    // mistake, not something to seek by.
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode) || count > (std::size_t{1} << 30)) {
        return false;
    }
    return ::lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR) >= 0;
}

bool os_read_input_start(char* data, std::size_t size, std::size_t& got, std::uint64_t& position) {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at <= 0) {
        return false;
    }
    const ssize_t n = ::pread(STDIN_FILENO, data, size, 0);
    if (n < 0) {
        return false;
    }
    got = static_cast<std::size_t>(n);
    position = static_cast<std::uint64_t>(at);
    return true;
}

IoResult os_write_standard(StandardStream stream, const char* data, std::size_t size,
                           OsError& error) {
    const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    while (size > 0) {
        if (!may_write_now(fd)) {
            error = EAGAIN;
            return IoResult::failed;
        }
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_for_stream(fd, POLLOUT, error)) {
                continue;
            }
            return IoResult::failed;
        }
        error = n < 0 ? errno : EIO;
        return IoResult::failed;
    }
    return IoResult::done;
}

void os_end_at_stop_requests() {
    // The stop signals' default action already ends the process.
}

bool os_input_end_leaves_line_open() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool os_error_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool os_input_is_interactive() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::string os_argument_text(const char* argument) {
    return argument;
}

void os_catch_stop_requests() {
    struct sigaction catching {};
    catching.sa_handler = note_stop_signal;
    catching.sa_mask = stop_signal_set();  // one handler at a time
    catching.sa_flags = 0;                 // no SA_RESTART: a waiting call must return
    for_each_stop_signal([&catching](int s) {
        struct sigaction earlier {};
        if (::sigaction(s, nullptr, &earlier) == 0 && earlier.sa_handler != SIG_IGN) {
            ::sigaction(s, &catching, nullptr);
        }
    });
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    ::sigaction(SIGPIPE, &ignoring, nullptr);
    ::sigaction(SIGXFSZ, &ignoring, nullptr);
}

void os_release_stop_requests() {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    for_each_stop_signal([&usual](int s) {
        struct sigaction now {};
        // Those ignored at start were never caught, and stay ignored.
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == note_stop_signal) {
            ::sigaction(s, &usual, nullptr);
        }
    });
}

int os_stop_request() {
    return stop_signal;
}

std::string os_stop_request_name(int request) {
    const char* name = ::strsignal(request);
    return "signal " + std::to_string(request) + " (" + (name != nullptr ? name : "unknown") + ")";
}

void os_end_by_stop_request(int request) {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    ::sigaction(request, &usual, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, request);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(request);
    // Only reached if the signal cannot end the process after all.
    ::_exit(128 + request);
}

unsigned os_word_code_page() {
    return 0;  // a terminal hands over bytes, and they are kept as they are
}

unsigned os_utf16_word_code_page() {
    return 0;  // decoded into UTF-8, as a terminal on POSIX hands text over
}

bool os_word_to_code_page(std::string_view, unsigned, std::string&) {
    return false;
}

FileResult os_open(const char* path, AppendFile& file, OsError& error) {
    // Non-blocking, so that neither the open nor a write can wait where a
    // stop request would not end the wait; for a regular file it changes
    // nothing but that a lease being broken fails the open at once.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    file = AppendFile{};
    file.path = path;
    int fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0666);
    file.created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(path, kFlags);
    }
    if (fd < 0) {
        error = errno;
        struct stat st {};
        if (error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
            return FileResult::no_reader;
        }
#if ROWGEN_LINUX_EXTRAS
        // Another program holds a lease and is being asked to give it up
        // (it has /proc/sys/fs/lease-break-time to do so).
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return FileResult::let_go;
        }
#endif
        return error == ENOENT ? FileResult::gone : FileResult::failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return FileResult::failed;
    }
    file.handle = fd;
    file.regular = S_ISREG(st.st_mode);
    return FileResult::ok;
}

FileResult os_try_lock(AppendFile& file, OsError& error) {
    // Never a blocking flock: it cannot be woken by a signal that came just
    // before it began.
    if (::flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) {
        return FileResult::ok;
    }
    error = errno;
    return error == EWOULDBLOCK || error == EINTR ? FileResult::locked : FileResult::failed;
}

InheritedLock os_inherited_lock(const AppendFile& file, OsError& error) {
#if ROWGEN_LINUX_EXTRAS
    const int fd = fd_of(file);
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
        error = errno;
        return InheritedLock::unknown;
    }
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        error = errno;
        return InheritedLock::unknown;
    }
    // The program opens no other descriptor on the file, so any other was
    // handed down by whoever started it.
    InheritedLock held = InheritedLock::none;
    while (held != InheritedLock::exclusive) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = errno;
                held = InheritedLock::unknown;
            }
            break;
        }
        char* end = nullptr;
        const long other = std::strtol(entry->d_name, &end, 10);
        struct stat st {};
        if (end == entry->d_name || *end != '\0' || other == fd || other == ::dirfd(dir) ||
            ::fstat(static_cast<int>(other), &st) != 0 || !same_file(st, mine)) {
            continue;
        }
        const InheritedLock this_one = flock_held_by(static_cast<int>(other), error);
        if (this_one != InheritedLock::none) {
            held = this_one;
        }
    }
    ::closedir(dir);
    return held;
#else
    (void)file;
    (void)error;
    return InheritedLock::not_checkable;
#endif
}

FileResult os_check_named(AppendFile& file, std::uint64_t& length, OsError& error) {
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_of(file), &mine) != 0) {
        error = errno;
        return FileResult::failed;
    }
    if (::stat(file.path, &named) != 0 || !same_file(mine, named)) {
        return FileResult::gone;
    }
    length = file.regular ? static_cast<std::uint64_t>(mine.st_size) : 0;
    return FileResult::ok;
}

FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     std::uint64_t& end, OsError& error) {
    written = 0;
    end = kUnknownOffset;
    const ssize_t n = ::write(fd_of(file), data, size);
    if (n < 0) {
        error = errno;
        if (error == EINTR) {
            return FileResult::ok;
        }
        return error == EAGAIN || error == EWOULDBLOCK ? FileResult::full : FileResult::failed;
    }
    if (n == 0) {
        error = EIO;
        return FileResult::failed;
    }
    written = static_cast<std::size_t>(n);
    if (file.regular) {
        // With O_APPEND each write goes to the end of the file as it is
        // then, and leaves the offset just past its own bytes, even when
        // another program appended in between.
        const off_t at = ::lseek(fd_of(file), 0, SEEK_CUR);
        if (at < 0) {
            error = errno;
        } else {
            end = static_cast<std::uint64_t>(at);
        }
    }
    return FileResult::ok;
}

bool os_pause(const AppendFile* file, int milliseconds) {
    wait_ready(file != nullptr ? fd_of(*file) : -1, POLLOUT, milliseconds);
    return stop_signal != 0;
}

FileResult os_sync(AppendFile& file, OsError& error) {
    if (file.regular && !sync_to_disk(fd_of(file), true)) {
        error = errno;
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult os_sync_directory(AppendFile& file, OsError& error) {
    // Where the name is a symbolic link, the entry that matters is the
    // file's own, in the directory that holds the file.
    char* real = ::realpath(file.path, nullptr);
    const std::string directory = directory_of(real != nullptr ? real : file.path);
    std::free(real);
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        // A directory that this user may write but not read (a drop box,
        // mode 1733) cannot be opened to sync it.
        error = errno;
        return error == EACCES ? FileResult::ok : FileResult::failed;
    }
    // Some file systems cannot sync a directory and say so with EINVAL.
    const bool synced = sync_to_disk(dir, false) || errno == EINVAL;
    error = errno;
    ::close(dir);
    return synced ? FileResult::ok : FileResult::failed;
}

FileResult os_length(AppendFile& file, std::uint64_t& length, OsError& error) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
        error = errno;
        return FileResult::failed;
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return FileResult::ok;
}

FileResult os_cut_back(AppendFile& file, std::uint64_t length, OsError& error) {
    const int fd = fd_of(file);
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || !sync_to_disk(fd, true)) {
        error = errno;
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult os_remove_unshared(AppendFile& file, OsError&) {
    // Nothing here tells whether another process has the file open, or is
    // just opening it: a lease would, but a program whose open waits for
    // the lease to go still ends up with the removed file. So it stays.
    os_close(file);
    return FileResult::kept;
}

void os_close(AppendFile& file) {
    if (file.handle >= 0) {
        // A close that reports an error changes nothing: the data is on
        // stable storage or taken back, and the descriptor is gone anyway.
        ::close(fd_of(file));
        file.handle = -1;
    }
}

// ---- Room for a copy

FileResult os_file_space(const AppendFile& file, FileSpace& space, OsError& error) {
    struct statvfs st {};
    if (::fstatvfs(fd_of(file), &st) != 0) {
        error = errno;
        return FileResult::failed;
    }
    space.block_size = st.f_frsize;
    space.free_blocks = st.f_bavail;
    space.total_blocks = st.f_blocks;
    return FileResult::ok;
}

FileResult os_file_size_limit(std::uint64_t& limit, OsError& error) {
    struct rlimit size {};
    if (::getrlimit(RLIMIT_FSIZE, &size) != 0) {
        error = errno;
        return FileResult::failed;
    }
    limit = size.rlim_cur == RLIM_INFINITY ? kNoFileSizeLimit
                                           : static_cast<std::uint64_t>(size.rlim_cur);
    return FileResult::ok;
}
