#include "dialogue/menu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "dialogue/console.h"

#include "expected_texts.h"

namespace {

const std::string kBanner(expected::kBanner);
const std::string kMenu(expected::kMenu);
// The prompt of option `choice`.
std::string prompt(std::int32_t choice) {
    return std::string(expected::prompt(choice));
}

const std::string kImagePrompt = prompt(7);
const std::string kLayerPrompt = prompt(8);
const std::string kNotOffered = std::to_string(expected::kNotOffered);
// The same choice typed with 2^32 more, which wraps to it.
const std::string kNotOfferedWrapped = std::to_string(expected::kNotOffered + (1LL << 32));

// What the dialogue handed to option 6, if it got there.
struct Generated {
    bool called = false;
    GeneratorSettings settings;
    int status = 0;
};
MenuWiring wiring(Generated& generated, WordEncoding words = {}) {
    MenuWiring w;
    w.generate = [&generated](const GeneratorSettings& s, std::ostream&) {
        generated.called = true;
        generated.settings = s;
        return generated.status;
    };
    w.words = std::move(words);
    return w;
}

struct Dialogue {
    int status;
    std::string out;
    std::string err;
    Generated generated;
};

// How a test runs the dialogue: by default the answers come from a file,
// and words are kept as read.
struct Setup {
    int generate_status = 0;
    WordEncoding words = {};
    bool interactive = false;
    bool input_end_leaves_line_open = false;
};

const Setup kTyped{0, {}, true};

// Inside a test, the name Setup means GoogleTest's own.
Setup with_words(WordEncoding words) {
    Setup setup;
    setup.words = words;
    return setup;
}

Dialogue run(const std::string& input, const Setup& setup = {}) {
    Generated generated;
    generated.status = setup.generate_status;
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    MenuWiring w = wiring(generated, setup.words);
    w.interactive = setup.interactive;
    w.input_end_leaves_line_open = setup.input_end_leaves_line_open;
    const int status = run_menu(in, out, err, w);
    return {status, out.str(), err.str(), generated};
}

const std::string kNoCopy = "rowgen: nothing written to Example.ini: ";
const std::string kGenerating(expected::kGenerating);
const std::string kAnswersEnded(expected::kAnswersEnded);

TEST(Menu, ShowsBannerAndMenuThenEndsQuietlyAtZero) {
    for (const char* input : {"0", "0\n6\n", "4294967296 6", "+0"}) {
        const Dialogue d = run(input);
        EXPECT_EQ(d.status, 0) << input;
        EXPECT_EQ(d.out, kBanner + kMenu) << input;
        EXPECT_EQ(d.err, "") << input;
        EXPECT_FALSE(d.generated.called) << input;
    }
}

// A person who types Ctrl-D means to leave; a script whose answers end
// without 6 or 0 has lost its end, and must not look as if it had written
// the copy.
TEST(Menu, AnswersThatEndBeforeSixOrZeroFailUnlessTyped) {
    const struct {
        std::string input;
        std::string out;  // after the banner and the first menu
    } cases[] = {
        {"", ""},
        {"  \n", ""},
        {"1 250", prompt(1) + kMenu},
        {"1", prompt(1)},
        {"1 ", prompt(1)},
        {"7\n", kImagePrompt},
        {"12", prompt(12)},
        {kNotOffered + " 8 TopMost", kMenu + kLayerPrompt + kMenu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Dialogue scripted = run(c.input);
        EXPECT_EQ(scripted.status, 1);
        EXPECT_EQ(scripted.err, kAnswersEnded);
        EXPECT_EQ(scripted.out, kBanner + kMenu + c.out);
        EXPECT_FALSE(scripted.generated.called);

        const Dialogue typed = run(c.input, kTyped);
        EXPECT_EQ(typed.status, 0);
        EXPECT_EQ(typed.err, "");
        EXPECT_EQ(typed.out, kBanner + kMenu + c.out);
        EXPECT_FALSE(typed.generated.called);
    }
}

// Where the end of the input echoes nothing, the cursor stays on a number
// prompt's line; a word prompt ends with its hint line already.
Setup line_left_open(bool interactive) {
    Setup setup;
    setup.interactive = interactive;
    setup.input_end_leaves_line_open = true;
    return setup;
}

TEST(Menu, TheLineOfANumberPromptIsEndedWhereTheInputEndLeavesItOpen) {
    EXPECT_EQ(run("1", line_left_open(true)).out, kBanner + kMenu + prompt(1) + "\n");
    EXPECT_EQ(run("1", kTyped).out, kBanner + kMenu + prompt(1));
    EXPECT_EQ(run("7", line_left_open(true)).out, kBanner + kMenu + kImagePrompt);
    EXPECT_EQ(run("", line_left_open(true)).out, kBanner + kMenu);
    const Dialogue scripted = run("5", line_left_open(false));
    EXPECT_EQ(scripted.out, kBanner + kMenu + prompt(5) + "\n");
    EXPECT_EQ(scripted.err, kAnswersEnded);
}

// They are no rejected answers: the copy is still written.
TEST(Menu, UnknownChoicesShowTheMenuAgainSilently) {
    const Dialogue d = run(kNotOffered + "\n-1\n2147483647\n" + kNotOfferedWrapped + "\n6\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu + kMenu + kMenu + kMenu + kGenerating);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.status, 0);
    EXPECT_TRUE(d.generated.called);
}

TEST(Menu, EachChoicePrintsItsPromptAndFillsItsField) {
    struct Case {
        const char* input;
        std::string prompt;
        bool (*stored)(const GeneratorSettings&);
    };
    const Case cases[] = {
        {"1 250", prompt(1), [](const GeneratorSettings& s) { return s.x_coord == 250; }},
        {"2 -3", prompt(2), [](const GeneratorSettings& s) { return s.y_coord == -3; }},
        {"3 10", prompt(3), [](const GeneratorSettings& s) { return s.add_x == 10; }},
        {"4 5", prompt(4), [](const GeneratorSettings& s) { return s.add_y == 5; }},
        {"5 3", prompt(5), [](const GeneratorSettings& s) { return s.line_count == 3; }},
        {"7 IMAGE0", prompt(7),
         [](const GeneratorSettings& s) { return std::string(s.image_name) == "IMAGE0"; }},
        {"8 Foreground", prompt(8),
         [](const GeneratorSettings& s) { return std::string(s.layer) == "Foreground"; }},
        {"9 ShowAlways", prompt(9),
         [](const GeneratorSettings& s) { return std::string(s.mode) == "ShowAlways"; }},
        {"10 100", prompt(10), [](const GeneratorSettings& s) { return s.display_time == 100; }},
        {"11 1", prompt(11), [](const GeneratorSettings& s) { return s.object_id == 1; }},
        {"12 ships.bm2", prompt(12),
         [](const GeneratorSettings& s) { return std::string(s.object_name) == "ships.bm2"; }},
    };
    for (const Case& c : cases) {
        const Dialogue d = run(std::string(c.input) + "\n6\n");
        EXPECT_EQ(d.out, kBanner + kMenu + c.prompt + kMenu + kGenerating) << c.input;
        EXPECT_EQ(d.err, "") << c.input;
        ASSERT_TRUE(d.generated.called) << c.input;
        EXPECT_TRUE(c.stored(d.generated.settings)) << c.input;
    }
}

TEST(Menu, LaterAnswersReplaceEarlierOnes) {
    const Dialogue d = run("1 100\n1 250\n8 BelowAll,TopMost\n8 AfterChat\n6\n");
    ASSERT_TRUE(d.generated.called);
    EXPECT_EQ(d.generated.settings.x_coord, 250);
    EXPECT_STREQ(d.generated.settings.layer, "AfterChat");
}

TEST(Menu, TypedAheadAnswersAreUsedInOrder) {
    const Dialogue d = run("7\nIMAGE0 9\nShowAlways 5 3 6");
    EXPECT_EQ(d.out, kBanner + kMenu + prompt(7) + kMenu + prompt(9) + kMenu + prompt(5) + kMenu +
                         kGenerating);
    ASSERT_TRUE(d.generated.called);
    EXPECT_STREQ(d.generated.settings.image_name, "IMAGE0");
    EXPECT_STREQ(d.generated.settings.mode, "ShowAlways");
    EXPECT_EQ(d.generated.settings.line_count, 3);
}

TEST(Menu, GenerateEndsTheDialogueWithItsStatus) {
    const Dialogue d = run("6\n1 5\n", {1});
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out, kBanner + kMenu + kGenerating);
    ASSERT_TRUE(d.generated.called);
    EXPECT_EQ(d.generated.settings.x_coord, 0);
}

// From a file or a pipe nobody can be asked again, and a copy with a
// setting other than the one meant would pass for the one asked for.
TEST(Menu, FromAFileARejectedAnswerMeansNothingIsGenerated) {
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"abc 1 100 6", "rowgen: not a number: abc\n"},
        {"1 1OO 5 3 6", "rowgen: not a number: 1OO\n"},
        {"5 - 6", "rowgen: not a number: -\n"},
        {"8 " + std::string(128, 'L') + " 6", "rowgen: too long for layer (at most 127 bytes)\n"},
        {std::string("12 ships\0.bm2 6", 15), "rowgen: object_name cannot hold a NUL byte\n"},
    };
    for (const auto& c : cases) {
        const Dialogue d = run(c.input);
        EXPECT_EQ(d.status, 1) << c.input;
        EXPECT_EQ(d.err, c.message + kNoCopy + "1 answer was rejected (named above)\n") << c.input;
        EXPECT_FALSE(d.generated.called) << c.input;
    }
}

