// The answers a test types at the menu and the copy of Example.ini they
// append, both from the model (plain_copy.h), for the tests that run the
// built program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "definition/settings.h"
#include "plain_copy.h"
#include "set_word.h"

// The row that session(lines, x) asks for: every option answered, starting
// at x,200 and stepping by 10,5.
inline GeneratorSettings session_row(long lines, long x = 100) {
    GeneratorSettings s;
    s.x_coord = static_cast<std::int32_t>(x);
    s.y_coord = 200;
    s.add_x = 10;
    s.add_y = 5;
    s.line_count = static_cast<std::int32_t>(lines);
    set_word(s.image_name, "IMAGE0");
    set_word(s.layer, "AfterTiles");
    set_word(s.mode, "ShowAlways");
    s.display_time = 100;
    s.object_id = 1;
    set_word(s.object_name, "ships.bm2");
    return s;
}

// The answers for session_row(lines, x), ending with 6.
inline std::string session(long lines, long x = 100) {
    return plain::answers(session_row(lines, x));
}

// `text` as Windows PowerShell 5.1's > writes it, UTF-16 little-endian,
// byte order mark first.
inline std::string utf16_file(std::u16string_view text) {
    std::string bytes = "\xff\xfe";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xff);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The ASCII `text` as UTF-16 characters.
inline std::u16string widened(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The copy that session(lines, x) appends.
inline std::string copy_for(long lines, long x = 100) {
    return plain::copy(session_row(lines, x));
}

// Matches `bytes` against `prior` followed by the copies in any order, each
// once, and nothing else.
inline ::testing::AssertionResult holds_exactly(const std::string& bytes, const std::string& prior,
                                                std::vector<std::string> copies) {
    if (bytes.compare(0, prior.size(), prior) != 0) {
        return ::testing::AssertionFailure() << "the earlier bytes are not in front";
    }
    std::size_t at = prior.size();
    while (!copies.empty()) {
        const auto match = std::find_if(copies.begin(), copies.end(), [&](const std::string& c) {
            return bytes.compare(at, c.size(), c) == 0;
        });
        if (match == copies.end()) {
            return ::testing::AssertionFailure()
                   << "at byte " << at << " of " << bytes.size() << " no expected copy starts; "
                   << copies.size() << " still missing";
        }
        at += match->size();
        copies.erase(match);
    }
    if (at != bytes.size()) {
        return ::testing::AssertionFailure()
               << (bytes.size() - at) << " bytes follow the last expected copy";
    }
    return ::testing::AssertionSuccess();
}
