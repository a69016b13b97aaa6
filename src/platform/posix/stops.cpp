// Stop requests on POSIX: the signals whose default action ends the
// process, caught into one flag, and the one way every room waits, which a
// stop signal always ends.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/posix/posix_environment.h"

#ifndef ROWGEN_HAVE_PPOLL
#define ROWGEN_HAVE_PPOLL 0
#endif

namespace {

// The one signal flag: the first stop signal caught. A handler may only
// touch a lock-free flag, so that is all it does.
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

}  // namespace

// With ppoll the stop signals are blocked while the flag is checked and let
// in only inside the wait, so a signal that comes just before the wait
// still ends it at once. Without it, such a signal ends the wait within
// kLongestBlindPollMs.
bool wait_ready(int fd, short events, int milliseconds) {
    pollfd ready{fd, events, 0};
    const nfds_t count = fd < 0 ? 0 : 1;
    int answer = 0;
#if ROWGEN_HAVE_PPOLL
    const sigset_t stops = stop_signal_set();
    sigset_t usual;
    sigprocmask(SIG_BLOCK, &stops, &usual);
    if (stop_signal == 0) {
        const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
        answer = ::ppoll(&ready, count, milliseconds < 0 ? nullptr : &timeout, &usual);
    }
    sigprocmask(SIG_SETMASK, &usual, nullptr);
#else
    // The longest a wait may sleep in poll while stop signals are caught: a
    // stop signal that comes just before poll begins is noticed this late.
    constexpr int kLongestBlindPollMs = 10;
    if (stop_signal == 0) {
        answer =
            ::poll(&ready, count,
                   milliseconds >= 0 && milliseconds < kLongestBlindPollMs ? milliseconds
                                                                           : kLongestBlindPollMs);
    }
#endif
    return answer > 0 && (ready.revents & events) != 0;
}

void PosixEnvironment::end_at_stop_requests() {
    // The stop signals' default action already ends the process.
}

void PosixEnvironment::catch_stop_requests() {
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

void PosixEnvironment::release_stop_requests() {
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

StopRequest PosixEnvironment::stop_request() {
    const int number = stop_signal;
    if (number == 0) {
        return {};
    }
    return {StopRequest::Kind::signal, number};
}

std::string PosixEnvironment::signal_text(int number) {
    const char* name = ::strsignal(number);
    return name != nullptr ? name : "";
}

void PosixEnvironment::end_by_stop_request(const StopRequest& request) {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    ::sigaction(request.number, &usual, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, request.number);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(request.number);
    // Only reached if the signal cannot end the process after all.
    ::_exit(128 + request.number);
}

void PosixEnvironment::pause(const AppendFile* file, int milliseconds) {
    wait_ready(file != nullptr ? static_cast<int>(file->handle) : -1, POLLOUT, milliseconds);
}
