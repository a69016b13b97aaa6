// One line on standard error per problem, and the user's input shown in it
// safely.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// "rowgen: ", `message` and a line break: the one line of a diagnostic.
std::string diagnostic_line(std::string_view message);

// Writes diagnostic_line(message) to `err` in one piece, so that lines from
// processes sharing the terminal never mix.
void report(std::ostream& err, std::string_view message);

// Shows bytes that the user typed so that none can act on a terminal or
// hide from the reader: printable ASCII and well-formed UTF-8 stay as they
// are; a backslash becomes "\\"; control bytes, DEL, the C1 controls and
// every byte of malformed UTF-8 become "\xHH" (lower-case hex).
//
// Characters that a terminal shows as nothing, or that change how the text
// around them is shown, become "\uHHHH" with four lower-case hex digits
// (U+202E is "\u202e"), and those above U+FFFF "\UHHHHHHHH" with eight
// (U+E0041 is "\U000e0041"), as C and Python spell them: the fixed length
// keeps a digit that follows from being read as part of the escape. They
// are Unicode's Default_Ignorable_Code_Point set, among them the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069), the zero-width characters (U+200B to U+200D, U+2060 to
// U+2064), the soft hyphen U+00AD, the byte order mark U+FEFF, the Hangul
// fillers, the variation selectors, and the tag characters with the rest
// of U+E0000 to U+E0FFF; and also the line and paragraph separators U+2028
// and U+2029, which break the line.
//
// With `cut`, the bytes are only the start of a longer word: a UTF-8
// sequence cut short at their end is dropped, and "..." follows.
std::string quoted(std::string_view bytes, bool cut);

// A name from outside the program (a path, a folder, where a link leads)
// as every message shows it: as quoted() shows a word, so that a name made
// to retitle a window, colour the text, break the line or forge a line of
// rowgen's own cannot, except that a backslash stays one, as Windows paths
// are made of them. With `cut`, as quoted().
std::string shown_name(std::string_view name, bool cut = false);
