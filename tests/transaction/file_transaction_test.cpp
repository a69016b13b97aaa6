// The transaction against a file system in memory that fails where a test
// asks, and against the real one.

#include "transaction/file_transaction.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "definition/definition_file.h"
#include "text/readable_size.h"
#include "set_word.h"

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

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

std::string copy_of(const GeneratorSettings& s) {
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    std::string bytes;
    write_definition(
        s, buffer.get(),
        [](void* context, const char* data, std::size_t size) {
            static_cast<std::string*>(context)->append(data, size);
            return true;
        },
        &bytes);
    return bytes;
}

// One file in memory, and the faults to meet on the way. Another program,
// which takes no lock, may append to it too. Time passes only in pauses,
// so that waits of any length take no time at all.
struct FakeFile {
    std::string bytes;
    bool exists = true;
    bool regular = true;
    std::size_t most_per_write = kNever;    // longer writes come back short
    std::size_t full_at = kNever;           // a write that reaches this length fails
    std::size_t unplaced_from = kNever;     // from this length on, writes land nobody knows where
    std::size_t stop_from = kNever;         // a stop request is pending from this length on
    int stop_from_open = 0;                 // ... or from this open on, if not 0
    std::int64_t stop_at_ms = -1;           // ... or from this time on, if not -1
    FileResult open_busy = FileResult::ok;  // no_reader or let_go, while...
    std::int64_t open_busy_until_ms = 0;    // ... the clock is below this
    std::int64_t lock_busy_until_ms = 0;    // another program holds the lock until then
    InheritedLock inherited = InheritedLock::none;  // asked while the lock is busy
    int full_times = 0;                             // appends that find a FIFO full first...
    std::size_t full_from = 0;                      // ... once the file is this long
    std::int64_t ms_per_write = 0;                  // how long each write takes
    bool lock_fails = false;
    int vanish_times = 0;  // open answers gone this often first
    int gone_times = 0;    // check_named answers gone this often first
    bool sync_fails = false;
    bool cut_back_fails = false;
    FileResult remove_answer = FileResult::ok;  // ok, kept or held_open
    std::string foreign_after_lock;             // appended by another program just after the lock
    std::string foreign;                // appended by another program after this run's write
    std::size_t foreign_from = kNever;  // ... that brings the file to this length
    std::uint64_t free_bytes = kNever;  // the space the file system has free
    std::uint64_t size_limit = kNoFileSizeLimit;
    bool room_unknown = false;  // the system cannot say how much room there is

    // What the transaction did.
    std::int64_t now_ms = 0;
    int opens = 0;
    int closes = 0;
    int pauses = 0;
    bool locked = false;
    bool wrote_unlocked = false;
    bool rolled_back = false;  // asked for the length, as taking back begins
    bool remove_asked = false;
    int directory_syncs = 0;
    std::size_t largest = 0;  // the most bytes the file ever held
};

FakeFile& fake_of(void* context) {
    return *static_cast<FakeFile*>(context);
}

