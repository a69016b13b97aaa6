/*
 * Runs the definition writer into memory and compares its output byte for byte with text put
 * together here. Most tests fill a GeneratorSettings, pass it to written_by, whose sink gathers
 * the pieces into one string, and expect header_for's text followed by the coordinate lines. The
 * others check add_step alone, and the sizes of the pieces and the early stop through a sink that
 * records them.
 */
#include "definition_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "expected_texts.h"

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

const std::string kCommentLine = std::string(expected::kCommentLine) + "\r\n";

// Each call returns a fresh value, so tests can change single fields without affecting one
// another.
GeneratorSettings worked_example() {
    GeneratorSettings s;
    s.x_coord = 100;
    s.y_coord = 200;
    s.add_x = 10;
    s.add_y = 5;
    s.line_count = 3;
    std::strcpy(s.image_name, "IMAGE0");
    std::strcpy(s.layer, "AfterTiles");
    std::strcpy(s.mode, "ShowAlways");
    s.display_time = 100;
    s.object_id = 1;
    std::strcpy(s.object_name, "ships.bm2");
    return s;
}

// The object's name goes in twice, after "File=" and after the image's name, so a test with
// distinct names also catches the two being swapped.
std::string header_for(const std::string& image, const std::string& object) {
    return kCommentLine + "\r\n\r\nOutFile=example.ini\r\n\r\n\r\nFile=" + object +
           "\r\n\r\n\r\n[objectimages]\r\n" + image + "=" + object + "\r\n\r\n\r\n[mapobjects]\r\n";
}

// The context must point to a std::string. Returning true asks the writer to go on, so this sink
// never cuts a copy short.
bool keep(void* context, const char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(data, size);
    return true;
}

// Runs the writer into memory and returns its bytes.
std::string written_by(const GeneratorSettings& s) {
    // The writer works in a buffer that its caller owns; the pieces are appended to the string as
    // they come, before the buffer is freed on return.
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    std::string bytes;
    EXPECT_TRUE(write_definition(s, buffer.get(), keep, &bytes));
    return bytes;
}

TEST(AddStep, WrapsInTwosComplement) {
    EXPECT_EQ(add_step(100, 10), 110);
    EXPECT_EQ(add_step(-5, 3), -2);
    EXPECT_EQ(add_step(kMax, 1), kMin);
    EXPECT_EQ(add_step(kMin, -1), kMax);
    // The true sum is 4294967294, which less 2^32 is -2.
    EXPECT_EQ(add_step(kMax, kMax), -2);
}

TEST(WriteDefinition, WorkedExampleByteForByte) {
    // The first line already lies two steps out: 100 + 2 * 10 = 120 and 200 + 2 * 5 = 210.
    EXPECT_EQ(written_by(worked_example()), header_for("IMAGE0", "ships.bm2") +
                                                "120,210,IMAGE0,AfterTiles,ShowAlways,100,1\r\n"
                                                "130,215,IMAGE0,AfterTiles,ShowAlways,100,1\r\n"
                                                "140,220,IMAGE0,AfterTiles,ShowAlways,100,1\r\n");
}

TEST(WriteDefinition, StepsCountsAndWrap) {
    struct Case {
        const char* name;
        std::int32_t x, y, add_x, add_y, count;
        const char* lines;
    };
    // In the one-line case x is 7 + 2 * 3 = 13 and y is 8 - 2 * 4 = 0. In the last case the first
    // line lands exactly on the 32-bit ends, and the second steps over them, each coordinate
    // coming out at the opposite end.
    const Case cases[] = {
        {"zero count", 5, 6, 1, 1, 0, ""},
        {"negative count", 5, 6, 1, 1, -3, ""},
        {"most negative count", 5, 6, 1, 1, kMin, ""},
        {"one line is two steps out", 7, 8, 3, -4, 1, "13,0,I,L,M,9,2\r\n"},
        {"zero steps stay on the start", 7, 8, 0, 0, 2, "7,8,I,L,M,9,2\r\n7,8,I,L,M,9,2\r\n"},
        {"negative steps fall below zero", 1, 20000, -1, 10, 2,
         "-1,20020,I,L,M,9,2\r\n-2,20030,I,L,M,9,2\r\n"},
        {"wrap past the top", kMax - 2, kMin + 2, 1, -1, 2,
         "2147483647,-2147483648,I,L,M,9,2\r\n-2147483648,2147483647,I,L,M,9,2\r\n"},
    };
    for (const Case& c : cases) {
        GeneratorSettings s;
        s.x_coord = c.x;
        s.y_coord = c.y;
        s.add_x = c.add_x;
        s.add_y = c.add_y;
        s.line_count = c.count;
        std::strcpy(s.image_name, "I");
        std::strcpy(s.layer, "L");
        std::strcpy(s.mode, "M");
        s.display_time = 9;
        s.object_id = 2;
        std::strcpy(s.object_name, "o");
        EXPECT_EQ(written_by(s), header_for("I", "o") + c.lines) << c.name;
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
        // Four commas in a row enclose the three empty words. The steps are left unset, and the
        // line expects both coordinates to stay on their start values.
        const std::string line = std::to_string(v) + "," + std::to_string(negated) + ",,,," +
                                 std::to_string(v) + "," + std::to_string(negated) + "\r\n";
        EXPECT_EQ(written_by(s), header_for("", "") + line) << v;
    }
}

