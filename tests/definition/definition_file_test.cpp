#include "definition/definition_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "plain_copy.h"
#include "sessions.h"
#include "set_word.h"

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Three objects from 100,200 in steps of 10,5, as in the worked example.
GeneratorSettings worked_example() {
    return session_row(3);
}

// A sink that keeps every byte in `bytes`.
CopySink keep(std::string& bytes) {
    return [&bytes](const char* data, std::size_t size) {
        bytes.append(data, size);
        return true;
    };
}

// Runs the writer into memory and returns its bytes.
std::string written_by(const GeneratorSettings& s) {
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    std::string bytes;
    EXPECT_TRUE(write_definition(s, buffer.get(), keep(bytes)));
    return bytes;
}

TEST(AddStep, WrapsInTwosComplement) {
    EXPECT_EQ(add_step(100, 10), 110);
    EXPECT_EQ(add_step(-5, 3), -2);
    EXPECT_EQ(add_step(kMax, 1), kMin);
    EXPECT_EQ(add_step(kMin, -1), kMax);
    EXPECT_EQ(add_step(kMax, kMax), -2);
}

TEST(WriteDefinition, WorkedExampleByteForByte) {
    const GeneratorSettings s = worked_example();
    EXPECT_EQ(written_by(s), plain::header("IMAGE0", "ships.bm2") + plain::line(s, 120, 210) +
                                 plain::line(s, 130, 215) + plain::line(s, 140, 220));
}

TEST(WriteDefinition, StepsCountsAndWrap) {
    struct Case {
        const char* name;
        std::int32_t x, y, add_x, add_y, count;
        std::vector<std::pair<std::int32_t, std::int32_t>> objects;  // x, y of each line
    };
    const Case cases[] = {
        {"zero count", 5, 6, 1, 1, 0, {}},
        {"negative count", 5, 6, 1, 1, -3, {}},
        {"most negative count", 5, 6, 1, 1, kMin, {}},
        {"one line is two steps out", 7, 8, 3, -4, 1, {{13, 0}}},
        {"zero steps stay on the start", 7, 8, 0, 0, 2, {{7, 8}, {7, 8}}},
        {"negative steps fall below zero", 1, 20000, -1, 10, 2, {{-1, 20020}, {-2, 20030}}},
        {"wrap past the top", kMax - 2, kMin + 2, 1, -1, 2, {{kMax, kMin}, {kMin, kMax}}},
    };
    for (const Case& c : cases) {
        GeneratorSettings s;
        s.x_coord = c.x;
        s.y_coord = c.y;
        s.add_x = c.add_x;
        s.add_y = c.add_y;
        s.line_count = c.count;
        set_word(s.image_name, "I");
        set_word(s.layer, "L");
        set_word(s.mode, "M");
        s.display_time = 9;
        s.object_id = 2;
        set_word(s.object_name, "o");
        std::string lines;
        for (const auto& [x, y] : c.objects) {
            lines += plain::line(s, x, y);
        }
        EXPECT_EQ(written_by(s), plain::header("I", "o") + lines) << c.name;
    }
}

// Each coordinate is formatted at every digit-count edge and at the 32-bit
// ends, against the standard library's own formatting.
TEST(WriteDefinition, CoordinatesAtEveryDigitCountEdge) {
    const std::int32_t values[] = {
        0,        1,         9,         10,         99,         100,         999,      1000,
        9999,     10000,     99999,     100000,     999999,     1000000,     9999999,  10000000,
        99999999, 100000000, 100000001, 999999999,  1000000000, 1234567890,  kMax,     -1,
        -9,       -10,       -99999999, -100000000, -999999999, -1000000000, kMin + 1, kMin};
    for (const std::int32_t v : values) {
        // The negation wraps like the program's own arithmetic: INT_MIN stays.
        const auto negated = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v));
        GeneratorSettings s;
        s.x_coord = v;
        s.y_coord = negated;
        s.line_count = 1;
        s.display_time = v;
        s.object_id = negated;
        EXPECT_EQ(written_by(s), plain::header("", "") + plain::line(s, v, negated)) << v;
    }
}

