// The lock that `flock FILE rowgen` hands down, as Linux shows it in /proc:
// every descriptor of this process, and the locks of each open file
// description. Built where ROWGEN_LINUX_EXTRAS is on; elsewhere
// inherited_lock_none.cpp says that no system call can tell.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/posix_rooms.h"

namespace {

// Reads all of a small file of /proc into `text`; false when it cannot.
bool read_small_file(const std::string& path, std::string& text, SystemError& error) {
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = posix::last_error();
        return false;
    }
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(in, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        text.append(chunk, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    if (n != 0) {
        error = posix::last_error();
    }
    ::close(in);
    return n == 0;
}

// The flock lock that the open file description behind `fd` holds, from
// its lines in /proc/self/fdinfo such as "lock:\t1: FLOCK  ADVISORY  WRITE
// 4242 fe:00:1234 0 EOF". Asking flock itself is no way to find out: on a
// description that holds a shared lock it would swap that lock for
// another, and not atomically.
InheritedLock flock_held_by(int fd, SystemError& error) {
    std::string text;
    if (!read_small_file("/proc/self/fdinfo/" + std::to_string(fd), text, error)) {
        return InheritedLock::unknown;
    }
    InheritedLock held = InheritedLock::none;
    for (std::size_t at = text.find("lock:"); at != std::string::npos;
         at = text.find("lock:", at + 1)) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            std::string_view(text).substr(at, end == std::string::npos ? end : end - at);
        if (line.find(" FLOCK ") == std::string_view::npos) {
            continue;
        }
        if (line.find(" WRITE ") != std::string_view::npos) {
            return InheritedLock::exclusive;
        }
        held = InheritedLock::shared;
    }
    return held;
}

}  // namespace

InheritedLock posix::inherited_lock(int fd, SystemError& error) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
        error = posix::last_error();
        return InheritedLock::unknown;
    }
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        error = posix::last_error();
        return InheritedLock::unknown;
    }
    // The program opens no other descriptor on the file, so any other was
    // handed down by whoever started it.
    InheritedLock held = InheritedLock::none;
    while (held != InheritedLock::exclusive) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                error = posix::last_error();
                held = InheritedLock::unknown;
            }
            break;
        }
        char* end = nullptr;
        const long other = std::strtol(entry->d_name, &end, 10);
        struct stat st {};
        if (end == entry->d_name || *end != '\0' || other == fd || other == ::dirfd(dir) ||
            ::fstat(static_cast<int>(other), &st) != 0 || st.st_dev != mine.st_dev ||
            st.st_ino != mine.st_ino) {
            continue;
        }
        const InheritedLock this_one = flock_held_by(static_cast<int>(other), error);
        if (this_one != InheritedLock::none) {
            held = this_one;
        }
    }
    ::closedir(dir);
    return held;
}
