// The progress line of a long copy, fitted to the terminal, and the line
// that says the copy is being made safe.

#include "transaction/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "text/readable_size.h"

namespace {

constexpr std::uint64_t kTotal = 2'900'000'000;
constexpr std::uint64_t kDone = 1'218'000'000;  // 42%

// The line as the terminal shows it: without the carriage return that
// starts it and the blanks that rub out a longer line before it.
std::string shown(const std::string& drawn) {
    EXPECT_EQ(drawn.substr(0, 1), "\r");
    const std::size_t end = drawn.find_last_not_of(' ');
    return drawn.substr(1, end == std::string::npos || end == 0 ? 0 : end);
}

// First the sizes go, then "rowgen: writing ", then the end of the path;
// the percentage stays, and the line never reaches the last column.
TEST(Progress, FitsTheLineShortOfTheLastColumnAndKeepsThePercentage) {
    const std::string path = "/home/someone/maps/Example.ini";
    const std::string sizes = " (" + readable_size(kDone, Rounding::down) + " of " +
                              readable_size(kTotal, Rounding::up) + ")";
    const std::string full = "rowgen: writing " + path + ": 42%" + sizes;
    const std::string long_path = "/home/someone/" + std::string(80, 'm') + "/Example.ini";
    struct Case {
        std::string path;
        int columns;
        std::string line;
    };
    const Case cases[] = {
        {path, 0, full},
        {path, 120, full},
        {path, static_cast<int>(full.size()) + 1, full},
        {path, static_cast<int>(full.size()), "rowgen: writing " + path + ": 42%"},
        {path, 56, "rowgen: writing " + path + ": 42%"},
        {path, 40, "42% " + path},
        {long_path, 40, ("42% " + long_path).substr(0, 39)},
        {long_path, 120, ("42% " + long_path).substr(0, 119)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        SCOPED_TRACE(c.columns);
        Progress progress = start_progress(c.path.c_str(), true, kTotal, 0);
        progress.columns = c.columns;
        const std::string drawn = progress_after(progress, kDone, kQuietCopyMs);
        EXPECT_EQ(shown(drawn), c.line);
        if (c.columns > 0) {
            EXPECT_LT(drawn.size() - 1, static_cast<std::size_t>(c.columns));
        }
    }
}

// A terminal that narrows during the copy: the blanks that rub out the wider
// line before stop short of the new last column, or they would wrap.
TEST(Progress, RubsOutNoFurtherThanATerminalThatNarrowed) {
    Progress progress = start_progress("Example.ini", true, kTotal, 0);
    progress.columns = 120;
    const std::string wide = progress_after(progress, kDone, kQuietCopyMs);
    ASSERT_GT(wide.size() - 1, 40u);
    progress.columns = 40;
    const std::string narrow = progress_after(progress, 0, kQuietCopyMs + kProgressEveryMs);
    EXPECT_EQ(narrow.size() - 1, 39u) << narrow;
}

TEST(Progress, DrawsAfterAQuietSecondThenAFewTimesASecondAndOnlyWhenWanted) {
    Progress unwanted = start_progress("Example.ini", false, kTotal, 0);
    EXPECT_EQ(progress_after(unwanted, kDone, 60'000), "");

    Progress progress = start_progress("Example.ini", true, kTotal, 0);
    EXPECT_EQ(progress_after(progress, kDone, kQuietCopyMs - 1), "");
    EXPECT_NE(progress_after(progress, 0, kQuietCopyMs), "");
    EXPECT_EQ(progress_after(progress, 0, kQuietCopyMs + kProgressEveryMs - 1), "");
    EXPECT_NE(progress_after(progress, 0, kQuietCopyMs + kProgressEveryMs), "");
}

// The flush of a long copy takes seconds too; a copy that showed nothing
// says nothing of it either.
TEST(Progress, SaysTheCopyIsMadeSafeOnlyWhenALineIsDrawn) {
    Progress quiet = start_progress("Example.ini", true, kTotal, 0);
    progress_after(quiet, kDone, kQuietCopyMs - 1);
    EXPECT_EQ(progress_syncing(quiet), "");
    EXPECT_EQ(progress_rubbed_out(quiet), "");

    struct Case {
        int columns;
        std::string line;
    };
    const Case cases[] = {
        {0, "rowgen: making Example.ini safe on disk"},
        {80, "rowgen: making Example.ini safe on disk"},
        {36, "making Example.ini safe on disk"},
        {24, "syncing Example.ini"},
        {12, "syncing Exa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        Progress progress = start_progress("Example.ini", true, kTotal, 0);
        progress.columns = c.columns;
        const std::string before = progress_after(progress, kDone, kQuietCopyMs);
        ASSERT_NE(before, "");
        const std::string drawn = progress_syncing(progress);
        EXPECT_EQ(shown(drawn), c.line);
        // What is left of the longer line before is rubbed out.
        EXPECT_GE(drawn.size(), before.size());
        std::string rub_out(c.line.size() + 2, ' ');
        rub_out.front() = '\r';
        rub_out.back() = '\r';
        EXPECT_EQ(progress_rubbed_out(progress), rub_out);
        EXPECT_EQ(progress_rubbed_out(progress), "") << "rubbed out twice";
    }
}

}  // namespace
