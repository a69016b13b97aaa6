// The standard streams on Windows: files and pipes here, a console's own
// side in console.cpp.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "platform/win32/win32_system.h"

namespace {

// The most bytes that one write to a file or pipe hands over: a write left
// to a thread of its own takes a copy of them.
constexpr std::size_t kFilePieceBytes = 4096;

// A write handed to a thread of its own, with its own copy of the bytes:
// the thread may outlive the call that waits for it. Whichever of the two
// lets go last frees it.
struct PendingWrite {
    HANDLE out = nullptr;
    bool console = false;
    char bytes[kFilePieceBytes];
    std::size_t size = 0;
    std::size_t written = 0;
    StreamWrite result = StreamWrite::failed;
    SystemError error;
    std::atomic<int> holders{2};
};

void let_go(PendingWrite* write) {
    if (write->holders.fetch_sub(1) == 1) {
        delete write;
    }
}

DWORD WINAPI write_pending(void* context) {
    auto* write = static_cast<PendingWrite*>(context);
    if (write->console) {
        write->result = win32::write_console(write->out, write->bytes, write->size, write->written,
                                             write->error);
    } else {
        DWORD n = 0;
        if (!WriteFile(write->out, write->bytes, static_cast<DWORD>(write->size), &n, nullptr)) {
            write->error = win32::last_error();
        } else if (n == 0) {
            write->error = win32::error_of(ERROR_WRITE_FAULT);  // it took nothing, and would again
        } else {
            write->result = StreamWrite::wrote;
            write->written = n;
        }
    }
    let_go(write);
    return 0;
}

// Waits for `thread` as a write may: `wait_ms`, or without limit (-1) but
// for a stop request while they are caught.
DWORD wait_for_writer(HANDLE thread, int wait_ms) {
    const HANDLE stop = win32::stop_event();
    if (wait_ms < 0 && stop != nullptr && win32::stop_requests_caught()) {
        const HANDLE either[] = {thread, stop};
        return WaitForMultipleObjects(2, either, FALSE, INFINITE);
    }
    return WaitForSingleObject(thread, wait_ms < 0 ? INFINITE : static_cast<DWORD>(wait_ms));
}

// The thread of a console write not waited for to its end, or null. Only
// the program's main thread writes to the standard streams.
HANDLE console_writer = nullptr;

// A write to a full pipe waits inside WriteFile, and one to a console while
// its user selects text in the window waits inside WriteConsoleW, where
// neither a time limit nor a stop request, noted by a handler on another
// thread, can reach it. So the write runs on a thread of its own, and the
// caller waits for it, for the time or for the request. A write not waited
// for is left to its thread, which the end of the process ends; a console's
// is kept in console_writer, so that nothing written after it can come out
// before it.
StreamWrite write_on_thread(HANDLE out, bool console, const char* data, std::size_t size,
                            int wait_ms, std::size_t& written, SystemError& error) {
    auto* write = new (std::nothrow) PendingWrite;
    if (write == nullptr) {
        error = win32::error_of(ERROR_NOT_ENOUGH_MEMORY);
        return StreamWrite::failed;
    }
    write->out = out;
    write->console = console;
    write->size = std::min(size, kFilePieceBytes);
    std::memcpy(write->bytes, data, write->size);
    const HANDLE thread = CreateThread(nullptr, 0, write_pending, write, 0, nullptr);
    if (thread == nullptr) {
        error = win32::last_error();
        delete write;
        return StreamWrite::failed;
    }
    const DWORD woken = wait_for_writer(thread, wait_ms);
    StreamWrite result = StreamWrite::timed_out;
    if (woken == WAIT_OBJECT_0) {
        result = write->result;
        written = write->written;
        error = write->error;
    } else if (woken == WAIT_FAILED) {
        result = StreamWrite::failed;
        error = win32::last_error();
    } else {
        error = win32::error_of(ERROR_TIMEOUT);
    }
    if (console && result == StreamWrite::timed_out) {
        console_writer = thread;
    } else {
        CloseHandle(thread);
    }
    let_go(write);
    return result;
}

// Writes to a console, whose text a selection in its window holds up: a
// write that may wait only so long, or that a stop request must be able to
// end, goes on a thread of its own, once the one before it, if still
// running, has ended within the same wait.
StreamWrite write_to_console(HANDLE out, const char* data, std::size_t size, int wait_ms,
                             std::size_t& written, SystemError& error) {
    if (console_writer != nullptr) {
        const ULONGLONG began = GetTickCount64();
        const DWORD woken = wait_for_writer(console_writer, wait_ms);
        if (woken == WAIT_FAILED) {
            error = win32::last_error();
            return StreamWrite::failed;
        }
        if (woken != WAIT_OBJECT_0) {
            error = win32::error_of(ERROR_TIMEOUT);
            return StreamWrite::timed_out;
        }
        CloseHandle(console_writer);
        console_writer = nullptr;
        if (wait_ms >= 0) {
            const ULONGLONG waited = GetTickCount64() - began;
            wait_ms =
                waited < static_cast<ULONGLONG>(wait_ms) ? wait_ms - static_cast<int>(waited) : 0;
        }
    }
    if (wait_ms < 0 && !win32::stop_requests_caught()) {
        return win32::write_console(out, data, size, written, error);
    }
    return write_on_thread(out, true, data, size, wait_ms, written, error);
}

class Win32Streams final : public Streams {
  public:
    bool is_terminal(StandardStream stream) override {
        return win32::is_console(win32::standard_handle(stream));
    }

