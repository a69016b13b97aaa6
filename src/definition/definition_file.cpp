#include "definition/definition_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "definition/credits.h"
#include "definition/decimal.h"

namespace {

// The columns of an object line after its coordinates, in order: a word
// as held, or a number. A new column is one more row here; the longest line
// follows from the list.
struct TailColumn {
    const char* (*word)(const GeneratorSettings&);     // nullptr for a number
    std::int32_t (*number)(const GeneratorSettings&);  // nullptr for a word
    std::size_t most;                                  // bytes it can take
};

template <auto Field>
constexpr TailColumn word_column() {
    return {[](const GeneratorSettings& s) -> const char* { return s.*Field; }, nullptr,
            sizeof(GeneratorSettings{}.*Field) - 1};
}

template <auto Field>
constexpr TailColumn number_column() {
    return {nullptr, [](const GeneratorSettings& s) { return s.*Field; }, kMaxIntChars};
}

constexpr TailColumn kTailColumns[] = {
    word_column<&GeneratorSettings::image_name>(),
    word_column<&GeneratorSettings::layer>(),
    word_column<&GeneratorSettings::mode>(),
    number_column<&GeneratorSettings::display_time>(),
    number_column<&GeneratorSettings::object_id>(),
};

// Longest line tail: each column with the comma in front of it, and CR LF.
constexpr std::size_t kMaxTail = [] {
    std::size_t most = 2;
    for (const TailColumn& column : kTailColumns) {
        most += 1 + column.most;
    }
    return most;
}();
constexpr std::size_t kMaxObjectLine = kMaxIntChars + 1 + kMaxIntChars + kMaxTail;
static_assert(kMaxObjectLine < kCopyPieceSize, "an object line must fit a piece");

// The object-line loop stores whole blocks (digits eight at a time, the line
// tail in 64-byte pieces) and may write up to this far past the text it
// means; only the text is ever handed over. A line begins before the end of
// the piece and may end past it.
constexpr std::size_t kBlock = 64;
static_assert(kCopyBufferSize >= kCopyPieceSize + kMaxObjectLine + kBlock &&
              kBlock >= kPutIntOverrun);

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
    for (const TailColumn& column : kTailColumns) {
        at = put(at, ",");
        at = column.word != nullptr ? put(at, column.word(s)) : put_int(at, column.number(s));
    }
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
    const char* tail = nullptr;  // the line after its coordinates, readable in whole blocks
    std::size_t tail_size = 0;
};

// value - step, wrapping as add_step does.
std::int32_t step_back(std::int32_t value, std::int32_t step) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) -
                                     static_cast<std::uint32_t>(step));
}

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

// The object line's layout: x, a comma, y and the tail. Writes the line for
// the row's x and y at `at`. A steady run finds the digits from the ends
// returned here and stores x's before y's (put_next_digits).
LineEnds put_line(char* at, const Row& row) {
    char* const x_digits = put_int(at, row.x);
    *x_digits = ',';
    char* const y_digits = put_int(x_digits + 1, row.y);
    for (std::size_t k = 0; k < row.tail_size; k += kBlock) {
        std::memcpy(y_digits + k, row.tail + k, kBlock);
    }
    return {x_digits, y_digits, y_digits + row.tail_size};
}

// ---- Steady runs: lines in which x and y keep their sign and digit count
// (their shape) have the same bytes but for the digits (definition_file.h).

// Setting up a run costs about a dozen plain lines; a look for one costs
// one, and after a look that found none kPlainLines lines are written
// plainly before the next.
constexpr std::int32_t kShortestRun = 16;
constexpr std::int32_t kPlainLines = 64;
// A run of one line would set up its counters from a number that only the
// plain path may write (more than eight digits), and read past them.
static_assert(kShortestRun >= 2, "a steady run is at least two lines long");

std::uint32_t magnitude(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return value < 0 ? 0 - bits : bits;
}

// How many of start, start + step, start + 2 step, ... keep the shape of
// start, at most `limit`; 0 when start has more than eight digits, which a
// decimal counter cannot hold. Worked out in 64 bits, so nothing overflows.
std::int32_t lines_in_shape(std::int32_t start, std::int32_t step, std::int32_t limit) {
    const std::int64_t now = magnitude(start);
    const int length = digit_count(magnitude(start));
    if (length > 8 || step == 0) {
        return length > 8 ? 0 : limit;
    }
    // The magnitudes of this shape end at 10^length - 1 and begin at
    // 10^(length - 1), or at 0 (1 when negative) for one digit.
    const std::int64_t smallest = length > 1 ? kPowersOfTen[length - 1] : start < 0 ? 1 : 0;
    const std::int64_t growth = start < 0 ? -std::int64_t{step} : step;  // per line
    const std::int64_t more =
        growth > 0 ? (kPowersOfTen[length] - 1 - now) / growth : (now - smallest) / -growth;
    return static_cast<std::int32_t>(std::min<std::int64_t>(limit, more + 1));
}

