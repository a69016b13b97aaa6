#include "dialogue/console.h"

#include <memory>
#include <new>
#include <streambuf>

#include "text/diagnostic.h"
#include "dialogue/input_buffer.h"
#include "os.h"

namespace {

// Standard output, kept until a flush, so that a whole menu goes out in one
// write.
class OutputBuffer : public std::streambuf {
  public:
    OutputBuffer() {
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
        OsError error = 0;
        if (size > 0 &&
            os_write_standard(StandardStream::output, data_, size, error) == IoResult::failed) {
            throw ConsoleError{"cannot write standard output: " + os_error_text(error)};
        }
    }

    char data_[8 * 1024];
};

// Standard error, unbuffered: each piece handed over goes out in one write,
// so a diagnostic composed first reaches the screen whole.
class ErrorBuffer : public std::streambuf {
  protected:
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        OsError ignored = 0;
        os_write_standard(StandardStream::error, data, static_cast<std::size_t>(size), ignored);
        return size;
    }

    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
};

// The three streams together, on the heap: the input buffer alone would
// take a large bite of a small stack.
struct Console {
    InputReading reading;
    InputBuffer in_buffer{standard_input(reading)};
    OutputBuffer out_buffer;
    ErrorBuffer err_buffer;
    std::istream in{&in_buffer};
    std::ostream out{&out_buffer};
    std::ostream err{&err_buffer};
};

}  // namespace

void show(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
        throw ConsoleError{"cannot write standard output"};
    }
}

void end_line_after_input_ended(std::ostream& out) {
    if (dynamic_cast<OutputBuffer*>(out.rdbuf()) != nullptr && os_input_end_leaves_line_open()) {
        show(out, "\n");
    }
}

unsigned word_code_page(std::istream& in) {
    const auto* buffer = dynamic_cast<const InputBuffer*>(in.rdbuf());
    if (buffer == nullptr) {
        return 0;
    }
    return buffer->reads_utf16() ? os_utf16_word_code_page() : os_word_code_page();
}

int run_on_console(Dialogue dialogue, void* context) {
    os_prepare_standard_streams();
    os_end_at_stop_requests();
    std::unique_ptr<Console> console(new (std::nothrow) Console);
    if (console == nullptr) {
        OsError ignored = 0;
        constexpr char kMessage[] = "rowgen: out of memory\n";
        os_write_standard(StandardStream::error, kMessage, sizeof kMessage - 1, ignored);
        return 1;
    }
    // Output passes on what its buffer throws instead of only turning bad,
    // so the reason reaches the message.
    console->out.exceptions(std::ios::badbit);
    int status = 1;
    try {
        status = dialogue(context, console->in, console->out, console->err);
    } catch (const std::bad_alloc&) {
        report(console->err, "out of memory");
    }
    // However the dialogue ended, the answers it did not use are left for
    // whatever reads the input next.
    console->in_buffer.pubsync();
    return status;
}
