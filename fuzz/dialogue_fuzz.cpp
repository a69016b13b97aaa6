// Fuzz target for the dialogue: arbitrary bytes are the whole standard input
// of run_menu, and option 6 really appends to Example.ini in a scratch
// directory. Each run is checked against a reference model of the dialogue
// written independently of src/: the exact standard output and standard
// error, the exit status, the settings handed to option 6 (no answer lost)
// and that the unused input was handed back before it began, and the bytes
// of the file (at most one complete copy, CR LF only).
//
// The answers come from a file, where a rejected answer keeps option 6 from
// writing and answers that end before 6 or 0 end the run with status 1,
// unless the input starts with
//   0xFF 't'       the answers are typed at a terminal: a rejected answer
//                  to a prompt is asked for again, and the end of the input
//                  is a quiet way out.
// Then it may go on with a header that makes the console fail, so that the
// way out of a broken terminal or pipe is fuzzed too:
//   0xFF 'i'       the input's end is a read error instead of an end;
//   0xFF 'o' N     the Nth flush of the output (0 for the first) throws
//                  ConsoleError from the stream's buffer;
//   0xFF 'b' N     the Nth flush fails without throwing: the stream turns bad.
// The rest of the input is then the standard input. Any other start is plain
// standard input.
//
// The standard input goes through the program's own buffer (input_buffer.h),
// a few bytes per read, and every input runs twice: once from a regular file,
// whose position the buffer moves back when it hands back what it read ahead
// (it must then lie just after the last word used), and once from a pipe,
// which takes nothing back. The model reads it as that buffer hands it on,
// worked out apart from it: a UTF-8 byte order mark dropped, UTF-16 and
// UTF-32 after their marks decoded, up to where they are malformed.
//
// Built with -fsanitize=fuzzer for fuzzing (fuzz/run.sh), or with
// replay_main.cpp as an ordinary program that replays the corpus in ctest.
// A broken invariant prints one line on standard error and aborts.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <optional>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "definition/definition_file.h"
#include "definition/settings.h"
#include "dialogue/console.h"
#include "dialogue/input_buffer.h"
#include "dialogue/menu.h"
#include "expected_texts.h"
#include "plain_copy.h"
#include "platform/wrappers.h"
#include "signal_numbers.h"
#include "transaction/generate.h"

