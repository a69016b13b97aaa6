// The answers a test types at the menu and the copy of Example.ini they
// append, formatted here independently of the program, for the tests that
// run the built program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "expected_texts.h"

// Answers every option, ending with 6: the row starts at x,200 and steps by
// 10,5.
inline std::string session(long lines, long x = 100) {
    return "1 " + std::to_string(x) + " 2 200 3 10 4 5 5 " + std::to_string(lines) +
           " 7 IMAGE0 8 AfterTiles 9 ShowAlways 10 100 11 1 12 ships.bm2 6\n";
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

// The copy that session(lines, x) appends, formatted independently.
inline std::string copy_for(long lines, long x = 100) {
    std::string copy = std::string(expected::kCommentLine) +
                       "\r\n\r\n\r\n"
                       "OutFile=example.ini\r\n\r\n\r\nFile=ships.bm2\r\n\r\n\r\n"
                       "[objectimages]\r\nIMAGE0=ships.bm2\r\n\r\n\r\n[mapobjects]\r\n";
    char line[128];
    for (long k = 1; k <= lines; ++k) {
        const int n =
            std::snprintf(line, sizeof line, "%ld,%ld,IMAGE0,AfterTiles,ShowAlways,100,1\r\n",
                          x + (k + 1) * 10, 200 + (k + 1) * 5);
        copy.append(line, static_cast<std::size_t>(n));
    }
    return copy;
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
