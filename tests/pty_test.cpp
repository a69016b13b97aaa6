// Runs rowgen on a pseudo-terminal, as at a console, to show that every text
// is on the screen before the program waits for an answer, and that the end
// of the input leaves the shell's prompt a line of its own. Text left in a
// buffer never arrives, and the test then fails at its deadline instead of
// hanging.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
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
#include <vector>

#include "definition/settings.h"
#include "expected_texts.h"
#include "forkpty.h"
#include "plain_copy.h"
#include "sessions.h"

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

// The prompt of option `choice`.
std::string prompt(int choice) {
    return std::string(expected::prompt(choice));
}

// The size of the copy that "5 1 6" appends: one line, nothing else answered.
std::size_t one_line_copy_size() {
    GeneratorSettings one;
    one.line_count = 1;
    return plain::copy(one).size();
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
    int output_master = -1;  // of standard output's own terminal, if it has one
    ~Session() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const int fd : {master, output_master}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// The standard streams that are not the terminal: standard input read from
// the file "stdin" holding `input`, when given; standard output and error
// written to the files "stdout" and "stderr" of the directory; or standard
// output on a terminal of its own, `output_columns` wide.
struct Elsewhere {
    const char* input = nullptr;
    bool output = false;
    bool error = false;
    unsigned short output_columns = 0;
};

// Starts rowgen on a new pseudo-terminal `columns` wide (0: a size the
// terminal does not know) in a new temporary directory, with TERM set to
// `term`; `prepare`, when given, lays out the directory first.
void start_on_terminal(Session& session, void (*prepare)(const fs::path& dir) = nullptr,
                       unsigned short columns = 0, const char* term = "xterm",
                       const std::vector<std::string>& below = {},
                       const Elsewhere& elsewhere = {}) {
    std::string dir_name = (fs::temp_directory_path() / "rowgen-pty-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir_name.data()), nullptr);
    session.dir = dir_name;
    if (prepare != nullptr) {
        prepare(session.dir);
    }
    const std::string input_name = (session.dir / "stdin").string();
    const std::string output_name = (session.dir / "stdout").string();
    const std::string error_name = (session.dir / "stderr").string();
    if (elsewhere.input != nullptr) {
        std::ofstream(input_name, std::ios::binary) << elsewhere.input;
    }
    int output_slave = -1;
    if (elsewhere.output_columns > 0) {
        winsize output_size{};
        output_size.ws_row = 24;
        output_size.ws_col = elsewhere.output_columns;
        ASSERT_EQ(::openpty(&session.output_master, &output_slave, nullptr, nullptr, &output_size),
                  0)
            << std::strerror(errno);
    }
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    session.pid = ::forkpty(&session.master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    ASSERT_GE(session.pid, 0) << "forkpty: " << std::strerror(errno);
    if (session.pid == 0) {
        // The keys' signals as a shell on a terminal leaves them: a suite
        // started as a script's background job, or under nohup, hands them
        // down ignored, and rowgen keeps an ignored signal ignored.
        for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
            ::signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setenv("TERM", term, 1);
        const auto redirect = [](bool wanted, const std::string& name, int flags, int to) {
            const int fd = wanted ? ::open(name.c_str(), flags, 0600) : -1;
            return !wanted || (fd >= 0 && ::dup2(fd, to) == to && ::close(fd) == 0);
        };
        if (!redirect(elsewhere.input != nullptr, input_name, O_RDONLY, 0) ||
            !redirect(elsewhere.output, output_name, O_WRONLY | O_CREAT | O_TRUNC, 1) ||
            !redirect(elsewhere.error, error_name, O_WRONLY | O_CREAT | O_TRUNC, 2)) {
            ::_exit(127);
        }
        if (output_slave >= 0 && (::dup2(output_slave, 1) != 1 || ::close(output_slave) != 0 ||
                                  ::close(session.output_master) != 0)) {
            ::_exit(127);
        }
        // Down into `below` one folder at a time: its whole path may be too
        // long for one call.
        bool there = ::chdir(dir_name.c_str()) == 0;
        for (const std::string& folder : below) {
            there = there && ::chdir(folder.c_str()) == 0;
        }
        if (there) {
            ::execl(kBinary, "rowgen", static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    if (output_slave >= 0) {
        ::close(output_slave);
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
        {"1\n", prompt(1)},
        {"1OO\n", "rowgen: not a number: 1OO\n" + prompt(1)},
        {"100\n", menu},
        {"2 xyz 200 5 1\n",
         prompt(2) + "rowgen: not a number: xyz\n" + prompt(2) + menu + prompt(5) + menu},
        {"6\n", std::string(expected::kGenerating)},
    };
    // The row the steps answer, and its copy.
    GeneratorSettings row;
    row.x_coord = 100;
    row.y_coord = 200;
    row.line_count = 1;
    const std::string copy = plain::copy(row);
    // At a terminal the run ends by saying what it did, with the full path.
    const std::string appended =
        expected::appended(1, copy.size(), fs::canonical(session.dir).string() + "/Example.ini");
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
    EXPECT_EQ(
        std::string(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>{}),
        copy);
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

// What a file of the session's directory holds.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a person types the answers is standard input's to say, and only
// standard output's cursor is left on a prompt's line: a script's answers
// that end on a terminal still fail, Ctrl-D typed with the output sent to a
// file still is a quiet way out, and the line break goes only to a terminal.
TEST(Terminal, TheInputSaysWhoAnswersAndTheOutputWhetherALineIsLeftOpen) {
    const std::string shown =
        read_case_file(kCases / "banner.txt") + read_case_file(kCases / "menu.txt");
    ASSERT_FALSE(shown.empty()) << "banner.txt and menu.txt in " << kCases;
    const std::string ended(expected::kAnswersEnded);
    const struct {
        const char* name;
        Elsewhere elsewhere;
        std::string screen;  // all that the terminal shows, the typed echo included
        std::string file;    // what the stream sent to a file holds
        int status;
    } cases[] = {
        {"answers from a file", {"5\n"}, shown + prompt(5) + "\n" + ended, "", 1},
        {"output to a file", {nullptr, true}, "5\n", shown + prompt(5), 0},
        {"errors to a file", {nullptr, false, true}, shown + "5\n" + prompt(5) + "\n", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        ASSERT_NO_FATAL_FAILURE(start_on_terminal(session, nullptr, 0, "xterm", {}, c.elsewhere));
        std::string screen;
        if (c.elsewhere.input == nullptr) {
            // Typed after the menu where the echo would land inside it.
            ASSERT_TRUE(c.elsewhere.output ||
                        read_until(session.master, screen, as_on_screen(shown)))
                << "on screen: " << ::testing::PrintToString(screen);
            ASSERT_TRUE(type(session.master, "5\n"));
            ASSERT_TRUE(c.elsewhere.output ||
                        read_until(session.master, screen, as_on_screen(shown + "5\n" + prompt(5))))
                << "on screen: " << ::testing::PrintToString(screen);
            ASSERT_TRUE(type(session.master, "\x04"));
        }
        ASSERT_TRUE(read_to_end(session.master, screen)) << "rowgen did not end";
        EXPECT_EQ(screen, as_on_screen(c.screen));
        int status = 0;
        ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
        session.pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
            << "wait status " << status;
        EXPECT_EQ(contents(session.dir / (c.elsewhere.output ? "stdout" : "stderr")), c.file);
        EXPECT_FALSE(fs::exists(session.dir / "Example.ini"));
    }
}

// In a folder whose path is longer than PATH_MAX, the closing line still
// names the whole path, not just Example.ini.
TEST(Terminal, TheClosingLineNamesAFolderLongerThanPathMax) {
    const std::vector<std::string> below(50, std::string(100, 'd'));
    Session session;
    ASSERT_NO_FATAL_FAILURE(start_on_terminal(
        session,
        [](const fs::path& dir) {
            int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            for (int i = 0; i < 50 && at >= 0; ++i) {
                const std::string name(100, 'd');
                ASSERT_EQ(::mkdirat(at, name.c_str(), 0700), 0) << std::strerror(errno);
                const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
                ::close(at);
                at = next;
            }
            ASSERT_GE(at, 0) << std::strerror(errno);
            ::close(at);
        },
        0, "xterm", below));
    std::string expected_path = fs::canonical(session.dir).string();
    for (const std::string& folder : below) {
        expected_path += "/" + folder;
    }
    ASSERT_GT(expected_path.size(), 4096u);
    std::string screen;
    const std::string menu = as_on_screen(read_case_file(kCases / "menu.txt"));
    const auto give_up = Clock::now() + kDeadline;
    while (screen.find(menu) == std::string::npos &&
           read_some(session.master, screen, give_up) == Read::more) {
    }
    ASSERT_TRUE(type(session.master, "5 1 6\n"));
    ASSERT_TRUE(read_to_end(session.master, screen)) << ::testing::PrintToString(screen);
    EXPECT_NE(screen.find(as_on_screen(
                  expected::appended(1, one_line_copy_size(), expected_path + "/Example.ini"))),
              std::string::npos)
        << ::testing::PrintToString(screen.substr(screen.size() > 200 ? screen.size() - 200 : 0));
    int status = 0;
    ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
    session.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A folder named to retitle the window, turn the text red and forge a line
// of rowgen's own: the closing line names it as one line that does nothing.
TEST(Terminal, TheClosingLineShowsAHostileFolderNameAsOneHarmlessLine) {
    static const std::string kHostile = "x\x1b]0;PWNED\x07\x1b[31mRED\nrowgen: FAKE";
    Session session;
    ASSERT_NO_FATAL_FAILURE(start_on_terminal(
        session, [](const fs::path& dir) { ASSERT_TRUE(fs::create_directory(dir / kHostile)); }, 0,
        "xterm", {kHostile}));
    std::string screen;
    const std::string menu = as_on_screen(read_case_file(kCases / "menu.txt"));
    const auto give_up = Clock::now() + kDeadline;
    while (screen.find(menu) == std::string::npos &&
           read_some(session.master, screen, give_up) == Read::more) {
    }
    ASSERT_TRUE(type(session.master, "5 1 6\n"));
    ASSERT_TRUE(read_to_end(session.master, screen)) << ::testing::PrintToString(screen);
    const std::string shown = fs::canonical(session.dir).string() +
                              "/x\\x1b]0;PWNED\\x07\\x1b[31mRED\\x0arowgen: FAKE/Example.ini";
    const std::string line = as_on_screen(expected::appended(1, one_line_copy_size(), shown));
    const std::size_t told = screen.find(line);
    ASSERT_NE(told, std::string::npos) << ::testing::PrintToString(screen);
    EXPECT_EQ(told + line.size(), screen.size()) << ::testing::PrintToString(screen.substr(told));
    EXPECT_EQ(screen.find('\x1b', told), std::string::npos) << "an escape reached the terminal";
    int status = 0;
    ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
    session.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

// A copy of Example.ini as a FIFO, which the test reads at its own pace, on
// a terminal `columns` wide of kind `term`.
struct FifoCopy {
    Session session;
    int reader = -1;
    std::string screen;
    std::size_t taken = 0;    // bytes read from the FIFO
    bool copy_ended = false;  // the FIFO's writer closed it

    ~FifoCopy() {
        if (reader >= 0) {
            ::close(reader);
        }
    }

    // Starts rowgen and types the answers for a copy of about 3 MB, which
    // takes two seconds at the least as read_slowly_until_shown reads it.
    // Standard output goes to the terminal, or as `elsewhere` says; then
    // the answers are typed at once.
    void start(unsigned short columns, const char* term, const Elsewhere& elsewhere = {}) {
        const bool output_elsewhere = elsewhere.output || elsewhere.output_columns > 0;
        ASSERT_NO_FATAL_FAILURE(start_on_terminal(
            session,
            [](const fs::path& dir) {
                ASSERT_EQ(::mkfifo((dir / "Example.ini").c_str(), 0600), 0) << std::strerror(errno);
            },
            columns, term, {}, elsewhere));
        reader = ::open((session.dir / "Example.ini").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        const std::string menu = read_case_file(kCases / "menu.txt");
        const auto give_up = Clock::now() + kDeadline;
        while (!output_elsewhere && screen.find(as_on_screen(menu)) == std::string::npos &&
               read_some(session.master, screen, give_up) == Read::more) {
        }
        ASSERT_TRUE(type(session.master, "5 250000 6\n"));
    }

    // Reads what the FIFO holds now; notes when the copy has ended.
    void read_fifo() {
        char chunk[16384];
        ssize_t n = 0;
        while ((n = ::read(reader, chunk, sizeof chunk)) > 0) {
            taken += static_cast<std::size_t>(n);
        }
        copy_ended |= n == 0 && taken > 0;
    }

    // Reads the FIFO slowly (at most 1.6 MB a second) until the terminal
    // shows `shown`, or the copy or the terminal ends.
    bool read_slowly_until_shown(const std::string& shown, Clock::time_point give_up) {
        char chunk[16384];
        while (screen.find(shown) == std::string::npos && Clock::now() < give_up) {
            const auto next = Clock::now() + std::chrono::milliseconds(10);
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            taken += n > 0 ? static_cast<std::size_t>(n) : 0;
            while (Clock::now() < next) {
                if (read_some(session.master, screen, next) == Read::ended) {
                    return false;
                }
            }
        }
        return screen.find(shown) != std::string::npos;
    }

    // The wait status of rowgen once it has ended, or -1 at the deadline.
    int ended(std::chrono::seconds limit) {
        const auto give_up = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < give_up) {
            if (::waitpid(session.pid, &status, WNOHANG) == session.pid) {
                session.pid = -1;
                return status;
            }
            read_fifo();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
};

// A copy that takes more than a second (here: into a FIFO that the test
// reads slowly) shows how far it has got on one line, drawn again in place,
// never as wide as the terminal (a line that reaches the last column wraps
// and piles up), and rubbed out when the copy is done; then the run says
// what it appended. Where the terminal does not say its width, the line is
// whole. A terminal that obeys ESC [ J gets each line with the cursor left
// at its start and the rest of the screen erased, so that nothing of it can
// stay whatever the terminal did to it meanwhile; a dumb one gets blanks.
// A terminal that can erase or not (TERM), and its width (0: unknown).
struct ProgressTerminal {
    const char* term;
    unsigned short columns;
};

class ProgressOn : public ::testing::TestWithParam<ProgressTerminal> {};

TEST_P(ProgressOn, ALongCopyShowsItsProgressOnOneLineThatFits) {
    const char* const term = GetParam().term;
    const unsigned short columns = GetParam().columns;
    const bool erases = std::string(term) != "dumb";
    FifoCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy.start(columns, term));
    // Longer than the other tests' deadline: the copy itself takes seconds.
    const auto give_up = Clock::now() + std::chrono::seconds(60);
    EXPECT_FALSE(copy.read_slowly_until_shown("\x01", give_up));  // to the end
    copy.read_fifo();
    const std::string& screen = copy.screen;
    const int status = copy.ended(std::chrono::seconds(10));
    ASSERT_NE(status, -1) << "rowgen did not end; on screen: " << ::testing::PrintToString(screen);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_GT(copy.taken, 3'000'000u);

    const std::string generating = as_on_screen(std::string(expected::kGenerating));
    const std::size_t after = screen.find(generating);
    ASSERT_NE(after, std::string::npos) << ::testing::PrintToString(screen);
    const std::string appended = "rowgen: appended 250000 object lines (";
    const std::size_t told = screen.find(appended, after);
    ASSERT_NE(told, std::string::npos) << ::testing::PrintToString(screen);
    EXPECT_EQ(screen.substr(screen.size() - 14), "/Example.ini\r\n");
    const std::string shown =
        screen.substr(after + generating.size(), told - after - generating.size());
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "a line break: the line was not redrawn";
    const std::string erase = "\x1b[J";
    // Each drawing starts with a carriage return; the percentage is in all.
    std::size_t drawn = 0;
    std::size_t widest = 0;
    for (std::size_t at = shown.find('\r'); at != std::string::npos;) {
        const std::size_t next = shown.find('\r', at + 1);
        std::string line =
            shown.substr(at + 1, (next == std::string::npos ? shown.size() : next) - at - 1);
        if (erases && line.size() >= erase.size() &&
            line.compare(line.size() - erase.size(), erase.size(), erase) == 0) {
            line.resize(line.size() - erase.size());
        }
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
    if (erases) {
        // Each drawing ends by erasing below it and going back to its
        // start; the last thing before the closing line erases it.
        EXPECT_EQ(shown.find(' ' + std::string(8, ' ')), std::string::npos)
            << "blanks where ESC [ J rubs out: " << ::testing::PrintToString(shown);
        EXPECT_EQ(shown.substr(shown.size() - 4), "\r" + erase) << ::testing::PrintToString(shown);
        return;
    }
    // The last thing before the closing line: blanks over the line,
    // the cursor at its start.
    const std::size_t last = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(last, std::string::npos);
    const std::size_t width = shown.size() - last - 2;
    EXPECT_EQ(shown.substr(last), "\r" + std::string(width, ' ') + "\r")
        << ::testing::PrintToString(shown);
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << "an escape to a dumb terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ProgressOn,
    ::testing::Values(ProgressTerminal{"dumb", 0}, ProgressTerminal{"dumb", 40},
                      ProgressTerminal{"dumb", 56}, ProgressTerminal{"dumb", 120},
                      ProgressTerminal{"xterm", 0}, ProgressTerminal{"xterm", 40},
                      ProgressTerminal{"xterm", 56}, ProgressTerminal{"xterm", 120}),
    [](const ::testing::TestParamInfo<ProgressTerminal>& info) {
        return std::string(info.param.term) + "_" + std::to_string(info.param.columns) + "Columns";
    });

// The progress line is drawn on standard error and fitted to its terminal's
// width, whatever standard output is: a file, or a terminal of another
// width, which must not stand in for one that cannot tell its own.
TEST(Terminal, TheProgressLineFitsTheTerminalOfStandardError) {
    const struct {
        const char* name;
        unsigned short columns;  // standard error's, 0 when unknown
        Elsewhere output;
    } cases[] = {
        {"output to a file", 40, {nullptr, true}},
        {"output on a terminal 40 wide", 0, {nullptr, false, false, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FifoCopy copy;
        ASSERT_NO_FATAL_FAILURE(copy.start(c.columns, "dumb", c.output));
        EXPECT_FALSE(copy.read_slowly_until_shown("\x01", Clock::now() + std::chrono::seconds(60)));
        const int status = copy.ended(std::chrono::seconds(10));
        ASSERT_NE(status, -1) << ::testing::PrintToString(copy.screen);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_NE(copy.screen.find("rowgen: appended 250000 object lines ("), std::string::npos)
            << ::testing::PrintToString(copy.screen);
        std::size_t drawn = 0;
        std::size_t start = 0;
        for (std::size_t at = 0; at <= copy.screen.size(); ++at) {
            if (at < copy.screen.size() && copy.screen[at] != '\r' && copy.screen[at] != '\n') {
                continue;
            }
            const std::string line = copy.screen.substr(start, at - start);
            start = at + 1;
            if (line.find('%') == std::string::npos) {
                continue;
            }
            ++drawn;
            if (c.columns > 0) {
                EXPECT_LT(line.size(), c.columns) << ::testing::PrintToString(line);
            } else {
                EXPECT_EQ(line.rfind("rowgen: writing Example.ini: ", 0), 0u)
                    << ::testing::PrintToString(line);
                EXPECT_NE(line.find(" of "), std::string::npos) << ::testing::PrintToString(line);
            }
        }
        EXPECT_GT(drawn, 0u) << ::testing::PrintToString(copy.screen);
    }
}

// On a terminal one column wide no progress line fits: none is drawn,
// rather than one that wraps down the screen.
TEST(Terminal, NoProgressLineFitsOneColumn) {
    FifoCopy copy;
    ASSERT_NO_FATAL_FAILURE(copy.start(1, "dumb"));
    EXPECT_FALSE(copy.read_slowly_until_shown("\x01", Clock::now() + std::chrono::seconds(60)));
    const int status = copy.ended(std::chrono::seconds(10));
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(copy.screen.find('%'), std::string::npos) << ::testing::PrintToString(copy.screen);
}

// Ctrl-S stops the terminal's output, and a write to it then waits until
// Ctrl-Q. Nothing of the run's may wait for it while it holds the file: the
// progress line is left as it was and the copy goes on to its end. Ctrl-C
// still ends a run whose stop line cannot get out.
TEST(Terminal, AStoppedTerminalHoldsUpNeitherTheCopyNorAStop) {
    for (const bool interrupted : {false, true}) {
        SCOPED_TRACE(interrupted ? "Ctrl-C while the terminal is stopped" : "the copy ends");
        FifoCopy copy;
        ASSERT_NO_FATAL_FAILURE(copy.start(80, "xterm"));
        ASSERT_TRUE(copy.read_slowly_until_shown("rowgen: writing Example.ini: ",
                                                 Clock::now() + std::chrono::seconds(60)))
            << ::testing::PrintToString(copy.screen);
        ASSERT_TRUE(type(copy.session.master, "\x13"));  // Ctrl-S
        // The terminal takes what the program wrote just before, then
        // nothing: what it shows from here on comes only after Ctrl-Q.
        while (read_some(copy.session.master, copy.screen,
                         Clock::now() + std::chrono::milliseconds(200)) == Read::more) {
        }
        const std::size_t before_stop = copy.screen.size();
        int status = -1;
        if (interrupted) {
            ASSERT_TRUE(type(copy.session.master, "\x03"));  // Ctrl-C
            status = copy.ended(std::chrono::seconds(30));
            ASSERT_TRUE(type(copy.session.master, "\x11"));  // Ctrl-Q
            ASSERT_NE(status, -1) << "rowgen's stop line waited for the stopped terminal";
        } else {
            // The copy ends, and the file is let go; what the run then says
            // may wait for Ctrl-Q, as it holds nobody up.
            // Read at the same slow pace, so that the copy lasts well past
            // its next redraw of the progress line.
            const auto give_up = Clock::now() + std::chrono::seconds(30);
            char chunk[16384];
            while (!copy.copy_ended && Clock::now() < give_up) {
                const ssize_t n = ::read(copy.reader, chunk, sizeof chunk);
                copy.taken += n > 0 ? static_cast<std::size_t>(n) : 0;
                copy.copy_ended = n == 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(type(copy.session.master, "\x11"));  // Ctrl-Q
            ASSERT_TRUE(copy.copy_ended) << "the copy waited for the stopped terminal";
            status = copy.ended(std::chrono::seconds(10));
        }
        read_to_end(copy.session.master, copy.screen);
        if (interrupted) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
            EXPECT_NE(copy.screen.find("rowgen: stopped by signal 2", before_stop),
                      std::string::npos)
                << ::testing::PrintToString(copy.screen.substr(before_stop));
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        copy.read_fifo();
        EXPECT_TRUE(copy.copy_ended);
        EXPECT_GT(copy.taken, 3'000'000u);
        EXPECT_NE(copy.screen.find("rowgen: appended 250000 object lines", before_stop),
                  std::string::npos)
            << ::testing::PrintToString(copy.screen.substr(before_stop));
    }
}

// Ctrl-S while the run waits for the lock: the line that tells the wait,
// after a second, cannot get out, and must not keep the run from its turn
// when the lock comes. The copy is written while the terminal is still
// stopped; what the run says after it waits for Ctrl-Q, as it holds nobody up.
TEST(Terminal, AStoppedTerminalDoesNotKeepAWaitingRunFromItsTurn) {
    Session session;
    ASSERT_NO_FATAL_FAILURE(start_on_terminal(session, [](const fs::path& dir) {
        ASSERT_TRUE(std::ofstream(dir / "Example.ini").good());
    }));
    const fs::path example = session.dir / "Example.ini";
    const int holder = ::open(example.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0) << std::strerror(errno);
    std::string screen;
    const std::string menu = as_on_screen(read_case_file(kCases / "menu.txt"));
    const auto give_up = Clock::now() + kDeadline;
    while (screen.find(menu) == std::string::npos &&
           read_some(session.master, screen, give_up) == Read::more) {
    }
    ASSERT_TRUE(type(session.master, ::session(1)));
    while (screen.find("Generating...\r\n\r\n") == std::string::npos &&
           read_some(session.master, screen, give_up) == Read::more) {
    }
    ASSERT_NE(screen.find("Generating...\r\n\r\n"), std::string::npos)
        << ::testing::PrintToString(screen);
    ASSERT_TRUE(type(session.master, "\x13"));  // Ctrl-S
    // The run began its wait before the Generating lines came, and tells it
    // once it has lasted a second: by then it has met the stopped terminal.
    const auto told_by = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < told_by) {
        read_some(session.master, screen, told_by);
    }
    const std::size_t before_release = screen.size();
    ASSERT_EQ(::close(holder), 0);
    const std::string copy = copy_for(1);
    const auto copy_by = Clock::now() + kDeadline;
    std::error_code error;
    while (fs::file_size(example, error) < copy.size() && Clock::now() < copy_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(type(session.master, "\x11"));  // Ctrl-Q
    ASSERT_EQ(fs::file_size(example, error), copy.size())
        << "the run did not take its turn while the terminal was stopped";
    ASSERT_TRUE(read_to_end(session.master, screen)) << ::testing::PrintToString(screen);
    int status = 0;
    ASSERT_EQ(::waitpid(session.pid, &status, 0), session.pid);
    session.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_NE(screen.find("rowgen: appended 1 object line", before_release), std::string::npos)
        << ::testing::PrintToString(screen.substr(before_release));
    std::ifstream written(example, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(written),
                            std::istreambuf_iterator<char>{}) == copy);
}

}  // namespace
