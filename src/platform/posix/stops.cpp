// Stop requests on POSIX: the signals whose default action ends the
// process, caught into one flag and one pipe, and the one way every room
// waits, which a stop signal always ends.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "platform/posix/posix_rooms.h"

namespace {

// The first stop signal caught. A handler may only touch a lock-free flag
// and make async-signal-safe calls, so that is all it does.
volatile std::sig_atomic_t stop_signal = 0;

// A pipe that the handler writes a byte to, and that every wait watches:
// a signal that comes just before a wait begins still ends it at once,
// without ppoll, which not every system has. Made when the requests are
// first caught; -1 before.
int stop_pipe[2] = {-1, -1};

extern "C" void note_stop_signal(int signal_number) {
    if (stop_signal == 0) {
        stop_signal = signal_number;
        const int saved = errno;
        const char byte = 1;
        const ssize_t ignored = ::write(stop_pipe[1], &byte, 1);
        (void)ignored;
        errno = saved;
    }
}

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

// A pipe whose ends no program started later inherits, and whose writing
// end never blocks the handler.
bool make_stop_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    stop_pipe[0] = fds[0];
    stop_pipe[1] = fds[1];
    return true;
}

class PosixStops final : public Stops {
  public:
    void catch_requests() override {
        // Without the pipe (no descriptor left) a wait notices a request
        // only when it ends; the requests are caught all the same, as a
        // copy half-written must be taken back.
        if (stop_pipe[0] < 0) {
            make_stop_pipe();
        }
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

    void release_requests() override {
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

    StopRequest request() override {
        const int number = stop_signal;
        if (number == 0) {
            return {};
        }
        const char* name = ::strsignal(number);
        return {StopRequest::Kind::signal, number, name != nullptr ? name : ""};
    }

    void end_by(const StopRequest& request) override {
        struct sigaction usual {};
        usual.sa_handler = SIG_DFL;
        sigemptyset(&usual.sa_mask);
        ::sigaction(request.number, &usual, nullptr);
        sigset_t just_this;
        sigemptyset(&just_this);
        sigaddset(&just_this, request.number);
        ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
        ::raise(request.number);
    }

    std::int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    void pause(int milliseconds) override {
        posix::wait_ready(-1, 0, milliseconds);
    }
};

}  // namespace

SystemError posix::last_error() {
    const int code = errno;
    return system_error(code, std::strerror(code));
}

bool posix::wait_ready(int fd, short events, int milliseconds) {
    if (stop_signal != 0) {
        return false;
    }
    pollfd ready[2] = {{stop_pipe[0], POLLIN, 0}, {fd, events, 0}};
    const int answer = ::poll(ready, fd < 0 ? 1 : 2, milliseconds);
    return answer > 0 && fd >= 0 && (ready[1].revents & events) != 0;
}

Stops& posix::stops() {
    static PosixStops stops;
    return stops;
}
