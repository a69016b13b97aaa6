// The transaction against a system in memory that fails where a test asks,
// and against the real one.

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
#include <vector>

#include "definition/definition_file.h"
#include "fake_environment.h"
#include "set_word.h"
#include "text/readable_size.h"

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
constexpr std::int64_t kHour = 3'600'000;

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

const std::string kEarlier = "earlier copy\r\n";

// The writing side of a disk that fails where a test asks. Another program,
// which takes no lock, may append to the file too.
class Writes : public FakeEnvironment {
  public:
    std::size_t most_per_write = kNever;  // longer writes come back short
    std::size_t fails_at = kNever;        // a write that would reach this length fails
    std::size_t stop_from = kNever;       // a stop request comes once the file is this long
    std::size_t unplaced_from = kNever;   // from this length on, nobody knows where writes land
    std::string after_lock;               // appended by another program before the first write
    std::string foreign;                  // appended by another program after this run's write
    std::size_t foreign_from = kNever;    // ... that brings the file to this length
    int full_times = 0;                   // appends that find a FIFO full...
    std::size_t full_from = 0;            // ... once this many bytes went in
    std::int64_t ms_per_write = 0;        // how long each write takes
    int failing_syncs = 0;                // the next syncs that fail
    bool cut_back_fails = false;

    // What the run did.
    std::size_t largest = 0;  // the most bytes the file ever held
    int cut_backs = 0;

    AppendWrite append(AppendFile& to, const char* data, std::size_t size, std::size_t& written,
                       std::uint64_t& end, SystemError& error) override {
        written = 0;
        if (full_times > 0 && file.bytes.size() >= full_from) {
            --full_times;
            return AppendWrite::full;
        }
        const std::size_t n = std::min(size, most_per_write);
        if (file.bytes.size() + n >= fails_at) {
            error = 28;
            return AppendWrite::failed;
        }
        FakeEnvironment::append(to, data, n, written, end, error);
        clock_ms += ms_per_write;
        if (file.bytes.size() >= unplaced_from) {
            end = kUnknownOffset;
            error = 29;
        }
        if (file.bytes.size() >= foreign_from) {
            file.bytes += foreign;
            foreign_from = kNever;
        }
        if (file.bytes.size() >= stop_from) {
            request_stop();
        }
        largest = std::max(largest, file.bytes.size());
        return AppendWrite::wrote;
    }

    // Asked once the lock is held and before the first byte.
    bool file_space(const AppendFile& of, FileSpace& space, SystemError& error) override {
        file.bytes += after_lock;
        after_lock.clear();
        return FakeEnvironment::file_space(of, space, error);
    }

    bool sync(AppendFile& synced, SystemError& error) override {
        if (failing_syncs > 0) {
            --failing_syncs;
            error = 5;
            return false;
        }
        return FakeEnvironment::sync(synced, error);
    }

    bool cut_back(AppendFile& cut, std::uint64_t length, SystemError& error) override {
        if (cut_back_fails) {
            error = 30;
            return false;
        }
        ++cut_backs;
        return FakeEnvironment::cut_back(cut, length, error);
    }
};

// Another program in the way of the open and the lock, for as long as the
// clock says, or moving the name.
class Busy : public Writes {
  public:
    OpenResult open_busy = OpenResult::opened;  // let_go or no_reader, while...
    std::int64_t open_busy_until_ms = 0;        // ... the clock is below this
    int flickers = 0;  // opens at which the name appears and goes again in between
    std::int64_t lock_busy_until_ms = 0;  // another program holds the lock until then
    int replacements = 0;  // locks taken just after another program replaced the file
    InheritedLock inherited = InheritedLock::none;  // asked while the lock is busy
    std::int64_t stop_at_ms = -1;                   // a stop request from this time on
    int stop_at_open = 0;                           // ... or from this open on

    OpenResult open_append(const char* path, bool create_new, AppendFile& opened,
                           SystemError& error) override {
        if (open_busy != OpenResult::opened && clock_ms < open_busy_until_ms) {
            opened = AppendFile{};
            error = 11;
            return open_busy;
        }
        if (flickers > 0) {
            if (create_new) {
                create_file();
            } else {
                --flickers;
                file.exists = false;
            }
        }
        const OpenResult result = FakeEnvironment::open_append(path, create_new, opened, error);
        if (stop_at_open != 0 && opens >= stop_at_open) {
            request_stop();
        }
        return result;
    }

    LockResult try_lock(AppendFile& locked, SystemError& error) override {
        if (clock_ms < lock_busy_until_ms) {
            return LockResult::busy;
        }
        if (replacements > 0) {
            --replacements;
            create_file(file.bytes);
        }
        return FakeEnvironment::try_lock(locked, error);
    }

    InheritedLock inherited_lock(const AppendFile&, SystemError& error) override {
        error = 24;
        return inherited;
    }

    void pause(const AppendFile* ready, int milliseconds) override {
        FakeEnvironment::pause(ready, milliseconds);
        if (stop_at_ms >= 0 && clock_ms >= stop_at_ms) {
            request_stop();
        }
    }
};

struct Outcome {
    AppendResult result;
    std::string err;  // what the transaction told
};

Outcome run_on(Environment& env, const GeneratorSettings& s = long_row(), bool progress = false,
               int columns = 0) {
    std::ostringstream err;
    Outcome run{append_definition(env, "Example.ini", s, err, progress, columns), ""};
    run.err = err.str();
    return run;
}

