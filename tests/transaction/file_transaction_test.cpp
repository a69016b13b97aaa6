// The transaction against the simulated system, with another program and a
// disk that fails where a test asks, and against the real one.

#include "transaction/file_transaction.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "definition/definition_file.h"
#include "dialogue/console.h"
#include "open_descriptors.h"
#include "platform/wrappers.h"
#include "same_bytes.h"
#include "scratch_folder.h"
#include "set_word.h"
#include "simulated_system.h"
#include "text/readable_size.h"
#include "transaction/generate.h"
#include "transaction/outcome.h"
#include "transaction/progress.h"
#include "written_copy.h"

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
constexpr std::int64_t kHour = 3'600'000;
constexpr char kName[] = "Example.ini";

GeneratorSettings long_row() {
    GeneratorSettings s;
    s.x_coord = 100;
    s.add_x = 7;
    s.add_y = -3;
    s.line_count = 50'000;  // several pieces, about 2 MB
    set_word(s.image_name, "IMAGE0");
    set_word(s.layer, "AfterTiles");
    set_word(s.mode, "ShowAlways");
    set_word(s.object_name, "ships.bm2");
    return s;
}

const std::string kEarlier = "earlier copy\r\n";

// The simulated system with a disk that fails where a test asks, and another
// program that gets in the way: appending without a lock, holding the lock,
// holding the file, replacing the name, as the knobs say.
struct Rig {
    SimulatedSystem sim;

    // The writing side.
    std::size_t most_per_write = kNever;  // longer writes come back short
    std::size_t fails_at = kNever;        // a write that would reach this length fails
    std::size_t stop_from = kNever;       // a stop request comes once the file is this long
    std::size_t unplaced_from = kNever;   // from this length on, nobody knows where writes land
    std::string after_lock;               // appended by another program before the first write
    std::string foreign;                  // appended by another program after this run's write
    std::size_t foreign_from = kNever;    // ... that brings the file to this length
    int full_times = 0;                   // appends that find a FIFO full...
    std::size_t full_from = 0;            // ... once this many bytes went in
    int error_latency_while_full_ms = 0;  // standard error's latency while the FIFO is full
    std::int64_t ms_per_write = 0;        // how long each write takes
    bool cut_back_fails = false;
    bool takes_nothing = false;  // a write that takes no byte and names no reason

    // The opening and locking side.
    OpenResult open_busy = OpenResult::opened;  // let_go or no_reader, while...
    std::int64_t open_busy_until_ms = 0;        // ... the clock is below this
    int flickers = 0;  // opens at which the name appears and goes again in between
    std::int64_t lock_busy_until_ms = 0;  // another program holds the lock until then
    int lock_busy_tries = 0;              // ... or for this many tries
    int replacements = 0;          // locks taken just after another program replaced the file
    std::int64_t stop_at_ms = -1;  // a stop request from this time on
    int stop_at_open = 0;          // ... or from this open on

    // What the run did.
    int open_calls = 0;       // to open_append, whatever they came to
    std::size_t largest = 0;  // the most bytes the file ever held
    int cut_backs = 0;
    int appends = 0;

    Rig() : files_(*this) {
        sim.before_call = [this](const char* call) { before(call); };
    }

    Environment env() {
        const Environment e = sim.environment();
        return {files_, e.streams, e.stops, e.exclusive_open, e.code_pages, e.console};
    }

    const std::string& bytes() const {
        return sim.bytes(kName);
    }

  private:
    class FaultyFile final : public FileWrapper {
      public:
        FaultyFile(Rig& rig, std::unique_ptr<File> file)
            : FileWrapper(std::move(file)), rig_(rig) {}

        AppendWrite append(const char* data, std::size_t size, std::size_t& written,
                           std::uint64_t& end, SystemError& error) override {
            Rig& r = rig_;
            ++r.appends;
            written = 0;
            const std::size_t length = r.bytes().size();
            const bool full = r.full_times > 0 && length >= r.full_from;
            if (r.error_latency_while_full_ms > 0) {
                r.sim.error_latency_ms = full ? r.error_latency_while_full_ms : 0;
            }
            if (full) {
                --r.full_times;
                return AppendWrite::full;
            }
            if (r.takes_nothing) {
                end = length;
                return AppendWrite::wrote;
            }
            const std::size_t n = std::min(size, r.most_per_write);
            if (length + n >= r.fails_at) {
                error = {28, "No space left on device"};
                return AppendWrite::failed;
            }
            const AppendWrite wrote = FileWrapper::append(data, n, written, end, error);
            r.sim.let_time_pass(r.ms_per_write);
            const std::size_t now = r.bytes().size();
            if (now >= r.unplaced_from) {
                end = kUnknownOffset;
                error = {29, "Illegal seek"};
            }
            if (now >= r.foreign_from) {
                r.sim.append_other(kName, r.foreign);
                r.foreign_from = kNever;
            }
            if (now >= r.stop_from) {
                r.sim.request_stop();
            }
            r.largest = std::max(r.largest, r.bytes().size());
            return wrote;
        }

        // Asked once the lock is held and before the first byte.
        bool space(FileSpace& space, SystemError& error) override {
            if (!rig_.after_lock.empty()) {
                rig_.sim.append_other(kName, rig_.after_lock);
                rig_.after_lock.clear();
            }
            return FileWrapper::space(space, error);
        }

        bool cut_back(std::uint64_t length, SystemError& error) override {
            if (rig_.cut_back_fails) {
                error = {30, "Read-only file system"};
                return false;
            }
            ++rig_.cut_backs;
            return FileWrapper::cut_back(length, error);
        }

        LockResult try_lock(SystemError& error) override {
            if (rig_.lock_busy_tries > 0) {
                --rig_.lock_busy_tries;
                return LockResult::busy;
            }
            return FileWrapper::try_lock(error);
        }

      private:
        Rig& rig_;
    };

    class FaultyFiles final : public FileSystemWrapper {
      public:
        explicit FaultyFiles(Rig& rig)
            : FileSystemWrapper(rig.sim.environment().files), rig_(rig) {}
        std::unique_ptr<File> wrap(std::unique_ptr<File> file) override {
            return std::make_unique<FaultyFile>(rig_, std::move(file));
        }
        OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                               SystemError& error) override {
            Rig& r = rig_;
            ++r.open_calls;
            if (r.open_busy != OpenResult::opened && r.sim.now() < r.open_busy_until_ms) {
                error = {11, "Resource temporarily unavailable"};
                return r.open_busy;
            }
            if (r.flickers > 0) {
                if (create_new) {
                    r.sim.put_file(path, "", false);  // another program makes it...
                } else {
                    --r.flickers;
                    r.sim.remove(path);  // ... and removes it again
                }
            }
            const OpenResult result = FileSystemWrapper::open_append(path, create_new, file, error);
            if (r.stop_at_open != 0 && r.sim.opens >= r.stop_at_open) {
                r.sim.request_stop();
            }
            return result;
        }

      private:
        Rig& rig_;
    };

    // Another program at the moment of each call: it takes the lock just
    // before this run tries it, replaces the name, and lets go in time.
    void before(const char* call) {
        const std::string name = call;
        if (stop_at_ms >= 0 && sim.now() >= stop_at_ms) {
            sim.request_stop();
        }
        if (holder_ != nullptr && sim.now() >= lock_busy_until_ms) {
            holder_.reset();
        }
        if (name != "try_lock") {
            return;
        }
        if (holder_ == nullptr && sim.now() < lock_busy_until_ms && sim.node(kName) != nullptr) {
            holder_ = sim.open_other(kName);
            holder_->lock();
        }
        if (replacements > 0) {
            --replacements;
            const std::string kept = sim.bytes(kName);
            sim.rename(kName, "old.ini");
            sim.put_file(kName, kept, false);
        }
    }

    FaultyFiles files_;
    std::unique_ptr<SimulatedSystem::Other> holder_;
};

struct RunResult {
    AppendResult result;
    std::string err;  // what the transaction told
};

// Runs the transaction; with `progress`, standard error is a terminal
// `columns` wide, where a person watches.
RunResult run_on(Rig& rig, const GeneratorSettings& s = long_row(), bool progress = false,
                 int columns = 0) {
    rig.sim.terminal[static_cast<int>(StandardStream::error)] = progress;
    rig.sim.width = columns;
    RunResult run{append_definition(rig.env(), kName, s, progress, columns), ""};
    run.err = rig.sim.error_output;
    EXPECT_EQ(rig.sim.open_handles, 0) << "a run left a file open";
    return run;
}

TEST(AppendDefinition, WritesOneWholeCopyUnderTheLockThroughShortWrites) {
    Rig rig;
    rig.sim.put_file(kName, kEarlier);
    rig.most_per_write = 1000;
    const RunResult run = run_on(rig);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.result.bytes, copy_of(long_row()).size());
    EXPECT_TRUE(same_bytes(rig.bytes(), kEarlier + copy_of(long_row())));
    EXPECT_FALSE(rig.sim.wrote_unlocked);
    EXPECT_EQ(rig.cut_backs, 0);
    EXPECT_EQ(rig.sim.opens, 1);
    EXPECT_EQ(rig.sim.open_handles, 0);
    EXPECT_EQ(run.err, "");
}

