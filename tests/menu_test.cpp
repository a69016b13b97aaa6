#include "menu.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "expected_texts.h"

namespace {

const std::string kBanner(expected::kBanner);
const std::string kMenu(expected::kMenu);

// What the dialogue handed to option 6, if it got there.
struct Generated {
    bool called = false;
    GeneratorSettings settings;
    int status = 0;
};
Generated generated;

int fake_generate(const GeneratorSettings& s, std::ostream&, std::ostream&) {
    generated.called = true;
    generated.settings = s;
    return generated.status;
}

struct Dialogue {
    int status;
    std::string out;
    std::string err;
};

Dialogue run(const std::string& input, int generate_status = 0) {
    generated = Generated{};
    generated.status = generate_status;
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_menu(in, out, err, fake_generate);
    return {status, out.str(), err.str()};
}

TEST(Menu, ShowsBannerAndMenuThenEndsQuietlyWhenInputEnds) {
    for (const char* input : {"", "  \n", "0", "0\n6\n", "4294967296 6"}) {
        const Dialogue d = run(input);
        EXPECT_EQ(d.status, 0) << input;
        EXPECT_EQ(d.out, kBanner + kMenu) << input;
        EXPECT_EQ(d.err, "") << input;
        EXPECT_FALSE(generated.called) << input;
    }
}

TEST(Menu, UnknownChoicesShowTheMenuAgainSilently) {
    const Dialogue d = run("13\n-1\n2147483647\n4294967309\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu + kMenu + kMenu + kMenu);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.status, 0);
    EXPECT_FALSE(generated.called);
}

TEST(Menu, EachChoicePrintsItsPromptAndFillsItsField) {
    struct Case {
        const char* input;
        const char* prompt;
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
    for (const Case& c : cases) {
        const Dialogue d = run(std::string(c.input) + "\n6\n");
        EXPECT_EQ(d.out, kBanner + kMenu + c.prompt + kMenu) << c.input;
        EXPECT_EQ(d.err, "") << c.input;
        ASSERT_TRUE(generated.called) << c.input;
        EXPECT_TRUE(c.stored(generated.settings)) << c.input;
    }
}

TEST(Menu, LaterAnswersReplaceEarlierOnes) {
    const Dialogue d = run("1 100\n1 250\n8 BelowAll,TopMost\n8 AfterChat\n6\n");
    ASSERT_TRUE(generated.called);
    EXPECT_EQ(generated.settings.x_coord, 250);
    EXPECT_STREQ(generated.settings.layer, "AfterChat");
}

TEST(Menu, TypedAheadAnswersAreUsedInOrder) {
    const Dialogue d = run("7\nIMAGE0 9\nShowAlways 5 3 6");
    EXPECT_EQ(d.out, kBanner + kMenu + "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n" +
                         kMenu +
                         "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,"
                         "ServerControlled\n" +
                         kMenu + "How many lines? " + kMenu);
    ASSERT_TRUE(generated.called);
    EXPECT_STREQ(generated.settings.image_name, "IMAGE0");
    EXPECT_STREQ(generated.settings.mode, "ShowAlways");
    EXPECT_EQ(generated.settings.line_count, 3);
}

TEST(Menu, GenerateEndsTheDialogueWithItsStatus) {
    const Dialogue d = run("6\n1 5\n", 1);
    EXPECT_EQ(d.status, 1);
    EXPECT_EQ(d.out, kBanner + kMenu);
    ASSERT_TRUE(generated.called);
    EXPECT_EQ(generated.settings.x_coord, 0);
}

TEST(Menu, ANonNumberIsNamedOnErrorAndLosesNothing) {
    const Dialogue d = run("1 100\nabc\n1 xyz\n-\n6\n");
    EXPECT_EQ(d.out, kBanner + kMenu + "Enter x coord: " + kMenu + kMenu +
                         "Enter x coord: " + kMenu + kMenu);
    EXPECT_EQ(d.err,
              "rowgen: not a number: abc\n"
              "rowgen: not a number: xyz\n"
              "rowgen: not a number: -\n");
    ASSERT_TRUE(generated.called);
    EXPECT_EQ(generated.settings.x_coord, 100);
}

TEST(Menu, AHugeNonNumberIsShownShortened) {
    const Dialogue d = run(std::string(100000, 'q') + " 0");
    EXPECT_EQ(d.err, "rowgen: not a number: " + std::string(64, 'q') + "...\n");
    EXPECT_EQ(d.out, kBanner + kMenu + kMenu);
}

TEST(Menu, AnOverlongWordIsRefusedAndTheFieldKept) {
    struct Case {
        const char* choice;
        std::size_t fits;
        const char* message;
    };
    const Case cases[] = {
        {"7", 63, "rowgen: too long for image_name (at most 63 characters)\n"},
        {"8", 127, "rowgen: too long for layer (at most 127 characters)\n"},
        {"9", 127, "rowgen: too long for mode (at most 127 characters)\n"},
        {"12", 63, "rowgen: too long for object_name (at most 63 characters)\n"},
    };
    for (const Case& c : cases) {
        const std::string fits(c.fits, 'f');
        const std::string choice = c.choice;
        const Dialogue d =
            run(choice + " " + fits + "\n" + choice + " " + std::string(c.fits + 1, 'x') + " 6\n");
        EXPECT_EQ(d.err, c.message);
        ASSERT_TRUE(generated.called);
        const GeneratorSettings& s = generated.settings;
        const std::string stored = choice == "7"   ? s.image_name
                                   : choice == "8" ? s.layer
                                   : choice == "9" ? s.mode
                                                   : s.object_name;
        EXPECT_EQ(stored, fits) << c.choice;
        EXPECT_EQ(std::string(s.image_name) + s.layer + s.mode + s.object_name, fits)
            << "no other field touched for " << c.choice;
    }
}

TEST(Menu, InputEndingAtAPromptEndsTheRunWithoutGenerating) {
    for (const char* input : {"1", "1 ", "7\n", "12"}) {
        const Dialogue d = run(input);
        EXPECT_EQ(d.status, 0) << input;
        EXPECT_FALSE(generated.called) << input;
        EXPECT_EQ(d.err, "") << input;
    }
}

}  // namespace
