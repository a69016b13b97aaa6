#include "dialogue/arguments.h"

#include <string_view>

#include "definition/credits.h"
#include "dialogue/answer_reader.h"
#include "dialogue/console.h"
#include "text/diagnostic.h"
#include "version_note.h"

namespace {

// The pieces join into one literal, so each line needs its own \n.
constexpr char kHelp[] =
    "Usage: rowgen [--]\n"
    "       rowgen --help | -h | /? | --version\n"
    "\n"
    "rowgen asks at a numbered menu where a row of identical map objects\n"
    "starts, how far apart the objects lie, how many there are and what they\n"
    "look like, then appends their definition file to Example.ini in the\n"
    "current folder. It takes no other arguments: the file is always\n"
    "Example.ini, and every run that generates appends one more copy to it.\n"
    "\n"
    "Answers can be typed ahead, or kept in a file and given as input:\n"
    "  rowgen < answers.txt\n"
    "where answers.txt holds, for instance, a row of three objects:\n"
    "  1 100 2 200 3 10 4 5 5 3 7 IMAGE0 8 AfterTiles 9 ShowAlways\n"
    "  10 100 11 1 12 ships.bm2 6\n"
    "A rejected answer is asked for again at a terminal. From a file or a\n"
    "pipe rowgen names every rejected answer and reads on; choosing 6 then\n"
    "writes nothing and ends with exit status 1. Answers that end before 6\n"
    "or 0 write nothing and end with exit status 1 too.\n"
    "\n"
    "  -h, --help, /?   show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end the options; rowgen takes no other arguments\n"
    "\n"
    "The manual: man rowgen where rowgen is installed; in the sources after\n"
    "the README's quick start, man ./build/doc/rowgen.1; on Windows,\n"
    "MANUAL.txt next to rowgen.exe.\n";

// A build from any commit but the release's names its commit as well.
constexpr char kVersion[] = "rowgen " ROWGEN_VERSION ROWGEN_VERSION_NOTE "\n";

// "/?" is what Windows users type for help; it means nothing else anywhere,
// so it is understood on every system alike.
Request known_request(std::string_view argument) {
    // Whole, case-sensitive matches: "--Help" or "-hv" falls through to unknown.
    if (argument == "--help" || argument == "-h" || argument == "/?") {
        return Request::help;
    }
    if (argument == "--version") {
        return Request::version;
    }
    return Request::unknown;
}

}  // namespace

// Every entry from argv[1] to argv[argc - 1] must be a non-null, NUL-terminated string. With argc
// at 0 or 1 the loop does not run and the default, dialogue, stands.
CommandLine read_command_line(int argc, const char* const argv[]) {
    CommandLine command;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Only the first "--" is skipped. For `rowgen -- --` the second fails this test, is
        // unknown and is the argument named.
        if (argument == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        const Request request = options_ended ? Request::unknown : known_request(argument);
        if (request == Request::unknown) {
            // An argument that is not understood must never pass unseen,
            // even after one that is: `rowgen --help out.ini` is a mistake too.
            command.request = Request::unknown;
            command.unknown = argv[i];
            return command;
        }
        // Request::dialogue doubles as "nothing asked for yet", which works because known_request
        // never returns it.
        if (command.request == Request::dialogue) {
            command.request = request;
        }
    }
    return command;
}

int answer_command_line(const CommandLine& command, std::ostream& out, std::ostream& err) {
    if (command.request == Request::unknown) {
        const std::string_view shown = command.unknown;
        // Often a path: a file dropped on rowgen.exe in Explorer.
        report(err,
               "unknown argument \"" +
                   shown_name(shown.substr(0, kShownWordBytes), shown.size() > kShownWordBytes) +
                   "\" (rowgen takes none and always writes Example.ini; see rowgen --help)");
        return kUsageErrorStatus;
    }
    if (command.request == Request::unreadable) {
        report(err, "cannot read the command line: " + command.reason);
        return 1;
    }
    return reporting_console_failures(err, [&] {
        if (command.request == Request::help) {
            show(out, kHelp);
        } else if (command.request == Request::version) {
            show(out, kVersion);
        }
        return 0;
    });
}