FileSystem fake_file_system(FakeFile& file) {
    return {
        &file,
        [](void* c, const char*, AppendFile& f, OsError& error) {
            FakeFile& fake = fake_of(c);
            f = AppendFile{};
            if (fake.vanish_times > 0) {
                --fake.vanish_times;
                error = 2;
                return FileResult::gone;
            }
            if (fake.open_busy != FileResult::ok && fake.now_ms < fake.open_busy_until_ms) {
                return fake.open_busy;
            }
            ++fake.opens;
            f.created = !fake.exists;
            fake.exists = true;
            f.handle = 3;
            f.regular = fake.regular;
            return FileResult::ok;
        },
        [](void* c, AppendFile&, OsError& error) {
            FakeFile& fake = fake_of(c);
            if (fake.lock_fails) {
                error = 37;
                return FileResult::failed;
            }
            if (fake.now_ms < fake.lock_busy_until_ms) {
                return FileResult::locked;
            }
            fake.locked = true;
            return FileResult::ok;
        },
        [](void* c, const AppendFile&, OsError& error) {
            error = 24;
            return fake_of(c).inherited;
        },
        [](void* c, AppendFile&, std::uint64_t& length, OsError&) {
            FakeFile& fake = fake_of(c);
            if (fake.gone_times > 0) {
                --fake.gone_times;
                return FileResult::gone;
            }
            fake.locked = true;  // taken, or inherited
            length = fake.bytes.size();
            fake.bytes += fake.foreign_after_lock;
            return FileResult::ok;
        },
        [](void* c, AppendFile&, const char* data, std::size_t size, std::size_t& written,
           std::uint64_t& end, OsError& error) {
            FakeFile& fake = fake_of(c);
            fake.wrote_unlocked |= !fake.locked;
            written = 0;
            if (fake.full_times > 0 && fake.bytes.size() >= fake.full_from) {
                --fake.full_times;
                return FileResult::full;
            }
            const std::size_t n = std::min(size, fake.most_per_write);
            if (fake.bytes.size() + n >= fake.full_at) {
                error = 28;
                return FileResult::failed;
            }
            fake.bytes.append(data, n);
            fake.now_ms += fake.ms_per_write;
            written = n;
            end = fake.bytes.size();
            if (fake.bytes.size() >= fake.unplaced_from) {
                end = kUnknownOffset;
                error = 29;
            }
            if (fake.bytes.size() >= fake.foreign_from) {
                fake.bytes += fake.foreign;
                fake.foreign_from = kNever;
            }
            fake.largest = std::max(fake.largest, fake.bytes.size());
            return FileResult::ok;
        },
        [](void* c, const AppendFile*, int milliseconds) {
            FakeFile& fake = fake_of(c);
            ++fake.pauses;
            fake.now_ms += milliseconds;
            return fake.stop_at_ms >= 0 && fake.now_ms >= fake.stop_at_ms;
        },
        [](void* c) { return fake_of(c).now_ms; },
        [](void* c, AppendFile&, OsError& error) {
            error = 5;
            return fake_of(c).sync_fails ? FileResult::failed : FileResult::ok;
        },
        [](void* c, AppendFile&, OsError&) {
            ++fake_of(c).directory_syncs;
            return FileResult::ok;
        },
        [](void* c, AppendFile&, std::uint64_t& length, OsError&) {
            FakeFile& fake = fake_of(c);
            fake.rolled_back = true;
            length = fake.bytes.size();
            return FileResult::ok;
        },
        [](void* c, AppendFile&, std::uint64_t length, OsError& error) {
            FakeFile& fake = fake_of(c);
            if (fake.cut_back_fails) {
                error = 30;
                return FileResult::failed;
            }
            EXPECT_LE(length, fake.bytes.size()) << "a cut that lengthens the file";
            fake.bytes.resize(length);
            return FileResult::ok;
        },
        [](void* c, AppendFile& f, OsError&) {
            FakeFile& fake = fake_of(c);
            fake.remove_asked = true;
            EXPECT_TRUE(fake.bytes.empty()) << "asked to remove a file that holds bytes";
            fake.exists = fake.remove_answer != FileResult::ok;
            f.handle = -1;
            ++fake.closes;
            fake.locked = false;
            return fake.remove_answer;
        },
        [](void* c, AppendFile& f) {
            FakeFile& fake = fake_of(c);
            if (f.handle != -1) {
                ++fake.closes;
                f.handle = -1;
            }
            fake.locked = false;
        },
        [](void* c) {
            const FakeFile& fake = fake_of(c);
            const bool by_open = fake.stop_from_open != 0 && fake.opens >= fake.stop_from_open;
            const bool by_time = fake.stop_at_ms >= 0 && fake.now_ms >= fake.stop_at_ms;
            return fake.bytes.size() >= fake.stop_from || by_open || by_time ? 2 : 0;
        },
        [](void* c, const AppendFile&, FileSpace& space, OsError& error) {
            const FakeFile& fake = fake_of(c);
            error = 38;
            space = FileSpace{1, fake.free_bytes, ~std::uint64_t{0}};
            return fake.room_unknown ? FileResult::failed : FileResult::ok;
        },
        [](void* c, std::uint64_t& limit, OsError& error) {
            const FakeFile& fake = fake_of(c);
            error = 38;
            limit = fake.size_limit;
            return fake.room_unknown ? FileResult::failed : FileResult::ok;
        },
    };
}

struct Outcome {
    AppendResult result;
    FakeFile file;
    std::string err;  // what the transaction told
};

Outcome run_on(FakeFile file, const GeneratorSettings& s = long_row(), bool progress = false) {
    Outcome run{AppendResult{}, std::move(file), ""};
    std::ostringstream err;
    run.result = append_definition("Example.ini", s, fake_file_system(run.file), err, progress);
    run.err = err.str();
    return run;
}

const std::string kEarlier = "earlier copy\r\n";

TEST(AppendDefinition, WritesOneWholeCopyUnderTheLockThroughShortWrites) {
    FakeFile file;
    file.bytes = kEarlier;
    file.most_per_write = 1000;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.file.bytes, kEarlier + copy_of(long_row()));
    EXPECT_FALSE(run.file.wrote_unlocked);
    EXPECT_FALSE(run.file.rolled_back);
    EXPECT_EQ(run.file.closes, 1);
    EXPECT_EQ(run.file.directory_syncs, 0) << "the file was not empty at lock time";
    EXPECT_EQ(run.err, "");
}

// A file that was empty when the lock was taken may have a directory entry
// that never reached the disk, whoever made it.
TEST(AppendDefinition, SyncsTheDirectoryWhenTheFileWasEmptyAtLockTime) {
    for (const bool created : {true, false}) {
        FakeFile file;
        file.exists = !created;
        const Outcome run = run_on(file);
        EXPECT_EQ(run.result.status, AppendStatus::ok) << created;
        EXPECT_EQ(run.file.directory_syncs, 1) << created;
    }
}

