#include "text/readable_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

TEST(ReadableSize, ShowsOneDecimalInTheUnitThatKeepsTheFigureBelowAThousand) {
    struct Case {
        std::uint64_t bytes;
        const char* up;
        const char* down;
    };
    const Case cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1, "1 byte", "1 byte"},
        {512, "512 bytes", "512 bytes"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1.0 kB", "1.0 kB"},
        {1001, "1.1 kB", "1.0 kB"},
        {1099, "1.1 kB", "1.0 kB"},
        {1100, "1.1 kB", "1.1 kB"},
        // A need just below a unit's end rounds up into the next unit.
        {999'900, "999.9 kB", "999.9 kB"},
        {999'901, "1.0 MB", "999.9 kB"},
        {1'000'000, "1.0 MB", "1.0 MB"},
        {4'200'000'000, "4.2 GB", "4.2 GB"},
        {4'123'456'789, "4.2 GB", "4.1 GB"},
        {1'099'511'627'776, "1.1 TB", "1.0 TB"},  // 2^40
        {999'999'999'999'999'999, "1.0 EB", "999.9 PB"},
        {kMost, "18.5 EB", "18.4 EB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readable_size(c.bytes, Rounding::up), c.up) << c.bytes;
        EXPECT_EQ(readable_size(c.bytes, Rounding::down), c.down) << c.bytes;
    }
}

// The figure as a number of bytes, from the text readable_size made.
double bytes_shown(const std::string& text) {
    const std::size_t blank = text.find(' ');
    const std::string unit = text.substr(blank + 1);
    double scale = 1;
    for (const char* name : {"kB", "MB", "GB", "TB", "PB", "EB"}) {
        scale *= 1000;
        if (unit == name) {
            return std::stod(text.substr(0, blank)) * scale;
        }
    }
    return std::stod(text.substr(0, blank));  // bytes
}

// "needs X more, but only Y are free": a need one byte larger than what is
// free must never show as the same or a smaller figure, around every place
// where a figure changes unit or its decimal.
TEST(ReadableSize, ANeedLargerThanTheSpaceNeverShowsAsTheSameOrLess) {
    std::vector<std::uint64_t> edges = {kMost - 4};
    for (std::uint64_t unit = 1000; unit <= kMost / 10; unit *= 1000) {
        edges.insert(edges.end(), {unit / 10, unit, 10 * unit});
        if (unit <= kMost / 1000) {
            edges.push_back(1000 * unit - unit / 10);
        }
    }
    for (const std::uint64_t edge : edges) {
        for (std::uint64_t free = edge - 3; free <= edge + 3; ++free) {
            const std::string need = readable_size(free + 1, Rounding::up);
            const std::string there = readable_size(free, Rounding::down);
            EXPECT_NE(need, there) << free;
            EXPECT_GT(bytes_shown(need), bytes_shown(there)) << need << " and " << there;
            EXPECT_GE(bytes_shown(need), static_cast<double>(free + 1) * (1 - 1e-12)) << need;
            EXPECT_LE(bytes_shown(there), static_cast<double>(free) * (1 + 1e-12)) << there;
        }
    }
}

}  // namespace
