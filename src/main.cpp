// rowgen: asks for a row of map objects at a numbered menu and appends their
// definition file, Example.ini, in the current directory.
//
// The one place where the parts meet: the platform's environment is taken
// here and handed down, the command line is answered first, the dialogue
// runs on the process's standard streams, option 6 is the file transaction,
// and a console window of the program's own stays open until it is read.

#include <string>
#include <string_view>
#include <vector>

#include "dialogue/arguments.h"
#include "dialogue/code_page_word.h"
#include "dialogue/console.h"
#include "dialogue/input_buffer.h"
#include "dialogue/menu.h"
#include "platform/environment.h"
#include "transaction/generate.h"

namespace {

// A console opened for this run alone (a double-click in Explorer, or a
// file dropped on rowgen.exe) closes the moment the run ends, and what it
// said with it: it is held open until the user has read it, whatever the
// run came to. The prompt goes where the console shows it, standard error
// or, where that was sent elsewhere, standard output; where neither is the
// console, the window shows nothing to read and is not held. Enter ends the
// wait, and so does Ctrl-C, which closes the window as its user means, the
// run ending as it would have: with its status, or by the stop request that
// stopped it, whose usual effect it has again by now.
void hold_window(const Environment& env, StandardStreams& streams, const Ending& ending) {
    const bool on_error = env.streams.is_terminal(StandardStream::error);
    if (!on_error && !env.streams.is_terminal(StandardStream::output)) {
        return;
    }
    // Before the prompt: a Ctrl-C typed the moment it shows must find this
    // in place, and not only the handler that notes stop requests during a
    // copy, which would take it and leave the window waiting for Enter.
    if (ending.end_by.kind == StopRequest::Kind::none) {
        env.console->end_at_interrupt(ending.status);
    }
    SystemError ignored;
    write_standard_all(env, on_error ? StandardStream::error : StandardStream::output,
                       "Press Enter to close this window.\n", ignored);
    try {
        streams.input.wait_for_line();
    } catch (const ConsoleError&) {
        // Nothing can be read: there is nothing to wait for either.
    }
}

bool own_console(const Environment& env) {
    return env.console != nullptr && env.streams.is_terminal(StandardStream::input) &&
           env.console->is_own();
}

int dialogue(const Environment& env, StandardStreams& streams, Ending& ending) {
    const bool typed = env.streams.is_terminal(StandardStream::input);
    MenuWiring wiring;
    wiring.generate = [&env, &ending](const GeneratorSettings& settings, std::ostream& err) {
        ending = generate_definition_file(env, settings, err);
        return ending.status;
    };
    // Words from UTF-16 or UTF-32 input and from a console are text, kept in
    // the code page that Windows programs read Example.ini in; words from a
    // file or a pipe are bytes, kept as they stand. The input shows whether
    // it is text only once it is read, so this is asked at every word.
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
    return run_menu(streams.in, streams.out, streams.err, wiring);
}

// The command line as the system holds it. Windows hands main() its
// arguments in the ANSI code page, with a best fit for what that lacks: a
// look-alike of an option would pass for it, and a file's name would be
// shown as another one.
CommandLine read_arguments(const Environment& env, int argc, char* argv[]) {
    if (env.arguments == nullptr) {
        return read_command_line(argc, argv);
    }
    std::vector<std::string> arguments;
    SystemError error;
    if (!env.arguments->read(arguments, error)) {
        CommandLine command;
        command.request = Request::unreadable;
        command.reason = error.text;
        return command;
    }
    std::vector<const char*> pointers{"rowgen"};
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    return read_command_line(static_cast<int>(pointers.size()), pointers.data());
}

}  // namespace

int main(int argc, char* argv[]) {
    const Environment env = platform_environment();
    const CommandLine command = read_arguments(env, argc, argv);
    Ending ending;
    ending.status = run_on_console(env, [&](StandardStreams& streams) {
        ending.status = command.request == Request::dialogue
                            ? dialogue(env, streams, ending)
                            : answer_command_line(command, streams.out, streams.err);
        if (own_console(env)) {
            hold_window(env, streams, ending);
        }
        return ending.status;
    });
    if (ending.end_by.kind != StopRequest::Kind::none) {
        env.stops.end_by(ending.end_by);
        // Only where the system could not end the process so: the status a
        // shell gives a death by that signal.
        return 128 + ending.end_by.number;
    }
    return ending.status;
}
