// rowgen: asks for a row of map objects at a numbered menu and appends their
// definition file, Example.ini, in the current directory.

#include "console.h"
#include "menu.h"

namespace {

int dialogue(std::istream& in, std::ostream& out, std::ostream& err) {
    return run_menu(in, out, err);
}

}  // namespace

int main() {
    return run_on_console(dialogue);
}
