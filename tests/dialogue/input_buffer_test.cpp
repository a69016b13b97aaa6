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
#include "fake_environment.h"

namespace {

// A file that the reads take in pieces of the sizes a test chooses (then
// whatever fits, or at most `piece`), and that unread_input moves back in,
// as a regular file's position moves; it records each count handed back.
// Without can_unread it is a pipe: no position to move, no start to read.
class FakeInput : public FakeEnvironment {
  public:
    std::string bytes;
    std::vector<std::size_t> reads;  // the sizes of the first reads
    std::size_t piece = 0;           // the most any later read takes, 0 for no limit
    std::size_t position = 0;
    bool fails_at_end = false;
    bool can_unread = true;
    int nothing_yet = 0;  // reads before each piece, and the end, that find nothing for now
    // What the buffer did.
    std::vector<std::size_t> unread;
    int read_calls = 0;
    int waits = 0;

    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        ++read_calls;
        got = 0;
        if (agains_ < nothing_yet) {
            ++agains_;
            return InputRead::again;
        }
        agains_ = 0;
        if (position == bytes.size()) {
            error = 5;
            return fails_at_end ? InputRead::failed : InputRead::ended;
        }
        std::size_t size = std::min(capacity, bytes.size() - position);
        if (reads_done_ < reads.size()) {
            size = std::min(size, reads[reads_done_++]);
        } else if (piece > 0) {
            size = std::min(size, piece);
        }
        std::memcpy(data, bytes.data() + position, size);
        position += size;
        got = size;
        return InputRead::got;
    }

    void wait_for_input(int milliseconds) override {
        ++waits;
        FakeEnvironment::wait_for_input(milliseconds);
    }

    bool unread_input(std::size_t count) override {
        unread.push_back(count);
        EXPECT_LE(count, position) << "handed back more than was read";
        if (can_unread && count <= position) {
            position -= count;
            return true;
        }
        return false;
    }

    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& at) override {
        if (!can_unread || position == 0) {
            return false;
        }
        got = std::min(size, bytes.size());
        std::memcpy(data, bytes.data(), got);
        at = position;
        return true;
    }

  private:
    std::size_t reads_done_ = 0;
    int agains_ = 0;  // before the next piece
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
        {"FF cut short by the end", "\xff", {}, "\xff"},
        {"FF FF", "\xff\xff", {1}, "\xff\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput fake;
        fake.bytes = c.input;
        fake.reads = c.reads;
        InputBuffer buffer(fake);
        EXPECT_EQ(everything(buffer), c.read);
    }
}

// UTF-32 read as UTF-16 would turn every answer into a word that is no
// number. It is refused before anything is handed on, however the reads
// split its mark, and also where an earlier program read part of the file.
TEST(InputBufferTest, RefusesUtf32AtOnce) {
    const std::string little = std::string("\xff\xfe\0\0", 4) + std::string("6\0\0\0", 4);
    const std::string big = std::string("\0\0\xfe\xff", 4) + std::string(
                                                                 "\0\0\0"
                                                                 "6",
                                                                 4);
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::size_t> reads;
        std::size_t position;  // where an earlier program left the file
    };
    const Case cases[] = {
        {"little-endian", little, {}, 0},
        {"big-endian", big, {}, 0},
        {"little-endian, a byte at a time", little, kByteByByte, 0},
        {"big-endian, a byte at a time", big, kByteByByte, 0},
        {"continued by the next run", little + little.substr(4), {}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInput fake;
        fake.bytes = c.input;
        fake.reads = c.reads;
        fake.position = c.position;
        InputBuffer buffer(fake);
        std::string read;
        try {
            read = everything(buffer);
            ADD_FAILURE() << "read as " << read;
        } catch (const ConsoleError& e) {
            EXPECT_EQ(e.message,
                      "cannot read standard input: it is UTF-32, which rowgen does not read; save "
                      "the answers as UTF-8 or UTF-16");
        }
    }
}

// What was read ahead goes back to the source, and only that: the mark and
// the bytes already taken stay taken.
TEST(InputBufferTest, HandsBackWhatWasReadAheadAndReadsItAgainFromTheSource) {
    FakeInput fake;
    fake.bytes = kMark + "1 5 0\n1 7 6\n";
    InputBuffer buffer(fake);
    std::istream in(&buffer);
    std::string first;
    in >> first;
    ASSERT_EQ(first, "1");
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{11});
    EXPECT_EQ(fake.position, 4u) << "not just after the first word";
    // A second sync has nothing to hand back, and the rest comes again.
    buffer.pubsync();
    EXPECT_EQ(fake.unread.size(), 1u);
    EXPECT_EQ(everything(buffer), " 5 0\n1 7 6\n");
}