// One coordinate's digits in the lines of a run.
struct RunDigits {
    std::size_t offset = 0;     // of the first digit, from the line's start
    std::uint64_t frame = 0;    // the line's eight bytes from `offset`, each digit '0'
    std::uint64_t counter = 0;  // the magnitude, its digits in the top bytes
    std::uint64_t addend = 0;   // what a step adds to it, likewise
};

// Sets up the digits of `value` (at most eight), which end at `end` in
// `line`, for lines that each add `step`.
RunDigits run_digits(const char* line, const char* end, std::int32_t value, std::int32_t step) {
    RunDigits d;
    const int length = digit_count(magnitude(value));
    d.offset = static_cast<std::size_t>(end - length - line);
    const int leading_zeros = 8 * (8 - length);  // in bits
    const std::uint64_t digit_bytes = ~std::uint64_t{0} >> leading_zeros;
    d.frame = (load_little_endian(line + d.offset) & ~digit_bytes) | (kAsciiZeros & digit_bytes);
    // A negative number's magnitude moves against the step. Going down by
    // g is going up by 10^8 - g, modulo 10^8; within a shape |g| < 10^8.
    const std::int64_t growth = value < 0 ? -std::int64_t{step} : step;
    const auto up = static_cast<std::uint32_t>(growth < 0 ? 100'000'000 + growth : growth);
    // Moved up past the leading zeros, the digits come first once the bytes
    // are reversed, and counting goes modulo 10^length.
    d.counter = decimal_counter(magnitude(value)) << leading_zeros;
    d.addend = decimal_addend(up) << leading_zeros;
    return d;
}

// Counts on and stores the digits over a copy of the run's first line at
// `line`. The word carries the line's own bytes after the digits, and at x
// those include y's digits, so x goes first.
void put_next_digits(char* line, RunDigits& d) {
    d.counter = add_decimal(d.counter, d.addend);
    store_little_endian(line + d.offset, byte_reverse(d.counter) | d.frame);
}

// Where a run ended, and how many lines it wrote.
struct RunEnd {
    char* at;
    std::int32_t lines;
};

// Writes the row's next `count` lines, which keep the shape of the first, or
// as many as begin before `end`, at which the first must begin. Writes nothing and returns 0
// lines when a line is longer than one block. The row is taken by value:
// were its address to escape, every byte stored in the buffer could change
// it as far as the compiler knows.
RunEnd put_steady_run(char* at, const char* end, Row row, std::int32_t count) {
    advance(row, 1);
    char first[kMaxObjectLine + kBlock] = {};
    const LineEnds ends = put_line(first, row);
    const auto length = static_cast<std::size_t>(ends.line - first);
    if (length > kBlock) {
        return {at, 0};
    }
    RunDigits x = run_digits(first, ends.x_digits, row.x, row.add_x);
    RunDigits y = run_digits(first, ends.y_digits, row.y, row.add_y);
    // A block whose address never escapes stays in registers.
    char block[kBlock];
    std::memcpy(block, first, kBlock);
    std::memcpy(at, block, kBlock);
    // The lines that begin before `end`.
    const auto fit = static_cast<std::size_t>(end - at) + length - 1;
    count = std::min(count, static_cast<std::int32_t>(fit / length));
    for (std::int32_t i = 1; i < count; ++i) {
        at += length;
        std::memcpy(at, block, kBlock);
        put_next_digits(at, x);
        put_next_digits(at, y);
    }
    return {at + length, count};
}

// Hands the piece at the start of `buffer` to the sink and moves the text
// past it, from the line that crossed its end up to `at`, to the start.
// Returns the new end of the text, or nullptr when the sink says stop.
char* hand_over_piece(char* buffer, char* at, const CopySink& sink) {
    if (!sink(buffer, kCopyPieceSize)) {
        return nullptr;
    }
    const auto over = static_cast<std::size_t>(at - (buffer + kCopyPieceSize));
    std::memmove(buffer, buffer + kCopyPieceSize, over);
    return buffer + over;
}

// ---- The copy's length
//
// The header and the part of an object line after its coordinates are the
// same whatever the row, and are measured by formatting them. The
// coordinates are counted instead: a coordinate takes one character plus
// one for each of the thresholds below that its bits have reached, and how
// many lines reach a threshold follows from two sums of quotients, each
// worked out in a few dozen steps, however long the row and whatever its
// step. Going stretch by stretch, as the steady runs do, would take a step
// per line where the steps are so large that every line changes shape.

// The most bytes put_header writes: its fixed text, far below 256 bytes, and
// three words at full capacity.
constexpr std::size_t kMaxHeader = 256 + sizeof kProgramTitle + sizeof kProgramCredit +
                                   sizeof kLicenceName + sizeof kOutFileValue + 3 * kNameCapacity;