namespace {

// One input may ask for two billion object lines; the callback writes at most
// this many so that no input runs for minutes.
constexpr std::int32_t kMaxFuzzLines = 3000;

using expected::kBanner;
using expected::kMenu;

using expected::kGenerating;

// What the failing console says; the model names the same texts.
constexpr std::string_view kReadFailure = "cannot read standard input: test";
constexpr std::string_view kWriteFailure = "cannot write standard output: test";
constexpr std::string_view kBadOutput = "cannot write standard output";

// ---- The input's layout

enum class Fault { none, input_fails, output_throws, output_turns_bad };

struct Session {
    Fault fault = Fault::none;
    std::size_t failing_flush = 0;  // output faults: which flush fails, from 0
    std::string_view input;         // the standard input
    bool typed = false;             // at a terminal
};

Session parse_session(std::string_view data) {
    Session session;
    if (data.size() >= 2 && data[0] == '\xff' && data[1] == 't') {
        session.typed = true;
        data.remove_prefix(2);
    }
    session.input = data;
    if (data.size() >= 2 && data[0] == '\xff') {
        if (data[1] == 'i') {
            session.fault = Fault::input_fails;
            session.input = data.substr(2);
        } else if ((data[1] == 'o' || data[1] == 'b') && data.size() >= 3) {
            session.fault = data[1] == 'o' ? Fault::output_throws : Fault::output_turns_bad;
            session.failing_flush = static_cast<unsigned char>(data[2]);
            session.input = data.substr(3);
        }
    }
    return session;
}

// ---- The reference model

// The model's settings: text fields as std::string, kept apart from the
// program's fixed arrays.
// One more than the highest choice that sets a field.
constexpr std::size_t kChoices = [] {
    std::int32_t highest = 0;
    for (const plain::NumberOption& option : plain::kNumberOptions) {
        highest = std::max(highest, option.choice);
    }
    for (const plain::WordOption& option : plain::kWordOptions) {
        highest = std::max(highest, option.choice);
    }
    return static_cast<std::size_t>(highest) + 1;
}();

struct ModelSettings {
    std::int32_t numbers[kChoices] = {};  // indexed by the menu choice that sets them
    std::string words[kChoices];
};

enum class Kind { none, number, word };

struct Prompt {
    Kind kind = Kind::none;
    std::string_view text;
    std::size_t capacity = 0;  // word fields: terminating NUL included
    std::string_view field_name;
};

// The prompt of `choice` and what it asks for (plain_copy.h); Kind::none
// for a choice that sets no field.
Prompt prompt_for(std::int32_t choice) {
    for (const plain::NumberOption& option : plain::kNumberOptions) {
        if (option.choice == choice) {
            return {Kind::number, expected::prompt(choice), 0, ""};
        }
    }
    for (const plain::WordOption& option : plain::kWordOptions) {
        if (option.choice == choice) {
            GeneratorSettings fields;
            return {Kind::word, expected::prompt(choice), option.field(fields).size(), option.name};
        }
    }
    return {};
}

struct Expected {
    std::string out;
    std::string err;
    bool console_failed = false;    // the run ends with status 1
    bool refused = false;           // option 6 was chosen after rejected answers: status 1
    bool answers_ended = false;     // answers from a file ended before 6 or 0: status 1
    bool asks_to_generate = false;  // option 6 was chosen, nothing was rejected, its lines shown
    bool generates = false;         // and it ran to its end, so the copy is written
    ModelSettings settings;
    // Where the dialogue ended by choosing 6 or 0: the bytes of the model's
    // input taken by then, the choice's word included.
    std::optional<std::size_t> used;
};

// Ends the model's run where the console fails.
struct ModelConsoleFailure {
    std::string_view message;
};

bool model_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool model_digit(int c) {
    return c >= '0' && c <= '9';
}

// The standard input as the program meets it: a byte is looked at before it
// is taken, and looking past the last byte is where a failing input fails.
struct ModelInput {
    std::string_view bytes;
    std::string_view end_failure;  // what looking past the last byte meets, or nothing
    std::size_t at = 0;

    // The byte at `i` (0-255), or -1 past the end.
    int look(std::size_t i) const {
        if (i < bytes.size()) {
            return static_cast<unsigned char>(bytes[i]);
        }
        if (!end_failure.empty()) {
            throw ModelConsoleFailure{end_failure};
        }
        return -1;
    }

    // Skips white space; false when the input ends first.
    bool skip_space() {
        while (model_space(look(at))) {
            ++at;
        }
        return look(at) >= 0;
    }

    // Takes the bytes from `at` up to the next white space or the end.
    std::string_view take_word() {
        std::size_t end = at;
        for (int c = look(end); c >= 0 && !model_space(c); c = look(end)) {
            ++end;
        }
        const std::string_view word = bytes.substr(at, end - at);
        at = end;
        return word;
    }
};

// The standard output: one text per flush, the Nth of which may fail.
struct ModelOutput {
    std::string shown;
    std::size_t flushes = 0;
    bool fails = false;
    std::size_t failing_flush = 0;
    std::string_view failure;

