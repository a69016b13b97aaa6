// Runs rowgen.exe under Wine on a pseudo-terminal, which Wine turns into a
// Windows console: Ctrl-C there reaches the program as a console control
// event, a line of Ctrl-Z is the end of the input, and text passes as
// UTF-16, as in a console window on Windows. The terminal speaks UTF-8;
// Wine's ANSI code page is then 1252.
//
// A Linux program, run by test.sh after the Windows build, with the Wine
// loader in ROWGEN_WINE and the program in ROWGEN_EXE.

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "definition/settings.h"
#include "expected_texts.h"
#include "forkpty.h"
#include "plain_copy.h"
#include "sessions.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wine takes a few seconds to start a program the first time.
constexpr auto kDeadline = std::chrono::seconds(60);

// STATUS_CONTROL_C_EXIT as a Linux exit status: its lowest byte.
constexpr int kControlCExit = 0xC000013A & 0xff;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WineConsole : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* wine = std::getenv("ROWGEN_WINE");
        const char* exe = std::getenv("ROWGEN_EXE");
        ASSERT_TRUE(wine != nullptr && exe != nullptr) << "set ROWGEN_WINE and ROWGEN_EXE";
        wine_ = wine;
        exe_ = fs::absolute(exe).string();
        std::string dir = (fs::temp_directory_path() / "rowgen-wine-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        dir_ = dir;
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path example() const {
        return dir_ / "Example.ini";
    }

    // Starts rowgen.exe on the terminal, with `argument` if not empty; with
    // `err_fd` or `in_fd`, standard error or input is that instead. The
    // console is rowgen's own, as on a double-click; `through_shell` starts
    // it from cmd.exe instead, which shares it.
    void start(int err_fd = -1, bool through_shell = false, const std::string& argument = "",
               int in_fd = -1) {
        closed_ = false;
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        ASSERT_GE(pid_, 0) << std::strerror(errno);
        if (pid_ == 0) {
            // The terminal as Wine sets it for its console, from the start:
            // keys pass as typed, Enter as a carriage return, and Ctrl-Z is
            // the console's end of input, not the terminal's suspend key.
            // Ctrl-C stays the interrupt key.
            termios settings{};
            ::tcgetattr(STDIN_FILENO, &settings);
            settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
            settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            settings.c_cc[VSUSP] = _POSIX_VDISABLE;
            ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
            // How Wine reads the keys typed and draws the screen.
            ::setenv("LC_ALL", locale_.c_str(), 1);
            if (!locale_path_.empty()) {
                ::setenv("LOCPATH", locale_path_.c_str(), 1);
            }
            if ((err_fd >= 0 && ::dup2(err_fd, STDERR_FILENO) < 0) ||
                (in_fd >= 0 && ::dup2(in_fd, STDIN_FILENO) < 0)) {
                ::_exit(126);
            }
            if (::chdir(dir_.c_str()) == 0 && through_shell) {
                // Wine's drive Z: is the root of the host's files.
                std::string windows_path = "Z:" + exe_;
                for (char& c : windows_path) {
                    c = c == '/' ? '\\' : c;
                }
                ::execl(wine_.c_str(), wine_.c_str(), "cmd", "/c", windows_path.c_str(),
                        static_cast<char*>(nullptr));
            } else if (::chdir(dir_.c_str()) == 0) {
                ::execl(wine_.c_str(), wine_.c_str(), exe_.c_str(),
                        argument.empty() ? static_cast<char*>(nullptr) : argument.c_str(),
                        static_cast<char*>(nullptr));
            }
            ::_exit(127);
        }
    }

    // Reads the screen until it shows `text` after what an earlier call
    // found; false at the deadline, when the program closed the terminal
    // first, or as soon as the program has ended without showing it (Wine's
    // services may hold the terminal open long after). Wine draws the
    // console with escape sequences and tabs as blanks, so only plain words
    // are looked for.
    bool shows(const std::string& text) {
        const auto give_up = Clock::now() + kDeadline;
        std::size_t at = 0;
        while ((at = screen_.find(text, seen_)) == std::string::npos) {
            if (closed_ || Clock::now() >= give_up) {
                return false;
            }
            if (has_ended()) {
                // What it wrote last may still be on its way to the screen.
                while (read_some(Clock::now() + std::chrono::milliseconds(200))) {
                }
                if ((at = screen_.find(text, seen_)) == std::string::npos) {
                    return false;
                }
                break;
            }
            const auto next = Clock::now() + std::chrono::milliseconds(100);
            read_some(next < give_up ? next : give_up);
        }
        seen_ = at + text.size();
        return true;
    }

    // True once the program has ended (or was never started); its wait
    // status is then in status_.
    bool has_ended() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            status_ = status;
        }
        return pid_ <= 0;
    }

    // Wine reads the terminal raw: Enter is a carriage return. More than
    // the terminal's buffer holds goes in as Wine reads it.
    void type(const std::string& keys) {
        for (std::size_t done = 0; done < keys.size();) {
            const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }

    // Reads the screen until the program ends and returns its wait status,
    // or -1 at the deadline. The end of the terminal is no sign: Wine's own
    // services, when the program's start started them, hold it open too.
    int ends() {
        const auto give_up = Clock::now() + kDeadline;
        while (Clock::now() < give_up) {
            if (has_ended()) {
                return status_;
            }
            const auto next = Clock::now() + std::chrono::milliseconds(10);
            if (!read_some(next < give_up ? next : give_up)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return -1;
    }

    bool read_some(Clock::time_point give_up) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(give_up - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{master_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (polled <= 0) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = ::read(master_, chunk, sizeof chunk);
            if (n <= 0) {
                closed_ = true;  // every copy of the terminal is closed
                return false;
            }
            screen_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }

    // Answers option 7 with `typed` at the menu, then generates: the copy
    // must bind `key`.
    void type_image_key_and_expect(const std::string& typed, const std::string& key) {
        ASSERT_TRUE(shows("Quit")) << screen_;
        type("7\r");
        ASSERT_TRUE(shows("Enter Image Name")) << screen_;
        type(typed + "\r");
        ASSERT_TRUE(shows("Quit")) << screen_;
        generate_and_expect_image_key(key);
    }

    // Chooses 6 at the menu; the run must end in success with a copy that
    // binds `key`, as the bytes kept, to no image file.
    void generate_and_expect_image_key(const std::string& key) {
        type("6\r");
        ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
        type("\r");
        const int status = ends();
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
        EXPECT_EQ(WEXITSTATUS(status), 0) << screen_;
        EXPECT_EQ(read_file(example()), plain::header(key, ""));
    }

    // Starts a run in a window of its own that chooses 6 for a row of three,
    // which is written, or fails where a folder named Example.ini is in the
    // way, and waits until the window says that it waits for Enter.
    void generate_to_the_closing_wait(bool folder_in_the_way) {
        if (folder_in_the_way) {
            fs::remove(example());
            fs::create_directory(example());
        }
        screen_.clear();
        seen_ = 0;
        start();
        ASSERT_TRUE(shows("Quit")) << screen_;
        type("5 3 6\r");
        GeneratorSettings three;
        three.line_count = 3;
        // The line up to the path's drive, without the program's name in
        // front, which Wine may draw apart.
        const std::string told = expected::appended(3, plain::copy(three).size(), "Z:");
        const std::size_t from = told.find("appended");
        const std::string appended = told.substr(from, told.size() - 1 - from);
        ASSERT_TRUE(shows(folder_in_the_way ? "cannot open Example.ini: it is a folder" : appended))
            << screen_;
        ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
    }

    // Once the window shows that it waits for Enter: true when the program
    // is still running half a second later, as a window that waits is.
    bool still_waits() {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return !has_ended();
    }

    // Waits until a thread of the program sleeps writing to a pipe, as the
    // kernel tells in /proc ("pipe_write", "anon_pipe_write", by version).
    // False as soon as the program has ended.
    bool blocked_writing_to_a_pipe() {
        const auto give_up = Clock::now() + kDeadline;
        const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
        while (Clock::now() < give_up && !has_ended()) {
            std::error_code error;
            for (const auto& task : fs::directory_iterator(tasks, error)) {
                std::ifstream in(task.path() / "wchan");
                std::string where;
                if (std::getline(in, where) && where.find("pipe_write") != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits until Example.ini holds more than `size` bytes; false as soon
    // as the program has ended with less.
    bool grows_past(std::uintmax_t size) {
        const auto give_up = Clock::now() + kDeadline;
        while (Clock::now() < give_up) {
            const bool ended = has_ended();
            std::error_code error;
            if (fs::file_size(example(), error) > size && !error) {
                return true;
            }
            if (ended) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Runs Wine in the locale `name` (such as "vi_VN") with UTF-8, made for
    // this test, as a system seldom has it; false where it cannot be made.
    bool in_locale(const std::string& name) {
        locale_path_ = (dir_ / "locales").string();
        fs::create_directories(locale_path_);
        const std::string make = "localedef -i " + name + " -f UTF-8 '" + locale_path_ + "/" +
                                 name + ".UTF-8' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            return false;
        }
        locale_ = name + ".UTF-8";
        return true;
    }

    // Starts rowgen on an Example.ini that holds "keep" and whose lock this
    // test holds, with standard error a pipe nobody reads, full to the brim,
    // and waits for the menu. Returns the descriptor that holds the lock, or
    // -1; the pipe's reading end is left in `pipe_fds[0]`.
    int start_locked_into_a_full_pipe(int pipe_fds[2]);

    std::string wine_;
    std::string exe_;
    fs::path dir_;
    pid_t pid_ = -1;
    int status_ = -1;      // the program's wait status, once it has ended
    bool closed_ = false;  // the terminal is closed
    int master_ = -1;
    std::string screen_;
    std::size_t seen_ = 0;  // where shows() looks from
    // The locale Wine runs in, which decides its ANSI code page, and where
    // it is found when it is none of the system's.
    std::string locale_ = "C.UTF-8";
    std::string locale_path_;
};

// A console opened for rowgen alone, as on a double-click, closes the moment
// rowgen ends: whatever the outcome, it is held open until Enter. One that
// rowgen shares with a shell is never held.
TEST_F(WineConsole, AConsoleOfItsOwnIsHeldOpenUntilEnterWhateverTheOutcome) {
    for (const bool folder_in_the_way : {false, true}) {
        SCOPED_TRACE(folder_in_the_way);
        ASSERT_NO_FATAL_FAILURE(generate_to_the_closing_wait(folder_in_the_way));
        ASSERT_TRUE(still_waits()) << "ended without Enter: " << screen_;
        type("\r");
        const int status = ends();
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
        EXPECT_EQ(WEXITSTATUS(status), folder_in_the_way ? 1 : 0) << screen_;
        ::close(master_);
        master_ = -1;
    }
}

TEST_F(WineConsole, AConsoleSharedWithAShellIsNotHeldOpen) {
    start(-1, true);
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("5 3 6\r");
    const int status = ends();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen_;
    EXPECT_EQ(screen_.find("Press Enter"), std::string::npos) << screen_;
    EXPECT_NE(read_file(example()).find("[mapobjects]"), std::string::npos);
}

// The line that says the copy was stopped can be read in a window of its
// own: it waits for Enter, or a second Ctrl-C, and only then ends as
// console programs do.
TEST_F(WineConsole, CtrlCWhileWritingTakesTheCopyBackAndEndsAsConsoleProgramsDo) {
    std::ofstream(example(), std::ios::binary) << "keep\r\n";
    start();
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("5 2000000000 6\r");
    ASSERT_TRUE(grows_past(6)) << "Example.ini never grew: " << screen_;
    type("\x03");
    EXPECT_TRUE(shows("rowgen: stopped by Ctrl-C while writing Example.ini")) << screen_;
    ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
    ASSERT_TRUE(still_waits()) << "the window closed before its line could be read";
    type("\x03");
    const int status = ends();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), kControlCExit);
    EXPECT_EQ(read_file(example()), "keep\r\n");
}

// Another run's lock on Example.ini, as Wine shows a Windows lock to Linux:
// the one byte at 2^62 that every run locks, as a POSIX record lock.
int hold_the_lock_between_runs(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t{1} << 62;
    lock.l_len = 1;
    if (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A pipe that nobody reads, full to the brim, whose reading end programs
// started later do not inherit.
bool make_full_pipe(int fds[2]) {
    if (::pipe(fds) != 0 || ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        return false;
    }
    const std::string chunk(4096, 'x');
    while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    return ::fcntl(fds[1], F_SETFL, 0) == 0;
}

int WineConsole::start_locked_into_a_full_pipe(int pipe_fds[2]) {
    std::ofstream(example(), std::ios::binary) << "keep\r\n";
    const int holder = hold_the_lock_between_runs(example());
    if (holder < 0 || !make_full_pipe(pipe_fds)) {
        ADD_FAILURE() << "cannot hold the lock or fill a pipe: " << std::strerror(errno);
        if (holder >= 0) {
            ::close(holder);
        }
        return -1;
    }
    start(pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (!shows("Quit")) {
        ::close(holder);
        return -1;
    }
    return holder;
}

// A wait for the lock is told after a second, on a standard error that is a
// pipe nobody reads, full to the brim: the told line cannot get out. One
// Ctrl-C must still end the run, as it ends a wait whose line got out.
TEST_F(WineConsole, CtrlCEndsAToldWaitWhoseLineCannotGetOut) {
    int pipe_fds[2] = {-1, -1};
    const int holder = start_locked_into_a_full_pipe(pipe_fds);
    ASSERT_GE(holder, 0) << screen_;
    type("5 1000 6\r");
    // Standard error is no console here: the window's prompt comes on
    // standard output, which is, and Enter closes it.
    ASSERT_TRUE(shows("Generating...")) << screen_;
    // Standard error is written to only to tell the wait, a second into it.
    const bool blocked = blocked_writing_to_a_pipe();
    type("\x03");
    const bool prompted = shows("Press Enter to close this window.");
    type("\r");
    const int status = ends();
    ::close(pipe_fds[0]);
    ::close(holder);
    ASSERT_TRUE(blocked) << "the told line never met the full pipe; screen: " << screen_;
    EXPECT_TRUE(prompted) << screen_;
    ASSERT_NE(status, -1) << "still running after Ctrl-C; screen: " << screen_;
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), kControlCExit);
    EXPECT_EQ(read_file(example()), "keep\r\n");
}

// The same told wait, and then the lock comes: the line that the pipe never
// takes must not keep the run from its turn.
TEST_F(WineConsole, AWaitToldToAFullPipeStillTakesItsTurn) {
    int pipe_fds[2] = {-1, -1};
    const int holder = start_locked_into_a_full_pipe(pipe_fds);
    ASSERT_GE(holder, 0) << screen_;
    std::string answers = session(3);
    answers.back() = '\r';
    type(answers);
    ASSERT_TRUE(shows("Generating...")) << screen_;
    const bool blocked = blocked_writing_to_a_pipe();
    ::close(holder);
    const bool prompted = shows("Press Enter to close this window.");
    const std::string written = read_file(example());
    type("\r");
    const int status = ends();
    ::close(pipe_fds[0]);
    ASSERT_TRUE(blocked) << "the told line never met the full pipe; screen: " << screen_;
    EXPECT_TRUE(prompted) << "the run did not take its turn; screen: " << screen_;
    EXPECT_TRUE(written == "keep\r\n" + copy_for(3)) << ::testing::PrintToString(written);
    ASSERT_NE(status, -1) << "still running; screen: " << screen_;
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What is typed is shown as typed, and kept in the ANSI code page, which
// Windows programs read Example.ini in; a word that code page cannot hold is
// refused instead of being kept as something else, and asked for again, as
// a console is where a person types.
TEST_F(WineConsole, TypedTextIsShownAsTypedAndKeptInTheAnsiCodePage) {
    start();
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("\u00e9\r");
    EXPECT_TRUE(shows("rowgen: not a number: \u00e9\r")) << screen_;
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("7\r");
    ASSERT_TRUE(shows("Enter Image Name")) << screen_;
    type("\u65e5\u672c\r");
    EXPECT_TRUE(shows("rowgen: image_name cannot hold \"\u65e5\u672c\" in code page 1252\r"))
        << screen_;
    ASSERT_TRUE(shows("Enter Image Name")) << "not asked again: " << screen_;
    type("caf\u00e9\r");
    ASSERT_TRUE(shows("Quit")) << screen_;
    generate_and_expect_image_key("caf\xe9");
}

// An input method may send "é" as "e" and a combining acute accent; code
// page 1252 holds the letter, and the file gets its one byte.
TEST_F(WineConsole, ALetterTypedAsBaseAndAccentIsKeptAsTheCodePagesOneByte) {
    start();
    type_image_key_and_expect("cafe\u0301", "caf\xe9");
}

// A language that has no ANSI code page of its own (Hindi) gives Wine code
// page 65001, UTF-8, which holds every word as typed: a letter typed as its
// base and an accent is kept so, as composing it would change what was
// typed. English still gives 1252.
TEST_F(WineConsole, ALetterTypedAsBaseAndAccentIsKeptAsTypedInCodePage65001) {
    if (!in_locale("hi_IN")) {
        GTEST_SKIP() << "localedef cannot make hi_IN.UTF-8 here (Debian's locales package)";
    }
    start();
    type_image_key_and_expect("cafe\u0301", "cafe\xcc\x81");
}

// `text` converted by the C library from UTF-8 to the encoding `to`, or ""
// where it cannot.
std::string converted(const std::string& text, const char* to) {
    const iconv_t conversion = ::iconv_open(to, "UTF-8");
    if (conversion == reinterpret_cast<iconv_t>(-1)) {
        return "";
    }
    std::string in = text;
    std::string out(4 * text.size(), '\0');
    char* from = in.data();
    char* into = out.data();
    std::size_t from_left = in.size();
    std::size_t into_left = out.size();
    const std::size_t done = ::iconv(conversion, &from, &from_left, &into, &into_left);
    ::iconv_close(conversion);
    if (done == static_cast<std::size_t>(-1) || from_left != 0) {
        return "";
    }
    out.resize(out.size() - into_left);
    return out;
}

// Vietnamese words, in Wine's Vietnamese locale and so code page 1258, as
// most keyboards send them (each toned letter as one character) and
// decomposed: each is kept as the code page holds it, its vowel and a
// combining tone mark, typed at the console and read from a UTF-16 answers
// file alike. The bytes expected come from the C library's table of the
// code page; each word has only letters that the code page has no one byte
// for, which that table splits too.
TEST_F(WineConsole, VietnameseWordsAreKeptAsCodePage1258HoldsThemTypedOrFromUtf16) {
    if (!in_locale("vi_VN")) {
        GTEST_SKIP() << "localedef cannot make vi_VN.UTF-8 here (Debian's locales package)";
    }
    struct Word {
        const char* option;
        const char* typed;
        const char* composed;
    };
    const Word words[] = {
        {"7", "Vi\u1ec7t", "Vi\u1ec7t"},                                     // the image
        {"8", "Tie\u0302\u0301ng", "Ti\u1ebfng"},                            // the layer
        {"9", "pho\u031b\u0309", "ph\u1edf"},                                // the mode
        {"12", "\u0111\u01b0\u1eddng\u1eee", "\u0111\u01b0\u1eddng\u1eee"},  // the object
    };
    std::string answers = "5 1";
    std::string kept[4];
    for (std::size_t i = 0; i < 4; ++i) {
        answers += std::string(" ") + words[i].option + " " + words[i].typed;
        kept[i] = converted(words[i].composed, "CP1258");
        ASSERT_FALSE(kept[i].empty()) << "the C library has no code page 1258 here";
    }
    answers += " 6";
    const std::string expected[] = {
        "\r\nFile=" + kept[3] + "\r\n",
        "\r\n[objectimages]\r\n" + kept[0] + "=" + kept[3] + "\r\n",
        "," + kept[0] + "," + kept[1] + "," + kept[2] + ",",
    };
    // UTF-16, little-endian with its byte order mark, as Windows PowerShell
    // writes a file.
    const fs::path answers_file = dir_ / "answers.txt";
    const std::string utf16 = converted(answers + "\r\n", "UTF-16LE");
    ASSERT_FALSE(utf16.empty());
    std::ofstream(answers_file, std::ios::binary) << "\xff\xfe" << utf16;
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "typed" : "from UTF-16");
        fs::remove(example());
        screen_.clear();
        seen_ = 0;
        if (typed) {
            start();
            ASSERT_TRUE(shows("Quit")) << screen_;
            type(answers + "\r");
            ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
            type("\r");
        } else {
            const int in_fd = ::open(answers_file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(in_fd, 0) << std::strerror(errno);
            start(-1, false, "", in_fd);
            ::close(in_fd);
        }
        const int status = ends();
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
        EXPECT_EQ(WEXITSTATUS(status), 0) << screen_;
        const std::string copy = read_file(example());
        for (const std::string& piece : expected) {
            EXPECT_NE(copy.find(piece), std::string::npos) << copy;
        }
        ::close(master_);
        master_ = -1;
    }
}

TEST_F(WineConsole, CtrlCAtAPromptEndsAsConsoleProgramsDoAndTouchesNoFile) {
    start();
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("1\r");
    ASSERT_TRUE(shows("Enter x coord:")) << screen_;
    type("\x03");
    const int status = ends();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), kControlCExit) << screen_;
    EXPECT_FALSE(fs::exists(example()));
}

// The end of the input is no Enter: the window still waits for one.
TEST_F(WineConsole, ALineOfCtrlZEndsTheInputLikeChoiceZero) {
    start();
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("1\r");
    ASSERT_TRUE(shows("Enter x coord:")) << screen_;
    type("\x1a\r");
    ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
    ASSERT_TRUE(still_waits()) << "the window closed at the end of the input";
    type("\r");
    const int status = ends();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(example()));
}

// A line longer than one console read comes in several; a Ctrl-Z that one
// of them starts with was typed inside the line, and is text.
TEST_F(WineConsole, OnlyACtrlZAtTheStartOfALineEndsTheInput) {
    start();
    ASSERT_TRUE(shows("Quit")) << screen_;
    // One read takes 4096 characters: the Ctrl-Z starts the second.
    type(std::string(4096, ' ') + "\x1a 1\r");
    EXPECT_TRUE(shows("rowgen: not a number: \\x1a")) << screen_;
    ASSERT_TRUE(shows("Enter x coord:")) << screen_;
    type("\x1a\r");
    ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
    type("\r");
    const int status = ends();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(example()));
}

// A file dropped on rowgen.exe in Explorer is an argument it refuses, named
// as it is, and /? is one it answers: in a window of its own, either line
// can be read before the window closes.
TEST_F(WineConsole, AnArgumentAnsweredOrRefusedInAWindowOfItsOwnWaitsForEnter) {
    struct Case {
        const char* argument;
        const char* shown;
        int status;
    };
    const Case cases[] = {
        {"C:\\maps\\\u65e5\u672c.txt", "rowgen: unknown argument \"C:\\maps\\\u65e5\u672c.txt\"",
         2},
        {"/?", "Usage: rowgen", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        screen_.clear();
        seen_ = 0;
        start(-1, false, c.argument);
        ASSERT_TRUE(shows(c.shown)) << screen_;
        ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
        ASSERT_TRUE(still_waits()) << "the window closed before its line could be read";
        type("\r");
        const int status = ends();
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << screen_;
        ::close(master_);
        master_ = -1;
    }
}

// Ctrl-C at "Press Enter" closes the window, whatever came before, and the
// run ends as it would have: a copy written is still a success.
TEST_F(WineConsole, CtrlCAtPressEnterClosesTheWindowAndKeepsTheRunsStatus) {
    for (const bool folder_in_the_way : {false, true}) {
        SCOPED_TRACE(folder_in_the_way);
        ASSERT_NO_FATAL_FAILURE(generate_to_the_closing_wait(folder_in_the_way));
        type("\x03");
        const int status = ends();
        ASSERT_NE(status, -1) << "Ctrl-C did not close the window: " << screen_;
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
        EXPECT_EQ(WEXITSTATUS(status), folder_in_the_way ? 1 : 0) << screen_;
        ::close(master_);
        master_ = -1;
    }
}

// Standard error sent to a file alone: the window's prompt belongs to the
// console, and comes on standard output.
TEST_F(WineConsole, ThePromptOfAWindowOfItsOwnComesOnTheConsole) {
    const fs::path err_file = dir_ / "err.txt";
    const int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err_fd, 0) << std::strerror(errno);
    start(err_fd);
    ::close(err_fd);
    ASSERT_TRUE(shows("Quit")) << screen_;
    type("0\r");
    ASSERT_TRUE(shows("Press Enter to close this window.")) << screen_;
    type("\r");
    const int status = ends();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << ", screen: " << screen_;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(err_file), "");
}

}  // namespace