// The folder entry may never have reached the disk, whoever made the file:
// this run, another run stopped before it took the lock, or a program that
// created or replaced it with a shell's >>, which syncs nothing. So every
// copy goes to the disk with the name that leads to it: after a power cut,
// the name leads to the whole copy, after the bytes that were there.
TEST(AppendDefinition, PutsTheCopyAndTheNameOnTheDiskWhoeverMadeTheFile) {
    struct Case {
        const char* name;
        void (*arrange)(Rig& rig);
        std::string before;  // what the name leads to after the run, before the copy
    };
    const Case cases[] = {
        {"there before, with bytes", [](Rig& r) { r.sim.put_file(kName, kEarlier); }, kEarlier},
        {"there before, empty", [](Rig& r) { r.sim.put_file(kName, ""); }, ""},
        {"created by this run", [](Rig&) {}, ""},
        {"created by another program that wrote to it under its lock just before",
         [](Rig& r) { r.sim.append_other(kName, "theirs\r\n"); }, "theirs\r\n"},
        {"found empty, as a stopped run left it, then another program appended before the lock",
         [](Rig& r) {
             r.sim.put_file(kName, "", false);
             r.sim.before_call = [&r](const char* call) {
                 if (std::string(call) == "try_lock" && r.sim.bytes(kName).empty()) {
                     r.sim.append_other(kName, "theirs\r\n");
                 }
             };
         },
         "theirs\r\n"},
        {"replaced while this run waited for the lock",
         [](Rig& r) {
             r.sim.put_file(kName, kEarlier);
             r.lock_busy_until_ms = 50;
             r.replacements = 1;
         },
         kEarlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        const RunResult run = run_on(rig);
        ASSERT_EQ(run.result.status, AppendStatus::ok);
        const std::string whole = c.before + copy_of(long_row());
        EXPECT_TRUE(same_bytes(rig.bytes(), whole));
        const auto left = rig.sim.crash(false, false);
        ASSERT_EQ(left.count(kName), 1u) << "the name is not on the disk";
        EXPECT_TRUE(left.at(kName).bytes == whole) << "the copy is not on the disk";
    }
}

// A user who may not open the folder (a drop box), or a system that cannot
// sync one, leaves the entry as safe as it can be, and the result says which
// folder and why; a sync that fails is a failure like any other.
TEST(AppendDefinition, AFolderThatCannotBeSyncedFailsOnlyWhenTheSyncFails) {
    struct Case {
        const char* name;
        void (*arrange)(Rig& rig);
        bool fails;
        int folder_syncs;             // a sync the system cannot do is asked again less deep
        const char* unsynced_reason;  // the folder left unsynced, and why; or none
    };
    const Case cases[] = {
        {"synced", [](Rig&) {}, false, 1, nullptr},
        {"a drop box", [](Rig& r) { r.sim.folders_readable = false; }, false, 1,
         "Permission denied"},
        {"a file system that cannot sync a folder", [](Rig& r) { r.sim.folders_syncable = false; },
         false, 2, "Invalid argument"},
        {"the sync fails", [](Rig& r) { r.sim.failing_folder_syncs = 1; }, true, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        const RunResult run = run_on(rig);
        EXPECT_EQ(rig.sim.folder_syncs, c.folder_syncs);
        if (!c.fails) {
            EXPECT_EQ(run.result.status, AppendStatus::ok);
            EXPECT_TRUE(same_bytes(rig.bytes(), copy_of(long_row())));
            EXPECT_EQ(run.result.folder_unsynced, c.unsynced_reason != nullptr);
            EXPECT_EQ(run.result.folder, c.unsynced_reason != nullptr ? "." : "");
            EXPECT_EQ(run.result.folder_error.text, c.unsynced_reason ? c.unsynced_reason : "");
            continue;
        }
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "sync");
        EXPECT_EQ(run.result.error.code, 5);
        EXPECT_EQ(run.result.error.text, "Input/output error");
        EXPECT_EQ(run.result.taken_back, TakeBack::done);
        EXPECT_FALSE(rig.sim.exists(kName)) << "the file this run created stays";
    }
}

// Where the system cannot flush through the drive's own cache, the copy and
// the name are flushed as deep as it can: the run does not end in success
// with neither on the disk.
TEST(AppendDefinition, SyncsAsDeepAsTheSystemCanWhereTheDrivesCacheCannotBeFlushed) {
    struct Shallow final : FileWrapper {
        std::vector<std::string>& calls;
        Shallow(std::unique_ptr<File> file, std::vector<std::string>& c)
            : FileWrapper(std::move(file)), calls(c) {}
        SyncResult sync(SyncDepth depth, SystemError& error) override {
            calls.push_back(depth == SyncDepth::drive ? "file, drive" : "file, cache");
            return depth == SyncDepth::drive ? SyncResult::not_supported
                                             : FileWrapper::sync(depth, error);
        }
        SyncResult sync_folder(SyncDepth depth, SystemError& error) override {
            calls.push_back(depth == SyncDepth::drive ? "folder, drive" : "folder, cache");
            return depth == SyncDepth::drive ? SyncResult::not_supported
                                             : FileWrapper::sync_folder(depth, error);
        }
    };
    struct Files final : FileSystemWrapper {
        std::vector<std::string> calls;
        using FileSystemWrapper::FileSystemWrapper;
        std::unique_ptr<File> wrap(std::unique_ptr<File> file) override {
            return std::make_unique<Shallow>(std::move(file), calls);
        }
    };
    for (const bool created : {true, false}) {
        SCOPED_TRACE(created ? "created by this run" : "there before");
        SimulatedSystem sim;
        if (!created) {
            sim.put_file(kName, kEarlier, false);  // as a shell's >> left it
        }
        const std::string whole = (created ? "" : kEarlier) + copy_of(long_row());
        const Environment real = sim.environment();
        Files files(real.files);
        const AppendResult result =
            append_definition({files, real.streams, real.stops}, kName, long_row(), false, 0);
        ASSERT_EQ(result.status, AppendStatus::ok);
        EXPECT_EQ(files.calls, (std::vector<std::string>{"file, drive", "file, cache",
                                                         "folder, drive", "folder, cache"}));
        const auto left = sim.crash(false, false);
        ASSERT_EQ(left.count(kName), 1u) << "the name is not on the disk";
        EXPECT_TRUE(same_bytes(left.at(kName).bytes, whole)) << "the copy is not on the disk";
    }
}

// Whatever fails, and wherever a stop request comes, the file ends as it was
// and the reason is the step that met it.
TEST(AppendDefinition, TakesBackThisRunsBytesOnEveryFailureAndStop) {
    const std::size_t copy = copy_of(long_row()).size();
    const std::size_t earlier = kEarlier.size();
    struct Case {
        const char* name;
        void (*arrange)(Rig& rig, std::size_t copy, std::size_t earlier);
        AppendStatus status;
        Phase phase;
        const char* step;
    };
    const Case cases[] = {
        {"a write fails half-way",
         [](Rig& r, std::size_t c, std::size_t b) { r.fails_at = b + c / 2; }, AppendStatus::failed,
         Phase::writing, "write"},
        {"the first write fails", [](Rig& r, std::size_t, std::size_t b) { r.fails_at = b; },
         AppendStatus::failed, Phase::locked, "write"},
        {"the sync fails", [](Rig& r, std::size_t, std::size_t) { r.sim.failing_syncs = 1; },
         AppendStatus::failed, Phase::writing, "sync"},
        {"a stop request half-way",
         [](Rig& r, std::size_t c, std::size_t b) { r.stop_from = b + c / 2; },
         AppendStatus::stopped, Phase::writing, ""},
        {"a stop request pending before the first byte",
         [](Rig& r, std::size_t, std::size_t) { r.sim.request_stop(); }, AppendStatus::stopped,
         Phase::locked, ""},
        {"a stop request pending, and a copy that cannot fit",
         [](Rig& r, std::size_t c, std::size_t) {
             r.sim.request_stop();
             r.sim.room = c - 1;
         },
         AppendStatus::stopped, Phase::locked, ""},
        {"a stop request once the lock is held, before the first byte",
         [](Rig& r, std::size_t, std::size_t) {
             r.sim.before_call = [&r](const char* call) {
                 if (std::string(call) == "space") {
                     r.sim.request_stop();
                 }
             };
         },
         AppendStatus::stopped, Phase::locked, ""},
        {"a stop request with the last byte",
         [](Rig& r, std::size_t c, std::size_t b) { r.stop_from = b + c; }, AppendStatus::stopped,
         Phase::writing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sim.put_file(kName, kEarlier);
        c.arrange(rig, copy, earlier);
        const RunResult run = run_on(rig);
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_EQ(run.result.phase, c.phase);
        EXPECT_STREQ(run.result.step, c.step);
        EXPECT_EQ(run.result.taken_back, TakeBack::done);
        EXPECT_EQ(rig.bytes(), kEarlier);
        EXPECT_TRUE(rig.sim.exists(kName));
        EXPECT_EQ(rig.sim.open_handles, 0);
        if (c.phase == Phase::locked) {
            EXPECT_EQ(rig.largest, 0u) << "written before the run looked for the request";
        }
        if (c.status == AppendStatus::stopped) {
            EXPECT_EQ(run.result.stop.kind, StopRequest::Kind::signal);
            EXPECT_EQ(run.result.stop.number, 2);
            EXPECT_EQ(run.result.stop.name, "Interrupt");
        } else {
            EXPECT_EQ(run.result.error.text, run.result.step == std::string("write")
                                                 ? "No space left on device"
                                                 : "Input/output error");
        }
    }
}

// A cut that cannot be flushed is no restored file.
TEST(AppendDefinition, SaysWhenTheBytesCouldNotBeTakenBack) {
    for (const bool cut_fails : {true, false}) {
        SCOPED_TRACE(cut_fails ? "the cut fails" : "the sync of the cut fails");
        Rig rig;
        rig.most_per_write = 100;
        rig.fails_at = 1000;
        rig.cut_back_fails = cut_fails;
        rig.sim.failing_syncs = cut_fails ? 0 : 1;
        const RunResult run = run_on(rig);
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "write");
        EXPECT_EQ(run.result.error.code, 28);
        EXPECT_EQ(run.result.taken_back, TakeBack::failed);
        EXPECT_EQ(run.result.restore_error.code, cut_fails ? 30 : 5);
        EXPECT_EQ(run.result.restore_error.text,
                  cut_fails ? "Read-only file system" : "Input/output error");
        EXPECT_TRUE(rig.sim.exists(kName)) << "removed with its state unknown";
        EXPECT_EQ(rig.sim.open_handles, 0);
    }
}

// A write that takes nothing and names no reason would be asked again for
// ever.
TEST(AppendDefinition, AWriteThatTakesNoneOfTheBytesFails) {
    Rig rig;
    rig.sim.put_file(kName, kEarlier);
    rig.takes_nothing = true;
    const RunResult run = run_on(rig);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "write");
    EXPECT_EQ(run.result.reason, "the system took none of the bytes");
    EXPECT_EQ(rig.appends, 1);
    EXPECT_EQ(rig.bytes(), kEarlier);
}

