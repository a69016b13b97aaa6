// Runs the built program where things go wrong: an Example.ini that cannot
// take the copy (a directory, a full device, a file size limit or a file
// system that the copy would not fit, a FIFO whose reader leaves), signals
// while it writes or waits, standard streams that cannot be read or written,
// a small stack, and several runs on one file at once, some of them stopped.
//
// After each, the program must have said why in one line on standard error,
// ended as documented (exit status 1, or death by the signal that stopped
// it), and left Example.ini holding exactly its earlier bytes and the whole
// copies of the runs that exited 0.
//
// The tests run as root in CI, so no fault relies on file permissions.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "expected_texts.h"
#include "sessions.h"
#include "signal_numbers.h"
#include "text/readable_size.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// What stands in Example.ini before a run, some of it not text, none of it a
// definition file.
const std::string kPriorBytes = std::string("earlier copy\r\n[mapobjects]\r\n1,2,\0\xff,x\r\n", 38);

// The end of what a run that generates shows: the menu's last line, then the
// Generating lines.
const std::string kDialogueEnd = std::string(expected::kMenu.substr(
                                     expected::kMenu.rfind('\n', expected::kMenu.size() - 2) + 1)) +
                                 std::string(expected::kGenerating);

// Lines in the fault runs: enough that half the copy is far more than one
// buffer flush, so the failure comes after part of the copy reached the disk.
constexpr long kFaultLines = 100000;

// This limit keeps a program that ignored a stop signal from filling the
// disk: it would finish its copy and exit 0, and fail the test.
constexpr rlim_t kRunawayLimit = rlim_t{1} << 30;

// Runs that are meant to be stopped ask for far more lines than they write
// before the signal comes: as many as fit below kRunawayLimit, about 18
// million, so that the check for room lets them begin. Counted with the
// longest line that the session's answers can give.
const long kEndless =
    static_cast<long>((kRunawayLimit - copy_for(0).size()) / plain::longest_line(session_row(0)));

// Read in blocks. Byte by byte, through istreambuf_iterator, the copies that
// ManyRuns reads back (up to 120 MB a round) took most of a minute under
// AddressSanitizer, and on a busy machine came near ctest's limit of five
// minutes for one test.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A pipe whose ends programs started later do not inherit; pipe2 would set
// that in one call, but not every system has it.
bool cloexec_pipe(int fds[2]) {
    if (::pipe(fds) != 0) {
        return false;
    }
    return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

// Some tests watch the program through /proc, which only some systems have;
// `entry` is looked for in this process's own directory there.
bool proc_shows(const std::string& entry) {
    return fs::exists("/proc/" + std::to_string(::getpid()) + "/" + entry);
}

// The tests that act on a run in one of its waits find the wait in /proc:
// where the process sleeps, and what it has open.
bool proc_shows_waits() {
    return proc_shows("wchan") && proc_shows("fd");
}

constexpr char kWaitsUnseen[] =
    "this system does not show in /proc where a process sleeps and what it has open";

// Where the kernel says `pid` sleeps, from /proc: the function it waits in
// ("0" while it runs), or nothing.
std::string sleeps_in(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(in, where);
    return where;
}

// All the program's waits are one call, poll, in wait_ready:
// for the lock, a reader, room in a FIFO, the input. The kernel names it
// "poll_schedule_timeout", "do_sys_poll" or the like, by version.
bool sleeps_in_poll(pid_t pid) {
    return sleeps_in(pid).find("poll") != std::string::npos;
}

// True if `pid` has Example.ini open, by its descriptors in /proc.
bool has_example_open(pid_t pid) {
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (!error && target.filename() == "Example.ini") {
            return true;
        }
    }
    return false;
}

// The line of a run stopped by a signal, which it names as the C library
// does.
std::string stopped_by(int signal_number, bool waiting = false) {
    return "rowgen: stopped by signal " + std::to_string(signal_number) + " (" +
           ::strsignal(signal_number) + (waiting ? ") while waiting for" : ") while writing") +
           " Example.ini\n";
}

// Everything in a directory tree as text: each entry's kind with its bytes
// or link target. Two equal snapshots mean nothing was added, removed or
// changed.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        if (entry.is_symlink()) {
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "directory";
        } else if (entry.is_fifo()) {
            entries[name] = "fifo";
        } else {
            entries[name] = "file: " + read_file(entry.path());
        }
    }
    return entries;
}

// What a failed or stopped run leaves: the directory as it was, but for an
// Example.ini that the run created, which stays, empty: nothing here can
// prove that no other program has it open, and one that has would write on
// into a removed file.
std::map<std::string, std::string> left_by_failed_run(std::map<std::string, std::string> before,
                                                      bool existed) {
    if (!existed) {
        before.emplace("Example.ini", "file: ");
    }
    return before;
}

struct Finished {
    bool ended = false;  // false: the deadline passed and the child was killed
    int status = 0;      // as waitpid reports it
};

