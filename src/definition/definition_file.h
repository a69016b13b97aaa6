// The layout of one copy of the definition file: the comment line, the
// OutFile and File entries, the [objectimages] section and the [mapobjects]
// section with one line per object, every line ending in CR LF.
//
// A copy of any length streams through one fixed buffer, so memory stays
// flat however many object lines are written. Nothing here touches a file:
// the bytes go to a sink (file_transaction.h has the one that appends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "definition/settings.h"

// The file that option 6 appends to, in the current working directory.
constexpr char kDefinitionFileName[] = "Example.ini";

// The value written as the OutFile entry; it is lower case on purpose.
constexpr char kOutFileValue[] = "example.ini";

// Returns value + step, wrapping around in two's complement when the sum
// leaves the 32-bit range (2147483647 + 1 gives -2147483648). Never undefined.
std::int32_t add_step(std::int32_t value, std::int32_t step);

// The coordinate of the first object of a row that starts at `start` and
// moves by `step`: two steps past the start, not on it and not one step past
// it, as files made by hand for the game have it. The k-th object lies k - 1
// steps further on.
std::int32_t first_object(std::int32_t start, std::int32_t step);

// Takes the next `size` (> 0) bytes of a copy. Returns false to stop the
// copy there.
using CopySink = std::function<bool(const char* data, std::size_t size)>;

// The most bytes handed to a sink at once. Every write call has a fixed cost
// besides its bytes, a high one on a virtual machine: with 128 KiB the calls
// are rare enough and the buffer still sits in the cache (bench/README.md
// has the figures).
constexpr std::size_t kCopyPieceSize = 128 * 1024;

// The size of the buffer write_definition works in: a piece, room for the
// line that crosses its end, and 64 bytes for the stores that run past the
// text. Numbers are stored eight bytes at a time and lines copied 64 bytes
// at a time, fixed sizes that compile to a few moves where a copy of the
// exact length would be a library call; each may write up to 63 bytes past
// the text it means, which the next store overwrites or which lie past what
// is handed over.
constexpr std::size_t kCopyBufferSize = kCopyPieceSize + 512;

// Formats one complete copy for `settings` in `buffer` (kCopyBufferSize
// bytes, never on a small stack) and hands it to `sink` in order, in pieces
// of kCopyPieceSize bytes and a last one of at most that. Whole pages are
// cheaper for a disk file system to take than pages begun by one write and
// ended by the next. Returns true once the sink took all of it; false as
// soon as the sink returns false, and then nothing more is handed over.
//
// The bytes are those of the plain way: each object line x,y then the tail,
// every number as std::to_chars writes it. Two paths write them. The fast
// one takes a steady run, lines in which x and y keep their sign and digit
// count, and writes each line as a copy of the run's first with the digits
// of x and y counted on in decimal. It gives way to the plain one, which
// formats each number anew, where a coordinate has nine or ten digits (as
// around a wrap at 2^31, and in rows whose signs flip on every line, which
// only wrapping makes), where a line is longer than 64 bytes, and where a
// shape lasts fewer than 16 lines. A run also ends with its piece, and the
// next piece begins a new one.
//
// When `paths` is given, it is told how many object lines each path wrote,
// so that a test can see that the fast one still does its share: a change
// that turned it off would keep every byte and lose only the speed.
struct CopyPaths {
    std::int64_t steady_lines = 0;
    std::int64_t plain_lines = 0;
};
bool write_definition(const GeneratorSettings& settings, char* buffer, const CopySink& sink,
                      CopyPaths* paths = nullptr);

// The exact number of bytes that write_definition hands to its sink for
// `settings`, worked out without formatting an object line. It takes the same
// few microseconds for a row of 2147483647 lines with any steps as for one
// line, so that a copy can be measured before it is written, however absurd.
std::uint64_t copy_length(const GeneratorSettings& settings);

// The most bytes one object line can take, CR LF included: both coordinates
// and every number at their longest and every word at full capacity. The
// buffer's room for a line that crosses a piece's end is sized by it.
std::size_t longest_object_line();
