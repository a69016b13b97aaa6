// UTF-16 text, as Windows PowerShell 5.1 writes an answers file, turned
// into the UTF-8 that the rest of the program reads, one block of input at
// a time, and the way back from that UTF-8 to the number of bytes it was
// decoded from.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ByteOrder { little_endian, big_endian };

struct Utf16Decoded {
    std::size_t used = 0;     // bytes of the input decoded
    std::size_t written = 0;  // bytes of UTF-8 written
    // A surrogate without its pair (a high one not followed by a low one,
    // or a low one alone) lies at `used`; it is `unpaired`, 0 when none is.
    std::uint16_t unpaired = 0;
};

// Decodes the UTF-16 `in` (`size` bytes in `order`) into UTF-8 in `out`
// (`capacity` bytes), whole characters only, and stops before the first of:
// the end of `in`; a character that `out` has no room left for; a
// character whose bytes are not all in `in` yet (an odd last byte, a high
// surrogate at the end with or without part of the unit after it), which
// the next block may complete; a surrogate without its pair, named in
// `unpaired`. U+0000 becomes a NUL byte like any other character.
Utf16Decoded decode_utf16(const char* in, std::size_t size, ByteOrder order, char* out,
                          std::size_t capacity);

// How many bytes of UTF-16 the UTF-8 `text` (`size` bytes) was decoded
// from by decode_utf16: two for each character up to U+FFFF, four for each
// above. `text` must start with the first byte of a character.
std::size_t utf16_size_of(const char* text, std::size_t size);
