// The conversion of words typed at a Windows console into the code page
// they are kept in: exact, or refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
        // sign, which stands for A with ring; in UTF-8 too, as a program
        // that reads the file may not join the two.
        {"cafe\xcc\x81", 1252, "caf\xe9"},
        {"A\xcc\x8a", 1252, "\xc5"},
        {"\xe2\x84\xab", 1252, "\xc5"},
        {"e\xcc\x81", 1250, "\xe9"},
        {"\xd0\x98\xcc\x86", 1251, "\xc9"},
        {"cafe\xcc\x81", 65001, "caf\xc3\xa9"},
        {"e\xcc\x81", 65001, "\xc3\xa9"},
        {"\xe2\x84\xab", 65001, "\xc3\x85"},
    };
    const std::unique_ptr<Environment> env = platform_environment();
    for (const Case& c : cases) {
        std::string kept = "stale";
        EXPECT_TRUE(env->to_code_page(c.word, c.code_page, kept)) << c.word;
        EXPECT_EQ(kept, c.kept) << c.word << " in " << c.code_page;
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
    const std::unique_ptr<Environment> env = platform_environment();
    for (const Case& c : cases) {
        std::string kept;
        EXPECT_FALSE(env->to_code_page(c.word, c.code_page, kept))
            << c.word << " in " << c.code_page << " kept as " << kept;
    }
}

}  // namespace
