// A temporary folder of a test's own, under the system's temporary folder:
// made new, never taken over from another test or another copy of the
// suite running at the same time in the same TMPDIR, and removed with all it
// holds when the test is done with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class ScratchFolder {
  public:
    // Makes a folder named `prefix`, a dash and random digits. Only a
    // folder that this call created is taken: one that is there already
    // belongs to someone else. path() is empty when none could be made.
    explicit ScratchFolder(const std::string& prefix) {
        std::random_device seed;
        std::mt19937_64 digits((std::uint64_t{seed()} << 32) ^ seed());
        std::error_code error;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
        for (int attempt = 0; !error && attempt < 100; ++attempt) {
            const std::filesystem::path candidate =
                temp / (prefix + "-" + std::to_string(digits()));
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
            error.clear();
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const {
        return path_;
    }

  private:
    std::filesystem::path path_;
};
