// Which signals a run catches while it writes, read back from the system:
// every signal whose default action would end the process half-way, the
// real-time ones included wherever they are numbered (on FreeBSD past
// NSIG), and none of those that report a fault in the program itself.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace {

bool has_default_action(int s) {
    struct sigaction now {};
    return ::sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

// The handler a signal has now (a sanitizer may have its own for faults).
void (*handler_of(int s))(int) {
    struct sigaction now {};
    ::sigaction(s, nullptr, &now);
    return now.sa_handler;
}

// Runs `check` in a child process, so that the signal actions it changes
// stay its own; returns what the child found wrong, or "".
std::string in_child(bool (*check)(std::string& wrong)) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "no pipe";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string wrong;
        check(wrong);
        const ssize_t ignored = ::write(fds[1], wrong.data(), wrong.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string wrong;
    char chunk[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
        wrong.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "the child did not finish";
    }
    return wrong;
}

std::vector<int> stop_signals() {
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        signals.push_back(s);
    }
#endif
    return signals;
}

TEST(StopSignals, AreCaughtWhileWritingAndGivenBackAfter) {
    const std::string wrong = in_child([](std::string& found) {
        // As a shell started from a terminal leaves them: a script's
        // background job, or nohup, hands some down ignored, and those stay
        // ignored (the test below).
        for (const int s : stop_signals()) {
            ::signal(s, SIG_DFL);
        }
        constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
        void (*before[std::size(kFaults)])(int) = {};
        for (std::size_t i = 0; i < std::size(kFaults); ++i) {
            before[i] = handler_of(kFaults[i]);
        }
        Stops& stops = platform_environment().stops;
        stops.catch_requests();
        for (const int s : stop_signals()) {
            if (has_default_action(s)) {
                found += "signal " + std::to_string(s) + " is not caught; ";
            }
        }
        for (std::size_t i = 0; i < std::size(kFaults); ++i) {
            if (handler_of(kFaults[i]) != before[i]) {
                found += "fault signal " + std::to_string(kFaults[i]) + " is caught; ";
            }
        }
        stops.release_requests();
        for (const int s : stop_signals()) {
            if (!has_default_action(s)) {
                found += "signal " + std::to_string(s) + " is not given back; ";
            }
        }
        return found.empty();
    });
    EXPECT_EQ(wrong, "");
}

// Under nohup a hangup is ignored from the start, and must stay so.
TEST(StopSignals, ThoseIgnoredAtStartStayIgnored) {
    const std::string wrong = in_child([](std::string& found) {
        ::signal(SIGHUP, SIG_IGN);
#ifdef SIGRTMIN
        ::signal(SIGRTMIN, SIG_IGN);
#endif
        Stops& stops = platform_environment().stops;
        stops.catch_requests();
        stops.release_requests();
        struct sigaction now {};
        ::sigaction(SIGHUP, nullptr, &now);
        if (now.sa_handler != SIG_IGN) {
            found += "SIGHUP no longer ignored; ";
        }
#ifdef SIGRTMIN
        ::sigaction(SIGRTMIN, nullptr, &now);
        if (now.sa_handler != SIG_IGN) {
            found += "SIGRTMIN no longer ignored; ";
        }
#endif
        return found.empty();
    });
    EXPECT_EQ(wrong, "");
}

}  // namespace