    int terminal_width(StandardStream stream) override {
        CONSOLE_SCREEN_BUFFER_INFO screen{};
        if (!GetConsoleScreenBufferInfo(win32::standard_handle(stream), &screen)) {
            return 0;
        }
        return screen.srWindow.Right - screen.srWindow.Left + 1;
    }

    bool erases_below(StandardStream stream) override {
        // Only a console that takes escape sequences, which a program has to
        // ask of it; rowgen does not, as the console is the user's.
        DWORD mode = 0;
        return GetConsoleMode(win32::standard_handle(stream), &mode) != 0 &&
               (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }

    std::string_view line_end() override {
        return "\r\n";
    }

    InputRead read_input(char* data, std::size_t capacity, std::size_t& got,
                         SystemError& error) override {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (win32::is_console(in)) {
            return win32::read_console(in, data, capacity, got, error);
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
        error = win32::error_of(failure);
        return InputRead::failed;
    }

    void wait_for_input(int milliseconds) override {
        // A console's handle is signalled by any event, a mouse move or a
        // change of focus, and a pipe's not at all: only time and a stop
        // request can be waited for.
        win32::pause(milliseconds);
    }

    bool unread_input(std::size_t count) override {
        // A console, a pipe or a device cannot go back; only a disk file has
        // a position to move.
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        if (GetFileType(in) != FILE_TYPE_DISK ||
            count > static_cast<std::size_t>(std::numeric_limits<LONGLONG>::max())) {
            return false;
        }
        LARGE_INTEGER back{};
        back.QuadPart = -static_cast<LONGLONG>(count);
        return SetFilePointerEx(in, back, nullptr, FILE_CURRENT) != 0;
    }

    bool read_input_start(char* data, std::size_t size, std::size_t& got,
                          std::uint64_t& position) override {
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
            // A handle opened for overlapped reads: `data` must not be
            // written after this returns.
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

    StreamWrite write(StandardStream stream, const char* data, std::size_t size, int wait_ms,
                      std::size_t& written, SystemError& error) override {
        written = 0;
        const HANDLE out = win32::standard_handle(stream);
        if (win32::is_console(out)) {
            return write_to_console(out, data, size, wait_ms, written, error);
        }
        if (wait_ms >= 0 || win32::stop_requests_caught()) {
            return write_on_thread(out, false, data, size, wait_ms, written, error);
        }
        DWORD n = 0;
        const DWORD wanted = size > 0x4000'0000u ? 0x4000'0000u : static_cast<DWORD>(size);
        if (!WriteFile(out, data, wanted, &n, nullptr)) {
            error = win32::last_error();
            return StreamWrite::failed;
        }
        if (n == 0) {
            error = win32::error_of(ERROR_WRITE_FAULT);  // it took nothing, and would again
            return StreamWrite::failed;
        }
        written = n;
        return StreamWrite::wrote;
    }
};

}  // namespace

HANDLE win32::standard_handle(StandardStream stream) {
    switch (stream) {
        case StandardStream::input:
            return GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::output:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        default:
            return GetStdHandle(STD_ERROR_HANDLE);
    }
}

SystemError win32::error_of(DWORD code) {
    // The wide form: the ANSI one would give the reason in a code page that
    // the console may not show, and lose what that code page cannot hold.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const std::string words = length > 0 ? win32::utf8_from_wide(text, length) : "";
    LocalFree(text);
    return system_error(static_cast<int>(code), words);
}

SystemError win32::last_error() {
    return error_of(GetLastError());
}

Streams& win32::streams() {
    static Win32Streams streams;
    return streams;
}
