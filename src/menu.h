// The dialogue: banner, numbered menu, prompts, and the answers read into one
// GeneratorSettings record until the user generates the file or quits.
//
// Streams are parameters so that the whole dialogue can run in memory; the
// program passes its standard input, output and error (see console.h).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "file_transaction.h"
#include "settings.h"

// Carries out option 6 and returns the process exit status.
using GenerateFn = int (*)(const GeneratorSettings& settings, std::ostream& out, std::ostream& err);

// How a word read at a prompt becomes the bytes that its setting keeps.
struct WordEncoding {
    // 0: the bytes as read. Otherwise words are read as UTF-8 and kept in
    // this code page.
    unsigned code_page = 0;
    // Converts a word to code_page, with os_word_to_code_page's contract.
    bool (*convert)(std::string_view word, unsigned code_page,
                    std::string& converted) = os_word_to_code_page;
};

// Prints the four credit lines and three empty lines.
void print_banner(std::ostream& out);

// Prints the banner, then shows the menu and handles one choice per pass.
// Everything shown is flushed before each read, so on a terminal every
// prompt is visible before the program waits.
//
// Returns the process exit status:
// - 0 after choice 0, or when the input ends at any read; nothing is
//   written to any file then and nothing more is printed, except the line
//   break that end_line_after_input_ended (console.h) puts after a number
//   prompt on a terminal;
// - after choice 6, whatever `generate` returns; the menu is not shown again.
//   Before `generate` is called, `in`'s buffer is synchronised (pubsync), so
//   that input read ahead goes back to where it came from while the process
//   still runs (see InputBuffer);
// - 1 when reading `in` or writing `out` fails, after one line on `err`:
//   the message of the ConsoleError that the stream's buffer threw
//   ("rowgen: cannot read standard input: REASON", "rowgen: cannot write
//   standard output: REASON"), or "rowgen: cannot write standard output"
//   when `out` only turned bad. The dialogue stops there, also when
//   `generate` meets the failure while showing its own lines, and no file
//   is touched.
//
// Bad answers never end the run and lose no earlier answer. Each gets one
// line on `err`, and the menu is shown again:
// - a word where a number belongs: "rowgen: not a number: WORD", the word
//   shown by quoted() and cut after kShownWordBytes bytes (the word is
//   consumed; at the menu it counts as an unknown choice, at a prompt the
//   field keeps its value);
// - a word too long for its field: "rowgen: too long for FIELD (at most N
//   bytes)";
// - a word with a NUL byte in it: "rowgen: FIELD cannot hold a NUL byte";
// - a word that the code page of `words` cannot hold exactly: "rowgen:
//   FIELD cannot hold "WORD" in code page N", the word shown and cut as
//   above.
// In the last three the word is consumed and the field keeps its value.
// With a code page, a word's length is counted in the bytes it is kept in,
// so a setting of 63 bytes holds 63 characters "é" in code page 1252.
// Unknown choice numbers show the menu again without a message.
//
// `words` says how words are kept; by default as os.h says for the
// program's own standard input.
int run_menu(std::istream& in, std::ostream& out, std::ostream& err,
             GenerateFn generate = generate_definition_file,
             WordEncoding words = {os_word_code_page(), os_word_to_code_page});
