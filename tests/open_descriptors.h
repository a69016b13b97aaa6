// How many descriptors this process has open, where the system shows them
// (/proc/self/fd on Linux): a test counts them before and after the calls it
// makes on the real system, and any that a path left open shows as a
// difference. -1 where the system does not show them, and on Windows, whose
// handles are no descriptors: under Wine, /proc shows Wine's own, which
// come and go as it pleases.
#pragma once

#include <filesystem>
#include <system_error>

inline int open_descriptors() {
#ifdef _WIN32
    return -1;
#else
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error) {
        return -1;
    }
    int count = 0;
    for (const auto& entry : entries) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
#endif
}
