// The dialogue: banner, numbered menu, prompts, and the answers read into one
// GeneratorSettings record until the user generates the file or quits.
//
// Streams are parameters so that the whole dialogue can run in memory; the
// program passes its standard input, output and error (see console.h).
#pragma once

#include <istream>
#include <ostream>

#include "file_transaction.h"
#include "settings.h"

// Carries out option 6 and returns the process exit status.
using GenerateFn = int (*)(const GeneratorSettings& settings, std::ostream& out, std::ostream& err);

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
// - after choice 6, whatever `generate` returns; the menu is not shown again;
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
// - a word with a NUL byte in it: "rowgen: FIELD cannot hold a NUL byte".
// In the last two the word is consumed and the field keeps its value.
// Unknown choice numbers show the menu again without a message.
int run_menu(std::istream& in, std::ostream& out, std::ostream& err,
             GenerateFn generate = generate_definition_file);
