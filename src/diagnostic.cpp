#include "diagnostic.h"

#include <cstddef>
#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence that `s` starts with, 2 to 4
// bytes, with its character in `code`; or 0 when it starts with none or with
// a C1 control (U+0080 to U+009F), which some terminals obey like an escape
// sequence.
std::size_t utf8_length(std::string_view s, std::uint32_t& code) {
    const auto lead = static_cast<unsigned char>(s[0]);
    std::size_t length = 0;
    code = 0;
    std::uint32_t lowest = 0;  // shorter forms of the same character are malformed
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1fu, lowest = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0fu, lowest = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(s[i]);
        if ((next & 0xc0u) != 0x80u) {
            return 0;
        }
        code = code << 6 | (next & 0x3fu);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    const bool c1_control = code <= 0x9f;
    if (code < lowest || code > 0x10ffff || surrogate || c1_control) {
        return 0;
    }
    return length;
}

// Characters that print nothing yet change how the text around them is
// shown: the bidirectional controls can make a message read backwards or
// hide part of it, and a byte order mark is invisible.
bool is_invisible_format(std::uint32_t code) {
    return code == 0x061c || code == 0x200e || code == 0x200f ||
           (code >= 0x202a && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0xfeff;
}

// Drops the start of a multi-byte sequence that a cut left at the end.
std::string_view without_torn_end(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xc0u) == 0x80u) {
            continue;  // a continuation byte: look further back for the lead
        }
        // C0, C1 and F5 to FF never start a sequence: kept, and escaped.
        const std::size_t needed = c >= 0xf5   ? 1
                                   : c >= 0xf0 ? 4
                                   : c >= 0xe0 ? 3
                                   : c >= 0xc2 ? 2
                                               : 1;
        if (needed > back) {
            bytes.remove_suffix(back);
        }
        break;
    }
    return bytes;
}

}  // namespace

void report(std::ostream& err, std::string_view message) {
    std::string line = "rowgen: ";
    line += message;
    line += '\n';
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
}

std::string quoted(std::string_view bytes, bool cut) {
    if (cut) {
        bytes = without_torn_end(bytes);
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8_length(bytes.substr(i), code) : 0;
                   length > 0) {
            if (is_invisible_format(code)) {
                // All of them lie below U+10000: four digits always do.
                shown += "\\u";
                for (int shift = 12; shift >= 0; shift -= 4) {
                    shown += kHex[(code >> shift) & 0xfu];
                }
            } else {
                shown += bytes.substr(i, length);
            }
            i += length;
            continue;
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xfu];
        }
        ++i;
    }
    if (cut) {
        shown += "...";
    }
    return shown;
}
