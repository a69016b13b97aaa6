// The transaction against a file system in memory that fails where a test
// asks, and against the real one.

#include "file_transaction.h"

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

#include "definition_file.h"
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
// which takes no lock, may append to it too.
struct FakeFile {
    std::string bytes;
    bool exists = true;
    std::size_t most_per_write = kNever;  // longer writes come back short
    std::size_t full_at = kNever;         // a write that reaches this length fails
    std::size_t stop_from = kNever;       // a stop request is pending from this length on
    int stop_from_open = 0;               // ... or from this open on, if not 0
    bool open_busy = false;               // another program holds the file for a while
    bool lock_busy = false;               // another program holds the lock for a while
    bool lock_fails = false;
    int gone_times = 0;  // os_lock answers gone this often first
    bool sync_fails = false;
    bool cut_back_fails = false;
    bool held_open = false;             // the file cannot be removed: another program has it open
    std::string foreign_after_lock;     // appended by another program just after the lock
    std::string foreign;                // appended by another program after this run's write
    std::size_t foreign_from = kNever;  // ... that brings the file to this length

    // What the transaction did.
    int opens = 0;
    int closes = 0;
    bool locked = false;
    bool wrote_unlocked = false;
    bool rolled_back = false;  // asked for the length, as taking back begins
    std::size_t largest = 0;   // the most bytes the file ever held
    int silent_waits = 0;      // opens and locks given a limited patience
};

FakeFile* fake = nullptr;  // the record holds plain function pointers

constexpr FileSystem kFake = {
    [](const char*, int patience_ms, AppendFile& file, OsError&) {
        if (fake->open_busy) {
            fake->silent_waits += patience_ms != kWaitForever;
            if (patience_ms != kWaitForever) {
                file.regular = true;
                return FileResult::busy;
            }
        }
        ++fake->opens;
        file = AppendFile{};
        file.created = !fake->exists;
        fake->exists = true;
        file.handle = 3;
        file.regular = true;
        return FileResult::ok;
    },
    [](AppendFile& file, int patience_ms, OsError& error) {
        fake->silent_waits += patience_ms != kWaitForever;
        if (fake->lock_fails) {
            error = 37;
            return FileResult::failed;
        }
        if (fake->lock_busy && patience_ms != kWaitForever) {
            return FileResult::busy;
        }
        if (fake->gone_times > 0) {
            --fake->gone_times;
            return FileResult::gone;
        }
        fake->locked = true;
        file.length_at_lock = fake->bytes.size();
        fake->bytes += fake->foreign_after_lock;
        return FileResult::ok;
    },
    [](AppendFile& file, const char* data, std::size_t size, std::size_t& written, OsError& error) {
        fake->wrote_unlocked |= !fake->locked;
        written = std::min(size, fake->most_per_write);
        if (fake->bytes.size() + written >= fake->full_at) {
            written = 0;
            error = 28;
            return FileResult::failed;
        }
        fake->bytes.append(data, written);
        note_written(file, fake->bytes.size(), written);
        if (fake->bytes.size() >= fake->foreign_from) {
            fake->bytes += fake->foreign;
            fake->foreign_from = kNever;
        }
        fake->largest = std::max(fake->largest, fake->bytes.size());
        return FileResult::ok;
    },
    [](AppendFile&, OsError& error) {
        error = 5;
        return fake->sync_fails ? FileResult::failed : FileResult::ok;
    },
    [](AppendFile&, std::uint64_t& length, OsError&) {
        fake->rolled_back = true;
        length = fake->bytes.size();
        return FileResult::ok;
    },
    [](AppendFile&, std::uint64_t length, OsError& error) {
        if (fake->cut_back_fails) {
            error = 30;
            return FileResult::failed;
        }
        EXPECT_LE(length, fake->bytes.size()) << "a cut that lengthens the file";
        fake->bytes.resize(length);
        return FileResult::ok;
    },
    [](AppendFile&, OsError&) {
        if (fake->held_open) {
            return FileResult::held_open;
        }
        fake->exists = !fake->bytes.empty();
        return FileResult::ok;
    },
    [](AppendFile&) {
        ++fake->closes;
        fake->locked = false;
    },
    [] {
        const bool by_open = fake->stop_from_open != 0 && fake->opens >= fake->stop_from_open;
        return fake->bytes.size() >= fake->stop_from || by_open ? 2 : 0;
    },
};

