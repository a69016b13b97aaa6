#include "definition_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "credits.h"

namespace {

// Every write call has a fixed cost besides its bytes, a high one on a
// virtual machine: with 128 KiB the calls are rare enough (64 KiB was 7%
// slower into tmpfs, 256 KiB no faster) and the buffer still sits in the
// cache.
constexpr std::size_t kBufferSize = 128 * 1024;

// Longest object line: two 11-character coordinates, the image name and the
// layer and mode words at full capacity, two more integers, six commas and
// CR LF.
constexpr std::size_t kMaxIntChars = 11;
constexpr std::size_t kMaxTail = 1 + (kNameCapacity - 1) + 1 + (kWordCapacity - 1) + 1 +
                                 (kWordCapacity - 1) + 1 + kMaxIntChars + 1 + kMaxIntChars + 2;
constexpr std::size_t kMaxObjectLine = kMaxIntChars + 1 + kMaxIntChars + kMaxTail;
static_assert(kMaxObjectLine < kBufferSize, "an object line must fit the buffer");

// The object-line loop stores whole blocks (digits eight at a time, the line
// tail in 64-byte pieces) and may write up to this far past the text it
// means; only the text is ever flushed.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kSlack = kBlock;

struct Output {
    int fd;
    const volatile std::sig_atomic_t* stop;
    std::size_t used;
    WriteResult result;
    char data[kBufferSize + kSlack];
};

bool stop_requested(Output& out) {
    if (out.stop != nullptr && *out.stop != 0) {
        out.result.status = WriteStatus::interrupted;
        out.result.signal = *out.stop;
        return true;
    }
    return false;
}

// Writes the buffer out. Returns false when writing must end: a failed
// write, or a stop request.
bool flush(Output& out) {
    std::size_t done = 0;
    while (done < out.used) {
        const ssize_t n = ::write(out.fd, out.data + done, out.used - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            if (stop_requested(out)) {
                return false;
            }
            continue;
        }
        out.result.status = WriteStatus::failed;
        out.result.error = errno;
        out.result.step = "write";
        return false;
    }
    out.used = 0;
    return !stop_requested(out);
}

// The put helpers append at `at` and return the new end; callers make sure
// the text fits.
char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// kFourDigits[i] holds i as four ASCII digits, zero-padded ("0042" for 42),
// the first digit in the lowest byte so that a little-endian store writes
// them in reading order.
static_assert(std::endian::native == std::endian::little);
constexpr std::array<std::uint32_t, 10000> kFourDigits = [] {
    std::array<std::uint32_t, 10000> table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
        table[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 |
                   ('0' + i % 10) << 24;
    }
    return table;
}();

constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits of n, 1 for 0. As 1233 / 4096 is just above
// log10(2), t is either m's digit count or one less; comparing m with 10^t
// tells which.
int digit_count(std::uint32_t n) {
    const std::uint32_t m = n | 1;  // 0 has one digit, like 1
    const int t = std::bit_width(m) * 1233 >> 12;
    return t + (m >= kPowersOfTen[t]);
}

// Writes value in decimal, as std::to_chars does, and returns the end. Its
// stores are whole words: up to 7 bytes past the end are overwritten.
// The last eight digits come from two table entries; the length is worked
// out apart from them, so the next line's position does not wait for the
// digits. Inline: a call per number costs the object-line loop a third.
inline char* put_int(char* at, std::int32_t value) {
    std::uint32_t n = static_cast<std::uint32_t>(value);
    if (value < 0) {
        *at++ = '-';
        n = 0 - n;
    }
    const int length = digit_count(n);
    int last_length = length;  // how many of the last eight digits are written
    if (length > 8) {
        // Numbers from 10^8 up have one or two digits more, 1 to 42, in front.
        const std::uint32_t front = kFourDigits[n / 100'000'000] >> (8 * (12 - length));
        std::memcpy(at, &front, 4);
        n %= 100'000'000;
        last_length = 8;
    }
    std::uint64_t digits = kFourDigits[n / 10000] | std::uint64_t{kFourDigits[n % 10000]} << 32;
    digits >>= 8 * (8 - last_length);  // drops the leading zeros
    std::memcpy(at + length - last_length, &digits, 8);
    return at + length;
}

// Everything in front of the object lines: comment line, OutFile, File and
// the two section heads. Far below the buffer's size.
char* put_header(char* at, const GeneratorSettings& s) {
    at = put(at, ";This File was created using ");
    at = put(at, kProgramTitle);
    at = put(at, " ");
    at = put(at, kProgramCredit);
    at = put(at, ", ");
    at = put(at, kLicenceName);
    at = put(at, "\r\n\r\n\r\n");
    at = put(at, "OutFile=");
    at = put(at, kOutFileValue);
    at = put(at, "\r\n\r\n\r\n");
    at = put(at, "File=");
    at = put(at, s.object_name);
    at = put(at, "\r\n\r\n\r\n");
    at = put(at, "[objectimages]\r\n");
    at = put(at, s.image_name);
    at = put(at, "=");
    at = put(at, s.object_name);
    at = put(at, "\r\n\r\n\r\n");
    return put(at, "[mapobjects]\r\n");
}

// The part of an object line after its coordinates; at most kMaxTail bytes.
char* put_line_tail(char* at, const GeneratorSettings& s) {
    at = put(at, ",");
    at = put(at, s.image_name);
    at = put(at, ",");
    at = put(at, s.layer);
    at = put(at, ",");
    at = put(at, s.mode);
    at = put(at, ",");
    at = put_int(at, s.display_time);
    at = put(at, ",");
    at = put_int(at, s.object_id);
    return put(at, "\r\n");
}

// Closes fd and undoes this run's bytes: unlinks a file the run created,
// otherwise cuts it back to `length`. Records a failure to do so in result.
void restore(const char* path, int fd, bool created, const struct stat& before,
             WriteResult& result) {
    int rc = 0;
    if (created) {
        rc = ::unlink(path);
    } else if (S_ISREG(before.st_mode)) {
        rc = fd >= 0 ? ::ftruncate(fd, before.st_size) : ::truncate(path, before.st_size);
    }
    if (rc != 0) {
        result.restored = false;
        result.restore_error = errno;
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

WriteResult open_failure(int error) {
    WriteResult result;
    result.status = WriteStatus::failed;
    result.error = error;
    result.step = "open";
    return result;
}

// The handler may only touch a lock-free flag, so that is all it does; the
// writing loop notices it between buffer flushes.
volatile std::sig_atomic_t caught_signal = 0;

extern "C" void catch_signal(int signal_number) {
    caught_signal = signal_number;
}

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

}  // namespace

std::int32_t add_step(std::int32_t value, std::int32_t step) {
    // Unsigned addition wraps by definition and the conversion back is
    // modulo 2^32, so this is two's-complement wrapping without overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                     static_cast<std::uint32_t>(step));
}

WriteResult write_definition(int fd, const GeneratorSettings& settings,
                             const volatile std::sig_atomic_t* stop) {
    Output out{fd, stop, 0, WriteResult{}, {}};
    if (stop_requested(out)) {
        return out.result;
    }
    out.used = static_cast<std::size_t>(put_header(out.data, settings) - out.data);

    // Everything after the coordinates is the same on every line, so it is
    // formatted once here instead of once per object.
    char tail[kMaxTail + kBlock] = {};
    const std::size_t tail_size = static_cast<std::size_t>(put_line_tail(tail, settings) - tail);

    // Stores into the buffer could alias the settings as far as the compiler
    // knows, so the loop works on copies, and on a pointer of its own.
    const std::int32_t add_x = settings.add_x;
    const std::int32_t add_y = settings.add_y;
    const std::int32_t line_count = settings.line_count;
    char* const last_start = out.data + kBufferSize - kMaxObjectLine;

    // The first object lies two steps past the start.
    std::int32_t x = add_step(settings.x_coord, add_x);
    std::int32_t y = add_step(settings.y_coord, add_y);
    char* at = out.data + out.used;
    for (std::int32_t i = 0; i < line_count; ++i) {
        x = add_step(x, add_x);
        y = add_step(y, add_y);
        if (at > last_start) {
            out.used = static_cast<std::size_t>(at - out.data);
            if (!flush(out)) {
                return out.result;
            }
            at = out.data;
        }
        at = put_int(at, x);
        *at++ = ',';
        at = put_int(at, y);
        // Fixed-size copies compile to a few vector moves, where one copy of
        // a run-time length is a library call.
        for (std::size_t k = 0; k < tail_size; k += kBlock) {
            std::memcpy(at + k, tail + k, kBlock);
        }
        at += tail_size;
    }
    out.used = static_cast<std::size_t>(at - out.data);
    flush(out);
    return out.result;
}

WriteResult append_definition(const char* path, const GeneratorSettings& settings,
                              const volatile std::sig_atomic_t* stop) {
    // Knowing whether this run created the file tells how to undo it: a new
    // file is removed again, an old one is cut back to its earlier length.
    int fd = -1;
    bool created = false;
    for (;;) {
        fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
        }
        if (fd >= 0 || errno != EINTR) {
            break;
        }
        // Opening a FIFO blocks until a reader comes; a signal ends the wait.
        if (stop != nullptr && *stop != 0) {
            WriteResult result;
            result.status = WriteStatus::interrupted;
            result.signal = *stop;
            return result;
        }
    }
    if (fd < 0) {
        return open_failure(errno);
    }

    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        const int error = errno;
        WriteResult result = open_failure(error);
        restore(path, fd, created, before, result);
        return result;
    }