// Waits for the child until the deadline, then kills it so that a hung or
// runaway program fails the test instead of stalling the suite.
Finished wait_for(pid_t pid, seconds limit) {
    const auto deadline = Clock::now() + limit;
    Finished f;
    while (Clock::now() < deadline) {
        if (::waitpid(pid, &f.status, WNOHANG) == pid) {
            f.ended = true;
            return f;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &f.status, 0);
    return f;
}

// Looks without reaping: a run that ended before a test expected it to
// keeps its status for wait_for, which then says how it ended instead of
// waiting for a process that is gone.
bool still_running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

::testing::AssertionResult exited_with(const Finished& f, int status) {
    if (!f.ended) {
        return ::testing::AssertionFailure() << "still running at the deadline";
    }
    if (WIFSIGNALED(f.status)) {
        return ::testing::AssertionFailure() << "killed by signal " << WTERMSIG(f.status);
    }
    if (WEXITSTATUS(f.status) != status) {
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(f.status);
    }
    return ::testing::AssertionSuccess();
}

// A shell stops a loop only when its child died by the signal, so the
// program must die by it rather than exit with 128 plus its number.
::testing::AssertionResult killed_by(const Finished& f, int signal_number) {
    if (!f.ended) {
        return ::testing::AssertionFailure() << "still running at the deadline";
    }
    if (WIFEXITED(f.status)) {
        return ::testing::AssertionFailure() << "exited with status " << WEXITSTATUS(f.status);
    }
    if (WTERMSIG(f.status) != signal_number) {
        return ::testing::AssertionFailure() << "killed by signal " << WTERMSIG(f.status);
    }
    return ::testing::AssertionSuccess();
}

// How the program is started. By default: the answers in a file as standard
// input, standard output and error into files, nothing limited.
struct Launch {
    std::string input;
    enum class In { file, directory, closed, descriptor } in = In::file;
    int in_fd = -1;  // In::descriptor: handed down as standard input
    enum class Out { file, dev_full, closed } out = Out::file;
    rlim_t file_size_limit = 0;   // RLIMIT_FSIZE; SIGXFSZ stays at its default
    int ignored_signal = 0;       // ignored when the program starts, as under nohup
    rlim_t stack_limit = 0;       // RLIMIT_STACK
    rlim_t open_files_limit = 0;  // RLIMIT_NOFILE
    int err_fd = -1;              // if set: handed down as standard error instead of a file
    uid_t user = 0;               // if set: the program runs as this user and group
    // The program is started by these, as `flock Example.ini rowgen` is; the
    // first is looked up on the PATH.
    std::vector<std::string> wrapper;
    std::vector<std::string> arguments;  // after the program's name
};

// A scratch directory per test: `work` is the program's current directory,
// `io` holds its standard streams, so that only Example.ini lies in `work`.
class Scratch : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string root = (fs::temp_directory_path() / "rowgen-fault-XXXXXX").string();
        ASSERT_NE(::mkdtemp(root.data()), nullptr) << std::strerror(errno);
        root_ = root;
        work_ = root_ / "work";
        io_ = root_ / "io";
        fs::create_directory(work_);
        fs::create_directory(io_);
    }

    void TearDown() override {
        for (const pid_t pid : started_) {
            if (pid <= 0) {
                continue;  // fork failed
            }
            if (still_running(pid)) {
                ::kill(pid, SIGKILL);
            }
            ::waitpid(pid, nullptr, 0);  // at once where wait_for reaped it already
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path example() const {
        return work_ / "Example.ini";
    }

    // Starts the program in `work`. Each start has its own standard
    // output and error files, numbered; out() and err() read the first.
    pid_t start(const Launch& launch) {
        const std::string n = std::to_string(started_.size());
        const std::string in = (io_ / ("in" + n)).string();
        const std::string out = (io_ / ("out" + n)).string();
        const std::string err = (io_ / ("err" + n)).string();
        write_file(in, launch.input);
        const std::string dir = work_.string();
        std::vector<std::string> words = launch.wrapper;
        words.push_back(ROWGEN_BINARY);
        words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const int highest_signal = highest_signal_number();
        const Clock::time_point forked = Clock::now();
        const pid_t pid = ::fork();
        if (pid != 0) {
            started_.push_back(pid);
            started_at_.push_back(forked);
            return pid;
        }
        // The child: only calls that are safe after fork, then exec.
        const int err_fd = launch.err_fd >= 0
                               ? launch.err_fd
                               : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in_fd = -1;
        switch (launch.in) {
            case Launch::In::file:
                in_fd = ::open(in.c_str(), O_RDONLY);
                break;
            case Launch::In::directory:
                in_fd = ::open(io_.c_str(), O_RDONLY | O_DIRECTORY);
                break;
            case Launch::In::descriptor:
                in_fd = launch.in_fd;
                break;
            case Launch::In::closed:
                break;
        }
        int out_fd = -1;
        if (launch.out == Launch::Out::file) {
            out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (launch.out == Launch::Out::dev_full) {
            out_fd = ::open("/dev/full", O_WRONLY);
        }
        if (err_fd < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(err_fd, 2) < 0 ||
            (launch.in != Launch::In::closed && (in_fd < 0 || ::dup2(in_fd, 0) < 0)) ||
            (launch.out != Launch::Out::closed && (out_fd < 0 || ::dup2(out_fd, 1) < 0))) {
            ::_exit(126);
        }
        if (launch.in == Launch::In::closed) {
            ::close(0);
        }
        if (launch.out == Launch::Out::closed) {
            ::close(1);
        }
        // Nothing of the test's own may reach the program: an inherited FIFO
        // end or locked descriptor would keep it waiting on itself.
        for (int fd = 3; fd < 1024; ++fd) {
            ::close(fd);
        }
        // A runner may hand down ignored or blocked signals; the program must
        // meet them as a shell started from a terminal would.
        for (int s = 1; s <= highest_signal; ++s) {
            ::signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (launch.ignored_signal != 0) {
            ::signal(launch.ignored_signal, SIG_IGN);
        }
        const rlimit no_core{0, 0};  // SIGQUIT would leave a core file in `work`
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (launch.file_size_limit != 0) {
            const rlimit limit{launch.file_size_limit, launch.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
        }
        if (launch.stack_limit != 0) {
            const rlimit limit{launch.stack_limit, launch.stack_limit};
            if (::setrlimit(RLIMIT_STACK, &limit) != 0) {
                ::_exit(126);
            }
        }
        if (launch.open_files_limit != 0) {
            const rlimit limit{launch.open_files_limit, launch.open_files_limit};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                ::_exit(126);
            }
        }
        if (launch.user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(launch.user) != 0 ||
                                 ::setuid(launch.user) != 0)) {
            ::_exit(126);
        }
        if (launch.wrapper.empty()) {
            ::execv(ROWGEN_BINARY, argv.data());
        } else {
            ::execvp(argv[0], argv.data());
        }
        ::_exit(127);
    }

    pid_t start(const std::string& input) {
        Launch launch;
        launch.input = input;
        return start(launch);
    }

    std::string out(std::size_t run = 0) const {
        return read_file(io_ / ("out" + std::to_string(run)));
    }
    std::string err(std::size_t run = 0) const {
        return read_file(io_ / ("err" + std::to_string(run)));
    }

    // The one line on standard error must name what failed and the reason.
    void expect_one_line_naming(const std::string& what, const std::string& reason,
                                std::size_t run = 0) const {
        const std::string e = err(run);
        EXPECT_EQ(e.find('\n'), e.size() - 1) << "not exactly one line: " << e;
        EXPECT_EQ(e.rfind("rowgen: ", 0), 0u) << e;
        EXPECT_NE(e.find(what), std::string::npos) << e;
        EXPECT_NE(e.find(reason), std::string::npos) << e;
    }

    void expect_dialogue_ended_with_generating(std::size_t run = 0) const {
        const std::string o = out(run);
        EXPECT_EQ(o.substr(o.size() - std::min(o.size(), kDialogueEnd.size())), kDialogueEnd);
    }

    // Waits (up to 30 s) until the running program has written Example.ini
    // past `size`. False if the deadline passed or the program ended first.
    bool grows_past(pid_t pid, std::uintmax_t size) const {
        const auto deadline = Clock::now() + seconds(30);
        while (Clock::now() < deadline) {
            struct stat st {};
            if (::stat(example().c_str(), &st) == 0 &&
                static_cast<std::uintmax_t>(st.st_size) > size) {
                return true;
            }
            if (!still_running(pid)) {
                ADD_FAILURE() << "ended while expected to write: " << err();
                return false;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }

    // Waits (up to 30 s) until the standard error of start number `run`
    // reads `text`, while `pid` runs. False if it does not.
    bool err_becomes(pid_t pid, const std::string& text, std::size_t run = 0) const {
        const auto deadline = Clock::now() + seconds(30);
        while (Clock::now() < deadline && still_running(pid)) {
            if (err(run) == text) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return err(run) == text;
    }

    // Waits (up to 30 s) until run number `run`, process `pid`, waits in
    // poll after showing `shown` last on standard output, by default the
    // Generating lines, and with `example_open` has Example.ini open; each
    // is looked at after the one before, so the wait comes after the text
    // and, if asked, with the file open. Once the Generating lines are out
    // the program waits for nothing but Example.ini: for a reader without
    // the file open, for the lock or for room in a FIFO with it.
    //
    // Returns the time until which the test may act on that wait before it
    // can be told: no wait begins before the text is out, which the test
    // last saw still missing at some moment, and a wait is told once it has
    // lasted a second, of which this keeps half as a margin for the program
    // to notice what the test did. Nothing if the run was not seen so.
    std::optional<Clock::time_point> seen_waiting(pid_t pid, std::size_t run, bool example_open,
                                                  const std::string& shown = kDialogueEnd) const {
        Clock::time_point not_shown = started_at_[run];
        const auto deadline = Clock::now() + seconds(30);
        while (Clock::now() < deadline && still_running(pid)) {
            const auto now = Clock::now();
            const std::string o = out(run);
            if (o.size() < shown.size() ||
                o.compare(o.size() - shown.size(), shown.size(), shown) != 0) {
                not_shown = now;
            } else if ((!example_open || has_example_open(pid)) && sleeps_in_poll(pid)) {
                return not_shown + milliseconds(500);
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return std::nullopt;
    }

    // Starts `launch` and waits as seen_waiting does, for a wait that the
    // run has not told yet and will not tell before the test has acted on
    // it. A run seen too late for that, as on a machine too busy to let
    // the test look in time, is killed in its wait and another started, up
    // to three. Returns the run's number, or nothing (and says why) if none
    // was seen so.
    std::optional<std::size_t> start_silent_wait(const Launch& launch, bool example_open) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::size_t run = started_.size();
            const pid_t pid = start(launch);
            const std::optional<Clock::time_point> quiet_until =
                seen_waiting(pid, run, example_open);
            if (!quiet_until) {
                ADD_FAILURE() << "not seen waiting; standard error: " << err(run);
                return std::nullopt;
            }
            if (Clock::now() < *quiet_until) {
                return run;
            }
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ADD_FAILURE() << "three runs were each seen waiting only after half a second, too late "
                         "for a wait that is not yet told";
        return std::nullopt;
    }

    fs::path root_;
    fs::path work_;
    fs::path io_;
    std::vector<pid_t> started_;
    std::vector<Clock::time_point> started_at_;  // for each start, a moment before it
};

using WithoutFault = Scratch;

// The control for the fault runs: the same session, undisturbed, appends
// exactly one copy of the size the limits below are computed from.
TEST_F(WithoutFault, TheSessionAppendsOneCopyAfterTheEarlierBytes) {
    write_file(example(), kPriorBytes);
    const Finished f = wait_for(start(session(kFaultLines)), seconds(60));
    ASSERT_TRUE(exited_with(f, 0));
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(kFaultLines));
}

// The copy streams through a buffer on the heap, so a small stack is enough.
TEST_F(WithoutFault, ASmallStackIsEnough) {
    Launch launch;
    launch.input = session(kFaultLines);
    launch.stack_limit = 128 * 1024;
    const Finished f = wait_for(start(launch), seconds(60));
    ASSERT_TRUE(exited_with(f, 0)) << err();
    EXPECT_TRUE(read_file(example()) == copy_for(kFaultLines));
}

enum class SizeLimit { none, signal_ignored, signal_default };

struct Fault {
    const char* name;
    // Lays out Example.ini in `work`; false skips the case.
    bool (*prepare)(const fs::path& example);
    // RLIMIT_FSIZE half-way through the copy's object lines, if not none;
    // the copy is then refused before its first byte.
    SizeLimit size_limit;
    const char* reason;
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class Faults : public Scratch, public ::testing::WithParamInterface<Fault> {};

TEST_P(Faults, SayWhyExitOneAndLeaveExampleIniAsItWas) {
    const Fault& fault = GetParam();
    if (!fault.prepare(example())) {
        GTEST_SKIP() << "this machine cannot lay out the fault";
    }
    const auto before = snapshot(work_);
    const bool existed = fs::exists(fs::symlink_status(example()));
    Launch launch;
    launch.input = session(kFaultLines);
    if (fault.size_limit != SizeLimit::none) {
        const std::size_t prior = fs::exists(example()) ? fs::file_size(example()) : 0;
        launch.file_size_limit = prior + copy_for(kFaultLines / 2).size();
        launch.ignored_signal = fault.size_limit == SizeLimit::signal_ignored ? SIGXFSZ : 0;
    }

    const Finished f = wait_for(start(launch), seconds(60));
    ASSERT_TRUE(exited_with(f, 1));
    expect_one_line_naming("Example.ini", fault.reason);
    EXPECT_EQ(snapshot(work_), left_by_failed_run(before, existed));
    expect_dialogue_ended_with_generating();
}

bool make_directory(const fs::path& example) {
    fs::create_directory(example);
    write_file(example / "inside", kPriorBytes);
    return true;
}

// Refused at once: creating the link's target would create a file wherever
// whoever made the link chose.
bool link_to_nothing(const fs::path& example) {
    std::error_code error;
    fs::create_symlink("missing.ini", example, error);
    return !error;
}

// The shortest target a link can have: all of its name must be told.
bool link_to_one_letter(const fs::path& example) {
    std::error_code error;
    fs::create_symlink("m", example, error);
    return !error;
}

bool link_to_dev_full(const fs::path& example) {
    if (!fs::exists("/dev/full")) {
        return false;
    }
    fs::create_symlink("/dev/full", example);
    return true;
}

bool write_prior_bytes(const fs::path& example) {
    write_file(example, kPriorBytes);
    return true;
}

bool leave_missing(const fs::path&) {
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    ExampleIni, Faults,
    ::testing::Values(Fault{"IsADirectory", make_directory, SizeLimit::none, "it is a folder"},
                      Fault{"IsADanglingLink", link_to_nothing, SizeLimit::none,
                            "it is a symbolic link to missing.ini, which does not exist"},
                      Fault{"IsADanglingLinkToOneLetter", link_to_one_letter, SizeLimit::none,
                            "it is a symbolic link to m, which does not exist"},
                      Fault{"LinksToDevFull", link_to_dev_full, SizeLimit::none,
                            "No space left on device"},
                      Fault{"WouldCrossTheFileSizeLimit", write_prior_bytes,
                            SizeLimit::signal_ignored, "the file size limit is"},
                      Fault{"IsNewAndWouldCrossTheFileSizeLimit", leave_missing,
                            SizeLimit::signal_ignored, "the file size limit is"},
                      // The usual case after `ulimit -f`: the kernel's SIGXFSZ would kill
                      // the program at its first write past the limit.
                      Fault{"WouldCrossTheFileSizeLimitWithSigxfszAtDefault", write_prior_bytes,
                            SizeLimit::signal_default, "the file size limit is"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

Launch endless_run() {
    Launch launch;
    launch.input = session(kEndless);
    launch.file_size_limit = kRunawayLimit;
    return launch;
}

struct Interruption {
    int signal;
    const char* name;
    bool prior_file;
};

void PrintTo(const Interruption& it, std::ostream* os) {
    *os << it.name << (it.prior_file ? " on an earlier file" : " on a new file");
}

class Interrupted : public Scratch, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, RestoresExampleIniThenDiesByTheSignal) {
    const Interruption& it = GetParam();
    if (emulator() && it.signal == SIGQUIT) {
        GTEST_SKIP() << emulator() << " adds a line of its own on standard error when a program "
                     << "dies by SIGQUIT (\"uncaught target signal 3\")";
    }
    if (emulator() && it.signal == SIGRTMAX) {
        GTEST_SKIP() << emulator() << " keeps the host's highest real-time signals for itself, so "
                     << "the target's SIGRTMAX has none to be sent as, and kill refuses it";
    }
    if (it.prior_file) {
        write_file(example(), kPriorBytes);
    }
    const auto before = snapshot(work_);
    const std::uintmax_t prior_size = it.prior_file ? kPriorBytes.size() : 0;

    const pid_t pid = start(endless_run());
    const bool growing = grows_past(pid, prior_size);
    ASSERT_EQ(::kill(pid, it.signal), 0);
    const Finished f = wait_for(pid, seconds(30));
    ASSERT_TRUE(growing) << "Example.ini never grew";
    ASSERT_TRUE(killed_by(f, it.signal)) << err();
    EXPECT_EQ(snapshot(work_), left_by_failed_run(before, it.prior_file));
    expect_one_line_naming("stopped by signal " + std::to_string(it.signal), "Example.ini");
    expect_dialogue_ended_with_generating();
}

INSTANTIATE_TEST_SUITE_P(
    WhileWriting, Interrupted,
    ::testing::Values(
        Interruption{SIGINT, "Sigint", true}, Interruption{SIGINT, "Sigint", false},
        Interruption{SIGTERM, "Sigterm", true}, Interruption{SIGHUP, "Sighup", true},
        Interruption{SIGQUIT, "Sigquit", true}, Interruption{SIGUSR1, "Sigusr1", true},
        Interruption{SIGUSR2, "Sigusr2", true}, Interruption{SIGALRM, "Sigalrm", true},
        Interruption{SIGVTALRM, "Sigvtalrm", false}, Interruption{SIGPROF, "Sigprof", true},
        Interruption{SIGRTMIN, "Sigrtmin", true}, Interruption{SIGRTMAX, "Sigrtmax", false}),
    [](const ::testing::TestParamInfo<Interruption>& info) {
        return std::string(info.param.name) +
               (info.param.prior_file ? "_OnEarlierFile" : "_OnNewFile");
    });

// Under nohup a hangup must not throw the copy away: the write goes on, and
// only a later SIGTERM stops it (and undoes it).
TEST_F(Interrupted, AHangupIgnoredAtStartDoesNotStopTheWrite) {
    write_file(example(), kPriorBytes);
    const auto before = snapshot(work_);
    Launch launch = endless_run();
    launch.ignored_signal = SIGHUP;
    const pid_t pid = start(launch);
    ASSERT_TRUE(grows_past(pid, kPriorBytes.size())) << "Example.ini never grew";
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // Far more than one buffer further on: a program that took the hangup
    // would have stopped within one.
    const std::uintmax_t at_hangup = fs::file_size(example());
    const bool went_on = grows_past(pid, at_hangup + (std::uintmax_t{16} << 20));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const Finished f = wait_for(pid, seconds(30));
    EXPECT_TRUE(went_on) << "the write stopped after the hangup";
    ASSERT_TRUE(killed_by(f, SIGTERM));
    EXPECT_EQ(snapshot(work_), before);
}

// Example.ini as a FIFO, with the test as its reader.
class Fifo : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        ASSERT_EQ(::mkfifo(example().c_str(), 0600), 0) << std::strerror(errno);
    }
    void TearDown() override {
        if (reader_ >= 0) {
            ::close(reader_);
        }
        Scratch::TearDown();
    }
    void open_reader() {
        reader_ = ::open(example().c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0) << std::strerror(errno);
    }
    // Reads what the program wrote until `wanted` bytes have come; false at
    // the deadline.
    bool read_at_least(std::size_t wanted) {
        const auto deadline = Clock::now() + seconds(30);
        std::size_t got = 0;
        char chunk[65536];
        while (got < wanted && Clock::now() < deadline) {
            const ssize_t n = ::read(reader_, chunk, sizeof chunk);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else {
                std::this_thread::sleep_for(milliseconds(1));
            }
        }
        return got >= wanted;
    }
    // True once the FIFO holds `bytes` unread bytes; false at the deadline.
    bool fills_to(std::size_t bytes) const {
        const auto deadline = Clock::now() + seconds(30);
        while (Clock::now() < deadline) {
            int waiting = 0;
            if (::ioctl(reader_, FIONREAD, &waiting) == 0 &&
                static_cast<std::size_t>(waiting) >= bytes) {
                return true;
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
        return false;
    }
    int reader_ = -1;
};

// Without SIGPIPE ignored, the program would die silently when the reader
// goes away.
TEST_F(Fifo, AReaderThatGoesAwayIsAWriteFailure) {
    open_reader();
    const pid_t pid = start(endless_run());
    ASSERT_TRUE(read_at_least(1 << 20)) << "too little came through the FIFO";
    ::close(reader_);
    reader_ = -1;
    const Finished f = wait_for(pid, seconds(30));
    ASSERT_TRUE(exited_with(f, 1));
    expect_one_line_naming("cannot write Example.ini", "Broken pipe");
    EXPECT_TRUE(fs::is_fifo(example()));
}

// One Ctrl-C ends a run blocked on a full FIFO: the signal comes while the
// run waits for room, in its first second, before it tells the wait.
TEST_F(Fifo, OneSigintEndsAWriteThatAReaderNeverTakes) {
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    open_reader();
    const std::optional<std::size_t> run = start_silent_wait(endless_run(), true);
    ASSERT_TRUE(run) << "never waited for room in the FIFO";
    ASSERT_TRUE(fills_to(4096)) << "nothing came through the FIFO";
    const pid_t pid = started_[*run];
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    expect_one_line_naming("stopped by signal 2", "Example.ini", *run);
}

// The line proves that the signal came in the wait, after the run began to
// catch signals: before, it would have ended the run without a word.
TEST_F(Fifo, OneSigintEndsTheWaitForAReader) {
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    const std::optional<std::size_t> run = start_silent_wait(endless_run(), false);
    ASSERT_TRUE(run) << "did not wait for a reader";
    const pid_t pid = started_[*run];
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    EXPECT_TRUE(fs::is_fifo(example()));
    EXPECT_EQ(err(*run), stopped_by(SIGINT, true));
}

// With no reader at all the wait is told as a wait for one to open the
// FIFO, not as one for a reader that does not read.
TEST_F(Fifo, AFifoThatNoProgramOpensIsToldAsSuch) {
    const pid_t pid = start(endless_run());
    const std::string told(expected::kWaitingForOpenReader);
    ASSERT_TRUE(err_becomes(pid, told)) << err();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    EXPECT_TRUE(fs::is_fifo(example()));
    EXPECT_EQ(err(), told + stopped_by(SIGINT, true));
}

// A copy that takes seconds shows its progress only to a person at a
// terminal: a standard error that is a file gets nothing of it.
TEST_F(Fifo, ALongCopyShowsNoProgressWhereNoTerminalWatches) {
    open_reader();
    const pid_t pid = start(session(250'000));  // about 3 MB, two seconds at the least below
    char chunk[16384];
    const auto deadline = Clock::now() + seconds(60);
    Finished f;
    while (!f.ended && Clock::now() < deadline) {
        f.ended = ::waitpid(pid, &f.status, WNOHANG) == pid;
        const ssize_t ignored = ::read(reader_, chunk, sizeof chunk);
        (void)ignored;
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(exited_with(f, 0)) << err();
    // A busy machine may keep this reader away for longer than a wait stays
    // silent, and that wait is told; no other line may come.
    EXPECT_TRUE(err().empty() || err() == expected::kWaitingForReader) << err();
}

// A reader that never reads blocks the write; that wait is told like the
// others, after a second, once.
TEST_F(Fifo, AReaderThatDoesNotReadIsToldAfterASecond) {
    open_reader();
    const pid_t pid = start(endless_run());
    ASSERT_TRUE(fills_to(4096)) << "nothing came through the FIFO";
    const std::string told(expected::kWaitingForReader);
    ASSERT_TRUE(err_becomes(pid, told)) << err();
    // Time for a second line to come, which counts only if the run still
    // waits at its end.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(seen_waiting(pid, 0, true)) << "no longer waits for room: " << err();
    EXPECT_EQ(err(), told) << "told more than once";
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    EXPECT_EQ(err(), told + "rowgen: stopped by signal 2 (Interrupt) while writing Example.ini\n");
}

// The test takes the lock itself, as another run would.
class Locked : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        write_file(example(), kPriorBytes);
        holder_ = ::open(example().c_str(), O_RDONLY);
        ASSERT_GE(holder_, 0);
        ASSERT_EQ(::flock(holder_, LOCK_EX), 0);
    }
    void TearDown() override {
        if (holder_ >= 0) {
            ::close(holder_);
        }
        Scratch::TearDown();
    }
    int holder_ = -1;
};

// The lock is let go within the first second of the wait, before the run
// would tell it.
TEST_F(Locked, ARunWaitsSilentlyForTheLockThenAppends) {
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    Launch launch;
    launch.input = session(1000);
    const std::optional<std::size_t> run = start_silent_wait(launch, true);
    ASSERT_TRUE(run) << "did not wait for the lock";
    EXPECT_EQ(read_file(example()), kPriorBytes) << "wrote without the lock";
    ::close(holder_);
    holder_ = -1;
    ASSERT_TRUE(exited_with(wait_for(started_[*run], seconds(30)), 0));
    EXPECT_EQ(err(*run), "");
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000));
}

const std::string kToldWait = "rowgen: waiting for Example.ini, which another program has locked\n";

// A wait of more than a second is told once, and when the lock comes the
// run goes on without another word.
TEST_F(Locked, ALongWaitIsToldOnceThenTheRunAppends) {
    const auto began = Clock::now();
    const pid_t pid = start(session(1000));
    ASSERT_TRUE(err_becomes(pid, kToldWait)) << err();
    EXPECT_GE(Clock::now() - began, seconds(1)) << "told before a second had passed";
    // Time for a second line to come, which counts only if the run still
    // waits at its end.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(seen_waiting(pid, 0, true)) << "no longer waits for the lock: " << err();
    EXPECT_EQ(err(), kToldWait) << "told more than once";
    EXPECT_EQ(read_file(example()), kPriorBytes) << "wrote without the lock";
    ::close(holder_);
    holder_ = -1;
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0));
    EXPECT_EQ(err(), kToldWait);
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000));
}

TEST_F(Locked, OneSigintEndsAToldWait) {
    const auto before = snapshot(work_);
    const pid_t pid = start(session(1000));
    ASSERT_TRUE(err_becomes(pid, kToldWait)) << err();
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    EXPECT_EQ(snapshot(work_), before);
    EXPECT_EQ(err(), kToldWait + stopped_by(SIGINT, true));
}

// The signal comes in the first second of the wait, before the run tells
// it (OneSigintEndsAToldWait comes after). The line proves that it came in
// the wait: before the run began to catch signals, it would have ended the
// run without a word.
TEST_F(Locked, OneSigintEndsTheWaitForTheLock) {
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    const auto before = snapshot(work_);
    Launch launch;
    launch.input = session(1000);
    const std::optional<std::size_t> run = start_silent_wait(launch, true);
    ASSERT_TRUE(run) << "did not wait for the lock";
    const pid_t pid = started_[*run];
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    EXPECT_EQ(snapshot(work_), before);
    EXPECT_EQ(err(*run), stopped_by(SIGINT, true));
}

// Where rowgen cannot look at the descriptors it inherited (here: no
// descriptor is left to open /proc with), it cannot tell whether the
// command that started it holds the lock, and the told line says so.
TEST_F(Locked, AWaitThatCannotBeCheckedForAnInheritedLockSaysSo) {
#if !ROWGEN_LINUX_EXTRAS
    GTEST_SKIP() << "only Linux with /proc can check for an inherited lock";
#endif
#if ROWGEN_SANITIZED
    // UBSan's checks of an object's type open a pipe to test memory, and
    // with no descriptor left they report a fault that is not there.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
    if (emulator()) {
        GTEST_SKIP() << "the launcher that runs rowgen under " << emulator()
                     << " needs descriptors of its own, which the limit takes away";
    }
    Launch launch;
    launch.input = session(1000);
    // The three streams, the two ends of the pipe that a stop signal writes
    // to, Example.ini and the folder that holds it.
    launch.open_files_limit = 7;
    const pid_t pid = start(launch);
    const std::string told =
        "rowgen: waiting for Example.ini, which another program has locked (rowgen could not "
        "check whether the command that started it holds the lock: " +
        std::string(std::strerror(EMFILE)) + ")\n";
    ASSERT_TRUE(err_becomes(pid, told)) << err();
    ::close(holder_);
    holder_ = -1;
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0)) << err();
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000));
}

