#include "text/diagnostic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Quoted, ShowsTypedBytesSoThatNoneCanActOnATerminal) {
    struct Case {
        std::string bytes;
        bool cut;
        std::string shown;
    };
    const Case cases[] = {
        {"IMAGE0,a=b", false, "IMAGE0,a=b"},
        {"a\\x1b", false, "a\\\\x1b"},  // a typed backslash cannot pass for an escape
        {"\x1b]0;title\x07\x1b[2J", false, "\\x1b]0;title\\x07\\x1b[2J"},
        {std::string("a\0b\x7f", 4), false, "a\\x00b\\x7f"},
        {"\t\r\n", false, "\\x09\\x0d\\x0a"},
        // Well-formed UTF-8 of two, three and four bytes stays readable.
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false,
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        // C1 controls, alone or encoded, and malformed sequences: overlong,
        // a surrogate, beyond U+10FFFF, a lone continuation, Latin-1 text.
        {"\x9b"
         "2J",
         false, "\\x9b2J"},
        {"\xc2\x9b", false, "\\xc2\\x9b"},
        {"\xc0\xaf", false, "\\xc0\\xaf"},
        {"\xed\xa0\x80", false, "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"},
        {"\xe9t\xe9", false, "\\xe9t\\xe9"},
        {"a\xe2\x82", false, "a\\xe2\\x82"},
        // Each length of UTF-8 at both of its ends, and the forms just
        // outside: the last C1 control, a character in more bytes than it
        // needs, a value past U+10FFFF, a byte that never leads.
        {"\xc2\x9f", false, "\\xc2\\x9f"},                    // U+009F
        {"\xc2\xa0", false, "\xc2\xa0"},                      // U+00A0
        {"\xc1\xbf", false, "\\xc1\\xbf"},                    // U+007F in two bytes
        {"\xdf\xbf", false, "\xdf\xbf"},                      // U+07FF
        {"\xe0\x9f\xbf", false, "\\xe0\\x9f\\xbf"},           // U+07FF in three
        {"\xe0\xa0\x80", false, "\xe0\xa0\x80"},              // U+0800
        {"\xef\xbf\xbf", false, "\xef\xbf\xbf"},              // U+FFFF
        {"\xf0\x8f\xbf\xbf", false, "\\xf0\\x8f\\xbf\\xbf"},  // U+FFFF in four
        {"\xf0\x90\x80\x80", false, "\xf0\x90\x80\x80"},      // U+10000
        {"\xf4\x8f\xbf\xbf", false, "\xf4\x8f\xbf\xbf"},      // U+10FFFF
        {"\xf5\x80\x80\x80", false, "\\xf5\\x80\\x80\\x80"},
        // A cut drops a sequence torn at the end, and nothing else.
        {"ab\xe2\x82", true, "ab..."},
        {"a\xf0\x9f\x98", true, "a..."},
        {"ab\xc3", true, "ab..."},
        {"ab\xc3\xa9", true, "ab\xc3\xa9..."},
        {"a\x80", true, "a\\x80..."},
        {"ab\xff", true, "ab\\xff..."},
        {"ab\xc1", true, "ab\\xc1..."},
        // The bounds of each lead byte at the end of a cut: C2 to DF, E0 to
        // EF and F0 to F4 start a sequence, and F5 no more than C1 does.
        {"ab\xc2", true, "ab..."},
        {"ab\xdf", true, "ab..."},
        {"ab\xdf\xbf", true, "ab\xdf\xbf..."},
        {"ab\xe0\xa0", true, "ab..."},
        {"ab\xef\xbf\xbf", true, "ab\xef\xbf\xbf..."},
        {"ab\xf0\x90\x80", true, "ab..."},
        {"ab\xf4\x8f\xbf", true, "ab..."},
        {"ab\xf5", true, "ab\\xf5..."},
        {"ab\xf5\x80\x80", true, "ab\\xf5\\x80\\x80..."},
        {"xyz", true, "xyz..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.bytes, c.cut), c.shown) << ::testing::PrintToString(c.bytes);
    }
}

