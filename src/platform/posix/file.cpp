// The file system on POSIX: the definition file opened for appending
// without blocking, locked with flock, written at its end, its write-back
// started early where the system can, flushed with the folder that holds
// its entry, cut back, and the room it has to grow.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/posix_rooms.h"

#ifndef ROWGEN_HAVE_FDATASYNC
#define ROWGEN_HAVE_FDATASYNC 0
#endif
#ifndef ROWGEN_HAVE_F_FULLFSYNC
#define ROWGEN_HAVE_F_FULLFSYNC 0
#endif
#ifndef ROWGEN_LINUX_EXTRAS
#define ROWGEN_LINUX_EXTRAS 0
#endif

namespace {

// The kernel follows at most 40 symbolic links in one path (Linux; the
// BSDs 32): a name that needs more cannot be opened anyway.
constexpr int kMostLinks = 40;

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder part of `path` as written, and the name after it.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string leaf_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes `fd`. macOS's fsync stops at the drive's cache, which a power
// cut empties; F_FULLFSYNC goes through it, where the file system allows
// (some network ones do not). Elsewhere the ordinary sync reaches the
// medium. For a file's data, fdatasync skips the times that nobody needs
// back; a folder has only fsync.
SyncResult sync_descriptor(int fd, SyncDepth depth, bool data_only, SystemError& error) {
#if ROWGEN_HAVE_F_FULLFSYNC
    if (depth == SyncDepth::drive) {
        if (::fcntl(fd, F_FULLFSYNC) == 0) {
            return SyncResult::synced;
        }
        error = posix::last_error();
        return error.code == ENOTSUP || error.code == EINVAL || error.code == ENOTTY
                   ? SyncResult::not_supported
                   : SyncResult::failed;
    }
#endif
    (void)depth;
    int synced = -1;
#if ROWGEN_HAVE_FDATASYNC
    synced = data_only ? ::fdatasync(fd) : ::fsync(fd);
#else
    (void)data_only;
    synced = ::fsync(fd);
#endif
    if (synced == 0) {
        return SyncResult::synced;
    }
    error = posix::last_error();
    // Some file systems cannot sync a folder.
    return error.code == EINVAL ? SyncResult::not_supported : SyncResult::failed;
}

// Starts writing a range of `fd` to the device and returns without waiting
// for it. Only Linux has such a call; elsewhere the system writes back at
// its own pace until the sync.
WriteBack start_writing(int fd, std::uint64_t offset, std::uint64_t length, SystemError& error) {
#if ROWGEN_LINUX_EXTRAS
    if (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE) == 0) {
        return WriteBack::started;
    }
    error = posix::last_error();
    return WriteBack::failed;
#else
    (void)fd;
    (void)offset;
    (void)length;
    (void)error;
    return WriteBack::not_supported;
#endif
}

// The folder that holds a file's own entry, open for sync_folder, and the
// entry's name in it; or why it could not be opened.
struct Folder {
    int fd = -1;
    std::string path;
    std::string leaf;
    SystemError error;
};

// Opens the folder that holds the entry of the file that `path` leads to:
// where the path is a symbolic link, the entry that matters is the file's
// own, in the folder of the link's target. Found by reading the links
// rather than by realpath, which fails in a folder whose path is longer
// than PATH_MAX. Whether the entry is the file's is for check_named to
// prove, once the lock is held.
Folder open_folder(const std::string& path) {
    std::string entry = path;
    for (int links = 0; links < kMostLinks; ++links) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(entry.c_str(), target, sizeof target);
        if (n < 0) {
            break;  // not a link (or unreadable: the open that follows says why)
        }
        const std::string leads_to(target, static_cast<std::size_t>(n));
        entry = leads_to[0] == '/' ? leads_to : folder_of(entry) + "/" + leads_to;
    }
    Folder folder;
    folder.path = folder_of(entry);
    folder.leaf = leaf_of(entry);
    folder.fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) {
        folder.error = posix::last_error();
    }
    return folder;
}

class PosixFile final : public File {
  public:
    PosixFile(int fd, bool regular, std::string path, Folder folder)
        : File(regular), fd_(fd), path_(std::move(path)), folder_(std::move(folder)) {}

    ~PosixFile() override {
        // A close that reports an error changes nothing: the data is on
        // stable storage or taken back, and the descriptor is gone anyway.
        ::close(fd_);
        if (folder_.fd >= 0) {
            ::close(folder_.fd);
        }
    }

