// What starting programs needs on every platform.

#include <fstream>
#include <iterator>

#include "run_program.h"

// Reads files byte for byte and makes uniquely named directories; an unreadable file gives the
// same empty string as an empty one.
std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path make_scratch_directory(const std::string& prefix) {
    // Kept between calls, so after "t-77-1" the next name tried is "t-77-2".
    static int made = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(this_process_id()) + "-" + std::to_string(++made));
        std::error_code error;
        // False also when the directory already exists, so a leftover one is skipped, not reused.
        if (std::filesystem::create_directory(candidate, error)) {
            return candidate;
        }
    }
    return {};
}
