// What a user sees of rowgen, written out here rather than taken from the
// program, so that a slip in the program's texts shows up in the tests and
// the fuzz target. The end-to-end cases keep their own copies as data, in
// tests/e2e/banner.txt and tests/e2e/menu.txt. Only the version comes from
// the build, ROWGEN_VERSION from project() in CMakeLists.txt, as it does for
// the program.
#pragma once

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

}  // namespace expected