// Whatever fails, and wherever a stop request comes, the file ends as it was
// and the reason is the step that met it.
TEST(AppendDefinition, TakesBackThisRunsBytesOnEveryFailureAndStop) {
    const std::size_t copy = copy_of(long_row()).size();
    struct Case {
        const char* name;
        void (*arrange)(FakeFile& file, std::size_t copy);
        AppendStatus status;
        const char* step;
    };
    const Case cases[] = {
        {"a write fails half-way",
         [](FakeFile& f, std::size_t c) { f.full_at = f.bytes.size() + c / 2; },
         AppendStatus::failed, "write"},
        {"the first write fails", [](FakeFile& f, std::size_t) { f.full_at = f.bytes.size(); },
         AppendStatus::failed, "write"},
        {"the sync fails", [](FakeFile& f, std::size_t) { f.sync_fails = true; },
         AppendStatus::failed, "sync"},
        {"a stop request half-way",
         [](FakeFile& f, std::size_t c) { f.stop_from = f.bytes.size() + c / 2; },
         AppendStatus::stopped, ""},
        {"a stop request pending before the first byte",
         [](FakeFile& f, std::size_t) { f.stop_from = 0; }, AppendStatus::stopped, ""},
        {"a stop request with the last byte",
         [](FakeFile& f, std::size_t c) { f.stop_from = f.bytes.size() + c; },
         AppendStatus::stopped, ""},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.bytes = kEarlier;
        c.arrange(file, copy);
        const Outcome run = run_on(file);
        EXPECT_EQ(run.result.status, c.status) << c.name;
        EXPECT_EQ(run.result.phase, Phase::writing) << c.name;
        EXPECT_STREQ(run.result.step, c.step) << c.name;
        EXPECT_EQ(run.result.taken_back, TakeBack::done) << c.name;
        EXPECT_EQ(run.file.bytes, kEarlier) << c.name;
        EXPECT_TRUE(run.file.exists) << c.name;
        EXPECT_EQ(run.file.closes, 1) << c.name;
        if (c.status == AppendStatus::stopped) {
            EXPECT_EQ(run.result.stop_request, 2) << c.name;
        }
    }
}

// A copy that cannot fit is refused before its first byte, and a file that
// the run created for it goes again where nobody else has it open; one that
// fits to the byte is written, and so is one where the system cannot say
// how much room there is.
TEST(AppendDefinition, RefusesACopyThatCannotFitBeforeItsFirstByte) {
    const std::size_t copy = copy_of(long_row()).size();
    struct Case {
        const char* name;
        bool file_missing;
        void (*arrange)(FakeFile& file, std::size_t copy);
        const char* refusal;  // the start of it; nullptr: the copy is written
    };
    const Case cases[] = {
        {"one byte too little space", false,
         [](FakeFile& f, std::size_t c) { f.free_bytes = c - 1; }, "Example.ini needs "},
        {"one byte past the limit", false,
         [](FakeFile& f, std::size_t c) { f.size_limit = f.bytes.size() + c - 1; },
         "Example.ini would grow to "},
        {"one byte too little space, on a new file", true,
         [](FakeFile& f, std::size_t c) { f.free_bytes = c - 1; }, "Example.ini needs "},
        {"just enough space and limit", false,
         [](FakeFile& f, std::size_t c) {
             f.free_bytes = c;
             f.size_limit = f.bytes.size() + c;
         },
         nullptr},
        {"no answer about the room", false,
         [](FakeFile& f, std::size_t) {
             f.free_bytes = 0;
             f.size_limit = 0;
             f.room_unknown = true;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.exists = !c.file_missing;
        file.bytes = c.file_missing ? "" : kEarlier;
        c.arrange(file, copy);
        const Outcome run = run_on(file);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.result.status, AppendStatus::ok) << c.name << ": " << run.result.refusal;
            EXPECT_EQ(run.file.bytes, file.bytes + copy_of(long_row())) << c.name;
            continue;
        }
        EXPECT_EQ(run.result.status, AppendStatus::failed) << c.name;
        EXPECT_STREQ(run.result.step, "check") << c.name;
        EXPECT_EQ(run.result.refusal.rfind(c.refusal, 0), 0u)
            << c.name << ": " << run.result.refusal;
        EXPECT_EQ(run.file.largest, 0u) << c.name << ": something was written";
        EXPECT_EQ(run.file.bytes, file.bytes) << c.name;
        EXPECT_EQ(run.file.exists, !c.file_missing) << c.name;
        EXPECT_EQ(run.result.taken_back, TakeBack::done) << c.name;
        EXPECT_EQ(run.file.closes, 1) << c.name;
    }
}

// A short write is followed by a look at the stop flag, not by the rest of
// the piece: a request ends the copy within one write call.
TEST(AppendDefinition, LooksForAStopRequestAfterEveryShortWrite) {
    FakeFile file;
    file.most_per_write = 512;
    file.stop_from = 5000;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_LT(run.file.largest, 5000u + 512u);
    EXPECT_EQ(run.file.bytes, "");
}