// A descriptor on the file that the command which started rowgen left open
// without locking it is no lock: the run waits for the test's lock like
// any other.
TEST_F(Locked, AnUnlockedDescriptorHandedDownIsNoLock) {
    const auto before = snapshot(work_);
    Launch launch;
    launch.input = session(1000);
    launch.wrapper = {"sh", "-c", "exec 9>>Example.ini && exec \"$0\""};
    const pid_t pid = start(launch);
    ASSERT_TRUE(err_becomes(pid, kToldWait)) << err();
    EXPECT_EQ(snapshot(work_), before) << "wrote without the lock";
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGINT));
    EXPECT_EQ(snapshot(work_), before);
    EXPECT_EQ(err(), kToldWait + stopped_by(SIGINT, true));
}

// What the name leads to changes while the run waits for the lock: the run
// opens the name again and appends where it leads then, never to the file
// it first opened.
TEST_F(Scratch, AFileMovedDuringTheWaitForTheLockIsOpenedAgain) {
    const fs::path first = io_ / "a" / "target.ini";
    const fs::path later = io_ / "b" / "target.ini";
    const struct Case {
        const char* name;
        bool linked;  // Example.ini is a link into io, repointed after the move
    } cases[] = {
        {"renamed away: the run creates a new one", false},
        {"moved to another folder, the link repointed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(io_ / "a");
        fs::remove_all(io_ / "b");
        fs::remove(example());
        fs::create_directory(io_ / "a");
        fs::create_directory(io_ / "b");
        const fs::path held = c.linked ? first : example();
        write_file(held, kPriorBytes);
        if (c.linked) {
            fs::create_symlink("../io/a/target.ini", example());
        }
        const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        const std::size_t n = started_.size();
        const pid_t pid = start(session(10));
        const bool told = err_becomes(pid, kToldWait, n);
        fs::rename(held, later);
        if (c.linked) {
            fs::remove(example());
            fs::create_symlink("../io/b/target.ini", example());
        }
        ::close(holder);
        ASSERT_TRUE(told) << err(n);
        ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0)) << err(n);
        EXPECT_EQ(err(n), kToldWait);
        if (c.linked) {
            EXPECT_TRUE(read_file(later) == kPriorBytes + copy_for(10));
        } else {
            EXPECT_EQ(read_file(later), kPriorBytes) << "written to the file moved away";
            EXPECT_TRUE(read_file(example()) == copy_for(10));
        }
    }
}