TEST(WriteDefinition, UnansweredSettingsGiveZerosAndEmptyWords) {
    GeneratorSettings s;
    s.line_count = 1;
    EXPECT_EQ(written_by(s), plain::header("", "") + plain::line(GeneratorSettings{}, 0, 0));
}

TEST(WriteDefinition, WordsAtFullCapacityGoIntoEveryLineUnchanged) {
    GeneratorSettings s = worked_example();
    const std::string name(63, 'n');
    const std::string layer = "BelowAll,TopMost" + std::string(111, 'l');
    const std::string mode(127, '\xe9');
    set_word(s.image_name, name);
    set_word(s.layer, layer);
    set_word(s.mode, mode);
    s.x_coord = kMin;
    s.add_x = 0;
    s.display_time = kMin;
    s.object_id = kMin;
    EXPECT_EQ(written_by(s), plain::header(name, "ships.bm2") + plain::line(s, kMin, 210) +
                                 plain::line(s, kMin, 215) + plain::line(s, kMin, 220));
}

// The room kept for one line is the longest line's own size: every word at
// full capacity and every number at its longest, in a row long enough for
// the line to cross a piece's end, on the plain and the fast path alike.
TEST(WriteDefinition, TheLongestLineFitsItsRoomExactly) {
    GeneratorSettings s = plain::longest_settings();
    EXPECT_EQ(longest_object_line(), plain::longest_line(s));
    s.add_x = s.add_y = 0;
    s.line_count = static_cast<std::int32_t>(2 * kCopyPieceSize / plain::longest_line(s));
    EXPECT_EQ(plain::first_difference(written_by(s), plain::copy(s)), "");
    EXPECT_EQ(copy_length(s), plain::copy(s).size());
}

// Many lines cross the writer's buffer many times; every line is checked
// against arithmetic done independently in 64 bits.
TEST(WriteDefinition, LongRowsStayExactAcrossBufferBoundaries) {
    GeneratorSettings s = worked_example();
    s.x_coord = kMax - 1000;
    s.y_coord = -7;
    s.add_x = 37;
    s.add_y = -123457;
    s.line_count = 200'000;
    const std::string bytes = written_by(s);
    std::string expected = plain::header("IMAGE0", "ships.bm2");
    for (long long k = 1; k <= s.line_count; ++k) {
        const auto wrap = [](long long v) {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xffffffffLL));
        };
        expected += plain::line(s, wrap(s.x_coord + (k + 1) * s.add_x),
                                wrap(s.y_coord + (k + 1) * s.add_y));
    }
    ASSERT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
}

// The pieces are whole but the last, and a sink that says stop gets nothing
// more.
TEST(WriteDefinition, HandsOverWholePiecesAndStopsWhenTheSinkSaysSo) {
    struct Pieces {
        std::vector<std::size_t> sizes;
        std::size_t stop_after = 0;
    };
    const auto record = [](Pieces& p) -> CopySink {
        return [&p](const char*, std::size_t size) {
            p.sizes.push_back(size);
            return p.sizes.size() < p.stop_after;
        };
    };
    GeneratorSettings s = worked_example();
    s.line_count = 100'000;
    const std::size_t total = written_by(s).size();
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);

    Pieces all{{}, std::size_t(-1)};
    EXPECT_TRUE(write_definition(s, buffer.get(), record(all)));
    std::size_t sum = 0;
    for (std::size_t i = 0; i < all.sizes.size(); ++i) {
        // Whole pieces, so that every write but the last fills whole pages.
        if (i + 1 < all.sizes.size()) {
            EXPECT_EQ(all.sizes[i], kCopyPieceSize) << "piece " << i;
        }
        EXPECT_GT(all.sizes[i], 0u);
        EXPECT_LE(all.sizes[i], kCopyPieceSize);
        sum += all.sizes[i];
    }
    EXPECT_EQ(sum, total);
    ASSERT_GT(all.sizes.size(), 3u);

    Pieces two{{}, 2};
    EXPECT_FALSE(write_definition(s, buffer.get(), record(two)));
    EXPECT_EQ(two.sizes.size(), 2u);
}