// The dialogue goes on after a rejected answer, so that each one is named
// and the input is read up to the session's own end.
TEST(Menu, FromAFileEveryRejectedAnswerIsNamedBeforeTheCopyIsRefused) {
    const Dialogue d = run("abc 1 1OO 8 " + std::string(200, 'L') + " 5 3 6\n1 5 6\n");
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.err,
              "rowgen: not a number: abc\n"
              "rowgen: not a number: 1OO\n"
              "rowgen: too long for layer (at most 127 bytes)\n" +
                  kNoCopy + "3 answers were rejected (named above)\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu + prompt(1) + kMenu + kLayerPrompt + kMenu +
                         prompt(5) + kMenu);
    EXPECT_FALSE(d.generated.called);
}

// Quitting writes nothing either way; it is no failure to report. Answers
// that end without it are, rejected or not.
TEST(Menu, FromAFileRejectedAnswersThenQuittingEndsWithZero) {
    const struct {
        std::string input;
        int status;
        std::string err;
    } cases[] = {
        {"abc 0", 0, "rowgen: not a number: abc\n"},
        {"1 x 5 3 0 6", 0, "rowgen: not a number: x\n"},
        {"1 x", 1, "rowgen: not a number: x\n" + kAnswersEnded},
        {std::string("7 \x01\x00x", 5), 1,
         "rowgen: image_name cannot hold a NUL byte\n" + kAnswersEnded},
    };
    for (const auto& c : cases) {
        const Dialogue d = run(c.input);
        EXPECT_EQ(d.status, c.status) << c.input;
        EXPECT_EQ(d.err, c.err) << c.input;
        EXPECT_FALSE(d.generated.called) << c.input;
    }
}

