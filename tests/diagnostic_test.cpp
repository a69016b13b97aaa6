#include "diagnostic.h"

#include <gtest/gtest.h>

#include <ostream>
#include <streambuf>
#include <string>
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
        // A cut drops a sequence torn at the end, and nothing else.
        {"ab\xe2\x82", true, "ab..."},
        {"a\xf0\x9f\x98", true, "a..."},
        {"ab\xc3", true, "ab..."},
        {"ab\xc3\xa9", true, "ab\xc3\xa9..."},
        {"a\x80", true, "a\\x80..."},
        {"ab\xff", true, "ab\\xff..."},
        {"ab\xc1", true, "ab\\xc1..."},
        {"xyz", true, "xyz..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.bytes, c.cut), c.shown) << ::testing::PrintToString(c.bytes);
    }
}

// Characters that print nothing but reorder or hide the text around them
// would let a word make the message read differently from what it says.
TEST(Quoted, EscapesTheInvisibleCharactersThatReorderText) {
    struct Case {
        std::string bytes;
        bool cut;
        std::string shown;
    };
    const Case cases[] = {
        // A right-to-left override would show "abc" as "cba" and the rest
        // of the line after it backwards.
        {"x\xe2\x80\xae"
         "abc",
         false, "x\\u202eabc"},
        // The ends of both ranges, and the single ones.
        {"\xe2\x80\xaa\xe2\x80\xac", false, "\\u202a\\u202c"},
        {"\xe2\x81\xa6\xe2\x81\xa9", false, "\\u2066\\u2069"},
        {"\xe2\x80\x8e\xe2\x80\x8f", false, "\\u200e\\u200f"},
        {"\xd8\x9c", false, "\\u061c"},
        {"\xef\xbb\xbf"
         "1",
         false, "\\ufeff1"},
        // Neighbours that only look alike stay readable: U+202F (narrow
        // no-break space), U+2065 (unassigned), U+206A, U+061B (Arabic
        // semicolon), U+FEFE.
        {"\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xef\xbb\xbe", false,
         "\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b\xef\xbb\xbe"},
        // A cut keeps the escape of a whole one and drops a torn one.
        {"ab\xe2\x80\xae", true, "ab\\u202e..."},
        {"ab\xe2\x80", true, "ab..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quoted(c.bytes, c.cut), c.shown) << ::testing::PrintToString(c.bytes);
    }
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