struct Outcome {
    AppendResult result;
    FakeFile file;
    std::string err;  // what the transaction told
};

Outcome run_on(FakeFile file, const GeneratorSettings& s = long_row()) {
    Outcome run{AppendResult{}, std::move(file), ""};
    fake = &run.file;
    std::ostringstream err;
    run.result = append_definition("Example.ini", s, kFake, err);
    run.err = err.str();
    fake = nullptr;
    return run;
}

const std::string kEarlier = "earlier copy\r\n";

TEST(AppendDefinition, WritesOneWholeCopyUnderTheLockThroughShortWrites) {
    FakeFile file;
    file.bytes = kEarlier;
    file.most_per_write = 1000;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::ok);
    EXPECT_EQ(run.file.bytes, kEarlier + copy_of(long_row()));
    EXPECT_FALSE(run.file.wrote_unlocked);
    EXPECT_FALSE(run.file.rolled_back);
    EXPECT_EQ(run.file.closes, 1);
}

// Whatever fails, and wherever a stop request comes, the file ends as it was
// and the reason is the step that met it.
TEST(AppendDefinition, TakesBackThisRunsBytesOnEveryFailureAndStop) {
    const std::size_t copy = copy_of(long_row()).size();
    struct Case {
        const char* name;
        void (*arrange)(FakeFile& file, std::size_t copy);
        FileResult status;
        const char* step;
    };
    const Case cases[] = {
        {"a write fails half-way",
         [](FakeFile& f, std::size_t c) { f.full_at = f.bytes.size() + c / 2; }, FileResult::failed,
         "write"},
        {"the first write fails", [](FakeFile& f, std::size_t) { f.full_at = f.bytes.size(); },
         FileResult::failed, "write"},
        {"the sync fails", [](FakeFile& f, std::size_t) { f.sync_fails = true; },
         FileResult::failed, "sync"},
        {"a stop request half-way",
         [](FakeFile& f, std::size_t c) { f.stop_from = f.bytes.size() + c / 2; },
         FileResult::stopped, ""},
        {"a stop request pending before the first byte",
         [](FakeFile& f, std::size_t) { f.stop_from = 0; }, FileResult::stopped, ""},
        {"a stop request with the last byte",
         [](FakeFile& f, std::size_t c) { f.stop_from = f.bytes.size() + c; }, FileResult::stopped,
         ""},
    };
    for (const Case& c : cases) {
        FakeFile file;
        file.bytes = kEarlier;
        c.arrange(file, copy);
        const Outcome run = run_on(file);
        EXPECT_EQ(run.result.status, c.status) << c.name;
        EXPECT_STREQ(run.result.step, c.step) << c.name;
        EXPECT_EQ(run.result.taken_back, TakeBack::done) << c.name;
        EXPECT_EQ(run.file.bytes, kEarlier) << c.name;
        EXPECT_TRUE(run.file.exists) << c.name;
        EXPECT_EQ(run.file.closes, 1) << c.name;
        if (c.status == FileResult::stopped) {
            EXPECT_EQ(run.result.stop_request, 2) << c.name;
        }
    }
}

// A short write is followed by a look at the stop flag, not by the rest of
// the piece: a request ends the copy within one write call.
TEST(AppendDefinition, LooksForAStopRequestAfterEveryShortWrite) {
    FakeFile file;
    file.most_per_write = 512;
    file.stop_from = 5000;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::stopped);
    EXPECT_LT(run.file.largest, 5000u + 512u);
    EXPECT_EQ(run.file.bytes, "");
}

TEST(AppendDefinition, RemovesAFileOnlyWhenThisRunCreatedIt) {
    FakeFile missing;
    missing.exists = false;
    missing.stop_from = 100;
    Outcome run = run_on(missing);
    EXPECT_EQ(run.result.status, FileResult::stopped);
    EXPECT_FALSE(run.file.exists);

    FakeFile empty;  // there before the run, though empty
    empty.stop_from = 100;
    run = run_on(empty);
    EXPECT_TRUE(run.file.exists);
    EXPECT_EQ(run.file.bytes, "");
}

