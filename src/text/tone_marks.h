// Vietnamese letters in the form that code page 1258 holds them in: the
// vowel, with its circumflex, breve or horn where it has one, as one
// character, and its tone mark after it as a combining character. The code
// page has bytes for "ê" and for the combining dot below, but none for
// "ệ", which most keyboards and pasted text send as the one character; nor
// does Windows' own conversion form it.
#pragma once

#include <string>
#include <string_view>

// `text` (UTF-8) with each Vietnamese vowel that carries a tone mark, small
// or capital, written as its vowel and the combining tone mark: U+0300
// (grave), U+0301 (acute), U+0303 (tilde), U+0309 (hook above) or U+0323
// (dot below). "ệ" (U+1EC7) becomes "ê" (U+00EA) and U+0323, "à" becomes
// "a" and U+0300; "đ", the vowels without a tone and every other character
// stay as they are, and so do bytes that are not well-formed UTF-8. The
// result is canonically equivalent to `text` (Unicode's NFC of both is the
// same) where `text` is well-formed.
std::string tone_marks_apart(std::string_view text);