TEST(AppendDefinition, WritesOneWholeCopyUnderTheLockThroughShortWrites) {
    Writes env;
    env.create_file(kEarlier);
    env.most_per_write = 1000;
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.result.bytes, copy_of(long_row()).size());
    EXPECT_EQ(env.file.bytes, kEarlier + copy_of(long_row()));
    EXPECT_FALSE(env.wrote_unlocked);
    EXPECT_EQ(env.cut_backs, 0);
    EXPECT_EQ(env.opens, 1);
    EXPECT_EQ(env.open_handles, 0);
    EXPECT_EQ(run.err, "");
}

// The directory entry may never have reached the disk when this run made
// it, or when the file was empty at lock time (another run may have made
// it and been stopped before it took the lock); a file that held bytes at
// lock time had its entry flushed by whoever wrote them.
TEST(AppendDefinition, SyncsTheFolderWhenThisRunCreatedTheFileOrFoundItEmpty) {
    struct Case {
        const char* name;
        bool there_before;
        std::string before;
        std::string appended_before_the_lock;  // by another program
        int folder_syncs;
    };
    const Case cases[] = {
        {"there before, with bytes", true, kEarlier, "", 0},
        {"there before, empty", true, "", "", 1},
        {"created by this run", false, "", "", 1},
        {"created by this run, another program appended before the lock", false, "", "theirs\r\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct AppendsBeforeTheLock : Writes {
            std::string theirs;
            LockResult try_lock(AppendFile& locked, SystemError& error) override {
                file.bytes += theirs;
                theirs.clear();
                return Writes::try_lock(locked, error);
            }
        } env;
        if (c.there_before) {
            env.create_file(c.before);
        }
        env.theirs = c.appended_before_the_lock;
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, AppendStatus::ok);
        EXPECT_EQ(env.folder_syncs, c.folder_syncs);
        EXPECT_EQ(env.file.bytes, c.before + c.appended_before_the_lock + copy_of(long_row()));
    }
}

// A user who may not open the folder (a drop box), or a system that cannot
// sync one, leaves the entry as safe as it can be; a sync that fails is a
// failure like any other.
TEST(AppendDefinition, AFolderThatCannotBeSyncedFailsOnlyWhenTheSyncFails) {
    for (const FolderSync answer : {FolderSync::synced, FolderSync::not_allowed,
                                    FolderSync::not_supported, FolderSync::failed}) {
        SCOPED_TRACE(static_cast<int>(answer));
        struct Folder : Writes {
            FolderSync answer = FolderSync::synced;
            FolderSync sync_folder(const AppendFile& of, SystemError& error) override {
                Writes::sync_folder(of, error);
                error = 21;
                return answer;
            }
        } env;
        env.answer = answer;
        const Outcome run = run_on(env);
        EXPECT_EQ(env.folder_syncs, 1);
        if (answer != FolderSync::failed) {
            EXPECT_EQ(run.result.status, AppendStatus::ok);
            EXPECT_EQ(env.file.bytes, copy_of(long_row()));
            continue;
        }
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "sync");
        EXPECT_EQ(run.result.error, 21);
        EXPECT_EQ(run.result.error_text, "{21}");
        EXPECT_EQ(run.result.taken_back, TakeBack::done);
        EXPECT_FALSE(env.file.exists) << "the file this run created stays";
    }
}

// Whatever fails, and wherever a stop request comes, the file ends as it was
// and the reason is the step that met it.
TEST(AppendDefinition, TakesBackThisRunsBytesOnEveryFailureAndStop) {
    const std::size_t copy = copy_of(long_row()).size();
    const std::size_t earlier = kEarlier.size();
    struct Case {
        const char* name;
        void (*arrange)(Writes& env, std::size_t copy, std::size_t earlier);
        AppendStatus status;
        Phase phase;
        const char* step;
    };
    const Case cases[] = {
        {"a write fails half-way",
         [](Writes& e, std::size_t c, std::size_t b) { e.fails_at = b + c / 2; },
         AppendStatus::failed, Phase::writing, "write"},
        {"the first write fails", [](Writes& e, std::size_t, std::size_t b) { e.fails_at = b; },
         AppendStatus::failed, Phase::locked, "write"},
        {"the sync fails", [](Writes& e, std::size_t, std::size_t) { e.failing_syncs = 1; },
         AppendStatus::failed, Phase::writing, "sync"},
        {"a stop request half-way",
         [](Writes& e, std::size_t c, std::size_t b) { e.stop_from = b + c / 2; },
         AppendStatus::stopped, Phase::writing, ""},
        {"a stop request pending before the first byte",
         [](Writes& e, std::size_t, std::size_t) { e.request_stop(); }, AppendStatus::stopped,
         Phase::locked, ""},
        {"a stop request with the last byte",
         [](Writes& e, std::size_t c, std::size_t b) { e.stop_from = b + c; },
         AppendStatus::stopped, Phase::writing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writes env;
        env.create_file(kEarlier);
        c.arrange(env, copy, earlier);
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_EQ(run.result.phase, c.phase);
        EXPECT_STREQ(run.result.step, c.step);
        EXPECT_EQ(run.result.taken_back, TakeBack::done);
        EXPECT_EQ(env.file.bytes, kEarlier);
        EXPECT_TRUE(env.file.exists);
        EXPECT_EQ(env.open_handles, 0);
        if (c.status == AppendStatus::stopped) {
            EXPECT_EQ(run.result.stop.kind, StopRequest::Kind::signal);
            EXPECT_EQ(run.result.stop.number, 2);
            EXPECT_EQ(run.result.stop_text, "Interrupt");
        } else {
            EXPECT_EQ(run.result.error_text,
                      run.result.step == std::string("write") ? "{28}" : "{5}");
        }
    }
}

// A cut that cannot be flushed is no restored file.
TEST(AppendDefinition, SaysWhenTheBytesCouldNotBeTakenBack) {
    for (const bool cut_fails : {true, false}) {
        SCOPED_TRACE(cut_fails ? "the cut fails" : "the sync of the cut fails");
        Writes env;
        env.most_per_write = 100;
        env.fails_at = 1000;
        env.cut_back_fails = cut_fails;
        env.failing_syncs = cut_fails ? 0 : 1;
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "write");
        EXPECT_EQ(run.result.error, 28);
        EXPECT_EQ(run.result.taken_back, TakeBack::failed);
        EXPECT_EQ(run.result.restore_error, cut_fails ? 30 : 5);
        EXPECT_EQ(run.result.restore_error_text, cut_fails ? "{30}" : "{5}");
        EXPECT_TRUE(env.file.exists) << "removed with its state unknown";
        EXPECT_EQ(env.open_handles, 0);
    }
}

