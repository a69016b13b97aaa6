// Runs rowgen on a pseudo-terminal, as at a console, to show that every text
// is on the screen before the program waits for an answer, and that the end
// of the input leaves the shell's prompt a line of its own. Text left in a
// buffer never arrives, and the test then fails at its deadline instead of
// hanging.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "forkpty.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCases = ROWGEN_E2E_CASES;
constexpr char kBinary[] = ROWGEN_BINARY;

// Far more than the program needs to show anything, even sanitized on a
// machine that is busy with other work.
constexpr auto kDeadline = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

// A file of tests/e2e, with the version being built put in for "{version}"
// (tests/e2e/README.md).
std::string read_case_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
    constexpr std::string_view kVersion = "{version}";
    for (std::size_t at = text.find(kVersion); at != std::string::npos;
         at = text.find(kVersion, at)) {
        text.replace(at, kVersion.size(), ROWGEN_VERSION);
    }
    return text;
}

// The terminal turns every line feed the program writes into CR LF.
std::string as_on_screen(const std::string& text) {
    std::string screen;
    for (const char c : text) {
        if (c == '\n') {
            screen += '\r';
        }
        screen += c;
    }
    return screen;
}

enum class Read { more, ended, timed_out };

// Waits until the terminal has output, the program has closed it, or the
// time is up; appends what arrived to `screen`.
Read read_some(int master, std::string& screen, Clock::time_point give_up) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
        if (left.count() <= 0) {
            return Read::timed_out;
        }
        pollfd ready{master, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            return Read::timed_out;
        }
        char chunk[4096];
        const ssize_t n = polled < 0 ? -1 : ::read(master, chunk, sizeof chunk);
        if (n <= 0) {
            return Read::ended;  // on Linux EIO: every copy of the terminal is closed
        }
        screen.append(chunk, static_cast<std::size_t>(n));
        return Read::more;
    }
}

// Reads until `screen` starts with `expected`. Returns false at the deadline,
// at the end of the output, or as soon as the screen shows something else.
bool read_until(int master, std::string& screen, const std::string& expected) {
    const auto give_up = Clock::now() + kDeadline;
    for (;;) {
        const std::size_t shared = std::min(screen.size(), expected.size());
        if (screen.compare(0, shared, expected, 0, shared) != 0) {
            return false;
        }
        if (screen.size() >= expected.size()) {
            return true;
        }
        if (read_some(master, screen, give_up) != Read::more) {
            return false;
        }
    }
}

// Reads until the program has closed the terminal; false at the deadline.
bool read_to_end(int master, std::string& screen) {
    const auto give_up = Clock::now() + kDeadline;
    Read read = Read::more;
    while (read == Read::more) {
        read = read_some(master, screen, give_up);
    }
    return read == Read::ended;
}