// A stopped run that created Example.ini leaves it, emptied, where it is:
// another program that has it open by then writes on into the file that
// the name leads to, and nothing it writes is lost.
TEST_F(Scratch, AFileAStoppedRunCreatedStaysForWhoeverHasItOpen) {
    const pid_t pid = start(endless_run());
    ASSERT_TRUE(grows_past(pid, 0)) << "Example.ini never grew";
    const int held = ::open(example().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGTERM));
    const std::string note = "foreign-note\n";
    const bool wrote = ::write(held, note.data(), note.size()) == static_cast<ssize_t>(note.size());
    ::close(held);
    ASSERT_TRUE(wrote) << std::strerror(errno);
    EXPECT_EQ(read_file(example()), note);
}

// Runs on one file at once, some of them stopped at random moments. What
// counts is the file afterwards: its earlier bytes, then the whole copies of
// the runs that exited 0, in any order, and nothing else.
using ManyRuns = Scratch;

// The run that created Example.ini is stopped while others wait for the lock
// on that same file: it removes the file, and the waiting runs must notice
// and write their copies into a new one instead of into the removed file.
TEST_F(ManyRuns, TheCreatorIsStoppedWhileOthersWait) {
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    const pid_t creator = start(endless_run());
    ASSERT_TRUE(grows_past(creator, 0));
    const pid_t first = start(session(1000, 1));
    const pid_t second = start(session(2000, 2));
    // Both have the creator's file open and wait for its lock.
    ASSERT_TRUE(seen_waiting(first, 1, true)) << err(1);
    ASSERT_TRUE(seen_waiting(second, 2, true)) << err(2);
    ASSERT_EQ(::kill(creator, SIGINT), 0);

    EXPECT_TRUE(killed_by(wait_for(creator, seconds(30)), SIGINT));
    EXPECT_TRUE(exited_with(wait_for(first, seconds(30)), 0)) << err(1);
    EXPECT_TRUE(exited_with(wait_for(second, seconds(30)), 0)) << err(2);
    EXPECT_TRUE(holds_exactly(read_file(example()), "", {copy_for(1000, 1), copy_for(2000, 2)}));
}

TEST_F(ManyRuns, OnlyTheCopiesOfRunsThatExitedZeroStay) {
    std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
    constexpr int kRounds = 6;
    constexpr int kRuns = 6;
    const long kLines[] = {500, 50000, 400000};
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool prior = round % 2 == 1;
        std::error_code ignored;
        fs::remove(example(), ignored);
        if (prior) {
            write_file(example(), kPriorBytes);
        }
        // Every run waits for its answers on a pipe, and all get them at
        // once, so that their copies are written at the same time.
        std::vector<pid_t> pids;
        std::vector<int> inputs;
        std::vector<std::string> sessions;
        std::vector<std::pair<long, long>> rows;  // lines and x, for the copy of a run that stays
        std::vector<int> stop_after_ms;
        for (int i = 0; i < kRuns; ++i) {
            const long lines = kLines[random() % std::size(kLines)];
            const long x = round * 100 + i;
            sessions.push_back(session(lines, x));
            rows.emplace_back(lines, x);
            stop_after_ms.push_back(random() % 2 == 0 ? -1 : static_cast<int>(random() % 80));
            int pipe_fds[2];
            ASSERT_TRUE(cloexec_pipe(pipe_fds)) << std::strerror(errno);
            Launch launch;
            launch.in = Launch::In::descriptor;
            launch.in_fd = pipe_fds[0];
            pids.push_back(start(launch));
            ::close(pipe_fds[0]);
            inputs.push_back(pipe_fds[1]);
        }
        for (int i = 0; i < kRuns; ++i) {
            ASSERT_EQ(::write(inputs[i], sessions[i].data(), sessions[i].size()),
                      static_cast<ssize_t>(sessions[i].size()));
            ::close(inputs[i]);
        }
        const auto released = Clock::now();
        for (int i = 0; i < kRuns; ++i) {
            if (stop_after_ms[i] >= 0) {
                std::this_thread::sleep_until(released + milliseconds(stop_after_ms[i]));
                ::kill(pids[i], SIGINT);
            }
        }
        std::vector<std::string> kept;
        for (int i = 0; i < kRuns; ++i) {
            const Finished f = wait_for(pids[i], seconds(60));
            ASSERT_TRUE(f.ended);
            if (WIFEXITED(f.status) && WEXITSTATUS(f.status) == 0) {
                kept.push_back(copy_for(rows[i].first, rows[i].second));
            } else {
                // Stopped while answering, waiting or writing; never anything else.
                EXPECT_TRUE(killed_by(f, SIGINT)) << "run " << i;
                EXPECT_GE(stop_after_ms[i], 0) << "run " << i << " was not stopped";
            }
        }
        const std::string bytes = fs::exists(example()) ? read_file(example()) : "";
        EXPECT_TRUE(holds_exactly(bytes, prior ? kPriorBytes : "", kept));
    }
}