// A name from outside is shown as a word is, but for its backslashes,
// which Windows paths are made of: a folder's name can neither act on the
// terminal nor break rowgen's one line into two.
TEST(ShownName, ShowsANameSoThatNoneCanActOnATerminalOrForgeALine) {
    struct Case {
        std::string name;
        std::string shown;
    };
    const Case cases[] = {
        {"/home/me/maps/Example.ini", "/home/me/maps/Example.ini"},
        {"C:\\Maps\\Example.ini", "C:\\Maps\\Example.ini"},
        {"/tmp/x\x1b]0;PWNED\x07\x1b[31mRED\nrowgen: FAKE/Example.ini",
         "/tmp/x\\x1b]0;PWNED\\x07\\x1b[31mRED\\x0arowgen: FAKE/Example.ini"},
        {"a\tb\xe2\x80\xaeini.exe", "a\\x09b\\u202eini.exe"},
        {"\x9b"
         "31m \xe9t\xe9",
         "\\x9b31m \\xe9t\\xe9"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // Printable ASCII at both of its ends, space and tilde, and the bytes
        // just outside.
        {"~/old\x1f \x7f/Example.ini~", "~/old\\x1f \\x7f/Example.ini~"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown_name(c.name), c.shown) << ::testing::PrintToString(c.name);
    }
}

// The UTF-8 bytes of `code`, written out here apart from the program's
// decoder.
std::string utf8(std::uint32_t code) {
    std::string bytes;
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xc0 | code >> 6);
        bytes += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xe0 | code >> 12);
        bytes += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        bytes += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        bytes += static_cast<char>(0xf0 | code >> 18);
        bytes += static_cast<char>(0x80 | (code >> 12 & 0x3f));
        bytes += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        bytes += static_cast<char>(0x80 | (code & 0x3f));
    }
    return bytes;
}

// Characters that print nothing, or reorder or break the text around them,
// would let a word make the message read differently from what it says: a
// right-to-left override shows the rest of the line backwards, a zero-width
// space or a tag character hides in a word that looks like another, a line
// separator breaks the one line. Each range of the set at both ends.
TEST(Quoted, EscapesTheCharactersThatATerminalShowsAsNothing) {
    struct Case {
        std::uint32_t code;
        const char* shown;
    };
    const Case cases[] = {
        {0x00ad, "\\u00ad"},      {0x034f, "\\u034f"},      {0x061c, "\\u061c"},
        {0x115f, "\\u115f"},      {0x1160, "\\u1160"},      {0x17b4, "\\u17b4"},
        {0x17b5, "\\u17b5"},      {0x180b, "\\u180b"},      {0x180e, "\\u180e"},
        {0x180f, "\\u180f"},      {0x200b, "\\u200b"},      {0x200d, "\\u200d"},
        {0x200e, "\\u200e"},      {0x200f, "\\u200f"},      {0x2028, "\\u2028"},
        {0x2029, "\\u2029"},      {0x202a, "\\u202a"},      {0x202e, "\\u202e"},
        {0x2060, "\\u2060"},      {0x2064, "\\u2064"},      {0x2065, "\\u2065"},
        {0x2066, "\\u2066"},      {0x2069, "\\u2069"},      {0x206a, "\\u206a"},
        {0x206f, "\\u206f"},      {0x3164, "\\u3164"},      {0xfe00, "\\ufe00"},
        {0xfe0f, "\\ufe0f"},      {0xfeff, "\\ufeff"},      {0xffa0, "\\uffa0"},
        {0xfff0, "\\ufff0"},      {0xfff8, "\\ufff8"},      {0x1bca0, "\\U0001bca0"},
        {0x1bca3, "\\U0001bca3"}, {0x1d173, "\\U0001d173"}, {0x1d17a, "\\U0001d17a"},
        {0xe0000, "\\U000e0000"}, {0xe0001, "\\U000e0001"}, {0xe0041, "\\U000e0041"},
        {0xe007f, "\\U000e007f"}, {0xe0100, "\\U000e0100"}, {0xe01ef, "\\U000e01ef"},
        {0xe0fff, "\\U000e0fff"},
    };
    for (const Case& c : cases) {
        // Built by appending: MinGW's GCC 12 takes "a" + a string for an
        // overlapping copy.
        std::string word = "a";
        word += utf8(c.code);
        word += '1';
        std::string shown = "a";
        shown += c.shown;
        shown += '1';
        EXPECT_EQ(quoted(word, false), shown) << std::hex << "U+" << c.code;
    }
}

