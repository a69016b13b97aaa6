#include "text/tone_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every letter with each tone is checked against code page 1258's own table
// under Windows (word_code_page_win32_test.cpp); here what must pass through
// untouched, on every system.
TEST(ToneMarksApart, SplitsOnlyTonedVowelsAndLeavesEverythingElseAsItStands) {
    struct Case {
        std::string text;
        std::string apart;
    };
    const Case cases[] = {
        {"Vi\u1ec7t", "Vi\u00ea\u0323t"},                  // ệ: ê and dot below
        {"\u1eee\u00c0", "\u01af\u0303A\u0300"},           // Ữ, À: capitals stay capitals
        {"\u0111\u01b0\u01a1ng", "\u0111\u01b0\u01a1ng"},  // đ and vowels without a tone
        {"\u1e09\u00e7\u00c5\u65e5", "\u1e09\u00e7\u00c5\u65e5"},  // ḉ ç Å 日: not Vietnamese
        {"\u00ea\u0323", "\u00ea\u0323"},                          // already apart
        // Malformed bytes, each as it stands: a shorter form of à (E0 83 A0),
        // a lead byte cut short at the end, a lone continuation byte.
        {"\xe0\x83\xa0\xe1\xbb", "\xe0\x83\xa0\xe1\xbb"},
        {"\x80\xc3\xa0", "\x80\x61\xcc\x80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tone_marks_apart(c.text), c.apart) << c.text;
    }
}

}  // namespace
