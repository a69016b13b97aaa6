// Runs the built program against an Example.ini that cannot take the copy (a
// directory, a full device, a file size limit hit half-way) and stops it with
// a signal while it writes. After each, the program must have said why in one
// line on standard error, exited with the documented status, and left the
// directory exactly as it was: same entries, same bytes, nothing appended.
//
// The tests run as root in CI, so no fault relies on file permissions.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "expected_texts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What stands in Example.ini before a run, some of it not text, none of it a
// definition file.
const std::string kPriorBytes = std::string("earlier copy\r\n[mapobjects]\r\n1,2,\0\xff,x\r\n", 38);

const std::string kDialogueEnd = "[0]\tQuit\n\nGenerating...\n\n";

// Lines in the fault runs: enough that half the copy is far more than one
// buffer flush, so the failure comes after part of the copy reached the disk.
constexpr long kFaultLines = 100000;

std::string session(long lines) {
    return "1 100 2 200 3 10 4 5 5 " + std::to_string(lines) +
           " 7 IMAGE0 8 AfterTiles 9 ShowAlways 10 100 11 1 12 ships.bm2 6\n";
}

// The size of the copy that session(lines) appends, formatted independently.
std::size_t copy_size(long lines) {
    std::size_t size = expected::kCommentLine.size() +
                       std::strlen(
                           "\r\n\r\n\r\n"
                           "OutFile=example.ini\r\n\r\n\r\nFile=ships.bm2\r\n\r\n\r\n"
                           "[objectimages]\r\nIMAGE0=ships.bm2\r\n\r\n\r\n[mapobjects]\r\n");
    char line[128];
    for (long k = 1; k <= lines; ++k) {
        size += static_cast<std::size_t>(
            std::snprintf(line, sizeof line, "%ld,%ld,IMAGE0,AfterTiles,ShowAlways,100,1\r\n",
                          100 + (k + 1) * 10, 200 + (k + 1) * 5));
    }
    return size;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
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
        } else {
            entries[name] = "file: " + read_file(entry.path());
        }
    }
    return entries;
}

struct Finished {
    bool ended = false;  // false: the deadline passed and the child was killed
    int status = 0;      // as waitpid reports it
};

