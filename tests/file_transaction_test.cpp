// The transaction against a file system in memory that fails where a test
// asks, and against the real one.

#include "file_transaction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "definition_file.h"

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

GeneratorSettings long_row() {
    GeneratorSettings s;
    s.x_coord = 100;
    s.add_x = 7;
    s.add_y = -3;
    s.line_count = 50'000;  // several pieces, about 2 MB
    std::strcpy(s.image_name, "IMAGE0");
    std::strcpy(s.layer, "AfterTiles");
    std::strcpy(s.mode, "ShowAlways");
    std::strcpy(s.object_name, "ships.bm2");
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

// One file in memory, and the faults to meet on the way.
struct FakeFile {
    std::string bytes;
    bool exists = true;
    std::size_t most_per_write = kNever;  // longer writes come back short
    std::size_t full_at = kNever;         // a write that reaches this length fails
    std::size_t stop_from = kNever;       // a stop request is pending from this length on
    bool lock_fails = false;
    int gone_times = 0;  // os_lock answers gone this often first
    bool sync_fails = false;
    bool roll_back_fails = false;

    // What the transaction did.
    int opens = 0;
    int closes = 0;
    bool locked = false;
    bool wrote_unlocked = false;
    bool rolled_back = false;
    std::size_t largest = 0;  // the most bytes the file ever held
};

FakeFile* fake = nullptr;  // the record holds plain function pointers

constexpr FileSystem kFake = {
    [](const char*, AppendFile& file, OsError&) {
        ++fake->opens;
        file.created = !fake->exists;
        fake->exists = true;
        file.handle = 3;
        file.regular = true;
        return FileResult::ok;
    },
    [](AppendFile& file, OsError& error) {
        if (fake->lock_fails) {
            error = 37;
            return FileResult::failed;
        }
        if (fake->gone_times > 0) {
            --fake->gone_times;
            return FileResult::gone;
        }
        fake->locked = true;
        file.length_at_lock = fake->bytes.size();
        return FileResult::ok;
    },
    [](AppendFile&, const char* data, std::size_t size, std::size_t& written, OsError& error) {
        fake->wrote_unlocked |= !fake->locked;
        written = std::min(size, fake->most_per_write);
        if (fake->bytes.size() + written >= fake->full_at) {
            written = 0;
            error = 28;
            return FileResult::failed;
        }
        fake->bytes.append(data, written);
        fake->largest = std::max(fake->largest, fake->bytes.size());
        return FileResult::ok;
    },
    [](AppendFile&, OsError& error) {
        error = 5;
        return fake->sync_fails ? FileResult::failed : FileResult::ok;
    },
    [](AppendFile& file, OsError& error) {
        fake->rolled_back = true;
        if (fake->roll_back_fails) {
            error = 30;
            return FileResult::failed;
        }
        fake->bytes.resize(file.length_at_lock);
        if (file.created && file.length_at_lock == 0) {
            fake->exists = false;
        }
        return FileResult::ok;
    },
    [](AppendFile&) {
        ++fake->closes;
        fake->locked = false;
    },
    [] { return fake->bytes.size() >= fake->stop_from ? 2 : 0; },
};

struct Outcome {
    AppendResult result;
    FakeFile file;
};

Outcome run_on(FakeFile file, const GeneratorSettings& s = long_row()) {
    Outcome run{AppendResult{}, std::move(file)};
    fake = &run.file;
    run.result = append_definition("Example.ini", s, kFake);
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
        EXPECT_TRUE(run.result.restored) << c.name;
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
    file.full_at = 1000;
    file.roll_back_fails = true;
    const Outcome run = run_on(file);
    EXPECT_EQ(run.result.status, FileResult::failed);
    EXPECT_STREQ(run.result.step, "write");
    EXPECT_EQ(run.result.error, 28);
    EXPECT_FALSE(run.result.restored);
    EXPECT_EQ(run.result.restore_error, 30);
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
        stop_now = false;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void put(const std::string& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::app);
        out << bytes;
        out.close();
        ASSERT_TRUE(out) << "cannot append to " << path_;
    }

    static inline bool stop_now = false;
    static FileSystem with_test_stop() {
        FileSystem fs = kSystemFileSystem;
        fs.stop_request = [] { return stop_now ? 2 : 0; };
        return fs;
    }

    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(OnDisk, CreatesTheFileThenAppendsAfterWhatIsThere) {
    const GeneratorSettings s = long_row();
    ASSERT_EQ(append_definition(path_.c_str(), s, kSystemFileSystem).status, FileResult::ok);
    EXPECT_EQ(contents(), copy_of(s));
    put("by hand\r\n");
    ASSERT_EQ(append_definition(path_.c_str(), s, kSystemFileSystem).status, FileResult::ok);
    EXPECT_EQ(contents(), copy_of(s) + "by hand\r\n" + copy_of(s));
}

TEST_F(OnDisk, ADirectoryInTheWayFailsToOpenAndStays) {
    std::filesystem::create_directory(path_);
    const AppendResult result = append_definition(path_.c_str(), long_row(), kSystemFileSystem);
    EXPECT_EQ(result.status, FileResult::failed);
    EXPECT_STREQ(result.step, "open");
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    EXPECT_TRUE(std::filesystem::is_empty(path_));
}

TEST_F(OnDisk, AStoppedRunLeavesAnEarlierFileAsItWasAndRemovesItsOwn) {
    const FileSystem fs = with_test_stop();
    stop_now = true;
    put(kEarlier);
    EXPECT_EQ(append_definition(path_.c_str(), long_row(), fs).status, FileResult::stopped);
    EXPECT_EQ(contents(), kEarlier);
    std::filesystem::remove(path_);
    EXPECT_EQ(append_definition(path_.c_str(), long_row(), fs).status, FileResult::stopped);
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// A stop request that comes while the copy is half on disk: what reached the
// file is taken back, on this system's own file system.
TEST_F(OnDisk, AStopRequestHalfWayTakesBackWhatReachedTheFile) {
    static std::string watched;
    watched = path_;
    FileSystem fs = kSystemFileSystem;
    fs.stop_request = [] {
        std::error_code error;
        return std::filesystem::file_size(watched, error) > 300'000 ? 2 : 0;
    };
    for (const bool prior : {true, false}) {
        if (prior) {
            put(kEarlier);
        }
        const AppendResult result = append_definition(path_.c_str(), long_row(), fs);
        EXPECT_EQ(result.status, FileResult::stopped);
        EXPECT_TRUE(result.restored);
        if (prior) {
            EXPECT_EQ(contents(), kEarlier);
            std::filesystem::remove(path_);
        } else {
            EXPECT_FALSE(std::filesystem::exists(path_));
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
        ASSERT_EQ(os_open(path_.c_str(), file, error), FileResult::ok);
        EXPECT_FALSE(file.created);
        std::filesystem::rename(path_, path_ + ".aside");
        if (replaced) {
            put("another file\r\n");
        }
        EXPECT_EQ(os_lock(file, error), FileResult::gone) << (replaced ? "replaced" : "removed");
        os_close(file);
        std::filesystem::remove(path_ + ".aside");
        std::filesystem::remove(path_);
    }
}

// Bytes another run added between this run's open and its lock are not this
// run's to take back, even though this run created the file.
TEST_F(OnDisk, RollingBackKeepsWhatCameBeforeTheLock) {
    AppendFile file;
    OsError error = 0;
    ASSERT_EQ(os_open(path_.c_str(), file, error), FileResult::ok);
    EXPECT_TRUE(file.created);
    put("a copy finished meanwhile\r\n");
    ASSERT_EQ(os_lock(file, error), FileResult::ok);
    EXPECT_EQ(file.length_at_lock, 27u);
    std::size_t written = 0;
    ASSERT_EQ(os_append(file, "mine", 4, written, error), FileResult::ok);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(os_roll_back(file, error), FileResult::ok);
    os_close(file);
    EXPECT_EQ(contents(), "a copy finished meanwhile\r\n");
}

}  // namespace
