// The conversion of words typed at a Windows console into the code page
// they are kept in: exact, or refused.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// What the system itself makes of text, for the expectations below: UTF-8
// in and out, as the program holds it.
std::wstring wide(const std::string& text) {
    std::wstring w(text.size(), L'\0');
    w.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                                          static_cast<int>(text.size()), w.data(),
                                                          static_cast<int>(w.size()))));
    return w;
}

std::string utf8(const std::wstring& w) {
    std::string text(3 * w.size(), '\0');
    text.resize(static_cast<std::size_t>(
        WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

std::wstring from_1258(const std::string& bytes) {
    std::wstring w(bytes.size(), L'\0');
    w.resize(static_cast<std::size_t>(MultiByteToWideChar(1258, MB_ERR_INVALID_CHARS, bytes.data(),
                                                          static_cast<int>(bytes.size()), w.data(),
                                                          static_cast<int>(w.size()))));
    return w;
}

std::wstring normalized(NORM_FORM form, const std::wstring& w) {
    std::wstring out(4 * w.size() + 16, L'\0');
    const int length = NormalizeString(form, w.data(), static_cast<int>(w.size()), out.data(),
                                       static_cast<int>(out.size()));
    out.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return out;
}

// The one byte of code page 1258 that reads back as `w`, or "" when none does.
std::string byte_of_1258(const std::wstring& w) {
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        if (from_1258(byte) == w) {
            return byte;
        }
    }
    return "";
}

// Code page 1258 holds a Vietnamese vowel with a tone as two bytes: the
// vowel, with its circumflex, breve or horn, and the tone mark, which has a
// byte of its own. Every such letter, small and capital, typed as the one
// character that most keyboards send, is kept so, unless the code page has
// a byte for the letter itself (à, é), which a word of that letter alone
// keeps; a word with any letter that must be split is kept split through
// and through. What each letter is and which bytes it takes come from the
// code page's own table and the system's composition, not from the program.
TEST(WordCodePage, KeepsVietnameseLettersAsCodePage1258HoldsThem) {
    const char* const vowels[] = {
        "a", "\xc4\x83", "\xc3\xa2", "e", "\xc3\xaa", "i",
        "o", "\xc3\xb4", "\xc6\xa1", "u", "\xc6\xb0", "y",  // a ă â e ê i o ô ơ u ư y
        "A", "\xc4\x82", "\xc3\x82", "E", "\xc3\x8a", "I",
        "O", "\xc3\x94", "\xc6\xa0", "U", "\xc6\xaf", "Y",  // and their capitals
    };
    // The tone marks: each byte that reads as a combining mark.
    std::vector<std::string> tones;
    for (int b = 0x80; b < 256; ++b) {
        const std::wstring w = from_1258(std::string(1, static_cast<char>(b)));
        if (w.size() == 1 && w[0] >= 0x300 && w[0] <= 0x36f) {
            tones.emplace_back(1, static_cast<char>(b));
        }
    }
    ASSERT_EQ(tones.size(), 5u) << "grave, acute, tilde, hook above and dot below";
    CodePages& pages = *platform_environment().code_pages;
    std::string word;
    std::string split;
    for (const char* vowel : vowels) {
        const std::string vowel_byte = byte_of_1258(wide(vowel));
        ASSERT_EQ(vowel_byte.size(), 1u) << vowel;
        for (const std::string& tone : tones) {
            const std::wstring letter = normalized(NormalizationC, from_1258(vowel_byte + tone));
            ASSERT_EQ(letter.size(), 1u) << vowel << " has a letter of its own with each tone";
            const std::string typed = utf8(letter);
            const std::string own_byte = byte_of_1258(letter);
            std::string kept;
            EXPECT_TRUE(word_in_code_page(pages, typed, 1258, kept)) << typed;
            EXPECT_EQ(kept, own_byte.empty() ? vowel_byte + tone : own_byte) << typed;
            word += typed;
            split += vowel_byte + tone;
        }
    }
    // The letters typed as one word, and decomposed (Unicode's NFD), which
    // puts the dot below before the circumflex.
    for (const std::string& typed : {word, utf8(normalized(NormalizationD, wide(word)))}) {
        std::string kept;
        EXPECT_TRUE(word_in_code_page(pages, typed, 1258, kept)) << typed;
        EXPECT_EQ(kept, split) << typed;
    }
}

// A Vietnamese word with a character that the code page cannot hold in any
// form, and one in a code page without the tone marks.
TEST(WordCodePage, RefusesAVietnameseWordThatTheCodePageCannotHoldInAnyForm) {
    struct Case {
        const char* word;
        unsigned code_page;
    };
    const Case cases[] = {
        {"Vi\xe1\xbb\x87t\xe6\x97\xa5", 1258},  // Việt and an ideograph
        {"Vi\xe1\xbb\x87t", 1252},              // 1252 has ê, but no combining dot below
    };
    CodePages& pages = *platform_environment().code_pages;
    for (const Case& c : cases) {
        std::string kept;
        EXPECT_FALSE(word_in_code_page(pages, c.word, c.code_page, kept))
            << c.word << " in " << c.code_page << " kept as " << kept;
    }
}

}  // namespace