// ---- Against the plain formatter
//
// write_definition keeps lines whose coordinates keep their sign and digit
// count as copies of a first line with the digits counted on in decimal,
// and writes the rest plainly; every row below must come out byte for byte
// as the plain formatter writes it line by line with std::to_chars.

struct Words {
    std::string image, layer, mode;
};

GeneratorSettings row_settings(std::int32_t x, std::int32_t y, std::int32_t add_x,
                               std::int32_t add_y, std::int32_t count, const Words& words) {
    GeneratorSettings s;
    s.x_coord = x;
    s.y_coord = y;
    s.add_x = add_x;
    s.add_y = add_y;
    s.line_count = count;
    set_word(s.image_name, words.image);
    set_word(s.layer, words.layer);
    set_word(s.mode, words.mode);
    s.display_time = -100;
    s.object_id = 2147483647;
    set_word(s.object_name, "ships.bm2");
    return s;
}

std::string describe(const GeneratorSettings& s) {
    return "x " + std::to_string(s.x_coord) + " y " + std::to_string(s.y_coord) + " add " +
           std::to_string(s.add_x) + "," + std::to_string(s.add_y) + " count " +
           std::to_string(s.line_count) + " image of " + std::to_string(std::strlen(s.image_name)) +
           " bytes: ";
}

// The copy and its length worked out beforehand, both against the plain
// formatter's copy.
void expect_as_plain(const GeneratorSettings& s, const std::string& name) {
    const std::string plain_copy = plain::copy(s);
    const std::string difference = plain::first_difference(written_by(s), plain_copy);
    EXPECT_EQ(difference, "") << name << ": " << describe(s);
    EXPECT_EQ(copy_length(s), plain_copy.size()) << name << ": " << describe(s);
}

const Words kShortWords{"IMAGE0", "AfterTiles", "ShowAlways"};
// Lines far longer than one 64-byte block.
const Words kFullWords{std::string(63, 'n'), std::string(127, 'l'), std::string(127, '\xe9')};

TEST(WriteDefinitionAgainstPlain, RowsAtTheEdges) {
    struct Case {
        const char* name;
        std::int32_t x, y, add_x, add_y, count;
    };
    // The first line lies two steps past x, y.
    const Case cases[] = {
        {"signs flip every line", 5, 16384, kMin, kMin, 500},
        {"x rises through zero", -40, 7, 1, 0, 100},
        {"y falls through zero", 3, 40, 0, -1, 100},
        {"digit counts grow at every power of ten", -2, 0, 1, 7, 20000},
        {"digit counts shrink", 100005, -100005, -1, 1, 200},
        {"eight digits become nine", 99999900, -99999900, 1, -1, 300},
        {"nine digits become eight", 100000100, -100000100, -1, 1, 300},
        {"steps just below 10^8", 1, -1, 99999999, -99999999, 40},
        {"half of 10^8 per step", 0, 0, 50000000, -50000000, 40},
        {"wraps at 2^31", kMax - 40, 3, 1, 0, 100},
        {"wraps at -2^31", 3, kMin + 40, 0, -1, 100},
        {"wraps with large steps", kMax - 5, kMin + 5, 1000000007, -999999937, 3000},
        {"steps of 0", 12345678, -7, 0, 0, 500},
        {"steps of 0 at the 32-bit ends", kMin, kMax, 0, 0, 100},
        {"shape of 15 lines", 83, 0, 1, 0, 40},
        {"shape of 16 lines", 82, 0, 1, 0, 40},
        {"shape of 17 lines", 81, 0, 1, 0, 40},
        {"count 0", 1, 1, 1, 1, 0},
        {"count 1", 1, 1, 1, 1, 1},
        {"negative count", 1, 1, 1, 1, -5},
        {"count 2", 99, 99, 1, 1, 2},
        {"a long row across many pieces", 0, 16384, 1, -3, 300000},
    };
    for (const Case& c : cases) {
        expect_as_plain(row_settings(c.x, c.y, c.add_x, c.add_y, c.count, kShortWords), c.name);
        // Long lines cross pieces soon enough; fewer of them keep this quick.
        const std::int32_t fewer = std::min(c.count, 20000);
        expect_as_plain(row_settings(c.x, c.y, c.add_x, c.add_y, fewer, kFullWords), c.name);
    }
    // Lines of every length around one block, so that a run's copy of its
    // first line is both one block and more.
    for (std::size_t size = 0; size < kNameCapacity; ++size) {
        const Words words{std::string(size, 'i'), "L", "M"};
        expect_as_plain(row_settings(95, -1005, 1, -1, 40, words), "image of every size");
    }
}