// A write that takes nothing and names no reason would be asked again for
// ever.
TEST(AppendDefinition, AWriteThatTakesNoneOfTheBytesFails) {
    struct TakesNothing : FakeEnvironment {
        int appends = 0;
        AppendWrite append(AppendFile&, const char*, std::size_t, std::size_t& written,
                           std::uint64_t& end, SystemError&) override {
            ++appends;
            written = 0;
            end = file.bytes.size();
            return AppendWrite::wrote;
        }
    } env;
    env.create_file(kEarlier);
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "write");
    EXPECT_EQ(run.result.reason, "the system took none of the bytes");
    EXPECT_EQ(env.appends, 1);
    EXPECT_EQ(env.file.bytes, kEarlier);
}

// A copy that cannot fit is refused before its first byte, and a file that
// the run created for it goes again; one that fits to the byte is written,
// and so is one where the system cannot say how much room there is.
TEST(AppendDefinition, RefusesACopyThatCannotFitBeforeItsFirstByte) {
    const std::size_t copy = copy_of(long_row()).size();
    struct Room : Writes {
        std::uint64_t free_bytes = ~std::uint64_t{0};
        std::uint64_t size_limit = kNoFileSizeLimit;
        bool unknown = false;  // the system cannot say how much room there is
        bool file_space(const AppendFile&, FileSpace& space, SystemError& error) override {
            error = 38;
            space = FileSpace{1, free_bytes, ~std::uint64_t{0}};
            return !unknown;
        }
        bool file_size_limit(std::uint64_t& limit, SystemError& error) override {
            error = 38;
            limit = size_limit;
            return !unknown;
        }
    };
    struct Case {
        const char* name;
        bool file_missing;
        void (*arrange)(Room& env, std::size_t copy);
        const char* refusal;  // the start of it; nullptr: the copy is written
    };
    const Case cases[] = {
        {"one byte too little space", false, [](Room& e, std::size_t c) { e.free_bytes = c - 1; },
         "Example.ini needs "},
        {"one byte past the limit", false,
         [](Room& e, std::size_t c) { e.size_limit = e.file.bytes.size() + c - 1; },
         "Example.ini would grow to "},
        {"one byte too little space, on a new file", true,
         [](Room& e, std::size_t c) { e.free_bytes = c - 1; }, "Example.ini needs "},
        {"just enough space and limit", false,
         [](Room& e, std::size_t c) {
             e.free_bytes = c;
             e.size_limit = e.file.bytes.size() + c;
         },
         nullptr},
        {"no answer about the room", false,
         [](Room& e, std::size_t) {
             e.free_bytes = 0;
             e.size_limit = 0;
             e.unknown = true;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Room env;
        if (!c.file_missing) {
            env.create_file(kEarlier);
        }
        const std::string before = env.file.bytes;
        c.arrange(env, copy);
        const Outcome run = run_on(env);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.result.status, AppendStatus::ok) << run.result.refusal;
            EXPECT_EQ(env.file.bytes, before + copy_of(long_row()));
            continue;
        }
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "check");
        EXPECT_EQ(run.result.phase, Phase::locked);
        EXPECT_EQ(run.result.refusal.rfind(c.refusal, 0), 0u) << run.result.refusal;
        EXPECT_EQ(env.largest, 0u) << "something was written";
        EXPECT_EQ(env.file.bytes, before);
        EXPECT_EQ(env.file.exists, !c.file_missing);
        EXPECT_EQ(run.result.taken_back, TakeBack::done);
        EXPECT_EQ(env.open_handles, 0);
    }
}

// A short write is followed by a look at the stop request, not by the rest
// of the piece: a request ends the copy within one write call.
TEST(AppendDefinition, LooksForAStopRequestAfterEveryShortWrite) {
    Writes env;
    env.create_file();
    env.most_per_write = 512;
    env.stop_from = 5000;
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_LT(env.largest, 5000u + 512u);
    EXPECT_EQ(env.file.bytes, "");
}

