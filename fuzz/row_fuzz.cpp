// Fuzz target for the row formatter: arbitrary bytes become the settings of
// a row, and write_definition's copy must equal, byte for byte, the one the
// plain formatter (tests/plain_copy.h) writes line by line; copy_length must
// give its size.
//
// Input layout: seven 32-bit little-endian numbers (x, y, add x, add y, the
// count, display time, object id; missing bytes are 0), then the image name,
// layer and mode, separated by NUL bytes and cut to their capacities. The
// count is brought into -1..kMaxFuzzLines so that no input runs for long.
//
// Built with -fsanitize=fuzzer by fuzz/run.sh, or with replay_main.cpp as an
// ordinary program that replays fuzz/row_corpus in ctest. A difference
// prints the first differing line on standard error and aborts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "definition/definition_file.h"
#include "definition/settings.h"
#include "plain_copy.h"

namespace {

constexpr std::int32_t kMaxFuzzLines = 3000;

std::int32_t take_number(std::string_view& data) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4 && !data.empty(); ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(data[0])} << (8 * i);
        data.remove_prefix(1);
    }
    return static_cast<std::int32_t>(value);
}

// The next word, up to a NUL or the end, cut to fit `capacity` with its NUL.
template <std::size_t Capacity>
void take_word(std::string_view& data, char (&field)[Capacity]) {
    const std::string_view word = data.substr(0, data.find('\0'));
    data.remove_prefix(std::min(data.size(), word.size() + 1));
    const std::size_t size = std::min(word.size(), Capacity - 1);
    std::memcpy(field, word.data(), size);
    field[size] = '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    GeneratorSettings s;
    s.x_coord = take_number(data);
    s.y_coord = take_number(data);
    s.add_x = take_number(data);
    s.add_y = take_number(data);
    const auto count = static_cast<std::uint32_t>(take_number(data));
    s.line_count = static_cast<std::int32_t>(count % (kMaxFuzzLines + 2)) - 1;
    s.display_time = take_number(data);
    s.object_id = take_number(data);
    take_word(data, s.image_name);
    take_word(data, s.layer);
    take_word(data, s.mode);
    std::strcpy(s.object_name, "o");

    static const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    std::string written;
    if (!write_definition(s, buffer.get(), [&written](const char* data, std::size_t size) {
            written.append(data, size);
            return true;
        })) {
        std::fprintf(stderr,
                     "row_fuzz: write_definition stopped though the sink took everything\n");
        std::abort();
    }
    const std::string plain_copy = plain::copy(s);
    if (copy_length(s) != plain_copy.size()) {
        std::fprintf(stderr,
                     "row_fuzz: x %d y %d add %d,%d count %d: copy_length %llu, but the copy has "
                     "%zu bytes\n",
                     s.x_coord, s.y_coord, s.add_x, s.add_y, s.line_count,
                     static_cast<unsigned long long>(copy_length(s)), plain_copy.size());
        std::abort();
    }
    const std::string difference = plain::first_difference(written, plain_copy);
    if (!difference.empty()) {
        std::fprintf(stderr,
                     "row_fuzz: x %d y %d add %d,%d count %d: not as the plain formatter: %s\n",
                     s.x_coord, s.y_coord, s.add_x, s.add_y, s.line_count, difference.c_str());
        std::abort();
    }
    return 0;
}
