// rowgen: asks for a row of map objects at a numbered menu and appends their
// definition file, Example.ini, in the current directory.
//
// The one place where the parts meet: the platform's environment is taken
// here and handed down, the command line is answered first, the dialogue
// runs on the process's standard streams, and option 6 is the file
// transaction.

#include <limits>
#include <string>
#include <string_view>

#include "dialogue/arguments.h"
#include "dialogue/code_page_word.h"
#include "dialogue/console.h"
#include "dialogue/input_buffer.h"
#include "dialogue/menu.h"
#include "platform/environment.h"
#include "transaction/generate.h"

namespace {

// A console opened for this run alone (a double-click in Explorer) closes
// the moment the run ends, and what it said with it: it is held open until
// the user has read it. The input ends the wait too, and so does a stop
// request (a read that finds one pending ends the input).
void hold_window(StandardStreams& streams) {
    streams.err << "Press Enter to close this window.\n";
    streams.err.flush();
    try {
        // What was typed ahead with the last answer, its line break
        // included, is no Enter pressed after the last line was shown.
        streams.in.ignore(streams.in.rdbuf()->in_avail());
        streams.in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    } catch (const ConsoleError&) {
        // Nothing can be read: there is nothing to wait for either.
    }
}

int dialogue(const Environment& env, StandardStreams& streams) {
    const bool typed = env.streams.is_terminal(StandardStream::input);
    // Words from UTF-16 or UTF-32 input and from a console are text, kept in
    // the code page that Windows programs read Example.ini in; words from a
    // file or a pipe are bytes, kept as they stand. The input shows whether
    // it is text only once it is read, so this is asked at every word.
    MenuWiring wiring;
    wiring.generate = [&env](const GeneratorSettings& settings, std::ostream& err) {
        return generate_definition_file(env, settings, err);
    };
    if (env.code_pages != nullptr) {
        CodePages& pages = *env.code_pages;
        const unsigned ansi = pages.ansi_code_page();
        wiring.words.code_page = [&streams, typed, ansi] {
            return typed || streams.input.reads_text() ? ansi : 0;
        };
        wiring.words.convert = [&pages](std::string_view word, unsigned code_page,
                                        std::string& kept) {
            return word_in_code_page(pages, word, code_page, kept);
        };
    }
    wiring.interactive = typed;
    // Ctrl-D echoes nothing, and neither does Ctrl-Z typed at a console that
    // is not the program's input; at its own input, Enter ends the Ctrl-Z
    // and the console echoes it as a line break.
    wiring.input_end_leaves_line_open =
        env.streams.is_terminal(StandardStream::output) && !(env.console != nullptr && typed);
    const int status = run_menu(streams.in, streams.out, streams.err, wiring);
    if (typed && env.console != nullptr && env.console->is_own()) {
        hold_window(streams);
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Environment env = platform_environment();
    CommandLine command = read_command_line(argc, argv);
    std::string decoded;
    // Windows hands the command line over in the ANSI code page.
    if (command.request == Request::unknown && env.code_pages != nullptr &&
        env.code_pages->decode(command.unknown, env.code_pages->ansi_code_page(), decoded)) {
        command.unknown = decoded;
    }
    return run_on_console(env, [&](StandardStreams& streams) {
        if (command.request != Request::dialogue) {
            return answer_command_line(command, streams.out, streams.err);
        }
        return dialogue(env, streams);
    });
}
