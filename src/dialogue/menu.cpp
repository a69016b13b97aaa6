#include "dialogue/menu.h"

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>
#include <string_view>

#include "definition/credits.h"
#include "definition/definition_file.h"
#include "dialogue/answer_reader.h"
#include "dialogue/console.h"
#include "text/diagnostic.h"

namespace {

// What a line of the menu does when its number is chosen.
enum class Action {
    none,      // a heading: it has no number
    number,    // asks for an integer setting
    word,      // asks for a one-word setting
    generate,  // option 6
    quit,      // option 0
};

// One line of the menu, with what choosing it asks and where the answer
// goes. A new option is one more row.
struct Option {
    const char* line;  // as shown in the menu, line break included
    Action action;
    std::int32_t choice = -1;      // the number that chooses it
    const char* prompt = nullptr;  // shown before the answer, hint lines included
    const char* field = nullptr;   // the setting's name in messages
    std::int32_t GeneratorSettings::*number = nullptr;
    char* (*word)(GeneratorSettings&) = nullptr;
    std::size_t capacity = 0;  // of the word's field, terminating NUL included
};

constexpr Option number_option(const char* line, std::int32_t choice, const char* prompt,
                               const char* field, std::int32_t GeneratorSettings::*number) {
    return {line, Action::number, choice, prompt, field, number};
}

template <std::size_t Capacity>
constexpr Option word_option(const char* line, std::int32_t choice, const char* prompt,
                             const char* field, char* (*word)(GeneratorSettings&)) {
    return {line, Action::word, choice, prompt, field, nullptr, word, Capacity};
}

constexpr Option kOptions[] = {
    number_option("[1]\tEnter X Coords:0-16384\n", 1, "Enter x coord: ", "x_coord",
                  &GeneratorSettings::x_coord),
    number_option("[2]\tEnter Y Coords:0-16384\n", 2, "Enter y coord: ", "y_coord",
                  &GeneratorSettings::y_coord),
    number_option("[3]\tAdd X by?:\n", 3, "Add x by? ", "add_x", &GeneratorSettings::add_x),
    number_option("[4]\tAdd Y by?:\n", 4, "Add y by? ", "add_y", &GeneratorSettings::add_y),
    number_option("[5]\tHow many lines would you like to create?:\n", 5, "How many lines? ",
                  "line_count", &GeneratorSettings::line_count),
    {"[6]\tGenerate File:\n", Action::generate, 6},
    {"\t[Map Object Options:]\n", Action::none},
    {"\t<x coord>,<y coord>,<image>,<layer>,<mode>,<display time>,<object id>\n", Action::none},
    word_option<kNameCapacity>(
        "[7]\tEnter Image name:\n", 7, "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n",
        "image_name", [](GeneratorSettings& s) -> char* { return s.image_name; }),
    word_option<kWordCapacity>("[8]\tEnter Layer:\n", 8,
                               "Enter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
                               "AfterShips,AfterGauges,AfterChat,TopMost\n",
                               "layer", [](GeneratorSettings& s) -> char* { return s.layer; }),
    word_option<kWordCapacity>(
        "[9]\tEnter Mode:\n", 9,
        "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,ServerControlled\n", "mode",
        [](GeneratorSettings& s) -> char* { return s.mode; }),
    number_option("[10]\tEnter Display Time:\n", 10, "Enter Display Time: ", "display_time",
                  &GeneratorSettings::display_time),
    number_option("[11]\tEnter Object ID:\n", 11, "Enter Object Id: ", "object_id",
                  &GeneratorSettings::object_id),
    word_option<kNameCapacity>(
        "[12]\tEnter Object Name:\n", 12, "Enter Object Name: Example ships.bm2 or bullet.bmp\n",
        "object_name", [](GeneratorSettings& s) -> char* { return s.object_name; }),
    {"[0]\tQuit\n", Action::quit, 0},
};

// The fields' sizes as the table gives them must be the record's own.
static_assert(sizeof GeneratorSettings::image_name == kNameCapacity &&
              sizeof GeneratorSettings::layer == kWordCapacity &&
              sizeof GeneratorSettings::mode == kWordCapacity &&
              sizeof GeneratorSettings::object_name == kNameCapacity);

// The row chosen by `choice`, or nullptr for a number the menu does not offer.
const Option* find_option(std::int32_t choice) {
    for (const Option& option : kOptions) {
        if (option.action != Action::none && option.choice == choice) {
            return &option;
        }
    }
    return nullptr;
}

std::string menu_text() {
    std::string text;
    for (const Option& option : kOptions) {
        text += option.line;
    }
    return text;
}

enum class Asked { stored, rejected, input_ended };

Asked report_number_problem(const NumberAnswer& answer, std::ostream& err) {
    if (answer.status == ReadStatus::end_of_input) {
        return Asked::input_ended;
    }
    report(err, "not a number: " + quoted(answer.rejected, answer.rejected_cut));
    return Asked::rejected;
}

Asked ask_number(std::istream& in, std::ostream& out, std::ostream& err, const MenuWiring& wiring,
                 const Option& option, GeneratorSettings& settings) {
    show(out, option.prompt);
    const NumberAnswer answer = read_number(in);
    if (answer.status == ReadStatus::ok) {
        settings.*option.number = answer.value;
        return Asked::stored;
    }
    if (answer.status == ReadStatus::end_of_input && wiring.input_end_leaves_line_open) {
        show(out, "\n");  // the prompt ends without a line break
    }
    return report_number_problem(answer, err);
}

// Tells what was wrong with a word read for `option`.
Asked report_word_problem(ReadStatus status, std::ostream& err, const Option& option) {
    switch (status) {
        case ReadStatus::ok:
            return Asked::stored;
        case ReadStatus::too_long:
            report(err, std::string("too long for ") + option.field + " (at most " +
                            std::to_string(option.capacity - 1) + " bytes)");
            return Asked::rejected;
        case ReadStatus::has_nul:
            report(err, std::string(option.field) + " cannot hold a NUL byte");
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
static_assert(kUtf8BytesPerKeptByte * (kWordCapacity - 1) + 1 <= kMaxFieldCapacity &&
              kNameCapacity <= kWordCapacity);

// Reads a word as UTF-8 and keeps it in the option's field converted to
// `code_page` by `words`.
Asked read_converted_word(std::istream& in, std::ostream& err, const WordEncoding& words,
                          unsigned code_page, const Option& option, char* field) {
    char word[kMaxFieldCapacity];
    const ReadStatus status =
        read_word(in, word, kUtf8BytesPerKeptByte * (option.capacity - 1) + 1);
    if (status != ReadStatus::ok) {
        return report_word_problem(status, err, option);
    }
    std::string kept;
    if (!words.convert(word, code_page, kept)) {
        const std::string_view shown(word);
        report(err, std::string(option.field) + " cannot hold \"" +
                        quoted(shown.substr(0, kShownWordBytes), shown.size() > kShownWordBytes) +
                        "\" in code page " + std::to_string(code_page));
        return Asked::rejected;
    }
    if (kept.size() >= option.capacity) {
        return report_word_problem(ReadStatus::too_long, err, option);
    }
    kept.copy(field, kept.size());
    field[kept.size()] = '\0';
    return Asked::stored;
}

Asked ask_word(std::istream& in, std::ostream& out, std::ostream& err, const WordEncoding& words,
               const Option& option, GeneratorSettings& settings) {
    show(out, option.prompt);
    char* const field = option.word(settings);
    const unsigned code_page = words.code_page ? words.code_page() : 0;
    if (code_page != 0) {
        return read_converted_word(in, err, words, code_page, option, field);
    }
    return report_word_problem(read_word(in, field, option.capacity), err, option);
}

// Asks for the setting of `option` once.
Asked ask(std::istream& in, std::ostream& out, std::ostream& err, const MenuWiring& wiring,
          const Option& option, GeneratorSettings& settings) {
    if (option.action == Action::number) {
        return ask_number(in, out, err, wiring, option, settings);
    }
    return ask_word(in, out, err, wiring.words, option, settings);
}

// Option 6 after answers from a file or a pipe were rejected. The user
// cannot be asked again there, and a copy with a setting other than the one
// meant would be taken for the one asked for: Example.ini only grows, so a
// wrong copy is hard to take out again.
int refuse_to_generate(std::ostream& err, int rejected) {
    report(err, std::string("nothing written to ") + kDefinitionFileName + ": " +
                    std::to_string(rejected) + (rejected == 1 ? " answer was" : " answers were") +
                    " rejected (named above)");
    return 1;
}

// The input ended before the dialogue did. A person who types Ctrl-D means
// to leave; a script whose answers end without 6 or 0 has lost its end, and
// must not look as if it had written the copy.
int input_ended(std::ostream& err, const MenuWiring& wiring) {
    if (wiring.interactive) {
        return 0;
    }
    report(err, std::string("the answers ended before option 6 or 0; nothing was written to ") +
                    kDefinitionFileName);
    return 1;
}

int run_dialogue(std::istream& in, std::ostream& out, std::ostream& err, const MenuWiring& wiring) {
    print_banner(out);
    const std::string menu = menu_text();
    GeneratorSettings settings;
    int rejected = 0;  // answers rejected where they cannot be asked again
    for (;;) {
        show(out, menu);
        const NumberAnswer choice = read_number(in);
        if (choice.status != ReadStatus::ok) {
            if (report_number_problem(choice, err) == Asked::input_ended) {
                return input_ended(err, wiring);
            }
            rejected += wiring.interactive ? 0 : 1;
            continue;
        }
        const Option* option = find_option(choice.value);
        if (option == nullptr) {
            continue;  // a number the menu does not offer: shown again, silently
        }
        Asked asked = Asked::stored;
        switch (option->action) {
            case Action::quit:
                return 0;
            case Action::generate:
                if (rejected > 0) {
                    return refuse_to_generate(err, rejected);
                }
                // A stop request while the file is written ends the process
                // inside option 6, so the unused input goes back before it.
                if (std::streambuf* buf = in.rdbuf()) {
                    buf->pubsync();
                }
                show(out, "\nGenerating...\n\n");
                return wiring.generate(settings, err);
            case Action::number:
            case Action::word:
                asked = ask(in, out, err, wiring, *option, settings);
                while (asked == Asked::rejected && wiring.interactive) {
                    asked = ask(in, out, err, wiring, *option, settings);
                }
                break;
            case Action::none:
                break;
        }
        if (asked == Asked::input_ended) {
            return input_ended(err, wiring);
        }
        rejected += asked == Asked::rejected ? 1 : 0;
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

int run_menu(std::istream& in, std::ostream& out, std::ostream& err, const MenuWiring& wiring) {
    // When the console fails, nothing has been written to the file: option
    // 6 shows its lines before it opens the file, and what the user cannot
    // see or answer must not go into it.
    return reporting_console_failures(err, [&] { return run_dialogue(in, out, err, wiring); });
}
