// The standard streams on POSIX: bytes as they stand, with no conversion,
// and the terminal questions.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/posix_rooms.h"

namespace {

int descriptor_of(StandardStream stream) {
    switch (stream) {
        case StandardStream::input:
            return STDIN_FILENO;
        case StandardStream::output:
            return STDOUT_FILENO;
        case StandardStream::error:
            break;
    }
    return STDERR_FILENO;
}

bool input_is_regular_file() {
    struct stat st {};
    return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
}

class PosixStreams final : public Streams {
  public:
    PosixStreams() {
        for (int fd = 0; fd <= 2; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
                // Opened the wrong way round, so that using it fails as a
                // closed stream would. The lowest free descriptor is `fd`.
                ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            }
        }
    }

    bool is_terminal(StandardStream stream) override {
        return ::isatty(descriptor_of(stream)) == 1;
    }

    int terminal_width(StandardStream stream) override {
        winsize size{};
        if (::ioctl(descriptor_of(stream), TIOCGWINSZ, &size) != 0) {
            return 0;
        }
        return size.ws_col;
    }

    bool erases_below(StandardStream stream) override {
        // Every terminal of these systems does, but one that says it is
        // dumb (an editor's shell buffer, a build tool's log).
        const char* type = std::getenv("TERM");
        return is_terminal(stream) && type != nullptr && *type != '\0' &&
               std::string_view(type) != "dumb";
    }

    std::string_view line_end() override {
        return "\n";
    }

    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        ssize_t n = 0;
        do {
            n = ::read(STDIN_FILENO, data, capacity);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return InputRead::got;
        }
        if (n == 0) {
            return InputRead::ended;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return InputRead::again;
        }
        error = posix::last_error();
        return InputRead::failed;
    }

    void wait_for_input(int milliseconds) override {
        posix::wait_ready(STDIN_FILENO, POLLIN, milliseconds);
    }

    bool unread_input(std::size_t count) override {
        // A pipe or terminal has no position to go back to, and a device's
        // would mean nothing.
        return input_is_regular_file() &&
               ::lseek(STDIN_FILENO, -static_cast<off_t>(count), SEEK_CUR) >= 0;
    }

    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& position) override {
        if (!input_is_regular_file()) {
            return false;
        }
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (at <= 0) {
            return false;
        }
        const ssize_t n = ::pread(STDIN_FILENO, data, size, 0);
        if (n < 0) {
            return false;
        }
        got = static_cast<std::size_t>(n);
        position = static_cast<std::uint64_t>(at);
        return true;
    }

    StreamWrite write(StandardStream stream, const char* data, std::size_t size, int wait_ms,
                      std::size_t& written, SystemError& error) override {
        const int fd = wait_ms >= 0 ? without_blocking(stream) : descriptor_of(stream);
        if (wait_ms >= 0) {
            // Not wait_ready: a bounded wait is what a write gets once a
            // stop request is pending, which would end that wait at once.
            pollfd ready{fd, POLLOUT, 0};
            const int answer = ::poll(&ready, 1, wait_ms);
            if (answer < 0 && errno == EINTR) {
                return StreamWrite::again;
            }
            if (answer == 0) {
                return StreamWrite::timed_out;
            }
        }
        // A signal breaks a write that waits on a full pipe (the handlers
        // take no SA_RESTART), so that the caller can look at the stop
        // request.
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            written = static_cast<std::size_t>(n);
            return StreamWrite::wrote;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return StreamWrite::again;
        }
        error = n < 0 ? posix::last_error() : system_error(EIO, std::strerror(EIO));
        return StreamWrite::failed;
    }

  private:
    // A write with a time limit must not block once it has begun: a
    // terminal stopped by Ctrl-S takes nothing, yet says it has room, and a
    // write to it waits until Ctrl-Q. A terminal is therefore opened again
    // for such writes, without blocking: a descriptor of its own, whose
    // O_NONBLOCK no other program that shares the terminal sees (setting it
    // on the shared one would make the shell's reads fail). Anything else,
    // or a terminal that cannot be opened again, is written as it is.
    int without_blocking(StandardStream stream) {
        const int fd = descriptor_of(stream);
        int& twin = twins_[static_cast<int>(stream)];
        if (twin == kNotOpened) {
            const char* name = ::isatty(fd) == 1 ? ::ttyname(fd) : nullptr;
            twin =
                name != nullptr ? ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
        }
        return twin >= 0 ? twin : fd;
    }

    static constexpr int kNotOpened = -2;
    int twins_[3] = {kNotOpened, kNotOpened, kNotOpened};
};

}  // namespace

Streams& posix::streams() {
    static PosixStreams streams;
    return streams;
}
