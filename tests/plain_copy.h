// The definition file written the plain way: line by line into a string,
// every number by std::to_chars. Slow and plainly right, it is what every
// test that expects the bytes or the size of a copy holds rowgen to, and
// with expected_texts.h the one place where a change of the file's layout is
// written into the tests: the differential tests, the runs of the built
// program, the fuzz targets and the benchmark's check all take it from here.
// Also how the menu's options fill the settings, so that a test can type
// the answers for a row and expect its copy.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The options that fill a field, as the menu offers them. A new setting
// gets a row here, and its column in line() below.
struct NumberOption {
    std::int32_t choice;
    std::int32_t GeneratorSettings::*field;
};
inline constexpr NumberOption kNumberOptions[] = {
    {1, &GeneratorSettings::x_coord},    {2, &GeneratorSettings::y_coord},
    {3, &GeneratorSettings::add_x},      {4, &GeneratorSettings::add_y},
    {5, &GeneratorSettings::line_count}, {10, &GeneratorSettings::display_time},
    {11, &GeneratorSettings::object_id},
};

struct WordOption {
    std::int32_t choice;
    std::span<char> (*field)(GeneratorSettings&);  // the whole field, its NUL included
    std::string_view name;                         // as diagnostics name it
};
inline constexpr WordOption kWordOptions[] = {
    {7, [](GeneratorSettings& s) { return std::span<char>(s.image_name); }, "image_name"},
    {8, [](GeneratorSettings& s) { return std::span<char>(s.layer); }, "layer"},
    {9, [](GeneratorSettings& s) { return std::span<char>(s.mode); }, "mode"},
    {12, [](GeneratorSettings& s) { return std::span<char>(s.object_name); }, "object_name"},
};

// What a file of answers says to the menu for `s`: every option in the
// order of its number, each with the value that `s` holds (an empty word is
// left unanswered, as it is empty by default), then 6 to generate. Words
// are typed as they are held, so they must hold no blank.
inline std::string answers(GeneratorSettings s) {
    std::vector<std::pair<std::int32_t, std::string>> given;
    for (const NumberOption& option : kNumberOptions) {
        given.emplace_back(option.choice, std::to_string(s.*option.field));
    }
    for (const WordOption& option : kWordOptions) {
        if (option.field(s)[0] != '\0') {
            given.emplace_back(option.choice, option.field(s).data());
        }
    }
    std::sort(given.begin(), given.end());
    std::string text;
    for (const auto& [choice, value] : given) {
        text += std::to_string(choice) + ' ' + value + ' ';
    }
    return text + "6\n";
}

// Everything in front of the object lines, for these two words.
inline std::string header(const std::string& image, const std::string& object) {
    return std::string(expected::kCommentLine) +
           "\r\n\r\n\r\nOutFile=example.ini\r\n\r\n\r\nFile=" + object +
           "\r\n\r\n\r\n[objectimages]\r\n" + image + "=" + object + "\r\n\r\n\r\n[mapobjects]\r\n";
}

// Appends to `text` the object line for `s` at x, y: the coordinates, then
// every column after them in order. The line is put together in a buffer
// and appended once, as the tests are built without optimisation and
// append byte by byte many times slower.
inline void append_line(std::string& text, const GeneratorSettings& s, std::int32_t x,
                        std::int32_t y) {
    char buffer[2 * sizeof(GeneratorSettings)];  // more than any line takes
    char* const end = buffer + sizeof buffer;
    char* at = buffer;
    const auto put_int = [&](std::int32_t value) { at = std::to_chars(at, end, value).ptr; };
    const auto put_word = [&](std::string_view word) {
        const std::size_t length = std::min(word.size(), static_cast<std::size_t>(end - at));
        std::memcpy(at, word.data(), length);
        at += length;
    };
    put_int(x);
    put_word(",");
    put_int(y);
    put_word(",");
    put_word(s.image_name);
    put_word(",");
    put_word(s.layer);
    put_word(",");
    put_word(s.mode);
    put_word(",");
    put_int(s.display_time);
    put_word(",");
    put_int(s.object_id);
    put_word("\r\n");
    text.append(buffer, at);
}

// The object line for `s` at x, y.
inline std::string line(const GeneratorSettings& s, std::int32_t x, std::int32_t y) {
    std::string text;
    append_line(text, s, x, y);
    return text;
}

// The coordinates of the row's lines, in order.
template <typename Visit>
void for_each_object(const GeneratorSettings& s, Visit visit) {
    // The first object lies two steps past the start.
    std::int32_t x = wrapped_sum(s.x_coord, s.add_x);
    std::int32_t y = wrapped_sum(s.y_coord, s.add_y);
    for (std::int32_t i = 0; i < s.line_count; ++i) {
        x = wrapped_sum(x, s.add_x);
        y = wrapped_sum(y, s.add_y);
        visit(x, y);
    }
}

// One complete copy for `s`.
inline std::string copy(const GeneratorSettings& s) {
    std::string text = header(s.image_name, s.object_name);
    for_each_object(s, [&](std::int32_t x, std::int32_t y) { append_line(text, s, x, y); });
    return text;
}

// The longest object line that `s`'s words and numbers can give, whatever
// the row: both coordinates at -2147483648, the longest a 32-bit number
// takes.
inline std::size_t longest_line(const GeneratorSettings& s) {
    constexpr std::int32_t kLongest = -2147483647 - 1;
    return line(s, kLongest, kLongest).size();
}

// The settings whose object line is the longest of all: every word at full
// capacity and every number at its longest, for one line.
inline GeneratorSettings longest_settings() {
    GeneratorSettings s;
    for (const NumberOption& option : kNumberOptions) {
        s.*option.field = -2147483647 - 1;
    }
    s.line_count = 1;
    for (const WordOption& option : kWordOptions) {
        const std::span<char> field = option.field(s);
        std::fill(field.begin(), field.end() - 1, 'w');
        field.back() = '\0';
    }
    return s;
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
