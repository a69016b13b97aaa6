/*
 * Runs whole dialogues through run_menu on in-memory streams and compares the screen text, the
 * error text, the status and the settings that reach the generator. run() ties the parts together:
 * it gives fake_generate a Generated record through MenuWiring, plays the input, and returns what
 * came out as a Dialogue. Settings are visible to a test just when the script reaches option 6, so
 * scripts that check fields end in 6. Tests of stream failures call run_menu directly, with a
 * Failing buffer or a stream already marked bad.
 */
#include "menu.h"

#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "console.h"

#include "expected_texts.h"

namespace {

// Held as std::string so that the tests can join the expected screens with + and take their sizes.
const std::string kBanner(expected::kBanner);
const std::string kMenu(expected::kMenu);
const std::string kImagePrompt = "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n";
const std::string kLayerPrompt =
    "Enter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
    "AfterShips,AfterGauges,AfterChat,TopMost\n";

// What the dialogue handed to option 6, if it got there.
struct Generated {
    // Tells settings that were handed over from the default ones, which look the same when no
    // field was answered.
    bool called = false;
    GeneratorSettings settings;
    // Set before the run and returned by fake_generate, so a test can follow it through to
    // run_menu's own status.
    int status = 0;
};
// The context is the Generated that wiring() stored. The two streams are left unnamed because
// nothing is printed here, so the captured output is the menu's alone.
int fake_generate(void* context, const GeneratorSettings& s, std::ostream&, std::ostream&) {
    Generated& g = *static_cast<Generated*>(context);
    g.called = true;
    g.settings = s;
    return g.status;
}

// Keeps the address of generated, which must therefore outlive the run_menu call that uses the
// result.
MenuWiring wiring(Generated& generated, WordEncoding words = {}) {
    MenuWiring w;
    w.generate = fake_generate;
    w.generate_context = &generated;
    w.words = words;
    return w;
}

struct Dialogue {
    int status;
    std::string out;
    std::string err;
    Generated generated;
};

// Words are kept as read unless a test gives an encoding.
Dialogue run(const std::string& input, int generate_status = 0, WordEncoding words = {}) {
    Generated generated;
    generated.status = generate_status;
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_menu(in, out, err, wiring(generated, words));
    // generated is a local that the wiring points to; by now run_menu has returned, so a copy can
    // leave with the result.
    return {status, out.str(), err.str(), generated};
}

TEST(Menu, ShowsBannerAndMenuThenEndsQuietlyWhenInputEnds) {
    // 4294967296 is 2^32, whose low 32 bits are 0. It is expected to act as 0 does: the menu is
    // shown once and the 6 after it is not acted on.
    for (const char* input : {"", "  \n", "0", "0\n6\n", "4294967296 6"}) {
        const Dialogue d = run(input);
        EXPECT_EQ(d.status, 0) << input;
        EXPECT_EQ(d.out, kBanner + kMenu) << input;
        EXPECT_EQ(d.err, "") << input;
        EXPECT_FALSE(d.generated.called) << input;
    }
}

TEST(Menu, UnknownChoicesShowTheMenuAgainSilently) {
    // 4294967309 is 2^32 + 13, so its low 32 bits give 13, which is no choice either. The five
    // menus expected are the first one and one after each of the four numbers.
    const Dialogue d = run("13\n-1\n2147483647\n4294967309\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu + kMenu + kMenu + kMenu);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.status, 0);
    EXPECT_FALSE(d.generated.called);
}

TEST(Menu, EachChoicePrintsItsPromptAndFillsItsField) {
    struct Case {
        const char* input;
        const char* prompt;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        bool (*stored)(const GeneratorSettings&);
    };
    const Case cases[] = {
        {"1 250", "Enter x coord: ", [](const GeneratorSettings& s) { return s.x_coord == 250; }},
        {"2 -3", "Enter y coord: ", [](const GeneratorSettings& s) { return s.y_coord == -3; }},
        {"3 10", "Add x by? ", [](const GeneratorSettings& s) { return s.add_x == 10; }},
        {"4 5", "Add y by? ", [](const GeneratorSettings& s) { return s.add_y == 5; }},
        {"5 3", "How many lines? ", [](const GeneratorSettings& s) { return s.line_count == 3; }},
        {"7 IMAGE0", "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n",
         [](const GeneratorSettings& s) { return std::string(s.image_name) == "IMAGE0"; }},
        {"8 Foreground",
         "Enter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
         "AfterShips,AfterGauges,AfterChat,TopMost\n",
         [](const GeneratorSettings& s) { return std::string(s.layer) == "Foreground"; }},
        {"9 ShowAlways",
         "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,ServerControlled\n",
         [](const GeneratorSettings& s) { return std::string(s.mode) == "ShowAlways"; }},
        {"10 100",
         "Enter Display Time: ", [](const GeneratorSettings& s) { return s.display_time == 100; }},
        {"11 1", "Enter Object Id: ", [](const GeneratorSettings& s) { return s.object_id == 1; }},
        {"12 ships.bm2", "Enter Object Name: Example ships.bm2 or bullet.bmp\n",
         [](const GeneratorSettings& s) { return std::string(s.object_name) == "ships.bm2"; }},
    };
    // Words are not checked against the names a prompt lists: Foreground is not among the layers
    // offered, yet it must be stored.
    for (const Case& c : cases) {
        // The 6 added here makes the generator run, which is the way to see what was stored. It
        // also proves that the answer was used up and not taken for the next choice.
        const Dialogue d = run(std::string(c.input) + "\n6\n");
        // Input is not echoed into the output, so a prompt without a newline is followed at once
        // by the menu.
        EXPECT_EQ(d.out, kBanner + kMenu + c.prompt + kMenu) << c.input;
        EXPECT_EQ(d.err, "") << c.input;
        ASSERT_TRUE(d.generated.called) << c.input;
        EXPECT_TRUE(c.stored(d.generated.settings)) << c.input;
    }
}

TEST(Menu, LaterAnswersReplaceEarlierOnes) {
    // The second layer is shorter than the first, 9 characters after 16, so the comparison below
    // would also notice a leftover tail of the old name.
    const Dialogue d = run("1 100\n1 250\n8 BelowAll,TopMost\n8 AfterChat\n6\n");
    ASSERT_TRUE(d.generated.called);
    EXPECT_EQ(d.generated.settings.x_coord, 250);
    EXPECT_STREQ(d.generated.settings.layer, "AfterChat");
}

TEST(Menu, TypedAheadAnswersAreUsedInOrder) {
    // 7 takes IMAGE0, 9 takes ShowAlways, 5 takes 3, and 6 generates. Line breaks and spaces
    // separate words alike, and the prompts are printed even though their answers are already
    // waiting.
    const Dialogue d = run("7\nIMAGE0 9\nShowAlways 5 3 6");
    EXPECT_EQ(d.out, kBanner + kMenu + "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n" +
                         kMenu +
                         "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,"
                         "ServerControlled\n" +
                         kMenu + "How many lines? " + kMenu);
    ASSERT_TRUE(d.generated.called);
    EXPECT_STREQ(d.generated.settings.image_name, "IMAGE0");
    EXPECT_STREQ(d.generated.settings.mode, "ShowAlways");
    EXPECT_EQ(d.generated.settings.line_count, 3);
}

TEST(Menu, GenerateEndsTheDialogueWithItsStatus) {
    // The 1 passed to run() is what the fake generator returns. The "1 5" after the 6 must not be
    // acted on, so x_coord is still 0.
    const Dialogue d = run("6\n1 5\n", 1);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out, kBanner + kMenu);
    ASSERT_TRUE(d.generated.called);
    EXPECT_EQ(d.generated.settings.x_coord, 0);
}

TEST(Menu, ANonNumberIsNamedOnErrorAndLosesNothing) {
    const Dialogue d = run("1 100\nabc\n1 xyz\n-\n6\n");
    // Menus follow 100, abc, xyz and the lone minus sign in turn. A bad answer goes back to the
    // menu and does not repeat its prompt.
    EXPECT_EQ(d.out, kBanner + kMenu + "Enter x coord: " + kMenu + kMenu +
                         "Enter x coord: " + kMenu + kMenu);
    EXPECT_EQ(d.err,
              "rowgen: not a number: abc\n"
              "rowgen: not a number: xyz\n"
              "rowgen: not a number: -\n");
    ASSERT_TRUE(d.generated.called);
    // xyz was an answer to the same option, and it must not have replaced or cleared the 100.
    EXPECT_EQ(d.generated.settings.x_coord, 100);
}

TEST(Menu, AHugeNonNumberIsShownShortened) {
    const Dialogue d = run(std::string(100000, 'q') + " 0");
    // 64 of the 100000 characters are shown. The word is still consumed whole: one error and one
    // more menu appear, then the 0 ends the run.
    EXPECT_EQ(d.err, "rowgen: not a number: " + std::string(64, 'q') + "...\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu);
}

TEST(Menu, AnOverlongWordIsRefusedAndTheFieldKept) {
    struct Case {
        const char* choice;
        // The longest word the field takes, in bytes; one byte more is refused.
        std::size_t fits;
        const char* message;
    };
    const Case cases[] = {
        {"7", 63, "rowgen: too long for image_name (at most 63 bytes)\n"},
        {"8", 127, "rowgen: too long for layer (at most 127 bytes)\n"},
        {"9", 127, "rowgen: too long for mode (at most 127 bytes)\n"},
        {"12", 63, "rowgen: too long for object_name (at most 63 bytes)\n"},
    };
    for (const Case& c : cases) {
        const std::string fits(c.fits, 'f');
        const std::string choice = c.choice;
        const Dialogue d =
            run(choice + " " + fits + "\n" + choice + " " + std::string(c.fits + 1, 'x') + " 6\n");
        EXPECT_EQ(d.err, c.message);
        ASSERT_TRUE(d.generated.called);
        const GeneratorSettings& s = d.generated.settings;
        const std::string stored = choice == "7"   ? s.image_name
                                   : choice == "8" ? s.layer
                                   : choice == "9" ? s.mode
                                                   : s.object_name;
        EXPECT_EQ(stored, fits) << c.choice;
        // The four fields joined can equal the one stored word only if the other three are empty.
        EXPECT_EQ(std::string(s.image_name) + s.layer + s.mode + s.object_name, fits)
            << "no other field touched for " << c.choice;
    }
}

TEST(Menu, InputEndingAtAPromptEndsTheRunWithoutGenerating) {
    // Blanks after the choice are no answer, so "1 " ends like "1". The end of input at a prompt
    // is not reported as a bad number.
    for (const char* input : {"1", "1 ", "7\n", "12"}) {
        const Dialogue d = run(input);
        EXPECT_EQ(d.status, 0) << input;
        EXPECT_FALSE(d.generated.called) << input;
        EXPECT_EQ(d.err, "") << input;
    }
}

TEST(Menu, AWordWithANulByteIsRefusedAndTheFieldKept) {
    for (const char* choice : {"7", "8", "9", "12"}) {
        const std::string c = choice;
        // The length 7 is given because a std::string made from the literal alone would stop at
        // the NUL and hold just IMA. KEEP is stored first, to show that the refusal leaves it in
        // place.
        const Dialogue d = run(c + " KEEP " + c + " " + std::string("IMA\0GE0", 7) + " 6\n");
        const std::string field = c == "7"   ? "image_name"
                                  : c == "8" ? "layer"
                                  : c == "9" ? "mode"
                                             : "object_name";
        EXPECT_EQ(d.err, "rowgen: " + field + " cannot hold a NUL byte\n");
        ASSERT_TRUE(d.generated.called);
        const GeneratorSettings& s = d.generated.settings;
        EXPECT_EQ(std::string(s.image_name) + s.layer + s.mode + s.object_name, "KEEP") << c;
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
        // At the end of the word next is 0, which is in neither range below, so a two-byte
        // character that is cut short is refused.
        const auto next = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0u;
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else if ((c == 0xc2 && next >= 0xa0 && next <= 0xbf) ||
                   (c == 0xc3 && next >= 0x80 && next <= 0xbf)) {
            // The low two bits of the first byte go above the low six of the second. For c3 a9, 3
            // << 6 is 0xc0 and a9 & 3f is 0x29, which together make 0xe9. The extra ++i steps over
            // the second byte.
            converted += static_cast<char>((c & 0x03u) << 6 | (next & 0x3fu));
            ++i;
        } else {
            return false;
        }
    }
    // Another code page fails even when each character could be converted, so a test also notices
    // if the wrong number is passed on.
    return code_page == 1252;
}

unsigned always_1252(void*) {
    return 1252;
}

const WordEncoding kLatin1{always_1252, nullptr, to_latin1};

TEST(Menu, WordsReadAsUtf8AreKeptInTheCodePageOrRefused) {
    const Dialogue d = run(
        "7 caf\xc3\xa9 7 \xe6\x97\xa5\xe6\x9c\xac 8 \xc2\xa0x 8 \x1b\xe2\x88\x9e 6", 0, kLatin1);
    EXPECT_EQ(d.err,
              "rowgen: image_name cannot hold \"\xe6\x97\xa5\xe6\x9c\xac\" in code page 1252\n"
              "rowgen: layer cannot hold \"\\x1b\xe2\x88\x9e\" in code page 1252\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kImagePrompt + kMenu + kImagePrompt + kMenu + kLayerPrompt +
                         kMenu + kLayerPrompt + kMenu);
    ASSERT_TRUE(d.generated.called);
    EXPECT_STREQ(d.generated.settings.image_name, "caf\xe9") << "the refused word replaced it";
    EXPECT_STREQ(d.generated.settings.layer, "\xa0x");
}

// The input may show how it is encoded only once its first bytes are read
// (a UTF-16 mark), so the code page is asked for at each word.
TEST(Menu, AsksForTheCodePageAtEachWord) {
    int asked = 0;
    // Captures nothing and reaches the counter through the context pointer. The first call answers
    // 0, which leaves the word as read, and later calls answer 1252.
    const auto bytes_then_1252 = [](void* context) -> unsigned {
        return ++*static_cast<int*>(context) == 1 ? 0 : 1252;
    };
    const Dialogue d =
        run("7 caf\xc3\xa9 12 caf\xc3\xa9 6", 0, WordEncoding{bytes_then_1252, &asked, to_latin1});
    // Two words were stored, so two questions: the choices 7, 12 and 6 are not to ask for a code
    // page.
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
    // 126 bytes are read but 63 are kept, exactly the limit.
    const Dialogue fits = run("7 " + e_acute + " 6", 0, kLatin1);
    EXPECT_EQ(fits.err, "");
    ASSERT_TRUE(fits.generated.called);
    EXPECT_EQ(std::string(fits.generated.settings.image_name), std::string(63, '\xe9'));

    const std::string too_long = "rowgen: too long for image_name (at most 63 bytes)\n";
    // The first word is 64 characters in 128 bytes and is one too long once converted. The others
    // are plain ASCII, which keeps its length. All must be reported as too long, not as impossible
    // to convert.
    for (const std::string& word : {e_acute + "\xc3\xa9", std::string(64, 'a'),
                                    std::string(190, 'a'), std::string(100000, 'a')}) {
        const Dialogue d = run("7 KEEP 7 " + word + " 6", 0, kLatin1);
        EXPECT_EQ(d.err, too_long) << word.size() << " bytes";
        ASSERT_TRUE(d.generated.called);
        EXPECT_STREQ(d.generated.settings.image_name, "KEEP") << word.size() << " bytes";
    }
}

TEST(Menu, ALongRefusedWordIsShownCutBetweenCharacters) {
    std::string word;
    for (int i = 0; i < 40; ++i) {
        word += "\xe6\x97\xa5";  // three bytes each: the 22nd is cut at byte 64
    }
    // The word's 120 bytes are also over the field's limit of 63, but the refusal must name the
    // code page. 21 whole characters make the 63 bytes shown.
    const Dialogue d = run("12 " + word + " 0", 0, kLatin1);
    EXPECT_EQ(d.err, "rowgen: object_name cannot hold \"" + word.substr(0, 63) +
                         "...\" in code page 1252\n");
}

// A stream buffer that fails the way the console's do: by throwing
// ConsoleError, on input once `good` bytes are read, on output at the
// flush that would pass `good` bytes.
class Failing : public std::streambuf {
  public:
    Failing(std::string input, std::size_t good) : input_(std::move(input)), good_(good) {}
    // Holds what passed a flush; text still waiting in pending_ is not in it.
    std::string shown;

  protected:
    int_type underflow() override {
        // Tested before the failure, so an input whose length equals good_ ends normally and does
        // not throw.
        if (next_ == input_.size()) {
            return traits_type::eof();
        }
        if (next_ == good_) {
            throw ConsoleError{"cannot read standard input: test"};
        }
        // Offers one byte at a time, so the stream comes back here for the next one and the
        // failure falls exactly after good_ bytes. The pointers lead into input_, which must not
        // change while they are in use.
        setg(&input_[next_], &input_[next_], &input_[next_] + 1);
        return traits_type::to_int_type(input_[next_++]);
    }
    // No put area is ever set, so characters written arrive here and wait in pending_ until a
    // flush.
    int_type overflow(int_type c) override {
        pending_ += traits_type::to_char_type(c);
        return c;
    }
    int sync() override {
        // The whole flush is refused if it would pass the limit; shown then keeps its earlier text
        // and no part of the new one.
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
    // The four good bytes are "1 10", so the error comes before the last digit of 100. The prompt
    // is already out by then, and the half-read number must not lead on to the generator.
    Failing input("1 100 7 IMAGE0 6\n", 4);  // fails inside the answer to option 1
    std::istream in(&input);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(run_menu(in, out, err, wiring(generated)), 1);
    EXPECT_EQ(err.str(), "rowgen: cannot read standard input: test\n");
    EXPECT_EQ(out.str(), kBanner + kMenu + "Enter x coord: ");
    EXPECT_FALSE(generated.called);
}

TEST(Menu, AnOutputThatCannotBeWrittenEndsTheRunBeforeGenerating) {
    // Fails at the first screen, at a prompt, and at the menu after it.
    const std::size_t first = kBanner.size() + kMenu.size();
    for (const std::size_t good : {std::size_t{0}, first, first + 3}) {
        Generated generated;
        std::istringstream in("1 100 6\n");
        Failing output("", good);
        std::ostream out(&output);
        // An ostream catches what its buffer throws and sets badbit. With badbit in this mask it
        // throws the same exception on, which lets the ConsoleError and its message reach
        // run_menu.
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
    // No exception mask is set, so nothing is thrown and the failure shows in the stream's state
    // alone. The message therefore has no reason after it, and the waiting 6 must still not
    // generate.
    out.setstate(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(run_menu(in, out, err, wiring(generated)), 1);
    EXPECT_EQ(err.str(), "rowgen: cannot write standard output\n");
    EXPECT_FALSE(generated.called);
}

}  // namespace