// The steady path is what makes a long row cost little more than its bytes.
// It must write nearly every line of an ordinary row, and where it cannot
// (lines longer than a block) it must leave them all to the plain one.
TEST(WriteDefinitionAgainstPlain, TheSteadyPathWritesMostLinesOfAnOrdinaryRow) {
    const auto paths_of = [](const GeneratorSettings& s) {
        const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
        std::string bytes;
        CopyPaths paths;
        EXPECT_TRUE(write_definition(s, buffer.get(), keep(bytes), &paths));
        EXPECT_EQ(plain::first_difference(bytes, plain::copy(s)), "") << describe(s);
        return paths;
    };
    const CopyPaths ordinary = paths_of(row_settings(100, 200, 10, 5, 100'000, kShortWords));
    EXPECT_EQ(ordinary.steady_lines + ordinary.plain_lines, 100'000);
    EXPECT_GE(ordinary.steady_lines, 99'000) << "plain lines: " << ordinary.plain_lines;

    const CopyPaths long_lines = paths_of(row_settings(100, 200, 10, 5, 1'000, kFullWords));
    EXPECT_EQ(long_lines.steady_lines, 0);
    EXPECT_EQ(long_lines.plain_lines, 1'000);
}

// The fast path against the model where it could slip: every digit-count
// boundary of x and of y crossed from both sides, in both signs and with
// steps small and large, so that runs end and begin there; every leading
// digit of an eight-digit run turning into the next; zero crossed; the
// 32-bit ends wrapped; and counts around the shortest run and around the
// plain stretch after a look that found none.
TEST(WriteDefinitionAgainstPlain, TheFastPathAtEveryBoundary) {
    struct Row {
        std::int32_t x, y, add_x, add_y, count;
    };
    std::vector<Row> rows;
    const auto wrap = [](std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xffffffff));
    };
    // A coordinate whose 21st object lies at `at` + step (the first lies two
    // steps past the start), so that 20 lines lead up to `at` and more go
    // on past it; crossed as x and as y, the other one steady.
    const auto across = [&](std::int64_t at, std::int64_t step, std::int32_t count) {
        const std::int32_t start = wrap(at - 21 * step);
        rows.push_back({start, 5, wrap(step), 0, count});
        rows.push_back({-7, start, 0, wrap(step), count});
    };
    const std::int64_t steps[] = {1, 3, 7, 99, 99999, 1234567, 99999999, 1000000007, kMax};
    for (std::int64_t edge = 10; edge <= 1'000'000'000; edge *= 10) {
        for (const std::int64_t step : steps) {
            for (const std::int64_t sign : {1, -1}) {
                across(sign * (edge - 1), sign * step, 60);  // outwards, gaining a digit
                across(sign * edge, -sign * step, 60);       // inwards, losing one
            }
        }
    }
    for (std::int64_t lead = 1; lead <= 9; ++lead) {
        for (const std::int64_t sign : {1, -1}) {
            across(sign * (lead * 10'000'000 + 9'999'999), sign * 99'999, 60);
            across(sign * (lead * 10'000'000), -sign * 99'999, 60);
        }
    }
    for (const std::int64_t step : steps) {
        across(0, step, 60);
        across(0, -step, 60);
        across(kMax, step, 60);
        across(kMin, -step, 60);
    }
    // Runs that begin at once, and after a look that found none (a shape of
    // ten lines first).
    for (std::int32_t count = 1; count <= 150; ++count) {
        rows.push_back({95, 1005, 1, 1, count});
        rows.push_back({9'999'978, 1005, 1, 1, count});
    }
    // Eight digits whose leading digit changes inside runs, once a wrong
    // leading digit in the fast path's frame.
    rows.push_back({10, -217, 99999, 436, 244});
    for (const Row& r : rows) {
        expect_as_plain(row_settings(r.x, r.y, r.add_x, r.add_y, r.count, kShortWords), "boundary");
    }
}

// Rows drawn at random with words short enough for the fast path, a few
// thousand of them, seeded so that a failure repeats.
TEST(WriteDefinitionAgainstPlain, RandomRowsOnTheFastPath) {
    std::mt19937 random(20270103);
    const auto pick = [&random](std::int64_t low, std::int64_t high) {
        return static_cast<std::int32_t>(
            std::uniform_int_distribution<std::int64_t>(low, high)(random));
    };
    const auto magnitude = [&] {
        // Of every digit count alike.
        const std::int64_t top = std::int64_t{1} << pick(1, 31);
        return pick(-top, top - 1);
    };
    for (int i = 0; i < 4000; ++i) {
        const Words words{std::string(static_cast<std::size_t>(pick(0, 12)), 'i'), "L", "M"};
        expect_as_plain(
            row_settings(magnitude(), magnitude(), magnitude(), magnitude(), pick(0, 300), words),
            "random row " + std::to_string(i));
    }
}

// Random rows, the numbers drawn mostly near where digit counts change and
// near the 32-bit ends. The seed is fixed, so a failure repeats.
TEST(WriteDefinitionAgainstPlain, RandomRows) {
    constexpr std::int64_t kTens[] = {1,      10,      100,      1000,      10000,
                                      100000, 1000000, 10000000, 100000000, 1000000000};
    std::mt19937 random(20261214);
    const auto pick = [&random](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };
    const auto wrap = [](std::int64_t v) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xffffffff));
    };
    const auto number = [&]() -> std::int32_t {
        const std::int64_t sign = pick(0, 1) == 0 ? 1 : -1;
        switch (pick(0, 3)) {
            case 0:
                return wrap(pick(kMin, kMax));
            case 1:
                return wrap(pick(-20000, 20000));
            case 2:  // near a power of ten
                return wrap(sign * (kTens[pick(0, 9)] + pick(-40, 40)));
            default:  // near a 32-bit end
                return wrap(sign * (std::int64_t{kMax} - pick(0, 40)));
        }
    };
    const auto step = [&]() -> std::int32_t {
        switch (pick(0, 3)) {
            case 0:
                return 0;
            case 1:
                return wrap(pick(-50, 50));
            case 2:
                return wrap(pick(kMin, kMax));
            default:
                return wrap((pick(0, 1) == 0 ? 1 : -1) * kTens[pick(0, 9)] + pick(-3, 3));
        }
    };
    const auto word = [&](std::size_t capacity) {
        std::string w(static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(capacity) - 1)),
                      ' ');
        for (char& c : w) {
            c = static_cast<char>(pick(1, 255));
        }
        return w;
    };
    for (int i = 0; i < 400; ++i) {
        const Words words{word(kNameCapacity), word(kWordCapacity), word(kWordCapacity)};
        const std::int32_t count = static_cast<std::int32_t>(pick(-2, 2500));
        expect_as_plain(row_settings(number(), number(), step(), step(), count, words),
                        "random row " + std::to_string(i));
    }
}

// ---- The length of rows too long to format in a test
//
// copy_length counts the coordinates' characters without formatting them;
// here they are counted line by line, or by digit classes for rows of
// 2147483647 lines, independently of the program.

std::uint64_t characters_of(std::int32_t value) {
    char digits[16];
    return static_cast<std::uint64_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                      digits);
}

// The copy's length with `x_characters` and `y_characters` for the
// coordinates of all its lines.
std::uint64_t length_with(const GeneratorSettings& s, std::uint64_t x_characters,
                          std::uint64_t y_characters) {
    const std::uint64_t lines = static_cast<std::uint64_t>(std::max(s.line_count, 0));
    GeneratorSettings one = s;
    one.line_count = 1;
    one.x_coord = 0;
    one.y_coord = 0;
    one.add_x = 0;
    one.add_y = 0;
    // The one line is "0,0" and the rest.
    const std::uint64_t header = plain::header(s.image_name, s.object_name).size();
    const std::uint64_t rest = plain::copy(one).size() - header - 3;
    return header + lines * (1 + rest) + x_characters + y_characters;
}

TEST(CopyLength, LongRowsCountedLineByLine) {
    struct Case {
        const char* name;
        std::int32_t x, y, add_x, add_y, count;
    };
    const Case cases[] = {
        {"an ordinary row", 100, 200, 10, 5, 1'000'000},
        {"wraps every other line", 7, -7, kMin + 1, kMax, 1'000'000},
        {"wraps about every fourth line", 0, 16384, 1'000'000'007, -999'999'937, 1'000'000},
        {"steps that share a factor with 2^32", kMin, 12345, 1 << 20, 3 << 28, 1'000'000},
        {"once round the 32 bits, both ways", kMax - 5000, kMin + 5000, 4'297, -4'297, 1'000'000},
    };
    for (const Case& c : cases) {
        const GeneratorSettings s = row_settings(c.x, c.y, c.add_x, c.add_y, c.count, kShortWords);
        std::uint64_t x_characters = 0;
        std::uint64_t y_characters = 0;
        std::int32_t x = add_step(c.x, c.add_x);
        std::int32_t y = add_step(c.y, c.add_y);
        for (std::int32_t i = 0; i < c.count; ++i) {
            x = add_step(x, c.add_x);
            y = add_step(y, c.add_y);
            x_characters += characters_of(x);
            y_characters += characters_of(y);
        }
        EXPECT_EQ(copy_length(s), length_with(s, x_characters, y_characters)) << c.name;
    }
}

// The longest rows a count can ask for, where a length kept in 32 bits or
// a count of lines multiplied in 32 bits would go wrong.
TEST(CopyLength, RowsOfTheLargestCount) {
    // The characters of all numbers from 0 to `last`, by digit classes.
    const auto characters_up_to = [](std::uint64_t last) {
        std::uint64_t sum = 0;
        for (std::uint64_t low = 1, digits = 1; low <= last; low *= 10, ++digits) {
            sum += (std::min(last, low * 10 - 1) - low + 1) * digits;
        }
        return sum + 1;  // 0
    };
    const std::uint64_t n = kMax;
    const Words words = kFullWords;

    // The x coordinates count up 0 ... 2147483646 and the y ones down 0 ...
    // -2147483646, each with its minus sign but 0.
    GeneratorSettings s = row_settings(-2, 2, 1, -1, kMax, words);
    EXPECT_EQ(copy_length(s),
              length_with(s, characters_up_to(n - 1), characters_up_to(n - 1) + (n - 1)));

    // Steps of 2^31 take x between 5 and -2147483643, and y between
    // -2147483648 and 0.
    s = row_settings(5, kMin, kMin, kMin, kMax, words);
    const std::uint64_t odd = (n + 1) / 2;  // the lines on the first value
    EXPECT_EQ(copy_length(s), length_with(s, odd * 1 + (n - odd) * 11, odd * 11 + (n - odd) * 1));

    // No steps: every line the same.
    s = row_settings(kMin, kMax, 0, 0, kMax, words);
    EXPECT_EQ(copy_length(s), length_with(s, n * 11, n * 10));
}

}  // namespace