// A file this run created and emptied again goes only where the system
// proves that no other program has it open; a file that was there before
// stays, even when empty.
TEST(AppendDefinition, RemovesItsOwnEmptiedFileOnlyWhereTheSystemProvesNobodyHasItOpen) {
    struct Case {
        const char* name;
        bool created;
        FileResult answer;
        bool exists;
        TakeBack taken_back;
    };
    const Case cases[] = {
        {"created, and nobody has it open", true, FileResult::ok, false, TakeBack::done},
        {"created, and nobody can tell", true, FileResult::kept, true, TakeBack::done},
        {"created, and another program has it open", true, FileResult::held_open, true,
         TakeBack::left_empty},
        {"there before the run, though empty", false, FileResult::ok, true, TakeBack::done},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.exists = !c.created;
        file.remove_answer = c.answer;
        file.stop_from = 100;
        const Outcome run = run_on(file);
        EXPECT_EQ(run.result.status, AppendStatus::stopped) << c.name;
        EXPECT_EQ(run.result.taken_back, c.taken_back) << c.name;
        EXPECT_EQ(run.file.remove_asked, c.created) << c.name;
        EXPECT_EQ(run.file.exists, c.exists) << c.name;
        EXPECT_EQ(run.file.bytes, "") << c.name;
        EXPECT_EQ(run.file.closes, 1) << c.name;
    }
}

TEST(AppendDefinition, ALockThatCannotBeTakenLeavesTheFileUntouched) {
    FakeFile file;
    file.bytes = kEarlier;
    file.lock_fails = true;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_EQ(run.result.error, 37);
    EXPECT_FALSE(run.file.rolled_back);
    EXPECT_EQ(run.file.bytes, kEarlier);
    EXPECT_EQ(run.file.closes, 1);
}

// The name may vanish between creating and opening, or lead to another file
// once the lock is held: either way the run opens again, and writes into
// the file the name leads to.
TEST(AppendDefinition, OpensAgainWhileTheNameMoves) {
    FakeFile file;
    file.vanish_times = 3;
    file.gone_times = 2;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.file.opens, 3);
    EXPECT_EQ(run.file.closes, 3);
    EXPECT_EQ(run.file.bytes, copy_of(long_row()));
}

// A name that moves every time must not keep a run busy for ever, wherever
// it moves, and a stop request ends the retries at once.
TEST(AppendDefinition, OpeningAgainEndsAfterABoundOrAtAStopRequest) {
    FakeFile endless;
    endless.gone_times = 1'000'000;
    Outcome run = run_on(endless);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_EQ(run.result.reason, "it was removed or replaced every time this run locked it");
    EXPECT_EQ(run.file.opens, kNameAttempts);
    EXPECT_EQ(run.file.closes, kNameAttempts);
    EXPECT_FALSE(run.file.rolled_back);

    FakeFile dangling;  // a symbolic link to nowhere: every open finds no file
    dangling.vanish_times = 1'000'000;
    run = run_on(dangling);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "open");
    EXPECT_EQ(run.result.error, 2) << "the system's own reason";
    EXPECT_EQ(run.result.reason, "");
    EXPECT_EQ(run.file.vanish_times, 1'000'000 - kNameAttempts);

    FakeFile stopped = endless;
    stopped.stop_from_open = 3;
    run = run_on(stopped);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.phase, Phase::waiting);
    EXPECT_EQ(run.result.stop_request, 2);
    EXPECT_EQ(run.file.opens, 3);
    EXPECT_EQ(run.file.closes, 3);
}

// Every wait lasts as long as it takes: a lock held for an hour is waited
// out. Each kind is told once when it has lasted a second; a short one is
// not told at all.
TEST(AppendDefinition, WaitsForAsLongAsItTakesAndTellsALongWaitOnce) {
    constexpr std::int64_t kHour = 3'600'000;
    struct Case {
        const char* name;
        void (*arrange)(FakeFile& file);
        const char* told;
    };
    const Case cases[] = {
        {"no wait", [](FakeFile&) {}, ""},
        {"the lock is held for half a second", [](FakeFile& f) { f.lock_busy_until_ms = 500; }, ""},
        {"the lock is held for an hour", [](FakeFile& f) { f.lock_busy_until_ms = kHour; },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and the name means another file twice",
         [](FakeFile& f) {
             f.lock_busy_until_ms = 5000;
             f.gone_times = 2;
         },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and whether the caller holds it cannot be checked",
         [](FakeFile& f) {
             f.lock_busy_until_ms = 5000;
             f.inherited = InheritedLock::unknown;
         },
         "rowgen: waiting for Example.ini, which another program has locked (rowgen could not "
         "check whether the command that started it holds the lock: {24})\n"},
        {"another program holds the file, then the lock",
         [](FakeFile& f) {
             f.open_busy = FileResult::let_go;
             f.open_busy_until_ms = kHour;
             f.lock_busy_until_ms = kHour + 5000;
         },
         "rowgen: waiting for another program to let go of Example.ini\n"
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"a FIFO without a reader",
         [](FakeFile& f) {
             f.open_busy = FileResult::no_reader;
             f.open_busy_until_ms = 5000;
         },
         "rowgen: waiting for a program to open Example.ini for reading\n"},
        {"a FIFO that its reader does not empty",
         [](FakeFile& f) {
             f.regular = false;
             f.full_times = 500;
         },
         "rowgen: waiting for a program to read Example.ini\n"},
    };
    for (const Case& c : cases) {
        FakeFile file;
        c.arrange(file);
        const Outcome run = run_on(file, GeneratorSettings{});
        EXPECT_EQ(run.result.status, AppendStatus::ok) << c.name;
        std::string told = c.told;
        const std::size_t reason = told.find("{24}");
        if (reason != std::string::npos) {
            told.replace(reason, 4, os_error_text(24));
        }
        EXPECT_EQ(run.err, told) << c.name;
        EXPECT_EQ(run.file.bytes, copy_of(GeneratorSettings{})) << c.name;
    }
}