TEST(AppendDefinition, ALockThatCannotBeTakenLeavesTheFileUntouched) {
    FakeFile file;
    file.bytes = kEarlier;
    file.lock_fails = true;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::failed);
    EXPECT_STREQ(run.result.step, "lock");
    EXPECT_EQ(run.result.error, 37);
    EXPECT_FALSE(run.file.rolled_back);
    EXPECT_EQ(run.file.bytes, kEarlier);
    EXPECT_EQ(run.file.closes, 1);
}

TEST(AppendDefinition, OpensAgainWhileTheNameMeansAnotherFile) {
    FakeFile file;
    file.gone_times = 2;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::ok);
    EXPECT_EQ(run.file.opens, 3);
    EXPECT_EQ(run.file.closes, 3);
    EXPECT_EQ(run.file.bytes, copy_of(long_row()));
}

TEST(AppendDefinition, SaysWhenTheBytesCouldNotBeTakenBack) {
    FakeFile file;
    file.most_per_write = 100;
    file.full_at = 1000;
    file.cut_back_fails = true;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::failed);
    EXPECT_STREQ(run.result.step, "write");
    EXPECT_EQ(run.result.error, 28);
    EXPECT_EQ(run.result.taken_back, TakeBack::failed);
    EXPECT_EQ(run.result.restore_error, 30);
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
        EXPECT_EQ(run.result.status, FileResult::stopped) << c.name;
        EXPECT_EQ(run.result.taken_back, c.taken_back) << c.name;
        EXPECT_TRUE(run.file.exists) << c.name;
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
    EXPECT_EQ(run.result.status, FileResult::failed);
    EXPECT_EQ(run.result.taken_back, TakeBack::done);
    EXPECT_TRUE(run.file.exists);
    EXPECT_EQ(run.file.bytes, "theirs\n");
}

TEST(AppendDefinition, AFileThatAnotherProgramHoldsOpenIsLeftEmpty) {
    FakeFile file;
    file.exists = false;
    file.held_open = true;
    file.stop_from = 100;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::stopped);
    EXPECT_EQ(run.result.taken_back, TakeBack::left_empty);
    EXPECT_EQ(run.file.bytes, "");
}

// A name that means another file every time it is locked must not keep a
// run busy for ever, and a stop request ends the retries at once.
TEST(AppendDefinition, OpeningAgainEndsAfterABoundOrAtAStopRequest) {
    FakeFile endless;
    endless.gone_times = 1'000'000;
    Outcome run = run_on(endless);
    EXPECT_EQ(run.result.status, FileResult::failed);
    EXPECT_STREQ(run.result.step, "lock");
    ASSERT_NE(run.result.reason, nullptr);
    EXPECT_EQ(run.file.opens, kLockAttempts);
    EXPECT_EQ(run.file.closes, kLockAttempts);
    EXPECT_FALSE(run.file.rolled_back);

    FakeFile stopped = endless;
    stopped.stop_from_open = 3;
    run = run_on(stopped);
    EXPECT_EQ(run.result.status, FileResult::stopped);
    EXPECT_EQ(run.result.stop_request, 2);
    EXPECT_EQ(run.file.opens, 3);
    EXPECT_EQ(run.file.closes, 3);
}

// A long wait is told once, then waited out without another word; a short
// one is not told at all.
TEST(AppendDefinition, TellsALongWaitOnce) {
    struct Case {
        const char* name;
        void (*arrange)(FakeFile& file);
        const char* told;
    };
    const Case cases[] = {
        {"no wait", [](FakeFile&) {}, ""},
        {"the lock is held", [](FakeFile& f) { f.lock_busy = true; },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"the lock is held, and the name means another file twice",
         [](FakeFile& f) {
             f.lock_busy = true;
             f.gone_times = 2;
         },
         "rowgen: waiting for Example.ini, which another program has locked\n"},
        {"another program holds the file, then the lock",
         [](FakeFile& f) {
             f.open_busy = true;
             f.lock_busy = true;
         },
         "rowgen: waiting for another program to let go of Example.ini\n"},
    };
    for (const Case& c : cases) {
        FakeFile file;
        c.arrange(file);
        const Outcome run = run_on(file, GeneratorSettings{});
        EXPECT_EQ(run.result.status, FileResult::ok) << c.name;
        EXPECT_EQ(run.err, c.told) << c.name;
        EXPECT_EQ(run.file.bytes, copy_of(GeneratorSettings{})) << c.name;
        EXPECT_GE(run.file.silent_waits, 1) << c.name << ": the first wait had no limit";
    }
}

