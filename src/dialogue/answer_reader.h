// Reads the user's answers from a stream, one token at a time.
//
// Input is one stream of tokens separated by white space (blank, tab, line
// feed, vertical tab, form feed, carriage return). Nothing is thrown away
// between reads: whatever follows an answer, line break included, waits for
// the next read, so answers typed ahead on one line are used in order.
//
// No read ever holds more than a field's capacity of the input in memory, so
// a word of any length is consumed in constant memory. What the stream's
// buffer throws on a read error (ConsoleError, for standard input) passes
// through; what was consumed before it stays consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

enum class ReadStatus {
    ok,            // an answer was read and stored
    end_of_input,  // only white space, or nothing, was left
    not_a_number,  // a number was expected; the offending word was consumed
    too_long,      // a word did not fit its field; the word was consumed
    has_nul,       // a word held a NUL byte, which a field cannot; the word was consumed
};

// At most this many bytes of a rejected word are kept for the message that
// names it.
constexpr std::size_t kShownWordBytes = 64;

// The largest field read_word fills, terminating NUL included: room for a
// word of 127 characters at three bytes each, as UTF-8 can take for a word
// that a code page holds in 127 bytes.
constexpr std::size_t kMaxFieldCapacity = 384;

struct NumberAnswer {
    ReadStatus status = ReadStatus::end_of_input;
    std::int32_t value = 0;     // valid when status is ok
    std::string rejected;       // not_a_number: the first kShownWordBytes bytes of the word
    bool rejected_cut = false;  // not_a_number: the word was longer than that
};

// Skips white space, then reads one word as a number: an optional '+' or
// '-' followed by one or more decimal digits, and nothing else up to the
// next white space or the end. The digits are accumulated modulo 2^32; a
// leading minus negates that value; the result is its two's-complement
// reading, so 4294967297 reads as 1 and 2147483648 as -2147483648. The
// white space after the word stays in the stream.
//
// Returns ok with the value; end_of_input if the stream ends before a word
// starts; not_a_number for any other word, "abc", "-", "1OO", "7.9" and
// "100,200" alike: then the whole word has been consumed, its first bytes
// are in `rejected`, and `rejected_cut` tells whether there were more.
NumberAnswer read_number(std::istream& in);

// Skips white space, then reads one word: every byte up to the next white
// space or the end of the input, bytes above 127 included.
//
// `field` has room for `capacity` bytes including the terminating NUL;
// capacities above kMaxFieldCapacity are treated as kMaxFieldCapacity.
// Returns ok after storing the word and a NUL in `field`; end_of_input if no
// word starts before the end, `field` unchanged; too_long if the word has
// capacity or more bytes, and otherwise has_nul if one of its bytes is NUL
// (the field would end there): then the whole word is consumed and `field`
// is unchanged.
ReadStatus read_word(std::istream& in, char* field, std::size_t capacity);