// Standard input that cannot be read ends the run with a message and status
// 1, before any file is touched.
struct BadInput {
    const char* name;
    Launch::In in;
    const char* reason;
};

void PrintTo(const BadInput& bad, std::ostream* os) {
    *os << bad.name;
}

class StandardInput : public Scratch, public ::testing::WithParamInterface<BadInput> {};

TEST_P(StandardInput, ThatCannotBeReadIsNamedAndEndsTheRun) {
    Launch launch;
    launch.in = GetParam().in;
    const Finished f = wait_for(start(launch), seconds(30));
    ASSERT_TRUE(exited_with(f, 1));
    EXPECT_EQ(err(),
              std::string("rowgen: cannot read standard input: ") + GetParam().reason + "\n");
    EXPECT_EQ(out(), std::string(expected::kBanner) + std::string(expected::kMenu));
    EXPECT_TRUE(fs::is_empty(work_));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StandardInput,
    ::testing::Values(BadInput{"IsADirectory", Launch::In::directory, "Is a directory"},
                      BadInput{"IsClosed", Launch::In::closed, "Bad file descriptor"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// A non-blocking pipe with nothing in it yet is an input still to come.
TEST_F(Scratch, ANonBlockingInputIsWaitedFor) {
    if (!proc_shows("wchan")) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_EQ(::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK), 0);
    Launch launch;
    launch.in = Launch::In::descriptor;
    launch.in_fd = pipe_fds[0];
    const pid_t pid = start(launch);
    ::close(pipe_fds[0]);
    // At the first menu, with nothing read, a run that sleeps in poll has
    // found the pipe empty and waits; one that took it for the end of the
    // input would end instead.
    // (A write to the pipe of a run that ended would kill the test.)
    const bool waited =
        seen_waiting(pid, 0, false, std::string(expected::kBanner) + std::string(expected::kMenu))
            .has_value();
    if (!waited) {
        ::close(pipe_fds[1]);
        FAIL() << "did not wait for the input: " << err();
    }
    ASSERT_EQ(::write(pipe_fds[1], "1 5\n0\n", 6), 6);
    ::close(pipe_fds[1]);
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0));
    EXPECT_EQ(err(), "");
    EXPECT_EQ(out(), std::string(expected::kBanner) + std::string(expected::kMenu) +
                         std::string(expected::prompt(1)) + std::string(expected::kMenu));
}

// A read may find a single byte, as when a pipe is fed one byte at a time:
// it is a byte of the answers like any other, not a failure to read.
TEST_F(Scratch, AnInputThatComesOneByteAtATimeIsReadWhole) {
    int pipe_fds[2];
    ASSERT_TRUE(cloexec_pipe(pipe_fds)) << std::strerror(errno);
    Launch launch;
    launch.in = Launch::In::descriptor;
    launch.in_fd = pipe_fds[0];
    const pid_t pid = start(launch);
    // Each byte goes in once the one before it was read, so that every read
    // finds one. The test keeps the reading end, so a write after the run
    // ended cannot kill it.
    for (const char byte : std::string("1 5\n0\n")) {
        const auto deadline = Clock::now() + seconds(30);
        int queued = 1;
        while (::ioctl(pipe_fds[0], FIONREAD, &queued) == 0 && queued > 0 && still_running(pid) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(milliseconds(1));
        }
        if (queued > 0 || !still_running(pid)) {
            break;  // the run's status says why
        }
        ASSERT_EQ(::write(pipe_fds[1], &byte, 1), 1) << std::strerror(errno);
    }
    ::close(pipe_fds[1]);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0)) << err();
    EXPECT_EQ(err(), "");
    EXPECT_EQ(out(), std::string(expected::kBanner) + std::string(expected::kMenu) +
                         std::string(expected::prompt(1)) + std::string(expected::kMenu));
}

// Standard input as `{ rowgen; rowgen; } < answers` gives it: one open file
// that the runs share, offset included. Each run leaves the offset just
// after the last word it used, so the next run starts there.
class SharedInput : public Scratch {
  protected:
    void TearDown() override {
        if (input_ >= 0) {
            ::close(input_);
        }
        Scratch::TearDown();
    }

    // Opens a file holding `bytes` as the input that later runs share.
    void share_file(const std::string& bytes) {
        const fs::path path = io_ / "shared";
        write_file(path, bytes);
        input_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input_, 0) << std::strerror(errno);
    }

    Launch on_shared_input(Launch launch = {}) const {
        launch.in = Launch::In::descriptor;
        launch.in_fd = input_;
        return launch;
    }

    off_t offset() const {
        return ::lseek(input_, 0, SEEK_CUR);
    }

    int input_ = -1;
};

TEST_F(SharedInput, EachRunOnAFileLeavesWhatItDidNotUse) {
    const std::string quit = "1 5 0";
    const std::string generate = "\n" + session(10, 7);  // ends in "6\n"
    const std::string unfinished = "1 9";
    share_file(quit + generate + unfinished);

    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 0));
    EXPECT_EQ(offset(), static_cast<off_t>(quit.size())) << "not just after the 0";
    EXPECT_EQ(out(0), std::string(expected::kBanner) + std::string(expected::kMenu) +
                          std::string(expected::prompt(1)) + std::string(expected::kMenu));
    EXPECT_FALSE(fs::exists(example()));

    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 0)) << err(1);
    EXPECT_EQ(offset(), static_cast<off_t>(quit.size() + generate.size() - 1))
        << "not just after the 6";
    EXPECT_TRUE(read_file(example()) == copy_for(10, 7)) << "not the second session's copy";

    // The input ends at the menu: the run says so, fails and leaves nothing
    // unread.
    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 1)) << err(2);
    EXPECT_EQ(offset(), static_cast<off_t>(quit.size() + generate.size() + unfinished.size()));
    EXPECT_EQ(err(0) + err(1), "");
    EXPECT_EQ(err(2), expected::kAnswersEnded);
}

// The same in UTF-16: what a run did not use goes back counted in the
// file's own bytes, and the next run, which starts past the byte order
// mark, still reads the file as UTF-16.
TEST_F(SharedInput, EachRunOnAUtf16FileLeavesWhatItDidNotUse) {
    const std::u16string quit = u"1 \u65e5\u672c 0";  // 6 bytes of UTF-8 in 4 of UTF-16
    const std::u16string generate = widened("\r\n" + session(10, 7));  // ends in "6\n"
    const std::u16string unfinished = u"1 9";
    share_file(utf16_file(quit + generate + unfinished));

    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 0));
    EXPECT_EQ(offset(), static_cast<off_t>(2 + 2 * quit.size())) << "not just after the 0";
    EXPECT_EQ(err(0), "rowgen: not a number: \xe6\x97\xa5\xe6\x9c\xac\n");
    EXPECT_FALSE(fs::exists(example()));

    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 0)) << err(1);
    EXPECT_EQ(offset(), static_cast<off_t>(2 + 2 * (quit.size() + generate.size() - 1)))
        << "not just after the 6";
    EXPECT_TRUE(read_file(example()) == copy_for(10, 7)) << "not the second session's copy";

    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 1)) << err(2);
    EXPECT_EQ(offset(),
              static_cast<off_t>(2 + 2 * (quit.size() + generate.size() + unfinished.size())));
    EXPECT_EQ(err(1), "");
    EXPECT_EQ(err(2), expected::kAnswersEnded);
}

// Another program read one byte of a UTF-16 file before this run: the run
// reads from where the descriptor is, still as UTF-16 by the file's own
// mark, and so finds itself in the middle of a character.
TEST_F(SharedInput, ARunOnAUtf16FileOneByteInStartsMidCharacter) {
    share_file(utf16_file(widened(session(10))));
    ASSERT_EQ(::lseek(input_, 1, SEEK_SET), 1);
    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 1)) << err();
    EXPECT_EQ(err(), expected::input_starts_mid_character("UTF-16", 1));
    EXPECT_FALSE(fs::exists(example()));
}

// A stop request while the copy is written ends the process where it is;
// the input was handed back before the writing began.
TEST_F(SharedInput, ARunStoppedWhileWritingHasLeftTheRestUnread) {
    const std::string answers = session(kEndless);
    share_file(answers + "1 5 0\n");
    const pid_t pid = start(on_shared_input(endless_run()));
    const bool growing = grows_past(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGTERM));
    ASSERT_TRUE(growing) << "Example.ini never grew";
    EXPECT_EQ(offset(), static_cast<off_t>(answers.size() - 1)) << "not just after the 6";
}

// A pipe cannot take bytes back: what the first run read ahead is gone, as
// with any program that reads a pipe in blocks, and the next run meets the
// end of the input.
TEST_F(SharedInput, ARunOnAPipeTakesWhatItReadAhead) {
    int pipe_fds[2];
    ASSERT_TRUE(cloexec_pipe(pipe_fds)) << std::strerror(errno);
    const std::string answers = "1 5 0\n1 7 6\n";
    ASSERT_EQ(::write(pipe_fds[1], answers.data(), answers.size()),
              static_cast<ssize_t>(answers.size()));
    ::close(pipe_fds[1]);
    input_ = pipe_fds[0];

    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 0));
    ASSERT_TRUE(exited_with(wait_for(start(on_shared_input()), seconds(30)), 1));
    EXPECT_EQ(out(1), std::string(expected::kBanner) + std::string(expected::kMenu));
    EXPECT_EQ(err(0), "");
    EXPECT_EQ(err(1), expected::kAnswersEnded);
    EXPECT_FALSE(fs::exists(example()));
}