TEST(WriteDefinition, UnansweredSettingsGiveZerosAndEmptyWords) {
    GeneratorSettings s;
    s.line_count = 1;
    EXPECT_EQ(written_by(s), header_for("", "") + "0,0,,,,0,0\r\n");
}

TEST(WriteDefinition, WordsAtFullCapacityGoIntoEveryLineUnchanged) {
    GeneratorSettings s = worked_example();
    const std::string name(63, 'n');
    // The prefix is 16 bytes, so the word has 127, and strcpy's terminator makes 128. Its comma
    // must come out as it is, neither quoted nor escaped.
    const std::string layer = "BelowAll,TopMost" + std::string(111, 'l');
    const std::string mode(127, '\xe9');
    std::strcpy(s.image_name, name.c_str());
    std::strcpy(s.layer, layer.c_str());
    std::strcpy(s.mode, mode.c_str());
    s.x_coord = kMin;
    s.add_x = 0;
    s.display_time = kMin;
    s.object_id = kMin;
    const std::string tail = "," + name + "," + layer + "," + mode + ",-2147483648,-2147483648\r\n";
    EXPECT_EQ(written_by(s), header_for(name, "ships.bm2") + "-2147483648,210" + tail +
                                 "-2147483648,215" + tail + "-2147483648,220" + tail);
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
    std::string expected = header_for("IMAGE0", "ships.bm2");
    // The longest line is 60 characters, with both coordinates at 11, so snprintf never truncates
    // and its result is the length to append.
    char line[128];
    // k is 64 bits wide, so the products below cannot overflow before wrap reduces them; k + 1
    // counts the extra step before the first line.
    for (long long k = 1; k <= s.line_count; ++k) {
        const auto wrap = [](long long v) {
            // Keeps the low 32 bits and reads them as signed: 2147483648 becomes -2147483648.
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(v & 0xffffffffLL));
        };
        const int n =
            std::snprintf(line, sizeof line, "%d,%d,IMAGE0,AfterTiles,ShowAlways,100,1\r\n",
                          wrap(s.x_coord + (k + 1) * s.add_x), wrap(s.y_coord + (k + 1) * s.add_y));
        expected.append(line, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(bytes.size(), expected.size());
    // A plain comparison keeps a failure from printing megabytes of text, as EXPECT_EQ on the
    // strings would.
    EXPECT_TRUE(bytes == expected);
}

// The pieces never exceed the promised size, and a sink that says stop gets
// nothing more.
TEST(WriteDefinition, HandsOverBoundedPiecesAndStopsWhenTheSinkSaysSo) {
    struct Pieces {
        std::vector<std::size_t> sizes;
        std::size_t stop_after = 0;
    };
    const auto record = [](void* context, const char*, std::size_t size) {
        Pieces& p = *static_cast<Pieces*>(context);
        p.sizes.push_back(size);
        // The piece is recorded before the answer is given, so the refused piece counts too: with
        // stop_after 2 the first call returns true and the second false.
        return p.sizes.size() < p.stop_after;
    };
    GeneratorSettings s = worked_example();
    s.line_count = 100'000;
    const std::size_t total = written_by(s).size();
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);

    // The largest size_t is a count the pieces never reach, so this sink accepts the whole copy.
    Pieces all{{}, std::size_t(-1)};
    EXPECT_TRUE(write_definition(s, buffer.get(), record, &all));
    std::size_t sum = 0;
    for (const std::size_t size : all.sizes) {
        EXPECT_GT(size, 0u);
        EXPECT_LE(size, kCopyPieceSize);
        sum += size;
    }
    EXPECT_EQ(sum, total);
    // More than three pieces prove that the stop after two, tested next, falls in the middle of
    // the copy and not at its end.
    ASSERT_GT(all.sizes.size(), 3u);

    Pieces two{{}, 2};
    EXPECT_FALSE(write_definition(s, buffer.get(), record, &two));
    // A third entry would mean that the writer called the sink again after being told to stop.
    EXPECT_EQ(two.sizes.size(), 2u);
}

}  // namespace
