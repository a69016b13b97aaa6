// The emulator that runs these tests on another CPU, for what it cannot do
// as the kernel does: tests/CMakeLists.txt names it in ROWGEN_EMULATOR when
// a cross build's tests run under qemu-user. Null where they run natively.
#pragma once

#include <cstdlib>

inline const char* emulator() {
    return std::getenv("ROWGEN_EMULATOR");
}