    void show(std::string_view text) {
        if (fails && flushes == failing_flush) {
            throw ModelConsoleFailure{failure};
        }
        ++flushes;
        shown += text;
    }
};

// The length of the well-formed UTF-8 sequence that `s` starts with (2 to 4
// bytes), or 0. Each lead byte admits its own range of second bytes, which
// is what rules out overlong forms, surrogates and code points above
// U+10FFFF; the further bytes are any continuation byte.
std::size_t model_utf8_length(std::string_view s) {
    struct Form {
        unsigned lead_low, lead_high, second_low, second_high;
        std::size_t length;
    };
    static constexpr Form kForms[] = {
        {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3},
        {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4},
        {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
    };
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    for (const Form& f : kForms) {
        if (byte(0) < f.lead_low || byte(0) > f.lead_high) {
            continue;
        }
        if (s.size() < f.length || byte(1) < f.second_low || byte(1) > f.second_high) {
            return 0;
        }
        for (std::size_t i = 2; i < f.length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xbf) {
                return 0;
            }
        }
        return f.length;
    }
    return 0;
}

// U+0080 to U+009F: C2 80 to C2 9F.
bool model_c1_control(std::string_view s) {
    return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0xc2 &&
           static_cast<unsigned char>(s[1]) >= 0x80 && static_cast<unsigned char>(s[1]) <= 0x9f;
}

// A cut word's prefix loses a multi-byte sequence that the cut tore: a lead
// byte (C2 to F4) among the last three with fewer continuation bytes after
// it than it calls for.
std::string_view model_untorn(std::string_view prefix) {
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; };
    std::size_t trailing = 0;
    while (trailing < 3 && trailing < prefix.size() &&
           continuation(prefix[prefix.size() - 1 - trailing])) {
        ++trailing;
    }
    if (trailing == 3 || trailing == prefix.size()) {
        return prefix;
    }
    const auto lead = static_cast<unsigned char>(prefix[prefix.size() - 1 - trailing]);
    // Bytes that never start a sequence (C0, C1, F5 to FF) are kept, escaped.
    const std::size_t calls_for = lead >= 0xf5   ? 0
                                  : lead >= 0xf0 ? 3
                                  : lead >= 0xe0 ? 2
                                  : lead >= 0xc2 ? 1
                                                 : 0;
    if (trailing < calls_for) {
        prefix.remove_suffix(trailing + 1);
    }
    return prefix;
}

// The characters that are shown as an escape although well-formed: those a
// terminal shows as nothing or that change the text around them (Unicode's
// default-ignorable code points) and the line and paragraph separators, as
// "\uHHHH", or "\UHHHHHHHH" above U+FFFF. Listed here one range per line
// from the standard, apart from the program's own table.
struct ModelRange {
    std::uint32_t first;
    std::uint32_t last;
};

constexpr ModelRange kModelInvisible[] = {
    {0x00ad, 0x00ad},   {0x034f, 0x034f},   {0x061c, 0x061c},   {0x115f, 0x1160}, {0x17b4, 0x17b5},
    {0x180b, 0x180f},   {0x200b, 0x200f},   {0x2028, 0x2029},   {0x202a, 0x202e}, {0x2060, 0x206f},
    {0x3164, 0x3164},   {0xfe00, 0xfe0f},   {0xfeff, 0xfeff},   {0xffa0, 0xffa0}, {0xfff0, 0xfff8},
    {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0000, 0xe0fff},
};

// The code point of a well-formed UTF-8 sequence of `length` bytes.
std::uint32_t model_code_point(std::string_view sequence, std::size_t length) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    std::uint32_t code = length == 2 ? lead & 0x1fu : length == 3 ? lead & 0x0fu : lead & 0x07u;
    for (std::size_t i = 1; i < length; ++i) {
        code = code << 6 | (static_cast<unsigned char>(sequence[i]) & 0x3fu);
    }
    return code;
}

bool model_invisible(std::uint32_t code) {
    return std::any_of(std::begin(kModelInvisible), std::end(kModelInvisible),
                       [code](const ModelRange& r) { return code >= r.first && code <= r.last; });
}

// How a rejected word appears in "not a number: ...".
std::string model_shown(std::string_view word) {
    const bool cut = word.size() > 64;
    const std::string_view bytes = cut ? model_untorn(word.substr(0, 64)) : word;
    std::string shown;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::string_view rest = bytes.substr(i);
        const std::size_t sequence = model_c1_control(rest) ? 0 : model_utf8_length(rest);
        if (c == '\\') {
            shown += "\\\\";
            ++i;
        } else if (c >= 0x20 && c <= 0x7e) {
            shown += static_cast<char>(c);
            ++i;
        } else if (sequence > 0) {
            const std::uint32_t code = model_code_point(rest, sequence);
            if (model_invisible(code)) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, code > 0xffff ? "\\U%08x" : "\\u%04x",
                              static_cast<unsigned>(code));
                shown += escaped;
            } else {
                shown += rest.substr(0, sequence);
            }
            i += sequence;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
            ++i;
        }
    }
    return cut ? shown + "..." : shown;
}

