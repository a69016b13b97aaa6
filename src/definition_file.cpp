#include "definition_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "credits.h"
#include "decimal.h"

namespace {

// Longest object line: two coordinates, the image name and the layer and
// mode words at full capacity, two more integers, six commas and CR LF.
constexpr std::size_t kMaxTail = 1 + (kNameCapacity - 1) + 1 + (kWordCapacity - 1) + 1 +
                                 (kWordCapacity - 1) + 1 + kMaxIntChars + 1 + kMaxIntChars + 2;
constexpr std::size_t kMaxObjectLine = kMaxIntChars + 1 + kMaxIntChars + kMaxTail;
static_assert(kMaxObjectLine < kCopyPieceSize, "an object line must fit a piece");

// The object-line loop stores whole blocks (digits eight at a time, the line
// tail in 64-byte pieces) and may write up to this far past the text it
// means; only the text is ever handed over.
constexpr std::size_t kBlock = 64;
static_assert(kCopyBufferSize >= kCopyPieceSize + kBlock && kBlock >= kPutIntOverrun);

// The put helpers append at `at` and return the new end; callers make sure
// the text fits.
char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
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

// The row being written: the coordinates of the line written last (before
// the first line, one step past the start) and how many lines are left.
struct Row {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t add_x = 0;
    std::int32_t add_y = 0;
    std::int32_t left = 0;
    const char* tail = nullptr;  // the line after its coordinates, kBlock bytes beyond it readable
    std::size_t tail_size = 0;
};

// Moves the row on by `lines` lines, wrapping as add_step does.
void advance(Row& row, std::int32_t lines) {
    const auto n = static_cast<std::uint32_t>(lines);
    row.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(row.x) + n * row.add_x);
    row.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(row.y) + n * row.add_y);
    row.left -= lines;
}

// Where put_line's coordinates end, and the line.
struct LineEnds {
    char* x_digits;
    char* y_digits;
    char* line;
};

// The object line's layout: x, a comma, y and the tail (copied in whole
// blocks). Writes the line for the row's x and y at `at`.
LineEnds put_line(char* at, const Row& row) {
    char* const x_digits = put_int(at, row.x);
    *x_digits = ',';
    char* const y_digits = put_int(x_digits + 1, row.y);
    // Fixed-size copies compile to a few vector moves, where one copy of a
    // run-time length is a library call.
    for (std::size_t k = 0; k < row.tail_size; k += kBlock) {
        std::memcpy(y_digits + k, row.tail + k, kBlock);
    }
    return {x_digits, y_digits, y_digits + row.tail_size};
}

// ---- Steady runs
//
// While x and y keep their sign and digit count, every line has the same
// length and the same bytes but for the digits. Such a run is written as
// copies of its first line with the digits of x and y stored over them,
// counted on in decimal (decimal.h) instead of worked out again each line.
// A counter holds eight digits, so a coordinate of nine or ten digits, and
// with it every row that wraps around at 2^31, is written plainly.

// A shape that lasts fewer lines than this is written plainly: setting up
// a run costs about a dozen plain lines.
constexpr std::int32_t kShortestRun = 16;

// Plain lines are written this many at a time between two looks for a
// run, so that rows which never have one (numbers of nine or ten digits,
// signs that flip) pay for the look on one line in kPlainLines.
constexpr std::int32_t kPlainLines = 64;

std::uint32_t magnitude(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return value < 0 ? 0 - bits : bits;
}

// How many of start, start + step, start + 2 step, ... keep the sign and
// digit count of start, at most `limit`; 0 when start has more than eight
// digits. Worked out in 64 bits, so no step overflows.
std::int32_t lines_in_shape(std::int32_t start, std::int32_t step, std::int32_t limit) {
    const std::int64_t now = magnitude(start);
    if (now >= 100'000'000) {
        return 0;
    }
    if (step == 0) {
        return limit;
    }
    const int length = digit_count(static_cast<std::uint32_t>(now));
    const std::int64_t smallest = length > 1 ? kPowersOfTen[length - 1] : start < 0 ? 1 : 0;
    const std::int64_t largest = kPowersOfTen[length] - 1;
    const std::int64_t growth = start < 0 ? -std::int64_t{step} : step;  // per line
    const std::int64_t more = growth > 0 ? (largest - now) / growth : (now - smallest) / -growth;
    return static_cast<std::int32_t>(std::min<std::int64_t>(limit, more + 1));
}

// One coordinate's digits in the lines of a run.
struct RunDigits {
    std::size_t offset = 0;     // of the first digit, from the line's start
    int shift = 0;              // 8 * (8 - digit count): drops the leading zeros
    std::uint64_t frame = 0;    // the line's eight bytes from `offset`, each digit '0'
    std::uint64_t counter = 0;  // the magnitude, as decimal_counter holds it
    std::uint64_t addend = 0;   // what a step adds to the magnitude, modulo 10^8
};