// Standard output that fails, wherever it fails (in the help and the version
// too), ends the run with a message and status 1; generating does not go
// ahead, so the file is never touched.
struct BadOutput {
    const char* name;
    const char* input;
    Launch::Out out;
    std::size_t fits;  // with Out::file: bytes that fit before writing fails
    const char* reason;
    const char* argument = nullptr;  // the one argument, if any
};

void PrintTo(const BadOutput& bad, std::ostream* os) {
    *os << bad.name;
}

class StandardOutput : public Scratch, public ::testing::WithParamInterface<BadOutput> {};

TEST_P(StandardOutput, ThatCannotBeWrittenIsNamedAndNothingIsGenerated) {
    const BadOutput& bad = GetParam();
    if (bad.out == Launch::Out::dev_full && !fs::exists("/dev/full")) {
        GTEST_SKIP() << "this system has no /dev/full";
    }
    write_file(example(), kPriorBytes);
    const auto before = snapshot(work_);
    Launch launch;
    launch.input = bad.input;
    launch.out = bad.out;
    if (bad.argument != nullptr) {
        launch.arguments = {bad.argument};
    }
    if (bad.fits != 0) {
        launch.file_size_limit = bad.fits;
        launch.ignored_signal = SIGXFSZ;
    }
    const Finished f = wait_for(start(launch), seconds(30));
    ASSERT_TRUE(exited_with(f, 1));
    EXPECT_EQ(err(), std::string("rowgen: cannot write standard output: ") + bad.reason + "\n");
    EXPECT_EQ(snapshot(work_), before);
}

const std::size_t kFirstScreen = expected::kBanner.size() + expected::kMenu.size();

INSTANTIATE_TEST_SUITE_P(
    Failures, StandardOutput,
    ::testing::Values(
        BadOutput{"FullAtTheMenu", "6\n", Launch::Out::dev_full, 0, "No space left on device"},
        BadOutput{"ClosedAtTheMenu", "6\n", Launch::Out::closed, 0, "Bad file descriptor"},
        BadOutput{"FullAtAPrompt", "1 5 6\n", Launch::Out::file, kFirstScreen, "File too large"},
        BadOutput{"FullAtTheGeneratingLines", "6\n", Launch::Out::file, kFirstScreen,
                  "File too large"},
        BadOutput{"FullInsideTheGeneratingLines", "6\n", Launch::Out::file, kFirstScreen + 5,
                  "File too large"},
        BadOutput{"FullAtTheHelp", "6\n", Launch::Out::dev_full, 0, "No space left on device",
                  "--help"},
        BadOutput{"ClosedAtTheVersion", "6\n", Launch::Out::closed, 0, "Bad file descriptor",
                  "--version"}),
    [](const ::testing::TestParamInfo<BadOutput>& info) { return std::string(info.param.name); });

// flock(1) takes the lock and hands its locked descriptor down to the
// command it starts, so that the command may write under it; with -o it
// keeps the lock to itself. Only the Linux extras tell a lock handed down
// from another holder's, through /proc; without them a run under `flock
// FILE` waits for it like for any other, as under `flock -o FILE`.
using Wrapped = Scratch;

bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

bool can_strace() {
    return have_program("strace") && std::system("strace -o /dev/null true 2>/dev/null") == 0;
}

// A wrapper that starts the program under strace with `options`.
std::vector<std::string> under_strace(const std::vector<std::string>& options) {
    // The leak check of a sanitized build cannot stop the program's threads
    // while strace traces it, and would abort.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> wrapper = {
        "env", "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0",
        "strace"};
    wrapper.insert(wrapper.end(), options.begin(), options.end());
    return wrapper;
}

