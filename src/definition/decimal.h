// Writing 32-bit integers in decimal, fast enough that a row of millions of
// object lines costs little more than copying its bytes, and counting in
// decimal, for rows whose numbers change by a fixed step.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

// The most characters put_int writes: a minus sign and ten digits.
constexpr std::size_t kMaxIntChars = 11;

// put_int's stores are whole words and may overwrite up to this many bytes
// past the end it returns.
constexpr std::size_t kPutIntOverrun = 7;

// Every byte '0': added to a word of digit values it gives their characters.
constexpr std::uint64_t kAsciiZeros = 0x3030'3030'3030'3030;

// The bytes of v in the opposite order; GCC and Clang make it one instruction.
inline std::uint64_t byte_reverse(std::uint64_t v) {
    v = (v & 0x00FF'00FF'00FF'00FF) << 8 | (v >> 8 & 0x00FF'00FF'00FF'00FF);
    v = (v & 0x0000'FFFF'0000'FFFF) << 16 | (v >> 16 & 0x0000'FFFF'0000'FFFF);
    return v << 32 | v >> 32;
}

// The words below are laid out as their bytes lie in memory read as a
// little-endian number: the byte at the lowest address is the lowest byte,
// so that a shift right drops leading characters. These store and load them
// so on either byte order. On a little-endian CPU they are the plain copies
// the formatter always made; on a big-endian one the compilers turn the
// reversal into a byte-reversing load or store (s390x has both), so neither
// order needs a path of its own.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "words are stored as little- or big-endian, nothing mixed");

inline void store_little_endian(char* at, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        word = byte_reverse(word);
    }
    std::memcpy(at, &word, 8);
}

inline void store_little_endian(char* at, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        word = static_cast<std::uint32_t>(byte_reverse(word) >> 32);
    }
    std::memcpy(at, &word, 4);
}

inline std::uint64_t load_little_endian(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, 8);
    if constexpr (std::endian::native == std::endian::big) {
        word = byte_reverse(word);
    }
    return word;
}

// The numbers i... as four ASCII digits each, zero-padded ("0042" for 42),
// the first digit in the lowest byte so that store_little_endian writes them
// in reading order.
//
// The entries come from expanding the pack, not from a loop: each is a
// constant already, so the table costs a handful of compile-time steps. A
// loop costs several per entry, which passes the limit that compilers set
// (MSVC's default is 100,000 steps).
template <std::uint32_t... i>
constexpr std::array<std::uint32_t, sizeof...(i)> four_digit_table(
    std::integer_sequence<std::uint32_t, i...>) {
    return {(('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 |
             ('0' + i % 10) << 24)...};
}

// kFourDigits[i] holds i, 0 to 9999, as four_digit_table lays it out.
inline constexpr std::array<std::uint32_t, 10000> kFourDigits =
    four_digit_table(std::make_integer_sequence<std::uint32_t, 10000>{});

inline constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of n, 1 for 0. As 1233 / 4096 is just above
// log10(2), t is either m's digit count or one less; comparing m with 10^t
// tells which.
inline int digit_count(std::uint32_t n) {
    const std::uint32_t m = n | 1;  // 0 has one digit, like 1
    const int t = std::bit_width(m) * 1233 >> 12;
    return t + (m >= kPowersOfTen[t]);
}

// Writes `value` in decimal at `at`, as std::to_chars does: a leading minus
// when negative, no plus sign, no leading zeros. Returns the end of the
// number; up to kPutIntOverrun bytes after it may be overwritten.
//
// The last eight digits come from two table entries; the length is worked
// out apart from them, so the next line's position does not wait for the
// digits. Inline: a call per number costs the object-line loop a third.
inline char* put_int(char* at, std::int32_t value) {
    std::uint32_t n = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *at++ = '-';
        n = 0 - n;
    }
    const int length = digit_count(n);
    int last_length = length;  // how many of the last eight digits are written
    if (length > 8) {
        // Numbers from 10^8 up have one or two digits more, 1 to 42, in front.
        const std::uint32_t front = kFourDigits[n / 100'000'000] >> (8 * (12 - length));
        store_little_endian(at, front);
        n %= 100'000'000;
        last_length = 8;
    }
    std::uint64_t digits = kFourDigits[n / 10000] | std::uint64_t{kFourDigits[n % 10000]} << 32;
    digits >>= 8 * (8 - last_length);  // drops the leading zeros
    store_little_endian(at + length - last_length, digits);
    return at + length;
}

// ---- Counting in decimal
//
// A counter holds the eight digits of a number below 10^8, zero-padded, as
// byte values 0-9 with the least significant digit in the lowest byte, so
// that a carry runs the way the machine's own carries do. Adding to it is
// an addition modulo 10^8 in a few instructions, where writing a number
// anew takes two table loads and a division. A counter and addend moved up
// by the same number of bytes add as well, modulo a smaller power of ten:
// the zero bytes below them stay zero.

// A counter holding n (< 10^8).
inline std::uint64_t decimal_counter(std::uint32_t n) {
    const std::uint64_t text = kFourDigits[n / 10000] | std::uint64_t{kFourDigits[n % 10000]} << 32;
    return byte_reverse(text - kAsciiZeros);
}

// The addend that adds n (< 10^8) to a counter with add_decimal: each digit
// has 0xF6 (256 - 10) added, so that a digit sum of ten or more overflows
// its byte and carries into the next by itself.
inline std::uint64_t decimal_addend(std::uint32_t n) {
    return decimal_counter(n) + 0xF6F6'F6F6'F6F6'F6F6;
}

// counter + the addend's number, modulo 10^8. A byte whose sum carried now
// holds the right digit; one that did not holds digit + 0xF6, its top bit
// set, and loses the 0xF6 here.
inline std::uint64_t add_decimal(std::uint64_t counter, std::uint64_t addend) {
    const std::uint64_t sum = counter + addend;
    const std::uint64_t kept = (sum & 0x8080'8080'8080'8080) >> 7;
    return sum - kept * 0xF6;
}
