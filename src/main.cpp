// rowgen: asks for a row of map objects at a numbered menu and appends their
// definition file, Example.ini, in the current directory.

#include <iostream>

#include "menu.h"

int main() {
    // Unsynchronised streams read and write in blocks instead of byte by byte,
    // which matters when an answer is a very long word.
    std::ios::sync_with_stdio(false);
    return run_menu(std::cin, std::cout, std::cerr);
}
