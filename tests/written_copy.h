// The bytes that write_definition gives for a row, in one string: what a
// run appends, for the tests that compare a file with it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "definition/definition_file.h"

inline std::string copy_of(const GeneratorSettings& s) {
    const auto buffer = std::make_unique<char[]>(kCopyBufferSize);
    std::string bytes;
    write_definition(s, buffer.get(), [&bytes](const char* data, std::size_t size) {
        bytes.append(data, size);
        return true;
    });
    return bytes;
}