bool type(int master, const std::string& text) {
    return ::write(master, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Removes the directory and kills and reaps the program if the test ends
// before the program does.
struct Session {
    fs::path dir;
    pid_t pid = -1;
    int master = -1;
    ~Session() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (master >= 0) {
            ::close(master);
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Starts rowgen on a new pseudo-terminal `columns` wide (0: a size the
// terminal does not know) in a new temporary directory; `prepare`, when
// given, lays out the directory first.
void start_on_terminal(Session& session, void (*prepare)(const fs::path& dir) = nullptr,
                       unsigned short columns = 0) {
    std::string dir_name = (fs::temp_directory_path() / "rowgen-pty-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_name.data()), nullptr);
    session.dir = dir_name;
    if (prepare != nullptr) {
        prepare(session.dir);
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    session.pid = ::forkpty(&session.master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    ASSERT_GE(session.pid, 0) << "forkpty: " << std::strerror(errno);
    if (session.pid == 0) {
        if (::chdir(dir_name.c_str()) == 0) {
            ::execl(kBinary, "rowgen", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
}

TEST(Terminal, EveryTextIsVisibleBeforeTheProgramWaits) {
    const std::string banner = read_case_file(kCases / "banner.txt");
    const std::string menu = read_case_file(kCases / "menu.txt");
    ASSERT_FALSE(banner.empty() || menu.empty()) << "banner.txt and menu.txt in " << kCases;

    Session session;
    ASSERT_NO_FATAL_FAILURE(start_on_terminal(session));

    // Each answer goes in only once everything before it is on the screen;
    // the terminal echoes what is typed.
    std::string screen;
    std::string expected = as_on_screen(banner + menu);
    ASSERT_TRUE(read_until(session.master, screen, expected))
        << "on screen: " << ::testing::PrintToString(screen);
    ASSERT_TRUE(type(session.master, "1\n"));
    expected += as_on_screen("1\nEnter x coord: ");
    ASSERT_TRUE(read_until(session.master, screen, expected))
        << "on screen: " << ::testing::PrintToString(screen);
    ASSERT_TRUE(type(session.master, "5\n"));
    expected += as_on_screen("5\n" + menu);
    ASSERT_TRUE(read_until(session.master, screen, expected))
        << "on screen: " << ::testing::PrintToString(screen);
    ASSERT_TRUE(type(session.master, "0\n"));
    expected += as_on_screen("0\n");
    ASSERT_TRUE(read_to_end(session.master, screen)) << "rowgen did not end after 0";
    EXPECT_EQ(screen, expected);

    int status = 0;
    ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
    session.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_TRUE(fs::is_empty(session.dir)) << "quitting must leave no file";
}

// A typo at a prompt is named, and the same prompt comes back, so that the
// answer typed again lands where it was meant instead of being taken for a
// menu choice; a correction typed ahead on the same line lands there too.
TEST(Terminal, ARejectedAnswerIsAskedForAgain) {
    const std::string banner = read_case_file(kCases / "banner.txt");
    const std::string menu = read_case_file(kCases / "menu.txt");
    ASSERT_FALSE(banner.empty() || menu.empty()) << "banner.txt and menu.txt in " << kCases;

    Session session;
    ASSERT_NO_FATAL_FAILURE(start_on_terminal(session));
    const struct {
        std::string typed;
        std::string then_shown;  // after the echo of what was typed
    } steps[] = {
        {"1\n", "Enter x coord: "},
        {"1OO\n", "rowgen: not a number: 1OO\nEnter x coord: "},
        {"100\n", menu},
        {"2 xyz 200 5 1\n", "Enter y coord: rowgen: not a number: xyz\nEnter y coord: " + menu +
                                "How many lines? " + menu},
        {"6\n", "\nGenerating...\n\n"},
    };
    // At a terminal the run ends by saying what it did, with the full path.
    const std::string appended = "rowgen: appended 1 object line (192 bytes) to " +
                                 fs::canonical(session.dir).string() + "/Example.ini\n";
    std::string screen;
    std::string expected = as_on_screen(banner + menu);
    ASSERT_TRUE(read_until(session.master, screen, expected))
        << "on screen: " << ::testing::PrintToString(screen);
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.typed));
        ASSERT_TRUE(type(session.master, step.typed));
        expected += as_on_screen(step.typed + step.then_shown);
        ASSERT_TRUE(read_until(session.master, screen, expected))
            << "on screen: " << ::testing::PrintToString(screen);
    }
    ASSERT_TRUE(read_to_end(session.master, screen)) << "rowgen did not end after 6";
    EXPECT_EQ(screen, expected + as_on_screen(appended));

    int status = 0;
    ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
    session.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    std::ifstream written(session.dir / "Example.ini", std::ios::binary);
    const std::string copy(std::istreambuf_iterator<char>(written),
                           std::istreambuf_iterator<char>{});
    const std::string last_line = "[mapobjects]\r\n100,200,,,,0,0\r\n";
    EXPECT_TRUE(copy.size() > last_line.size() &&
                copy.compare(copy.size() - last_line.size(), last_line.size(), last_line) == 0)
        << "Example.ini: " << ::testing::PrintToString(copy);
}

// Ctrl-D echoes nothing, so where the input ends after a number prompt the
// cursor is still on the prompt's line: rowgen ends that line, so that the
// shell's prompt starts on its own. Where its last text ended the line (the
// menu, the hints of a word prompt) it adds nothing. Output to a pipe or a
// file never gets the line break; tests/e2e/end_of_input_at_* hold that.
TEST(Terminal, EndOfInputLeavesTheCursorAtTheStartOfALine) {
    const std::string banner = read_case_file(kCases / "banner.txt");
    const std::string menu = read_case_file(kCases / "menu.txt");
    ASSERT_FALSE(banner.empty() || menu.empty()) << "banner.txt and menu.txt in " << kCases;
    const struct {
        std::string typed;  // after the first menu, before Ctrl-D
        std::string shown;  // then on the screen while rowgen waits
        std::string added;  // what rowgen writes once the input has ended
    } cases[] = {
        {"5\n", "5\nHow many lines? ", "\n"},
        {"1\n", "1\nEnter x coord: ", "\n"},
        {"", "", ""},
        {"8\n",
         "8\nEnter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
         "AfterShips,AfterGauges,AfterChat,TopMost\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.typed));
        Session session;
        ASSERT_NO_FATAL_FAILURE(start_on_terminal(session));
        std::string screen;
        const std::string expected = as_on_screen(banner + menu + c.shown);
        ASSERT_TRUE(read_until(session.master, screen, as_on_screen(banner + menu)))
            << "on screen: " << ::testing::PrintToString(screen);
        ASSERT_TRUE(type(session.master, c.typed));
        ASSERT_TRUE(read_until(session.master, screen, expected))
            << "on screen: " << ::testing::PrintToString(screen);
        ASSERT_TRUE(type(session.master, "\x04"));  // Ctrl-D at the start of a line
        ASSERT_TRUE(read_to_end(session.master, screen)) << "rowgen did not end at Ctrl-D";
        EXPECT_EQ(screen, expected + as_on_screen(c.added));

        int status = 0;
        ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
        session.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_TRUE(fs::is_empty(session.dir)) << "the end of the input must leave no file";
    }
}

// A copy that takes more than a second (here: into a FIFO that the test
// reads slowly) shows how far it has got on one line, drawn again in place,
// never as wide as the terminal (a line that reaches the last column wraps
// and piles up), and rubbed out when the copy is done; then the run says
// what it appended. Where the terminal does not say its width, the line is
// whole.
TEST(Terminal, ALongCopyShowsItsProgressOnOneLineThatFits) {
    for (const unsigned short columns : {0, 40, 56, 120}) {
        SCOPED_TRACE(columns);
        Session session;
        ASSERT_NO_FATAL_FAILURE(start_on_terminal(
            session,
            [](const fs::path& dir) {
                ASSERT_EQ(::mkfifo((dir / "Example.ini").c_str(), 0600), 0) << std::strerror(errno);
            },
            columns));
        const int reader = ::open((session.dir / "Example.ini").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        std::string screen;
        const std::string menu = read_case_file(kCases / "menu.txt");
        // Longer than the other tests' deadline: the copy itself takes seconds.
        const auto give_up = Clock::now() + std::chrono::seconds(60);
        while (screen.find(as_on_screen(menu)) == std::string::npos &&
               read_some(session.master, screen, give_up) == Read::more) {
        }
        ASSERT_TRUE(type(session.master, "5 250000 6\n"));  // about 3 MB
        // At most 1.6 MB a second: two seconds at the least.
        std::size_t taken = 0;
        bool ended = false;
        char chunk[16384];
        while (!ended && Clock::now() < give_up) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            taken += n > 0 ? static_cast<std::size_t>(n) : 0;
            ended = read_some(session.master, screen,
                              Clock::now() + std::chrono::milliseconds(10)) == Read::ended;
        }
        for (ssize_t n = 1; n > 0;) {  // what is still in the FIFO
            n = ::read(reader, chunk, sizeof chunk);
            taken += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        ::close(reader);
        ASSERT_TRUE(ended) << "rowgen did not end; on screen: " << ::testing::PrintToString(screen);
        int status = 0;
        ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
        session.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_GT(taken, 3'000'000u);

        const std::string generating = as_on_screen("\nGenerating...\n\n");
        const std::size_t after = screen.find(generating);
        ASSERT_NE(after, std::string::npos) << ::testing::PrintToString(screen);
        const std::string appended = "rowgen: appended 250000 object lines (";
        const std::size_t told = screen.find(appended, after);
        ASSERT_NE(told, std::string::npos) << ::testing::PrintToString(screen);
        EXPECT_EQ(screen.substr(screen.size() - 14), "/Example.ini\r\n");
        const std::string shown =
            screen.substr(after + generating.size(), told - after - generating.size());
        EXPECT_EQ(shown.find('\n'), std::string::npos) << "a line break: the line was not redrawn";
        // Each drawing starts with a carriage return; the percentage is in all.
        std::size_t drawn = 0;
        std::size_t widest = 0;
        for (std::size_t at = shown.find('\r'); at != std::string::npos;) {
            const std::size_t next = shown.find('\r', at + 1);
            const std::string line =
                shown.substr(at + 1, (next == std::string::npos ? shown.size() : next) - at - 1);
            if (line.find_first_not_of(' ') != std::string::npos) {
                EXPECT_NE(line.find('%'), std::string::npos) << ::testing::PrintToString(line);
                ++drawn;
            }
            widest = std::max(widest, line.size());
            at = next;
        }
        EXPECT_GT(drawn, 0u) << ::testing::PrintToString(shown);
        if (columns > 0) {
            EXPECT_LT(widest, columns) << ::testing::PrintToString(shown);
        } else {
            EXPECT_NE(shown.find("\rrowgen: writing Example.ini: "), std::string::npos)
                << ::testing::PrintToString(shown);
        }
        // The last thing before the closing line: blanks over the line, the
        // cursor at its start.
        const std::size_t last = shown.rfind('\r', shown.size() - 2);
        ASSERT_NE(last, std::string::npos);
        const std::size_t width = shown.size() - last - 2;
        EXPECT_EQ(shown.substr(last), "\r" + std::string(width, ' ') + "\r")
            << ::testing::PrintToString(shown);
    }
}

}  // namespace
