// rowgen: asks for a row of map objects at a numbered menu and appends their
// definition file, Example.ini, in the current directory.
//
// The one place where the parts meet: the platform's environment is made
// here and handed down, the command line is answered first, the dialogue
// runs on the process's standard streams, and option 6 is the file
// transaction.

#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "dialogue/arguments.h"
#include "dialogue/console.h"
#include "dialogue/input_buffer.h"
#include "dialogue/menu.h"
#include "platform/environment.h"
#include "transaction/file_transaction.h"

namespace {

struct Run {
    Environment& env;
    CommandLine command;
    InputBuffer* input = nullptr;
    unsigned bytes_code_page = 0;  // for words read as bytes
    unsigned utf16_code_page = 0;  // for words decoded from UTF-16
};

int generate(void* context, const GeneratorSettings& settings, std::ostream& err) {
    return generate_definition_file(static_cast<Run*>(context)->env, settings, err);
}

// Words from UTF-16 or UTF-32 input and from a console are text, kept in the code page
// that Windows programs read Example.ini in; words from a file or a pipe are
// bytes, kept as they stand. The input shows whether it is UTF-16 only once
// it is read, so this is asked at every word.
unsigned word_code_page(void* context) {
    const Run& run = *static_cast<Run*>(context);
    return run.input->reads_text() ? run.utf16_code_page : run.bytes_code_page;
}

bool to_code_page(void* context, std::string_view word, unsigned code_page,
                  std::string& converted) {
    return static_cast<Run*>(context)->env.to_code_page(word, code_page, converted);
}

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

int dialogue(void* context, StandardStreams& streams) {
    Run& run = *static_cast<Run*>(context);
    if (run.command.request != Request::dialogue) {
        return answer_command_line(run.command, streams.out, streams.err);
    }
    Environment& env = run.env;
    run.input = &streams.input;
    const bool typed = env.is_terminal(StandardStream::input);
    run.utf16_code_page = env.ansi_code_page();
    run.bytes_code_page = typed ? env.ansi_code_page() : 0;
    MenuWiring wiring;
    wiring.generate = generate;
    wiring.generate_context = &run;
    wiring.words = {word_code_page, &run, to_code_page};
    wiring.interactive = typed;
    wiring.input_end_leaves_line_open = env.input_end_leaves_line_open();
    const int status = run_menu(streams.in, streams.out, streams.err, wiring);
    if (typed && env.console_is_own()) {
        hold_window(streams);
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::unique_ptr<Environment> env = platform_environment();
    Run run{*env, read_command_line(argc, argv)};
    if (run.command.request == Request::unknown) {
        run.command.unknown = env->argument_text(run.command.unknown.c_str());
    }
    return run_on_console(*env, dialogue, &run);
}
