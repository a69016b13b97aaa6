/*
 * Starts a program as a child process with its standard streams redirected, and later collects its
 * result. Starting forks and leaves a process id in StartedProgram, or -1 and a reason;
 * finish_program waits on that id and then reads the stdout and stderr files that the child filled
 * in the scratch folder. It also takes the id out of the StartedProgram, so a result can be
 * collected once.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "run_program.h"

unsigned long this_process_id() {
    return static_cast<unsigned long>(::getpid());
}

std::optional<std::string> environment_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

StartedProgram start_program(const std::string& binary, const std::filesystem::path& cwd,
                             const std::filesystem::path& input,
                             const std::filesystem::path& scratch, const Arguments& arguments) {
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return StartedProgram{-1, scratch,
                              "cannot open the input: " + std::string(std::strerror(errno))};
    }
    // The child gets its own copy of the descriptor at fork, so closing it here afterwards does
    // not take the input away from the child.
    StartedProgram program = start_program_with_input(binary, cwd, in, scratch, arguments);
    ::close(in);
    return program;
}

StartedProgram start_program_with_input(const std::string& binary, const std::filesystem::path& cwd,
                                        std::intptr_t input, const std::filesystem::path& scratch,
                                        const Arguments& arguments) {
    const std::string out_path = (scratch / "stdout").string();
    const std::string err_path = (scratch / "stderr").string();
    // Built before fork: the child may only make calls that are safe there.
    std::vector<char*> argv{const_cast<char*>("rowgen")};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened before chdir, so that relative scratch paths still mean the parent's directory. A
        // failed setup ends the child with status 126 and a failed execv with 127; the parent
        // learns of either only through finish_program.
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0 ||
            ::dup2(static_cast<int>(input), 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        return StartedProgram{-1, scratch, "fork failed: " + std::string(std::strerror(errno))};
    }
    return StartedProgram{pid, scratch, ""};
}

bool program_running(const StartedProgram& program) {
    if (program.process <= 0) {
        return false;
    }
    siginfo_t info{};
    // Looks without reaping, so that finish_program still gets the status.
    return ::waitid(P_PID, static_cast<id_t>(program.process), &info,
                    WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

ProgramRun finish_program(StartedProgram& program, std::chrono::seconds deadline) {
    ProgramRun run;
    run.started = program.process > 0;
    run.why_not = program.why_not;
    if (program.process <= 0) {
        return run;
    }
    const pid_t pid = static_cast<pid_t>(program.process);
    // Cleared before waiting: once reaped, the id may pass to another process, and a second call
    // must not wait for that one or kill it.
    program.process = -1;
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and then reaped, so that no zombie stays behind;
        // its output files are not read.
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.finished = true;
    run.exited = WIFEXITED(status);
    // The exit code, or the signal's number if a signal ended the child; run.exited tells which.
    run.status = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    run.out = read_whole_file(program.scratch / "stdout");
    run.err = read_whole_file(program.scratch / "stderr");
    return run;
}
