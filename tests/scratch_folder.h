// A temporary folder of a test's own, under the system's temporary folder:
// made new, never taken over from another test or another copy of the
// suite running at the same time in the same TMPDIR, and removed with all it
// holds when the test is done with it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "run_program.h"

class ScratchFolder {
  public:
    // Makes a folder named after `prefix` (make_scratch_directory). path()
    // is empty when none could be made.
    explicit ScratchFolder(const std::string& prefix) : path_(make_scratch_directory(prefix)) {}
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
