// One line on standard error per problem, and the user's input shown in it
// safely.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// Writes "rowgen: ", `message` and a line break to `err` in one piece, so
// that lines from processes sharing the terminal never mix.
void report(std::ostream& err, std::string_view message);

// Shows bytes that the user typed so that none can act on a terminal:
// printable ASCII and well-formed UTF-8 stay as they are; a backslash
// becomes "\\"; control bytes, DEL, the C1 controls and every byte of
// malformed UTF-8 become "\xHH" (lower-case hex); the invisible characters
// that change how text around them is shown, the bidirectional controls
// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069 and the byte
// order mark U+FEFF, become "\uHHHH" (four lower-case hex digits, so U+202E
// is "\u202e"). With `cut`, the bytes are only the start of a longer word:
// a UTF-8 sequence cut short at their end is dropped, and "..." follows.
std::string quoted(std::string_view bytes, bool cut);
