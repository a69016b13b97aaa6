// The bytes that a run appends for a row, in one string, for the tests that
// compare a file with it: the model's (plain_copy.h), so that a test of how
// a copy reaches the disk expects the bytes that the file's layout gives,
// not whatever the program formats.
#pragma once

#include <string>

#include "definition/settings.h"
#include "plain_copy.h"

inline std::string copy_of(const GeneratorSettings& s) {
    return plain::copy(s);
}
