// The same calls with the same expected answers, against the simulated
// system and against the system these tests run on (POSIX, or Windows
// under Wine): what the transaction's tests learn from the simulated
// system holds on the real one only while the two answer alike.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

#include "open_descriptors.h"
#include "platform/environment.h"
#include "scratch_folder.h"
#include "simulated_system.h"

namespace {

// A system, and another program acting on its files as the test says.
class World {
  public:
    virtual ~World() = default;
    virtual Environment env() = 0;
    // The path the program opens `name` by.
    virtual std::string path(const std::string& name) = 0;
    // As another program: writes `bytes` to a new file at `name`, replacing
    // what stands there; appends as a shell's >> does; reads a file; renames
    // one, as `mv` does.
    virtual void write(const std::string& name, const std::string& bytes) = 0;
    virtual void append(const std::string& name, const std::string& bytes) = 0;
    virtual std::string read(const std::string& name) = 0;
    virtual void rename(const std::string& from, const std::string& to) = 0;
    virtual void make_folder(const std::string& name) = 0;
    // The program's handles open now, -1 where the system does not show
    // them: every call leaves as many as it found once its files are closed.
    virtual int open_handles() = 0;
};

class SimulatedWorld final : public World {
  public:
    Environment env() override {
        return sim_.environment();
    }
    std::string path(const std::string& name) override {
        return name;
    }
    void write(const std::string& name, const std::string& bytes) override {
        sim_.put_file(name, bytes, false);
    }
    void append(const std::string& name, const std::string& bytes) override {
        sim_.append_other(name, bytes);
    }
    std::string read(const std::string& name) override {
        return sim_.bytes(name);
    }
    void rename(const std::string& from, const std::string& to) override {
        sim_.rename(from, to);
    }
    void make_folder(const std::string& name) override {
        sim_.put_folder(name);
    }
    int open_handles() override {
        return sim_.open_handles;
    }

  private:
    SimulatedSystem sim_;
};

class RealWorld final : public World {
  public:
    RealWorld() : scratch_("rowgen-contract"), dir_(scratch_.path()) {
        EXPECT_FALSE(dir_.empty()) << "cannot make a temporary folder";
    }
    Environment env() override {
        return platform_environment();
    }
    std::string path(const std::string& name) override {
        return (dir_ / name).string();
    }
    void write(const std::string& name, const std::string& bytes) override {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    void append(const std::string& name, const std::string& bytes) override {
        std::ofstream(dir_ / name, std::ios::binary | std::ios::app) << bytes;
    }
    std::string read(const std::string& name) override {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void rename(const std::string& from, const std::string& to) override {
        std::filesystem::rename(dir_ / from, dir_ / to);
    }
    void make_folder(const std::string& name) override {
        std::filesystem::create_directory(dir_ / name);
    }
    int open_handles() override {
        return open_descriptors();
    }

  private:
    ScratchFolder scratch_;
    const std::filesystem::path dir_;
};

template <typename W>
class Contract : public ::testing::Test {
  protected:
    // Every handle a test opened is closed by the end of its body.
    void TearDown() override {
        EXPECT_EQ(world.open_handles(), handles_at_start) << "a handle was left open";
    }

    // Opens `name` as the program does: creating it, or opening it as it is.
    std::unique_ptr<File> open(const std::string& name, bool create_new = false) {
        std::unique_ptr<File> file;
        SystemError error;
        const std::string path = world.path(name);
        EXPECT_EQ(world.env().files.open_append(path.c_str(), create_new, file, error),
                  OpenResult::opened)
            << error.text;
        return file;
    }

    static std::uint64_t length(File& file) {
        std::uint64_t length = ~std::uint64_t{0};
        SystemError error;
        EXPECT_TRUE(file.length(length, error)) << error.text;
        return length;
    }

    // Appends `bytes` in one call and gives the end the system says they reached.
    static std::uint64_t append(File& file, const std::string& bytes) {
        std::size_t written = 0;
        std::uint64_t end = 0;
        SystemError error;
        EXPECT_EQ(file.append(bytes.data(), bytes.size(), written, end, error), AppendWrite::wrote)
            << error.text;
        EXPECT_EQ(written, bytes.size());
        return end;
    }

    W world;
    const int handles_at_start = world.open_handles();
};

using Worlds = ::testing::Types<SimulatedWorld, RealWorld>;

class WorldNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return std::is_same_v<T, SimulatedWorld> ? "Simulated" : "Real";
    }
};

TYPED_TEST_SUITE(Contract, Worlds, WorldNames);

TYPED_TEST(Contract, ANewFileIsMadeOnceAndAMissingOneIsNotOpened) {
    const std::string path = this->world.path("Example.ini");
    Environment env = this->world.env();
    std::unique_ptr<File> file;
    SystemError error;
    EXPECT_EQ(env.files.open_append(path.c_str(), false, file, error), OpenResult::missing);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(env.files.open_append(path.c_str(), true, file, error), OpenResult::opened);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->regular());
    std::unique_ptr<File> again;
    EXPECT_EQ(env.files.open_append(path.c_str(), true, again, error), OpenResult::exists);
    EXPECT_EQ(again, nullptr);
    std::string target;
    EXPECT_EQ(env.files.name_kind(path.c_str(), target), NameKind::other);
    const std::string nowhere = this->world.path("nowhere.ini");
    EXPECT_EQ(env.files.name_kind(nowhere.c_str(), target), NameKind::missing);
    this->world.make_folder("folder");
    const std::string folder = this->world.path("folder");
    EXPECT_EQ(env.files.name_kind(folder.c_str(), target), NameKind::folder);
    EXPECT_EQ(env.files.open_append(folder.c_str(), false, again, error), OpenResult::failed);
}

