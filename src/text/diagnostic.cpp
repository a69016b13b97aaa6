#include "text/diagnostic.h"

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

// Characters that a terminal shows as nothing, or not at all as what they
// are: Unicode's Default_Ignorable_Code_Point set (the bidirectional
// controls, which can make a message read backwards or hide part of it;
// zero-width spaces and joiners; the soft hyphen; the byte order mark;
// Hangul fillers; variation selectors; tag characters and the code points
// reserved to join them), and the line and paragraph separators, which are
// not in that set but break the line. Ranges, first and last included, in
// ascending order.
struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

constexpr CodeRange kInvisible[] = {
    {0x00ad, 0x00ad},    // soft hyphen
    {0x034f, 0x034f},    // combining grapheme joiner
    {0x061c, 0x061c},    // Arabic letter mark
    {0x115f, 0x1160},    // Hangul choseong and jungseong fillers
    {0x17b4, 0x17b5},    // Khmer inherent vowels
    {0x180b, 0x180f},    // Mongolian variation selectors and vowel separator
    {0x200b, 0x200f},    // zero width space, non-joiner, joiner; LRM, RLM
    {0x2028, 0x2029},    // line and paragraph separators
    {0x202a, 0x202e},    // bidirectional embeddings and overrides
    {0x2060, 0x206f},    // word joiner, invisible operators, isolates, deprecated formats
    {0x3164, 0x3164},    // Hangul filler
    {0xfe00, 0xfe0f},    // variation selectors 1 to 16
    {0xfeff, 0xfeff},    // byte order mark, zero width no-break space
    {0xffa0, 0xffa0},    // halfwidth Hangul filler
    {0xfff0, 0xfff8},    // reserved, default ignorable
    {0x1bca0, 0x1bca3},  // shorthand format controls
    {0x1d173, 0x1d17a},  // musical symbol beams and phrases
    {0xe0000, 0xe0fff},  // tags, variation selectors 17 to 256, reserved
};

constexpr bool ascending(const CodeRange* ranges, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first)) {
            return false;
        }
    }
    return true;
}

// is_invisible stops at the first range past the character.
static_assert(ascending(kInvisible, sizeof kInvisible / sizeof kInvisible[0]));

bool is_invisible(std::uint32_t code) {
    for (const CodeRange& range : kInvisible) {
        if (code < range.first) {
            return false;
        }
        if (code <= range.last) {
            return true;
        }
    }
    return false;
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

std::string diagnostic_line(std::string_view message) {
    std::string line = "rowgen: ";
    line += message;
    line += '\n';
    return line;
}

void report(std::ostream& err, std::string_view message) {
    const std::string line = diagnostic_line(message);
    err.write(line.data(), static_cast<std::streamsize>(line.size()));
    err.flush();
}

namespace {

std::string escaped(std::string_view bytes, bool cut, bool backslash_escaped) {
    if (cut) {
        bytes = without_torn_end(bytes);
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' && backslash_escaped) {
            shown += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else if (const std::size_t length = c >= 0x80 ? utf8_length(bytes.substr(i), code) : 0;
                   length > 0) {
            if (is_invisible(code)) {
                const bool wide = code > 0xffff;
                shown += wide ? "\\U" : "\\u";
                for (int shift = wide ? 28 : 12; shift >= 0; shift -= 4) {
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

}  // namespace

std::string quoted(std::string_view bytes, bool cut) {
    return escaped(bytes, cut, true);
}

std::string shown_name(std::string_view name, bool cut) {
    return escaped(name, cut, false);
}