// Waits for the child until the deadline, then kills it so that a hung or
// runaway program fails the test instead of stalling the suite.
Finished wait_for(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    Finished f;
    while (Clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &f.status, WNOHANG);
        if (done == pid) {
            f.ended = true;
            return f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &f.status, 0);
    return f;
}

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
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path example() const {
        return work_ / "Example.ini";
    }

    // Starts the program in `work` with `input` as its standard input. A
    // nonzero `file_size_limit` sets RLIMIT_FSIZE in the child; SIGXFSZ is
    // left at its default action, as after `ulimit -f` in a shell. A nonzero
    // `ignored_signal` is ignored when the program starts, as under nohup.
    pid_t start(const std::string& input, rlim_t file_size_limit = 0, int ignored_signal = 0) {
        write_file(io_ / "in", input);
        const std::string in = (io_ / "in").string();
        const std::string out = (io_ / "out").string();
        const std::string err = (io_ / "err").string();
        const std::string dir = work_.string();
        const pid_t pid = ::fork();
        if (pid != 0) {
            return pid;
        }
        // The child: only calls that are safe after fork, then exec.
        const int in_fd = ::open(in.c_str(), O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::chdir(dir.c_str()) != 0 ||
            ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
            ::_exit(126);
        }
        // A runner may hand down ignored or blocked signals; the program must
        // meet them as a shell started from a terminal would.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
            ::signal(s, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ignored_signal != 0) {
            ::signal(ignored_signal, SIG_IGN);
        }
        if (file_size_limit != 0) {
            const rlimit limit{file_size_limit, file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
        }
        ::execl(ROWGEN_BINARY, "rowgen", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    std::string out() const {
        return read_file(io_ / "out");
    }
    std::string err() const {
        return read_file(io_ / "err");
    }

    // The one line on standard error must name the file and the reason.
    void expect_one_line_naming(const std::string& reason) const {
        const std::string e = err();
        EXPECT_EQ(e.find('\n'), e.size() - 1) << "not exactly one line: " << e;
        EXPECT_EQ(e.rfind("rowgen: ", 0), 0u) << e;
        EXPECT_NE(e.find("Example.ini"), std::string::npos) << e;
        EXPECT_NE(e.find(reason), std::string::npos) << e;
    }

    fs::path root_;
    fs::path work_;
    fs::path io_;
};

using WithoutFault = Scratch;

// The control for the fault runs: the same session, undisturbed, appends
// exactly one copy of the size the limits below are computed from.
TEST_F(WithoutFault, TheSessionAppendsOneCopyAfterTheEarlierBytes) {
    write_file(example(), kPriorBytes);
    const Finished f = wait_for(start(session(kFaultLines)), std::chrono::seconds(60));
    ASSERT_TRUE(f.ended);
    ASSERT_TRUE(WIFEXITED(f.status));
    EXPECT_EQ(WEXITSTATUS(f.status), 0);
    EXPECT_EQ(err(), "");
    const std::string bytes = read_file(example());
    EXPECT_EQ(bytes.size(), kPriorBytes.size() + copy_size(kFaultLines));
    EXPECT_EQ(bytes.substr(0, kPriorBytes.size()), kPriorBytes);
}

enum class SizeLimit { none, signal_ignored, signal_default };

struct Fault {
    const char* name;
    // Lays out Example.ini in `work`; false skips the case.
    bool (*prepare)(const fs::path& example);
    // RLIMIT_FSIZE half-way through the copy's object lines, if not none.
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
    rlim_t limit = 0;
    if (fault.size_limit != SizeLimit::none) {
        const std::size_t prior = fs::exists(example()) ? fs::file_size(example()) : 0;
        limit = prior + copy_size(kFaultLines / 2);
    }

    const Finished f = wait_for(start(session(kFaultLines), limit,
                                      fault.size_limit == SizeLimit::signal_ignored ? SIGXFSZ : 0),
                                std::chrono::seconds(60));
    ASSERT_TRUE(f.ended) << "still running at the deadline";
    ASSERT_TRUE(WIFEXITED(f.status)) << "killed by signal " << WTERMSIG(f.status);
    EXPECT_EQ(WEXITSTATUS(f.status), 1);
    expect_one_line_naming(fault.reason);
    EXPECT_EQ(snapshot(work_), before);
    const std::string o = out();
    EXPECT_EQ(o.substr(o.size() - std::min(o.size(), kDialogueEnd.size())), kDialogueEnd);
}

bool make_directory(const fs::path& example) {
    fs::create_directory(example);
    write_file(example / "inside", kPriorBytes);
    return true;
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
    ::testing::Values(Fault{"IsADirectory", make_directory, SizeLimit::none, "Is a directory"},
                      Fault{"LinksToDevFull", link_to_dev_full, SizeLimit::none,
                            "No space left on device"},
                      Fault{"CrossesTheFileSizeLimit", write_prior_bytes, SizeLimit::signal_ignored,
                            "File too large"},
                      Fault{"IsNewAndCrossesTheFileSizeLimit", leave_missing,
                            SizeLimit::signal_ignored, "File too large"},
                      // The usual case after `ulimit -f`: the kernel's SIGXFSZ would kill
                      // the program half-way unless it keeps the signal from doing so.
                      Fault{"CrossesTheFileSizeLimitWithSigxfszAtDefault", write_prior_bytes,
                            SizeLimit::signal_default, "File too large"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// Interrupted runs ask for two billion lines, far more than they ever write;
// this limit keeps a program that ignored the signal from filling the disk
// (it would fail with "File too large", exit 1, and fail the test).
constexpr rlim_t kRunawayLimit = rlim_t{1} << 30;

struct Interruption {
    int signal;
    bool prior_file;
};

void PrintTo(const Interruption& it, std::ostream* os) {
    *os << "signal " << it.signal << (it.prior_file ? " on an earlier file" : " on a new file");
}

class Interrupted : public Scratch, public ::testing::WithParamInterface<Interruption> {
  protected:
    // Waits (up to 30 s) until the running program has written Example.ini
    // past `size`. False if the deadline passed or the program ended first.
    bool grows_past(pid_t pid, std::uintmax_t size) const {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            struct stat st {};
            if (::stat(example().c_str(), &st) == 0 &&
                static_cast<std::uintmax_t>(st.st_size) > size) {
                return true;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "ended while expected to write, status " << status << ": "
                              << err();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_P(Interrupted, ExitsWith128PlusTheSignalAndLeavesExampleIniAsItWas) {
    const Interruption& it = GetParam();
    if (it.prior_file) {
        write_file(example(), kPriorBytes);
    }
    const auto before = snapshot(work_);
    const std::uintmax_t prior_size = it.prior_file ? kPriorBytes.size() : 0;

    const pid_t pid = start(session(2000000000), kRunawayLimit);
    const bool growing = grows_past(pid, prior_size);
    ASSERT_EQ(::kill(pid, it.signal), 0);
    const Finished f = wait_for(pid, std::chrono::seconds(30));
    ASSERT_TRUE(growing) << "Example.ini never grew";
    ASSERT_TRUE(f.ended) << "still running 30 s after the signal";
    ASSERT_TRUE(WIFEXITED(f.status)) << "killed by signal " << WTERMSIG(f.status);
    EXPECT_EQ(WEXITSTATUS(f.status), 128 + it.signal);
    EXPECT_EQ(snapshot(work_), before);
    expect_one_line_naming("Example.ini");
    const std::string o = out();
    EXPECT_EQ(o.substr(o.size() - std::min(o.size(), kDialogueEnd.size())), kDialogueEnd);
}

INSTANTIATE_TEST_SUITE_P(WhileWriting, Interrupted,
                         ::testing::Values(Interruption{SIGINT, true}, Interruption{SIGTERM, true},
                                           Interruption{SIGHUP, true}, Interruption{SIGINT, false}),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             const int s = info.param.signal;
                             return std::string(s == SIGINT    ? "Sigint"
                                                : s == SIGTERM ? "Sigterm"
                                                               : "Sighup") +
                                    (info.param.prior_file ? "_OnEarlierFile" : "_OnNewFile");
                         });

// Under nohup a hangup must not throw the copy away: the write goes on, and
// only a later SIGTERM stops it (and undoes it).
TEST_F(Interrupted, AHangupIgnoredAtStartDoesNotStopTheWrite) {
    write_file(example(), kPriorBytes);
    const auto before = snapshot(work_);
    const pid_t pid = start(session(2000000000), kRunawayLimit, SIGHUP);
    ASSERT_TRUE(grows_past(pid, kPriorBytes.size())) << "Example.ini never grew";
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    // Far more than one buffer further on: a program that took the hangup
    // would have stopped within one.
    const std::uintmax_t at_hangup = fs::file_size(example());
    const bool went_on = grows_past(pid, at_hangup + (std::uintmax_t{16} << 20));
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const Finished f = wait_for(pid, std::chrono::seconds(30));
    EXPECT_TRUE(went_on) << "the write stopped after the hangup";
    ASSERT_TRUE(f.ended) << "still running 30 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(f.status)) << "killed by signal " << WTERMSIG(f.status);
    EXPECT_EQ(WEXITSTATUS(f.status), 128 + SIGTERM);
    EXPECT_EQ(snapshot(work_), before);
}

}  // namespace
