#include "dialogue/input_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue/console.h"
#include "simulated_system.h"

namespace {

// A file that the reads take in pieces of the sizes a test chooses (then
// whatever fits, or at most `input_piece`), and that unread_input moves
// back in, as a regular file's position moves. Without input_is_file it is
// a pipe: no position to move, no start to read.
struct FakeInput : SimulatedSystem {
    FakeInput() {
        input_is_file = true;
    }
    operator const Environment&() const {
        return env;
    }
    const Environment env = environment();
};

std::string everything(std::streambuf& buffer) {
    return std::string(std::istreambuf_iterator<char>(&buffer), std::istreambuf_iterator<char>());
}

const std::string kMark = "\xef\xbb\xbf";

// `text` as UTF-16 bytes, written out here apart from the program's
// decoder; a U+FEFF first becomes the byte order mark.
std::string utf16(std::u16string_view text, ByteOrder order) {
    std::string bytes;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xff);
        bytes += order == ByteOrder::little_endian ? low : high;
        bytes += order == ByteOrder::little_endian ? high : low;
    }
    return bytes;
}

std::string le(std::u16string_view text) {
    return utf16(text, ByteOrder::little_endian);
}

std::string be(std::u16string_view text) {
    return utf16(text, ByteOrder::big_endian);
}

// `text` as UTF-32 bytes, in the same way.
std::string utf32(std::u32string_view text, ByteOrder order) {
    std::string bytes;
    for (const char32_t value : text) {
        for (int i = 0; i < 4; ++i) {
            const int shift = order == ByteOrder::little_endian ? 8 * i : 24 - 8 * i;
            bytes += static_cast<char>(static_cast<std::uint32_t>(value) >> shift & 0xffu);
        }
    }
    return bytes;
}

std::string le32(std::u32string_view text) {
    return utf32(text, ByteOrder::little_endian);
}

std::string be32(std::u32string_view text) {
    return utf32(text, ByteOrder::big_endian);
}

const std::vector<std::size_t> kByteByByte(24, 1);

TEST(InputBufferTest, SkipsAByteOrderMarkAtTheStartHoweverTheReadsSplitIt) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::size_t> reads;
        std::string read;
    };
    const Case cases[] = {
        {"in one read with the answers", kMark + "1 5 0\n", {}, "1 5 0\n"},
        {"a byte at a time", kMark + "1 5", {1, 1, 1, 1}, "1 5"},
        {"two bytes, then the rest", kMark + "1 5", {2}, "1 5"},
        {"one byte, then the rest", kMark + "1", {1}, "1"},
        {"alone in its read", kMark + "6\n", {3}, "6\n"},
        {"and nothing after it", kMark, {}, ""},
        {"and nothing after it, a byte at a time", kMark, {1, 1, 1}, ""},
        // Anything else is input: the mark past the start, a second mark,
        // a part of the mark, a start that only looks like it.
        {"not at the start", " " + kMark + "1", {}, " " + kMark + "1"},
        {"in a later read", "1 " + kMark + "5", {2}, "1 " + kMark + "5"},
        {"twice at the start", kMark + kMark + "1", {}, kMark + "1"},
        {"cut short by the end", "\xef\xbb", {1}, "\xef\xbb"},
        {"differing in its last byte",
         "\xef\xbb\xbe"
         "1",
         {2},
         "\xef\xbb\xbe"
         "1"},
        {"differing in its second byte", "\xef\xbc\xbf", {1}, "\xef\xbc\xbf"},
        // FF FE and FE FF mark UTF-16, which is handed on as UTF-8.
        {"UTF-16LE in one read", le(u"\uFEFF1 caf\u00e9\r\n"), {}, "1 caf\xc3\xa9\r\n"},
        {"UTF-16BE in one read", be(u"\uFEFF1 caf\u00e9\r\n"), {}, "1 caf\xc3\xa9\r\n"},
        {"UTF-16LE a byte at a time", le(u"\uFEFF\u65e5\U0001F600 1"), kByteByByte,
         "\xe6\x97\xa5\xf0\x9f\x98\x80 1"},
        {"UTF-16BE a byte at a time", be(u"\uFEFF\u65e5\U0001F600 1"), kByteByByte,
         "\xe6\x97\xa5\xf0\x9f\x98\x80 1"},
        {"UTF-16, a surrogate pair over three reads",
         le(u"\uFEFF\U0001F600"),
         {3, 2},
         "\xf0\x9f\x98\x80"},
        {"UTF-16, only the mark", "\xff\xfe", {1}, ""},
        {"UTF-16, U+0000 as a NUL byte",
         "\xfe\xff" + std::string("\0a\0\0\0b", 6),
         {},
         std::string("a\0b", 3)},
        {"UTF-16 mark not at the start",
         "1" + le(u"\uFEFF2"),
         {},
         "1\xff\xfe"
         "2" +
             std::string(1, '\0')},
        {"UTF-16 mark after the UTF-8 one", kMark + "\xff\xfe", {}, "\xff\xfe"},
        // FF FE 00 00 and 00 00 FE FF mark UTF-32, read in the same way.
        {"UTF-32LE in one read", le32(U"\uFEFF1 caf\u00e9\r\n"), {}, "1 caf\xc3\xa9\r\n"},
        {"UTF-32BE in one read", be32(U"\uFEFF1 caf\u00e9\r\n"), {}, "1 caf\xc3\xa9\r\n"},
        {"UTF-32LE a byte at a time", le32(U"\uFEFF\u65e5\U0001F600 1"), kByteByByte,
         "\xe6\x97\xa5\xf0\x9f\x98\x80 1"},
        {"UTF-32BE a byte at a time", be32(U"\uFEFF\u65e5\U0001F600 1"), kByteByByte,
         "\xe6\x97\xa5\xf0\x9f\x98\x80 1"},
        {"UTF-32, the mark over three reads, a character over two",
         be32(U"\uFEFF\U0001F600\u00e9"),
         {2, 1, 3, 3},
         "\xf0\x9f\x98\x80\xc3\xa9"},
        {"UTF-32, only the mark", le32(U"\uFEFF"), {3}, ""},
        {"UTF-32, U+0000 as a NUL byte",
         le32(std::u32string_view(U"\uFEFFa\0b", 4)),
         {},
         std::string("a\0b", 3)},
        {"UTF-32 mark after the UTF-8 one",
         kMark + le32(U"\uFEFF"),
         {},
         std::string("\xff\xfe\0\0", 4)},
        {"UTF-16 whose first unit begins as UTF-32's mark goes on",
         le(u"\uFEFF\u3000"),
         {3},
         "\xe3\x80\x80"},
        {"FF cut short by the end", "\xff", {}, "\xff"},
        {"FF FF", "\xff\xff", {1}, "\xff\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput fake;
        fake.input = c.input;
        fake.input_reads = c.reads;
        InputBuffer buffer(fake);
        EXPECT_EQ(everything(buffer), c.read);
    }
}

