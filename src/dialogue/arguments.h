// The command line. The dialogue takes no arguments, by design: the copy
// always goes to Example.ini. What users type out of habit is still
// answered, before the banner and before any input is read: a request for
// help or for the version is answered and ends the run, and any other
// argument ends it as a usage error, so that nobody takes `rowgen out.ini`
// for a run that wrote out.ini.
#pragma once

#include <ostream>
#include <string>

enum class Request {
    dialogue,    // no arguments, or only "--"
    help,        // "--help", "-h" or "/?"
    version,     // "--version"
    unknown,     // any other argument
    unreadable,  // the system could not give the command line
};

struct CommandLine {
    Request request = Request::dialogue;
    std::string unknown;  // Request::unknown: the first such argument, as the system gave it
    std::string reason;   // Request::unreadable: the system's reason
};

// The exit status of a usage error, as command-line tools have it.
constexpr int kUsageErrorStatus = 2;

// Reads `argv[1]` to `argv[argc - 1]`. An argument is known when it is
// "--help", "-h", "/?" or "--version" before any "--"; the first "--" ends
// the options, and every argument after it is unknown, since the program
// takes no operands. One unknown argument, wherever it stands, makes the
// request unknown and names the first of them. Otherwise the first known
// argument decides ("--version --help" asks for the version), and with none
// at all, or only "--", the dialogue runs.
CommandLine read_command_line(int argc, const char* const argv[]);

// Answers the request and returns the exit status:
// - dialogue: nothing to answer here; prints nothing, 0;
// - help: the usage text on `out` (what the program does, that it always
//   appends to Example.ini, how to give it answers from a file, where the
//   manual is), 0;
// - version: "rowgen VERSION", the commit in a build that is not the
//   release's (ROWGEN_VERSION_NOTE), and a line break on `out`, 0;
// - unknown: one line on `err` that names the argument, shown by
//   shown_name() and cut after kShownWordBytes bytes, and points to --help;
//   kUsageErrorStatus, with nothing on `out`;
// - unreadable: "rowgen: cannot read the command line: REASON" on `err`, 1.
// When `out` cannot be written: "rowgen: cannot write standard output:
// REASON" (or without the reason when `out` only turned bad) on `err`, 1.
// Reads no input and touches no file.
int answer_command_line(const CommandLine& command, std::ostream& out, std::ostream& err);
