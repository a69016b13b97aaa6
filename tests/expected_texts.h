// What a user sees of rowgen, written out here rather than taken from the
// program, so that a slip in the program's texts shows up in the tests and
// the fuzz targets: the banner, the menu, the prompts and the lines on
// standard error that tests look for. Each is written here once. The
// end-to-end cases keep their own copies as data, in tests/e2e/banner.txt
// and tests/e2e/menu.txt. Only the version comes from the build,
// ROWGEN_VERSION from project() in CMakeLists.txt, as it does for the
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace expected {

// The four credit lines and three empty lines, printed once at the start.
inline constexpr std::string_view kBanner =
    "Map Object Row Generator " ROWGEN_VERSION
    "\n"
    "by the rowgen contributors\n"
    "Writes the definition file for a row of identical map objects\n"
    "Copyright (c) 2026 the rowgen contributors. Released under the MIT License.\n"
    "\n\n\n";

// The fifteen menu lines, printed at the start of every pass.
inline constexpr std::string_view kMenu =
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

// The first line of every copy of the definition file, without its CR LF.
inline constexpr std::string_view kCommentLine =
    ";This File was created using Map Object Row Generator " ROWGEN_VERSION
    " by the rowgen contributors, MIT License";

// The line, without "rowgen: ", of a run whose copy is complete but whose
// folder, named `folder` as messages show names, could not be flushed.
inline std::string folder_not_flushed(std::string_view folder, std::string_view file,
                                      std::string_view reason) {
    return "cannot flush the folder " + std::string(folder) + ", which holds " + std::string(file) +
           ": " + std::string(reason) +
           "; the copy is on disk, but the file's entry in the folder may not be yet";
}

// What option 6 shows before it writes.
inline constexpr std::string_view kGenerating = "\nGenerating...\n\n";

// A choice that the menu does not offer, and never will: far beyond any
// option it could gain, and still a valid 32-bit number, so that it is read
// as a choice and not refused as a number.
inline constexpr std::int32_t kNotOffered = 1'000'000'000;

// The prompt of each option that asks for an answer, by its number; empty
// for any other number.
inline constexpr std::string_view prompt(std::int32_t choice) {
    switch (choice) {
        case 1:
            return "Enter x coord: ";
        case 2:
            return "Enter y coord: ";
        case 3:
            return "Add x by? ";
        case 4:
            return "Add y by? ";
        case 5:
            return "How many lines? ";
        case 7:
            return "Enter Image Name: Examples...  IMAGE0, IMAGE1, IMAGE2\n";
        case 8:
            return "Enter Layer: BelowAll,AfterBackground,AfterTiles,AfterWeapons\n"
                   "AfterShips,AfterGauges,AfterChat,TopMost\n";
        case 9:
            return "Enter Mode: ShowAlways,EnterZone,EnterArena,Kill,Death,ServerControlled\n";
        case 10:
            return "Enter Display Time: ";
        case 11:
            return "Enter Object Id: ";
        case 12:
            return "Enter Object Name: Example ships.bm2 or bullet.bmp\n";
        default:
            return "";
    }
}

// What a run whose answers come from a file says when they end before 6 or
// 0.
inline constexpr std::string_view kAnswersEnded =
    "rowgen: the answers ended before option 6 or 0; nothing was written to Example.ini\n";

// How much of a word or an argument that a message names is shown: its
// first kShownBytes bytes, then "..." where it had more.
inline constexpr std::size_t kShownBytes = 64;
inline std::string shown_cut(std::string_view word) {
    return word.size() > kShownBytes ? std::string(word.substr(0, kShownBytes)) + "..."
                                     : std::string(word);
}

// What a run says, once, when a FIFO's reader has taken nothing for a
// while.
inline constexpr std::string_view kWaitingForReader =
    "rowgen: waiting for a program to read Example.ini\n";

// What a run says, once, when Example.ini is a FIFO that no program has
// open for reading.
inline constexpr std::string_view kWaitingForOpenReader =
    "rowgen: waiting for a program to open Example.ini for reading\n";

// What a run says when its answers are a file in UTF-16 or UTF-32 of which
// an earlier program left `offset` bytes read, in the middle of a
// character.
inline std::string input_starts_mid_character(std::string_view encoding,
                                              unsigned long long offset) {
    return "rowgen: cannot read standard input: malformed " + std::string(encoding) +
           " at offset " + std::to_string(offset) +
           ": the input starts in the middle of a character\n";
}

// The line on standard error that ends a run which appended `lines` object
// lines, `bytes` in all, to `path`.
inline std::string appended(long long lines, unsigned long long bytes, const std::string& path) {
    return "rowgen: appended " + std::to_string(lines) + " object line" + (lines == 1 ? "" : "s") +
           " (" + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + ") to " + path + "\n";
}

}  // namespace expected
