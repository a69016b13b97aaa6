// rowgen: asks for a row of map objects at a numbered menu and appends their
// definition file, Example.ini, in the current directory.
//
// The one place where the parts meet: the command line is answered first,
// the dialogue runs on the process's standard streams, option 6 is the file
// transaction, and words are kept as the system keeps the text of its
// standard input.

#include "dialogue/arguments.h"
#include "dialogue/console.h"
#include "transaction/file_transaction.h"
#include "dialogue/menu.h"
#include "os.h"

namespace {

int generate(void*, const GeneratorSettings& settings, std::ostream& out, std::ostream& err) {
    return generate_definition_file(settings, out, err);
}

unsigned word_code_page_of(void* in) {
    return word_code_page(*static_cast<std::istream*>(in));
}

int dialogue(void* context, std::istream& in, std::ostream& out, std::ostream& err) {
    const CommandLine& command = *static_cast<const CommandLine*>(context);
    if (command.request != Request::dialogue) {
        return answer_command_line(command, out, err);
    }
    MenuWiring wiring;
    wiring.generate = generate;
    wiring.words = {word_code_page_of, &in, os_word_to_code_page};
    wiring.interactive = os_input_is_interactive();
    return run_menu(in, out, err, wiring);
}

}  // namespace

int main(int argc, char* argv[]) {
    CommandLine command = read_command_line(argc, argv);
    return run_on_console(dialogue, &command);
}
