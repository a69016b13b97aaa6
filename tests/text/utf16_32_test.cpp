#include "text/utf16_32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// `values` as UTF-32 bytes, written out here apart from the decoder.
std::string utf32(std::initializer_list<std::uint32_t> values, ByteOrder order) {
    std::string bytes;
    for (const std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            const int shift = order == ByteOrder::little_endian ? 8 * i : 24 - 8 * i;
            bytes += static_cast<char>(value >> shift & 0xffu);
        }
    }
    return bytes;
}

// Each length of UTF-8 at both of its ends, and the values on either side
// of the surrogates and of U+10FFFF, between two letters.
TEST(Utf32Test, DecodesEveryCharacterAndStopsAtAValueThatIsNone) {
    struct Case {
        std::uint32_t value;
        std::string utf8;  // empty: no character
    };
    const Case cases[] = {
        {0x0, std::string(1, '\0')},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xd7ff, "\xed\x9f\xbf"},
        {0xd800, ""},
        {0xdbff, ""},
        {0xdc00, ""},
        {0xdfff, ""},
        {0xe000, "\xee\x80\x80"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
        {0x110000, ""},
        {0x80000000, ""},
        {0xffffffff, ""},
    };
    for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.value);
            const std::string in = utf32({'a', c.value, 'b'}, order);
            char out[16];
            const TextDecoded decoded = decode_utf32(in.data(), in.size(), order, out, sizeof out);
            if (c.utf8.empty()) {
                EXPECT_EQ(decoded.used, 4u);
                EXPECT_EQ(std::string(out, decoded.written), "a");
                EXPECT_EQ(decoded.malformed, c.value);
            } else {
                EXPECT_EQ(decoded.used, 12u);
                EXPECT_EQ(std::string(out, decoded.written), "a" + c.utf8 + "b");
                EXPECT_EQ(decoded.malformed, 0u);
            }
        }
    }
}

// `units` as UTF-16 bytes, written out here apart from the decoder.
std::string utf16(const std::vector<std::uint16_t>& units, ByteOrder order) {
    std::string bytes;
    for (const std::uint16_t unit : units) {
        const auto high = static_cast<char>(unit >> 8);
        const auto low = static_cast<char>(unit & 0xffu);
        bytes += order == ByteOrder::little_endian ? low : high;
        bytes += order == ByteOrder::little_endian ? high : low;
    }
    return bytes;
}

// Each end of the high and the low surrogates, alone, in a pair and next
// to the units just outside them, between two letters. A pair is
// 0x10000 + (high - D800) * 0x400 + (low - DC00).
TEST(Utf16Test, DecodesEveryCharacterAndPairAndStopsAtASurrogateWithoutOne) {
    struct Case {
        std::vector<std::uint16_t> units;
        std::string utf8;             // empty: no character
        std::uint32_t malformed = 0;  // the unit named then
    };
    const Case cases[] = {
        {{0xd7ff}, "\xed\x9f\xbf"},
        {{0xe000}, "\xee\x80\x80"},
        {{0xffff}, "\xef\xbf\xbf"},
        {{0xd800, 0xdc00}, "\xf0\x90\x80\x80"},  // U+10000
        {{0xd800, 0xdfff}, "\xf0\x90\x8f\xbf"},  // U+103FF
        {{0xdbff, 0xdc00}, "\xf4\x8f\xb0\x80"},  // U+10FC00
        {{0xdbff, 0xdfff}, "\xf4\x8f\xbf\xbf"},  // U+10FFFF
        {{0xd800}, "", 0xd800},
        {{0xdbff}, "", 0xdbff},
        {{0xdc00}, "", 0xdc00},
        {{0xdfff}, "", 0xdfff},
        {{0xd800, 0xd7ff}, "", 0xd800},
        {{0xd800, 0xdbff}, "", 0xd800},
        {{0xdbff, 0xe000}, "", 0xdbff},
        {{0xdc00, 0xd800}, "", 0xdc00},
        {{0xdc00, 0xdfff}, "", 0xdc00},
    };
    for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.units));
            std::string in = utf16({'a'}, order);
            in += utf16(c.units, order);
            in += utf16({'b'}, order);
            char out[16];
            const TextDecoded decoded = decode_utf16(in.data(), in.size(), order, out, sizeof out);
            if (c.utf8.empty()) {
                EXPECT_EQ(decoded.used, 2u);
                EXPECT_EQ(std::string(out, decoded.written), "a");
            } else {
                EXPECT_EQ(decoded.used, in.size());
                EXPECT_EQ(std::string(out, decoded.written), "a" + c.utf8 + "b");
            }
            EXPECT_EQ(decoded.malformed, c.malformed);
        }
    }
}

// A character cut short by the end of `in` or with no room left in `out`
// is left for the next call, whole.
TEST(Utf32Test, StopsBeforeACharacterNotWholeInTheInputOrWithoutRoom) {
    const std::string in = utf32({'a', 0xe9, 0x1f600}, ByteOrder::little_endian);
    struct Case {
        std::size_t size;
        std::size_t capacity;
        std::size_t used;
        std::string written;
    };
    const Case cases[] = {
        {7, 16, 4, "a"}, {11, 16, 8, "a\xc3\xa9"}, {12, 16, 12, "a\xc3\xa9\xf0\x9f\x98\x80"},
        {12, 2, 4, "a"}, {12, 6, 8, "a\xc3\xa9"},  {12, 7, 12, "a\xc3\xa9\xf0\x9f\x98\x80"},
        {3, 16, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in, room for " + std::to_string(c.capacity));
        char out[16];
        const TextDecoded decoded =
            decode_utf32(in.data(), c.size, ByteOrder::little_endian, out, c.capacity);
        EXPECT_EQ(decoded.used, c.used);
        EXPECT_EQ(std::string(out, decoded.written), c.written);
        EXPECT_EQ(decoded.malformed, 0u);
    }
}

// What a Windows console reads goes through put_utf8 one character at a
// time; a surrogate typed without its pair must come out as the three
// bytes that encode it, never as U+FFFD, so that the word is refused rather
// than stored with a character that was never typed.
TEST(PutUtf8, WritesEachLengthAndALoneSurrogateAsItsOwnThreeBytes) {
    const struct {
        std::uint32_t code;
        std::string utf8;
    } cases[] = {
        {0x41, "A"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xd800, "\xed\xa0\x80"},
        {0xdfff, "\xed\xbf\xbf"},
        {0xfffd, "\xef\xbf\xbd"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        char out[4] = {};
        const std::size_t n = put_utf8(c.code, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << std::hex << "U+" << c.code;
    }
}

}  // namespace
