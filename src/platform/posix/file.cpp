// The definition file on POSIX: opened for appending without blocking,
// locked with flock, written at its end, flushed, cut back, and the room it
// has to grow.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/posix/posix_environment.h"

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

int fd_of(const AppendFile& file) {
    return static_cast<int>(file.handle);
}

// Flushes `fd` to stable storage. macOS's fsync stops at the drive's cache,
// which a power cut empties; F_FULLFSYNC goes through it, where the file
// system allows (some network ones do not, and then fsync is what there is).
// For a file's data, fdatasync skips the times that nobody needs back; a
// directory has only fsync.
bool sync_to_disk(int fd, bool data_only) {
#if ROWGEN_HAVE_F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return true;
    }
#endif
#if ROWGEN_HAVE_FDATASYNC
    if (data_only) {
        return ::fdatasync(fd) == 0;
    }
#endif
    (void)data_only;
    return ::fsync(fd) == 0;
}

// The directory that holds `path` as written.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OpenResult PosixEnvironment::open_append(const char* path, bool create_new, AppendFile& file,
                                         SystemError& error) {
    // Non-blocking, so that neither the open nor a write can wait where a
    // stop request would not end the wait; for a regular file it changes
    // nothing but that a lease being broken fails the open at once.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    file = AppendFile{};
    file.path = path;
    const int fd =
        create_new ? ::open(path, kFlags | O_CREAT | O_EXCL, 0666) : ::open(path, kFlags);
    if (fd < 0) {
        error = errno;
        struct stat st {};
        switch (error) {
            case EEXIST:
                return OpenResult::exists;
            case ENOENT:
                return OpenResult::missing;
            case ENXIO:
                return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode) ? OpenResult::no_reader
                                                                      : OpenResult::failed;
#if ROWGEN_LINUX_EXTRAS
            // Another program holds a lease and is being asked to give it up
            // (it has /proc/sys/fs/lease-break-time to do so).
            case EAGAIN:
                return OpenResult::let_go;
#endif
            default:
                return OpenResult::failed;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return OpenResult::failed;
    }
    file.handle = fd;
    file.regular = S_ISREG(st.st_mode);
    return OpenResult::opened;
}

NameKind PosixEnvironment::name_kind(const char* path, std::string& link_target) {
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

LockResult PosixEnvironment::try_lock(AppendFile& file, SystemError& error) {
    // Never a blocking flock: it cannot be woken by a signal that came just
    // before it began.
    if (::flock(fd_of(file), LOCK_EX | LOCK_NB) == 0) {
        return LockResult::taken;
    }
    error = errno;
    return error == EWOULDBLOCK || error == EINTR ? LockResult::busy : LockResult::failed;
}

NameCheck PosixEnvironment::check_named(const AppendFile& file, SystemError& error) {
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd_of(file), &mine) != 0) {
        error = errno;
        return NameCheck::failed;
    }
    if (::stat(file.path, &named) != 0 || named.st_dev != mine.st_dev ||
        named.st_ino != mine.st_ino) {
        return NameCheck::moved;
    }
    return NameCheck::same;
}

bool PosixEnvironment::length(const AppendFile& file, std::uint64_t& length, SystemError& error) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
        error = errno;
        return false;
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool PosixEnvironment::identity(const AppendFile& file, FileIdentity& identity,
                                SystemError& error) {
    struct stat st {};
    if (::fstat(fd_of(file), &st) != 0) {
        error = errno;
        return false;
    }
    identity = {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

AppendWrite PosixEnvironment::append(AppendFile& file, const char* data, std::size_t size,
                                     std::size_t& written, std::uint64_t& end, SystemError& error) {
    written = 0;
    end = kUnknownOffset;
    ssize_t n = 0;
    do {
        n = ::write(fd_of(file), data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = errno;
        return error == EAGAIN || error == EWOULDBLOCK ? AppendWrite::full : AppendWrite::failed;
    }
    written = static_cast<std::size_t>(n);
    if (file.regular && n > 0) {
        // With O_APPEND each write goes to the end of the file as it is
        // then, and leaves the offset just past its own bytes, even when
        // another program appended in between.
        const off_t at = ::lseek(fd_of(file), 0, SEEK_CUR);
        if (at < 0) {
            error = errno;
        } else {
            end = static_cast<std::uint64_t>(at);
        }
    }
    return AppendWrite::wrote;
}

bool PosixEnvironment::sync(AppendFile& file, SystemError& error) {
    if (!sync_to_disk(fd_of(file), true)) {
        error = errno;
        return false;
    }
    return true;
}

FolderSync PosixEnvironment::sync_folder(const AppendFile& file, SystemError& error) {
    // Where the name is a symbolic link, the entry that matters is the
    // file's own, in the directory that holds the file.
    char* real = ::realpath(file.path, nullptr);
    const std::string directory = directory_of(real != nullptr ? real : file.path);
    std::free(real);
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = errno;
        return error == EACCES ? FolderSync::not_allowed : FolderSync::failed;
    }
    const bool synced = sync_to_disk(dir, false);
    error = errno;
    ::close(dir);
    if (synced) {
        return FolderSync::synced;
    }
    return error == EINVAL ? FolderSync::not_supported : FolderSync::failed;
}

bool PosixEnvironment::cut_back(AppendFile& file, std::uint64_t length, SystemError& error) {
    if (::ftruncate(fd_of(file), static_cast<off_t>(length)) != 0) {
        error = errno;
        return false;
    }
    return true;
}

void PosixEnvironment::close(AppendFile& file) {
    if (file.handle >= 0) {
        // A close that reports an error changes nothing: the data is on
        // stable storage or taken back, and the descriptor is gone anyway.
        ::close(fd_of(file));
        file.handle = -1;
    }
}

UnsharedOpen PosixEnvironment::open_unshared(const char*, AppendFile&, SystemError&) {
    // Nothing here keeps another process out, or tells whether one has the
    // file open or is just opening it: a lease comes close, but a program
    // whose open waits for the lease to go still ends up with the file.
    return UnsharedOpen::not_supported;
}

bool PosixEnvironment::remove_when_closed(AppendFile&, SystemError& error) {
    error = ENOTSUP;
    return false;
}

bool PosixEnvironment::file_space(const AppendFile& file, FileSpace& space, SystemError& error) {
    struct statvfs st {};
    if (::fstatvfs(fd_of(file), &st) != 0) {
        error = errno;
        return false;
    }
    space.block_size = st.f_frsize;
    space.free_blocks = st.f_bavail;
    space.total_blocks = st.f_blocks;
    return true;
}

bool PosixEnvironment::file_size_limit(std::uint64_t& limit, SystemError& error) {
    struct rlimit size {};
    if (::getrlimit(RLIMIT_FSIZE, &size) != 0) {
        error = errno;
        return false;
    }
    limit = size.rlim_cur == RLIM_INFINITY ? kNoFileSizeLimit
                                           : static_cast<std::uint64_t>(size.rlim_cur);
    return true;
}

std::string PosixEnvironment::full_path(const char* path) {
    if (path[0] == '/') {
        return path;
    }
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) {
        return path;
    }
    const std::string in(folder);
    return in + (in.back() == '/' ? "" : "/") + path;
}