enum class Got { value, end, bad };

struct ModelNumber {
    Got got = Got::end;
    std::int32_t value = 0;
};

// A word is a number when it is a sign or none and then digits, nothing
// else; it is taken modulo 2^32 (64-bit arithmetic reduced at every step).
// Any other word is reported, and consumed like every word.
ModelNumber model_number(ModelInput& in, std::string& err) {
    if (!in.skip_space()) {
        return {};
    }
    const std::string_view word = in.take_word();
    const bool negative = word[0] == '-';
    const std::string_view digits = word.substr(word[0] == '-' || word[0] == '+' ? 1 : 0);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), model_digit)) {
        err += "rowgen: not a number: " + model_shown(word) + "\n";
        return {Got::bad, 0};
    }
    std::uint64_t v = 0;
    for (const char c : digits) {
        v = (v * 10 + static_cast<std::uint64_t>(c - '0')) % 4294967296u;
    }
    if (negative) {
        v = (4294967296u - v) % 4294967296u;
    }
    const std::int64_t value =
        v >= 2147483648u ? static_cast<std::int64_t>(v) - 4294967296 : static_cast<std::int64_t>(v);
    return {Got::value, static_cast<std::int32_t>(value)};
}

// Reads the answer to the prompt of `choice` once: true when it was taken
// or the input ended (`ended`), false when it was rejected.
bool model_answer(ModelInput& in, ModelOutput& out, Expected& e, std::int32_t choice, bool& ended) {
    const Prompt p = prompt_for(choice);
    out.show(p.text);
    if (p.kind == Kind::number) {
        const ModelNumber n = model_number(in, e.err);
        ended = n.got == Got::end;
        if (n.got == Got::value) {
            e.settings.numbers[choice] = n.value;
        }
        return n.got != Got::bad;
    }
    if (!in.skip_space()) {
        ended = true;
        return true;
    }
    const std::string_view word = in.take_word();
    const std::string field(p.field_name);
    if (word.size() >= p.capacity) {
        e.err += "rowgen: too long for " + field + " (at most " + std::to_string(p.capacity - 1) +
                 " bytes)\n";
        return false;
    }
    if (word.find('\0') != std::string_view::npos) {
        e.err += "rowgen: " + field + " cannot hold a NUL byte\n";
        return false;
    }
    e.settings.words[choice] = word;
    return true;
}

// The input ended before 6 or 0: quietly for a person at a terminal, who
// leaves that way; a failure for answers from a file, which lost their end.
void model_answers_ended(Expected& e, bool typed) {
    if (!typed) {
        e.err += expected::kAnswersEnded;
        e.answers_ended = true;
    }
}

void model_converse(ModelInput& in, ModelOutput& out, Expected& e, bool typed) {
    out.show(std::string(kBanner) + std::string(kMenu));  // the banner waits for the first menu
    int rejected = 0;  // from a file: answers that keep option 6 from writing
    for (;;) {
        const ModelNumber choice = model_number(in, e.err);
        if (choice.got == Got::end) {
            model_answers_ended(e, typed);
            return;
        }
        if (choice.got == Got::value && (choice.value == 0 || choice.value == 6)) {
            e.used = in.at;
        }
        if (choice.got == Got::value && choice.value == 0) {
            return;
        }
        if (choice.got == Got::value && choice.value == 6) {
            if (rejected > 0) {
                e.err += "rowgen: nothing written to Example.ini: " + std::to_string(rejected) +
                         (rejected == 1 ? " answer was rejected" : " answers were rejected") +
                         " (named above)\n";
                e.refused = true;
                return;
            }
            out.show(kGenerating);  // shown before option 6 touches anything
            e.asks_to_generate = true;
            e.generates = true;
            return;
        }
        if (choice.got == Got::bad) {
            rejected += typed ? 0 : 1;
        } else if (prompt_for(choice.value).kind != Kind::none) {
            bool ended = false;
            bool taken = model_answer(in, out, e, choice.value, ended);
            while (!taken && typed) {
                taken = model_answer(in, out, e, choice.value, ended);
            }
            if (ended) {
                model_answers_ended(e, typed);
                return;
            }
            rejected += taken ? 0 : 1;
        }
        out.show(kMenu);
    }
}

