// A word typed as text, kept in the code page that Windows programs read
// Example.ini in.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

// Converts the UTF-8 `word` to `code_page` so that every character goes to
// bytes that read back as that same character: the word as typed where the
// code page holds it so, else its composed form (Unicode's NFC) where that
// one it holds exactly, as a keyboard may send "é" as "e" and U+0301 where
// the code page holds only "é"; else the composed form with each
// Vietnamese tone mark apart from its vowel (tone_marks_apart), where that
// one it holds exactly, as code page 1258 holds "ệ" only as "ê" and a
// combining dot below. False, `kept` unspecified, when none is held exactly
// or `word` is not well-formed UTF-8.
bool word_in_code_page(CodePages& pages, std::string_view word, unsigned code_page,
                       std::string& kept);
