#include "input_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <string>
#include <vector>

#include "console.h"

namespace {

// A file that the reads take in pieces of the sizes a test chooses (then
// whatever fits), and that unread_input moves back in, as a regular file's
// position moves; it records each count handed back.
struct FakeInput {
    std::string bytes;
    std::vector<std::size_t> reads;  // the sizes of the first reads
    std::size_t reads_done = 0;
    std::size_t position = 0;
    bool fails_at_end = false;
    bool can_unread = true;
    std::vector<std::size_t> unread;
};

IoResult fake_read(void* context, char* data, std::size_t capacity, std::size_t& got,
                   OsError& error) {
    FakeInput& fake = *static_cast<FakeInput*>(context);
    if (fake.position == fake.bytes.size()) {
        error = 5;
        return fake.fails_at_end ? IoResult::failed : IoResult::end;
    }
    std::size_t size = std::min(capacity, fake.bytes.size() - fake.position);
    if (fake.reads_done < fake.reads.size()) {
        size = std::min(size, fake.reads[fake.reads_done++]);
    }
    std::memcpy(data, fake.bytes.data() + fake.position, size);
    fake.position += size;
    got = size;
    return IoResult::done;
}

bool fake_unread(void* context, std::size_t count) {
    FakeInput& fake = *static_cast<FakeInput*>(context);
    fake.unread.push_back(count);
    EXPECT_LE(count, fake.position) << "handed back more than was read";
    if (fake.can_unread && count <= fake.position) {
        fake.position -= count;
        return true;
    }
    return false;
}

std::string everything(std::streambuf& buffer) {
    return std::string(std::istreambuf_iterator<char>(&buffer), std::istreambuf_iterator<char>());
}

class InputBufferTest : public ::testing::Test {
  protected:
    InputSource source() {
        return {&fake, fake_read, fake_unread};
    }
    FakeInput fake;
};

const std::string kMark = "\xef\xbb\xbf";

TEST_F(InputBufferTest, SkipsAByteOrderMarkAtTheStartHoweverTheReadsSplitIt) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake = FakeInput{};
        fake.bytes = c.input;
        fake.reads = c.reads;
        InputBuffer buffer(source());
        EXPECT_EQ(everything(buffer), c.read);
    }
}

// What was read ahead goes back to the source, and only that: the mark and
// the bytes already taken stay taken.
TEST_F(InputBufferTest, HandsBackWhatWasReadAheadAndReadsItAgainFromTheSource) {
    fake.bytes = kMark + "1 5 0\n1 7 6\n";
    InputBuffer buffer(source());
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

TEST_F(InputBufferTest, KeepsWhatASourceCannotTakeBack) {
    fake.bytes = "1 5 0\n";
    fake.can_unread = false;
    InputBuffer buffer(source());
    ASSERT_EQ(buffer.sbumpc(), '1');
    EXPECT_EQ(buffer.pubsync(), 0);
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{5});
    EXPECT_EQ(everything(buffer), " 5 0\n");
}

// After the end nothing is asked again, unless bytes went back before it.
TEST_F(InputBufferTest, TheEndStaysUnlessBytesWentBack) {
    fake.bytes = "0";
    InputBuffer buffer(source());
    EXPECT_EQ(everything(buffer), "0");
    fake.bytes += " never read";
    EXPECT_EQ(buffer.sgetc(), std::char_traits<char>::eof());

    fake = FakeInput{};
    fake.bytes = "\xef\xbb";  // ends inside what might have been a mark
    fake.reads = {1};
    InputBuffer cut(source());
    ASSERT_EQ(cut.sgetc(), 0xef);
    cut.pubsync();
    EXPECT_EQ(fake.unread, std::vector<std::size_t>{2});
    EXPECT_EQ(everything(cut), "\xef\xbb");
}

TEST_F(InputBufferTest, AReadThatFailsIsNamed) {
    fake.bytes = "1 ";
    fake.fails_at_end = true;
    InputBuffer buffer(source());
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