// What was read ahead goes back to the source, and only that: the mark and
// the bytes already taken stay taken.
TEST(InputBufferTest, HandsBackWhatWasReadAheadAndReadsItAgainFromTheSource) {
    FakeInput fake;
    fake.input = kMark + "1 5 0\n1 7 6\n";
    InputBuffer buffer(fake);
    std::istream in(&buffer);
    std::string first;
    in >> first;
    ASSERT_EQ(first, "1");
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{11});
    EXPECT_EQ(fake.input_at, 4u) << "not just after the first word";
    // A second sync has nothing to hand back, and the rest comes again.
    buffer.pubsync();
    EXPECT_EQ(fake.unread.size(), 1u);
    EXPECT_EQ(everything(buffer), " 5 0\n1 7 6\n");
}

TEST(InputBufferTest, KeepsWhatASourceCannotTakeBack) {
    FakeInput fake;
    fake.input = "1 5 0\n";
    fake.input_is_file = false;
    InputBuffer buffer(fake);
    ASSERT_EQ(buffer.sbumpc(), '1');
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{5});
    EXPECT_EQ(everything(buffer), " 5 0\n");
}

// After the end nothing is asked again, unless bytes went back before it.
TEST(InputBufferTest, TheEndStaysUnlessBytesWentBack) {
    FakeInput fake;
    fake.input = "0";
    InputBuffer buffer(fake);
    EXPECT_EQ(everything(buffer), "0");
    fake.input += " never read";
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());

    FakeInput mark_cut;
    mark_cut.input = "\xef\xbb";  // ends inside what might have been a mark
    mark_cut.input_reads = {1};
    InputBuffer cut(mark_cut);
    ASSERT_EQ(cut.sgetc(), 0xef);
    cut.pubsync();
    EXPECT_EQ(mark_cut.unread, std::vector<std::size_t>{2});
    EXPECT_EQ(everything(cut), "\xef\xbb");
}

