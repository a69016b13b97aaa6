// The process's standard input, output and error as C++ streams, over the
// environment, and the one way the dialogue writes to its output.
//
// A stream that cannot be read or written is never mistaken for the end of
// the input or a quiet success: reading standard input and writing standard
// output throw ConsoleError, naming the stream and the system's reason.
// Standard error never throws; there is nowhere left to say that it failed.
#pragma once

#include <cstddef>
#include <functional>
#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/environment.h"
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

// How long a write to standard output or error may wait, once a stop
// request has come, before it is given up: a stream that has room takes a
// line in far less, and one that nobody reads must not keep the process
// from ending.
constexpr int kStopWriteGraceMs = 100;

// How long writing a piece of text may wait for the stream to take it.
enum class Patience {
    // For as long as the stream needs: the dialogue, and lines that hold
    // nobody up. A stop request ends the wait, and from then on each call
    // waits at most kStopWriteGraceMs.
    full,
    // Each call at most kStopWriteGraceMs: a line told while this run waits
    // for the file or holds its lock, which a terminal stopped by Ctrl-S
    // must not make this run miss its turn for, nor every run queued on the
    // file wait for.
    grace,
    // Only what the stream takes at once, and the rest of it as `grace`: a
    // progress line, which the next one replaces anyway.
    none,
};

// Writes all of `text` to `stream`, each "\n" as the system's line end
// (Streams::line_end), however many calls that takes, waiting while a
// non-blocking stream is full, as `patience` allows. False when the stream
// failed (`error` says why) or the write was given up (`error` has code 0;
// how much of the text went out is then unknown).
bool write_standard_all(const Environment& env, StandardStream stream, std::string_view text,
                        SystemError& error, Patience patience = Patience::full);

class InputBuffer;

// The process's standard streams, as the dialogue gets them.
struct StandardStreams {
    InputBuffer& input;  // the buffer behind `in`, which knows how it is encoded
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// What runs on the streams; returns the exit status.
using Dialogue = std::function<int(StandardStreams& streams)>;

// Runs `dialogue` on the process's standard streams and returns its exit
// status. Standard input is an InputBuffer (input_buffer.h), read only when the
// dialogue reads it; when the dialogue ends, however it ends, what was read
// ahead but not used is handed back to it (pubsync). Standard output is kept
// until a flush and set to throw what its buffer throws; standard error
// goes out at once, each piece in one write. When the dialogue runs out of
// memory, prints "rowgen: out of memory" on standard error and returns 1.
int run_on_console(const Environment& env, const Dialogue& dialogue);