// The standard input as the program's buffer hands it on. After a UTF-16 or
// UTF-32 mark, `bytes` is the text decoded to UTF-8 up to where it is
// malformed, and `fault` what reading past it then meets; `cut_short` when
// that is a character the end cut short, where a read that fails comes
// first.
struct ModelText {
    bool text = false;      // UTF-16 or UTF-32
    std::size_t start = 0;  // where `bytes` begins in the input: after a mark
    std::string bytes;
    std::string fault;  // "cannot read standard input: malformed ...", or empty
    bool cut_short = false;
    std::vector<std::size_t> raw_after;  // text: where the character of each byte ends in the input
};

void model_append_utf8(std::string& s, std::uint32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xc0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xe0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        s += static_cast<char>(0xf0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3f));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3f));
        s += static_cast<char>(0x80 | (c & 0x3f));
    }
}

ModelText model_text(std::string_view input) {
    struct ModelMark {
        std::string_view bytes;
        std::size_t unit;  // 1: UTF-8's mark, the rest is bytes
        bool little_endian;
    };
    static const ModelMark kModelMarks[] = {
        {{"\xff\xfe\0\0", 4}, 4, true}, {{"\0\0\xfe\xff", 4}, 4, false}, {"\xef\xbb\xbf", 1, false},
        {"\xff\xfe", 2, true},          {"\xfe\xff", 2, false},
    };
    ModelText t;
    const ModelMark* mark = nullptr;
    for (const ModelMark& m : kModelMarks) {
        if (input.substr(0, m.bytes.size()) == m.bytes) {
            mark = &m;
            break;
        }
    }
    if (mark == nullptr || mark->unit == 1) {
        t.start = mark == nullptr ? 0 : mark->bytes.size();
        t.bytes = std::string(input.substr(t.start));
        return t;
    }
    t.text = true;
    t.start = mark->bytes.size();
    const std::size_t unit = mark->unit;
    const std::string name = unit == 2 ? "UTF-16" : "UTF-32";
    const auto value_at = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const std::size_t i = mark->little_endian ? at + unit - 1 - k : at + k;
            v = v << 8 | static_cast<unsigned char>(input[i]);
        }
        return v;
    };
    const auto malformed = [&](std::size_t at, const std::string& what, bool cut_short) {
        t.fault = "cannot read standard input: malformed " + name + " at offset " +
                  std::to_string(at) + ": " + what;
        t.cut_short = cut_short;
    };
    const auto named = [](std::uint32_t v) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "U+%04X", static_cast<unsigned>(v));
        return std::string(digits);
    };
    const std::string cut = "the input ends in the middle of a character";
    for (std::size_t at = t.start; at < input.size();) {
        if (input.size() - at < unit) {
            malformed(at, cut, true);
            break;
        }
        std::uint32_t c = value_at(at);
        std::size_t next = at + unit;
        const bool surrogate = c >= 0xd800 && c <= 0xdfff;
        if (unit == 4 && (surrogate || c > 0x10ffff)) {
            malformed(at, "invalid character " + named(c), false);
            break;
        }
        if (unit == 2 && surrogate) {
            if (c >= 0xdc00) {
                malformed(at, "unpaired surrogate " + named(c), false);
                break;
            }
            if (input.size() - next < 2) {
                malformed(at, cut, true);
                break;
            }
            const std::uint32_t low = value_at(next);
            if (low < 0xdc00 || low > 0xdfff) {
                malformed(at, "unpaired surrogate " + named(c), false);
                break;
            }
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            next += 2;
        }
        model_append_utf8(t.bytes, c);
        t.raw_after.resize(t.bytes.size(), next);
        at = next;
    }
    return t;
}

// Where the input lies once `used` bytes of the model's input are taken.
std::size_t model_position(const ModelText& t, std::size_t used) {
    if (!t.text) {
        return t.start + used;
    }
    return used == 0 ? t.start : t.raw_after[used - 1];
}