// A copy that cannot fit is refused before its first byte, and a file that
// the run created for it goes again; one that fits to the byte is written,
// and so is one where the system cannot say how much room there is.
TEST(AppendDefinition, RefusesACopyThatCannotFitBeforeItsFirstByte) {
    const std::size_t copy = copy_of(long_row()).size();
    struct Case {
        const char* name;
        bool file_missing;
        void (*arrange)(Rig& rig, std::size_t copy);
        const char* refusal;  // the start of it; nullptr: the copy is written
    };
    const Case cases[] = {
        {"one byte too little space", false, [](Rig& r, std::size_t c) { r.sim.room = c - 1; },
         "Example.ini needs "},
        {"one byte past the limit", false,
         [](Rig& r, std::size_t c) { r.sim.file_size_limit = r.bytes().size() + c - 1; },
         "Example.ini would grow to "},
        {"one byte too little space, on a new file", true,
         [](Rig& r, std::size_t c) { r.sim.room = c - 1; }, "Example.ini needs "},
        {"just enough space and limit", false,
         [](Rig& r, std::size_t c) {
             r.sim.room = c;
             r.sim.file_size_limit = r.bytes().size() + c;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (!c.file_missing) {
            rig.sim.put_file(kName, kEarlier);
        }
        const std::string before = rig.bytes();
        c.arrange(rig, copy);
        const RunResult run = run_on(rig);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.result.status, AppendStatus::ok) << run.result.refusal;
            EXPECT_TRUE(same_bytes(rig.bytes(), before + copy_of(long_row())));
            continue;
        }
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "check");
        EXPECT_EQ(run.result.phase, Phase::locked);
        EXPECT_EQ(run.result.refusal.rfind(c.refusal, 0), 0u) << run.result.refusal;
        EXPECT_EQ(rig.largest, 0u) << "something was written";
        EXPECT_EQ(rig.bytes(), before);
        EXPECT_EQ(rig.sim.exists(kName), !c.file_missing);
        EXPECT_EQ(run.result.taken_back, TakeBack::done);
        EXPECT_EQ(rig.sim.open_handles, 0);
    }
}

// A question about the room that the system cannot answer is no reason to
// refuse: the copy is tried.
TEST(AppendDefinition, ACopyIsTriedWhereTheSystemCannotSayHowMuchRoomThereIs) {
    struct NoAnswer final : FileWrapper {
        using FileWrapper::FileWrapper;
        bool space(FileSpace& space, SystemError& error) override {
            space = FileSpace{1, 0, 1};
            error = {38, "Function not implemented"};
            return false;
        }
    };
    struct NoAnswers final : FileSystemWrapper {
        using FileSystemWrapper::FileSystemWrapper;
        std::unique_ptr<File> wrap(std::unique_ptr<File> file) override {
            return std::make_unique<NoAnswer>(std::move(file));
        }
        bool file_size_limit(std::uint64_t& limit, SystemError& error) override {
            limit = 0;
            error = {38, "Function not implemented"};
            return false;
        }
    };
    SimulatedSystem sim;
    const Environment real = sim.environment();
    NoAnswers files(real.files);
    const AppendResult result =
        append_definition({files, real.streams, real.stops}, kName, long_row(), false, 0);
    EXPECT_EQ(result.status, AppendStatus::ok) << result.refusal;
    EXPECT_TRUE(same_bytes(sim.bytes(kName), copy_of(long_row())));
}

// A short write is followed by a look at the stop request, not by the rest
// of the piece: a request ends the copy within one write call.
TEST(AppendDefinition, LooksForAStopRequestAfterEveryShortWrite) {
    Rig rig;
    rig.sim.put_file(kName, "");
    rig.most_per_write = 512;
    rig.stop_from = 5000;
    const RunResult run = run_on(rig);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_LT(rig.largest, 5000u + 512u);
    EXPECT_EQ(rig.bytes(), "");
}

// A row a little over two write-back ranges long.
GeneratorSettings longer_row() {
    GeneratorSettings s = long_row();
    s.line_count = 420'000;
    return s;
}

// A long copy asks for its write-back at each multiple of the range that
// the file passes, from where this run's bytes begin; a copy shorter than a
// range never asks, even where it passes one. Whatever the system answers,
// the bytes and what reaches the disk are the same.
TEST(AppendDefinition, StartsTheWriteBackOfALongCopyAsItGoes) {
    constexpr std::uint64_t R = kWriteBackBytes;
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const std::string near_a_multiple(R - 1'000'000, 'e');
    struct Case {
        const char* name;
        std::string before;  // there before the run, when not empty
        GeneratorSettings row;
        int failing;  // hints that the system refuses
        Ranges asked;
    };
    const Case cases[] = {
        {"a short copy into a new file", "", long_row(), 0, {}},
        {"a short copy that passes a multiple of the range", near_a_multiple, long_row(), 0, {}},
        {"a long copy into a new file", "", longer_row(), 0, {{0, R}, {R, R}}},
        {"a long copy after earlier bytes",
         kEarlier,
         longer_row(),
         0,
         {{kEarlier.size(), R - kEarlier.size()}, {R, R}}},
        {"a long copy whose hints the system refuses", "", longer_row(), 2, {{0, R}, {R, R}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = copy_of(c.row);
        ASSERT_GT(copy.size(), c.asked.empty() ? 0 : 2 * R);
        ASSERT_LT(copy.size(), c.asked.empty() ? R : 3 * R);
        Rig rig;
        if (!c.before.empty()) {
            rig.sim.put_file(kName, c.before);
        }
        rig.sim.failing_write_backs = c.failing;
        const RunResult run = run_on(rig, c.row);
        ASSERT_EQ(run.result.status, AppendStatus::ok);
        EXPECT_EQ(rig.sim.write_backs, c.asked);
        EXPECT_TRUE(rig.bytes() == c.before + copy) << "the bytes differ";
        const auto left = rig.sim.crash(false, false);
        ASSERT_EQ(left.count(kName), 1u);
        EXPECT_TRUE(left.at(kName).bytes == c.before + copy) << "the copy is not on the disk";
        EXPECT_EQ(run.err, "");
    }
}

// A stop that comes while the system writes back what it was asked to is
// seen before the next write, and takes back this run's bytes and no more.
TEST(AppendDefinition, AStopAfterTheWriteBackBeganTakesBackExactlyThisRunsBytes) {
    Rig rig;
    rig.sim.put_file(kName, kEarlier);
    // The second hint.
    rig.sim.before_call = [&rig](const char* call) {
        if (std::string(call) == "start_write_back" && rig.sim.write_backs.size() == 1) {
            rig.sim.request_stop();
        }
    };
    const RunResult run = run_on(rig, longer_row());
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.phase, Phase::writing);
    EXPECT_EQ(run.result.taken_back, TakeBack::done);
    ASSERT_EQ(rig.sim.write_backs.size(), 2u);
    EXPECT_LT(rig.largest, 2 * kWriteBackBytes + kCopyPieceSize) << "written on after the stop";
    EXPECT_EQ(rig.bytes(), kEarlier);
    EXPECT_EQ(rig.sim.crash(false, false).at(kName).bytes, kEarlier);
    EXPECT_EQ(rig.sim.open_handles, 0);
}

// The file this run created and emptied again goes only where the system
// proves that no other program has it open: opened again sharing nothing,
// it is still the same file, and still empty. A file that was there before
// stays, even when empty.
TEST(AppendDefinition, RemovesItsOwnEmptiedFileOnlyWhereTheSystemProvesNobodyHasItOpen) {
    struct Case {
        const char* name;
        bool created;
        // Between the close and the open again, as another program would.
        void (*meanwhile)(Rig& rig, std::unique_ptr<SimulatedSystem::Other>& other);
        bool exists;
        TakeBack taken_back;
    };
    const auto nothing = [](Rig&, std::unique_ptr<SimulatedSystem::Other>&) {};
    const Case cases[] = {
        {"nobody has it open", true, nothing, false, TakeBack::done},
        {"another program has it open", true,
         [](Rig& r, std::unique_ptr<SimulatedSystem::Other>& other) {
             other = r.sim.open_other(kName);
         },
         true, TakeBack::left_empty},
        {"gone already", true,
         [](Rig& r, std::unique_ptr<SimulatedSystem::Other>&) { r.sim.remove(kName); }, false,
         TakeBack::done},
        {"replaced by another file", true,
         [](Rig& r, std::unique_ptr<SimulatedSystem::Other>&) { r.sim.put_file(kName, "", false); },
         true, TakeBack::done},
        {"written to meanwhile", true,
         [](Rig& r, std::unique_ptr<SimulatedSystem::Other>&) {
             r.sim.append_other(kName, "theirs\r\n");
         },
         true, TakeBack::done},
        {"there before the run, though empty", false, nothing, true, TakeBack::done},
    };
    for (const bool can_tell : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (can_tell ? "" : ", where nobody can tell (POSIX)"));
            Rig rig;
            rig.sim.can_open_unshared = can_tell;
            if (!c.created) {
                rig.sim.put_file(kName, "");
            }
            std::unique_ptr<SimulatedSystem::Other> other;
            bool done = false;
            rig.sim.before_call = [&](const char* call) {
                if (!done &&
                    (std::string(call) == "open_unshared" ||
                     (!can_tell && std::string(call) == "now_ms" && rig.sim.open_handles == 0))) {
                    done = true;
                    c.meanwhile(rig, other);
                }
            };
            rig.sim.request_stop();  // at once once the lock is held: nothing is written
            const RunResult run = run_on(rig);
            EXPECT_EQ(run.result.status, AppendStatus::stopped);
            EXPECT_EQ(run.result.phase, Phase::locked);
            if (!can_tell) {
                // Nothing proves that nobody has it open: it stays, empty,
                // unless gone already.
                EXPECT_EQ(run.result.taken_back, TakeBack::done);
                EXPECT_EQ(rig.sim.removals, 0);
                continue;
            }
            EXPECT_EQ(run.result.taken_back, c.taken_back);
            EXPECT_EQ(rig.sim.exists(kName), c.exists);
            EXPECT_EQ(rig.sim.removals, c.created && !c.exists && c.meanwhile == nothing ? 1 : 0);
            EXPECT_EQ(rig.sim.open_handles, 0);
        }
    }
}