// A person sees the message and types the answer again, or has typed the
// correction ahead: it must land at the prompt it was meant for.
TEST(Menu, AtATerminalARejectedAnswerIsAskedForAgain) {
    const struct {
        std::string input;
        std::string prompt;
        std::string messages;
        bool (*stored)(const GeneratorSettings&);
    } cases[] = {
        {"1 abc 100 6", prompt(1), "rowgen: not a number: abc\n",
         [](const GeneratorSettings& s) { return s.x_coord == 100; }},
        {"1 1OO\n100\n6\n", prompt(1), "rowgen: not a number: 1OO\n",
         [](const GeneratorSettings& s) { return s.x_coord == 100; }},
        {"5 - 7.9 8 6", prompt(5), "rowgen: not a number: -\nrowgen: not a number: 7.9\n",
         [](const GeneratorSettings& s) { return s.line_count == 8; }},
        {"8 " + std::string(128, 'L') + " TopMost 6", kLayerPrompt,
         "rowgen: too long for layer (at most 127 bytes)\n",
         [](const GeneratorSettings& s) { return std::string(s.layer) == "TopMost"; }},
        {std::string("7 IMA\0GE0 IMAGE0 6", 18), kImagePrompt,
         "rowgen: image_name cannot hold a NUL byte\n",
         [](const GeneratorSettings& s) { return std::string(s.image_name) == "IMAGE0"; }},
    };
    for (const auto& c : cases) {
        const Dialogue d = run(c.input, kTyped);
        const std::size_t asked =
            1 + static_cast<std::size_t>(std::count(c.messages.begin(), c.messages.end(), '\n'));
        std::string prompts;
        for (std::size_t i = 0; i < asked; ++i) {
            prompts += c.prompt;
        }
        EXPECT_EQ(d.status, 0) << c.input;
        EXPECT_EQ(d.err, c.messages) << c.input;
        EXPECT_EQ(d.out, kBanner + kMenu + prompts + kMenu + kGenerating) << c.input;
        ASSERT_TRUE(d.generated.called) << c.input;
        EXPECT_TRUE(c.stored(d.generated.settings)) << c.input;
    }
}

