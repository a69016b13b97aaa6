#include "input_buffer.h"

#include <cstring>

#include "console.h"

namespace {

IoResult read_standard_input(void* context, char* data, std::size_t capacity, std::size_t& got,
                             OsError& error) {
    return os_read_input(*static_cast<InputReading*>(context), data, capacity, got, error);
}

bool unread_standard_input(void*, std::size_t count) {
    return os_unread_input(count);
}

constexpr std::size_t kMarkSize = sizeof kByteOrderMark - 1;

}  // namespace

InputSource standard_input(InputReading& reading) {
    return {&reading, read_standard_input, unread_standard_input};
}

void InputBuffer::read_more(std::size_t& have) {
    std::size_t got = 0;
    OsError error = 0;
    switch (source_.read_input(source_.context, data_ + have, sizeof data_ - have, got, error)) {
        case IoResult::done:
            have += got;
            return;
        case IoResult::end:
            break;
        case IoResult::failed:
            throw ConsoleError{"cannot read standard input: " + os_error_text(error)};
    }
    ended_ = true;
}

InputBuffer::int_type InputBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    std::size_t have = 0;
    if (!ended_) {
        read_more(have);
    }
    std::size_t first = 0;
    if (at_start_) {
        // A short first read may hold only the start of the mark: read on
        // until the three bytes are there or the input differs or ends.
        while (!ended_ && have < kMarkSize && std::memcmp(data_, kByteOrderMark, have) == 0) {
            read_more(have);
        }
        if (have >= kMarkSize && std::memcmp(data_, kByteOrderMark, kMarkSize) == 0) {
            first = kMarkSize;
        }
        at_start_ = false;
    }
    setg(data_, data_ + first, data_ + have);
    if (first == have) {
        // Nothing, or nothing but the mark: the end, or the next block.
        return ended_ ? traits_type::eof() : underflow();
    }
    return traits_type::to_int_type(*gptr());
}

int InputBuffer::sync() {
    const std::size_t unused = static_cast<std::size_t>(egptr() - gptr());
    if (unused > 0 && source_.unread_input(source_.context, unused)) {
        setg(data_, data_, data_);
        // The bytes handed back are still to be read, and the end after them.
        ended_ = false;
    }
    return 0;
}
