// The process's standard input, output and error as C++ streams, over the
// OS seam, and the one way the dialogue writes to its output.
//
// A stream that cannot be read or written is never mistaken for the end of
// the input or a quiet success: reading standard input and writing standard
// output throw ConsoleError, naming the stream and the system's reason.
// Standard error never throws; there is nowhere left to say that it failed.
#pragma once

#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "text/diagnostic.h"

// What failed, for one diagnostic line: "cannot read standard input: Is a
// directory".
struct ConsoleError {
    std::string message;
};

// Calls `body` and returns what it returns. When the console's streams fail
// inside it, writes the one line that says so on `err` and returns 1: the
// message of the ConsoleError that a stream's buffer threw, or "rowgen:
// cannot write standard output" for an output stream set to throw that only
// turned bad without saying why.
template <typename Body>
int reporting_console_failures(std::ostream& err, Body body) {
    try {
        return body();
    } catch (const ConsoleError& e) {
        report(err, e.message);
    } catch (const std::ios_base::failure&) {
        report(err, "cannot write standard output");
    }
    return 1;
}

// Writes `text` to `out` and flushes it, so that it is on the screen before
// the program waits. Throws ConsoleError when `out` fails, also when the
// stream only turned bad without throwing.
void show(std::ostream& out, std::string_view text);

// Call when the input has ended while the program waited after a text that
// ends without a line break (a number prompt). When `out` is the process's
// standard output and that is a terminal on which the cursor is still on
// the prompt's line (os_input_end_leaves_line_open), writes a line break, so
// that the shell's prompt starts on a line of its own. Writes nothing to any
// other stream, a pipe or a file. Throws ConsoleError as show() does.
void end_line_after_input_ended(std::ostream& out);

// The code page that the next word read from `in` is kept in (see
// WordEncoding in menu.h): when `in` reads the process's standard input
// (run_on_console), os_utf16_word_code_page() once that input has shown
// itself to be UTF-16 and os_word_code_page() otherwise; 0 for any other
// stream.
unsigned word_code_page(std::istream& in);

// `context` is the one given to run_on_console.
using Dialogue = int (*)(void* context, std::istream& in, std::ostream& out, std::ostream& err);

// Runs `dialogue` on the process's standard streams, with `context`, and
// returns its exit status. Closed standard streams are replaced by
// stand-ins first (see os_prepare_standard_streams), and a stop request ends
// the process at once until the dialogue catches them
// (os_end_at_stop_requests). Standard input is an InputBuffer
// (input_buffer.h), read only when the dialogue reads it: a byte order mark
// at its start is skipped, UTF-16 that one marks is read as UTF-8, and when
// the dialogue ends, however it ends, what was read ahead but not used is
// handed back to it (pubsync). Standard output is set to throw what its
// buffer throws. When the dialogue runs out of memory, prints "rowgen: out
// of memory" on standard error and returns 1.
int run_on_console(Dialogue dialogue, void* context);
