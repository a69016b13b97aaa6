// The definition file written the plain way: line by line into a string,
// every number by std::to_chars. Slow and plainly right, it is what the
// differential tests and the row fuzz target hold write_definition to.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "definition/settings.h"
#include "expected_texts.h"

namespace plain {

inline void append_int(std::string& text, std::int32_t value) {
    char digits[16];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end.ptr);
}

// a + b, wrapped into 32 bits.
inline std::int32_t wrapped_sum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Everything in front of the object lines, for these two words.
inline std::string header(const std::string& image, const std::string& object) {
    return std::string(expected::kCommentLine) +
           "\r\n\r\n\r\nOutFile=example.ini\r\n\r\n\r\nFile=" + object +
           "\r\n\r\n\r\n[objectimages]\r\n" + image + "=" + object + "\r\n\r\n\r\n[mapobjects]\r\n";
}

// One complete copy for `s`.
inline std::string copy(const GeneratorSettings& s) {
    std::string text = header(s.image_name, s.object_name);
    // The first object lies two steps past the start.
    std::int32_t x = wrapped_sum(s.x_coord, s.add_x);
    std::int32_t y = wrapped_sum(s.y_coord, s.add_y);
    for (std::int32_t i = 0; i < s.line_count; ++i) {
        x = wrapped_sum(x, s.add_x);
        y = wrapped_sum(y, s.add_y);
        append_int(text, x);
        text += ',';
        append_int(text, y);
        text += ',';
        text += s.image_name;
        text += ',';
        text += s.layer;
        text += ',';
        text += s.mode;
        text += ',';
        append_int(text, s.display_time);
        text += ',';
        append_int(text, s.object_id);
        text += "\r\n";
    }
    return text;
}

// Where `got` first differs from `want`: the line number, counted from 1,
// and both lines; empty when they are equal.
inline std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want) {
        return "";
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    const std::size_t start = got.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t line_start = start == std::string::npos || at == 0 ? 0 : start + 1;
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) {
        line += got[i] == '\n';
    }
    const auto line_at = [line_start](const std::string& text) {
        std::string shown;
        if (line_start >= text.size()) {
            shown = "(nothing)";
        } else {
            const std::size_t end = text.find('\n', line_start);
            shown.append(1, '\'');
            shown.append(text, line_start, end == std::string::npos ? end : end - line_start);
            shown.append(1, '\'');
        }
        return shown;
    };
    return "line " + std::to_string(line) + " is " + line_at(got) + ", expected " + line_at(want) +
           " (sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size()) + ")";
}

}  // namespace plain