TEST(InputBufferTest, KeepsWhatASourceCannotTakeBack) {
    FakeInput fake;
    fake.bytes = "1 5 0\n";
    fake.can_unread = false;
    InputBuffer buffer(fake);
    ASSERT_EQ(buffer.sbumpc(), '1');
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{5});
    EXPECT_EQ(everything(buffer), " 5 0\n");
}

// After the end nothing is asked again, unless bytes went back before it.
TEST(InputBufferTest, TheEndStaysUnlessBytesWentBack) {
    FakeInput fake;
    fake.bytes = "0";
    InputBuffer buffer(fake);
    EXPECT_EQ(everything(buffer), "0");
    fake.bytes += " never read";
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());

    FakeInput mark_cut;
    mark_cut.bytes = "\xef\xbb";  // ends inside what might have been a mark
    mark_cut.reads = {1};
    InputBuffer cut(mark_cut);
    ASSERT_EQ(cut.sgetc(), 0xef);
    cut.pubsync();
    EXPECT_EQ(mark_cut.unread, std::vector<std::size_t>{2});
    EXPECT_EQ(everything(cut), "\xef\xbb");
}

// A non-blocking input with nothing for now is waited for and read again,
// however often that happens.
TEST(InputBufferTest, WaitsForAnInputThatHasNothingYet) {
    for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
        FakeInput fake;
        fake.bytes = utf16(u"\uFEFF1 5\r\n6\r\n", order);
        fake.piece = 3;
        fake.nothing_yet = 4;
        InputBuffer buffer(fake);
        EXPECT_EQ(everything(buffer), "1 5\r\n6\r\n");
        EXPECT_EQ(fake.waits, 4 * 7) << "six pieces and the end";
        EXPECT_EQ(fake.clock_ms, fake.waits * kInputPauseMs);
    }
}

// Once stop requests are caught, one that is pending ends an input that has
// nothing for now: what came before it is read, then nothing is asked again.
TEST(InputBufferTest, AStopRequestEndsAWaitForInput) {
    struct StopsWhileWaiting : FakeInput {
        void wait_for_input(int milliseconds) override {
            FakeInput::wait_for_input(milliseconds);
            if (waits == 3) {
                request_stop();
            }
        }
    } fake;
    fake.bytes = "1 5 6\n";
    fake.reads = {4};
    fake.nothing_yet = 2;
    InputBuffer buffer(fake);
    EXPECT_EQ(everything(buffer), "1 5 ");
    EXPECT_EQ(fake.waits, 3);
    const int asked = fake.read_calls;
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());
    EXPECT_EQ(fake.read_calls, asked) << "asked again after the end";

    FakeInput pending;
    pending.request_stop();
    pending.bytes = "0\n";
    pending.nothing_yet = 1;
    InputBuffer nothing(pending);
    EXPECT_EQ(everything(nothing), "");
    EXPECT_EQ(pending.waits, 0);
}

// Longer than a block of input and a block of text, with surrogate pairs
// and three-byte characters wherever the blocks end.
TEST(InputBufferTest, ReadsUtf16LongerThanItsBlocks) {
    std::u16string text = u"\uFEFF";
    std::string read;
    for (int i = 0; i < 6000; ++i) {
        text += u"\u65e5\U0001F600 ";
        read += "\xe6\x97\xa5\xf0\x9f\x98\x80 ";
    }
    for (const std::size_t piece : {std::size_t{0}, std::size_t{4097}}) {
        for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
            SCOPED_TRACE(piece);
            FakeInput fake;
            fake.bytes = utf16(text, order);
            fake.piece = piece;
            InputBuffer buffer(fake);
            EXPECT_TRUE(everything(buffer) == read);
        }
    }
}