// Sets up the digits of `value` (at most eight), which end at `end` in
// `line`, for lines that each add `step`.
RunDigits run_digits(const char* line, const char* end, std::int32_t value, std::int32_t step) {
    RunDigits d;
    const int length = digit_count(magnitude(value));
    d.offset = static_cast<std::size_t>(end - length - line);
    d.shift = 8 * (8 - length);
    const std::uint64_t digit_bytes = ~std::uint64_t{0} >> d.shift;
    std::memcpy(&d.frame, line + d.offset, 8);
    d.frame = (d.frame & ~digit_bytes) | (kAsciiZeros & digit_bytes);
    d.counter = decimal_counter(magnitude(value));
    // A negative number's magnitude moves against the step. Going down by
    // g is going up by 10^8 - g, modulo 10^8; within a shape |g| < 10^8.
    const std::int64_t growth = value < 0 ? -std::int64_t{step} : step;
    d.addend =
        decimal_addend(static_cast<std::uint32_t>(growth < 0 ? 100'000'000 + growth : growth));
    return d;
}

// Counts on and stores the digits over a copy of the run's first line at
// `line`. The 8-byte word carries the line's own bytes after the digits,
// and at x those include y's digits, so x goes first.
void put_next_digits(char* line, RunDigits& d) {
    d.counter = add_decimal(d.counter, d.addend);
    const std::uint64_t word = byte_reverse(d.counter) >> d.shift | d.frame;
    std::memcpy(line + d.offset, &word, 8);
}

// Copies the `length` (> 0) bytes at `line` in whole blocks.
void put_copy(char* at, const char* line, std::size_t length) {
    std::size_t k = 0;
    do {
        std::memcpy(at + k, line + k, kBlock);
        k += kBlock;
    } while (k < length);
}

// Where a run ended, and how many lines it wrote.
struct RunEnd {
    char* at;
    std::int32_t lines;
};

// Writes the row's next `count` lines (after `row`'s), which keep the shape
// of the first, or as many of them as end by `end`; the first must fit. The
// row is taken by value: were its address to escape, every byte stored in
// the buffer could change it as far as the compiler knows.
RunEnd put_steady_run(char* at, const char* end, Row row, std::int32_t count) {
    advance(row, 1);
    char first[kMaxObjectLine + kBlock] = {};
    const LineEnds ends = put_line(first, row);
    const auto length = static_cast<std::size_t>(ends.line - first);
    RunDigits x = run_digits(first, ends.x_digits, row.x, row.add_x);
    RunDigits y = run_digits(first, ends.y_digits, row.y, row.add_y);
    count = std::min(count, static_cast<std::int32_t>(static_cast<std::size_t>(end - at) / length));
    put_copy(at, first, length);
    if (length <= kBlock) {
        // Most lines fit one block, and a copy of a fixed size needs no loop.
        for (std::int32_t i = 1; i < count; ++i) {
            at += length;
            std::memcpy(at, first, kBlock);
            put_next_digits(at, x);
            put_next_digits(at, y);
        }
    }
    for (std::int32_t i = 1; i < count && length > kBlock; ++i) {
        at += length;
        put_copy(at, first, length);
        put_next_digits(at, x);
        put_next_digits(at, y);
    }
    return {at + length, count};
}

}  // namespace

std::int32_t add_step(std::int32_t value, std::int32_t step) {
    // Unsigned addition wraps by definition and the conversion back is
    // modulo 2^32, so this is two's-complement wrapping without overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                     static_cast<std::uint32_t>(step));
}

bool write_definition(const GeneratorSettings& settings, char* buffer, CopySink sink,
                      void* context) {
    char* at = put_header(buffer, settings);

    // Everything after the coordinates is the same on every line, so it is
    // formatted once here instead of once per object.
    char tail[kMaxTail + kBlock] = {};
    Row row;
    row.tail = tail;
    row.tail_size = static_cast<std::size_t>(put_line_tail(tail, settings) - tail);
    row.add_x = settings.add_x;
    row.add_y = settings.add_y;
    row.left = std::max(settings.line_count, 0);
    // The first object lies two steps past the start.
    row.x = add_step(settings.x_coord, row.add_x);
    row.y = add_step(settings.y_coord, row.add_y);

    char* const end = buffer + kCopyPieceSize;
    std::int32_t look_at = row.left;  // the next look for a run, in lines left
    while (row.left > 0) {
        if (at > end - kMaxObjectLine) {
            if (!sink(context, buffer, static_cast<std::size_t>(at - buffer))) {
                return false;
            }
            at = buffer;
        }
        if (row.left <= look_at) {
            const std::int32_t run =
                std::min(lines_in_shape(add_step(row.x, row.add_x), row.add_x, row.left),
                         lines_in_shape(add_step(row.y, row.add_y), row.add_y, row.left));
            if (run >= kShortestRun) {
                const RunEnd written = put_steady_run(at, end, row, run);
                at = written.at;
                advance(row, written.lines);
                continue;
            }
            look_at = row.left - std::min(row.left, kPlainLines);
        }
        advance(row, 1);
        at = put_line(at, row).line;
    }
    return sink(context, buffer, static_cast<std::size_t>(at - buffer));
}
