// Runs rowgen.exe where things go wrong on Windows: a write fails half-way;
// another run holds the lock between runs; several runs write at once. Afterwards
// Example.ini must hold exactly its earlier bytes and the whole copies of
// the runs that exited 0.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "sessions.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string kPriorBytes = "earlier copy\r\n[mapobjects]\r\n1,2,x\r\n";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Example.ini opened as another run would, holding a lock on a range. It
// only reads, which is enough for a lock, so that opened_for_writing sees
// the run's handle and not this one.
struct OtherHolder {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OVERLAPPED at{};
    DWORD length = 0;

    OtherHolder(const fs::path& path, std::uint64_t offset, DWORD bytes) : length(bytes) {
        handle = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    }
    bool lock() {
        return handle != INVALID_HANDLE_VALUE &&
               LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, length, 0,
                          &at);
    }
    void release() {
        if (handle != INVALID_HANDLE_VALUE) {
            UnlockFileEx(handle, 0, length, 0, &at);
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
    ~OtherHolder() {
        release();
    }
};

// True while a program has `path` open for writing, as a run has
// Example.ini from its open to its end: an open that lets others read the
// file but not write it then fails. A run that opens the file in the
// moment this open holds it finds it in use, and tries again 10 ms later.
bool opened_for_writing(const fs::path& path) {
    const HANDLE probe =
        CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

class WindowsFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = make_scratch_directory("rowgen-fault");
        ASSERT_FALSE(root_.empty()) << "cannot make a scratch directory";
        fs::create_directory(root_ / "work");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path example() const {
        return root_ / "work" / "Example.ini";
    }
    // Each start has a folder of its own for its standard streams.
    StartedProgram start(const std::string& input) {
        started_at_ = Clock::now();
        const fs::path io = root_ / ("io" + std::to_string(runs_++));
        fs::create_directory(io);
        write_file(io / "in", input);
        return start_program(ROWGEN_BINARY, root_ / "work", io / "in", io);
    }
    // The file `bytes` as answers that runs started one after another share,
    // position included, as a script hands one open file to them.
    HANDLE shared_answers(const std::string& bytes) {
        write_file(root_ / "answers", bytes);
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return CreateFileW((root_ / "answers").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                           &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ProgramRun run_on(HANDLE answers) {
        const fs::path io = root_ / ("io" + std::to_string(runs_++));
        fs::create_directory(io);
        StartedProgram run = start_program_with_input(ROWGEN_BINARY, root_ / "work",
                                                      reinterpret_cast<std::intptr_t>(answers), io);
        return finish_program(run, seconds(60));
    }
    // Starts a run of `input` and waits (up to 60 s) until it has shown the
    // Generating lines and then has Example.ini open, soon enough that the
    // test can act on its wait for the lock before the run tells it. No
    // wait begins before those lines are out, which the test last saw
    // missing at some moment, and a wait is told once it has lasted a
    // second; half of it is left as a margin. A run seen too late, as on a
    // machine too busy to let the test look in time, is ended in its wait
    // and another started, up to three. Returns the time until which the
    // wait cannot have been told, or nothing (and says why).
    std::optional<Clock::time_point> start_silent_wait(const std::string& input,
                                                       StartedProgram& run) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            run = start(input);
            Clock::time_point not_shown = started_at_;
            const auto deadline = Clock::now() + seconds(60);
            bool seen = false;
            while (!seen && Clock::now() < deadline && program_running(run)) {
                const auto now = Clock::now();
                if (read_whole_file(run.scratch / "stdout").find("Generating...") ==
                    std::string::npos) {
                    not_shown = now;
                } else {
                    seen = opened_for_writing(example());
                }
                std::this_thread::sleep_for(milliseconds(1));
            }
            if (!seen) {
                ADD_FAILURE() << "not seen with Example.ini open; standard error: "
                              << read_whole_file(run.scratch / "stderr");
                return std::nullopt;
            }
            const auto quiet_until = not_shown + milliseconds(500);
            if (Clock::now() < quiet_until) {
                return quiet_until;
            }
            finish_program(run, seconds(0));  // ends it
        }
        ADD_FAILURE() << "three runs were each seen waiting only after half a second, too late "
                         "for a wait that is not yet told";
        return std::nullopt;
    }
    static std::size_t position_of(HANDLE answers) {
        LARGE_INTEGER at{};
        SetFilePointerEx(answers, LARGE_INTEGER{}, &at, FILE_CURRENT);
        return static_cast<std::size_t>(at.QuadPart);
    }

    fs::path root_;
    int runs_ = 0;
    Clock::time_point started_at_;  // a moment before the last start
};

// A write fails half-way (here past a file size limit that the Wine harness
// sets): the part of the copy already written must go, and a file the run
// created must go with it.
TEST_F(WindowsFaults, AWriteThatFailsHalfWayIsTakenBack) {
    const std::optional<std::string> limit = environment_variable("ROWGEN_FILE_SIZE_LIMIT");
    if (!limit) {
        GTEST_SKIP() << "needs the file size limit that tests/with_file_size_limit.sh sets";
    }
    // Twice the limit's worth of lines, at about 45 bytes a line.
    const long lines = std::stol(*limit) / 45 * 2;
    for (const bool prior : {true, false}) {
        std::error_code ignored;
        fs::remove(example(), ignored);
        if (prior) {
            write_file(example(), kPriorBytes);
        }
        StartedProgram run = start(session(lines));
        const ProgramRun done = finish_program(run, seconds(120));
        ASSERT_TRUE(done.started && done.finished)
            << (done.started ? "still running at the deadline" : done.why_not);
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err.rfind("rowgen: cannot write Example.ini: ", 0), 0u) << done.err;
        EXPECT_EQ(done.err.find("\r\n"), done.err.size() - 2) << "not one line: " << done.err;
        if (prior) {
            EXPECT_TRUE(read_file(example()) == kPriorBytes) << "not restored";
        } else {
            EXPECT_FALSE(fs::exists(example())) << "the file this run created is still there";
        }
    }
}