// A stop request ends any wait within one pause, and nothing was written.
TEST(AppendDefinition, AStopRequestEndsAWait) {
    for (const FileResult busy : {FileResult::let_go, FileResult::no_reader, FileResult::locked}) {
        FakeFile file;
        file.bytes = kEarlier;
        if (busy == FileResult::locked) {
            file.lock_busy_until_ms = 1'000'000;
        } else {
            file.open_busy = busy;
            file.open_busy_until_ms = 1'000'000;
        }
        file.stop_at_ms = 30'000;
        const Outcome run = run_on(file);
        EXPECT_EQ(run.result.status, AppendStatus::stopped);
        EXPECT_EQ(run.result.phase, Phase::waiting);
        EXPECT_EQ(run.file.now_ms, 30'000) << "not ended at the first pause after the request";
        EXPECT_EQ(run.file.bytes, kEarlier);
        EXPECT_FALSE(run.file.rolled_back);
    }
}

// `flock Example.ini rowgen` hands its exclusive lock down: the run writes
// under it. A shared lock handed down can never become the run's, and its
// holder waits for the run: the run ends at once and says how to wrap it.
TEST(AppendDefinition, ALockHandedDownIsUsedWhenExclusiveAndRefusedWhenShared) {
    FakeFile exclusive;
    exclusive.lock_busy_until_ms = 1'000'000;
    exclusive.inherited = InheritedLock::exclusive;
    Outcome run = run_on(exclusive);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.file.bytes, copy_of(long_row()));
    EXPECT_EQ(run.file.pauses, 0);
    EXPECT_EQ(run.err, "");

    FakeFile shared = exclusive;
    shared.inherited = InheritedLock::shared;
    run = run_on(shared);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_NE(run.result.reason.find("flock Example.ini rowgen"), std::string::npos)
        << run.result.reason;
    EXPECT_EQ(run.file.pauses, 0) << "waited for its own caller";
    EXPECT_EQ(run.file.bytes, "");
}

TEST(AppendDefinition, SaysWhenTheBytesCouldNotBeTakenBack) {
    FakeFile file;
    file.most_per_write = 100;
    file.full_at = 1000;
    file.cut_back_fails = true;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "write");
    EXPECT_EQ(run.result.error, 28);
    EXPECT_EQ(run.result.taken_back, TakeBack::failed);
    EXPECT_EQ(run.result.restore_error, 30);
}