Expected model_dialogue(const Session& session, const ModelText& text) {
    Expected e;
    std::string_view end_failure = text.fault;
    if (session.fault == Fault::input_fails && (text.fault.empty() || text.cut_short)) {
        end_failure = kReadFailure;
    }
    ModelInput in{text.bytes, end_failure};
    ModelOutput out;
    out.fails = session.fault == Fault::output_throws || session.fault == Fault::output_turns_bad;
    out.failing_flush = session.failing_flush;
    out.failure = session.fault == Fault::output_throws ? kWriteFailure : kBadOutput;
    try {
        model_converse(in, out, e, session.typed);
    } catch (const ModelConsoleFailure& failure) {
        e.err += "rowgen: " + std::string(failure.message) + "\n";
        e.console_failed = true;
    }
    e.out = out.shown;
    return e;
}

// The settings that the model's answers make, in the program's record.
GeneratorSettings as_settings(const ModelSettings& s) {
    GeneratorSettings settings;
    for (const plain::NumberOption& option : plain::kNumberOptions) {
        settings.*option.field = s.numbers[option.choice];
    }
    for (const plain::WordOption& option : plain::kWordOptions) {
        const std::span<char> field = option.field(settings);
        const std::string& word = s.words[option.choice];
        std::copy(word.begin(), word.end(), field.begin());  // rejected were it too long
        field[word.size()] = '\0';
    }
    return settings;
}

// The copy that option 6 must append for `s`, with `lines` object lines.
std::string model_copy(const ModelSettings& s, std::int32_t lines) {
    GeneratorSettings settings = as_settings(s);
    settings.line_count = lines;
    return plain::copy(settings);
}

// ---- The program's side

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

// Standard output: what is written waits until a flush, which passes it on
// whole, or fails at the chosen flush by throwing or by reporting failure.
struct FlushedOutput : std::streambuf {
    std::string shown;    // passed on by the flushes so far
    std::string pending;  // written since the last flush
    std::size_t flushes = 0;
    Fault fault = Fault::none;
    std::size_t failing_flush = 0;

    std::streamsize xsputn(const char* data, std::streamsize size) override {
        pending.append(data, static_cast<std::size_t>(size));
        return size;
    }

    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pending.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        const bool failing = (fault == Fault::output_throws || fault == Fault::output_turns_bad) &&
                             flushes == failing_flush;
        ++flushes;
        if (failing) {
            pending.clear();
            if (fault == Fault::output_throws) {
                throw ConsoleError{std::string(kWriteFailure)};
            }
            return -1;
        }
        shown += pending;
        pending.clear();
        return 0;
    }
};

// The standard input as the system would deliver it, a few bytes per read,
// so that answers and characters straddle the buffer's blocks: from a
// regular file, whose position handing back moves back, or from a pipe,
// which takes nothing back. A read is where a terminal would wait, so
// everything written before it must have been flushed. The rest of the
// streams are the system's own.
class FedInput : public StreamsWrapper {
  public:
    FedInput(Streams& system, std::string_view input, bool regular, bool end_fails,
             const FlushedOutput& output)
        : StreamsWrapper(system),
          input_(input),
          chunk_(1 + input.size() % 13),
          regular_(regular),
          end_fails_(end_fails),
          output_(output) {}

    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        if (!output_.pending.empty()) {
            fail("the program waits for input before its output is flushed");
        }
        if (at_ == input_.size()) {
            if (end_fails_) {
                error = system_error(EIO, "test");
                return InputRead::failed;
            }
            return InputRead::ended;
        }
        got = std::min({chunk_, capacity, input_.size() - at_});
        std::memcpy(data, input_.data() + at_, got);
        at_ += got;
        return InputRead::got;
    }

    void wait_for_input(int) override {}

    bool unread_input(std::size_t count) override {
        if (!regular_) {
            return false;
        }
        if (count > at_) {
            fail("more input was handed back than was read");
        }
        at_ -= count;
        return true;
    }

    // Every read starts at offset 0, where there is nothing before to read.
    bool read_input_start(char*, std::size_t, std::size_t&, std::uint64_t&) override {
        return false;
    }

    // How far the input is read, or moved back to.
    std::size_t position() const {
        return at_;
    }

  private:
    std::string_view input_;
    std::size_t chunk_;
    bool regular_;
    bool end_fails_;
    const FlushedOutput& output_;
    std::size_t at_ = 0;
};

