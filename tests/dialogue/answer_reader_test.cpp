/*
 * Exercises read_number and read_word, which take one answer at a time from a stream and report
 * the outcome as a ReadStatus. Most tests read twice from the same stream: the first result shows
 * what was accepted or refused, and the second shows that a refused word was consumed in full, so
 * the next answer starts at its own first byte. Short inputs come from string streams; words of 50
 * million bytes come from LongWordBuf, which generates them block by block. For read_word the
 * tests also check the caller's array, which changes only when the status is ok.
 */
#include "dialogue/answer_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

namespace {

struct NumberCase {
    const char* input;
    std::int32_t value;
};

// Signs, the 32-bit edges and numbers far outside them, which wrap modulo 2^32.
constexpr NumberCase kNumbers[] = {
    {"42", 42},
    {"  \t\n-17", -17},
    {"+5", 5},
    {"007", 7},
    {"2147483647", std::numeric_limits<std::int32_t>::max()},
    {"2147483648", std::numeric_limits<std::int32_t>::min()},
    {"-2147483648", std::numeric_limits<std::int32_t>::min()},
    {"4294967295", -1},
    {"4294967297", 1},
    {"-4294967295", 1},
    {"99999999999999999999", 1661992959},
};

// Wrapping keeps the low 32 bits and reads them as signed: 4294967295 is 2^32 - 1 and gives -1,
// 4294967297 gives 1. The twenty nines leave 1661992959, which is below 2^31 and so stays
// positive. Being out of range is not an error, hence status ok for every row.
TEST(ReadNumber, ReadsSignsAndWrapsIn32Bits) {
    for (const NumberCase& c : kNumbers) {
        std::istringstream in(c.input);
        const NumberAnswer answer = read_number(in);
        EXPECT_EQ(answer.status, ReadStatus::ok) << c.input;
        EXPECT_EQ(answer.value, c.value) << c.input;
    }
}

TEST(ReadNumber, LeavesTheWhiteSpaceAfterANumberForTheNextRead) {
    std::istringstream in("12\nabc");
    EXPECT_EQ(read_number(in).value, 12);
    // sgetc looks at the next byte without taking it, so this fails if the read swallowed the line
    // end that stopped the number.
    EXPECT_EQ(in.rdbuf()->sgetc(), '\n');
}

TEST(ReadNumber, ConsumesTheWholeWordThatIsNoNumber) {
    struct Case {
        std::string input;
        std::string rejected;
        std::int32_t next;
    };
    // A number glued to anything but white space is a typo, not a number
    // and then a word: "1OO" meant 100, and "5+6" must not choose option 6.
    const Case cases[] = {
        {"abc 5", "abc", 5},   {"- 5", "-", 5},
        {"+\t5", "+", 5},      {"-x7 5", "-x7", 5},
        {"x12\n5", "x12", 5},  {"\xe9t\xe9 5", "\xe9t\xe9", 5},
        {"1OO 5", "1OO", 5},   {"7.9\r\n5", "7.9", 5},
        {"0x10 5", "0x10", 5}, {"100,200 5", "100,200", 5},
        {"5+6 5", "5+6", 5},   {"--1 5", "--1", 5},
        {"-12- 5", "-12-", 5}, {std::string("1\0 5", 4), std::string("1\0", 2), 5},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        const NumberAnswer bad = read_number(in);
        EXPECT_EQ(bad.status, ReadStatus::not_a_number) << c.input;
        EXPECT_EQ(bad.rejected, c.rejected) << c.input;
        EXPECT_FALSE(bad.rejected_cut) << c.input;
        // Succeeds only if the rejected word was consumed to its last byte and no further. In "-
        // 5" the sign is a word of its own and does not make the 5 negative.
        const NumberAnswer good = read_number(in);
        EXPECT_EQ(good.status, ReadStatus::ok) << c.input;
        EXPECT_EQ(good.value, c.next) << c.input;
    }
}

// The digits before the first stray byte count towards the bytes shown.
TEST(ReadNumber, ShowsARejectedWordFromItsFirstDigit) {
    // Sizes around the limit: kShownWordBytes - 1 digits plus the x fill it exactly, so nothing is
    // cut; with kShownWordBytes digits the x is one byte too many, and only digits are shown.
    for (const std::size_t digits : {kShownWordBytes - 1, kShownWordBytes, std::size_t{100'000}}) {
        std::istringstream in(std::string(digits, '7') + "x 9");
        const NumberAnswer bad = read_number(in);
        EXPECT_EQ(bad.status, ReadStatus::not_a_number) << digits;
        const std::string shown = digits < kShownWordBytes ? std::string(digits, '7') + "x"
                                                           : std::string(kShownWordBytes, '7');
        EXPECT_EQ(bad.rejected, shown) << digits;
        EXPECT_EQ(bad.rejected_cut, digits >= kShownWordBytes) << digits;
        EXPECT_EQ(read_number(in).value, 9) << digits;
    }
}

TEST(ReadNumber, EndsOnEmptyInputAndOnALoneSignAtTheEnd) {
    for (const char* input : {"", "  \n\t\r\v\f"}) {
        std::istringstream in(input);
        EXPECT_EQ(read_number(in).status, ReadStatus::end_of_input);
    }
    // A sign is a word, so it is rejected first; only the read after it finds the input at its
    // end.
    std::istringstream sign("-");
    EXPECT_EQ(read_number(sign).status, ReadStatus::not_a_number);
    EXPECT_EQ(read_number(sign).status, ReadStatus::end_of_input);
}

// Produces `length` bytes of 'x' followed by `rest`, without ever holding the
// long part in memory.
class LongWordBuf : public std::streambuf {
  public:
    LongWordBuf(std::size_t length, std::string rest) : left_(length), rest_(std::move(rest)) {
        chunk_.assign(4096, 'x');
    }

  protected:
    // Called when the get area is used up. It serves the same block of x again and again,
    // shortened at the end: 50,000,000 bytes are 12,207 blocks of 4096 and a last one of 128. Then
    // `rest` comes once, and after that the end.
    int_type underflow() override {
        if (left_ > 0) {
            const std::size_t n = left_ < chunk_.size() ? left_ : chunk_.size();
            left_ -= n;
            setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
            // to_int_type keeps a byte such as 0xff distinct from eof, which a plain char
            // conversion might not.
            return traits_type::to_int_type(chunk_[0]);
        }
        if (!rest_done_) {
            // Set before serving, so that later calls report the end instead of repeating `rest`.
            // An empty `rest` goes straight to the end.
            rest_done_ = true;
            setg(rest_.data(), rest_.data(), rest_.data() + rest_.size());
            if (!rest_.empty()) {
                return traits_type::to_int_type(rest_[0]);
            }
        }
        return traits_type::eof();
    }

  private:
    // Bytes of x not yet handed to the get area.
    std::size_t left_;
    // Owned here, as is chunk_, because the get area points into them while the stream reads.
    std::string rest_;
    std::string chunk_;
    bool rest_done_ = false;
};

TEST(ReadNumber, KeepsOnlyTheStartOfAHugeRejectedWord) {
    LongWordBuf buf(50'000'000, " 9");
    std::istream in(&buf);
    const NumberAnswer bad = read_number(in);
    EXPECT_EQ(bad.status, ReadStatus::not_a_number);
    EXPECT_EQ(bad.rejected, std::string(kShownWordBytes, 'x'));
    EXPECT_TRUE(bad.rejected_cut);
    EXPECT_EQ(read_number(in).value, 9);
}

TEST(ReadWord, StoresTheWordByteForByte) {
    // The word ending in 0xff would be cut short if that byte were taken for the end of input,
    // which is -1.
    const char* const words[] = {"IMAGE0", "BelowAll,TopMost", "\xe9t\xe9\xff", "a=b;c"};
    for (const char* w : words) {
        std::istringstream in(std::string("  ") + w + "\r\nnext");
        char field[64] = "old";
        ASSERT_EQ(read_word(in, field, sizeof field), ReadStatus::ok) << w;
        EXPECT_STREQ(field, w);
        ASSERT_EQ(read_word(in, field, sizeof field), ReadStatus::ok);
        EXPECT_STREQ(field, "next");
    }
}

TEST(ReadWord, StopsAtEveryKindOfWhiteSpace) {
    std::istringstream in("a b\tc\nd\ve\ff\rg");
    char field[8];
    std::string seen;
    // The words are joined without separators, so a kind of white space not recognised would turn
    // up inside `seen`. The last word, g, is ended by the end of input and still counts as ok.
    while (read_word(in, field, sizeof field) == ReadStatus::ok) {
        seen += field;
    }
    EXPECT_EQ(seen, "abcdefg");
}

TEST(ReadWord, RefusesAWordThatDoesNotFitAndKeepsTheField) {
    // The terminating NUL needs a place too: in a field of 64 bytes a word of 63 fits and one of
    // 64 does not.
    const std::string fits(63, 'a');
    const std::string too_long(64, 'b');
    std::istringstream in(fits + " " + too_long + " after");
    char field[64] = "old";
    char neighbour[8] = "safe";
    ASSERT_EQ(read_word(in, field, sizeof field), ReadStatus::ok);
    EXPECT_EQ(std::string(field), fits);
    EXPECT_EQ(read_word(in, field, sizeof field), ReadStatus::too_long);
    EXPECT_EQ(std::string(field), fits);
    EXPECT_STREQ(neighbour, "safe");
    ASSERT_EQ(read_word(in, field, sizeof field), ReadStatus::ok);
    EXPECT_STREQ(field, "after");
}

TEST(ReadWord, ConsumesAHugeWordAndReadsOn) {
    LongWordBuf buf(50'000'000, "\nShowAlways");
    std::istream in(&buf);
    char field[128] = "old";
    EXPECT_EQ(read_word(in, field, sizeof field), ReadStatus::too_long);
    EXPECT_STREQ(field, "old");
    ASSERT_EQ(read_word(in, field, sizeof field), ReadStatus::ok);
    EXPECT_STREQ(field, "ShowAlways");
}

TEST(ReadWord, EndOfInputLeavesTheFieldAlone) {
    std::istringstream in(" \n\t");
    char field[8] = "old";
    EXPECT_EQ(read_word(in, field, sizeof field), ReadStatus::end_of_input);
    EXPECT_STREQ(field, "old");
}

TEST(ReadWord, RefusesAWordWithANulByteAndKeepsTheField) {
    // The length 11 takes in the first literal's own terminating NUL, so the third word is a NUL,
    // 70 x and another NUL. Its 72 bytes break both rules in a field of 64, which settles which
    // status wins.
    std::istringstream in(std::string("IMA\0GE0 \0 ", 11) + std::string(70, 'x') +
                          std::string("\0 next", 6));
    char field[64] = "old";
    EXPECT_EQ(read_word(in, field, sizeof field), ReadStatus::has_nul);
    EXPECT_EQ(read_word(in, field, sizeof field), ReadStatus::has_nul);
    EXPECT_EQ(read_word(in, field, sizeof field), ReadStatus::too_long) << "too long comes first";
    EXPECT_STREQ(field, "old");
    ASSERT_EQ(read_word(in, field, sizeof field), ReadStatus::ok);
    EXPECT_STREQ(field, "next");
}

}  // namespace