// The file this run created and emptied again goes only where the system
// proves that no other program has it open: opened again sharing nothing,
// it is still the same file, and still empty. A file that was there before
// stays, even when empty.
TEST(AppendDefinition, RemovesItsOwnEmptiedFileOnlyWhereTheSystemProvesNobodyHasItOpen) {
    enum class Meanwhile { nothing, replaced, appended, removed };
    struct Unshared : FakeEnvironment {
        UnsharedOpen answer = UnsharedOpen::opened;
        Meanwhile meanwhile = Meanwhile::nothing;  // between the close and the open again
        bool remove_fails = false;
        int asked = 0;
        UnsharedOpen open_unshared(const char* path, AppendFile& opened,
                                   SystemError& error) override {
            ++asked;
            switch (meanwhile) {
                case Meanwhile::nothing:
                    break;
                case Meanwhile::replaced:
                    create_file();
                    break;
                case Meanwhile::appended:
                    file.bytes += "theirs\r\n";
                    break;
                case Meanwhile::removed:
                    file.exists = false;
                    break;
            }
            if (answer != UnsharedOpen::opened) {
                opened = AppendFile{};
                error = 32;
                return answer;
            }
            return FakeEnvironment::open_unshared(path, opened, error);
        }
        bool remove_when_closed(AppendFile& opened, SystemError& error) override {
            if (remove_fails) {
                error = 5;
                return false;
            }
            return FakeEnvironment::remove_when_closed(opened, error);
        }
    };
    struct Case {
        const char* name;
        bool created;
        void (*arrange)(Unshared& env);
        bool exists;
        TakeBack taken_back;
    };
    const Case cases[] = {
        {"nobody has it open", true, [](Unshared&) {}, false, TakeBack::done},
        {"nobody can tell (POSIX)", true,
         [](Unshared& e) { e.answer = UnsharedOpen::not_supported; }, true, TakeBack::done},
        {"another program has it open", true, [](Unshared& e) { e.answer = UnsharedOpen::shared; },
         true, TakeBack::left_empty},
        {"gone already", true,
         [](Unshared& e) {
             e.meanwhile = Meanwhile::removed;
             e.answer = UnsharedOpen::missing;
         },
         false, TakeBack::done},
        {"replaced by another file", true, [](Unshared& e) { e.meanwhile = Meanwhile::replaced; },
         true, TakeBack::done},
        {"written to meanwhile", true, [](Unshared& e) { e.meanwhile = Meanwhile::appended; }, true,
         TakeBack::done},
        {"the removal fails", true, [](Unshared& e) { e.remove_fails = true; }, true,
         TakeBack::failed},
        {"the open again fails", true, [](Unshared& e) { e.answer = UnsharedOpen::failed; }, true,
         TakeBack::failed},
        {"there before the run, though empty", false, [](Unshared&) {}, true, TakeBack::done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unshared env;
        if (!c.created) {
            env.create_file();
        }
        c.arrange(env);
        env.request_stop();  // at once once the lock is held: nothing is written
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, AppendStatus::stopped);
        EXPECT_EQ(run.result.phase, Phase::locked);
        EXPECT_EQ(run.result.taken_back, c.taken_back);
        EXPECT_EQ(env.asked, c.created ? 1 : 0);
        EXPECT_EQ(env.file.exists, c.exists);
        EXPECT_EQ(env.removals,
                  c.created && !c.exists && env.answer == UnsharedOpen::opened ? 1 : 0);
        if (c.taken_back == TakeBack::failed) {
            EXPECT_NE(run.result.restore_error, 0);
            EXPECT_EQ(run.result.restore_error_text,
                      "{" + std::to_string(run.result.restore_error) + "}");
        }
        EXPECT_EQ(env.open_handles, 0);
    }
}

TEST(AppendDefinition, ALockThatCannotBeTakenLeavesTheFileUntouched) {
    struct LockFails : Writes {
        LockResult try_lock(AppendFile&, SystemError& error) override {
            error = 37;
            return LockResult::failed;
        }
    } env;
    env.create_file(kEarlier);
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_EQ(run.result.error, 37);
    EXPECT_EQ(run.result.phase, Phase::waiting);
    EXPECT_EQ(env.cut_backs, 0);
    EXPECT_EQ(env.file.bytes, kEarlier);
    EXPECT_EQ(env.open_handles, 0);
}

// What stands at the name says why it cannot be opened: a folder, or a
// symbolic link to nowhere, which is not followed to create its target.
TEST(AppendDefinition, AFolderOrADanglingLinkFailsAtOnceWithTheReason) {
    struct Unopenable : FakeEnvironment {
        NameKind kind = NameKind::folder;
        int open_calls = 0;
        OpenResult open_append(const char*, bool create_new, AppendFile& opened,
                               SystemError& error) override {
            ++open_calls;
            opened = AppendFile{};
            if (create_new) {
                error = 17;
                return OpenResult::exists;
            }
            error = kind == NameKind::folder ? 21 : 2;
            return kind == NameKind::folder ? OpenResult::failed : OpenResult::missing;
        }
        NameKind name_kind(const char*, std::string& target) override {
            target = "maps/gone.ini";
            return kind;
        }
    };
    for (const NameKind kind : {NameKind::folder, NameKind::dangling_link}) {
        Unopenable env;
        env.kind = kind;
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, AppendStatus::failed);
        EXPECT_STREQ(run.result.step, "open");
        EXPECT_EQ(run.result.reason, kind == NameKind::folder
                                         ? "it is a folder"
                                         : "it is a symbolic link to maps/gone.ini, which does "
                                           "not exist");
        EXPECT_EQ(env.open_calls, 2) << "opened again";
        EXPECT_EQ(env.pauses, 0);
    }
}