// The lock belongs to the file, and each handle holds it or not: a second
// handle finds it busy until the first closes.
TYPED_TEST(Contract, TheLockIsHeldByOneHandleAtATime) {
    this->world.write("Example.ini", "");
    std::unique_ptr<File> first = this->open("Example.ini");
    std::unique_ptr<File> second = this->open("Example.ini");
    SystemError error;
    EXPECT_EQ(first->try_lock(error), LockResult::taken);
    EXPECT_EQ(second->try_lock(error), LockResult::busy);
    // Looking for a lock handed down reads what the system shows of the
    // other handle, and must leave nothing open (see TearDown).
    const InheritedLock held = second->inherited_lock(error);
    EXPECT_NE(held, InheritedLock::unknown) << error.text;
    EXPECT_NE(held, InheritedLock::shared);
    first.reset();
    EXPECT_EQ(second->try_lock(error), LockResult::taken) << "not freed when the first closed";
}

// Only where the system can keep others out: a file open elsewhere is
// shared, and one that nobody has open is opened and can go.
TYPED_TEST(Contract, AFileOpenElsewhereCannotBeOpenedSharingNothing) {
    Environment env = this->world.env();
    if (env.exclusive_open == nullptr) {
        GTEST_SKIP() << "this system cannot keep other programs out of a file";
    }
    this->world.write("Example.ini", "");
    const std::string path = this->world.path("Example.ini");
    std::unique_ptr<File> first = this->open("Example.ini");
    std::unique_ptr<File> second = this->open("Example.ini");
    std::unique_ptr<SoleFile> sole;
    SystemError error;
    EXPECT_EQ(env.exclusive_open->open_unshared(path.c_str(), sole, error),
              ExclusiveOpen::Result::shared);
    FileIdentity opened;
    ASSERT_TRUE(first->identity(opened, error));
    first.reset();
    second.reset();
    ASSERT_EQ(env.exclusive_open->open_unshared(path.c_str(), sole, error),
              ExclusiveOpen::Result::opened)
        << error.text;
    FileIdentity same;
    std::uint64_t length = 1;
    EXPECT_TRUE(sole->identity(same, error));
    EXPECT_EQ(same, opened);
    EXPECT_TRUE(sole->length(length, error));
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(sole->remove_when_closed(error));
    sole.reset();
    std::string target;
    EXPECT_EQ(env.files.name_kind(path.c_str(), target), NameKind::missing);
}