    LockResult try_lock(SystemError& error) override {
        // Never a blocking flock: it cannot be woken by a signal that came
        // just before it began.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            return LockResult::taken;
        }
        error = posix::last_error();
        return error.code == EWOULDBLOCK || error.code == EINTR ? LockResult::busy
                                                                : LockResult::failed;
    }

    InheritedLock inherited_lock(SystemError& error) override {
        return posix::inherited_lock(fd_, error);
    }

    NameCheck check_named(SystemError& error) override {
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd_, &mine) != 0) {
            error = posix::last_error();
            return NameCheck::failed;
        }
        if (::stat(path_.c_str(), &named) != 0 || !same_file(named, mine)) {
            return NameCheck::moved;
        }
        // The folder found at the open must still hold the file's entry.
        struct stat entry {};
        if (folder_.fd >= 0 &&
            (::fstatat(folder_.fd, folder_.leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
             !same_file(entry, mine))) {
            return NameCheck::moved;
        }
        return NameCheck::same;
    }

    bool length(std::uint64_t& length, SystemError& error) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error = posix::last_error();
            return false;
        }
        length = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    bool identity(FileIdentity& identity, SystemError& error) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error = posix::last_error();
            return false;
        }
        identity = {static_cast<std::uint64_t>(st.st_dev), 0,
                    static_cast<std::uint64_t>(st.st_ino)};
        return true;
    }

    AppendWrite append(const char* data, std::size_t size, std::size_t& written, std::uint64_t& end,
                       SystemError& error) override {
        written = 0;
        end = kUnknownOffset;
        ssize_t n = 0;
        do {
            n = ::write(fd_, data, size);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = posix::last_error();
            return error.code == EAGAIN || error.code == EWOULDBLOCK ? AppendWrite::full
                                                                     : AppendWrite::failed;
        }
        written = static_cast<std::size_t>(n);
        if (regular() && n > 0) {
            // With O_APPEND each write goes to the end of the file as it is
            // then, and leaves the offset just past its own bytes, even when
            // another program appended in between.
            const off_t at = ::lseek(fd_, 0, SEEK_CUR);
            if (at < 0) {
                error = posix::last_error();
            } else {
                end = static_cast<std::uint64_t>(at);
            }
        }
        return AppendWrite::wrote;
    }

    WriteBack start_write_back(std::uint64_t offset, std::uint64_t length,
                               SystemError& error) override {
        return start_writing(fd_, offset, length, error);
    }

    SyncResult sync(SyncDepth depth, SystemError& error) override {
        return sync_descriptor(fd_, depth, true, error);
    }

    SyncResult sync_folder(SyncDepth depth, SystemError& error) override {
        if (folder_.fd < 0) {
            error = folder_.error;
            return folder_.error.code == EACCES ? SyncResult::not_allowed : SyncResult::failed;
        }
        return sync_descriptor(folder_.fd, depth, false, error);
    }

    std::string folder() override {
        return folder_.path;
    }

    bool cut_back(std::uint64_t length, SystemError& error) override {
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
            error = posix::last_error();
            return false;
        }
        return true;
    }

    bool space(FileSpace& space, SystemError& error) override {
        struct statvfs st {};
        if (::fstatvfs(fd_, &st) != 0) {
            error = posix::last_error();
            return false;
        }
        space.block_size = st.f_frsize;
        space.free_blocks = st.f_bavail;
        space.total_blocks = st.f_blocks;
        return true;
    }

    void wait_writable(int milliseconds) override {
        posix::wait_ready(fd_, POLLOUT, milliseconds);
    }

  private:
    const int fd_;
    const std::string path_;
    const Folder folder_;
};

class PosixFileSystem final : public FileSystem {
  public:
    OpenResult open_append(const char* path, bool create_new, std::unique_ptr<File>& file,
                           SystemError& error) override {
        // Non-blocking, so that neither the open nor a write can wait where
        // a stop request would not end the wait; for a regular file it
        // changes nothing but that a lease being broken fails the open at
        // once.
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        const int fd =
            create_new ? ::open(path, kFlags | O_CREAT | O_EXCL, 0666) : ::open(path, kFlags);
        if (fd < 0) {
            error = posix::last_error();
            struct stat st {};
            switch (error.code) {
                case EEXIST:
                    return OpenResult::exists;
                case ENOENT:
                    return OpenResult::missing;
                case ENXIO:
                    return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode) ? OpenResult::no_reader
                                                                          : OpenResult::failed;
#if ROWGEN_LINUX_EXTRAS
                // Another program holds a lease and is being asked to give it
                // up (it has /proc/sys/fs/lease-break-time to do so).
                case EAGAIN:
                    return OpenResult::let_go;
#endif
                default:
                    return OpenResult::failed;
            }
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            error = posix::last_error();
            ::close(fd);
            return OpenResult::failed;
        }
        // Only a regular file has data, and a name, to sync.
        const bool regular = S_ISREG(st.st_mode);
        file =
            std::make_unique<PosixFile>(fd, regular, path, regular ? open_folder(path) : Folder{});
        return OpenResult::opened;
    }

    NameKind name_kind(const char* path, std::string& link_target) override {
        struct stat st {};
        if (::lstat(path, &st) != 0) {
            return errno == ENOENT ? NameKind::missing : NameKind::other;
        }
        if (S_ISDIR(st.st_mode)) {
            return NameKind::folder;
        }
        if (!S_ISLNK(st.st_mode)) {
            return NameKind::other;
        }
        struct stat target {};
        if (::stat(path, &target) == 0) {
            return S_ISDIR(target.st_mode) ? NameKind::folder : NameKind::other;
        }
        if (errno != ENOENT) {
            return NameKind::other;
        }
        char leads_to[PATH_MAX];
        const ssize_t n = ::readlink(path, leads_to, sizeof leads_to);
        link_target.assign(leads_to, n > 0 ? static_cast<std::size_t>(n) : 0);
        return NameKind::dangling_link;
    }

    bool file_size_limit(std::uint64_t& limit, SystemError& error) override {
        struct rlimit size {};
        if (::getrlimit(RLIMIT_FSIZE, &size) != 0) {
            error = posix::last_error();
            return false;
        }
        limit = size.rlim_cur == RLIM_INFINITY ? kNoFileSizeLimit
                                               : static_cast<std::uint64_t>(size.rlim_cur);
        return true;
    }

    bool full_path(const char* path, std::string& full) override {
        if (path[0] == '/') {
            full = path;
            return true;
        }
        // Asked to allocate, so that a folder whose path is longer than
        // PATH_MAX is named too (glibc, macOS and the BSDs can).
        char* folder = ::getcwd(nullptr, 0);
        if (folder == nullptr) {
            return false;
        }
        const std::string in(folder);
        std::free(folder);
        full = std::string_view(path) == "." ? in : in + (in.back() == '/' ? "" : "/") + path;
        return true;
    }
};

}  // namespace

FileSystem& posix::file_system() {
    static PosixFileSystem files;
    return files;
}
