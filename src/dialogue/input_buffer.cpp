#include "dialogue/input_buffer.h"

#include <cstring>
#include <string_view>

#include "dialogue/console.h"

namespace {

using Encoding = InputBuffer::Encoding;

struct Mark {
    std::string_view bytes;
    Encoding encoding;
    ByteOrder order;
};

// The longest first: UTF-32's little-endian mark begins with UTF-16's.
constexpr Mark kMarks[] = {
    {{"\xff\xfe\0\0", 4}, Encoding::utf32, ByteOrder::little_endian},
    {{"\0\0\xfe\xff", 4}, Encoding::utf32, ByteOrder::big_endian},
    {kByteOrderMark, Encoding::bytes, ByteOrder::little_endian},
    {"\xff\xfe", Encoding::utf16, ByteOrder::little_endian},
    {"\xfe\xff", Encoding::utf16, ByteOrder::big_endian},
};

// The mark that the `size` bytes at `data` start with, or nullptr.
const Mark* mark_at(const char* data, std::size_t size) {
    for (const Mark& mark : kMarks) {
        if (size >= mark.bytes.size() &&
            std::memcmp(data, mark.bytes.data(), mark.bytes.size()) == 0) {
            return &mark;
        }
    }
    return nullptr;
}

// True when the `size` bytes at `data` are the start of a mark, but not yet
// all of it.
bool may_become_mark(const char* data, std::size_t size) {
    for (const Mark& mark : kMarks) {
        if (size < mark.bytes.size() && std::memcmp(data, mark.bytes.data(), size) == 0) {
            return true;
        }
    }
    return false;
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0u) == 0x80u;
}

// "U+" and `value` in hexadecimal, at least four digits of it.
std::string code_point(std::uint32_t value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[value & 0xfu]);
        value >>= 4;
    } while (value != 0 || digits.size() < 4);
    return "U+" + digits;
}

}  // namespace

void InputBuffer::read_more(std::size_t& have) {
    for (;;) {
        std::size_t got = 0;
        SystemError error;
        switch (env_.streams.read_input(data_ + have, sizeof data_ - have, got, error)) {
            case InputRead::got:
                if (console_ && !inside_line_ && data_[have] == '\x1a') {
                    ended_ = true;  // Ctrl-Z, and Enter after it
                    return;
                }
                inside_line_ = data_[have + got - 1] != '\n';
                have += got;
                return;
            case InputRead::ended:
                ended_ = true;
                return;
            case InputRead::again:
                // A non-blocking input with nothing yet, or a console read
                // that Ctrl-C broke. Until stop requests are caught, its
                // handler ends the process, and if the event is ignored the
                // user may type on; once they are, the request ends the input.
                if (env_.stops.request().kind != StopRequest::Kind::none) {
                    ended_ = true;
                    return;
                }
                env_.streams.wait_for_input(kInputPauseMs);
                break;
            case InputRead::failed:
                throw ConsoleError{"cannot read standard input: " + error.text};
        }
    }
}

void InputBuffer::malformed(const std::string& what) const {
    throw ConsoleError{std::string("cannot read standard input: malformed ") +
                       (encoding_ == Encoding::utf16 ? "UTF-16" : "UTF-32") + " at offset " +
                       std::to_string(offset_) + ": " + what};
}

void InputBuffer::wait_for_line() {
    setg(data_, data_, data_);
    ended_ = false;
    inside_line_ = false;
    for (;;) {
        std::size_t have = 0;
        read_more(have);
        if (ended_ || std::memchr(data_, '\n', have) != nullptr) {
            return;
        }
    }
}

InputBuffer::int_type InputBuffer::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (at_start_) {
        at_start_ = false;
        return begin();
    }
    if (reads_text()) {
        return decode_more();
    }
    std::size_t have = 0;
    if (!ended_) {
        read_more(have);
    }
    setg(data_, data_, data_ + have);
    return have == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
}