// At the menu nothing was set, so there is nothing to ask for again, and
// nothing that keeps the copy from being written.
TEST(Menu, AtATerminalARejectedChoiceShowsTheMenuAgain) {
    const Dialogue d = run("abc 1OO 5 3 6", kTyped);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "rowgen: not a number: abc\nrowgen: not a number: 1OO\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu + kMenu + prompt(5) + kMenu + kGenerating);
    ASSERT_TRUE(d.generated.called);
    EXPECT_EQ(d.generated.settings.line_count, 3);
}

TEST(Menu, AtATerminalTheInputEndingAtAPromptAskedAgainEndsTheRun) {
    const Dialogue d = run("1 abc", kTyped);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "rowgen: not a number: abc\n");
    EXPECT_EQ(d.out, kBanner + kMenu + prompt(1) + prompt(1));
    EXPECT_FALSE(d.generated.called);
}

TEST(Menu, AHugeNonNumberIsShownShortened) {
    const Dialogue d = run(std::string(100000, 'q') + " 0");
    EXPECT_EQ(d.err, "rowgen: not a number: " + std::string(64, 'q') + "...\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu);
}

// A word of the field's capacity fits; one byte more, or a NUL byte, is
// refused, and the word typed again goes into that field and no other.
TEST(Menu, EachWordFieldHoldsItsCapacityAndNoMore) {
    struct Case {
        const char* choice;
        std::size_t fits;
        const char* field;
    };
    const Case cases[] = {
        {"7", 63, "image_name"},
        {"8", 127, "layer"},
        {"9", 127, "mode"},
        {"12", 63, "object_name"},
    };
    for (const Case& c : cases) {
        const std::string choice = c.choice;
        const auto stored = [&](const GeneratorSettings& s) -> std::string {
            return choice == "7"   ? s.image_name
                   : choice == "8" ? s.layer
                   : choice == "9" ? s.mode
                                   : s.object_name;
        };
        const auto all_words = [](const GeneratorSettings& s) {
            return std::string(s.image_name) + s.layer + s.mode + s.object_name;
        };
        const std::string fits(c.fits, 'f');
        const Dialogue full = run(choice + " " + fits + " 6\n");
        EXPECT_EQ(full.err, "") << c.field;
        ASSERT_TRUE(full.generated.called) << c.field;
        EXPECT_EQ(stored(full.generated.settings), fits) << c.field;

        const std::string too_long(c.fits + 1, 'x');
        const std::string with_nul("IMA\0GE0", 7);
        const Dialogue d = run(choice + " " + too_long + " " + with_nul + " R 6\n", kTyped);
        EXPECT_EQ(d.err, "rowgen: too long for " + std::string(c.field) + " (at most " +
                             std::to_string(c.fits) + " bytes)\nrowgen: " + c.field +
                             " cannot hold a NUL byte\n");
        ASSERT_TRUE(d.generated.called) << c.field;
        EXPECT_EQ(stored(d.generated.settings), "R") << c.field;
        EXPECT_EQ(all_words(d.generated.settings), "R") << "another field touched for " << c.field;
    }
}

TEST(Menu, ARejectedWordReachesTheTerminalOnlyAsEscapes) {
    const Dialogue d =
        run("\x1b]0;owned\x07\x1b[2J 1 \x9b"
            "31m\xc3\xa9 0");
    EXPECT_EQ(d.err,
              "rowgen: not a number: \\x1b]0;owned\\x07\\x1b[2J\n"
              "rowgen: not a number: \\x9b31m\xc3\xa9\n");
}

// A code page that holds ASCII and U+00A0 to U+00FF, one byte each, as
// code page 1252 does; it refuses every other character.
bool to_latin1(std::string_view word, unsigned code_page, std::string& converted) {
    converted.clear();
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        const auto next = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0u;
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else if ((c == 0xc2 && next >= 0xa0 && next <= 0xbf) ||
                   (c == 0xc3 && next >= 0x80 && next <= 0xbf)) {
            converted += static_cast<char>((c & 0x03u) << 6 | (next & 0x3fu));
            ++i;
        } else {
            return false;
        }
    }
    return code_page == 1252;
}