// A Ctrl-Z line ends the input only at a console; typed at a POSIX terminal
// (which has none), or read from a file or a pipe, byte 0x1A at the start of
// a line is an ordinary byte, for the dialogue to reject as a word.
TEST(InputBufferTest, AByte1AStartingALineIsInputWithoutAConsole) {
    for (const bool at_terminal : {true, false}) {
        SCOPED_TRACE(at_terminal ? "a terminal" : "a pipe");
        FakeInput fake;
        fake.input_is_file = false;
        fake.terminal[0] = at_terminal;
        fake.input = "\x1a\n\x1a 5\n";
        InputBuffer buffer(fake);
        EXPECT_EQ(everything(buffer), fake.input);
    }
}

// A non-blocking input with nothing for now is waited for and read again,
// however often that happens.
TEST(InputBufferTest, WaitsForAnInputThatHasNothingYet) {
    for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
        FakeInput fake;
        fake.input = utf16(u"\uFEFF1 5\r\n6\r\n", order);
        fake.input_piece = 3;
        fake.input_agains = 4;
        InputBuffer buffer(fake);
        EXPECT_EQ(everything(buffer), "1 5\r\n6\r\n");
        EXPECT_EQ(fake.input_waits, 4 * 7) << "six pieces and the end";
        EXPECT_EQ(fake.now(), fake.input_waits * kInputPauseMs);
    }
}

// Once stop requests are caught, one that is pending ends an input that has
// nothing for now: what came before it is read, then nothing is asked again.
TEST(InputBufferTest, AStopRequestEndsAWaitForInput) {
    FakeInput fake;
    fake.before_call = [&fake](const char*) {
        if (fake.input_waits == 3) {
            fake.request_stop();
        }
    };
    fake.input = "1 5 6\n";
    fake.input_reads = {4};
    fake.input_agains = 2;
    InputBuffer buffer(fake);
    EXPECT_EQ(everything(buffer), "1 5 ");
    EXPECT_EQ(fake.input_waits, 3);
    const int asked = fake.read_calls;
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(fake.read_calls, asked) << "asked again after the end";

    FakeInput pending;
    pending.request_stop();
    pending.input = "0\n";
    pending.input_agains = 1;
    InputBuffer nothing(pending);
    EXPECT_EQ(everything(nothing), "");
    EXPECT_EQ(pending.input_waits, 0);
}

// Longer than a block of input and a block of text, with four-byte
// characters (surrogate pairs in UTF-16) and three-byte ones wherever the
// blocks end.
TEST(InputBufferTest, ReadsTextLongerThanItsBlocks) {
    std::u16string text = u"\uFEFF";
    std::u32string text32 = U"\uFEFF";
    std::string read;
    for (int i = 0; i < 6000; ++i) {
        text += u"\u65e5\U0001F600 ";
        text32 += U"\u65e5\U0001F600 ";
        read += "\xe6\x97\xa5\xf0\x9f\x98\x80 ";
    }
    for (const std::size_t piece : {std::size_t{0}, std::size_t{4097}}) {
        for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
            for (const bool is_utf32 : {false, true}) {
                SCOPED_TRACE(std::to_string(piece) + (is_utf32 ? ", UTF-32" : ", UTF-16"));
                FakeInput fake;
                fake.input = is_utf32 ? utf32(text32, order) : utf16(text, order);
                fake.input_piece = piece;
                InputBuffer buffer(fake);
                EXPECT_TRUE(everything(buffer) == read);
            }
        }
    }
}