InputBuffer::int_type InputBuffer::begin() {
    // A file that an earlier program read part of: the mark at its own
    // start says how all of it is encoded, the part left to this run too.
    char start[4];
    std::size_t got = 0;
    if (env_.streams.read_input_start(start, sizeof start, got, offset_)) {
        const Mark* mark = mark_at(start, got);
        if (mark != nullptr && mark->encoding != Encoding::bytes) {
            encoding_ = mark->encoding;
            order_ = mark->order;
            // Its characters start at multiples of the unit.
            misaligned_ = offset_ % unit() != 0;
            return decode_more();
        }
    }
    std::size_t have = 0;
    read_more(have);
    // A short first read may hold only the start of a mark: read on until
    // the mark is whole or the input differs or ends.
    while (!ended_ && may_become_mark(data_, have)) {
        read_more(have);
    }
    const Mark* mark = mark_at(data_, have);
    if (mark != nullptr && mark->encoding != Encoding::bytes) {
        encoding_ = mark->encoding;
        order_ = mark->order;
        raw_at_ = mark->bytes.size();
        raw_end_ = have;
        offset_ += raw_at_;
        return decode_more();
    }
    const std::size_t first = mark != nullptr ? mark->bytes.size() : 0;
    setg(data_, data_ + first, data_ + have);
    if (first == have) {
        // Nothing, or nothing but the mark: the end, or the next block.
        return ended_ ? traits_type::eof() : underflow();
    }
    return traits_type::to_int_type(*gptr());
}

InputBuffer::int_type InputBuffer::decode_more() {
    if (misaligned_) {
        malformed("the input starts in the middle of a character");
    }
    for (;;) {
        const TextDecoded decoded = (encoding_ == Encoding::utf16 ? decode_utf16 : decode_utf32)(
            data_ + raw_at_, raw_end_ - raw_at_, order_, text_, sizeof text_);
        raw_at_ += decoded.used;
        offset_ += decoded.used;
        if (decoded.written > 0) {
            setg(text_, text_, text_ + decoded.written);
            return traits_type::to_int_type(*gptr());
        }
        if (decoded.malformed != 0) {
            malformed(
                (encoding_ == Encoding::utf16 ? "unpaired surrogate " : "invalid character ") +
                code_point(decoded.malformed));
        }
        if (ended_) {
            if (raw_at_ == raw_end_) {
                return traits_type::eof();
            }
            malformed("the input ends in the middle of a character");
        }
        // At most the start of one character is left: keep it, and read
        // the rest after it.
        const std::size_t left = raw_end_ - raw_at_;
        std::memmove(data_, data_ + raw_at_, left);
        raw_at_ = 0;
        raw_end_ = left;
        read_more(raw_end_);
    }
}

int InputBuffer::sync() {
    if (!reads_text()) {
        const std::size_t unused = static_cast<std::size_t>(egptr() - gptr());
        if (unused > 0 && unused <= kMostUnread && env_.streams.unread_input(unused)) {
            setg(data_, data_, data_);
            // The bytes handed back are still to be read, and the end after them.
            ended_ = false;
        }
        return 0;
    }
    // The text not yet taken goes back as the UTF-16 or UTF-32 it came
    // from, together with the bytes not yet decoded. Of a character partly
    // taken the rest stays here, and only what follows it goes back.
    const char* whole = gptr();
    while (whole < egptr() && is_continuation(*whole)) {
        ++whole;
    }
    const std::size_t undecoded = raw_end_ - raw_at_;
    const std::size_t unused = (encoding_ == Encoding::utf16 ? utf16_size_of : utf32_size_of)(
                                   whole, static_cast<std::size_t>(egptr() - whole)) +
                               undecoded;
    if (unused > 0 && unused <= kMostUnread && env_.streams.unread_input(unused)) {
        const std::size_t kept = static_cast<std::size_t>(whole - gptr());
        if (kept > 0) {
            // Before any text was decoded (malformed from its first
            // character) there is no get area: gptr() is null.
            std::memmove(text_, gptr(), kept);
        }
        setg(text_, text_, text_ + kept);
        offset_ = offset_ + undecoded - unused;
        raw_at_ = 0;
        raw_end_ = 0;
        ended_ = false;
    }
    return 0;
}
