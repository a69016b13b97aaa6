// The conversion of words typed at a Windows console into the code page
// they are kept in: exact, or refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dialogue/code_page_word.h"
#include "platform/environment.h"

namespace {

TEST(WordCodePage, KeepsEveryCharacterThatTheCodePageHolds) {
    struct Case {
        const char* word;
        unsigned code_page;
        const char* kept;
    };
    const Case cases[] = {
        {"IMAGE0", 1252, "IMAGE0"},
        {"caf\xc3\xa9", 1252, "caf\xe9"},
        {"\xe2\x82\xac\xc3\xbf", 1252, "\x80\xff"},             // the euro sign, y with diaeresis
        {"\xd0\x96", 1251, "\xc6"},                             // Cyrillic Zhe
        {"\xe6\x97\xa5\xe6\x9c\xac", 932, "\x93\xfa\x96\x7b"},  // two bytes a character
        {"\xe6\x97\xa5\xf0\x9f\x99\x82", 65001, "\xe6\x97\xa5\xf0\x9f\x99\x82"},
        // A letter typed as its base and a combining mark is kept as the
        // one character that the code page holds, and so is the Angstrom
        // sign, which stands for A with ring.
        {"cafe\xcc\x81", 1252, "caf\xe9"},
        {"A\xcc\x8a", 1252, "\xc5"},
        {"\xe2\x84\xab", 1252, "\xc5"},
        {"e\xcc\x81", 1250, "\xe9"},
        {"\xd0\x98\xcc\x86", 1251, "\xc9"},
        // But a word that the code page holds as typed is kept as typed:
        // composing it first would refuse or change characters that it
        // holds exactly. UTF-8 holds every word as typed.
        {"\xe2\x84\xab", 932, "\x81\xf0"},       // the Angstrom sign of its own
        {"\xc3\xaa\xcc\x81", 1258, "\xea\xec"},  // e circumflex and a combining acute
        {"cafe\xcc\x81", 65001, "cafe\xcc\x81"},
        {"\xe2\x84\xab", 65001, "\xe2\x84\xab"},
    };
    CodePages& pages = *platform_environment().code_pages;
    for (const Case& c : cases) {
        std::string kept = "stale";
        EXPECT_TRUE(word_in_code_page(pages, c.word, c.code_page, kept)) << c.word;
        EXPECT_EQ(kept, c.kept) << c.word << " in " << c.code_page;
    }
}

// Two ideographs of code page 932 that composing would turn into other
// ones (U+FA10 into U+585A, U+F929 into U+6717), which the code page holds
// too: each is kept as the bytes of the character typed, which the code
// page has two of, and never as those of the other one.
TEST(WordCodePage, KeepsTheCharacterTypedWhereComposingWouldChangeIt) {
    struct Case {
        const char* typed;
        const char* composed_bytes;  // what composing first would keep
    };
    const Case cases[] = {{"\xef\xa8\x90", "\x92\xcb"}, {"\xef\xa4\xa9", "\x98\x4e"}};
    CodePages& pages = *platform_environment().code_pages;
    for (const Case& c : cases) {
        std::string kept;
        ASSERT_TRUE(word_in_code_page(pages, c.typed, 932, kept)) << c.typed;
        EXPECT_NE(kept, c.composed_bytes) << c.typed;
        std::string back;
        ASSERT_TRUE(pages.decode(kept, 932, back));
        EXPECT_EQ(back, c.typed);
    }
}

// A best fit would store another word than the one typed: "8" for the
// infinity sign, "e" for "é" in a code page without it.
TEST(WordCodePage, RefusesWhatTheCodePageCannotHoldExactly) {
    struct Case {
        const char* word;
        unsigned code_page;
    };
    const Case cases[] = {
        {"\xe6\x97\xa5\xe6\x9c\xac", 1252},  // Japanese
        {"x\xe2\x88\x9e", 1252},             // infinity
        {"caf\xc3\xa9", 1251},               // e acute, not in Cyrillic
        {"\xf0\x9f\x99\x82", 932},           // beyond 16 bits
        {"caf\xe9", 1252},                   // not UTF-8: already code page bytes
        {"\xed\xa0\x80", 1252},              // an encoded surrogate
        {"e\xcc\x82\xcc\x81", 1252},         // e with circumflex and acute: composed, U+1EBF
        {"x\xcc\x81", 1252},                 // no precomposed x with acute exists
    };
    CodePages& pages = *platform_environment().code_pages;
    for (const Case& c : cases) {
        std::string kept;
        EXPECT_FALSE(word_in_code_page(pages, c.word, c.code_page, kept))
            << c.word << " in " << c.code_page << " kept as " << kept;
    }
}

}  // namespace