// Text up to the fault is handed on; then every read names it.
TEST(InputBufferTest, MalformedUtf16EndsTheInputWithTheFaultNamed) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t position;  // where an earlier program left the file
        std::string read;
        std::string fault;
    };
    const Case cases[] = {
        {"a high surrogate before a letter", le(u"\uFEFF1 ") + "\x3d\xd8" + le(u"2"), 0, "1 ",
         "at offset 6: unpaired surrogate U+D83D"},
        {"a high surrogate before another", be(u"\uFEFF1") + "\xd8\x3d\xd8\x3d", 0, "1",
         "at offset 4: unpaired surrogate U+D83D"},
        {"a low surrogate alone", le(u"\uFEFF") + std::string("\x00\xdc", 2) + le(u"1"), 0, "",
         "at offset 2: unpaired surrogate U+DC00"},
        {"a high surrogate last", le(u"\uFEFF12") + "\x3d\xd8", 0, "12",
         "at offset 6: the input ends in the middle of a character"},
        {"a high surrogate and a byte last", le(u"\uFEFF12") + std::string("\x3d\xd8\x00", 3), 0,
         "12", "at offset 6: the input ends in the middle of a character"},
        {"an odd last byte", le(u"\uFEFF1 5") + "\n", 0, "1 5",
         "at offset 8: the input ends in the middle of a character"},
        {"continued at an odd offset", le(u"\uFEFF1 5 0"), 3, "",
         "at offset 3: the input starts in the middle of a character"},
    };
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? ", a byte at a time" : ""));
            FakeInput fake;
            fake.bytes = c.input;
            fake.position = c.position;
            fake.piece = piece;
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
                EXPECT_EQ(fault, "cannot read standard input: malformed UTF-16 " + c.fault)
                    << (attempt == 0 ? "first read" : "read again");
            }
        }
    }
}

// A character of UTF-16 as the test writes it, and the UTF-8 it reads as.
struct Character {
    std::u16string_view utf16;
    std::string_view utf8;
};

// What was read ahead goes back counted in UTF-16 bytes, wherever the reads
// split the input and wherever the program stopped taking it, and the next
// buffer on the same file, as the next run, reads the rest as UTF-16.
TEST(InputBufferTest, HandsBackUtf16InTheSourcesBytesForTheNextRunToRead) {
    const Character text[] = {
        {u"1", "1"},
        {u" ", " "},
        {u"\u00e9", "\xc3\xa9"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\u65e5", "\xe6\x97\xa5"},
        {u"\r", "\r"},
        {u"\n", "\n"},
        {u"6", "6"},
    };
    constexpr std::size_t kCount = sizeof text / sizeof text[0];
    for (const ByteOrder order : {ByteOrder::little_endian, ByteOrder::big_endian}) {
        for (std::size_t piece = 1; piece <= 7; ++piece) {
            for (std::size_t taken = 1; taken <= kCount; ++taken) {
                SCOPED_TRACE("pieces of " + std::to_string(piece) + ", " + std::to_string(taken) +
                             " characters taken");
                FakeInput fake;
                fake.bytes = utf16(u"\uFEFF", order);
                std::string rest;
                std::size_t taken_bytes = 0;
                std::size_t taken_position = 2;
                for (std::size_t i = 0; i < kCount; ++i) {
                    fake.bytes += utf16(text[i].utf16, order);
                    if (i < taken) {
                        taken_bytes += text[i].utf8.size();
                        taken_position += 2 * text[i].utf16.size();
                    } else {
                        rest += text[i].utf8;
                    }
                }
                fake.piece = piece;
                InputBuffer first(fake);
                for (std::size_t i = 0; i < taken_bytes; ++i) {
                    first.sbumpc();
                }
                first.pubsync();
                EXPECT_EQ(fake.position, taken_position);
                InputBuffer next(fake);
                EXPECT_EQ(everything(next), rest);
            }
        }
    }
}

TEST(InputBufferTest, KeepsTheRestOfACharacterPartlyTakenAndHandsBackWhatFollows) {
    FakeInput fake;
    fake.bytes = le(u"\uFEFF\u00e9 1\r\n");
    InputBuffer buffer(fake);
    ASSERT_EQ(buffer.sbumpc(), 0xc3);
    buffer.pubsync();
    EXPECT_EQ(fake.position, 4u) << "not just after the character";
    EXPECT_EQ(everything(buffer), "\xa9 1\r\n");
}

// A pipe cannot take UTF-16 back either; what it read ahead stays here.
TEST(InputBufferTest, KeepsUtf16ThatASourceCannotTakeBack) {
    FakeInput fake;
    fake.bytes = le(u"\uFEFF1 \u00e9\r\n") + "\x3d";
    fake.can_unread = false;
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

TEST(InputBufferTest, AReadThatFailsIsNamed) {
    FakeInput fake;
    fake.bytes = "1 ";
    fake.fails_at_end = true;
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