    WriteResult result = write_definition(fd, settings, stop);
    if (result.status != WriteStatus::ok) {
        restore(path, fd, created, before, result);
        return result;
    }
    if (::close(fd) != 0) {
        result.status = WriteStatus::failed;
        result.error = errno;
        result.step = "close";
        restore(path, -1, created, before, result);
    }
    return result;
}

int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err) {
    out << "\nGenerating...\n\n" << std::flush;

    // Termination requests are caught, so that the copy can be undone before
    // the program ends. A signal the program was started with ignored (under
    // nohup, say) stays ignored. Past a file size limit the kernel sends
    // SIGXFSZ, whose default action would end the program with the copy half
    // written; ignored, the write fails with EFBIG and is undone instead.
    struct sigaction earlier[std::size(kWatchedSignals)] = {};
    caught_signal = 0;
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        const int signal_number = kWatchedSignals[i];
        ::sigaction(signal_number, nullptr, &earlier[i]);
        if (earlier[i].sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction now {};
        now.sa_handler = signal_number == SIGXFSZ ? SIG_IGN : catch_signal;
        sigemptyset(&now.sa_mask);
        now.sa_flags = 0;  // no SA_RESTART: a blocked open or write must return
        ::sigaction(signal_number, &now, nullptr);
    }

    const WriteResult result = append_definition(kDefinitionFileName, settings, &caught_signal);

    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        ::sigaction(kWatchedSignals[i], &earlier[i], nullptr);
    }

    int status = 0;
    switch (result.status) {
        case WriteStatus::ok:
            return 0;
        case WriteStatus::failed:
            err << "rowgen: cannot " << result.step << ' ' << kDefinitionFileName << ": "
                << std::strerror(result.error) << '\n';
            status = 1;
            break;
        case WriteStatus::interrupted:
            err << "rowgen: stopped by signal " << result.signal << " ("
                << ::strsignal(result.signal) << ") while writing " << kDefinitionFileName << '\n';
            status = 128 + result.signal;
            break;
    }
    if (!result.restored) {
        err << "rowgen: cannot restore " << kDefinitionFileName << ": "
            << std::strerror(result.restore_error) << '\n';
    }
    err.flush();
    return status;
}
