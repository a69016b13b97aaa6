// The seam to the operating system on Linux and other POSIX systems.

#include <dirent.h>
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
#include "patience.h"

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

// Every signal whose default action ends the process, other than those
// that report a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT): after those nothing can be trusted to
// run. The real-time signals are added at run time.
constexpr int kStopSignals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals) {
        sigaddset(&set, s);
    }
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        sigaddset(&set, s);
    }
#endif
    return set;
}

// How often a wait that cannot be woken by the file itself (for the lock,
// for a FIFO's reader) looks again.
constexpr long kRetryNanoseconds = 10'000'000;

// Waits until `fd` is ready for `events`, or for kRetryNanoseconds when fd
// is negative, or until a stop request. The stop signals are blocked while
// the flag is checked and let in only inside ppoll, so a signal that comes
// just before the wait still ends it at once.
FileResult wait_for(int fd, short events) {
    const sigset_t stops = stop_signal_set();
    sigset_t usual;
    sigprocmask(SIG_BLOCK, &stops, &usual);
    if (stop_signal == 0) {
        pollfd ready{fd, events, 0};
        const timespec retry{0, kRetryNanoseconds};
        ::ppoll(&ready, fd < 0 ? 0 : 1, fd < 0 ? &retry : nullptr, &usual);
    }
    sigprocmask(SIG_SETMASK, &usual, nullptr);
    return stop_signal != 0 ? FileResult::stopped : FileResult::ok;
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

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int fd_of(const AppendFile& file) {
    return static_cast<int>(file.handle);
}

// The directory that holds `path`, whose entry for a new file must reach
// the disk as well.
std::string directory_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return ".";
    }
    return slash == path ? "/" : std::string(path, slash);
}

// How many times a name that vanished between two opens is tried again
// before the open counts as failed; a dangling symbolic link would
// otherwise be tried for ever.
constexpr int kOpenAttempts = 100;

// True when the open file description behind `fd` holds an exclusive flock
// lock. Linux lists a description's own locks in /proc/self/fdinfo, one
// line each, such as "lock:\t1: FLOCK  ADVISORY  WRITE 4242 fe:00:1234 0
// EOF". Asking flock itself is no way to find out: on a description that
// holds a shared lock it would swap that lock for another, and not
// atomically.
bool holds_exclusive_flock(int fd) {
    const std::string info = "/proc/self/fdinfo/" + std::to_string(fd);
    const int in = ::open(info.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    std::string text;
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(in, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(chunk, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    ::close(in);
    for (std::size_t at = text.find("lock:"); at != std::string::npos;
         at = text.find("lock:", at + 1)) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
        if (line.find(" FLOCK ") != std::string_view::npos &&
            line.find(" WRITE ") != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// True when another descriptor of this process, open on the same file as
// `fd`, holds the exclusive lock: the program opens no other, so it was
// handed down by whoever started it, who took the lock for this run (as
// `flock FILE rowgen` does). Where /proc is missing none is found, and the
// run waits as for any other holder.
bool lock_inherited(int fd) {
    struct stat mine {};
    DIR* dir = ::fstat(fd, &mine) == 0 ? ::opendir("/proc/self/fd") : nullptr;
    if (dir == nullptr) {
        return false;
    }
    bool held = false;
    while (!held) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            break;
        }
        char* end = nullptr;
        const long other = std::strtol(entry->d_name, &end, 10);
        struct stat st {};
        if (end == entry->d_name || *end != '\0' || other == fd || other == ::dirfd(dir) ||
            ::fstat(static_cast<int>(other), &st) != 0 || !same_file(st, mine)) {
            continue;
        }
        held = holds_exclusive_flock(static_cast<int>(other));
    }
    ::closedir(dir);
    return held;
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

IoResult os_read_input(char* data, std::size_t capacity, std::size_t& got, OsError& error) {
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

void os_catch_stop_requests() {
    const sigset_t stops = stop_signal_set();
    struct sigaction catching {};
    catching.sa_handler = note_stop_signal;
    catching.sa_mask = stops;  // one handler at a time
    catching.sa_flags = 0;     // no SA_RESTART: a waiting call must return
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&stops, s) != 1) {
            continue;
        }
        struct sigaction earlier {};
        if (::sigaction(s, nullptr, &earlier) == 0 && earlier.sa_handler != SIG_IGN) {
            ::sigaction(s, &catching, nullptr);
        }
    }
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    ::sigaction(SIGPIPE, &ignoring, nullptr);
    ::sigaction(SIGXFSZ, &ignoring, nullptr);
}

void os_release_stop_requests() {
    const sigset_t stops = stop_signal_set();
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        // Those ignored at start were never caught, and stay ignored.
        if (sigismember(&stops, s) == 1 && ::sigaction(s, nullptr, &now) == 0 &&
            now.sa_handler == note_stop_signal) {
            ::sigaction(s, &usual, nullptr);
        }
    }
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

bool os_word_to_code_page(std::string_view, unsigned, std::string&) {
    return false;
}

FileResult os_open(const char* path, int patience_ms, AppendFile& file, OsError& error) {
    // Non-blocking, so that neither the open nor a write can wait where a
    // stop request would not end the wait; for a regular file it changes
    // nothing but that a lease being broken fails the open at once.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    file = AppendFile{};
    file.path = path;
    const Patience patience = patience_from(patience_ms);
    int fd = -1;
    for (int vanished = 0;;) {
        fd = ::open(path, kFlags | O_CREAT | O_EXCL, 0666);
        file.created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(path, kFlags);
        }
        if (fd >= 0) {
            break;
        }
        error = errno;
        struct stat st {};
        // A FIFO without a reader, or a file whose lease another program is
        // asked to give up (the system allows it a while, see
        // /proc/sys/fs/lease-break-time): wait, as for the lock.
        const bool no_reader = error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
        const bool leased = error == EAGAIN || error == EWOULDBLOCK;
        if (no_reader || leased) {
            if (run_out(patience)) {
                file.regular = leased;
                return FileResult::busy;
            }
            if (wait_for(-1, 0) == FileResult::stopped) {
                return FileResult::stopped;
            }
            continue;
        }
        if (error == EINTR || (error == ENOENT && ++vanished < kOpenAttempts)) {
            continue;
        }
        return FileResult::failed;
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

FileResult os_lock(AppendFile& file, int patience_ms, OsError& error) {
    const int fd = fd_of(file);
    const Patience patience = patience_from(patience_ms);
    // Polled rather than blocking: a blocking flock cannot be woken by a
    // signal that came just before it began.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure != EWOULDBLOCK && failure != EINTR) {
            error = failure;
            return FileResult::failed;
        }
        // Only whoever holds the inherited description can let go of that
        // lock, and the caller that handed it down waits for this run; so it
        // stays while this run writes. It is never released here.
        if (failure == EWOULDBLOCK && lock_inherited(fd)) {
            break;
        }
        if (run_out(patience)) {
            return FileResult::busy;
        }
        if (wait_for(-1, 0) == FileResult::stopped) {
            return FileResult::stopped;
        }
    }
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) != 0) {
        error = errno;
        return FileResult::failed;
    }
    if (::stat(file.path, &named) != 0 || !same_file(mine, named)) {
        return FileResult::gone;
    }
    file.length_at_lock = file.regular ? static_cast<std::uint64_t>(mine.st_size) : 0;
    return FileResult::ok;
}

FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     OsError& error) {
    written = 0;
    const ssize_t n = ::write(fd_of(file), data, size);
    if (n > 0) {
        written = static_cast<std::size_t>(n);
        if (!file.regular) {
            return FileResult::ok;
        }
        // With O_APPEND each write goes to the end of the file as it is
        // then, and leaves the offset just past its own bytes, even when
        // another program appended in between.
        const off_t end = ::lseek(fd_of(file), 0, SEEK_CUR);
        if (end < 0) {
            // Where these bytes went is unknown now, so they no longer count
            // as one range, and are never cut back.
            file.written += written;
            error = errno;
            return FileResult::failed;
        }
        note_written(file, static_cast<std::uint64_t>(end), written);
        return FileResult::ok;
    }
    if (n < 0 && errno == EINTR) {
        return FileResult::ok;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return wait_for(fd_of(file), POLLOUT);
    }
    error = n < 0 ? errno : EIO;
    return FileResult::failed;
}

FileResult os_sync(AppendFile& file, OsError& error) {
    if (!file.regular) {
        return FileResult::ok;
    }
    if (::fdatasync(fd_of(file)) != 0) {
        error = errno;
        return FileResult::failed;
    }
    // An empty file may have a directory entry that never reached the disk:
    // made by this run, or by one that was stopped before it took the lock.
    if (file.length_at_lock != 0) {
        return FileResult::ok;
    }
    const int dir = ::open(directory_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        // A directory that this user may write but not read (a drop box,
        // mode 1733) cannot be opened to sync it; the entry is then as safe
        // as the system lets this user make it.
        error = errno;
        return error == EACCES ? FileResult::ok : FileResult::failed;
    }
    // Some file systems cannot sync a directory and say so with EINVAL;
    // there the entry is as safe as they make it.
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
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
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0 || ::fdatasync(fd) != 0) {
        error = errno;
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult os_remove(AppendFile& file, OsError& error) {
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_of(file), &mine) == 0 && mine.st_size == 0 && ::stat(file.path, &named) == 0 &&
        same_file(mine, named) && ::unlink(file.path) != 0) {
        error = errno;
        return FileResult::failed;
    }
    return FileResult::ok;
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
