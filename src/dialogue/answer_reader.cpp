#include "dialogue/answer_reader.h"

#include <cstring>
#include <streambuf>

namespace {

using Traits = std::char_traits<char>;

// The C locale's white space, fixed here so that a user's locale never
// changes where a word ends.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// Returns the first byte of the next token without consuming it, or eof.
int skip_space(std::streambuf& buf) {
    int c = buf.sgetc();
    while (c != Traits::eof() && is_space(c)) {
        c = buf.snextc();
    }
    return c;
}

// Consumes the rest of a word. Appends what fits below `limit` bytes to
// `kept` (when given) and returns how many bytes were consumed in all.
std::size_t consume_word(std::streambuf& buf, std::string* kept, std::size_t limit) {
    std::size_t count = 0;
    for (int c = buf.sgetc(); c != Traits::eof() && !is_space(c); c = buf.snextc()) {
        if (kept != nullptr && kept->size() < limit) {
            kept->push_back(Traits::to_char_type(c));
        }
        ++count;
    }
    return count;
}

}  // namespace

NumberAnswer read_number(std::istream& in) {
    NumberAnswer answer;
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr) {
        return answer;
    }
    int c = skip_space(*buf);
    if (c == Traits::eof()) {
        return answer;
    }

    // The word's first bytes are kept as it is read, for the message that
    // names it should it turn out not to be a number.
    std::size_t consumed = 0;
    const auto take = [&] {
        if (answer.rejected.size() < kShownWordBytes) {
            answer.rejected.push_back(Traits::to_char_type(c));
        }
        ++consumed;
        c = buf->snextc();
    };
    const bool negative = c == '-';
    if (c == '+' || c == '-') {
        take();
    }
    // Unsigned arithmetic wraps by definition; the conversion back to a
    // signed value is modulo 2^32 since C++20.
    std::uint32_t magnitude = 0;
    bool digits = false;
    while (is_digit(c)) {
        magnitude = magnitude * 10u + static_cast<std::uint32_t>(c - '0');
        digits = true;
        take();
    }
    if (!digits || (c != Traits::eof() && !is_space(c))) {
        // "1OO" is a typo for 100, not 1 and then a word "OO": the whole
        // word is refused, so that no part of it is taken for an answer,
        // and the next read starts on fresh input.
        answer.status = ReadStatus::not_a_number;
        consumed += consume_word(*buf, &answer.rejected, kShownWordBytes);
        answer.rejected_cut = consumed > kShownWordBytes;
        return answer;
    }
    if (negative) {
        magnitude = 0u - magnitude;
    }
    answer.status = ReadStatus::ok;
    answer.value = static_cast<std::int32_t>(magnitude);
    answer.rejected.clear();
    return answer;
}

ReadStatus read_word(std::istream& in, char* field, std::size_t capacity) {
    std::streambuf* buf = in.rdbuf();
    if (buf == nullptr || capacity == 0) {
        return ReadStatus::end_of_input;
    }
    int c = skip_space(*buf);
    if (c == Traits::eof()) {
        return ReadStatus::end_of_input;
    }

    // Collect into a scratch copy first: a word that turns out too long must
    // leave the field as it was.
    char scratch[kMaxFieldCapacity];
    const std::size_t limit = (capacity < kMaxFieldCapacity ? capacity : kMaxFieldCapacity) - 1;
    std::size_t length = 0;
    for (; c != Traits::eof() && !is_space(c); c = buf->snextc()) {
        if (length == limit) {
            consume_word(*buf, nullptr, 0);
            return ReadStatus::too_long;
        }
        scratch[length++] = Traits::to_char_type(c);
    }
    if (std::memchr(scratch, '\0', length) != nullptr) {
        return ReadStatus::has_nul;
    }
    std::memcpy(field, scratch, length);
    field[length] = '\0';
    return ReadStatus::ok;
}