// The program's own input buffer, noting when it hands the input back:
// option 6 must come after.
class SyncedInput : public InputBuffer {
  public:
    using InputBuffer::InputBuffer;
    bool synced = false;

  protected:
    int sync() override {
        synced = true;
        return InputBuffer::sync();
    }
};

// Standard error as a list of write calls, so that a diagnostic line split
// over several writes (and so open to mixing with other processes' lines)
// shows.
struct WriteLog : std::streambuf {
    std::vector<std::string> writes;

    std::streamsize xsputn(const char* data, std::streamsize size) override {
        if (size > 0) {
            writes.emplace_back(data, static_cast<std::size_t>(size));
        }
        return size;
    }

    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            writes.emplace_back(1, traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

    std::string text() const {
        std::string all;
        for (const std::string& w : writes) {
            all += w;
        }
        return all;
    }
};

// Option 6 catches stop requests for the rest of the process, SIGALRM among
// them, which libFuzzer's timer sends every few seconds from any thread: one
// tick noted while a copy is written would stop that run and every later
// one. Signals already ignored stay ignored, so every signal but those of a
// fault in the program is ignored while option 6 runs (a tick then is lost;
// the next one comes), and all dispositions are put back afterwards.
class SignalsPutBack {
  public:
    SignalsPutBack() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int s = 1; s < static_cast<int>(saved_.size()); ++s) {
            saved_[s].valid = !is_fault(s) && ::sigaction(s, nullptr, &saved_[s].action) == 0;
            if (saved_[s].valid) {
                ::sigaction(s, &ignore, nullptr);
            }
        }
    }

    ~SignalsPutBack() {
        for (int s = 1; s < static_cast<int>(saved_.size()); ++s) {
            if (saved_[s].valid) {
                ::sigaction(s, &saved_[s].action, nullptr);
            }
        }
    }

    SignalsPutBack(const SignalsPutBack&) = delete;
    SignalsPutBack& operator=(const SignalsPutBack&) = delete;

  private:
    static bool is_fault(int s) {
        return s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL || s == SIGTRAP ||
               s == SIGSYS || s == SIGABRT || s == SIGKILL || s == SIGSTOP;
    }

    struct Saved {
        bool valid = false;
        struct sigaction action {};
    };
    std::vector<Saved> saved_ = std::vector<Saved>(highest_signal_number() + 1);
};

// What option 6 saw in one run.
struct GenerateCall {
    const SyncedInput* input = nullptr;
    int calls = 0;
    bool returned = false;  // false when the console failed inside it
    GeneratorSettings received;
    std::int32_t lines_written = 0;
    int status = 0;
};

// The system's own streams, but for a standard error that is never a
// terminal: the fuzzer's may be one, and the copy would then show its
// progress and the line of a finished copy, which the model does not expect.
class ScriptStreams : public StreamsWrapper {
  public:
    using StreamsWrapper::StreamsWrapper;
    bool is_terminal(StandardStream stream) override {
        return stream != StandardStream::error && StreamsWrapper::is_terminal(stream);
    }
};