// The same transaction on the real file system, with the stop flag in the
// test's hands.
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
        watched = path_;
        stop_now = false;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string contents() const {
        return read_file(path_);
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Appends as a shell's >> does, taking no lock.
    static void put(const std::string& bytes, const std::string& path = watched) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << bytes;
        out.close();
        ASSERT_TRUE(out) << "cannot append to " << path;
    }
    AppendResult append(const FileSystem& fs) const {
        std::ostringstream err;
        const AppendResult result = append_definition(path_.c_str(), long_row(), fs, err);
        EXPECT_EQ(err.str(), "");
        return result;
    }

    static inline bool stop_now = false;
    static inline std::string watched;  // path_, for the plain functions below
    static FileSystem with_test_stop() {
        FileSystem fs = kSystemFileSystem;
        fs.stop_request = [] { return stop_now ? 2 : 0; };
        return fs;
    }
    // Stops once the file has grown past 300,000 bytes.
    static int stop_half_way() {
        std::error_code error;
        return std::filesystem::file_size(watched, error) > 300'000 ? 2 : 0;
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(OnDisk, CreatesTheFileThenAppendsAfterWhatIsThere) {
    const GeneratorSettings s = long_row();
    ASSERT_EQ(append(kSystemFileSystem).status, FileResult::ok);
    EXPECT_EQ(contents(), copy_of(s));
    put("by hand\r\n");
    ASSERT_EQ(append(kSystemFileSystem).status, FileResult::ok);
    EXPECT_EQ(contents(), copy_of(s) + "by hand\r\n" + copy_of(s));
}

TEST_F(OnDisk, ADirectoryInTheWayFailsToOpenAndStays) {
    std::filesystem::create_directory(path_);
    const AppendResult result = append(kSystemFileSystem);
    EXPECT_EQ(result.status, FileResult::failed);
    EXPECT_STREQ(result.step, "open");
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_TRUE(std::filesystem::is_empty(path_));
}

TEST_F(OnDisk, AStoppedRunLeavesAnEarlierFileAsItWasAndRemovesItsOwn) {
    const FileSystem fs = with_test_stop();
    stop_now = true;
    put(kEarlier);
    EXPECT_EQ(append(fs).status, FileResult::stopped);
    EXPECT_EQ(contents(), kEarlier);
    std::filesystem::remove(path_);
    EXPECT_EQ(append(fs).status, FileResult::stopped);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// A stop request that comes while the copy is half on disk: what reached the
// file is taken back, on this system's own file system.
TEST_F(OnDisk, AStopRequestHalfWayTakesBackWhatReachedTheFile) {
    FileSystem fs = kSystemFileSystem;
    fs.stop_request = stop_half_way;
    for (const bool prior : {true, false}) {
        if (prior) {
            put(kEarlier);
        }
        const AppendResult result = append(fs);
        EXPECT_EQ(result.status, FileResult::stopped);
        EXPECT_EQ(result.taken_back, TakeBack::done);
        if (prior) {
            EXPECT_EQ(contents(), kEarlier);
            std::filesystem::remove(path_);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path_));
        }
    }
}

// Each write goes to the end of the file as it is then, so bytes that a
// program taking no lock appended between two writes are not written over,
// and the run knows where its own bytes went.
TEST_F(OnDisk, WritesLandAfterWhatAnotherProgramAppendedMeanwhile) {
    put(kEarlier);
    AppendFile file;
    OsError error = 0;
    ASSERT_EQ(os_open(path_.c_str(), kWaitForever, file, error), FileResult::ok);
    ASSERT_EQ(os_lock(file, kWaitForever, error), FileResult::ok);
    std::size_t written = 0;
    ASSERT_EQ(os_append(file, "mine ", 5, written, error), FileResult::ok);
    ASSERT_EQ(written, 5u);
    put("theirs ");
    ASSERT_EQ(os_append(file, "more", 4, written, error), FileResult::ok);
    ASSERT_EQ(written, 4u);
    os_close(file);
    EXPECT_EQ(contents(), kEarlier + "mine theirs more");
    EXPECT_EQ(file.first_written_at, kEarlier.size());
    EXPECT_EQ(file.written_end, kEarlier.size() + 16);
    EXPECT_EQ(file.written, 9u);
}

