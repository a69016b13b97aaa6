// Every signal number this system has, for code that visits each one. NSIG
// counts the real-time signals on Linux, but not on FreeBSD, where they lie
// above it; some systems have none.
#pragma once

#include <signal.h>

#include <algorithm>

inline int highest_signal_number() {
    int highest = NSIG - 1;
#ifdef SIGRTMAX
    highest = std::max(highest, static_cast<int>(SIGRTMAX));
#endif
    return highest;
}
