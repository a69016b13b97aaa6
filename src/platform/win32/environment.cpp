// The environment this program gets when it is built for Windows.

#include <memory>

#include "platform/win32/win32_environment.h"

std::unique_ptr<Environment> platform_environment() {
    return std::make_unique<Win32Environment>();
}
