#include "text/readable_size.h"

#include <cstddef>
#include <iterator>

std::string readable_size(std::uint64_t bytes, Rounding rounding) {
    if (bytes < 1000) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t unit = 0;
    std::uint64_t tenth = 100;  // a tenth of the unit, in bytes
    std::uint64_t tenths = 0;
    // 999.95 kB rounded up is 1000.0 kB, which shows as 1.0 MB. 2^64 bytes
    // is below 1000 EB, so the last unit always holds the figure.
    for (;; ++unit, tenth *= 1000) {
        tenths = bytes / tenth + (rounding == Rounding::up && bytes % tenth != 0);
        if (tenths < 10000 || unit + 1 == std::size(kUnits)) {
            break;
        }
    }
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}
