// UTF-16 and UTF-32 text, as Windows PowerShell writes an answers file,
// turned into the UTF-8 that the rest of the program reads, one block of
// input at a time so that any size of file takes constant memory, and the
// way back from that UTF-8 to the number of bytes it was decoded from, so
// that input read ahead can be handed back.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ByteOrder { little_endian, big_endian };

struct TextDecoded {
    std::size_t used = 0;     // bytes of the input decoded
    std::size_t written = 0;  // bytes of UTF-8 written
    // The value at `used` that is no character, 0 when none is: in UTF-16
    // a surrogate without its pair, in UTF-32 a surrogate or a value above
    // U+10FFFF. (U+0000 is a character.)
    std::uint32_t malformed = 0;
};

// Decodes the UTF-16 `in` (`size` bytes in `order`) into UTF-8 in `out`
// (`capacity` bytes), whole characters only, and stops before the first of:
// the end of `in`; a character that `out` has no room left for; a
// character whose bytes are not all in `in` yet (an odd last byte, a high
// surrogate at the end with or without part of the unit after it), which
// the next block may complete; a surrogate without its pair (a high one
// not followed by a low one, or a low one alone), named in `malformed`.
// U+0000 becomes a NUL byte like any other character.
TextDecoded decode_utf16(const char* in, std::size_t size, ByteOrder order, char* out,
                         std::size_t capacity);

// decode_utf16 for UTF-32: a character whose four bytes are not all in `in`
// yet waits for the next block, and a value that is no character (a
// surrogate, or above U+10FFFF) is named in `malformed`.
TextDecoded decode_utf32(const char* in, std::size_t size, ByteOrder order, char* out,
                         std::size_t capacity);

// Writes `code` (at most U+10FFFF) in UTF-8 at `out`, which has room for
// four bytes, and returns how many it took. A surrogate takes the three
// bytes that would encode it, which no well-formed UTF-8 holds: that is how
// a lone one typed at a Windows console reaches the program, to be refused.
std::size_t put_utf8(std::uint32_t code, char* out);

// How many bytes of UTF-16 the UTF-8 `text` (`size` bytes) was decoded
// from by decode_utf16: two for each character up to U+FFFF, four for each
// above. `text` must start with the first byte of a character.
std::size_t utf16_size_of(const char* text, std::size_t size);

// The same for decode_utf32: four for each character.
std::size_t utf32_size_of(const char* text, std::size_t size);