// Text up to the fault is handed on; then every read names it.
TEST(InputBufferTest, MalformedTextEndsTheInputWithTheFaultNamed) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t position;  // where an earlier program left the file
        std::string read;
        std::string fault;
    };
    const Case cases[] = {
        {"a high surrogate before a letter", le(u"\uFEFF1 ") + "\x3d\xd8" + le(u"2"), 0, "1 ",
         "UTF-16 at offset 6: unpaired surrogate U+D83D"},
        {"a high surrogate before another", be(u"\uFEFF1") + "\xd8\x3d\xd8\x3d", 0, "1",
         "UTF-16 at offset 4: unpaired surrogate U+D83D"},
        {"a low surrogate alone", le(u"\uFEFF") + std::string("\x00\xdc", 2) + le(u"1"), 0, "",
         "UTF-16 at offset 2: unpaired surrogate U+DC00"},
        {"a high surrogate last", le(u"\uFEFF12") + "\x3d\xd8", 0, "12",
         "UTF-16 at offset 6: the input ends in the middle of a character"},
        {"a high surrogate and a byte last", le(u"\uFEFF12") + std::string("\x3d\xd8\x00", 3), 0,
         "12", "UTF-16 at offset 6: the input ends in the middle of a character"},
        {"an odd last byte", le(u"\uFEFF1 5") + "\n", 0, "1 5",
         "UTF-16 at offset 8: the input ends in the middle of a character"},
        {"continued at an odd offset", le(u"\uFEFF1 5 0"), 3, "",
         "UTF-16 at offset 3: the input starts in the middle of a character"},
        // In UTF-32 a surrogate is no character, paired or not, nor is a
        // value above U+10FFFF.
        {"UTF-32, a low surrogate", le32(U"\uFEFF1 ") + std::string("\x00\xdc\0\0", 4), 0, "1 ",
         "UTF-32 at offset 12: invalid character U+DC00"},
        {"UTF-32, a surrogate pair", be32(U"\uFEFF") + std::string("\0\0\xd8\x3d\0\0\xde\0", 8), 0,
         "", "UTF-32 at offset 4: invalid character U+D83D"},
        {"UTF-32, just past U+10FFFF", be32(U"\uFEFF\U0010FFFF") + std::string("\0\x11\0\0", 4), 0,
         "\xf4\x8f\xbf\xbf", "UTF-32 at offset 8: invalid character U+110000"},
        {"UTF-32, all bits set", le32(U"\uFEFF1") + "\xff\xff\xff\xff" + le32(U"2"), 0, "1",
         "UTF-32 at offset 8: invalid character U+FFFFFFFF"},
        {"UTF-32, three bytes last", le32(U"\uFEFF1 5") + std::string("\n\0\0", 3), 0, "1 5",
         "UTF-32 at offset 16: the input ends in the middle of a character"},
        {"UTF-32 continued at an even offset inside a character", le32(U"\uFEFF1 5 0"), 6, "",
         "UTF-32 at offset 6: the input starts in the middle of a character"},
    };
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", a byte at a time" : ""));
            FakeInput fake;
            fake.input = c.input;
            fake.input_at = c.position;
            fake.input_piece = piece;
            InputBuffer buffer(fake);
            std::string read;
            std::string fault;
            for (int attempt = 0; attempt < 2; ++attempt) {
                try {
                    for (int ch = buffer.sbumpc(); ch != std::char_traits<char>::eof();
                         ch = buffer.sbumpc()) {
                        read += static_cast<char>(ch);
                    }
                    fault = "none";
                } catch (const ConsoleError& e) {
                    fault = e.message;
                }
                EXPECT_EQ(read, c.read);
                EXPECT_EQ(fault, "cannot read standard input: malformed " + c.fault)
                    << (attempt == 0 ? "first read" : "read again");
            }
        }
    }
}

// A character as the test writes it in UTF-16 and UTF-32, and the UTF-8 it
// reads as.
struct Character {
    std::u16string_view utf16;
    std::u32string_view utf32;
    std::string_view utf8;
};

// What was read ahead goes back counted in the input's own bytes, wherever
// the reads split the input and wherever the program stopped taking it,
// and the next buffer on the same file, as the next run, reads the rest in
// the same encoding.
TEST(InputBufferTest, HandsBackTextInTheSourcesBytesForTheNextRunToRead) {
    const Character text[] = {
        {u"1", U"1", "1"},
        {u" ", U" ", " "},
        {u"\u00e9", U"\u00e9", "\xc3\xa9"},
        {u"\U0001F600", U"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\u65e5", U"\u65e5", "\xe6\x97\xa5"},
        {u"\r", U"\r", "\r"},
        {u"\n", U"\n", "\n"},
        {u"6", U"6", "6"},
    };
    constexpr std::size_t kCount = sizeof text / sizeof text[0];
    for (const bool is_utf32 : {false, true}) {
        for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
            for (std::size_t piece = 1; piece <= 9; ++piece) {
                for (std::size_t taken = 1; taken <= kCount; ++taken) {
                    SCOPED_TRACE(std::string(is_utf32 ? "UTF-32" : "UTF-16") + ", pieces of " +
                                 std::to_string(piece) + ", " + std::to_string(taken) +
                                 " characters taken");
                    const auto encode = [&](const Character& c) {
                        return is_utf32 ? utf32(c.utf32, order) : utf16(c.utf16, order);
                    };
                    FakeInput fake;
                    fake.input = encode({u"\uFEFF", U"\uFEFF", ""});
                    std::string rest;
                    std::size_t taken_bytes = 0;
                    std::size_t taken_position = fake.input.size();
                    for (std::size_t i = 0; i < kCount; ++i) {
                        fake.input += encode(text[i]);
                        if (i < taken) {
                            taken_bytes += text[i].utf8.size();
                            taken_position += encode(text[i]).size();
                        } else {
                            rest += text[i].utf8;
                        }
                    }
                    fake.input_piece = piece;
                    InputBuffer first(fake);
                    for (std::size_t i = 0; i < taken_bytes; ++i) {
                        first.sbumpc();
                    }
                    first.pubsync();
                    EXPECT_EQ(fake.input_at, taken_position);
                    InputBuffer next(fake);
                    EXPECT_EQ(everything(next), rest);
                }
            }
        }
    }
}