// The file this run created and emptied: a removal that the system refuses
// leaves it, and says so.
TEST(AppendDefinition, SaysWhenItsOwnEmptiedFileCannotBeRemoved) {
    struct Refuses final : ExclusiveOpen {
        Result open_unshared(const char*, std::unique_ptr<SoleFile>&, SystemError& error) override {
            error = {32, "Broken pipe"};
            return Result::failed;
        }
    } refuses;
    SimulatedSystem sim;
    Environment env = sim.environment();
    sim.request_stop();
    const AppendResult result = append_definition({env.files, env.streams, env.stops, &refuses},
                                                  kName, long_row(), false, 0);
    EXPECT_EQ(result.status, AppendStatus::stopped);
    EXPECT_EQ(result.taken_back, TakeBack::failed);
    EXPECT_EQ(result.restore_error.text, "Broken pipe");
    EXPECT_TRUE(sim.exists(kName));
}

// The file this run created and emptied, opened again sharing nothing and
// proven unused, but whose removal the system refuses: it stays, and the
// run says that it could not restore it.
TEST(AppendDefinition, SaysWhenTheRemovalOfItsOwnEmptiedFileFails) {
    struct CannotRemove final : SoleFile {
        std::unique_ptr<SoleFile> inner;
        explicit CannotRemove(std::unique_ptr<SoleFile> file) : inner(std::move(file)) {}
        bool identity(FileIdentity& identity, SystemError& error) override {
            return inner->identity(identity, error);
        }
        bool length(std::uint64_t& length, SystemError& error) override {
            return inner->length(length, error);
        }
        bool remove_when_closed(SystemError& error) override {
            error = {30, "Read-only file system"};
            return false;
        }
    };
    struct Opens final : ExclusiveOpen {
        ExclusiveOpen& inner;
        explicit Opens(ExclusiveOpen& open) : inner(open) {}
        Result open_unshared(const char* path, std::unique_ptr<SoleFile>& file,
                             SystemError& error) override {
            const Result opened = inner.open_unshared(path, file, error);
            if (file != nullptr) {
                file = std::make_unique<CannotRemove>(std::move(file));
            }
            return opened;
        }
    };
    SimulatedSystem sim;
    const Environment env = sim.environment();
    ASSERT_NE(env.exclusive_open, nullptr);
    Opens opens(*env.exclusive_open);
    sim.request_stop();
    const AppendResult result =
        append_definition({env.files, env.streams, env.stops, &opens}, kName, long_row(), false, 0);
    EXPECT_EQ(result.status, AppendStatus::stopped);
    EXPECT_EQ(result.taken_back, TakeBack::failed);
    const std::vector<std::string> told = failure_outcome(result, kName, StopRequest{}).lines;
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "cannot restore Example.ini: Read-only file system");
    EXPECT_TRUE(sim.exists(kName));
    EXPECT_EQ(sim.removals, 0);
    EXPECT_EQ(sim.open_handles, 0);
}

TEST(AppendDefinition, ALockThatCannotBeTakenLeavesTheFileUntouched) {
    struct LockFails final : FileWrapper {
        using FileWrapper::FileWrapper;
        LockResult try_lock(SystemError& error) override {
            error = {37, "No locks available"};
            return LockResult::failed;
        }
    };
    struct Files final : FileSystemWrapper {
        using FileSystemWrapper::FileSystemWrapper;
        std::unique_ptr<File> wrap(std::unique_ptr<File> file) override {
            return std::make_unique<LockFails>(std::move(file));
        }
    };
    SimulatedSystem sim;
    sim.put_file(kName, kEarlier);
    const Environment real = sim.environment();
    Files files(real.files);
    const AppendResult result =
        append_definition({files, real.streams, real.stops}, kName, long_row(), false, 0);
    EXPECT_EQ(result.status, AppendStatus::failed);
    EXPECT_STREQ(result.step, "lock");
    EXPECT_EQ(result.error.code, 37);
    EXPECT_EQ(result.phase, Phase::waiting);
    EXPECT_EQ(sim.bytes(kName), kEarlier);
    EXPECT_EQ(sim.open_handles, 0);
}

// A step at the open or the lock that the system refuses ends the run at
// once with the system's reason: it is no name that moved, to be opened
// again and again and then told as one.
TEST(AppendDefinition, AFailureAtTheOpenOrTheLockIsToldOnceWithTheSystemsReason) {
    enum class Fails { open, try_lock, check_named, length };
    struct Refusing final : FileWrapper {
        Fails fails;
        Refusing(std::unique_ptr<File> file, Fails f) : FileWrapper(std::move(file)), fails(f) {}
        LockResult try_lock(SystemError& error) override {
            if (fails == Fails::try_lock) {
                error = {37, "No locks available"};
                return LockResult::failed;
            }
            return FileWrapper::try_lock(error);
        }
        NameCheck check_named(SystemError& error) override {
            if (fails == Fails::check_named) {
                error = {13, "Permission denied"};
                return NameCheck::failed;
            }
            return FileWrapper::check_named(error);
        }
        bool length(std::uint64_t& length, SystemError& error) override {
            if (fails == Fails::length) {
                error = {5, "Input/output error"};
                return false;
            }
            return FileWrapper::length(length, error);
        }
    };
    struct Files final : FileSystemWrapper {
        Fails fails;
        int attempts = 0;  // opens that may create the file: one per try
        Files(FileSystem& inner, Fails f) : FileSystemWrapper(inner), fails(f) {}
        std::unique_ptr<File> wrap(std::unique_ptr<File> file) override {
            return std::make_unique<Refusing>(std::move(file), fails);
        }
        OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                               SystemError& error) override {
            attempts += create_new ? 1 : 0;
            if (fails == Fails::open && !create_new) {
                error = {13, "Permission denied"};
                return OpenResult::failed;
            }
            return FileSystemWrapper::open_append(path, create_new, file, error);
        }
    };
    struct Case {
        const char* name;
        Fails fails;
        const char* step;
        const char* told;
    };
    const Case cases[] = {
        {"the open", Fails::open, "open", "cannot open Example.ini: Permission denied"},
        {"the lock", Fails::try_lock, "lock", "cannot lock Example.ini: No locks available"},
        {"the check of the name", Fails::check_named, "lock",
         "cannot lock Example.ini: Permission denied"},
        {"the length", Fails::length, "lock", "cannot lock Example.ini: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedSystem sim;
        sim.put_file(kName, kEarlier);
        const Environment real = sim.environment();
        Files files(real.files, c.fails);
        const AppendResult result =
            append_definition({files, real.streams, real.stops}, kName, long_row(), false, 0);
        EXPECT_EQ(result.status, AppendStatus::failed);
        EXPECT_STREQ(result.step, c.step);
        EXPECT_EQ(result.phase, Phase::waiting);
        EXPECT_EQ(failure_outcome(result, kName, StopRequest{}).lines,
                  std::vector<std::string>{c.told});
        EXPECT_EQ(files.attempts, 1) << "opened again";
        EXPECT_EQ(sim.opens, c.fails == Fails::open ? 0 : 1);
        EXPECT_EQ(sim.pauses, 0);
        EXPECT_EQ(sim.bytes(kName), kEarlier);
        EXPECT_EQ(sim.open_handles, 0);
    }
}

