// Starts the built program as a shell would, with files for its standard
// streams, and waits for it; one implementation per platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ProgramRun {
    bool started = false;   // false: the program could not be started at all
    std::string why_not;    // not started: what failed, for the test's message
    bool finished = false;  // false: still running at the deadline, and killed
    bool exited = false;    // ended by returning or exiting, not by a signal
    int status = 0;         // exited: the exit status; otherwise the signal
    std::string out;        // standard output, byte for byte
    std::string err;        // standard error, byte for byte
};

struct StartedProgram {
    std::intptr_t process = -1;  // a pid, or a Windows process handle; -1 if not started
    std::filesystem::path scratch;
    std::string why_not;  // not started: what failed, with the system's error code
};

// The arguments after the program's name, each as UTF-8 bytes; on Windows
// each is quoted so that the program's C runtime reads it back as it
// stands.
using Arguments = std::vector<std::string>;

// Starts `binary` in `cwd` with `arguments` and the file `input` as
// standard input; standard output and error go to files in `scratch`,
// which must not be `cwd`.
StartedProgram start_program(const std::string& binary, const std::filesystem::path& cwd,
                             const std::filesystem::path& input,
                             const std::filesystem::path& scratch, const Arguments& arguments = {});

// As start_program, with standard input an open descriptor (on Windows an
// inheritable handle) that the caller keeps: the program shares it, and its
// offset, with the caller and with programs started on it later.
StartedProgram start_program_with_input(const std::string& binary, const std::filesystem::path& cwd,
                                        std::intptr_t input, const std::filesystem::path& scratch,
                                        const Arguments& arguments = {});

// True while the program runs.
bool program_running(const StartedProgram& program);

// Waits for the program until `deadline` has passed, then kills it.
ProgramRun finish_program(StartedProgram& program, std::chrono::seconds deadline);

// This process's id, for names that no other process picks.
unsigned long this_process_id();

// The value of an environment variable, if it is set.
std::optional<std::string> environment_variable(const char* name);

// The bytes of a file; empty when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

// Makes a new, empty directory under the system's temporary directory,
// named after `prefix`, this process and a counter, so that tests running at
// the same time never share one. Returns an empty path on failure.
std::filesystem::path make_scratch_directory(const std::string& prefix);

// start_program, then finish_program.
inline ProgramRun run_program(const std::string& binary, const std::filesystem::path& cwd,
                              const std::filesystem::path& input,
                              const std::filesystem::path& scratch, std::chrono::seconds deadline,
                              const Arguments& arguments = {}) {
    StartedProgram program = start_program(binary, cwd, input, scratch, arguments);
    return finish_program(program, deadline);
}