// The first child of `parent`, from /proc (up to 30 s), or 0.
pid_t child_of(pid_t parent) {
    const std::string p = std::to_string(parent);
    const auto deadline = Clock::now() + seconds(30);
    while (Clock::now() < deadline) {
        std::ifstream children("/proc/" + p + "/task/" + p + "/children");
        long child = 0;
        if (children >> child) {
            return static_cast<pid_t>(child);
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return 0;
}

// Waits (up to 30 s) until `pid` has Example.ini open and sleeps in a wait
// for a lock ("locks_lock_inode_wait", "flock_lock_inode_wait", by kernel
// version), as flock(1) does on the file it opened.
bool waits_for_a_lock_on_example(pid_t pid) {
    const auto deadline = Clock::now() + seconds(30);
    while (Clock::now() < deadline && still_running(pid)) {
        if (has_example_open(pid) && sleeps_in(pid).find("lock") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
}

TEST_F(Wrapped, ALockThatFlockHandsDownIsThisRunsLock) {
    if (!have_program("flock")) {
        GTEST_SKIP() << "flock(1) is not installed";
    }
    if (!ROWGEN_LINUX_EXTRAS) {
        GTEST_SKIP() << "built without ROWGEN_LINUX_EXTRAS, which recognises a lock handed down";
    }
    for (const bool prior : {true, false}) {
        SCOPED_TRACE(prior ? "on an earlier file" : "on a file that flock creates");
        std::error_code ignored;
        fs::remove(example(), ignored);
        if (prior) {
            write_file(example(), kPriorBytes);
        }
        Launch launch;
        launch.input = session(1000);
        launch.wrapper = {"flock", "Example.ini"};
        const std::size_t run = started_.size();
        const Finished f = wait_for(start(launch), seconds(30));
        ASSERT_TRUE(exited_with(f, 0)) << err(run);
        EXPECT_EQ(err(run), "");
        EXPECT_TRUE(read_file(example()) == (prior ? kPriorBytes : "") + copy_for(1000));
    }
}

// A shell's usual way to hold a lock for what it runs: `exec 9>>FILE` and
// `flock 9`. Descriptor 9 is the run's lock as much as flock(1)'s own.
TEST_F(Wrapped, ALockThatAShellTookOnDescriptorNineIsThisRunsLock) {
    if (!have_program("flock")) {
        GTEST_SKIP() << "flock(1) is not installed";
    }
    if (!ROWGEN_LINUX_EXTRAS) {
        GTEST_SKIP() << "built without ROWGEN_LINUX_EXTRAS, which recognises a lock handed down";
    }
    write_file(example(), kPriorBytes);
    Launch launch;
    launch.input = session(1000);
    launch.wrapper = {"sh", "-c", "exec 9>>Example.ini && flock 9 && exec \"$0\""};
    const Finished f = wait_for(start(launch), seconds(30));
    ASSERT_TRUE(exited_with(f, 0)) << err();
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000));
}

TEST_F(Wrapped, ALockThatTheRunCannotTakeIsWaitedForAndTold) {
    if (!have_program("flock")) {
        GTEST_SKIP() << "flock(1) is not installed";
    }
    if (!proc_shows("task/" + std::to_string(::getpid()) + "/children")) {
        GTEST_SKIP() << "this system does not list a process's children in /proc";
    }
    std::vector<std::vector<std::string>> wrappers = {{"flock", "-o", "Example.ini"}};
    if (!ROWGEN_LINUX_EXTRAS) {
        wrappers.push_back({"flock", "Example.ini"});
    }
    write_file(example(), kPriorBytes);
    const auto before = snapshot(work_);
    for (const auto& wrapper : wrappers) {
        SCOPED_TRACE(wrapper[1] == "-o" ? "flock -o" : "flock");
        Launch launch;
        launch.input = session(1000);
        launch.wrapper = wrapper;
        const std::size_t n = started_.size();
        const pid_t flock = start(launch);
        const pid_t run = child_of(flock);
        ASSERT_NE(run, 0) << "flock started nothing";
        ASSERT_TRUE(err_becomes(flock, kToldWait, n)) << err(n);
        ASSERT_EQ(::kill(run, SIGINT), 0);
        ASSERT_TRUE(exited_with(wait_for(flock, seconds(30)), 128 + SIGINT));
        EXPECT_EQ(err(n), kToldWait + stopped_by(SIGINT, true));
        EXPECT_EQ(snapshot(work_), before);
    }
}

// `flock -s` hands down a shared lock, which rowgen can never take over,
// while flock waits for rowgen: the run ends at once, says how to wrap
// rowgen instead, and leaves the file alone.
TEST_F(Wrapped, ASharedLockHandedDownEndsTheRunAtOnce) {
    if (!have_program("flock")) {
        GTEST_SKIP() << "flock(1) is not installed";
    }
#if !ROWGEN_LINUX_EXTRAS
    GTEST_SKIP() << "only Linux with /proc can check for an inherited lock";
#endif
    write_file(example(), kPriorBytes);
    const auto before = snapshot(work_);
    Launch launch;
    launch.input = session(1000);
    launch.wrapper = {"flock", "-s", "Example.ini"};
    const Finished f = wait_for(start(launch), seconds(30));
    ASSERT_TRUE(exited_with(f, 1)) << err();
    EXPECT_EQ(err(),
              "rowgen: cannot lock Example.ini: the command that started rowgen holds a shared "
              "lock on it, which rowgen cannot take over; run rowgen under an exclusive lock "
              "instead (flock Example.ini rowgen)\n");
    EXPECT_EQ(snapshot(work_), before);
}

// The README's recipe for another program's line, `flock Example.ini sh -c
// '... >> Example.ini'`, waiting while a run that created the file is
// stopped: it then holds the lock of the file that the name leads to, so
// the next run waits for it, and the note comes before the copy.
TEST_F(Wrapped, TheFlockRecipeStillSerialisesAfterAStoppedRun) {
    if (!have_program("flock")) {
        GTEST_SKIP() << "flock(1) is not installed";
    }
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    const pid_t creator = start(endless_run());
    ASSERT_TRUE(grows_past(creator, 0)) << "Example.ini never grew";
    Launch note;
    const fs::path has_lock = io_ / "noter-has-lock";
    const fs::path may_write = io_ / "noter-may-write";
    // The note waits until the next run waits for the lock: a run that
    // wrote without it would then be first. The wait has a bound, so that
    // a failed test leaves no script behind. The program's own path, which
    // the wrapper adds last, is the script's $0.
    note.wrapper = {"flock", "Example.ini", "sh", "-c",
                    "touch '" + has_lock.string() + "'; n=0; while [ ! -e '" + may_write.string() +
                        "' ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n + 1)); done; "
                        "echo note >> Example.ini"};
    const pid_t noter = start(note);
    ASSERT_TRUE(waits_for_a_lock_on_example(noter)) << "flock did not wait for the creator's lock";
    ASSERT_EQ(::kill(creator, SIGTERM), 0);
    ASSERT_TRUE(killed_by(wait_for(creator, seconds(30)), SIGTERM));
    const auto deadline = Clock::now() + seconds(30);
    while (!fs::exists(has_lock) && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(2));
    }
    ASSERT_TRUE(fs::exists(has_lock)) << "flock never got the lock";
    const std::size_t run = started_.size();
    const pid_t next = start(session(10));
    const bool next_waited = seen_waiting(next, run, true).has_value();
    write_file(may_write, "");
    ASSERT_TRUE(next_waited) << "the next run did not wait for flock's lock: " << err(run);
    ASSERT_TRUE(exited_with(wait_for(next, seconds(30)), 0)) << err(run);
    ASSERT_TRUE(exited_with(wait_for(noter, seconds(30)), 0));
    EXPECT_TRUE(read_file(example()) == "note\n" + copy_for(10))
        << read_file(example()).substr(0, 40);
}

// A standard error that is a pipe nobody reads, full to the brim.
struct FullPipe {
    int fds[2] = {-1, -1};
    FullPipe() {
        if (!cloexec_pipe(fds) || ::fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
            return;
        }
        const std::string chunk(4096, 'x');
        while (::write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
        ::fcntl(fds[1], F_SETFL, 0);
    }
    ~FullPipe() {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
};

// Waits (up to 30 s) until `pid` is blocked writing to a pipe, as the
// kernel tells in /proc; false if it does not, or does not tell.
bool blocked_writing_to_pipe(pid_t pid) {
    const auto deadline = Clock::now() + seconds(30);
    while (Clock::now() < deadline && still_running(pid)) {
        if (sleeps_in(pid).find("pipe_write") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

// Once the file is complete or restored, a signal ends the run at once,
// even while a line to standard error cannot get out: the first TERM does,
// as `timeout` sends it.
TEST_F(Scratch, ATermEndsARunWhoseStandardErrorIsAFullPipe) {
    if (!proc_shows("wchan")) {
        GTEST_SKIP() << "this system does not tell in /proc where a process waits";
    }
    struct Case {
        const char* name;
        bool locked;  // else Example.ini is a directory, which cannot be opened
    };
    for (const Case c :
         {Case{"after cannot open", false}, Case{"while waiting for the lock", true}}) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(example(), ignored);
        int holder = -1;
        if (c.locked) {
            write_file(example(), kPriorBytes);
            holder = ::open(example().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        } else {
            fs::create_directory(example());
        }
        const auto before = snapshot(work_);
        const FullPipe full;
        ASSERT_GE(full.fds[1], 0) << std::strerror(errno);
        Launch launch;
        launch.input = session(1000);
        launch.err_fd = full.fds[1];
        const std::size_t run = started_.size();
        const pid_t pid = start(launch);
        // The stop line then cannot get out; the line that tells a wait
        // never blocks (AWaitToldToAFullPipeStillTakesItsTurn).
        const bool blocked =
            c.locked ? seen_waiting(pid, run, true).has_value() : blocked_writing_to_pipe(pid);
        ::kill(pid, SIGTERM);
        const Finished f = wait_for(pid, seconds(30));
        if (holder >= 0) {
            ::close(holder);
        }
        ASSERT_TRUE(blocked) << (c.locked ? "never waited for the lock"
                                          : "never blocked on standard error");
        EXPECT_TRUE(killed_by(f, SIGTERM));
        EXPECT_EQ(snapshot(work_), before);
    }
}

// A run that waits for the lock tells its wait after a second, on a standard
// error that takes nothing: a pipe that nobody reads. The line must not keep
// the run from its turn: when the lock comes, the copy is written, with
// standard error still full.
TEST_F(Scratch, AWaitToldToAFullPipeStillTakesItsTurn) {
    if (!proc_shows_waits()) {
        GTEST_SKIP() << kWaitsUnseen;
    }
    write_file(example(), kPriorBytes);
    const int holder = ::open(example().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const FullPipe full;
    ASSERT_GE(full.fds[1], 0) << std::strerror(errno);
    Launch launch;
    launch.input = session(1000);
    launch.err_fd = full.fds[1];
    const pid_t pid = start(launch);
    const bool waited = seen_waiting(pid, 0, true).has_value();
    // Its wait began before it was seen in it, and is told once it has
    // lasted a second: by then the run has met the full pipe.
    const auto told_by = Clock::now() + milliseconds(1500);
    bool held_up = false;
    while (waited && !held_up && Clock::now() < told_by && still_running(pid)) {
        held_up = sleeps_in(pid).find("pipe_write") != std::string::npos;
        std::this_thread::sleep_for(milliseconds(2));
    }
    ::close(holder);
    ASSERT_TRUE(waited) << "not seen waiting for the lock";
    EXPECT_FALSE(held_up) << "the line that tells the wait blocked the run";
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0));
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000));
}

// Where, from `from` on, strace's log (with -y, which shows the path behind
// each descriptor) has a successful fsync or fdatasync of `path`: the end
// of that line, or npos.
std::size_t synced_after(const std::string& calls, const std::string& path, std::size_t from) {
    const std::string synced = "<" + path + ">) = 0";
    for (std::size_t at = calls.find(synced, from); at != std::string::npos;
         at = calls.find(synced, at + 1)) {
        const std::size_t line = calls.rfind('\n', at);
        const std::string call = calls.substr(line == std::string::npos ? 0 : line + 1,
                                              at - (line == std::string::npos ? 0 : line + 1));
        if (call.find("fsync(") != std::string::npos ||
            call.find("fdatasync(") != std::string::npos) {
            return at + synced.size();
        }
    }
    return std::string::npos;
}

// The folder entry of a file may never have reached the disk, whoever made
// the file: a shell's >> creates and replaces files without syncing their
// folder. So the folder that holds the file is synced on every run, after
// the file, also where Example.ini is a symbolic link to a file in another
// folder. strace shows the calls, each descriptor with the path behind it.
TEST_F(Scratch, TheFolderThatHoldsTheFileIsSyncedOnEveryRun) {
    if (!can_strace()) {
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    }
    const fs::path elsewhere = io_ / "elsewhere";
    fs::create_directory(elsewhere);
    struct Case {
        const char* name;
        const char* prior;  // the file's bytes, or nullptr for none
        bool linked;        // Example.ini is a link to "elsewhere/target.ini"
    };
    const Case cases[] = {
        {"a file this run creates", nullptr, false},
        {"an empty file that a stopped run created", "", false},
        {"a file with earlier bytes, as another program wrote it", "earlier\r\n", false},
        {"a link to an empty file in another folder", "", true},
        {"a link to a file with earlier bytes", "earlier\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(example(), ignored);
        const fs::path file = c.linked ? elsewhere / "target.ini" : example();
        fs::remove(file, ignored);
        if (c.linked) {
            fs::create_symlink(file, example());
        }
        if (c.prior != nullptr) {
            write_file(file, c.prior);
        }
        // `fdatasync(3</tmp/.../work/Example.ini>) = 0` for the file, then
        // `fsync(4</tmp/.../work>) = 0` for its folder.
        const fs::path folder = fs::canonical(file.parent_path());
        const std::string log = (io_ / ("strace" + std::to_string(started_.size()))).string();
        Launch launch;
        launch.input = session(10);
        launch.wrapper =
            under_strace({"-f", "-qq", "-y", "-e", "trace=fsync,fdatasync", "-o", log});
        ASSERT_TRUE(exited_with(wait_for(start(launch), seconds(60)), 0));
        const std::string calls = read_file(log);
        const std::size_t data = synced_after(calls, (folder / file.filename()).string(), 0);
        ASSERT_NE(data, std::string::npos) << calls;
        EXPECT_NE(synced_after(calls, folder.string(), data), std::string::npos) << calls;
        EXPECT_TRUE(read_file(file) == (c.prior ? c.prior : "") + copy_for(10));
    }
}

// A relative link is read from the link's own folder, and a link it leads
// to from that one's: the run appends to the file at the end of the chain,
// whose entry it then finds in the folder it opened for the sync.
TEST_F(Scratch, ARelativeLinkIntoAnotherFolderLeadsToTheFile) {
    fs::create_directory(io_ / "elsewhere");
    const fs::path file = io_ / "elsewhere" / "target.ini";
    const struct Case {
        const char* name;
        const char* link;  // Example.ini's target
    } cases[] = {
        {"a link into another folder", "../io/elsewhere/target.ini"},
        {"a link to a link that is read from its own folder", "../io/hop"},
    };
    fs::create_symlink("elsewhere/target.ini", io_ / "hop");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(example(), ignored);
        fs::create_symlink(c.link, example());
        write_file(file, kPriorBytes);
        const std::size_t run = started_.size();
        Launch launch;
        launch.input = session(10);
        ASSERT_TRUE(exited_with(wait_for(start(launch), seconds(30)), 0)) << err(run);
        EXPECT_EQ(err(run), "");
        EXPECT_TRUE(read_file(file) == kPriorBytes + copy_for(10));
        EXPECT_TRUE(fs::is_symlink(example()));
    }
}

// A drop box (mode 1733): others may add files but not list them, so the
// directory cannot be opened to sync it. The run goes ahead as where a
// directory cannot be synced, and says so in one line, naming the folder and
// the system's reason. Only root can run the program as another user here.
TEST_F(Scratch, ADropBoxDirectoryTakesTheCopy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the program as a user who does not own the directory";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
        GTEST_SKIP() << "there is no user nobody to run the program as";
    }
    // Every directory up to the program must let that user through.
    for (fs::path p = fs::path(ROWGEN_BINARY); p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            GTEST_SKIP() << "user nobody cannot reach " << p;
        }
    }
    ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(::chmod(work_.c_str(), 01733), 0);
    Launch launch;
    launch.input = session(1000);
    launch.user = nobody->pw_uid;
    ASSERT_TRUE(exited_with(wait_for(start(launch), seconds(60)), 0)) << err();
    EXPECT_EQ(err(), "rowgen: " +
                         expected::folder_not_flushed(fs::canonical(work_).string(), "Example.ini",
                                                      std::strerror(EACCES)) +
                         "\n");
    EXPECT_TRUE(read_file(example()) == copy_for(1000));
}

#if defined(__linux__) && defined(F_SETLEASE)
// A program holding a lease on Example.ini is asked to let go of it when the
// run opens the file; the run waits for that as for the lock, and tells.
TEST_F(Scratch, ALeaseBeingBrokenIsWaitedForAndTold) {
    if (!ROWGEN_LINUX_EXTRAS) {
        GTEST_SKIP() << "built without ROWGEN_LINUX_EXTRAS, which waits for leases";
    }
    write_file(example(), kPriorBytes);
    // The system tells the lease holder, this test, by SIGIO.
    struct sigaction ignore {};
    struct sigaction earlier {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGIO, &ignore, &earlier);
    const int holder = ::open(example().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (::fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
        const int why = errno;
        ::close(holder);
        ::sigaction(SIGIO, &earlier, nullptr);
        GTEST_SKIP() << "cannot take a lease here: " << std::strerror(why);
    }
    const std::string told = "rowgen: waiting for another program to let go of Example.ini\n";
    const pid_t pid = start(session(1000));
    const bool waited = err_becomes(pid, told);
    const std::string kept = read_file(example());
    ::fcntl(holder, F_SETLEASE, F_UNLCK);
    ::close(holder);
    ::sigaction(SIGIO, &earlier, nullptr);
    ASSERT_TRUE(waited) << err();
    EXPECT_EQ(kept, kPriorBytes) << "wrote before the lease was given up";
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0));
    EXPECT_EQ(err(), told);
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000));
}
#endif