// Their neighbours print as themselves, and stay readable.
TEST(Quoted, KeepsTheVisibleNeighboursOfThoseCharacters) {
    const std::uint32_t neighbours[] = {
        0x00ac,  0x00ae,  0x034e,  0x0350,  0x061b,  0x061d,  0x115e,  0x1161, 0x17b3,
        0x17b6,  0x180a,  0x1810,  0x200a,  0x2010,  0x2027,  0x202f,  0x205f, 0x2070,
        0x3163,  0x3165,  0xfdff,  0xfe10,  0xfefe,  0xff9f,  0xffa1,  0xffef, 0xfff9,
        0x1bc9f, 0x1bca4, 0x1d172, 0x1d17b, 0x1f600, 0xdffff, 0xe1000,
    };
    for (const std::uint32_t code : neighbours) {
        EXPECT_EQ(quoted(utf8(code), false), utf8(code)) << std::hex << "U+" << code;
    }
}

// A surrogate is no character in UTF-8, anywhere in its range: each of its
// three bytes is shown escaped, in a name as in a word, while the
// characters just outside the range stay as they are.
TEST(ShownName, EscapesEverySurrogateAndKeepsItsNeighbours) {
    const auto escaped = [](const std::string& bytes) {
        std::string shown;
        for (const char byte : bytes) {
            static const char kHex[] = "0123456789abcdef";
            const auto b = static_cast<unsigned char>(byte);
            shown += "\\x";
            shown += kHex[b >> 4];
            shown += kHex[b & 0xf];
        }
        return shown;
    };
    for (std::uint32_t code = 0xd800; code <= 0xdfff; ++code) {
        const std::string bytes = utf8(code);
        // Built by appending, as above.
        std::string name = "a";
        name += bytes;
        name += "/b";
        std::string shown = "a";
        shown += escaped(bytes);
        shown += "/b";
        ASSERT_EQ(shown_name(name), shown) << std::hex << "U+" << code;
        ASSERT_EQ(quoted(bytes, false), escaped(bytes)) << std::hex << "U+" << code;
    }
    for (const std::uint32_t code : {0xd7ffu, 0xe000u}) {
        EXPECT_EQ(shown_name(utf8(code)), utf8(code)) << std::hex << "U+" << code;
    }
}

TEST(Quoted, ACutKeepsTheEscapeOfAWholeCharacterAndDropsATornOne) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"x\xe2\x80\xae"
         "abc",
         "x\\u202eabc..."},
        {"ab\xe2\x80\xae", "ab\\u202e..."},
        {"ab\xe2\x80", "ab..."},
        {"ab\xf3\xa0\x81\x81", "ab\\U000e0041..."},
        {"ab\xf3\xa0\x81", "ab..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.bytes, true), c.shown) << ::testing::PrintToString(c.bytes);
    }
    // Looking back for a lead byte stops at the first of the bytes, even
    // when the buffer they are part of has one just before them.
    const std::string around = "\xf0\x80\x80";
    EXPECT_EQ(quoted(std::string_view(around).substr(1), true), "\\x80\\x80...");
}

// Records every call that hands bytes to the stream's buffer.
class CallRecorder : public std::streambuf {
  public:
    std::vector<std::string> calls;

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        calls.emplace_back(data, static_cast<std::size_t>(size));
        return size;
    }
    int_type overflow(int_type c) override {
        calls.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
};

TEST(Report, HandsTheWholeLineOverInOnePiece) {
    CallRecorder recorder;
    std::ostream err(&recorder);
    report(err, "cannot write Example.ini: No space left on device");
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0], "rowgen: cannot write Example.ini: No space left on device\n");
}

}  // namespace
