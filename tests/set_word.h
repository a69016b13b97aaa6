// Puts a word into one of GeneratorSettings' text fields as the menu would,
// NUL-terminated. A word that does not fit is a mistake in the test, and
// fails it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

template <std::size_t N>
void set_word(char (&field)[N], std::string_view word) {
    if (word.size() >= N) {
        throw std::length_error("a word of " + std::to_string(word.size()) +
                                " bytes does not fit a field of " + std::to_string(N));
    }
    word.copy(field, word.size());
    field[word.size()] = '\0';
}