// Words are converted only when typed at a Windows console, where a
// refused word is asked for again.
const Setup kLatin1{0, {[] { return 1252u; }, to_latin1}, true};

TEST(Menu, WordsReadAsUtf8AreKeptInTheCodePageOrRefused) {
    const Dialogue d =
        run("7 \xe6\x97\xa5\xe6\x9c\xac caf\xc3\xa9 8 \x1b\xe2\x88\x9e \xc2\xa0x 6", kLatin1);
    EXPECT_EQ(d.err,
              "rowgen: image_name cannot hold \"\xe6\x97\xa5\xe6\x9c\xac\" in code page 1252\n"
              "rowgen: layer cannot hold \"\\x1b\xe2\x88\x9e\" in code page 1252\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kImagePrompt + kImagePrompt + kMenu + kLayerPrompt +
                         kLayerPrompt + kMenu + kGenerating);
    ASSERT_TRUE(d.generated.called);
    EXPECT_STREQ(d.generated.settings.image_name, "caf\xe9");
    EXPECT_STREQ(d.generated.settings.layer, "\xa0x");
}

// The input may show how it is encoded only once its first bytes are read
// (a UTF-16 mark), so the code page is asked for at each word.
TEST(Menu, AsksForTheCodePageAtEachWord) {
    int asked = 0;
    const auto bytes_then_1252 = [&asked]() -> unsigned { return ++asked == 1 ? 0 : 1252; };
    const Dialogue d =
        run("7 caf\xc3\xa9 12 caf\xc3\xa9 6", with_words({bytes_then_1252, to_latin1}));
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(d.generated.called);
    EXPECT_STREQ(d.generated.settings.image_name, "caf\xc3\xa9");
    EXPECT_STREQ(d.generated.settings.object_name, "caf\xe9");
}

// The limits count the bytes kept, not the bytes read: "é" is two bytes
// read and one kept.
TEST(Menu, ConvertedWordsAreMeasuredAsKept) {
    std::string e_acute;
    for (int i = 0; i < 63; ++i) {
        e_acute += "\xc3\xa9";
    }
    const Dialogue fits = run("7 " + e_acute + " 6", kLatin1);
    EXPECT_EQ(fits.err, "");
    ASSERT_TRUE(fits.generated.called);
    EXPECT_EQ(std::string(fits.generated.settings.image_name), std::string(63, '\xe9'));

    const std::string too_long = "rowgen: too long for image_name (at most 63 bytes)\n";
    for (const std::string& word : {e_acute + "\xc3\xa9", std::string(64, 'a'),
                                    std::string(190, 'a'), std::string(100000, 'a')}) {
        const Dialogue d = run("7 " + word + " AGAIN 6", kLatin1);
        EXPECT_EQ(d.err, too_long) << word.size() << " bytes";
        ASSERT_TRUE(d.generated.called);
        EXPECT_STREQ(d.generated.settings.image_name, "AGAIN") << word.size() << " bytes";
    }
}

