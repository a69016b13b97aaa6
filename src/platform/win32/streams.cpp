// The standard streams when they are files or pipes, and what the program
// asks of the system besides the definition file: errors in the user's
// language, the clock, the command line. A console's own side is in
// console.cpp.

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "platform/win32/win32_environment.h"
#include "platform/win32/win32_system.h"

namespace {

// The most bytes, with each "\n" grown to CR LF, that one write to a file
// or pipe hands over; small enough to build on the stack, and a diagnostic
// line fits.
constexpr std::size_t kFilePieceBytes = 4096;

// Copies from `data` into `piece` (kFilePieceBytes) what fits, each "\n" as
// CR LF; gives the count of bytes of `data` taken and sets `used`.
std::size_t expand_line_ends(const char* data, std::size_t size, char* piece, DWORD& used) {
    std::size_t taken = 0;
    used = 0;
    while (taken < size && used + 2 <= kFilePieceBytes) {
        if (data[taken] == '\n') {
            piece[used++] = '\r';
        }
        piece[used++] = data[taken++];
    }
    return taken;
}

// Writes the whole piece: once the system took part of it, the rest
// follows at once.
bool write_piece(HANDLE out, const char* piece, DWORD size, SystemError& error) {
    for (DWORD done = 0; done < size;) {
        DWORD n = 0;
        if (!WriteFile(out, piece + done, size - done, &n, nullptr)) {
            error = static_cast<SystemError>(GetLastError());
            return false;
        }
        if (n == 0) {
            error = ERROR_WRITE_FAULT;  // it took nothing, and would take nothing again
            return false;
        }
        done += n;
    }
    return true;
}

// A write handed to a thread of its own, with its own copy of the bytes:
// the thread may outlive the call that waits for it. Whichever of the two
// lets go last frees it.
struct PendingWrite {
    HANDLE out = nullptr;
    char bytes[kFilePieceBytes];
    DWORD size = 0;
    bool done = false;
    SystemError error = 0;
    std::atomic<int> holders{2};
};

void let_go(PendingWrite* write) {
    if (write->holders.fetch_sub(1) == 1) {
        delete write;
    }
}

DWORD WINAPI write_pending(void* context) {
    auto* write = static_cast<PendingWrite*>(context);
    write->done = write_piece(write->out, write->bytes, write->size, write->error);
    let_go(write);
    return 0;
}

// A write to a full pipe waits inside WriteFile, where neither a time limit
// nor a stop request, noted by a handler on another thread, can reach it.
// So the write runs on a thread of its own, and the caller waits for it, for
// the time or for the request. A write not waited for is left to its
// thread, which the end of the process ends.
StreamWrite write_on_thread(HANDLE out, const char* data, std::size_t size, int wait_ms,
                            std::size_t& written, SystemError& error) {
    auto* write = new (std::nothrow) PendingWrite;
    if (write == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return StreamWrite::failed;
    }
    write->out = out;
    const std::size_t taken = expand_line_ends(data, size, write->bytes, write->size);
    const HANDLE thread = CreateThread(nullptr, 0, write_pending, write, 0, nullptr);
    if (thread == nullptr) {
        error = static_cast<SystemError>(GetLastError());
        delete write;
        return StreamWrite::failed;
    }
    const HANDLE stop = win32::stop_event();
    DWORD woken = 0;
    if (wait_ms < 0 && stop != nullptr && win32::stop_requests_caught()) {
        const HANDLE either[] = {thread, stop};
        woken = WaitForMultipleObjects(2, either, FALSE, INFINITE);
    } else {
        woken = WaitForSingleObject(thread, wait_ms < 0 ? INFINITE : static_cast<DWORD>(wait_ms));
    }
    if (woken == WAIT_FAILED) {
        error = static_cast<SystemError>(GetLastError());
    }
    CloseHandle(thread);
    StreamWrite result = StreamWrite::timed_out;
    if (woken == WAIT_OBJECT_0) {
        result = write->done ? StreamWrite::wrote : StreamWrite::failed;
        written = write->done ? taken : 0;
        error = write->error;
    } else if (woken == WAIT_FAILED) {
        result = StreamWrite::failed;
    } else {
        error = ERROR_TIMEOUT;
    }
    let_go(write);
    return result;
}

}  // namespace

namespace win32 {

HANDLE standard_handle(StandardStream stream) {
    switch (stream) {
        case StandardStream::input:
            return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::output:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        default:
            return GetStdHandle(STD_ERROR_HANDLE);
    }
}

}  // namespace win32

std::string Win32Environment::error_text(SystemError error) {
    // The wide form: the ANSI one would give the reason in a code page that
    // the console may not show, and lose what that code page cannot hold.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length > 0 ? win32::utf8_from_wide(text, length) : "";
    LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                               result.back() == ' ' || result.back() == '.')) {
        result.pop_back();
    }
    if (result.empty()) {
        result = "error " + std::to_string(static_cast<unsigned long>(error));
    }
    return result;
}

