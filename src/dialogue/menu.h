// The dialogue: banner, numbered menu, prompts, and the answers read into one
// GeneratorSettings record until the user generates the file or quits.
//
// Streams and option 6 are parameters, so that the whole dialogue can run in
// memory; main wires in the program's standard streams (console.h), the copy
// (file_transaction.h) and the word encoding of its standard input.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "definition/settings.h"

// Carries out option 6 for `settings`, once the dialogue has shown its
// lines, and returns the process exit status.
using GenerateFn = std::function<int(const GeneratorSettings& settings, std::ostream& err)>;

// How a word read at a prompt becomes the bytes that its setting keeps.
struct WordEncoding {
    // Asked before each word, as the input may show how it is encoded only
    // once its first bytes are read: 0 keeps the bytes as read; any other
    // code page reads the word as UTF-8 and keeps it in that code page,
    // converted by `convert`. Empty: always 0.
    std::function<unsigned()> code_page;
    // Converts `word` to `code_page` exactly (word_in_code_page in
    // code_page_word.h): false when a character cannot be held. Unused
    // while the code page is 0.
    std::function<bool(std::string_view word, unsigned code_page, std::string& kept)> convert;
};

// What the dialogue hands its work to, and where its answers come from.
struct MenuWiring {
    GenerateFn generate;
    WordEncoding words;
    // True when a person types the answers (standard input is a terminal)
    // and can be asked again; false for answers from a file or a pipe.
    bool interactive = false;
    // True when the cursor stays on a prompt's line when the input ends
    // there, so that a line break must follow.
    bool input_end_leaves_line_open = false;
};

// Prints the four credit lines and three empty lines.
void print_banner(std::ostream& out);

// Prints the banner, then shows the menu and handles one choice per pass.
// Everything shown is flushed before each read, so on a terminal every
// prompt is visible before the program waits.
//
// An answer is rejected, with one line on `err`, when it is
// - a word where a number belongs, at the menu or at a prompt: "rowgen:
//   not a number: WORD", the word shown by quoted() and cut after
//   kShownWordBytes bytes; a number is a whole word (read_number), so
//   "1OO" and "7.9" are rejected as they stand;
// - a word too long for its field: "rowgen: too long for FIELD (at most N
//   bytes)";
// - a word with a NUL byte in it: "rowgen: FIELD cannot hold a NUL byte";
// - a word that the code page of `wiring.words` cannot hold exactly:
//   "rowgen: FIELD cannot hold "WORD" in code page N", the word shown and
//   cut as above.
// A rejected word is consumed whole and changes no setting. With a code
// page, a word's length is counted in the bytes it is kept in, so a
// setting of 63 bytes holds 63 characters "é" in code page 1252.
//
// What follows a rejected answer depends on `wiring.interactive`:
// - true: at a prompt, the same prompt is shown again and the next word is
//   its answer, until one is taken or the input ends, so that the word
//   retyped after the message lands where it was meant ("1 abc 100" sets
//   x_coord to 100); at the menu, the menu is shown again;
// - false: the dialogue goes on as if the word had not been there (the
//   menu is shown again), so that every rejected answer is named and the
//   input is read up to the session's own end; but choosing 6 then
//   appends nothing: "rowgen: nothing written to Example.ini: N answers
//   were rejected (named above)" ("1 answer was rejected") on `err`, and
//   the status is 1.
// Numbers that choose no option (13, -1) show the menu again without a
// message and are not rejected answers.
//
// Returns the process exit status:
// - 0 after choice 0;
// - when the input ends at any read: 0 when a person types the answers
//   (Ctrl-D is a quiet way out), after a line break when the cursor was left
//   on a number prompt's line (`wiring.input_end_leaves_line_open`); from a
//   file or a pipe, 1 after "rowgen: the answers ended before option 6 or 0;
//   nothing was written to Example.ini", as a script that forgot its 6 must
//   not look as if it succeeded. No file is touched;
// - after choice 6, 1 as above when answers were rejected, and otherwise
//   "\nGenerating...\n\n" is shown and whatever `wiring.generate` returns is
//   returned; the menu is not shown again.
//   Before generate is called, `in`'s buffer is synchronised (pubsync), so
//   that input read ahead goes back to where it came from while the process
//   still runs (see InputBuffer);
// - 1 when reading `in` or writing `out` fails, after one line on `err`:
//   the message of the ConsoleError that the stream's buffer threw
//   ("rowgen: cannot read standard input: REASON", "rowgen: cannot write
//   standard output: REASON"), or "rowgen: cannot write standard output"
//   when `out` only turned bad. The dialogue stops there, also when
//   option 6 meets the failure while showing its own lines, and no file is
//   touched.
int run_menu(std::istream& in, std::ostream& out, std::ostream& err, const MenuWiring& wiring);
