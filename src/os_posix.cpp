// The seam to the operating system on Linux and other POSIX systems.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "os.h"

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

IoResult os_write_standard(StandardStream stream, const char* data, std::size_t size,
                           OsError& error) {
    const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
    while (size > 0) {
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

FileResult os_open(const char* path, AppendFile& file, OsError& error) {
    // Non-blocking, so that neither the open nor a write can wait where a
    // stop request would not end the wait; for a regular file it changes
    // nothing.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    file = AppendFile{};
    file.path = path;
    int fd = -1;
    for (int attempt = 1;; ++attempt) {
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
        if (error == ENXIO && ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode)) {
            // A FIFO without a reader: wait for one.
            if (wait_for(-1, 0) == FileResult::stopped) {
                return FileResult::stopped;
            }
            continue;
        }
        const bool vanished = error == ENOENT && attempt < kOpenAttempts;
        if (error == EINTR || vanished) {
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

FileResult os_lock(AppendFile& file, OsError& error) {
    const int fd = fd_of(file);
    // Polled rather than blocking: a blocking flock cannot be woken by a
    // signal that came just before it began.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = errno;
            return FileResult::failed;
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
    if (!file.created) {
        return FileResult::ok;
    }
    const int dir = ::open(directory_of(file.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = errno;
        return FileResult::failed;
    }
    // Some file systems cannot sync a directory and say so with EINVAL;
    // there the entry is as safe as they make it.
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    error = errno;
    ::close(dir);
    return synced ? FileResult::ok : FileResult::failed;
}

FileResult os_roll_back(AppendFile& file, OsError& error) {
    if (!file.regular) {
        return FileResult::ok;  // what went into a FIFO or a device is gone
    }
    const int fd = fd_of(file);
    if (::ftruncate(fd, static_cast<off_t>(file.length_at_lock)) != 0 || ::fdatasync(fd) != 0) {
        error = errno;
        return FileResult::failed;
    }
    if (!file.created || file.length_at_lock != 0) {
        return FileResult::ok;
    }
    // Runs that opened the file meanwhile notice that the name is gone once
    // they hold the lock, and open again.
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) == 0 && ::stat(file.path, &named) == 0 && same_file(mine, named) &&
        ::unlink(file.path) != 0) {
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