// The lock between runs is one byte far past the data, where another run of
// the program would hold it.
constexpr std::uint64_t kRunLock = std::uint64_t{0x40000000} << 32;

// The lock is let go within the first second of the wait, before the run
// would tell it.
TEST_F(WindowsFaults, ARunWaitsForAnotherRunsLockThenAppends) {
    write_file(example(), kPriorBytes);
    OtherHolder other(example(), kRunLock, 1);
    ASSERT_TRUE(other.lock()) << GetLastError();
    StartedProgram run;
    const std::optional<Clock::time_point> quiet_until = start_silent_wait(session(1000), run);
    ASSERT_TRUE(quiet_until) << "did not wait for the lock";
    // Nothing here shows the run asleep in its wait, as /proc does on Linux:
    // it has the file open, and for as long as the wait cannot have been
    // told it must neither write nor end.
    do {
        ASSERT_TRUE(program_running(run)) << "did not wait for the lock";
        ASSERT_EQ(read_file(example()), kPriorBytes) << "wrote without the lock";
        std::this_thread::sleep_for(milliseconds(5));
    } while (Clock::now() < *quiet_until);
    other.release();
    const ProgramRun done = finish_program(run, seconds(120));
    ASSERT_TRUE(done.started && done.finished)
        << (done.started ? "still running at the deadline" : done.why_not);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(1000)) << "not one copy appended";
}

// A wait of more than a second is told once, and when the lock comes the
// run goes on without another word.
TEST_F(WindowsFaults, ALongWaitForTheLockIsToldOnce) {
    const std::string told =
        "rowgen: waiting for Example.ini, which another program has locked\r\n";
    write_file(example(), kPriorBytes);
    OtherHolder other(example(), kRunLock, 1);
    ASSERT_TRUE(other.lock()) << GetLastError();
    StartedProgram run = start(session(100));
    const auto deadline = Clock::now() + seconds(60);
    while (read_whole_file(run.scratch / "stderr") != told && program_running(run) &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(read_whole_file(run.scratch / "stderr"), told) << "the wait was not told";
    // Time for a second line to come, which counts only if the run still
    // waits at its end.
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_TRUE(program_running(run)) << "did not wait for the lock";
    ASSERT_TRUE(opened_for_writing(example())) << "no longer has Example.ini open";
    EXPECT_EQ(read_whole_file(run.scratch / "stderr"), told) << "told more than once";
    EXPECT_EQ(read_file(example()), kPriorBytes) << "wrote without the lock";
    other.release();
    const ProgramRun done = finish_program(run, seconds(120));
    ASSERT_TRUE(done.started && done.finished)
        << (done.started ? "still running at the deadline" : done.why_not);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, told);
    EXPECT_TRUE(read_file(example()) == kPriorBytes + copy_for(100)) << "not one copy appended";
}

