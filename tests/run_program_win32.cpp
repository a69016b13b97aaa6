/*
 * Starts a program through CreateProcessW with its standard streams redirected, and later collects
 * its result. The two output files are opened as inheritable handles, the arguments are joined
 * into one quoted command line, and the process handle travels in StartedProgram as an integer,
 * with -1 for no process. finish_program takes that handle over, waits, reads the output files and
 * closes it, so each started program needs one call to it.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "run_program.h"

namespace {

// The TRUE lets a child inherit the handle, without which it could not use it as a standard
// stream. Writing empties or creates the file; reading needs it to exist. Failure is
// INVALID_HANDLE_VALUE, with the reason left in GetLastError.
HANDLE inheritable(const std::filesystem::path& path, bool for_writing) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       for_writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// `what`, with the error that GetLastError reports for it.
std::string failure(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// `argument`, UTF-8, written so that the C runtime's parser reads it back
// unchanged: in quotes when it is empty or holds a blank or a quote, with
// the backslashes before a quote or the closing quote doubled and each
// quote escaped by one more.
std::wstring quoted_argument(const std::string& argument) {
    const int size = static_cast<int>(argument.size());
    std::wstring wide(static_cast<std::size_t>(size), L'\0');  // never more units than bytes
    wide.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, argument.data(), size, wide.data(), size)));
    // Backslashes alone need no quoting, since the parser treats them specially only in front of a
    // quote. An empty argument must go on, or it would vanish from the command line.
    if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) {
        return wide;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : wide) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // With n backslashes held back, a quote gets 2n+1 in front and any other character just
        // the n. So a\"b, with one backslash, is written with three before the quote.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes at the very end stand before the closing quote, so they are doubled to keep that
    // quote from being escaped.
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

HANDLE handle_of(const StartedProgram& program) {
    return reinterpret_cast<HANDLE>(program.process);
}

}  // namespace

unsigned long this_process_id() {
    return GetCurrentProcessId();
}

// Asked of Windows itself: the C library's getenv counts as unsafe to MSVC.
std::optional<std::string> environment_variable(const char* name) {
    const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    // The size asked for counts the terminating NUL, while the length returned by the second call
    // does not: for abc they are 4 and 3, and the resize drops the NUL.
    std::string value(needed, '\0');
    const DWORD length = GetEnvironmentVariableA(name, value.data(), needed);
    // The variable may change between the two calls. If it has grown, the call returns the larger
    // size it needs instead of a length, and the value is not used.
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    value.resize(length);
    return value;
}

StartedProgram start_program(const std::string& binary, const std::filesystem::path& cwd,
                             const std::filesystem::path& input,
                             const std::filesystem::path& scratch, const Arguments& arguments) {
    const HANDLE in = inheritable(input, false);
    if (in == INVALID_HANDLE_VALUE) {
        return StartedProgram{-1, scratch, failure("cannot open the input")};
    }
    StartedProgram program = start_program_with_input(
        binary, cwd, reinterpret_cast<std::intptr_t>(in), scratch, arguments);
    // The child holds its own inherited handle by now, so this one can go whether or not the start
    // succeeded.
    CloseHandle(in);
    return program;
}

StartedProgram start_program_with_input(const std::string& binary, const std::filesystem::path& cwd,
                                        std::intptr_t input, const std::filesystem::path& scratch,
                                        const Arguments& arguments) {
    const HANDLE out = inheritable(scratch / "stdout", true);
    // The message is made at once, because opening the next file can overwrite the error that
    // GetLastError reports.
    const std::string why_not_out =
        out == INVALID_HANDLE_VALUE ? failure("cannot create stdout") : "";
    const HANDLE err = inheritable(scratch / "stderr", true);
    const std::string why_not_err =
        err == INVALID_HANDLE_VALUE ? failure("cannot create stderr") : "";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = reinterpret_cast<HANDLE>(input);
    startup.hStdOutput = out;
    startup.hStdError = err;
    // With no application name passed to CreateProcessW, the first word of the command line names
    // the program, so it is quoted in case the path holds blanks.
    std::wstring command = L"\"" + std::filesystem::path(binary).wstring() + L"\"";
    for (const std::string& argument : arguments) {
        command += L" " + quoted_argument(argument);
    }
    PROCESS_INFORMATION process{};
    const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                         CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        cwd.wstring().c_str(), &startup, &process);
    // The first failure wins, and it is worded before the handles are closed, since CloseHandle
    // could replace the last error.
    const std::string why_not = !why_not_out.empty()   ? why_not_out
                                : !why_not_err.empty() ? why_not_err
                                : !started             ? failure("CreateProcessW failed")
                                                       : "";
    for (const HANDLE h : {out, err}) {
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    if (!started) {
        return StartedProgram{-1, scratch, why_not};
    }
    CloseHandle(process.hThread);
    return StartedProgram{reinterpret_cast<std::intptr_t>(process.hProcess), scratch, ""};
}

bool program_running(const StartedProgram& program) {
    // A wait of zero only looks: it times out while the process still runs.
    return program.process != -1 && WaitForSingleObject(handle_of(program), 0) == WAIT_TIMEOUT;
}

ProgramRun finish_program(StartedProgram& program, std::chrono::seconds deadline) {
    ProgramRun run;
    run.started = program.process != -1;
    run.why_not = program.why_not;
    if (program.process == -1) {
        return run;
    }
    const HANDLE process = handle_of(program);
    // Taken out of program, so that a second call returns early instead of using a closed handle.
    program.process = -1;
    if (WaitForSingleObject(process, static_cast<DWORD>(deadline.count()) * 1000) !=
        WAIT_OBJECT_0) {
        TerminateProcess(process, 1);
        // TerminateProcess only begins the ending; this wait makes sure that the process is gone
        // before returning.
        WaitForSingleObject(process, INFINITE);
    } else {
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        run.finished = true;
        run.exited = true;
        run.status = static_cast<int>(code);
        run.out = read_whole_file(program.scratch / "stdout");
        run.err = read_whole_file(program.scratch / "stderr");
    }
    CloseHandle(process);
    return run;
}
