// Compares two byte strings of any length, and on a difference says how
// long each is and where they first part, with a few bytes around it.
// GoogleTest's own report of two unequal strings of many lines is a diff
// whose memory grows with the product of their line counts: for two copies
// of a long row that is more memory than the machine has, and a failing
// test would take the machine down with it instead of failing.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

inline ::testing::AssertionResult same_bytes(const std::string& actual,
                                             const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto parted =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(parted.first - actual.begin());
    const std::size_t from = at < 16 ? 0 : at - 16;
    const auto around = [from](const std::string& s) {
        return ::testing::PrintToString(s.substr(std::min(from, s.size()), 48));
    };
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size()
           << " were expected; they part at byte " << at << ": from byte " << from << ", "
           << around(actual) << " where " << around(expected) << " was expected";
}
