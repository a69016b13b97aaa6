// Runs the built rowgen once per case folder in tests/e2e and compares its
// standard output, standard error, exit status and Example.ini byte for byte
// with what the folder expects. tests/e2e/README.md describes the folders.
//
// ROWGEN_E2E_BINARY, when set, names another build of the same sources to
// run instead, such as the static release build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected_texts.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "version_note.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

const fs::path kCases = ROWGEN_E2E_CASES;
const std::string kBinary = environment_variable("ROWGEN_E2E_BINARY").value_or(ROWGEN_BINARY);

// A run that takes longer than this is taken for a hang.
constexpr auto kDeadline = std::chrono::seconds(30);

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Shows bytes so that tabs, CR, LF and bytes above 127 can be told apart.
std::string escaped(const std::string& bytes) {
    std::string shown;
    for (const unsigned char c : bytes) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\\') {
            shown += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Outputs repeat the menu many times, so a plain dump of both texts hides
// where they part; this names the first differing byte and its surroundings.
::testing::AssertionResult same_bytes(const char* what, const std::string& expected,
                                      const std::string& actual) {
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        ++at;
    }
    const std::size_t from = at < 60 ? 0 : at - 60;
    const auto line = 1 + std::count(expected.begin(), expected.begin() + at, '\n');
    return ::testing::AssertionFailure()
           << what << " differs at byte " << at << " (line " << line << "; expected "
           << expected.size() << " bytes, got " << actual.size() << ")\n  expected: ..."
           << escaped(expected.substr(from, 120)) << "\n  actual:   ..."
           << escaped(actual.substr(from, 120));
}

// Where the words are the system's own ("{reason}" in the expectation),
// anything up to the end of the line will do; the rest must match exactly.
std::string with_reasons_from(const std::string& expected, const std::string& actual) {
    constexpr std::string_view kReason = "{reason}";
    std::string result;
    std::size_t from = 0;
    std::size_t at = 0;  // in actual
    for (std::size_t hole = expected.find(kReason); hole != std::string::npos;
         hole = expected.find(kReason, from)) {
        const std::string literal = expected.substr(from, hole - from);
        if (actual.compare(at, literal.size(), literal) != 0) {
            return expected;  // differs before the reason: show it as it stands
        }
        at += literal.size();
        const std::size_t end = std::min(actual.find('\n', at), actual.size());
        result += literal + actual.substr(at, end - at);
        at = end;
        from = hole + kReason.size();
    }
    return result + expected.substr(from);
}

