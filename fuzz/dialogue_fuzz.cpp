// Fuzz target for the dialogue: arbitrary bytes are the whole standard input
// of run_menu, and option 6 really appends to Example.ini in a scratch
// directory. Each run is checked against a reference model of the dialogue
// written independently of src/: the exact standard output and standard
// error, the exit status, the settings handed to option 6 (no answer lost),
// and the bytes of the file (at most one complete copy, CR LF only).
//
// Built with -fsanitize=fuzzer for fuzzing (fuzz/run.sh), or with
// replay_main.cpp as an ordinary program that replays the corpus in ctest.
// A broken invariant prints one line on standard error and aborts.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "definition_file.h"
#include "expected_texts.h"
#include "menu.h"
#include "settings.h"

namespace {

// One input may ask for two billion object lines; the callback writes at most
// this many so that no input runs for minutes.
constexpr std::int32_t kMaxFuzzLines = 3000;

using expected::kBanner;
using expected::kCommentLine;
using expected::kMenu;

constexpr std::string_view kGenerating = "\nGenerating...\n\n";

// The model's settings: text fields as std::string, since a word may hold a
// NUL byte that the program's C strings end at.
struct ModelSettings {
    std::int32_t numbers[13] = {};  // indexed by the menu choice that sets them
    std::string words[13];
};

enum class Kind { none, number, word };

struct Prompt {
    Kind kind = Kind::none;
    std::string_view text;
    std::size_t capacity = 0;  // word fields: terminating NUL included
    std::string_view field_name;
};

Prompt prompt_for(std::int32_t choice) {
    switch (choice) {
        case 1:
            return {Kind::number, "Enter x coord: ", 0, ""};
        case 2:
            return {Kind::number, "Enter y coord: ", 0, ""};
        case 3:
            return {Kind::number, "Add x by? ", 0, ""};
        case 4:
            return {Kind::number, "Add y by? ", 0, ""};
        case 5:
            return {Kind::number, "How many lines? ", 0, ""};
        case 7:
            return {Kind::word, "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n", 64,
                    "image_name"};
        case 8:
            return {Kind::word,
                    "Enter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
                    "AfterShips,AfterGauges,AfterChat,TopMost\n",
                    128, "layer"};
        case 9:
            return {Kind::word,
                    "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,ServerControlled\n",
                    128, "mode"};
        case 10:
            return {Kind::number, "Enter Display Time: ", 0, ""};
        case 11:
            return {Kind::number, "Enter Object Id: ", 0, ""};
        case 12:
            return {Kind::word, "Enter Object Name: Example ships.bm2 or bullet.bmp\n", 64,
                    "object_name"};
        default:
            return {};
    }
}

struct Expected {
    std::string out;
    std::string err;
    bool generates = false;
    ModelSettings settings;
};

bool model_space(char c) {
    return std::string_view(" \t\n\v\f\r").find(c) != std::string_view::npos;
}

struct Cursor {
    std::string_view input;
    std::size_t at = 0;
};

// Returns the next word without consuming it; empty at the end of input.
std::string_view next_word(Cursor& c) {
    while (c.at < c.input.size() && model_space(c.input[c.at])) {
        ++c.at;
    }
    std::size_t end = c.at;
    while (end < c.input.size() && !model_space(c.input[end])) {
        ++end;
    }
    return c.input.substr(c.at, end - c.at);
}

enum class Got { value, end, bad };

struct ModelNumber {
    Got got = Got::end;
    std::int32_t value = 0;
};

// A sign and digits at the start of the next word make a number, taken modulo
// 2^32 (64-bit arithmetic reduced at every step); the rest of the word stays.
// Anything else is reported and the whole word consumed.
ModelNumber model_number(Cursor& c, std::string& err) {
    const std::string_view word = next_word(c);
    if (word.empty()) {
        return {};
    }
    const std::size_t sign = (word[0] == '-' || word[0] == '+') ? 1 : 0;
    std::size_t digits = 0;
    while (sign + digits < word.size() && word[sign + digits] >= '0' &&
           word[sign + digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        err += "rowgen: not a number: ";
        err += word.substr(0, 64);
        err += word.size() > 64 ? "...\n" : "\n";
        c.at += word.size();
        return {Got::bad, 0};
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        v = (v * 10 + static_cast<std::uint64_t>(word[sign + i] - '0')) % 4294967296u;
    }
    if (word[0] == '-') {
        v = (4294967296u - v) % 4294967296u;
    }
    c.at += sign + digits;
    const std::int64_t value =
        v >= 2147483648u ? static_cast<std::int64_t>(v) - 4294967296 : static_cast<std::int64_t>(v);
    return {Got::value, static_cast<std::int32_t>(value)};
}

Expected model_dialogue(std::string_view input) {
    Expected e;
    Cursor c{input};
    e.out += kBanner;
    for (;;) {
        e.out += kMenu;
        const ModelNumber choice = model_number(c, e.err);
        if (choice.got == Got::end) {
            return e;
        }
        if (choice.got == Got::bad) {
            continue;
        }
        if (choice.value == 0) {
            return e;
        }
        if (choice.value == 6) {
            e.out += kGenerating;
            e.generates = true;
            return e;
        }
        const Prompt p = prompt_for(choice.value);
        if (p.kind == Kind::none) {
            continue;
        }
        e.out += p.text;
        if (p.kind == Kind::number) {
            const ModelNumber n = model_number(c, e.err);
            if (n.got == Got::end) {
                return e;
            }
            if (n.got == Got::value) {
                e.settings.numbers[choice.value] = n.value;
            }
            continue;
        }
        const std::string_view word = next_word(c);
        if (word.empty()) {
            return e;
        }
        c.at += word.size();
        if (word.size() >= p.capacity) {
            e.err += "rowgen: too long for " + std::string(p.field_name) + " (at most " +
                     std::to_string(p.capacity - 1) + " characters)\n";
        } else {
            e.settings.words[choice.value] = word;
        }
    }
}

std::int32_t wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

// The copy that option 6 must append for `s`, with `lines` object lines.
std::string model_copy(const ModelSettings& s, std::int32_t lines) {
    const char* image = s.words[7].c_str();
    const char* layer = s.words[8].c_str();
    const char* mode = s.words[9].c_str();
    const char* object = s.words[12].c_str();
    std::string text(kCommentLine);
    text += "\r\n\r\n\r\nOutFile=example.ini\r\n\r\n\r\n";
    char line[1024];
    std::snprintf(line, sizeof line, "File=%s\r\n\r\n\r\n[objectimages]\r\n%s=%s\r\n\r\n\r\n",
                  object, image, object);
    text += line;
    text += "[mapobjects]\r\n";
    for (std::int64_t k = 1; k <= lines; ++k) {
        const std::int32_t x = wrap32(std::int64_t{s.numbers[1]} + (k + 1) * s.numbers[3]);
        const std::int32_t y = wrap32(std::int64_t{s.numbers[2]} + (k + 1) * s.numbers[4]);
        std::snprintf(line, sizeof line, "%d,%d,%s,%s,%s,%d,%d\r\n", x, y, image, layer, mode,
                      s.numbers[10], s.numbers[11]);
        text += line;
    }
    return text;
}

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "dialogue_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

// Where the first difference lies, for the failure line.
std::string first_difference(const std::string& got, std::string_view want) {
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + " (expected " +
           std::to_string(want.size()) + ")";
}

// Delivers the input a few bytes per refill, as a pipe does, so that answers
// straddle buffer boundaries.
struct ChunkedInput : std::streambuf {
    ChunkedInput(const char* data, std::size_t size, std::size_t chunk)
        : next(data), end(data + size), chunk(chunk) {}

    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (next == end) {
            return traits_type::eof();
        }
        const std::size_t n = std::min<std::size_t>(chunk, static_cast<std::size_t>(end - next));
        char* begin = const_cast<char*>(next);
        setg(begin, begin, begin + n);
        next += n;
        return traits_type::to_int_type(*gptr());
    }

    const char* next;
    const char* end;
    std::size_t chunk;
};

// The callback is a plain function pointer with no room for context, so what
// it saw is kept here, reset before every run.
struct GenerateCall {
    int calls = 0;
    GeneratorSettings received;
    std::int32_t lines_written = 0;
    int status = 0;
};

GenerateCall& last_call() {
    static GenerateCall call;
    return call;
}

int clamped_generate(const GeneratorSettings& settings, std::ostream& out, std::ostream& err) {
    GenerateCall& call = last_call();
    ++call.calls;
    call.received = settings;
    GeneratorSettings copy = settings;
    if (copy.line_count > kMaxFuzzLines) {
        copy.line_count = kMaxFuzzLines;
    }
    call.lines_written = copy.line_count;
    call.status = generate_definition_file(copy, out, err);
    return call.status;
}

// A fresh directory for Example.ini, made once per process and entered only
// while the dialogue runs, so that the fuzzer's own files stay where it
// expects them.
int scratch_directory() {
    static const int fd = [] {
        std::string path = (std::filesystem::temp_directory_path() / "rowgen-fuzz-XXXXXX").string();
        if (::mkdtemp(path.data()) == nullptr) {
            fail("cannot make a scratch directory", std::strerror(errno));
        }
        static std::string removed_at_exit = path;
        std::atexit([] { std::filesystem::remove_all(removed_at_exit); });
        return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }();
    return fd;
}

std::string read_file(const char* name, bool& exists) {
    std::ifstream in(name, std::ios::binary);
    exists = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check_same_settings(const GeneratorSettings& got, const ModelSettings& want) {
    const std::int32_t numbers[] = {got.x_coord,    got.y_coord,      got.add_x,    got.add_y,
                                    got.line_count, got.display_time, got.object_id};
    const int choices[] = {1, 2, 3, 4, 5, 10, 11};
    for (std::size_t i = 0; i < std::size(choices); ++i) {
        if (numbers[i] != want.numbers[choices[i]]) {
            fail("an answer was lost or misread", "option " + std::to_string(choices[i]) + " is " +
                                                      std::to_string(numbers[i]) + ", expected " +
                                                      std::to_string(want.numbers[choices[i]]));
        }
    }
    const char* words[] = {got.image_name, got.layer, got.mode, got.object_name};
    const int word_choices[] = {7, 8, 9, 12};
    for (std::size_t i = 0; i < std::size(words); ++i) {
        if (std::strcmp(words[i], want.words[word_choices[i]].c_str()) != 0) {
            fail("a word answer was lost or misread",
                 "option " + std::to_string(word_choices[i]) + " is '" + words[i] + "'");
        }
    }
}

void check_crlf_only(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool lone_lf = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
        const bool lone_cr = bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
        if (lone_lf || lone_cr) {
            fail("a line break in Example.ini is not CR LF", "at byte " + std::to_string(i));
        }
    }
    if (!bytes.empty() && (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0)) {
        fail("Example.ini does not end in CR LF");
    }
}

void run_one(const char* data, std::size_t size) {
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::fchdir(scratch_directory()) != 0) {
        fail("cannot enter the scratch directory", std::strerror(errno));
    }
    ::unlink(kDefinitionFileName);

