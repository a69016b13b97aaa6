// A count of bytes as a person reads it in a message: "512 bytes", "4.2 kB",
// "1.1 GB".
//
// Units are decimal, 1 kB = 1000 bytes, as file systems and disks are sold
// and as `df -H` shows them; the README gives sizes the same way. One decimal
// place is enough to tell a need from what is there, given the rounding
// below, and more would only suggest a precision that the space on a disk,
// which changes as other programs write, does not have.
#pragma once

#include <cstdint>
#include <string>

// Which way the last decimal place goes.
enum class Rounding {
    up,    // for a size that is needed: never shown smaller than it is
    down,  // for a size that is there: never shown larger than it is
};

// `bytes` below 1000 exactly, as "0 bytes", "1 byte", "999 bytes"; from 1000
// on with one decimal place and the largest of kB, MB, GB, TB, PB and EB that
// keeps the figure below 1000: "1.0 kB", "999.9 kB", "18.4 EB". A need
// rounded up and an amount rounded down never show the same figure when the
// need is the larger: the first is at least the need, the second at most the
// amount.
std::string readable_size(std::uint64_t bytes, Rounding rounding);
