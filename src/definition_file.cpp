#include "definition_file.h"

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
    const std::size_t tail_size = static_cast<std::size_t>(put_line_tail(tail, settings) - tail);

    // Stores into the buffer could alias the settings as far as the compiler
    // knows, so the loop works on copies.
    const std::int32_t add_x = settings.add_x;
    const std::int32_t add_y = settings.add_y;
    const std::int32_t line_count = settings.line_count;
    char* const last_start = buffer + kCopyPieceSize - kMaxObjectLine;

    // The first object lies two steps past the start.
    std::int32_t x = add_step(settings.x_coord, add_x);
    std::int32_t y = add_step(settings.y_coord, add_y);
    for (std::int32_t i = 0; i < line_count; ++i) {
        x = add_step(x, add_x);
        y = add_step(y, add_y);
        if (at > last_start) {
            if (!sink(context, buffer, static_cast<std::size_t>(at - buffer))) {
                return false;
            }
            at = buffer;
        }
        at = put_int(at, x);
        *at++ = ',';
        at = put_int(at, y);
        // Fixed-size copies compile to a few vector moves, where one copy of
        // a run-time length is a library call.
        for (std::size_t k = 0; k < tail_size; k += kBlock) {
            std::memcpy(at + k, tail + k, kBlock);
        }
        at += tail_size;
    }
    return sink(context, buffer, static_cast<std::size_t>(at - buffer));
}
