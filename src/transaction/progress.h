// How far a long copy has got, shown on one line of standard error while a
// person watches it on a terminal, and rubbed out when the copy ends.
//
// A copy of a few hundred million lines is gigabytes and takes minutes;
// without a sign of life it looks hung. A short copy shows nothing, and
// neither does any copy when standard error is not a terminal, so that a
// script's standard error stays clean. Time comes in from the caller, so
// the rule runs the same against a test's clock.
#pragma once

#include <cstdint>
#include <string>

// A copy that ends sooner than this shows nothing, in milliseconds.
constexpr std::int64_t kQuietCopyMs = 1000;

// How often the line is drawn again, in milliseconds: a few times a second,
// often enough to look alive and rarely enough to cost nothing.
constexpr std::int64_t kProgressEveryMs = 250;

struct Progress {
    const char* path = "";
    bool wanted = false;        // standard error is a terminal
    std::uint64_t total = 0;    // the copy's length in bytes
    std::uint64_t done = 0;     // bytes written so far
    std::int64_t next_ms = -1;  // when the line is drawn next; -1 before the first byte
    std::size_t drawn = 0;      // the width of the line on the screen now, 0 for none
    int columns = 0;            // the terminal's width, 0 when unknown
    // The terminal obeys ESC [ J (Streams::erases_below): each line leaves
    // the cursor at its start and is rubbed out with everything below it,
    // so that nothing of it stays whatever the terminal's width became and
    // however it rewrapped the line. Elsewhere blanks rub it out.
    bool erases = false;
};

// A progress line for the copy of `total` bytes to `path`, begun at
// `now_ms`; `wanted` says whether it may be shown at all.
Progress start_progress(const char* path, bool wanted, std::uint64_t total, std::int64_t now_ms);

// True when the line is to be drawn at `now_ms`, so that the caller can
// measure the terminal's width first (`columns`) and only then.
bool progress_due(const Progress& progress, std::int64_t now_ms);

// Notes `written` more bytes at `now_ms`. Returns what to write to standard
// error, as it stands, without a line break: empty, or a carriage return and
// the line "rowgen: writing PATH: 42% (1.2 GB of 2.9 GB)", then what rubs
// out what a longer line before it left (blanks, or ESC [ J and a carriage
// return). Drawn first kQuietCopyMs after the start, then every
// kProgressEveryMs. On a terminal `columns` wide the line is shortened to
// fit short of its last column, so that it never wraps: first the sizes
// go, then "rowgen: writing ", then the end of the path; on one a column
// wide nothing fits, and nothing is drawn.
std::string progress_after(Progress& progress, std::uint64_t written, std::int64_t now_ms);

// Once every byte is written and the copy is flushed to stable storage,
// which can take seconds for a long copy: when a line is shown, returns
// what turns it into "rowgen: making PATH safe on disk", fitted likewise;
// else empty.
std::string progress_syncing(Progress& progress);

// Returns what rubs the line out, leaving the cursor at the start of an
// empty line, or empty when none is drawn; the line counts as gone then.
std::string progress_rubbed_out(Progress& progress);