// What stands at the name says why it cannot be opened: a folder, or a
// symbolic link to nowhere, which is not followed to create its target,
// and whose target is shown so that it cannot act on a terminal.
TEST(AppendDefinition, AFolderOrADanglingLinkFailsAtOnceWithTheReason) {
    struct Case {
        const char* target;  // nullptr: a folder
        const char* reason;
    };
    const Case cases[] = {
        {nullptr, "it is a folder"},
        {"maps/gone.ini", "it is a symbolic link to maps/gone.ini, which does not exist"},
        {"x\x1b[31m\nrowgen: FAKE",
         "it is a symbolic link to x\\x1b[31m\\x0arowgen: FAKE, which does not exist"},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.target == nullptr) {
            rig.sim.put_folder(kName);
        } else {
            rig.sim.put_link(kName, c.target);
        }
        const RunResult run = run_on(rig);
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "open");
        EXPECT_EQ(run.result.reason, c.reason);
        EXPECT_EQ(rig.sim.opens, 0);
        EXPECT_LE(rig.open_calls, 2) << "tried again: to create, then to open";
        EXPECT_EQ(rig.sim.pauses, 0);
        if (c.target != nullptr) {
            EXPECT_FALSE(rig.sim.exists(c.target));
        }
    }
}

// A file removed while others still have it open (Windows) refuses every
// open until they close it: that is waited for, as another program that
// holds the file.
TEST(AppendDefinition, AFileBeingRemovedIsWaitedFor) {
    struct BeingRemoved final : FileSystemWrapper {
        SimulatedSystem& sim;
        BeingRemoved(FileSystem& inner, SimulatedSystem& s) : FileSystemWrapper(inner), sim(s) {}
        bool removing() const {
            return sim.now() < 5000;
        }
        OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                               SystemError& error) override {
            if (removing()) {
                error = {5, "Access is denied"};
                return create_new ? OpenResult::exists : OpenResult::failed;
            }
            return FileSystemWrapper::open_append(path, create_new, file, error);
        }
        NameKind name_kind(const char* path, std::string& target) override {
            return removing() ? NameKind::being_removed
                              : FileSystemWrapper::name_kind(path, target);
        }
    };
    SimulatedSystem sim;
    const Environment real = sim.environment();
    BeingRemoved files(real.files, sim);
    const AppendResult result =
        append_definition({files, real.streams, real.stops}, kName, GeneratorSettings{}, false, 0);
    EXPECT_EQ(result.status, AppendStatus::ok);
    EXPECT_GE(sim.now(), 5000);
    EXPECT_EQ(sim.error_output, "rowgen: waiting for another program to let go of Example.ini\n");
}

// The name may vanish between the open that finds it and the one that opens
// it, or lead to another file once the lock is held: either way the run
// opens again, and writes into the file the name leads to.
TEST(AppendDefinition, OpensAgainWhileTheNameMoves) {
    Rig rig;
    rig.flickers = 3;
    rig.replacements = 2;
    const RunResult run = run_on(rig);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(rig.sim.opens, 3);
    EXPECT_EQ(rig.sim.open_handles, 0);
    EXPECT_TRUE(same_bytes(rig.bytes(), copy_of(long_row())));
}

// A name that moves every time must not keep a run busy for ever, wherever
// it moves, and a stop request ends the retries at once.
TEST(AppendDefinition, OpeningAgainEndsAfterABoundOrAtAStopRequest) {
    Rig endless;
    endless.replacements = 1'000'000;
    RunResult run = run_on(endless);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_EQ(run.result.reason, "it was removed or replaced every time this run locked it");
    EXPECT_EQ(endless.sim.opens, kNameAttempts);
    EXPECT_EQ(endless.sim.open_handles, 0);
    EXPECT_EQ(endless.cut_backs, 0);

    Rig flickering;  // every open finds the name, then no file
    flickering.flickers = 1'000'000;
    run = run_on(flickering);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "open");
    EXPECT_EQ(run.result.error.code, 2) << "the system's own reason";
    EXPECT_EQ(run.result.error.text, "No such file or directory");
    EXPECT_EQ(run.result.reason, "");
    EXPECT_EQ(flickering.flickers, 1'000'000 - kNameAttempts);

    Rig stopped;
    stopped.replacements = 1'000'000;
    stopped.stop_at_open = 3;
    run = run_on(stopped);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.phase, Phase::waiting);
    EXPECT_EQ(run.result.stop.number, 2);
    EXPECT_EQ(stopped.sim.opens, 3);
    EXPECT_EQ(stopped.sim.open_handles, 0);
}