std::int64_t Win32Environment::now_ms() {
    return static_cast<std::int64_t>(GetTickCount64());
}

void Win32Environment::prepare_standard_streams() {
    // A file the program opens never takes the place of a standard handle
    // here, and a missing one fails on use as it should.
}

bool Win32Environment::is_terminal(StandardStream stream) {
    return win32::is_console(win32::standard_handle(stream));
}

bool Win32Environment::input_end_leaves_line_open() {
    // Ctrl-Z typed at this console's own input is ended by Enter, which
    // the console echoes as a line break.
    return win32::is_console(GetStdHandle(STD_OUTPUT_HANDLE)) &&
           !win32::is_console(GetStdHandle(STD_INPUT_HANDLE));
}

InputRead Win32Environment::read_input(char* data, std::size_t capacity, std::size_t& got,
                                       SystemError& error) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (win32::is_console(in)) {
        return win32::read_console(in, console_inside_line_, data, capacity, got, error);
    }
    got = 0;
    const DWORD wanted = capacity > 0xffff'ffffu ? 0xffff'ffffu : static_cast<DWORD>(capacity);
    DWORD n = 0;
    if (ReadFile(in, data, wanted, &n, nullptr)) {
        if (n == 0) {
            return InputRead::ended;  // the end of a file or pipe
        }
        got = n;
        return InputRead::got;
    }
    const DWORD failure = GetLastError();
    if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
        return InputRead::ended;  // the writing end of a pipe has closed
    }
    if (failure == ERROR_NO_DATA) {
        return InputRead::again;  // a pipe in no-wait mode, still empty
    }
    error = static_cast<SystemError>(failure);
    return InputRead::failed;
}

void Win32Environment::wait_for_input(int milliseconds) {
    // A console's handle is signalled by any event, a mouse move or a change
    // of focus, and a pipe's not at all: only time and a stop request can
    // be waited for, as a pause waits for them.
    pause(nullptr, milliseconds);
}

bool Win32Environment::unread_input(std::size_t count) {
    // A console, a pipe or a device cannot go back; only a disk file has a
    // position to move.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (GetFileType(in) != FILE_TYPE_DISK ||
        count > static_cast<std::size_t>(std::numeric_limits<LONGLONG>::max())) {
        return false;
    }
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(count);
    return SetFilePointerEx(in, back, nullptr, FILE_CURRENT) != 0;
}

bool Win32Environment::read_input_start(char* data, std::size_t size, std::size_t& got,
                                        std::uint64_t& position) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    LARGE_INTEGER none{};
    LARGE_INTEGER at{};
    if (GetFileType(in) != FILE_TYPE_DISK || !SetFilePointerEx(in, none, &at, FILE_CURRENT) ||
        at.QuadPart <= 0) {
        return false;
    }
    OVERLAPPED start{};  // offset 0
    DWORD n = 0;
    const DWORD wanted = size > 0xffffu ? 0xffffu : static_cast<DWORD>(size);
    bool read = ReadFile(in, data, wanted, &n, &start) != 0;
    if (!read && GetLastError() == ERROR_IO_PENDING) {
        // A handle opened for overlapped reads: `data` must not be written
        // after this returns.
        read = GetOverlappedResult(in, &start, &n, TRUE) != 0;
    }
    // A read at an offset leaves the file pointer after what it read.
    SetFilePointerEx(in, at, nullptr, FILE_BEGIN);
    if (!read) {
        return false;
    }
    got = n;
    position = static_cast<std::uint64_t>(at.QuadPart);
    return true;
}

StreamWrite Win32Environment::write_standard(StandardStream stream, const char* data,
                                             std::size_t size, int wait_ms, std::size_t& written,
                                             SystemError& error) {
    written = 0;
    const HANDLE out = win32::standard_handle(stream);
    if (win32::is_console(out)) {
        // A console has no reader to wait for; it takes the text at once
        // unless the user holds it by selecting text.
        return win32::write_console(out, data, size, written, error);
    }
    if (wait_ms >= 0 || win32::stop_requests_caught()) {
        return write_on_thread(out, data, size, wait_ms, written, error);
    }
    char piece[kFilePieceBytes];
    DWORD used = 0;
    const std::size_t taken = expand_line_ends(data, size, piece, used);
    if (!write_piece(out, piece, used, error)) {
        return StreamWrite::failed;
    }
    written = taken;
    return StreamWrite::wrote;
}

std::string Win32Environment::argument_text(const char* argument) {
    const std::wstring wide = win32::wide_from_ansi(argument);
    return wide.empty() ? std::string(argument) : win32::utf8_from_wide(wide.data(), wide.size());
}