// Where the system cannot say where a write landed, a complete copy is
// still a success; after a failure nothing is cut, and the run says why
// (not that another program wrote, which nobody did).
TEST(AppendDefinition, BytesThatLandedWhoKnowsWhereAreNeverCut) {
    FakeFile file;
    file.bytes = kEarlier;
    file.unplaced_from = 2000;
    Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.file.bytes, kEarlier + copy_of(long_row()));

    file.stop_from = 500'000;
    run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.taken_back, TakeBack::unplaced);
    EXPECT_EQ(run.result.restore_error, 29);
    EXPECT_EQ(run.file.bytes.size(), run.file.largest) << "something was cut";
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
        void (*arrange)(FakeFile& file, std::size_t copy, const std::string& note);
        TakeBack taken_back;
        bool cut;  // false: the file is left exactly as it was when the run stopped
    };
    const Case cases[] = {
        {"nothing foreign", false, [](FakeFile&, std::size_t, const std::string&) {},
         TakeBack::done, true},
        {"appended between the lock and the first write", false,
         [](FakeFile& f, std::size_t, const std::string& n) { f.foreign_after_lock = n; },
         TakeBack::done, true},
        {"appended before the first write to a file this run created", true,
         [](FakeFile& f, std::size_t, const std::string& n) { f.foreign_after_lock = n; },
         TakeBack::done, true},
        {"appended between this run's writes", false,
         [](FakeFile& f, std::size_t c, const std::string& n) {
             f.foreign = n;
             f.foreign_from = f.bytes.size() + c / 3;
         },
         TakeBack::mixed, false},
        {"appended after this run's last write", false,
         [](FakeFile& f, std::size_t c, const std::string& n) {
             f.foreign = n;
             f.foreign_from = f.bytes.size() + c / 2;
         },
         TakeBack::mixed, false},
        {"appended to a file this run created", true,
         [](FakeFile& f, std::size_t c, const std::string& n) {
             f.foreign = n;
             f.foreign_from = c / 3;
         },
         TakeBack::mixed, false},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.exists = !c.file_missing;
        file.bytes = c.file_missing ? "" : kEarlier;
        file.most_per_write = 4096;
        file.stop_from = file.bytes.size() + copy / 2;
        c.arrange(file, copy, note);
        const std::string before = file.bytes;
        const Outcome run = run_on(file);
        EXPECT_EQ(run.result.status, AppendStatus::stopped) << c.name;
        EXPECT_EQ(run.result.taken_back, c.taken_back) << c.name;
        EXPECT_TRUE(run.file.exists) << c.name;
        EXPECT_FALSE(run.file.remove_asked) << c.name;
        const std::string& after = run.file.bytes;
        EXPECT_EQ(after.substr(0, before.size()), before) << c.name;
        if (c.cut) {
            EXPECT_EQ(after, before + file.foreign_after_lock) << c.name;
        } else {
            EXPECT_EQ(after.size(), run.file.largest) << c.name << ": something was cut";
            EXPECT_NE(after.find(note), std::string::npos) << c.name;
        }
    }
}

// Nothing to take back, but another program wrote: its bytes stay, and so
// does the file this run created for them.
TEST(AppendDefinition, AFailureBeforeTheFirstByteKeepsWhatAnotherProgramWrote) {
    FakeFile file;
    file.exists = false;
    file.foreign_after_lock = "theirs\n";
    file.full_at = 0;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_EQ(run.result.taken_back, TakeBack::done);
    EXPECT_TRUE(run.file.exists);
    EXPECT_FALSE(run.file.remove_asked);
    EXPECT_EQ(run.file.bytes, "theirs\n");
}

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

// A copy that takes longer than a second shows how far it has got, a few
// times a second, on one line that it rubs out when it ends, however it
// ends; a shorter one, or one whose standard error is no terminal, shows
// nothing.
TEST(AppendDefinition, ALongCopyShowsItsProgressOnOneLineAndRubsItOut) {
    const std::size_t copy = copy_of(long_row()).size();
    FakeFile slow;
    slow.most_per_write = 4096;
    slow.ms_per_write = 10;  // about five seconds for the copy
    const Outcome run = run_on(slow, long_row(), true);
    ASSERT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "a line break on the progress line";
    const std::vector<std::string> lines = drawn_lines(run.err);
    ASSERT_GE(lines.size(), 12u) << run.err;
    EXPECT_LE(lines.size(), 2 + 5000 / 250) << "drawn more often than a few times a second";
    const std::string total = readable_size(copy, Rounding::up);
    int last_percent = -1;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string head = "rowgen: writing Example.ini: ";
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        const int percent = std::stoi(line.substr(head.size()));
        EXPECT_GE(percent, last_percent) << line;
        EXPECT_LT(percent, 100) << line;
        last_percent = percent;
        EXPECT_NE(line.find(" of " + total + ")"), std::string::npos) << line;
    }
    EXPECT_GE(std::stoi(lines.front().substr(29)), 15) << "drawn before a second had passed";
    // The rub-out: blanks as wide as the line, then the cursor back at its start.
    EXPECT_EQ(lines[lines.size() - 2], std::string(lines[lines.size() - 3].size(), ' '));
    EXPECT_EQ(lines.back(), "");

    for (const bool wanted : {true, false}) {
        FakeFile quick = slow;
        quick.ms_per_write = wanted ? 1 : 10;  // half a second, or not a terminal
        EXPECT_EQ(run_on(quick, long_row(), wanted).err, "") << wanted;
    }

    FakeFile failing = slow;
    failing.full_at = copy / 2;
    const Outcome failed = run_on(failing, long_row(), true);
    ASSERT_EQ(failed.result.status, AppendStatus::failed);
    const std::vector<std::string> drawn = drawn_lines(failed.err);
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.back(), "") << "the line is not rubbed out before the messages";
    EXPECT_EQ(drawn[drawn.size() - 2].find_first_not_of(' '), std::string::npos);
}