// Every wait lasts as long as it takes: a lock held for an hour is waited
// out. Each kind is told once when it has lasted a second; a short one is
// not told at all.
TEST(AppendDefinition, WaitsForAsLongAsItTakesAndTellsALongWaitOnce) {
    struct Case {
        const char* name;
        void (*arrange)(Rig& rig);
        const char* told;
    };
    const Case cases[] = {
        {"no wait", [](Rig&) {}, ""},
        {"the lock is held for half a second", [](Rig& r) { r.lock_busy_until_ms = 500; }, ""},
        {"the lock is held for an hour", [](Rig& r) { r.lock_busy_until_ms = kHour; },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and the name means another file twice",
         [](Rig& r) {
             r.lock_busy_until_ms = 5000;
             r.replacements = 2;
         },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and whether the caller holds it cannot be checked",
         [](Rig& r) {
             r.lock_busy_until_ms = 5000;
             r.sim.inherited = InheritedLock::unknown;
         },
         "rowgen: waiting for Example.ini, which another program has locked (rowgen could not "
         "check whether the command that started it holds the lock: Too many open files)\n"},
        {"another program holds the file, then the lock",
         [](Rig& r) {
             r.open_busy = OpenResult::let_go;
             r.open_busy_until_ms = kHour;
             r.lock_busy_until_ms = kHour + 5000;
         },
         "rowgen: waiting for another program to let go of Example.ini\n"
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"a FIFO without a reader",
         [](Rig& r) {
             r.open_busy = OpenResult::no_reader;
             r.open_busy_until_ms = 5000;
         },
         "rowgen: waiting for a program to open Example.ini for reading\n"},
        {"a slow standard error takes the line within its grace",
         [](Rig& r) {
             r.lock_busy_until_ms = 5000;
             r.sim.error_latency_ms = kStopWriteGraceMs / 2;
         },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"a FIFO that its reader does not empty",
         [](Rig& r) {
             r.sim.put_fifo(kName);
             r.full_times = 500;
         },
         "rowgen: waiting for a program to read Example.ini\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.arrange(rig);
        const RunResult run = run_on(rig, GeneratorSettings{});
        EXPECT_EQ(run.result.status, AppendStatus::ok);
        EXPECT_EQ(run.err, c.told);
        if (rig.sim.node(kName)->regular) {
            EXPECT_EQ(rig.bytes(), copy_of(GeneratorSettings{}));
        }
    }
}

// A wait for the lock tries it no more often than it needs to, and looks
// for a lock handed down once, not at every try: a hundred runs queued on a
// file that is locked for minutes must cost next to nothing.
TEST(AppendDefinition, ALongWaitForTheLockTriesItRarely) {
    Rig rig;
    rig.sim.put_file(kName, kEarlier);
    rig.lock_busy_until_ms = 60'000;
    int tries = 0;
    int looks = 0;
    const auto before = rig.sim.before_call;
    rig.sim.before_call = [&](const char* call) {
        before(call);
        tries += std::string(call) == "try_lock" ? 1 : 0;
        looks += std::string(call) == "inherited_lock" ? 1 : 0;
    };
    const RunResult run = run_on(rig, GeneratorSettings{});
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(looks, 1);
    EXPECT_LE(tries, 60'000 / kLongestPauseMs + 10) << "tried more often than every pause";
    EXPECT_GE(rig.sim.now(), 60'000);
    EXPECT_LT(rig.sim.now(), 60'000 + kLongestPauseMs) << "took the lock late";
}

// A stop request ends any wait within one pause, and nothing was written.
TEST(AppendDefinition, AStopRequestEndsAWait) {
    struct Case {
        const char* name;
        void (*arrange)(Rig& rig);
        Phase phase;
    };
    const Case cases[] = {
        {"for another program to let go",
         [](Rig& r) {
             r.open_busy = OpenResult::let_go;
             r.open_busy_until_ms = kHour;
         },
         Phase::waiting},
        {"for a reader",
         [](Rig& r) {
             r.open_busy = OpenResult::no_reader;
             r.open_busy_until_ms = kHour;
         },
         Phase::waiting},
        {"for the lock", [](Rig& r) { r.lock_busy_until_ms = kHour; }, Phase::waiting},
        {"for a full FIFO before its first byte",
         [](Rig& r) {
             r.sim.put_fifo(kName);
             r.full_times = 1'000'000;
         },
         Phase::locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sim.put_file(kName, kEarlier);
        c.arrange(rig);
        rig.stop_at_ms = 30'000;
        const RunResult run = run_on(rig);
        EXPECT_EQ(run.result.status, AppendStatus::stopped);
        EXPECT_EQ(run.result.phase, c.phase);
        EXPECT_GE(rig.sim.now(), 30'000);
        EXPECT_LT(rig.sim.now(), 30'000 + kLongestPauseMs)
            << "not ended at the first pause after the request";
        if (rig.sim.node(kName)->regular) {
            EXPECT_EQ(rig.bytes(), kEarlier);
        }
        EXPECT_EQ(rig.cut_backs, 0);
        EXPECT_EQ(rig.sim.open_handles, 0);
    }
}

// A request pending from the first open while another run holds the lock
// ends the wait before its first pause, as a wait for the lock.
TEST(AppendDefinition, AStopPendingFromTheStartEndsTheWaitForABusyLockAtOnce) {
    // A pause with a request pending takes no time: the lock goes after a
    // number of tries instead, so that a run that overlooks the request
    // ends too, but later.
    Rig rig;
    rig.lock_busy_tries = 1000;
    rig.sim.put_file(kName, kEarlier);
    rig.sim.request_stop();
    const RunResult run = run_on(rig);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.phase, Phase::waiting);
    EXPECT_LE(rig.sim.pauses, 3);
    EXPECT_EQ(rig.largest, 0u);
    EXPECT_EQ(rig.bytes(), kEarlier);
    EXPECT_EQ(rig.sim.open_handles, 0);
}

// `flock Example.ini rowgen` hands its exclusive lock down: the run writes
// under it. A shared lock handed down can never become the run's, and its
// holder waits for the run: the run ends at once and says how to wrap it.
TEST(AppendDefinition, ALockHandedDownIsUsedWhenExclusiveAndRefusedWhenShared) {
    Rig exclusive;
    exclusive.lock_busy_tries = 1'000'000;
    exclusive.sim.inherited = InheritedLock::exclusive;
    RunResult run = run_on(exclusive);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_TRUE(same_bytes(exclusive.bytes(), copy_of(long_row())));
    EXPECT_EQ(exclusive.sim.pauses, 0);
    EXPECT_EQ(run.err, "");

    Rig shared;
    shared.lock_busy_tries = 1'000'000;
    shared.sim.inherited = InheritedLock::shared;
    run = run_on(shared);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_NE(run.result.reason.find("flock Example.ini rowgen"), std::string::npos)
        << run.result.reason;
    EXPECT_EQ(shared.sim.pauses, 0) << "waited for its own caller";
    EXPECT_EQ(shared.bytes(), "");
}

// Where the system cannot say where a write landed, a complete copy is
// still a success; after a failure nothing is cut, and the run says why
// (not that another program wrote, which nobody did).
TEST(AppendDefinition, BytesThatLandedWhoKnowsWhereAreNeverCut) {
    Rig whole;
    whole.sim.put_file(kName, kEarlier);
    whole.unplaced_from = 2000;
    RunResult run = run_on(whole);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_TRUE(same_bytes(whole.bytes(), kEarlier + copy_of(long_row())));

    Rig stopped;
    stopped.sim.put_file(kName, kEarlier);
    stopped.unplaced_from = 2000;
    stopped.stop_from = 500'000;
    run = run_on(stopped);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.taken_back, TakeBack::unplaced);
    EXPECT_EQ(run.result.restore_error.code, 29);
    EXPECT_EQ(run.result.restore_error.text, "Illegal seek");
    EXPECT_EQ(stopped.bytes().size(), stopped.largest) << "something was cut";
}

// Bytes of a program that takes no lock are never taken back. They are
// kept by cutting the file back to where this run's bytes began when those
// form one range at its end; otherwise the file stays as it is and the run
// says so.
TEST(AppendDefinition, TakingBackKeepsEveryByteOfAnotherProgram) {
    const std::size_t copy = copy_of(long_row()).size();
    const std::string note = "IMPORTANT NOTE\n";
    struct Case {
        const char* name;
        bool file_missing;  // this run creates the file
        void (*arrange)(Rig& rig, std::size_t copy, const std::string& note);
        TakeBack taken_back;
        bool cut;  // false: the file is left exactly as it was when the run stopped
    };
    const Case cases[] = {
        {"nothing foreign", false, [](Rig&, std::size_t, const std::string&) {}, TakeBack::done,
         true},
        {"appended between the lock and the first write", false,
         [](Rig& r, std::size_t, const std::string& n) { r.after_lock = n; }, TakeBack::done, true},
        {"appended before the first write to a file this run created", true,
         [](Rig& r, std::size_t, const std::string& n) { r.after_lock = n; }, TakeBack::done, true},
        {"appended between this run's writes", false,
         [](Rig& r, std::size_t c, const std::string& n) {
             r.foreign = n;
             r.foreign_from = r.bytes().size() + c / 3;
         },
         TakeBack::others_wrote, false},
        {"appended after this run's last write", false,
         [](Rig& r, std::size_t c, const std::string& n) {
             r.foreign = n;
             r.foreign_from = r.bytes().size() + c / 2;
         },
         TakeBack::others_wrote, false},
        {"appended to a file this run created", true,
         [](Rig& r, std::size_t c, const std::string& n) {
             r.foreign = n;
             r.foreign_from = c / 3;
         },
         TakeBack::others_wrote, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (!c.file_missing) {
            rig.sim.put_file(kName, kEarlier);
        }
        rig.most_per_write = 4096;
        rig.stop_from = rig.bytes().size() + copy / 2;
        c.arrange(rig, copy, note);
        const std::string before = rig.bytes();
        const std::string after_lock = rig.after_lock;
        const RunResult run = run_on(rig);
        EXPECT_EQ(run.result.status, AppendStatus::stopped);
        EXPECT_EQ(run.result.taken_back, c.taken_back);
        EXPECT_TRUE(rig.sim.exists(kName));
        EXPECT_EQ(rig.sim.opens, 1) << "opened again to be removed";
        const std::string after = rig.bytes();
        EXPECT_EQ(after.substr(0, before.size()), before);
        if (c.cut) {
            EXPECT_EQ(after, before + after_lock);
        } else {
            EXPECT_EQ(after.size(), rig.largest) << "something was cut";
            EXPECT_NE(after.find(note), std::string::npos);
        }
    }
}

// Nothing to take back, but another program wrote: its bytes stay, and so
// does the file this run created for them.
TEST(AppendDefinition, AFailureBeforeTheFirstByteKeepsWhatAnotherProgramWrote) {
    Rig rig;
    rig.after_lock = "theirs\n";
    rig.fails_at = 0;
    const RunResult run = run_on(rig);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_EQ(run.result.taken_back, TakeBack::done);
    EXPECT_TRUE(rig.sim.exists(kName));
    EXPECT_EQ(rig.sim.opens, 1) << "opened again to be removed";
    EXPECT_EQ(rig.bytes(), "theirs\n");
}

// ---- Option 6 as a whole: the lines, the status and the stop requests

TEST(GenerateDefinitionFile, TellsTheOutcomeAndEndsAsTheRequestWouldHave) {
    GeneratorSettings three;
    three.line_count = 3;
    const std::string copy = std::to_string(copy_of(three).size());
    struct Case {
        const char* name;
        void (*arrange)(Rig& rig);
        bool terminal;
        int status;        // -1: ended by a stop request...
        int ended_by;      // ... this signal
        const char* told;  // {bytes} stands for the copy's length
        bool released;     // before any line
    };
    const Case cases[] = {
        {"a complete copy, for a script", [](Rig&) {}, false, 0, 0, "", false},
        {"a complete copy, watched on a terminal", [](Rig&) {}, true, 0, 0,
         "rowgen: appended 3 object lines ({bytes} bytes) to /sim/Example.ini\n", false},
        {"a failed write", [](Rig& r) { r.fails_at = 0; }, false, 1, 0,
         "rowgen: cannot write Example.ini: No space left on device\n", true},
        {"a stop while writing", [](Rig& r) { r.stop_from = 1; }, false, -1, 2,
         "rowgen: stopped by signal 2 (Interrupt) while writing Example.ini\n", true},
        {"a stop while a failed run takes back its bytes",
         [](Rig& r) {
             r.most_per_write = 10;
             r.fails_at = 100;
             r.sim.before_call = [&r](const char* call) {
                 if (std::string(call) == "length" && r.largest > 0) {
                     r.sim.request_stop(15);
                 }
             };
         },
         false, -1, 15, "rowgen: cannot write Example.ini: No space left on device\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.sim.terminal[static_cast<int>(StandardStream::error)] = c.terminal;
        c.arrange(rig);
        // What had been told when the requests got their usual effect back.
        std::ostringstream err;
        std::string told_at_release = "none";
        const auto before = rig.sim.before_call;
        rig.sim.before_call = [&](const char* call) {
            if (before) {
                before(call);
            }
            if (std::string(call) == "release_requests") {
                told_at_release = err.str();
            }
        };
        const Ending ending = generate_definition_file(rig.env(), three, err);
        const int status = ending.end_by.kind == StopRequest::Kind::none ? ending.status : -1;
        const int ended_by = ending.end_by.number;
        std::string told = c.told;
        const std::size_t bytes = told.find("{bytes}");
        if (bytes != std::string::npos) {
            told.replace(bytes, 7, copy);
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ended_by, c.ended_by);
        EXPECT_EQ(err.str(), told);
        EXPECT_TRUE(rig.sim.stops_caught);
        EXPECT_EQ(rig.sim.stops_released, c.released);
        if (c.released) {
            EXPECT_EQ(told_at_release, "") << "a line came before the requests were released";
        }
    }
}

// ---- The progress line of a long copy

// The lines of a progress display as the terminal gets them: each begins
// with a carriage return; the last rubs the line out.
std::vector<std::string> drawn_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (std::size_t at = err.find('\r'); at != std::string::npos;) {
        const std::size_t next = err.find('\r', at + 1);
        lines.push_back(err.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return lines;
}

// Writes of 4 KiB that take 10 ms each: several seconds for long_row().
void make_slow(Rig& rig) {
    rig.most_per_write = 4096;
    rig.ms_per_write = 10;
}

// How many writes a slow rig takes for a copy of `size` bytes: each piece
// (definition_file.h) in writes of at most `most` bytes.
std::int64_t writes_for(std::size_t size, std::size_t most) {
    const std::size_t whole = size / kCopyPieceSize;
    const std::size_t last = size % kCopyPieceSize;
    return static_cast<std::int64_t>(whole * ((kCopyPieceSize + most - 1) / most) +
                                     (last + most - 1) / most);
}

bool blank(const std::string& line) {
    return line.find_first_not_of(' ') == std::string::npos;
}

// A copy that takes longer than a second shows how far it has got, a few
// times a second, then that it is being made safe, on one line that it rubs
// out when it ends, however it ends; a shorter one, or one whose standard
// error is no terminal, shows nothing.
TEST(AppendDefinition, ALongCopyShowsItsProgressOnOneLineAndRubsItOut) {
    const std::size_t copy = copy_of(long_row()).size();
    Rig rig;
    make_slow(rig);
    // How long the copy takes, and how many figures fit after the first
    // quiet second; the flush, the blanks and the end follow them.
    const std::int64_t writes = writes_for(copy, rig.most_per_write);
    const std::int64_t ms = writes * rig.ms_per_write;
    const auto figures = static_cast<std::size_t>((ms - kQuietCopyMs) / kProgressEveryMs);
    ASSERT_GE(figures, 8u) << "long_row() is too short to show progress for a while";
    const RunResult run = run_on(rig, long_row(), true);
    ASSERT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "a line break on the progress line";
    const std::vector<std::string> lines = drawn_lines(run.err);
    ASSERT_GE(lines.size(), figures) << run.err;
    EXPECT_LE(lines.size(), 3 + static_cast<std::size_t>(ms / kProgressEveryMs))
        << "drawn more often than a few times a second";
    const std::string total = readable_size(copy, Rounding::up);
    const std::string head = "rowgen: writing Example.ini: ";
    int last_percent = -1;
    for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        const int percent = std::stoi(line.substr(head.size()));
        EXPECT_GE(percent, last_percent) << line;
        EXPECT_LT(percent, 100) << line;
        last_percent = percent;
        EXPECT_NE(line.find(" of " + total + ")"), std::string::npos) << line;
    }
    EXPECT_GE(std::stoi(lines.front().substr(head.size())), 75 * kQuietCopyMs / ms)
        << "drawn before a second passed";
    // The flush, drawn over the last figures, then blanks as wide as it.
    const std::string syncing = "rowgen: making Example.ini safe on disk";
    const std::string& flushed = lines[lines.size() - 3];
    EXPECT_EQ(flushed.substr(0, syncing.size()), syncing);
    EXPECT_TRUE(blank(flushed.substr(syncing.size())));
    EXPECT_EQ(flushed.size(), lines[lines.size() - 4].size()) << "the figures are not rubbed out";
    EXPECT_EQ(lines[lines.size() - 2], std::string(syncing.size(), ' '));
    EXPECT_EQ(lines.back(), "");

    for (const bool wanted : {true, false}) {
        Rig quick;
        make_slow(quick);
        quick.ms_per_write = wanted ? 1 : 10;  // below a second, or not a terminal
        ASSERT_LT(writes, kQuietCopyMs) << "a write of 1 ms each takes more than a second";
        EXPECT_EQ(run_on(quick, long_row(), wanted).err, "") << wanted;
    }

    // A terminal that takes a redraw only after a while gets none while the
    // file is held (the next redraw would replace it anyway), only blanks
    // over what may have reached it once the file is let go.
    Rig slow_terminal;
    make_slow(slow_terminal);
    slow_terminal.sim.error_latency_ms = kStopWriteGraceMs / 2;
    const RunResult dropped = run_on(slow_terminal, long_row(), true);
    EXPECT_EQ(dropped.result.status, AppendStatus::ok);
    EXPECT_EQ(dropped.err.find("rowgen:"), std::string::npos) << dropped.err;
    const std::vector<std::string> rubbed = drawn_lines(dropped.err);
    ASSERT_EQ(rubbed.size(), 2u) << dropped.err;
    EXPECT_TRUE(blank(rubbed.front())) << dropped.err;
    EXPECT_EQ(rubbed.back(), "");

    Rig failing;
    make_slow(failing);
    failing.fails_at = copy / 2;
    const RunResult failed = run_on(failing, long_row(), true);
    ASSERT_EQ(failed.result.status, AppendStatus::failed);
    const std::vector<std::string> drawn = drawn_lines(failed.err);
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.back(), "") << "the line is not rubbed out before the messages";
    EXPECT_TRUE(blank(drawn[drawn.size() - 2]));
    EXPECT_EQ(failed.err.find("safe on disk"), std::string::npos);
}

// On a narrow terminal every line stays short of the last column, however
// many figures and however long the path.
// A width that the terminal stops telling mid-copy keeps the last one known.
TEST(AppendDefinition, TheProgressLineFitsTheTerminal) {
    struct Case {
        int columns;
        bool width_lost;  // after the first time it is asked
    };
    for (const Case c : {Case{30, false}, Case{40, false}, Case{56, false}, Case{30, true}}) {
        const int columns = c.columns;
        SCOPED_TRACE(std::to_string(columns) + (c.width_lost ? ", then unknown" : ""));
        Rig rig;
        rig.sim.terminal[static_cast<int>(StandardStream::error)] = true;
        rig.sim.width = columns;
        make_slow(rig);
        if (c.width_lost) {
            rig.sim.before_call = [&rig](const char* call) {
                if (std::string(call) == "terminal_width" && rig.sim.now() > 0) {
                    rig.sim.width = 0;
                }
            };
        }
        const RunResult run = run_on(rig, long_row(), true, columns);
        ASSERT_EQ(run.result.status, AppendStatus::ok);
        const std::vector<std::string> lines = drawn_lines(run.err);
        ASSERT_GE(lines.size(), 13u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LT(lines[i].size(), static_cast<std::size_t>(columns)) << lines[i];
            if (i + 3 < lines.size()) {
                EXPECT_NE(lines[i].find('%'), std::string::npos) << lines[i];
            }
        }
    }
}

// A wait told while the progress line is drawn gets a line of its own, and
// the progress goes on below it. A terminal that is slow to take them (here
// while the FIFO is full) gets the rub-out and the line all the same.
TEST(AppendDefinition, AWaitToldDuringTheProgressRubsTheLineOutFirst) {
    for (const int latency : {0, kStopWriteGraceMs / 2}) {
        SCOPED_TRACE(latency);
        Rig fifo;
        fifo.sim.put_fifo(kName);
        make_slow(fifo);
        fifo.full_from = copy_of(long_row()).size() / 2;  // after some two and a half seconds
        fifo.full_times = 200;                            // two seconds of pauses
        fifo.error_latency_while_full_ms = latency;
        const RunResult run = run_on(fifo, long_row(), true);
        ASSERT_EQ(run.result.status, AppendStatus::ok);
        const std::string told = "rowgen: waiting for a program to read Example.ini\n";
        const std::size_t at = run.err.find(told);
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::size_t rubbed = run.err.rfind('\r', at - 1);
        ASSERT_NE(rubbed, std::string::npos);
        EXPECT_EQ(rubbed, at - 1) << "the told line does not start on an empty line";
        const std::size_t blanks = run.err.rfind('\r', rubbed - 1);
        EXPECT_TRUE(blank(run.err.substr(blanks + 1, rubbed - blanks - 1)));
        EXPECT_NE(run.err.find("\rrowgen: writing Example.ini: ", at), std::string::npos)
            << "no progress after the told line";
    }
}

// ---- The same transaction on the real system

// Appends as a shell's >> does, taking no lock.
void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << "cannot append to " << path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The real system, with what a test does around its calls: when a stop
// request counts as pending, and what another program, which takes no lock,
// appends and when.
class Disk {
  public:
    enum class Stop { never, at_once, half_way };

    std::string path;
    Stop stop = Stop::never;
    std::string after_open;  // appended just after each open
    std::string after_lock;  // appended just after the lock is taken
    std::string on_stop;     // appended when the stop request is first seen
    bool stop_seen = false;
#ifdef _WIN32
    bool held_by_another = false;  // another program opens the file after each open
    HANDLE other = INVALID_HANDLE_VALUE;
#endif

    Environment env() {
        return {files_,           real_.streams, stops_, real_.exclusive_open,
                real_.code_pages, real_.console};
    }

  private:
    class Locked final : public FileWrapper {
      public:
        Locked(Disk& disk, std::unique_ptr<File> file)
            : FileWrapper(std::move(file)), disk_(disk) {}
        NameCheck check_named(SystemError& error) override {
            const NameCheck named = FileWrapper::check_named(error);
            if (!disk_.after_lock.empty()) {
                put(disk_.path, disk_.after_lock);
            }
            return named;
        }

      private:
        Disk& disk_;
    };

    class Files final : public FileSystemWrapper {
      public:
        Files(Disk& disk, FileSystem& real) : FileSystemWrapper(real), disk_(disk) {}
        std::unique_ptr<File> wrap(std::unique_ptr<File> file) override {
            return std::make_unique<Locked>(disk_, std::move(file));
        }
        OpenResult open_append(const char* name, bool create_new, std::unique_ptr<File>& file,
                               SystemError& error) override {
            const OpenResult opened = FileSystemWrapper::open_append(name, create_new, file, error);
            if (opened == OpenResult::opened && !disk_.after_open.empty()) {
                put(disk_.path, disk_.after_open);
            }
#ifdef _WIN32
            if (opened == OpenResult::opened && disk_.held_by_another &&
                disk_.other == INVALID_HANDLE_VALUE) {
                disk_.other = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            }
#endif
            return opened;
        }

      private:
        Disk& disk_;
    };

    class Stops final : public StopsWrapper {
      public:
        Stops(Disk& disk, ::Stops& real) : StopsWrapper(real), disk_(disk) {}
        StopRequest request() override {
            std::error_code error;
            const bool pending = disk_.stop == Stop::at_once ||
                                 (disk_.stop == Stop::half_way &&
                                  std::filesystem::file_size(disk_.path, error) > 300'000);
            if (pending && !disk_.stop_seen && !disk_.on_stop.empty()) {
                put(disk_.path, disk_.on_stop);
            }
            disk_.stop_seen |= pending;
            return pending ? StopRequest{StopRequest::Kind::signal, 2, "Interrupt"} : StopRequest{};
        }
        // The system's own pause knows nothing of this stop request.
        void pause(int milliseconds) override {
            if (request().kind == StopRequest::Kind::none) {
                StopsWrapper::pause(milliseconds);
            }
        }

      private:
        Disk& disk_;
    };

    Environment real_ = platform_environment();
    Files files_{*this, real_.files};
    Stops stops_{*this, real_.stops};
};

class OnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty()) << "cannot make a temporary folder";
        path_ = (dir_ / "Example.ini").string();
        descriptors_ = open_descriptors();
    }
    // A run leaves no descriptor open, whichever way it ended.
    void TearDown() override {
        EXPECT_EQ(open_descriptors(), descriptors_) << "a run left a descriptor open";
    }
    std::string contents() const {
        return read_file(path_);
    }
    std::unique_ptr<Disk> disk() const {
        auto d = std::make_unique<Disk>();
        d->path = path_;
        return d;
    }
    AppendResult append(Disk& d) const {
        return append_definition(d.env(), path_.c_str(), long_row(), false, 0);
    }

    ScratchFolder scratch_{"rowgen-transaction"};
    const std::filesystem::path dir_ = scratch_.path();
    std::string path_;
    int descriptors_ = -1;
};

TEST_F(OnDisk, CreatesTheFileThenAppendsAfterWhatIsThere) {
    const GeneratorSettings s = long_row();
    auto d = disk();
    ASSERT_EQ(append(*d).status, AppendStatus::ok);
    EXPECT_TRUE(same_bytes(contents(), copy_of(s)));
    put(path_, "by hand\r\n");
    ASSERT_EQ(append(*d).status, AppendStatus::ok);
    EXPECT_TRUE(same_bytes(contents(), copy_of(s) + "by hand\r\n" + copy_of(s)));
}

TEST_F(OnDisk, AFolderInTheWayFailsToOpenAndStays) {
    std::filesystem::create_directory(path_);
    auto d = disk();
    const AppendResult result = append(*d);
    EXPECT_EQ(result.status, AppendStatus::failed);
    EXPECT_STREQ(result.step, "open");
    EXPECT_EQ(result.reason, "it is a folder");
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_TRUE(std::filesystem::is_empty(path_));
}

#ifndef _WIN32
// A link is not followed to create its target: that could create a file
// anywhere the link's owner chose. (Windows cannot tell where a dangling
// link leads.)
TEST_F(OnDisk, ADanglingLinkFailsToOpenAndItsTargetIsNotCreated) {
    const std::string target = (dir_ / "elsewhere.ini").string();
    std::error_code error;
    std::filesystem::create_symlink(target, path_, error);
    if (error) {
        GTEST_SKIP() << "cannot make a symbolic link here: " << error.message();
    }
    auto d = disk();
    const AppendResult result = append(*d);
    EXPECT_EQ(result.status, AppendStatus::failed);
    EXPECT_STREQ(result.step, "open");
    EXPECT_EQ(result.reason, "it is a symbolic link to " + target + ", which does not exist");
    EXPECT_FALSE(std::filesystem::exists(target));
}
#endif

// A stopped run leaves an earlier file as it was. The file it created itself
// it empties; Windows can prove that nobody else has it open and removes
// it, POSIX cannot and leaves it empty.
TEST_F(OnDisk, AStoppedRunLeavesAnEarlierFileAsItWasAndItsOwnEmptyOrGone) {
#ifdef _WIN32
    const bool own_file_stays = false;
#else
    const bool own_file_stays = true;
#endif
    for (const Disk::Stop stop : {Disk::Stop::at_once, Disk::Stop::half_way}) {
        SCOPED_TRACE(stop == Disk::Stop::at_once ? "at once" : "half-way");
        put(path_, kEarlier);
        auto d = disk();
        d->stop = stop;
        AppendResult result = append(*d);
        EXPECT_EQ(result.status, AppendStatus::stopped);
        EXPECT_EQ(result.taken_back, TakeBack::done);
        EXPECT_EQ(contents(), kEarlier);
        std::filesystem::remove(path_);
        d = disk();
        d->stop = stop;
        result = append(*d);
        EXPECT_EQ(result.status, AppendStatus::stopped);
        EXPECT_EQ(result.taken_back, TakeBack::done);
        EXPECT_EQ(std::filesystem::exists(path_), own_file_stays);
        EXPECT_EQ(contents(), "");
        std::filesystem::remove(path_);
    }
}

// What a program that takes no lock appended while a run wrote is kept when
// that run is stopped: cut around when it came before the run's bytes, left
// in place with them otherwise.
TEST_F(OnDisk, AStoppedRunKeepsWhatAnotherProgramAppended) {
    struct Case {
        const char* name;
        bool prior;
        void (*arrange)(Disk& d);
        const char* expected;  // the whole file, or nullptr: the note is inside it, nothing cut
        TakeBack taken_back;
    };
    const Case cases[] = {
        {"between the open that created the file and the lock", false,
         [](Disk& d) {
             d.after_open = "a copy finished meanwhile\r\n";
             d.stop = Disk::Stop::at_once;
         },
         "a copy finished meanwhile\r\n", TakeBack::done},
        {"between the lock and the first write", true,
         [](Disk& d) {
             d.after_lock = "NOTE\n";
             d.stop = Disk::Stop::half_way;
         },
         "earlier copy\r\nNOTE\n", TakeBack::done},
        {"after a write", true,
         [](Disk& d) {
             d.on_stop = "NOTE\n";
             d.stop = Disk::Stop::half_way;
         },
         nullptr, TakeBack::others_wrote},
        {"after a write, to a file the run created", false,
         [](Disk& d) {
             d.on_stop = "NOTE\n";
             d.stop = Disk::Stop::half_way;
         },
         nullptr, TakeBack::others_wrote},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path_);
        if (c.prior) {
            put(path_, kEarlier);
        }
        auto d = disk();
        c.arrange(*d);
        const AppendResult result = append(*d);
        EXPECT_EQ(result.status, AppendStatus::stopped);
        EXPECT_EQ(result.taken_back, c.taken_back);
        const std::string now = contents();
        if (c.expected != nullptr) {
            EXPECT_EQ(now, c.expected);
        } else {
            const std::string copy = copy_of(long_row());
            const std::string prior = c.prior ? kEarlier : "";
            EXPECT_GT(now.size(), 300'000u);
            EXPECT_EQ(now.substr(0, prior.size()), prior);
            EXPECT_EQ(now.substr(now.size() - 5), "NOTE\n");
            EXPECT_EQ(now.substr(prior.size(), now.size() - prior.size() - 5),
                      copy.substr(0, now.size() - prior.size() - 5));
        }
    }
}

#ifdef _WIN32
// A file that another program holds open cannot be proven unused: the
// run's bytes are cut from it, and the run says that it stays, empty.
TEST_F(OnDisk, AFileThatAnotherProgramHoldsOpenIsLeftEmpty) {
    auto d = disk();
    d->held_by_another = true;
    d->stop = Disk::Stop::half_way;
    const AppendResult result = append(*d);
    ASSERT_NE(d->other, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(d->other);
    EXPECT_EQ(result.status, AppendStatus::stopped);
    EXPECT_EQ(result.taken_back, TakeBack::left_empty);
    EXPECT_EQ(contents(), "");
    EXPECT_TRUE(std::filesystem::exists(path_));
}
#endif

}  // namespace