// Where a coordinate's length changes as its bits, read as an unsigned
// number, grow: a positive number gains a digit at each power of ten, the
// minus sign comes in at 2^31 (-2147483648), and a negative number loses a
// digit at -999999999, -99999999, ..., -9. Zero takes one character.
struct LengthStep {
    std::uint32_t from;
    int change;
};
constexpr std::array<LengthStep, 19> kLengthSteps = [] {
    std::array<LengthStep, 19> steps{};
    for (int d = 1; d <= 9; ++d) {
        steps[d - 1] = {kPowersOfTen[d], 1};
        steps[9 + d] = {0u - (kPowersOfTen[10 - d] - 1), -1};
    }
    steps[9] = {0x8000'0000u, 1};
    return steps;
}();

// The sum over k = 0 ... n - 1 of floor((a k + b) / m), modulo 2^64, for
// n <= 2^31, 0 < m <= 2^32, a < m and b < 2m. Each pass takes the whole
// multiples of m out of a and b, then counts the same lattice points under
// the line a k + b along the other axis, with a and m swapped as Euclid's
// algorithm swaps divisor and remainder, so it ends within a few dozen
// passes. n never grows and a n + b stays below m (n + 1), so n, m, a and b
// stay exact in 64 bits; only the sum may wrap, which leaves exact every
// difference of two sums that is below 2^64.
std::uint64_t floor_sum(std::uint64_t n, std::uint64_t m, std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    for (;;) {
        if (a >= m) {
            sum += n * (n - 1) / 2 * (a / m);
            a %= m;
        }
        if (b >= m) {
            sum += n * (b / m);
            b %= m;
        }
        const std::uint64_t top = a * n + b;
        if (top < m) {
            return sum;
        }
        n = top / m;
        b = top % m;
        std::swap(m, a);
    }
}

// The characters of `lines` coordinates first, first + step, first + 2 step,
// ..., wrapping as add_step does.
std::uint64_t row_characters(std::int32_t first, std::int32_t step, std::uint64_t lines) {
    // Line k's bits are t mod 2^32 for t = u + k s, and they have reached
    // `from` exactly when floor((t + 2^32 - from) / 2^32) is one more than
    // floor(t / 2^32).
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    const std::uint64_t u = static_cast<std::uint32_t>(first);
    const std::uint64_t s = static_cast<std::uint32_t>(step);
    const std::uint64_t turns = floor_sum(lines, kWrap, s, u);
    std::uint64_t characters = lines;
    for (const LengthStep& at : kLengthSteps) {
        const std::uint64_t reached = floor_sum(lines, kWrap, s, u + kWrap - at.from) - turns;
        characters = at.change > 0 ? characters + reached : characters - reached;
    }
    return characters;
}

}  // namespace

std::int32_t add_step(std::int32_t value, std::int32_t step) {
    // Unsigned addition wraps by definition and the conversion back is
    // modulo 2^32, so this is two's-complement wrapping without overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                     static_cast<std::uint32_t>(step));
}

std::int32_t first_object(std::int32_t start, std::int32_t step) {
    return add_step(add_step(start, step), step);
}

bool write_definition(const GeneratorSettings& settings, char* buffer, const CopySink& sink,
                      CopyPaths* paths) {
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
    // The row holds the line written last: before the first, one step short
    // of it.
    row.x = step_back(first_object(settings.x_coord, row.add_x), row.add_x);
    row.y = step_back(first_object(settings.y_coord, row.add_y), row.add_y);

    char* const end = buffer + kCopyPieceSize;
    std::int32_t look_at = row.left;  // the next look for a run, in lines left
    std::int64_t steady_lines = 0;
    while (row.left > 0) {
        if (at >= end && (at = hand_over_piece(buffer, at, sink)) == nullptr) {
            return false;
        }
        if (row.left <= look_at) {
            const std::int32_t run =
                std::min(lines_in_shape(add_step(row.x, row.add_x), row.add_x, row.left),
                         lines_in_shape(add_step(row.y, row.add_y), row.add_y, row.left));
            const RunEnd written =
                run >= kShortestRun ? put_steady_run(at, end, row, run) : RunEnd{at, 0};
            if (written.lines > 0) {
                at = written.at;
                advance(row, written.lines);
                steady_lines += written.lines;
                continue;
            }
            look_at = row.left - std::min(row.left, kPlainLines);
        }
        advance(row, 1);
        at = put_line(at, row).line;
    }
    if (paths != nullptr) {
        paths->steady_lines = steady_lines;
        paths->plain_lines = std::max(settings.line_count, 0) - steady_lines;
    }
    if (at > end && (at = hand_over_piece(buffer, at, sink)) == nullptr) {
        return false;
    }
    return sink(buffer, static_cast<std::size_t>(at - buffer));
}

std::uint64_t copy_length(const GeneratorSettings& settings) {
    char text[std::max(kMaxHeader, kMaxTail) + kBlock];
    const auto header = static_cast<std::uint64_t>(put_header(text, settings) - text);
    const auto tail = static_cast<std::uint64_t>(put_line_tail(text, settings) - text);
    const auto lines = static_cast<std::uint64_t>(std::max(settings.line_count, 0));
    // A comma stands between x and y.
    return header + lines * (1 + tail) +
           row_characters(first_object(settings.x_coord, settings.add_x), settings.add_x, lines) +
           row_characters(first_object(settings.y_coord, settings.add_y), settings.add_y, lines);
}

std::size_t longest_object_line() {
    return kMaxObjectLine;
}
