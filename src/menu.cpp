#include "menu.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

#include "answer_reader.h"
#include "console.h"
#include "credits.h"
#include "diagnostic.h"

namespace {

constexpr char kMenu[] =
    "[1]\tEnter X Coords:0-16384\n"
    "[2]\tEnter Y Coords:0-16384\n"
    "[3]\tAdd X by?:\n"
    "[4]\tAdd Y by?:\n"
    "[5]\tHow many lines would you like to create?:\n"
    "[6]\tGenerate File:\n"
    "\t[Map Object Options:]\n"
    "\t<x coord>,<y coord>,<image>,<layer>,<mode>,<display time>,<object id>\n"
    "[7]\tEnter Image name:\n"
    "[8]\tEnter Layer:\n"
    "[9]\tEnter Mode:\n"
    "[10]\tEnter Display Time:\n"
    "[11]\tEnter Object ID:\n"
    "[12]\tEnter Object Name:\n"
    "[0]\tQuit\n";

enum class Asked { stored, rejected, input_ended };

Asked report_number_problem(const NumberAnswer& answer, std::ostream& err) {
    if (answer.status == ReadStatus::end_of_input) {
        return Asked::input_ended;
    }
    report(err, "not a number: " + quoted(answer.rejected, answer.rejected_cut));
    return Asked::rejected;
}

Asked ask_number(std::istream& in, std::ostream& out, std::ostream& err, const char* prompt,
                 std::int32_t& field) {
    show(out, prompt);
    const NumberAnswer answer = read_number(in);
    if (answer.status == ReadStatus::ok) {
        field = answer.value;
        return Asked::stored;
    }
    if (answer.status == ReadStatus::end_of_input) {
        end_line_after_input_ended(out);  // the prompt ends without a line break
    }
    return report_number_problem(answer, err);
}

// Tells what was wrong with a word read for a field of `capacity` bytes.
Asked report_word_problem(ReadStatus status, std::ostream& err, const char* field_name,
                          std::size_t capacity) {
    switch (status) {
        case ReadStatus::ok:
            return Asked::stored;
        case ReadStatus::too_long:
            report(err, std::string("too long for ") + field_name + " (at most " +
                            std::to_string(capacity - 1) + " bytes)");
            return Asked::rejected;
        case ReadStatus::has_nul:
            report(err, std::string(field_name) + " cannot hold a NUL byte");
            return Asked::rejected;
        case ReadStatus::end_of_input:
        case ReadStatus::not_a_number:
            break;
    }
    return Asked::input_ended;
}

// A character that a code page holds in one byte takes at most three in
// UTF-8, so a word that fits its field once converted is at most three
// times as long as read.
constexpr std::size_t kUtf8BytesPerKeptByte = 3;

// Reads a word as UTF-8 and keeps it in `field` converted to the code page
// of `words`.
template <std::size_t Capacity>
Asked read_converted_word(std::istream& in, std::ostream& err, const WordEncoding& words,
                          const char* field_name, char (&field)[Capacity]) {
    constexpr std::size_t kReadCapacity = kUtf8BytesPerKeptByte * (Capacity - 1) + 1;
    static_assert(kReadCapacity <= kMaxFieldCapacity);
    char word[kReadCapacity];
    const ReadStatus status = read_word(in, word, sizeof word);
    if (status != ReadStatus::ok) {
        return report_word_problem(status, err, field_name, Capacity);
    }
    std::string kept;
    if (!words.convert(word, words.code_page, kept)) {
        const std::string_view shown(word);
        report(err, std::string(field_name) + " cannot hold \"" +
                        quoted(shown.substr(0, kShownWordBytes), shown.size() > kShownWordBytes) +
                        "\" in code page " + std::to_string(words.code_page));
        return Asked::rejected;
    }
    if (kept.size() >= Capacity) {
        return report_word_problem(ReadStatus::too_long, err, field_name, Capacity);
    }
    kept.copy(field, kept.size());
    field[kept.size()] = '\0';
    return Asked::stored;
}

template <std::size_t Capacity>
Asked ask_word(std::istream& in, std::ostream& out, std::ostream& err, const WordEncoding& words,
               const char* prompt, const char* field_name, char (&field)[Capacity]) {
    show(out, prompt);
    if (words.code_page != 0) {
        return read_converted_word(in, err, words, field_name, field);
    }
    return report_word_problem(read_word(in, field, Capacity), err, field_name, Capacity);
}

// Handles one menu choice other than 6 and 0.
Asked ask_setting(std::int32_t choice, std::istream& in, std::ostream& out, std::ostream& err,
                  const WordEncoding& words, GeneratorSettings& s) {
    switch (choice) {
        case 1:
            return ask_number(in, out, err, "Enter x coord: ", s.x_coord);
        case 2:
            return ask_number(in, out, err, "Enter y coord: ", s.y_coord);
        case 3:
            return ask_number(in, out, err, "Add x by? ", s.add_x);
        case 4:
            return ask_number(in, out, err, "Add y by? ", s.add_y);
        case 5:
            return ask_number(in, out, err, "How many lines? ", s.line_count);
        case 7:
            return ask_word(in, out, err, words,
                            "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n", "image_name",
                            s.image_name);
        case 8:
            return ask_word(in, out, err, words,
                            "Enter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
                            "AfterShips,AfterGauges,AfterChat,TopMost\n",
                            "layer", s.layer);
        case 9:
            return ask_word(in, out, err, words,
                            "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,"
                            "ServerControlled\n",
                            "mode", s.mode);
        case 10:
            return ask_number(in, out, err, "Enter Display Time: ", s.display_time);
        case 11:
            return ask_number(in, out, err, "Enter Object Id: ", s.object_id);
        case 12:
            return ask_word(in, out, err, words,
                            "Enter Object Name: Example ships.bm2 or bullet.bmp\n", "object_name",
                            s.object_name);
        default:
            return Asked::rejected;  // unknown choices just show the menu again
    }
}

int run_dialogue(std::istream& in, std::ostream& out, std::ostream& err, GenerateFn generate,
                 const WordEncoding& words) {
    print_banner(out);
    GeneratorSettings settings;
    for (;;) {
        show(out, kMenu);
        const NumberAnswer choice = read_number(in);
        if (choice.status != ReadStatus::ok) {
            if (report_number_problem(choice, err) == Asked::input_ended) {
                return 0;
            }
            continue;
        }
        if (choice.value == 0) {
            return 0;
        }
        if (choice.value == 6) {
            // A stop request while the file is written ends the process
            // inside `generate`, so the unused input goes back before it.
            if (std::streambuf* buf = in.rdbuf()) {
                buf->pubsync();
            }
            return generate(settings, out, err);
        }
        if (ask_setting(choice.value, in, out, err, words, settings) == Asked::input_ended) {
            return 0;
        }
    }
}

}  // namespace

void print_banner(std::ostream& out) {
    out << kProgramTitle << '\n'
        << kProgramCredit << '\n'
        << kProgramDescription << '\n'
        << kProgramRights << '\n'
        << "\n\n\n";
}

int run_menu(std::istream& in, std::ostream& out, std::ostream& err, GenerateFn generate,
             WordEncoding words) {
    try {
        return run_dialogue(in, out, err, generate, words);
    } catch (const ConsoleError& e) {
        // Nothing has been written to the file: option 6 shows its lines
        // before it opens the file, and what the user cannot see or answer
        // must not go into it.
        report(err, e.message);
        return 1;
    } catch (const std::ios_base::failure&) {
        // An output stream set to throw whose buffer failed without saying why.
        report(err, "cannot write standard output");
        return 1;
    }
}
