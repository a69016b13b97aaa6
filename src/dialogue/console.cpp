#include "dialogue/console.h"

#include <memory>
#include <new>
#include <streambuf>

#include "dialogue/input_buffer.h"
#include "text/diagnostic.h"

namespace {

// How long a write to a full non-blocking stream waits before it tries
// again, in milliseconds.
constexpr int kFullStreamPauseMs = 10;

// Standard output, kept until a flush, so that a whole menu goes out in one
// write.
class OutputBuffer : public std::streambuf {
  public:
    explicit OutputBuffer(const Environment& env) : env_(env) {
        setp(data_, data_ + sizeof data_);
    }

  protected:
    int_type overflow(int_type c) override {
        write_out();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        write_out();
        return 0;
    }

  private:
    void write_out() {
        const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
        setp(data_, data_ + sizeof data_);
        SystemError error;
        if (size > 0 && !write_standard_all(env_, StandardStream::output, {data_, size}, error)) {
            throw ConsoleError{"cannot write standard output" +
                               (error.code != 0 ? ": " + error.text : std::string())};
        }
    }

    const Environment& env_;
    char data_[8 * 1024];
};

// Standard error, unbuffered: each piece handed over goes out in one write,
// so a diagnostic composed first reaches the screen whole.
class ErrorBuffer : public std::streambuf {
  public:
    explicit ErrorBuffer(const Environment& env) : env_(env) {}

  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        SystemError ignored;
        write_standard_all(env_, StandardStream::error, {data, static_cast<std::size_t>(size)},
                           ignored);
        return size;
    }

    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }

  private:
    const Environment& env_;
};

// The three streams together, on the heap: the input buffer alone would
// take a large bite of a small stack.
struct ConsoleStreams {
    explicit ConsoleStreams(const Environment& env)
        : in_buffer(env), out_buffer(env), err_buffer(env) {}
    InputBuffer in_buffer;
    OutputBuffer out_buffer;
    ErrorBuffer err_buffer;
    std::istream in{&in_buffer};
    std::ostream out{&out_buffer};
    std::ostream err{&err_buffer};
};

// Writes all `size` bytes as they stand, however many calls that takes.
bool write_bytes(const Environment& env, StandardStream stream, const char* data, std::size_t size,
                 SystemError& error, Patience patience, bool& any_went) {
    bool full = false;
    while (size > 0) {
        // Once a stop request has come, or where the text may not hold the
        // program up, each call waits a bounded time and the write is given
        // up after it.
        const bool bounded =
            patience != Patience::full || env.stops.request().kind != StopRequest::Kind::none;
        int wait_ms = full ? kFullStreamPauseMs : -1;
        if (bounded) {
            wait_ms = patience == Patience::none && !any_went ? 0 : kStopWriteGraceMs;
        }
        std::size_t written = 0;
        switch (env.streams.write(stream, data, size, wait_ms, written, error)) {
            case StreamWrite::wrote:
                data += written;
                size -= written;
                full = false;
                any_went = true;
                break;
            case StreamWrite::again:
            case StreamWrite::timed_out:
                // Bytes that a wait gave up on may still go out later (a
                // Windows write left to its thread), so they are never
                // written again once the write is given up.
                if (bounded || env.stops.request().kind != StopRequest::Kind::none) {
                    error = SystemError{};
                    return false;
                }
                full = true;
                break;
            case StreamWrite::failed:
                return false;
        }
    }
    return true;
}

}  // namespace

bool write_standard_all(const Environment& env, StandardStream stream, std::string_view text,
                        SystemError& error, Patience patience) {
    bool any_went = false;
    const std::string_view line_end = env.streams.line_end();
    if (line_end == "\n") {
        return write_bytes(env, stream, text.data(), text.size(), error, patience, any_went);
    }
    // Each line end grown in a piece on the stack, so that even "out of
    // memory" can be told.
    char piece[4096];
    while (!text.empty()) {
        std::size_t used = 0;
        std::size_t taken = 0;
        while (taken < text.size() && used + line_end.size() <= sizeof piece) {
            if (text[taken] == '\n') {
                line_end.copy(piece + used, line_end.size());
                used += line_end.size();
            } else {
                piece[used++] = text[taken];
            }
            ++taken;
        }
        if (!write_bytes(env, stream, piece, used, error, patience, any_went)) {
            return false;
        }
        text.remove_prefix(taken);
    }
    return true;
}

void show(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        throw ConsoleError{"cannot write standard output"};
    }
}

int run_on_console(const Environment& env, const Dialogue& dialogue) {
    std::unique_ptr<ConsoleStreams> console(new (std::nothrow) ConsoleStreams(env));
    if (console == nullptr) {
        SystemError ignored;
        write_standard_all(env, StandardStream::error, "rowgen: out of memory\n", ignored);
        return 1;
    }
    // Output passes on what its buffer throws instead of only turning bad,
    // so the reason reaches the message.
    console->out.exceptions(std::ios::badbit);
    StandardStreams streams{console->in_buffer, console->in, console->out, console->err};
    int status = 1;
    try {
        status = dialogue(streams);
    } catch (const std::bad_alloc&) {
        report(console->err, "out of memory");
    }
    // However the dialogue ended, the answers it did not use are left for
    // whatever reads the input next.
    console->in_buffer.pubsync();
    return status;
}
