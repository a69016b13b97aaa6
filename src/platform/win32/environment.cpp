// The environment this program gets when it is built for Windows.

#include "platform/win32/win32_system.h"

Environment platform_environment() {
    // Ctrl-C ends the process at once until the program catches it.
    Stops& stops = win32::stops();
    return {win32::file_system(),     win32::streams(),     stops,
            &win32::exclusive_open(), &win32::code_pages(), &win32::console(),
            &win32::arguments()};
}