TEST(InputBufferTest, KeepsTheRestOfACharacterPartlyTakenAndHandsBackWhatFollows) {
    struct Case {
        std::string input;
        std::size_t after;  // the position just after the character
    };
    for (const Case& c :
         {Case{le(u"\uFEFF\u00e9 1\r\n"), 4}, Case{be32(U"\uFEFF\u00e9 1\r\n"), 8}}) {
        FakeInput fake;
        fake.input = c.input;
        InputBuffer buffer(fake);
        ASSERT_EQ(buffer.sbumpc(), 0xc3);
        buffer.pubsync();
        EXPECT_EQ(fake.input_at, c.after) << "not just after the character";
        EXPECT_EQ(everything(buffer), "\xa9 1\r\n");
    }
}

// Words decoded from UTF-16 or UTF-32 are text, kept apart from bytes; the
// input says which only once its first bytes are read.
TEST(InputBufferTest, ReadsTextOnlyAfterAUtf16OrUtf32Mark) {
    struct Case {
        std::string input;
        bool text;
    };
    const Case cases[] = {
        {le(u"\uFEFF1"), true},   {be(u"\uFEFF1"), true}, {le32(U"\uFEFF1"), true},
        {be32(U"\uFEFF1"), true}, {kMark + "1", false},   {"1", false},
    };
    for (const Case& c : cases) {
        FakeInput fake;
        fake.input = c.input;
        InputBuffer buffer(fake);
        EXPECT_FALSE(buffer.reads_text()) << "before the first read";
        ASSERT_EQ(buffer.sgetc(), '1');
        EXPECT_EQ(buffer.reads_text(), c.text) << c.input.size() << " bytes";
    }
}

// A pipe cannot take UTF-16 back either; what it read ahead stays here.
TEST(InputBufferTest, KeepsUtf16ThatASourceCannotTakeBack) {
    FakeInput fake;
    fake.input = le(u"\uFEFF1 \u00e9\r\n") + "\x3d";
    fake.input_is_file = false;
    InputBuffer buffer(fake);
    ASSERT_EQ(buffer.sbumpc(), '1');
    buffer.pubsync();
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{9}) << "the rest, in UTF-16 bytes";
    try {
        everything(buffer);
        FAIL() << "the odd last byte went unnoticed";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.message,
                  "cannot read standard input: malformed UTF-16 at offset 12: the input ends in "
                  "the middle of a character");
    }
}

// Text malformed from its first character leaves nothing decoded to keep:
// handing back gives the whole of it to the next program, which meets the
// same fault at the same offset.
TEST(InputBufferTest, HandsBackTextMalformedFromItsFirstCharacter) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t fault_at;
        std::string fault;
    };
    const Case cases[] = {
        {"UTF-32, a value past U+10FFFF", std::string("\xff\xfe\0\0\n0 0", 8), 4,
         "UTF-32 at offset 4: invalid character U+3020300A"},
        {"UTF-16, a low surrogate alone", le(u"\uFEFF") + std::string("\x00\xdc", 2) + le(u"1"), 2,
         "UTF-16 at offset 2: unpaired surrogate U+DC00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput fake;
        fake.input = c.input;
        for (int run = 0; run < 2; ++run) {
            InputBuffer buffer(fake);
            try {
                buffer.sgetc();
                ADD_FAILURE() << "no ConsoleError";
            } catch (const ConsoleError& e) {
                EXPECT_EQ(e.message, "cannot read standard input: malformed " + c.fault);
            }
            buffer.pubsync();
            EXPECT_EQ(fake.input_at, c.fault_at) << "run " << run;
        }
    }
}

TEST(InputBufferTest, AReadThatFailsIsNamed) {
    FakeInput fake;
    fake.input = "1 ";
    fake.input_fails_at_end = true;
    InputBuffer buffer(fake);
    ASSERT_EQ(buffer.sbumpc(), '1');
    ASSERT_EQ(buffer.sbumpc(), ' ');
    try {
        buffer.sgetc();
        FAIL() << "no ConsoleError";
    } catch (const ConsoleError& e) {
        EXPECT_EQ(e.message.rfind("cannot read standard input: ", 0), 0u) << e.message;
    }
}

}  // namespace