// A wait told while the progress line is drawn gets a line of its own, and
// the progress goes on below it.
TEST(AppendDefinition, AWaitToldDuringTheProgressRubsTheLineOutFirst) {
    FakeFile fifo;
    fifo.regular = false;
    fifo.most_per_write = 4096;
    fifo.ms_per_write = 10;
    fifo.full_from = copy_of(long_row()).size() / 2;  // after some two and a half seconds
    fifo.full_times = 200;                            // two seconds of pauses
    const Outcome run = run_on(fifo, long_row(), true);
    ASSERT_EQ(run.result.status, AppendStatus::ok);
    const std::string told = "rowgen: waiting for a program to read Example.ini\n";
    const std::size_t at = run.err.find(told);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::size_t rubbed = run.err.rfind('\r', at - 1);
    ASSERT_NE(rubbed, std::string::npos);
    EXPECT_EQ(rubbed, at - 1) << "the told line does not start on an empty line";
    const std::size_t blanks = run.err.rfind('\r', rubbed - 1);
    EXPECT_EQ(run.err.substr(blanks + 1, rubbed - blanks - 1).find_first_not_of(' '),
              std::string::npos);
    EXPECT_NE(run.err.find("\rrowgen: writing Example.ini: ", at), std::string::npos)
        << "no progress after the told line";
}

// ---- The same transaction on the real file system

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

// What a test does around the system's own calls: when a stop request
// counts as pending, and what another program, which takes no lock,
// appends and when.
struct Disk {
    std::string path;
    enum class Stop { never, at_once, half_way } stop = Stop::never;
    std::string after_open;  // appended just after each open
    std::string after_lock;  // appended just after the lock is taken
    std::string on_stop;     // appended when the stop request is first seen
    bool stop_seen = false;
    std::intptr_t other = -1;  // Windows: a handle another program holds, opened after each open
};

Disk& disk_of(void* context) {
    return *static_cast<Disk*>(context);
}

FileSystem disk_file_system(Disk& disk) {
    FileSystem fs = system_file_system();
    fs.context = &disk;
    fs.open = [](void* c, const char* path, AppendFile& file, OsError& error) {
        const FileResult opened = os_open(path, file, error);
        Disk& d = disk_of(c);
        if (!d.after_open.empty()) {
            put(d.path, d.after_open);
        }
#ifdef _WIN32
        if (d.other == -2) {
            d.other = reinterpret_cast<std::intptr_t>(
                CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
#endif
        return opened;
    };
    fs.check_named = [](void* c, AppendFile& file, std::uint64_t& length, OsError& error) {
        const FileResult named = os_check_named(file, length, error);
        Disk& d = disk_of(c);
        if (!d.after_lock.empty()) {
            put(d.path, d.after_lock);
        }
        return named;
    };
    fs.stop_request = [](void* c) {
        Disk& d = disk_of(c);
        std::error_code error;
        const bool pending =
            d.stop == Disk::Stop::at_once ||
            (d.stop == Disk::Stop::half_way && std::filesystem::file_size(d.path, error) > 300'000);
        if (pending && !d.stop_seen && !d.on_stop.empty()) {
            put(d.path, d.on_stop);
        }
        d.stop_seen |= pending;
        return pending ? 2 : 0;
    };
    return fs;
}

class OnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("rowgen-transaction-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "Example.ini").string();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string contents() const {
        return read_file(path_);
    }
    Disk disk() const {
        Disk d;
        d.path = path_;
        return d;
    }
    AppendResult append(Disk& d) const {
        std::ostringstream err;
        const AppendResult result =
            append_definition(path_.c_str(), long_row(), disk_file_system(d), err, false);
        EXPECT_EQ(err.str(), "");
        return result;
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(OnDisk, CreatesTheFileThenAppendsAfterWhatIsThere) {
    const GeneratorSettings s = long_row();
    Disk d = disk();
    ASSERT_EQ(append(d).status, AppendStatus::ok);
    EXPECT_EQ(contents(), copy_of(s));
    put(path_, "by hand\r\n");
    ASSERT_EQ(append(d).status, AppendStatus::ok);
    EXPECT_EQ(contents(), copy_of(s) + "by hand\r\n" + copy_of(s));
}

TEST_F(OnDisk, ADirectoryInTheWayFailsToOpenAndStays) {
    std::filesystem::create_directory(path_);
    Disk d = disk();
    const AppendResult result = append(d);
    EXPECT_EQ(result.status, AppendStatus::failed);
    EXPECT_STREQ(result.step, "open");
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_TRUE(std::filesystem::is_empty(path_));
}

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
        put(path_, kEarlier);
        Disk d = disk();
        d.stop = stop;
        AppendResult result = append(d);
        EXPECT_EQ(result.status, AppendStatus::stopped);
        EXPECT_EQ(result.taken_back, TakeBack::done);
        EXPECT_EQ(contents(), kEarlier);
        std::filesystem::remove(path_);
        d = disk();
        d.stop = stop;
        result = append(d);
        EXPECT_EQ(result.status, AppendStatus::stopped);
        EXPECT_EQ(result.taken_back, TakeBack::done);
        EXPECT_EQ(std::filesystem::exists(path_), own_file_stays);
        EXPECT_EQ(contents(), "");
        std::filesystem::remove(path_);
    }
}

// Each write goes to the end of the file as it is then, so bytes that a
// program taking no lock appended between two writes are not written over,
// and each write says where its bytes went.
TEST_F(OnDisk, WritesLandAfterWhatAnotherProgramAppendedMeanwhile) {
    put(path_, kEarlier);
    AppendFile file;
    OsError error = 0;
    std::uint64_t length = 0;
    ASSERT_EQ(os_open(path_.c_str(), file, error), FileResult::ok);
    ASSERT_EQ(os_try_lock(file, error), FileResult::ok);
    ASSERT_EQ(os_check_named(file, length, error), FileResult::ok);
    EXPECT_EQ(length, kEarlier.size());
    std::size_t written = 0;
    std::uint64_t end = 0;
    ASSERT_EQ(os_append(file, "mine ", 5, written, end, error), FileResult::ok);
    ASSERT_EQ(written, 5u);
    EXPECT_EQ(end, kEarlier.size() + 5);
    put(path_, "theirs ");
    ASSERT_EQ(os_append(file, "more", 4, written, end, error), FileResult::ok);
    ASSERT_EQ(written, 4u);
    EXPECT_EQ(end, kEarlier.size() + 16);
    os_close(file);
    EXPECT_EQ(contents(), kEarlier + "mine theirs more");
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
         nullptr, TakeBack::mixed},
        {"after a write, to a file the run created", false,
         [](Disk& d) {
             d.on_stop = "NOTE\n";
             d.stop = Disk::Stop::half_way;
         },
         nullptr, TakeBack::mixed},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path_);
        if (c.prior) {
            put(path_, kEarlier);
        }
        Disk d = disk();
        c.arrange(d);
        const AppendResult result = append(d);
        EXPECT_EQ(result.status, AppendStatus::stopped) << c.name;
        EXPECT_EQ(result.taken_back, c.taken_back) << c.name;
        const std::string now = contents();
        if (c.expected != nullptr) {
            EXPECT_EQ(now, c.expected) << c.name;
        } else {
            const std::string copy = copy_of(long_row());
            const std::string prior = c.prior ? kEarlier : "";
            EXPECT_GT(now.size(), 300'000u) << c.name;
            EXPECT_EQ(now.substr(0, prior.size()), prior) << c.name;
            EXPECT_EQ(now.substr(now.size() - 5), "NOTE\n") << c.name;
            EXPECT_EQ(now.substr(prior.size(), now.size() - prior.size() - 5),
                      copy.substr(0, now.size() - prior.size() - 5))
                << c.name;
        }
    }
}