    last_call() = GenerateCall{};
    ChunkedInput buffer(data, size, 1 + size % 13);
    std::istream in(&buffer);
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_menu(in, out, err, clamped_generate);

    bool exists = false;
    const std::string file = read_file(kDefinitionFileName, exists);
    ::unlink(kDefinitionFileName);
    if (::fchdir(home) != 0) {
        fail("cannot leave the scratch directory", std::strerror(errno));
    }
    ::close(home);

    const Expected want = model_dialogue(std::string_view(data, size));
    const GenerateCall& call = last_call();
    if (out.str() != want.out) {
        fail("standard output is not the dialogue", first_difference(out.str(), want.out));
    }
    if (err.str() != want.err) {
        fail("standard error differs", first_difference(err.str(), want.err));
    }
    if (call.calls > 1) {
        fail("option 6 ran more than once");
    }
    if ((call.calls == 1) != want.generates) {
        fail(want.generates ? "option 6 did not run" : "option 6 ran unasked");
    }
    if (status != (want.generates ? call.status : 0)) {
        fail("wrong exit status", std::to_string(status));
    }
    if (!want.generates) {
        if (exists) {
            fail("Example.ini was written without option 6");
        }
        return;
    }
    check_same_settings(call.received, want.settings);
    if (call.status != 0) {
        fail("writing Example.ini failed", err.str());
    }
    if (!exists) {
        fail("option 6 left no Example.ini");
    }
    check_crlf_only(file);
    const std::string copy = model_copy(want.settings, call.lines_written);
    if (file != copy) {
        fail("Example.ini is not exactly one complete copy", first_difference(file, copy));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    run_one(reinterpret_cast<const char*>(data), size);
    return 0;
}