// The name may vanish between the open that finds it and the one that opens
// it, or lead to another file once the lock is held: either way the run
// opens again, and writes into the file the name leads to.
TEST(AppendDefinition, OpensAgainWhileTheNameMoves) {
    Busy env;
    env.flickers = 3;
    env.replacements = 2;
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(env.opens, 3);
    EXPECT_EQ(env.open_handles, 0);
    EXPECT_EQ(env.file.bytes, copy_of(long_row()));
}

// A name that moves every time must not keep a run busy for ever, wherever
// it moves, and a stop request ends the retries at once.
TEST(AppendDefinition, OpeningAgainEndsAfterABoundOrAtAStopRequest) {
    Busy endless;
    endless.replacements = 1'000'000;
    Outcome run = run_on(endless);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_EQ(run.result.reason, "it was removed or replaced every time this run locked it");
    EXPECT_EQ(endless.opens, kNameAttempts);
    EXPECT_EQ(endless.open_handles, 0);
    EXPECT_EQ(endless.cut_backs, 0);

    Busy flickering;  // every open finds the name, then no file
    flickering.flickers = 1'000'000;
    run = run_on(flickering);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "open");
    EXPECT_EQ(run.result.error, 2) << "the system's own reason";
    EXPECT_EQ(run.result.error_text, "{2}");
    EXPECT_EQ(run.result.reason, "");
    EXPECT_EQ(flickering.flickers, 1'000'000 - kNameAttempts);

    Busy stopped;
    stopped.replacements = 1'000'000;
    stopped.stop_at_open = 3;
    run = run_on(stopped);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.phase, Phase::waiting);
    EXPECT_EQ(run.result.stop.number, 2);
    EXPECT_EQ(stopped.opens, 3);
    EXPECT_EQ(stopped.open_handles, 0);
}

