// How long a wait in the OS seam may go on before it answers busy, the same
// on every platform (see os_open and os_lock in os.h).
#pragma once

#include <chrono>

#include "os.h"

// When a wait that begins now runs out of patience.
struct Patience {
    bool limited;  // false for kWaitForever
    std::chrono::steady_clock::time_point until;
};

// The patience of a wait that begins now and may last `patience_ms`
// milliseconds, or for ever when it is kWaitForever.
inline Patience patience_from(int patience_ms) {
    return {patience_ms != kWaitForever,
            std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms)};
}

// True once a limited wait has lasted its time; never for an unlimited one.
inline bool run_out(const Patience& patience) {
    return patience.limited && std::chrono::steady_clock::now() >= patience.until;
}