TEST(Menu, ALongRefusedWordIsShownCutBetweenCharacters) {
    std::string word;
    for (int i = 0; i < 40; ++i) {
        word += "\xe6\x97\xa5";  // three bytes each: the 22nd is cut at byte 64
    }
    const Dialogue d = run("12 " + word, kLatin1);
    EXPECT_EQ(d.err, "rowgen: object_name cannot hold \"" + word.substr(0, 63) +
                         "...\" in code page 1252\n");
}

// A stream buffer that fails the way the console's do: by throwing
// ConsoleError, on input once `good` bytes are read, on output at the
// flush that would pass `good` bytes.
class Failing : public std::streambuf {
  public:
    Failing(std::string input, std::size_t good) : input_(std::move(input)), good_(good) {}
    std::string shown;

  protected:
    int_type underflow() override {
        if (next_ == input_.size()) {
            return traits_type::eof();
        }
        if (next_ == good_) {
            throw ConsoleError{"cannot read standard input: test"};
        }
        setg(&input_[next_], &input_[next_], &input_[next_] + 1);
        return traits_type::to_int_type(input_[next_++]);
    }
    int_type overflow(int_type c) override {
        pending_ += traits_type::to_char_type(c);
        return c;
    }
    int sync() override {
        if (shown.size() + pending_.size() > good_) {
            throw ConsoleError{"cannot write standard output: test"};
        }
        shown += pending_;
        pending_.clear();
        return 0;
    }

  private:
    std::string input_;
    std::size_t good_;
    std::size_t next_ = 0;
    std::string pending_;
};

TEST(Menu, AnInputThatCannotBeReadEndsTheRunWithStatusOne) {
    Generated generated;
    Failing input("1 100 7 IMAGE0 6\n", 4);  // fails inside the answer to option 1
    std::istream in(&input);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_menu(in, out, err, wiring(generated)), 1);
    EXPECT_EQ(err.str(), "rowgen: cannot read standard input: test\n");
    EXPECT_EQ(out.str(), kBanner + kMenu + prompt(1));
    EXPECT_FALSE(generated.called);
}

TEST(Menu, AnOutputThatCannotBeWrittenEndsTheRunBeforeGenerating) {
    // Fails at the first screen, at a prompt, at the menu after it, and at
    // the lines that option 6 shows before it touches the file.
    const std::size_t first = kBanner.size() + kMenu.size();
    const std::size_t before_generating = first + prompt(1).size() + kMenu.size();
    for (const std::size_t good :
         {std::size_t{0}, first, first + 3, before_generating, before_generating + 1}) {
        Generated generated;
        std::istringstream in("1 100 6\n");
        Failing output("", good);
        std::ostream out(&output);
        out.exceptions(std::ios::badbit);
        std::ostringstream err;
        EXPECT_EQ(run_menu(in, out, err, wiring(generated)), 1) << good;
        EXPECT_EQ(err.str(), "rowgen: cannot write standard output: test\n") << good;
        EXPECT_FALSE(generated.called) << good;
    }
}

// A stream that only turns bad, without saying why, still stops the run.
TEST(Menu, AnOutputThatTurnsBadQuietlyEndsTheRunToo) {
    Generated generated;
    std::istringstream in("6\n");
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(run_menu(in, out, err, wiring(generated)), 1);
    EXPECT_EQ(err.str(), "rowgen: cannot write standard output\n");
    EXPECT_FALSE(generated.called);
}

}  // namespace