// Every wait lasts as long as it takes: a lock held for an hour is waited
// out. Each kind is told once when it has lasted a second; a short one is
// not told at all.
TEST(AppendDefinition, WaitsForAsLongAsItTakesAndTellsALongWaitOnce) {
    struct Case {
        const char* name;
        void (*arrange)(Busy& env);
        const char* told;
    };
    const Case cases[] = {
        {"no wait", [](Busy&) {}, ""},
        {"the lock is held for half a second", [](Busy& e) { e.lock_busy_until_ms = 500; }, ""},
        {"the lock is held for an hour", [](Busy& e) { e.lock_busy_until_ms = kHour; },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and the name means another file twice",
         [](Busy& e) {
             e.lock_busy_until_ms = 5000;
             e.replacements = 2;
         },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and whether the caller holds it cannot be checked",
         [](Busy& e) {
             e.lock_busy_until_ms = 5000;
             e.inherited = InheritedLock::unknown;
         },
         "rowgen: waiting for Example.ini, which another program has locked (rowgen could not "
         "check whether the command that started it holds the lock: {24})\n"},
        {"another program holds the file, then the lock",
         [](Busy& e) {
             e.open_busy = OpenResult::let_go;
             e.open_busy_until_ms = kHour;
             e.lock_busy_until_ms = kHour + 5000;
         },
         "rowgen: waiting for another program to let go of Example.ini\n"
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"a FIFO without a reader",
         [](Busy& e) {
             e.open_busy = OpenResult::no_reader;
             e.open_busy_until_ms = 5000;
         },
         "rowgen: waiting for a program to open Example.ini for reading\n"},
        {"a FIFO that its reader does not empty",
         [](Busy& e) {
             e.file.regular = false;
             e.full_times = 500;
         },
         "rowgen: waiting for a program to read Example.ini\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Busy env;
        c.arrange(env);
        const Outcome run = run_on(env, GeneratorSettings{});
        EXPECT_EQ(run.result.status, AppendStatus::ok);
        EXPECT_EQ(run.err, c.told);
        EXPECT_EQ(env.file.bytes, copy_of(GeneratorSettings{}));
    }
}

// A stop request ends any wait within one pause, and nothing was written.
TEST(AppendDefinition, AStopRequestEndsAWait) {
    struct Case {
        const char* name;
        void (*arrange)(Busy& env);
        Phase phase;
    };
    const Case cases[] = {
        {"for another program to let go",
         [](Busy& e) {
             e.open_busy = OpenResult::let_go;
             e.open_busy_until_ms = kHour;
         },
         Phase::waiting},
        {"for a reader",
         [](Busy& e) {
             e.open_busy = OpenResult::no_reader;
             e.open_busy_until_ms = kHour;
         },
         Phase::waiting},
        {"for the lock", [](Busy& e) { e.lock_busy_until_ms = kHour; }, Phase::waiting},
        {"for a full FIFO before its first byte",
         [](Busy& e) {
             e.file.regular = false;
             e.full_times = 1'000'000;
         },
         Phase::locked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Busy env;
        env.create_file(kEarlier);
        c.arrange(env);
        env.stop_at_ms = 30'000;
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, AppendStatus::stopped);
        EXPECT_EQ(run.result.phase, c.phase);
        EXPECT_EQ(env.clock_ms, 30'000) << "not ended at the first pause after the request";
        EXPECT_EQ(env.file.bytes, kEarlier);
        EXPECT_EQ(env.cut_backs, 0);
        EXPECT_EQ(env.open_handles, 0);
    }
}

// A request pending from the first open while another run holds the lock
// ends the wait before its first pause, as a wait for the lock.
TEST(AppendDefinition, AStopPendingFromTheStartEndsTheWaitForABusyLockAtOnce) {
    // A pause with a request pending takes no time: the lock goes after a
    // number of tries instead, so that a run that overlooks the request
    // ends too, but later.
    struct BusyForAWhile : Busy {
        int busy_tries = 1000;
        LockResult try_lock(AppendFile& locked, SystemError& error) override {
            if (busy_tries > 0) {
                --busy_tries;
                return LockResult::busy;
            }
            return Busy::try_lock(locked, error);
        }
    } env;
    env.create_file(kEarlier);
    env.request_stop();
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.phase, Phase::waiting);
    EXPECT_LE(env.pauses, 3);
    EXPECT_EQ(env.largest, 0u);
    EXPECT_EQ(env.file.bytes, kEarlier);
    EXPECT_EQ(env.open_handles, 0);
}

// `flock Example.ini rowgen` hands its exclusive lock down: the run writes
// under it. A shared lock handed down can never become the run's, and its
// holder waits for the run: the run ends at once and says how to wrap it.
TEST(AppendDefinition, ALockHandedDownIsUsedWhenExclusiveAndRefusedWhenShared) {
    Busy exclusive;
    exclusive.lock_busy_until_ms = kHour;
    exclusive.inherited = InheritedLock::exclusive;
    Outcome run = run_on(exclusive);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(exclusive.file.bytes, copy_of(long_row()));
    EXPECT_EQ(exclusive.pauses, 0);
    EXPECT_EQ(run.err, "");

    Busy shared;
    shared.lock_busy_until_ms = kHour;
    shared.inherited = InheritedLock::shared;
    run = run_on(shared);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_NE(run.result.reason.find("flock Example.ini rowgen"), std::string::npos)
        << run.result.reason;
    EXPECT_EQ(shared.pauses, 0) << "waited for its own caller";
    EXPECT_EQ(shared.file.bytes, "");
}

// Where the system cannot say where a write landed, a complete copy is
// still a success; after a failure nothing is cut, and the run says why
// (not that another program wrote, which nobody did).
TEST(AppendDefinition, BytesThatLandedWhoKnowsWhereAreNeverCut) {
    Writes whole;
    whole.create_file(kEarlier);
    whole.unplaced_from = 2000;
    Outcome run = run_on(whole);
    EXPECT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(whole.file.bytes, kEarlier + copy_of(long_row()));

    Writes stopped;
    stopped.create_file(kEarlier);
    stopped.unplaced_from = 2000;
    stopped.stop_from = 500'000;
    run = run_on(stopped);
    EXPECT_EQ(run.result.status, AppendStatus::stopped);
    EXPECT_EQ(run.result.taken_back, TakeBack::unplaced);
    EXPECT_EQ(run.result.restore_error, 29);
    EXPECT_EQ(run.result.restore_error_text, "{29}");
    EXPECT_EQ(stopped.file.bytes.size(), stopped.largest) << "something was cut";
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
        void (*arrange)(Writes& env, std::size_t copy, const std::string& note);
        TakeBack taken_back;
        bool cut;  // false: the file is left exactly as it was when the run stopped
    };
    const Case cases[] = {
        {"nothing foreign", false, [](Writes&, std::size_t, const std::string&) {}, TakeBack::done,
         true},
        {"appended between the lock and the first write", false,
         [](Writes& e, std::size_t, const std::string& n) { e.after_lock = n; }, TakeBack::done,
         true},
        {"appended before the first write to a file this run created", true,
         [](Writes& e, std::size_t, const std::string& n) { e.after_lock = n; }, TakeBack::done,
         true},
        {"appended between this run's writes", false,
         [](Writes& e, std::size_t c, const std::string& n) {
             e.foreign = n;
             e.foreign_from = e.file.bytes.size() + c / 3;
         },
         TakeBack::mixed, false},
        {"appended after this run's last write", false,
         [](Writes& e, std::size_t c, const std::string& n) {
             e.foreign = n;
             e.foreign_from = e.file.bytes.size() + c / 2;
         },
         TakeBack::mixed, false},
        {"appended to a file this run created", true,
         [](Writes& e, std::size_t c, const std::string& n) {
             e.foreign = n;
             e.foreign_from = c / 3;
         },
         TakeBack::mixed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writes env;
        if (!c.file_missing) {
            env.create_file(kEarlier);
        }
        env.most_per_write = 4096;
        env.stop_from = env.file.bytes.size() + copy / 2;
        c.arrange(env, copy, note);
        const std::string before = env.file.bytes;
        const std::string after_lock = env.after_lock;
        const Outcome run = run_on(env);
        EXPECT_EQ(run.result.status, AppendStatus::stopped);
        EXPECT_EQ(run.result.taken_back, c.taken_back);
        EXPECT_TRUE(env.file.exists);
        EXPECT_EQ(env.opens, 1) << "opened again to be removed";
        const std::string& after = env.file.bytes;
        EXPECT_EQ(after.substr(0, before.size()), before);
        if (c.cut) {
            EXPECT_EQ(after, before + after_lock);
        } else {
            EXPECT_EQ(after.size(), env.largest) << "something was cut";
            EXPECT_NE(after.find(note), std::string::npos);
        }
    }
}

// Nothing to take back, but another program wrote: its bytes stay, and so
// does the file this run created for them.
TEST(AppendDefinition, AFailureBeforeTheFirstByteKeepsWhatAnotherProgramWrote) {
    Writes env;
    env.after_lock = "theirs\n";
    env.fails_at = 0;
    const Outcome run = run_on(env);
    EXPECT_EQ(run.result.status, AppendStatus::failed);
    EXPECT_EQ(run.result.taken_back, TakeBack::done);
    EXPECT_TRUE(env.file.exists);
    EXPECT_EQ(env.opens, 1) << "opened again to be removed";
    EXPECT_EQ(env.file.bytes, "theirs\n");
}

// ---- Option 6 as a whole: the lines, the status and the stop requests

// Records what had been told when the stop requests got their usual effect
// back, and can bring a stop request while the bytes are taken back.
struct Option6 : Writes {
    const std::ostringstream* err = nullptr;
    std::string told_at_release = "none";
    bool stop_while_taking_back = false;
    bool terminal = false;

    void release_stop_requests() override {
        Writes::release_stop_requests();
        told_at_release = err->str();
    }
    bool length(const AppendFile& of, std::uint64_t& length, SystemError& error) override {
        if (stop_while_taking_back && largest > 0) {
            request_stop(15);
        }
        return Writes::length(of, length, error);
    }
    bool is_terminal(StandardStream stream) override {
        return terminal && stream == StandardStream::error;
    }
};

TEST(GenerateDefinitionFile, TellsTheOutcomeAndEndsAsTheRequestWouldHave) {
    GeneratorSettings three;
    three.line_count = 3;
    const std::string copy = std::to_string(copy_of(three).size());
    struct Case {
        const char* name;
        void (*arrange)(Option6& env);
        int status;        // -1: ended by a stop request
        int ended_by;      // the signal that ends it
        const char* told;  // {bytes} stands for the copy's length
        bool released;     // before any line
    };
    const Case cases[] = {
        {"a complete copy, for a script", [](Option6&) {}, 0, 0, "", false},
        {"a complete copy, watched on a terminal", [](Option6& e) { e.terminal = true; }, 0, 0,
         "rowgen: appended 3 object lines ({bytes} bytes) to /x/Example.ini\n", false},
        {"a failed write", [](Option6& e) { e.fails_at = 0; }, 1, 0,
         "rowgen: cannot write Example.ini: {28}\n", true},
        {"a stop while writing", [](Option6& e) { e.stop_from = 1; }, -1, 2,
         "rowgen: stopped by signal 2 (Interrupt) while writing Example.ini\n", true},
        {"a stop while a failed run takes back its bytes",
         [](Option6& e) {
             e.most_per_write = 10;
             e.fails_at = 100;
             e.stop_while_taking_back = true;
         },
         -1, 15, "rowgen: cannot write Example.ini: {28}\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Option6 env;
        std::ostringstream err;
        env.err = &err;
        c.arrange(env);
        int status = -1;
        int ended_by = 0;
        try {
            status = generate_definition_file(env, three, err);
        } catch (const EndedByStopRequest& e) {
            ended_by = e.request.number;
        }
        std::string told = c.told;
        const std::size_t bytes = told.find("{bytes}");
        if (bytes != std::string::npos) {
            told.replace(bytes, 7, copy);
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ended_by, c.ended_by);
        EXPECT_EQ(err.str(), told);
        EXPECT_TRUE(env.stops_caught);
        EXPECT_EQ(env.stops_released, c.released);
        if (c.released) {
            EXPECT_EQ(env.told_at_release, "") << "a line came before the requests were released";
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

// Writes of 4 KiB that take 10 ms each: about five seconds for long_row().
void make_slow(Writes& env) {
    env.most_per_write = 4096;
    env.ms_per_write = 10;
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
    Writes env;
    make_slow(env);
    const Outcome run = run_on(env, long_row(), true);
    ASSERT_EQ(run.result.status, AppendStatus::ok);
    EXPECT_EQ(run.err.find('\n'), std::string::npos) << "a line break on the progress line";
    const std::vector<std::string> lines = drawn_lines(run.err);
    ASSERT_GE(lines.size(), 13u) << run.err;
    EXPECT_LE(lines.size(), 3 + 5000 / 250) << "drawn more often than a few times a second";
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
    EXPECT_GE(std::stoi(lines.front().substr(head.size())), 15) << "drawn before a second passed";
    // The flush, drawn over the last figures, then blanks as wide as it.
    const std::string syncing = "rowgen: making Example.ini safe on disk";
    const std::string& flushed = lines[lines.size() - 3];
    EXPECT_EQ(flushed.substr(0, syncing.size()), syncing);
    EXPECT_TRUE(blank(flushed.substr(syncing.size())));
    EXPECT_EQ(flushed.size(), lines[lines.size() - 4].size()) << "the figures are not rubbed out";
    EXPECT_EQ(lines[lines.size() - 2], std::string(syncing.size(), ' '));
    EXPECT_EQ(lines.back(), "");

    for (const bool wanted : {true, false}) {
        Writes quick;
        make_slow(quick);
        quick.ms_per_write = wanted ? 1 : 10;  // half a second, or not a terminal
        EXPECT_EQ(run_on(quick, long_row(), wanted).err, "") << wanted;
    }

    Writes failing;
    make_slow(failing);
    failing.fails_at = copy / 2;
    const Outcome failed = run_on(failing, long_row(), true);
    ASSERT_EQ(failed.result.status, AppendStatus::failed);
    const std::vector<std::string> drawn = drawn_lines(failed.err);
    ASSERT_GE(drawn.size(), 3u);
    EXPECT_EQ(drawn.back(), "") << "the line is not rubbed out before the messages";
    EXPECT_TRUE(blank(drawn[drawn.size() - 2]));
    EXPECT_EQ(failed.err.find("safe on disk"), std::string::npos);
}

// On a narrow terminal every line stays short of the last column, however
// many figures and however long the path.
TEST(AppendDefinition, TheProgressLineFitsTheTerminal) {
    for (const int columns : {30, 40, 56}) {
        SCOPED_TRACE(columns);
        struct Narrow : Writes {
            int columns = 0;
            int terminal_width(StandardStream stream) override {
                return stream == StandardStream::error ? columns : 0;
            }
        } env;
        env.columns = columns;
        make_slow(env);
        const Outcome run = run_on(env, long_row(), true, columns);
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
// the progress goes on below it.
TEST(AppendDefinition, AWaitToldDuringTheProgressRubsTheLineOutFirst) {
    Writes fifo;
    fifo.file.regular = false;
    make_slow(fifo);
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
    EXPECT_TRUE(blank(run.err.substr(blanks + 1, rubbed - blanks - 1)));
    EXPECT_NE(run.err.find("\rrowgen: writing Example.ini: ", at), std::string::npos)
        << "no progress after the told line";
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
class Disk : public WrappedEnvironment {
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

    OpenResult open_append(const char* name, bool create_new, AppendFile& file,
                           SystemError& error) override {
        const OpenResult opened = WrappedEnvironment::open_append(name, create_new, file, error);
        if (opened == OpenResult::opened && !after_open.empty()) {
            put(path, after_open);
        }
#ifdef _WIN32
        if (opened == OpenResult::opened && held_by_another && other == INVALID_HANDLE_VALUE) {
            other = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
#endif
        return opened;
    }

    NameCheck check_named(const AppendFile& file, SystemError& error) override {
        const NameCheck named = WrappedEnvironment::check_named(file, error);
        if (!after_lock.empty()) {
            put(path, after_lock);
        }
        return named;
    }

    StopRequest stop_request() override {
        std::error_code error;
        const bool pending =
            stop == Stop::at_once ||
            (stop == Stop::half_way && std::filesystem::file_size(path, error) > 300'000);
        if (pending && !stop_seen && !on_stop.empty()) {
            put(path, on_stop);
        }
        stop_seen |= pending;
        return pending ? StopRequest{StopRequest::Kind::signal, 2} : StopRequest{};
    }

    // The system's own pause knows nothing of this stop request.
    void pause(const AppendFile* file, int milliseconds) override {
        if (stop_request().kind == StopRequest::Kind::none) {
            WrappedEnvironment::pause(file, milliseconds);
        }
    }
};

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
    std::unique_ptr<Disk> disk() const {
        auto d = std::make_unique<Disk>();
        d->path = path_;
        return d;
    }
    AppendResult append(Disk& d) const {
        std::ostringstream err;
        const AppendResult result = append_definition(d, path_.c_str(), long_row(), err, false, 0);
        EXPECT_EQ(err.str(), "");
        return result;
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(OnDisk, CreatesTheFileThenAppendsAfterWhatIsThere) {
    const GeneratorSettings s = long_row();
    auto d = disk();
    ASSERT_EQ(append(*d).status, AppendStatus::ok);
    EXPECT_EQ(contents(), copy_of(s));
    put(path_, "by hand\r\n");
    ASSERT_EQ(append(*d).status, AppendStatus::ok);
    EXPECT_EQ(contents(), copy_of(s) + "by hand\r\n" + copy_of(s));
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

// Each write goes to the end of the file as it is then, so bytes that a
// program taking no lock appended between two writes are not written over,
// and each write says where its bytes went.
TEST_F(OnDisk, WritesLandAfterWhatAnotherProgramAppendedMeanwhile) {
    put(path_, kEarlier);
    const std::unique_ptr<Environment> env = platform_environment();
    AppendFile file;
    SystemError error = 0;
    std::uint64_t length = 0;
    ASSERT_EQ(env->open_append(path_.c_str(), false, file, error), OpenResult::opened);
    ASSERT_EQ(env->try_lock(file, error), LockResult::taken);
    ASSERT_EQ(env->check_named(file, error), NameCheck::same);
    ASSERT_TRUE(env->length(file, length, error));
    EXPECT_EQ(length, kEarlier.size());
    std::size_t written = 0;
    std::uint64_t end = 0;
    ASSERT_EQ(env->append(file, "mine ", 5, written, end, error), AppendWrite::wrote);
    ASSERT_EQ(written, 5u);
    EXPECT_EQ(end, kEarlier.size() + 5);
    put(path_, "theirs ");
    ASSERT_EQ(env->append(file, "more", 4, written, end, error), AppendWrite::wrote);
    ASSERT_EQ(written, 4u);
    EXPECT_EQ(end, kEarlier.size() + 16);
    env->close(file);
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

// A run that found the name removed or replaced once it held the lock must
// not write into the file it has open, where its copy would be lost.
TEST_F(OnDisk, TheLockNoticesThatTheNameNoLongerLeadsToTheOpenFile) {
    const std::unique_ptr<Environment> env = platform_environment();
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        put(path_, kEarlier);
        AppendFile file;
        SystemError error = 0;
        ASSERT_EQ(env->open_append(path_.c_str(), true, file, error), OpenResult::exists);
        ASSERT_EQ(env->open_append(path_.c_str(), false, file, error), OpenResult::opened);
        std::filesystem::rename(path_, path_ + ".aside");
        if (replaced) {
            put(path_, "another file\r\n");
        }
        ASSERT_EQ(env->try_lock(file, error), LockResult::taken);
        EXPECT_EQ(env->check_named(file, error), NameCheck::moved);
        env->close(file);
        std::filesystem::remove(path_ + ".aside");
        std::filesystem::remove(path_);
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