TEST_F(WindowsFaults, RunsAtOnceAppendWholeCopiesOneAfterAnother) {
    for (const bool prior : {false, true}) {
        std::error_code ignored;
        fs::remove(example(), ignored);
        if (prior) {
            write_file(example(), kPriorBytes);
        }
        std::vector<StartedProgram> runs;
        std::vector<std::string> copies;
        for (long i = 0; i < 4; ++i) {
            const long lines = i % 2 == 0 ? 100'000 : 3'000;
            runs.push_back(start(session(lines, i)));
            copies.push_back(copy_for(lines, i));
        }
        for (StartedProgram& run : runs) {
            const ProgramRun done = finish_program(run, seconds(120));
            ASSERT_TRUE(done.started && done.finished)
                << (done.started ? "still running at the deadline" : done.why_not);
            EXPECT_EQ(done.status, 0) << done.err;
        }
        EXPECT_TRUE(holds_exactly(read_file(example()), prior ? kPriorBytes : "", copies));
    }
}

// A script that hands one open answers file to runs one after another: each
// run leaves the file's position just after the last word it used, so the
// next run starts there.
TEST_F(WindowsFaults, EachRunOnAFileLeavesWhatItDidNotUse) {
    const std::string quit = "1 5 0";
    const std::string generate = "\r\n" + session(10, 7);  // ends in "6\n"
    const std::string unfinished = "1 9";
    const HANDLE answers = shared_answers(quit + generate + unfinished);
    ASSERT_NE(answers, INVALID_HANDLE_VALUE) << GetLastError();

    const ProgramRun first = run_on(answers);
    EXPECT_TRUE(first.finished && first.status == 0) << first.err;
    EXPECT_EQ(position_of(answers), quit.size()) << "not just after the 0";
    EXPECT_FALSE(fs::exists(example()));

    const ProgramRun second = run_on(answers);
    EXPECT_TRUE(second.finished && second.status == 0) << second.err;
    EXPECT_EQ(position_of(answers), quit.size() + generate.size() - 1) << "not just after the 6";
    EXPECT_TRUE(read_file(example()) == copy_for(10, 7)) << "not the second session's copy";

    // The answers end at the menu: the run says so and fails.
    const ProgramRun third = run_on(answers);
    EXPECT_TRUE(third.finished && third.status == 1) << third.err;
    EXPECT_EQ(position_of(answers), quit.size() + generate.size() + unfinished.size());
    EXPECT_EQ(first.err + second.err, "");
    EXPECT_EQ(
        third.err,
        "rowgen: the answers ended before option 6 or 0; nothing was written to Example.ini\r\n");
    CloseHandle(answers);
}

// The same in UTF-16, as Windows PowerShell 5.1 writes the file: what a run
// did not use goes back counted in the file's own bytes, and the next run,
// which starts past the byte order mark, still reads the file as UTF-16.
TEST_F(WindowsFaults, EachRunOnAUtf16FileLeavesWhatItDidNotUse) {
    const std::u16string quit = u"1 \u65e5\u672c 0";  // 6 bytes of UTF-8 in 4 of UTF-16
    const std::u16string generate = widened("\r\n" + session(10, 7));  // ends in "6\n"
    const std::u16string unfinished = u"1 9";
    const HANDLE answers = shared_answers(utf16_file(quit + generate + unfinished));
    ASSERT_NE(answers, INVALID_HANDLE_VALUE) << GetLastError();

    const ProgramRun first = run_on(answers);
    EXPECT_TRUE(first.finished && first.status == 0) << first.err;
    EXPECT_EQ(position_of(answers), 2 + 2 * quit.size()) << "not just after the 0";
    EXPECT_EQ(first.err, "rowgen: not a number: \xe6\x97\xa5\xe6\x9c\xac\r\n");
    EXPECT_FALSE(fs::exists(example()));

    const ProgramRun second = run_on(answers);
    EXPECT_TRUE(second.finished && second.status == 0) << second.err;
    EXPECT_EQ(position_of(answers), 2 + 2 * (quit.size() + generate.size() - 1))
        << "not just after the 6";
    EXPECT_TRUE(read_file(example()) == copy_for(10, 7)) << "not the second session's copy";

    const ProgramRun third = run_on(answers);
    EXPECT_TRUE(third.finished && third.status == 1) << third.err;
    EXPECT_EQ(position_of(answers), 2 + 2 * (quit.size() + generate.size() + unfinished.size()));
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(
        third.err,
        "rowgen: the answers ended before option 6 or 0; nothing was written to Example.ini\r\n");
    CloseHandle(answers);
}

}  // namespace