// What a program that takes no lock appended while a run wrote is kept when
// that run is stopped: cut around when it came before the run's bytes, left
// in place with them otherwise.
TEST_F(OnDisk, AStoppedRunKeepsWhatAnotherProgramAppended) {
    struct Case {
        const char* name;
        FileSystem fs;
        bool prior;
        const char* expected;  // the whole file, or nullptr: the note is inside it, nothing cut
        TakeBack taken_back;
    };
    FileSystem after_open = kSystemFileSystem;
    after_open.open = [](const char* path, int patience_ms, AppendFile& file, OsError& error) {
        const FileResult opened = os_open(path, patience_ms, file, error);
        put("a copy finished meanwhile\r\n");
        return opened;
    };
    after_open.stop_request = [] { return 2; };
    FileSystem after_lock = kSystemFileSystem;
    after_lock.lock = [](AppendFile& file, int patience_ms, OsError& error) {
        const FileResult locked = os_lock(file, patience_ms, error);
        put("NOTE\n");
        return locked;
    };
    after_lock.stop_request = stop_half_way;
    FileSystem while_writing = kSystemFileSystem;
    while_writing.stop_request = [] {
        static bool noted = false;
        if (stop_half_way() == 0) {
            noted = false;
            return 0;
        }
        if (!noted) {
            put("NOTE\n");
            noted = true;
        }
        return 2;
    };
    const Case cases[] = {
        {"between the open that created the file and the lock", after_open, false,
         "a copy finished meanwhile\r\n", TakeBack::done},
        {"between the lock and the first write", after_lock, true, "earlier copy\r\nNOTE\n",
         TakeBack::done},
        {"after a write", while_writing, true, nullptr, TakeBack::mixed},
        {"after a write, to a file the run created", while_writing, false, nullptr,
         TakeBack::mixed},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path_);
        if (c.prior) {
            put(kEarlier);
        }
        const AppendResult result = append(c.fs);
        EXPECT_EQ(result.status, FileResult::stopped) << c.name;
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
// not write into the file it has open, where its copy would be lost. (A file
// is moved aside here rather than deleted: that is how a stopped run removes
// one that others hold open.)
TEST_F(OnDisk, TheLockNoticesThatTheNameNoLongerLeadsToTheOpenFile) {
    for (const bool replaced : {false, true}) {
        put(kEarlier);
        AppendFile file;
        OsError error = 0;
        ASSERT_EQ(os_open(path_.c_str(), kWaitForever, file, error), FileResult::ok);
        EXPECT_FALSE(file.created);
        std::filesystem::rename(path_, path_ + ".aside");
        if (replaced) {
            put("another file\r\n");
        }
        EXPECT_EQ(os_lock(file, kWaitForever, error), FileResult::gone)
            << (replaced ? "replaced" : "removed");
        os_close(file);
        std::filesystem::remove(path_ + ".aside");
        std::filesystem::remove(path_);
    }
}

#ifdef _WIN32
// A file that another program holds open without letting it be removed
// cannot go: the run's bytes are cut from it, and the run says that it
// stays, empty.
TEST_F(OnDisk, AFileThatAnotherProgramHoldsOpenIsLeftEmpty) {
    static HANDLE other = INVALID_HANDLE_VALUE;
    FileSystem fs = kSystemFileSystem;
    fs.open = [](const char* path, int patience_ms, AppendFile& file, OsError& error) {
        const FileResult opened = os_open(path, patience_ms, file, error);
        other = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return opened;
    };
    fs.stop_request = stop_half_way;
    const AppendResult result = append(fs);
    ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(other);
    EXPECT_EQ(result.status, FileResult::stopped);
    EXPECT_EQ(result.taken_back, TakeBack::left_empty);
    EXPECT_EQ(contents(), "");
    EXPECT_TRUE(std::filesystem::exists(path_));
}
#endif

}  // namespace