// Windows ends each line on the console with CR LF; the dialogue's texts are
// compared as if read in text mode.
std::string as_text(std::string bytes) {
#ifdef _WIN32
    replace_all(bytes, "\r\n", "\n");
#endif
    return bytes;
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kCases, error)) {
        if (entry.is_directory()) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

class EndToEnd : public ::testing::TestWithParam<std::string> {};

// The case's arguments: one per line of `args`, so that "\n" alone is one
// empty argument; none without the file.
Arguments case_arguments(const fs::path& dir) {
    Arguments arguments;
    const std::optional<std::string> lines = read_file(dir / "args");
    for (std::size_t from = 0; lines && from < lines->size();) {
        const std::size_t end = std::min(lines->find('\n', from), lines->size());
        arguments.push_back(lines->substr(from, end - from));
        from = end + 1;
    }
    return arguments;
}

// A case file with "{version}" standing for the version being built, so that
// a new version needs no change to any case, and "{version-note}" for what
// --version adds after it (the commit, in a build that is not the release's).
std::optional<std::string> read_case_file(const fs::path& path) {
    std::optional<std::string> bytes = read_file(path);
    if (bytes) {
        replace_all(*bytes, "{version}", ROWGEN_VERSION);
        replace_all(*bytes, "{version-note}", ROWGEN_VERSION_NOTE);
    }
    return bytes;
}

TEST_P(EndToEnd, MatchesExpectedBytes) {
    const fs::path dir = kCases / GetParam();
    const std::optional<std::string> banner = read_case_file(kCases / "banner.txt");
    const std::optional<std::string> menu = read_case_file(kCases / "menu.txt");
    std::optional<std::string> expected_out = read_case_file(dir / "stdout");
    ASSERT_TRUE(banner && menu) << "banner.txt and menu.txt must be in " << kCases;
    ASSERT_TRUE(expected_out) << "a case needs a stdout file";
    ASSERT_TRUE(fs::is_regular_file(dir / "stdin")) << "a case needs a stdin file";
    replace_all(*expected_out, "{banner}", *banner);
    replace_all(*expected_out, "{menu}", *menu);
#ifdef _WIN32
    // The reasons in diagnostics are the system's own words.
    const std::string expected_err = read_case_file(dir / "stderr-windows")
                                         .value_or(read_case_file(dir / "stderr").value_or(""));
#else
    const std::string expected_err = read_case_file(dir / "stderr").value_or("");
#endif
    const int expected_status = std::stoi(read_file(dir / "status").value_or("0"));
    const std::optional<std::string> before = read_case_file(dir / "before.ini");
    std::optional<std::string> after = read_case_file(dir / "after.ini");
#ifdef _WIN32
    // Words kept in the ANSI code page, or refused there.
    if (const std::optional<std::string> code_page = read_file(dir / "windows-code-page")) {
        if (std::stoul(*code_page) != GetACP()) {
            GTEST_SKIP() << "written for the ANSI code page " << std::stoul(*code_page)
                         << "; this system's is " << GetACP();
        }
    }
    if (std::optional<std::string> in_code_page = read_case_file(dir / "after-windows.ini")) {
        after = in_code_page;
    }
#endif
    const bool before_dir = fs::exists(dir / "before-dir");

    const ScratchFolder scratch("rowgen-e2e");
    ASSERT_FALSE(scratch.path().empty()) << "cannot make a temporary directory";
    const fs::path cwd = scratch.path() / "cwd";
    fs::create_directory(cwd);
    const fs::path example = cwd / "Example.ini";
    if (before_dir) {
        fs::create_directory(example);
    } else if (before) {
        write_file(example, *before);
    }

    const ProgramRun run =
        run_program(kBinary, cwd, dir / "stdin", scratch.path(), kDeadline, case_arguments(dir));
    ASSERT_TRUE(run.started) << kBinary << " could not be started: " << run.why_not;
    ASSERT_TRUE(run.finished) << "rowgen did not end within the deadline";
    ASSERT_TRUE(run.exited) << "rowgen ended by signal " << run.status << "; stderr: " << run.err;
    EXPECT_EQ(run.status, expected_status);
    EXPECT_TRUE(same_bytes("stdout", *expected_out, as_text(run.out)));
    const std::string err = as_text(run.err);
    EXPECT_TRUE(same_bytes("stderr", with_reasons_from(expected_err, err), err));

    if (before_dir) {
        EXPECT_TRUE(fs::is_directory(example));
        EXPECT_TRUE(fs::is_empty(example)) << "Example.ini/ was written into";
    } else if (after) {
        const std::optional<std::string> written = read_file(example);
        ASSERT_TRUE(written) << "Example.ini is missing";
        EXPECT_TRUE(same_bytes("Example.ini", *after, *written));
    } else {
        EXPECT_FALSE(fs::exists(example)) << "Example.ini should not exist";
    }
    for (const auto& entry : fs::directory_iterator(cwd)) {
        EXPECT_EQ(entry.path().filename(), "Example.ini") << "stray file left behind";
    }
}

// The forms of the command line that the case folders leave out. Every run
// is given answers that would write a copy, and none may: help, the version
// and a usage error end the run before the dialogue. The texts are those of
// the folders "help" and "version" and the line of an unknown argument.
TEST(Arguments, EachFormIsAnsweredBeforeTheDialogue) {
    const std::optional<std::string> help = read_case_file(kCases / "help" / "stdout");
    const std::optional<std::string> version = read_case_file(kCases / "version" / "stdout");
    ASSERT_TRUE(help && version) << "the cases help and version must be in " << kCases;
    const auto unknown = [](const std::string& shown) {
        return "rowgen: unknown argument \"" + shown +
               "\" (rowgen takes none and always writes Example.ini; see rowgen --help)\n";
    };
    const struct {
        Arguments arguments;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        {{"-h"}, *help, "", 0},
        {{"/?"}, *help, "", 0},
        {{"--help", "--version"}, *help, "", 0},
        {{"--version", "-h"}, *version, "", 0},
        // An unknown argument is named wherever it stands.
        {{"--help", "out.ini"}, "", unknown("out.ini"), 2},
        {{"--help", "-x", "y"}, "", unknown("-x"), 2},
        // After "--" nothing is an option, and the program takes no operands.
        {{"--", "--help"}, "", unknown("--help"), 2},
        {{"--", "--"}, "", unknown("--"), 2},
        {{""}, "", unknown(""), 2},
        {{"--HELP"}, "", unknown("--HELP"), 2},
        {{"-help"}, "", unknown("-help"), 2},
        {{"a b"}, "", unknown("a b"), 2},
        {{"caf\xc3\xa9.ini"}, "", unknown("caf\xc3\xa9.ini"), 2},
        {{"\x1b[2J"}, "", unknown("\\x1b[2J"), 2},
        // Named as typed, on Windows too, where the ANSI code page would turn
        // them into "Omega.txt" and "??.txt", and its best fit would turn the
        // full-width look-alike of --version into the option. A control that
        // turns text around is shown escaped.
        {{"\u03a9mega.txt"}, "", unknown("\u03a9mega.txt"), 2},
        {{"\u65e5\u672c.txt"}, "", unknown("\u65e5\u672c.txt"), 2},
        {{"\uff0d\uff0d\uff56\uff45\uff52\uff53\uff49\uff4f\uff4e"},
         "",
         unknown("\uff0d\uff0d\uff56\uff45\uff52\uff53\uff49\uff4f\uff4e"),
         2},
        {{"\u202etxt.ini"}, "", unknown("\\u202etxt.ini"), 2},
        // Often a path, as Explorer passes a file dropped on rowgen.exe: its
        // backslashes stay as they are.
        {{"C:\\maps\\harbour.txt"}, "", unknown("C:\\maps\\harbour.txt"), 2},
        // A long one is cut, and only where it is longer than is shown.
        {{std::string(expected::kShownBytes, 'a')},
         "",
         unknown(expected::shown_cut(std::string(expected::kShownBytes, 'a'))),
         2},
        {{std::string(expected::kShownBytes + 1, 'a')},
         "",
         unknown(expected::shown_cut(std::string(expected::kShownBytes + 1, 'a'))),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const ScratchFolder scratch("rowgen-e2e");
        ASSERT_FALSE(scratch.path().empty()) << "cannot make a temporary directory";
        const fs::path cwd = scratch.path() / "cwd";
        fs::create_directory(cwd);
        write_file(scratch.path() / "stdin", "1 100 5 1 6\n");
        const ProgramRun run = run_program(kBinary, cwd, scratch.path() / "stdin", scratch.path(),
                                           kDeadline, c.arguments);
        ASSERT_TRUE(run.started) << "rowgen could not be started: " << run.why_not;
        ASSERT_TRUE(run.finished) << "rowgen did not end within the deadline";
        ASSERT_TRUE(run.exited) << "rowgen ended by signal " << run.status;
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(same_bytes("stdout", c.out, as_text(run.out)));
        EXPECT_TRUE(same_bytes("stderr", c.err, as_text(run.err)));
        EXPECT_TRUE(fs::is_empty(cwd)) << "a file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
