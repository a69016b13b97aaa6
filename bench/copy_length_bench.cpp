// Times copy_length, which measures a copy before it is written, on the
// benchmark's row and on the rows that cost it most: every line a new shape,
// and steps whose ratio to 2^32 keeps its sums of quotients going longest.
// The figures are information only.
//
//   copy_length_bench LINES

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "definition/definition_file.h"
#include "definition/settings.h"

namespace {

struct Row {
    const char* what;
    std::int32_t x, y, add_x, add_y, count;
};

GeneratorSettings settings_of(const Row& row) {
    GeneratorSettings s;
    s.x_coord = row.x;
    s.y_coord = row.y;
    s.add_x = row.add_x;
    s.add_y = row.add_y;
    s.line_count = row.count;
    std::strcpy(s.image_name, "IMAGE0");
    std::strcpy(s.layer, "AfterTiles");
    std::strcpy(s.mode, "ShowAlways");
    s.display_time = 100;
    s.object_id = 1;
    std::strcpy(s.object_name, "ships.bm2");
    return s;
}

// The median time of one call, in microseconds, over rounds of many calls.
double microseconds_per_call(const GeneratorSettings& s, std::uint64_t& length) {
    using Clock = std::chrono::steady_clock;
    constexpr int kRounds = 51;
    constexpr int kCalls = 2000;
    std::vector<double> rounds;
    volatile std::uint64_t kept = 0;  // so that no call is left out
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) {
            kept = kept + copy_length(s);
        }
        rounds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                         kCalls);
    }
    length = copy_length(s);
    std::nth_element(rounds.begin(), rounds.begin() + kRounds / 2, rounds.end());
    return rounds[kRounds / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 5'000'000;
    if (lines < 0 || lines > 2147483647) {
        std::fprintf(stderr, "usage: copy_length_bench LINES (0 to 2147483647)\n");
        return 2;
    }
    constexpr std::int32_t kMost = 2147483647;
    const Row rows[] = {
        {"the benchmark's row", 0, 16384, 1, -3, static_cast<std::int32_t>(lines)},
        {"the benchmark's row", 0, 16384, 1, -3, kMost},
        {"every line a new shape", 0, 0, kMost, -kMost, kMost},
        {"steps of 2^32 / golden ratio", 0, 0, -1640531527, 1640531527, kMost},
    };
    std::printf("copy_length, median time of a call:\n");
    for (const Row& row : rows) {
        std::uint64_t length = 0;
        const double us = microseconds_per_call(settings_of(row), length);
        std::printf("  %-30s %10d lines  %14llu bytes  %7.2f us\n", row.what, row.count,
                    static_cast<unsigned long long>(length), us);
    }
    return 0;
}