// A handle keeps the file it opened: once the name leads to another file,
// the old handle's length and appends are the old file's, and the check of
// the name says that it moved.
TYPED_TEST(Contract, AHandleKeepsItsFileWhenTheNameIsReplaced) {
    std::unique_ptr<File> old = this->open("Example.ini", true);
    SystemError error;
    ASSERT_EQ(old->try_lock(error), LockResult::taken);
    EXPECT_EQ(old->check_named(error), NameCheck::same);
    FileIdentity before;
    ASSERT_TRUE(old->identity(before, error));
    this->world.rename("Example.ini", "old.ini");
    this->world.write("Example.ini", "0123456789");
    EXPECT_EQ(old->check_named(error), NameCheck::moved);
    EXPECT_EQ(this->length(*old), 0u);
    EXPECT_EQ(this->append(*old, "ab"), 2u);
    FileIdentity after;
    ASSERT_TRUE(old->identity(after, error));
    EXPECT_EQ(after, before);
    std::unique_ptr<File> now = this->open("Example.ini");
    FileIdentity other;
    ASSERT_TRUE(now->identity(other, error));
    EXPECT_NE(other, before);
    old.reset();
    now.reset();
    EXPECT_EQ(this->world.read("old.ini"), "ab");
    EXPECT_EQ(this->world.read("Example.ini"), "0123456789");
}

TYPED_TEST(Contract, ANameRemovedMeanwhileHasMoved) {
    this->world.write("Example.ini", "earlier\r\n");
    std::unique_ptr<File> file = this->open("Example.ini");
    this->world.rename("Example.ini", "aside.ini");
    SystemError error;
    EXPECT_EQ(file->check_named(error), NameCheck::moved);
}

// Each write goes to the end of the file as it is then, so bytes that a
// program taking no lock appended between two writes are not written over,
// and each write says where its bytes went.
TYPED_TEST(Contract, WritesLandAfterWhatAnotherProgramAppendedMeanwhile) {
    this->world.write("Example.ini", "earlier\r\n");
    std::unique_ptr<File> file = this->open("Example.ini");
    EXPECT_EQ(this->length(*file), 9u);
    EXPECT_EQ(this->append(*file, "mine "), 14u);
    this->world.append("Example.ini", "theirs ");
    EXPECT_EQ(this->append(*file, "more"), 25u);
    file.reset();
    EXPECT_EQ(this->world.read("Example.ini"), "earlier\r\nmine theirs more");
}

TYPED_TEST(Contract, ACutTakesBackTheEndAndTheFileAndFolderSync) {
    this->world.write("Example.ini", "earlier\r\n");
    std::unique_ptr<File> file = this->open("Example.ini");
    SystemError error;
    ASSERT_EQ(file->try_lock(error), LockResult::taken);
    ASSERT_EQ(file->check_named(error), NameCheck::same);
    this->append(*file, "a half-written copy");
    EXPECT_TRUE(file->cut_back(9, error)) << error.text;
    EXPECT_EQ(this->length(*file), 9u);
    EXPECT_EQ(file->sync(SyncDepth::cache, error), SyncResult::synced) << error.text;
    const SyncResult folder = file->sync_folder(SyncDepth::cache, error);
    EXPECT_TRUE(folder == SyncResult::synced || folder == SyncResult::not_needed) << error.text;
    FileSpace space;
    EXPECT_TRUE(file->space(space, error)) << error.text;
    EXPECT_GT(space.block_size, 0u);
    file.reset();
    EXPECT_EQ(this->world.read("Example.ini"), "earlier\r\n");
}

// Starting the write-back is a hint: where the system has it (Linux, and
// the simulated system, which answers as Linux does), it is taken for any
// range of a regular file, past its end too, and changes no byte and no
// length; elsewhere the system says it has none.
TYPED_TEST(Contract, StartingTheWriteBackChangesNothingTheProgramSees) {
    this->world.write("Example.ini", "earlier\r\n");
    std::unique_ptr<File> file = this->open("Example.ini");
    this->append(*file, "mine");
    const bool has_it = std::is_same_v<TypeParam, SimulatedWorld> || ROWGEN_LINUX_EXTRAS;
    const WriteBack expected = has_it ? WriteBack::started : WriteBack::not_supported;
    SystemError error;
    EXPECT_EQ(file->start_write_back(9, 4, error), expected) << error.text;
    EXPECT_EQ(file->start_write_back(0, std::uint64_t{8} << 20, error), expected) << error.text;
    EXPECT_EQ(this->length(*file), 13u);
    file.reset();
    EXPECT_EQ(this->world.read("Example.ini"), "earlier\r\nmine");
}

}  // namespace
