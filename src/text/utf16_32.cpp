/*
 * Both decoders read one character at `used`, check it and hand it to put_decoded, which moves
 * `used` and `written` on together, so the two always describe the same whole characters. Nothing
 * is kept between calls: the caller passes the bytes from `used` on again, with more input or more
 * room. The size functions go the other way by counting lead bytes in the UTF-8.
 */
#include "text/utf16_32.h"

namespace {

// Needs two readable bytes. They go through unsigned char so that one above 0x7f is not
// sign-extended: ac 20 in little-endian order gives 0x20ac.
std::uint16_t unit_at(const char* in, ByteOrder order) {
    const auto first = static_cast<unsigned char>(in[0]);
    const auto second = static_cast<unsigned char>(in[1]);
    return static_cast<std::uint16_t>(order == ByteOrder::little_endian ? second << 8 | first
                                                                        : first << 8 | second);
}

// Takes the most significant byte first, which in little-endian order is the last: 00 f6 01 00
// gives 0x1f600.
std::uint32_t value_at(const char* in, ByteOrder order) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte =
            static_cast<unsigned char>(in[order == ByteOrder::little_endian ? 3 - i : i]);
        value = value << 8 | byte;
    }
    return value;
}

bool is_high_surrogate(std::uint32_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(std::uint32_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

std::size_t utf8_size(std::uint32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

}  // namespace

// U+20AC takes three bytes: its top 4 bits give e2, the next 6 give 82 and the last 6 give ac.
std::size_t put_utf8(std::uint32_t code, char* out) {
    const auto byte = [](std::uint32_t b) {
        return static_cast<char>(static_cast<unsigned char>(b));
    };
    switch (utf8_size(code)) {
        case 1:
            out[0] = byte(code);
            break;
        case 2:
            out[0] = byte(0xc0u | code >> 6);
            out[1] = byte(0x80u | (code & 0x3fu));
            break;
        case 3:
            out[0] = byte(0xe0u | code >> 12);
            out[1] = byte(0x80u | (code >> 6 & 0x3fu));
            out[2] = byte(0x80u | (code & 0x3fu));
            break;
        default:
            out[0] = byte(0xf0u | code >> 18);
            out[1] = byte(0x80u | (code >> 12 & 0x3fu));
            out[2] = byte(0x80u | (code >> 6 & 0x3fu));
            out[3] = byte(0x80u | (code & 0x3fu));
            break;
    }
    return utf8_size(code);
}

namespace {

// Writes `code`, decoded from `bytes` of the input, to `out` as UTF-8;
// false, writing nothing, when `out` has no room left for it.
bool put_decoded(TextDecoded& decoded, std::uint32_t code, std::size_t bytes, char* out,
                 std::size_t capacity) {
    const std::size_t length = utf8_size(code);
    // `written` never passes `capacity`, so the subtraction cannot wrap round.
    if (capacity - decoded.written < length) {
        return false;
    }
    put_utf8(code, out + decoded.written);
    decoded.written += length;
    decoded.used += bytes;
    return true;
}

}  // namespace

TextDecoded decode_utf16(const char* in, std::size_t size, ByteOrder order, char* out,
                         std::size_t capacity) {
    TextDecoded decoded;
    while (size - decoded.used >= 2) {
        const char* at = in + decoded.used;
        const std::uint32_t unit = unit_at(at, order);
        std::uint32_t code = unit;
        std::size_t units = 1;
        if (is_high_surrogate(unit)) {
            if (size - decoded.used < 4) {
                break;  // its pair may come with the next block
            }
            const std::uint32_t low = unit_at(at + 2, order);
            if (!is_low_surrogate(low)) {
                // `used` still points at the high surrogate; the unit after it is not consumed.
                decoded.malformed = unit;
                break;
            }
            // Each half carries 10 bits: d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600.
            code = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            units = 2;
        } else if (is_low_surrogate(unit)) {
            decoded.malformed = unit;
            break;
        }
        if (!put_decoded(decoded, code, 2 * units, out, capacity)) {
            break;
        }
    }
    return decoded;
}

TextDecoded decode_utf32(const char* in, std::size_t size, ByteOrder order, char* out,
                         std::size_t capacity) {
    TextDecoded decoded;
    while (size - decoded.used >= 4) {
        const std::uint32_t code = value_at(in + decoded.used, order);
        // Surrogate pairs belong to UTF-16 alone, so here even a matching pair is malformed.
        if ((code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
            decoded.malformed = code;
            break;
        }
        if (!put_decoded(decoded, code, 4, out, capacity)) {
            break;
        }
    }
    return decoded;
}

std::size_t utf16_size_of(const char* text, std::size_t size) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Continuation bytes add nothing, and a lead byte from f0 up starts a character that took
        // a surrogate pair: c3 a9 f0 9f 98 80 counts 2 + 4 = 6.
        if ((c & 0xc0u) != 0x80u) {
            bytes += c >= 0xf0 ? 4 : 2;  // a lead byte: one character
        }
    }
    return bytes;
}

std::size_t utf32_size_of(const char* text, std::size_t size) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0u) != 0x80u) {
            bytes += 4;  // a lead byte: one character
        }
    }
    return bytes;
}