// A program that takes no lock appends while a run writes, and the run is
// stopped: nothing of the other program's is taken, and the run says that
// it left its own bytes in place.
TEST_F(Interrupted, BytesThatAnotherProgramAppendedMeanwhileStay) {
    write_file(example(), kPriorBytes);
    const std::string note = "IMPORTANT NOTE\n";
    const pid_t pid = start(endless_run());
    ASSERT_TRUE(grows_past(pid, 1 << 20)) << "Example.ini never grew";
    {
        std::ofstream append(example(), std::ios::binary | std::ios::app);
        append << note;
    }
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(killed_by(wait_for(pid, seconds(30)), SIGTERM));
    const std::string now = read_file(example());
    EXPECT_EQ(now.compare(0, kPriorBytes.size(), kPriorBytes), 0) << "the earlier bytes changed";
    EXPECT_NE(now.find(note), std::string::npos) << "the other program's bytes are gone";
    EXPECT_GT(now.size(), std::size_t{1} << 20) << "cut although the bytes were mixed";
    EXPECT_EQ(
        err(),
        stopped_by(SIGTERM) +
            "rowgen: cannot take back this run's bytes from Example.ini: another program wrote "
            "to it meanwhile\n");
}

// ---- Room for the copy
//
// A copy that cannot fit is refused before its first byte, with both sizes
// in one line; one that fits to the byte is written.

using RoomForTheCopy = Scratch;

// The limit counts bytes, so the check is exact: the earlier bytes and the
// copy may reach the limit, and a byte past it is refused.
TEST_F(RoomForTheCopy, TheFileSizeLimitIsExactToTheByte) {
    const std::string copy = copy_for(1000);
    for (const bool prior : {true, false}) {
        for (const std::uint64_t short_by : {0, 1}) {
            SCOPED_TRACE(std::string(prior ? "an earlier file" : "a new file") + ", the limit " +
                         std::to_string(short_by) + " byte(s) short");
            std::error_code ignored;
            fs::remove(example(), ignored);
            if (prior) {
                write_file(example(), kPriorBytes);
            }
            const auto before = snapshot(work_);
            const std::uint64_t whole = (prior ? kPriorBytes.size() : 0) + copy.size();
            Launch launch;
            launch.input = session(1000);
            launch.file_size_limit = whole - short_by;
            const std::size_t run = started_.size();
            const Finished f = wait_for(start(launch), seconds(30));
            if (short_by == 0) {
                ASSERT_TRUE(exited_with(f, 0)) << err(run);
                EXPECT_EQ(err(run), "");
                EXPECT_TRUE(read_file(example()) == (prior ? kPriorBytes : "") + copy);
                continue;
            }
            ASSERT_TRUE(exited_with(f, 1));
            EXPECT_EQ(err(run), "rowgen: Example.ini would grow to " +
                                    readable_size(whole, Rounding::up) +
                                    ", but the file size limit is " +
                                    readable_size(whole - 1, Rounding::down) + "\n");
            EXPECT_EQ(snapshot(work_), left_by_failed_run(before, prior));
        }
    }
}

// A FIFO has neither a size limit nor free space of its own: a copy larger
// than the file size limit goes through whole. (The limit leaves room for
// the dialogue on standard output, which is a file here.)
TEST_F(Fifo, TakesACopyLargerThanTheFileSizeLimit) {
    open_reader();
    const std::string copy = copy_for(5000);
    Launch launch;
    launch.input = session(5000);
    launch.file_size_limit = 64 * 1024;
    ASSERT_GT(copy.size(), 3 * launch.file_size_limit);
    const pid_t pid = start(launch);
    std::string got;
    const auto deadline = Clock::now() + seconds(30);
    char chunk[65536];
    while (got.size() < copy.size() && Clock::now() < deadline) {
        const ssize_t n = ::read(reader_, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
    ASSERT_TRUE(exited_with(wait_for(pid, seconds(30)), 0)) << err();
    EXPECT_EQ(err(), "");
    EXPECT_TRUE(got == copy) << got.size() << " bytes came through, not the copy's " << copy.size();
}

// `work` on a tmpfs of 1 MiB, mounted in a mount namespace of the test's
// own: the runs it starts share it, and it goes when the test process ends,
// however that ends.
class OnASmallFileSystem : public Scratch {
  protected:
    void SetUp() override {
        Scratch::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", work_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "this system does not let the test mount a tmpfs: "
                         << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            ::umount2(work_.c_str(), MNT_DETACH);
        }
        Scratch::TearDown();
    }
    // The space the file system has free, and its block size.
    struct statvfs space() const {
        struct statvfs st {};
        EXPECT_EQ(::statvfs(work_.c_str(), &st), 0) << std::strerror(errno);
        return st;
    }
    bool mounted_ = false;
};

// The copy may take the free space and the unused end of the file's last
// block, to the byte; a copy one line longer is refused, and leaves none of
// its bytes behind.
TEST_F(OnASmallFileSystem, TheLargestCopyThatFitsIsWrittenAndOneLineMoreIsRefused) {
    for (const bool prior : {false, true}) {
        SCOPED_TRACE(prior ? "an earlier file" : "a new file");
        std::error_code ignored;
        fs::remove(example(), ignored);
        if (prior) {
            write_file(example(), kPriorBytes);
        }
        const auto before = snapshot(work_);
        const struct statvfs st = space();
        const std::uint64_t free = std::uint64_t{st.f_bavail} * st.f_frsize;
        const std::uint64_t file = prior ? kPriorBytes.size() : 0;
        const std::uint64_t room = free + (st.f_frsize - file % st.f_frsize) % st.f_frsize;
        // The most lines whose copy fits the room, line by line in one pass:
        // formatting whole copies again and again costs seconds under an
        // emulator.
        const GeneratorSettings row = session_row(1'000'000);
        std::uint64_t size = plain::header(row.image_name, row.object_name).size();
        long fits = 0;
        bool full = false;
        std::string line;
        plain::for_each_object(row, [&](std::int32_t x, std::int32_t y) {
            if (full) {
                return;
            }
            line.clear();
            plain::append_line(line, row, x, y);
            full = size + line.size() > room;
            if (!full) {
                size += line.size();
                ++fits;
            }
        });
        ASSERT_GT(fits, 1000) << "the tmpfs is smaller than expected";

        std::size_t run = started_.size();
        ASSERT_TRUE(exited_with(wait_for(start(session(fits + 1)), seconds(30)), 1));
        EXPECT_EQ(err(run), "rowgen: Example.ini needs " +
                                readable_size(copy_for(fits + 1).size(), Rounding::up) +
                                " more, but only " + readable_size(free, Rounding::down) +
                                " are free\n");
        EXPECT_EQ(snapshot(work_), left_by_failed_run(before, prior));

        run = started_.size();
        ASSERT_TRUE(exited_with(wait_for(start(session(fits)), seconds(30)), 0)) << err(run);
        EXPECT_EQ(err(run), "");
        EXPECT_TRUE(read_file(example()) == (prior ? kPriorBytes : "") + copy_for(fits));
    }
}

// What the check cannot see coming is caught as before: here the system
// does not answer the question about free space (strace makes fstatfs fail),
// so the run begins a copy four times the size of the file system, meets a
// full disk half-way, and takes back its bytes.
TEST_F(OnASmallFileSystem, WithoutAnAnswerAboutSpaceAFullDiskIsTakenBack) {
    if (!can_strace()) {
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    }
    write_file(example(), kPriorBytes);
    const auto before = snapshot(work_);
    Launch launch;
    launch.input = session(100'000);
    launch.wrapper =
        under_strace({"-f", "-qq", "-o", "/dev/null", "-e", "inject=fstatfs:error=ENOSYS"});
    ASSERT_TRUE(exited_with(wait_for(start(launch), seconds(60)), 1));
    EXPECT_EQ(err(), "rowgen: cannot write Example.ini: No space left on device\n");
    EXPECT_EQ(snapshot(work_), before);
}

}  // namespace