// A run that found the name removed or replaced once it held the lock must
// not write into the file it has open, where its copy would be lost.
TEST_F(OnDisk, TheLockNoticesThatTheNameNoLongerLeadsToTheOpenFile) {
    for (const bool replaced : {false, true}) {
        put(path_, kEarlier);
        AppendFile file;
        OsError error = 0;
        std::uint64_t length = 0;
        ASSERT_EQ(os_open(path_.c_str(), file, error), FileResult::ok);
        EXPECT_FALSE(file.created);
        std::filesystem::rename(path_, path_ + ".aside");
        if (replaced) {
            put(path_, "another file\r\n");
        }
        ASSERT_EQ(os_try_lock(file, error), FileResult::ok);
        EXPECT_EQ(os_check_named(file, length, error), FileResult::gone)
            << (replaced ? "replaced" : "removed");
        os_close(file);
        std::filesystem::remove(path_ + ".aside");
        std::filesystem::remove(path_);
    }
}

#ifdef _WIN32
// A file that another program holds open cannot be proven unused: the
// run's bytes are cut from it, and the run says that it stays, empty.
TEST_F(OnDisk, AFileThatAnotherProgramHoldsOpenIsLeftEmpty) {
    Disk d = disk();
    d.other = -2;  // opened by "another program" just after the run's open
    d.stop = Disk::Stop::half_way;
    const AppendResult result = append(d);
    const HANDLE other = reinterpret_cast<HANDLE>(d.other);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(other);
    EXPECT_EQ(result.status, AppendStatus::stopped);
    EXPECT_EQ(result.taken_back, TakeBack::left_empty);
    EXPECT_EQ(contents(), "");
    EXPECT_TRUE(std::filesystem::exists(path_));
}

// Removing its own file, a run never touches another name: a file called
// as the old way of removing would have called its copy stays as it is.
TEST_F(OnDisk, TakingBackLeavesEveryOtherNameAlone) {
    const std::string aside = path_ + ".removed-" + std::to_string(GetCurrentProcessId());
    put(aside, "someone's file\r\n");
    Disk d = disk();
    d.stop = Disk::Stop::half_way;
    const AppendResult result = append(d);
    EXPECT_EQ(result.status, AppendStatus::stopped);
    EXPECT_FALSE(std::filesystem::exists(path_));
    EXPECT_EQ(read_file(aside), "someone's file\r\n");
}
#endif

}  // namespace