int clamped_generate(GenerateCall& call, const GeneratorSettings& settings, std::ostream& err) {
    if (call.input == nullptr || !call.input->synced) {
        // A stop request while writing ends the process inside option 6.
        fail("option 6 began before the unused input was handed back");
    }
    ++call.calls;
    call.received = settings;
    GeneratorSettings copy = settings;
    if (copy.line_count > kMaxFuzzLines) {
        copy.line_count = kMaxFuzzLines;
    }
    call.lines_written = copy.line_count;
    const SignalsPutBack signals;
    const Environment system = platform_environment();
    ScriptStreams streams(system.streams);
    call.status =
        generate_definition_file({system.files, streams, system.stops, system.exclusive_open,
                                  system.code_pages, system.console},
                                 copy, err)
            .status;
    call.returned = true;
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

void check_same_settings(GeneratorSettings got, const ModelSettings& want) {
    for (const plain::NumberOption& option : plain::kNumberOptions) {
        if (got.*option.field != want.numbers[option.choice]) {
            fail("an answer was lost or misread", "option " + std::to_string(option.choice) +
                                                      " is " + std::to_string(got.*option.field) +
                                                      ", expected " +
                                                      std::to_string(want.numbers[option.choice]));
        }
    }
    for (const plain::WordOption& option : plain::kWordOptions) {
        const char* word = option.field(got).data();
        if (word != want.words[option.choice]) {
            fail("a word answer was lost or misread",
                 "option " + std::to_string(option.choice) + " is '" + word + "'");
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

void check_one_line_per_write(const WriteLog& err) {
    for (const std::string& w : err.writes) {
        if (w.find('\n') != w.size() - 1) {
            fail("a write to standard error is not one whole line", w);
        }
    }
}

void run_one(std::string_view data, bool regular) {
    const Session session = parse_session(data);
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || ::fchdir(scratch_directory()) != 0) {
        fail("cannot enter the scratch directory", std::strerror(errno));
    }
    ::unlink(kDefinitionFileName);

    GenerateCall call;
    FlushedOutput out_buffer;
    out_buffer.fault = session.fault;
    out_buffer.failing_flush = session.failing_flush;
    const Environment system = platform_environment();
    FedInput fed(system.streams, session.input, regular, session.fault == Fault::input_fails,
                 out_buffer);
    const Environment input_env{system.files, fed, system.stops};
    SyncedInput in_buffer(input_env);
    call.input = &in_buffer;
    WriteLog err_buffer;
    std::istream in(&in_buffer);
    std::ostream out(&out_buffer);
    std::ostream err(&err_buffer);
    if (session.fault != Fault::output_turns_bad) {
        // As on the console: what the buffer throws reaches the program.
        out.exceptions(std::ios::badbit);
    }
    MenuWiring wiring;
    wiring.generate = [&call](const GeneratorSettings& settings, std::ostream& err) {
        return clamped_generate(call, settings, err);
    };
    wiring.interactive = session.typed;
    const int status = run_menu(in, out, err, wiring);
    // As on the console: however the dialogue ended, what it did not use goes back.
    in_buffer.pubsync();

    bool exists = false;
    const std::string file = read_file(kDefinitionFileName, exists);
    ::unlink(kDefinitionFileName);
    if (::fchdir(home) != 0) {
        fail("cannot leave the scratch directory", std::strerror(errno));
    }
    ::close(home);

    const ModelText text = model_text(session.input);
    const Expected want = model_dialogue(session, text);
    if (out_buffer.shown != want.out) {
        fail("standard output is not the dialogue", first_difference(out_buffer.shown, want.out));
    }
    if (!out_buffer.pending.empty()) {
        fail("output was written but never flushed");
    }
    if (err_buffer.text() != want.err) {
        fail("standard error differs", first_difference(err_buffer.text(), want.err));
    }
    check_one_line_per_write(err_buffer);
    if (call.calls > 1) {
        fail("option 6 ran more than once");
    }
    if ((call.calls == 1) != want.asks_to_generate) {
        fail(want.asks_to_generate ? "option 6 did not run" : "option 6 ran unasked");
    }
    if (call.returned != want.generates) {
        fail(want.generates ? "option 6 did not finish"
                            : "option 6 went on after the console failed");
    }
    if (call.returned && call.status != 0) {
        fail("writing Example.ini failed", err_buffer.text());
    }
    if (status != (want.console_failed || want.refused || want.answers_ended ? 1 : 0)) {
        fail("wrong exit status", std::to_string(status));
    }
    if (call.calls == 1) {
        check_same_settings(call.received, want.settings);
    }
    if (regular && want.used && fed.position() != model_position(text, *want.used)) {
        fail("the input was not left just after the last word used",
             "at " + std::to_string(fed.position()) + ", expected " +
                 std::to_string(model_position(text, *want.used)));
    }
    if (!want.generates) {
        if (exists) {
            fail("Example.ini was written without a finished option 6");
        }
        return;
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
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    run_one(input, true);
    run_one(input, false);
    return 0;
}
