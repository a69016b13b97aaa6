// A console's own side of the standard streams, and the console window. A
// console holds text as UTF-16, where the program holds UTF-8.

#include <atomic>

#include "platform/win32/win32_system.h"

namespace {

// The most UTF-16 units one console read asks for: the rest of a long line
// waits in the console for the next read.
constexpr std::size_t kConsoleReadUnits = 4096;

// The most bytes of UTF-8 that one console write takes. It works on the
// stack, so that even "out of memory" can be told.
constexpr std::size_t kConsolePieceBytes = 1024;

bool is_high(wchar_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

// The status that Ctrl-C ends the process with, once end_at_interrupt set it.
std::atomic<int> interrupt_status{0};

BOOL WINAPI end_with_status(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(static_cast<UINT>(interrupt_status.load()));
    }
    return FALSE;
}

class Win32Console final : public Console {
  public:
    bool is_own() override {
        // A console opened for this program alone, as on a double-click,
        // has only it attached; a shell that started it shares its console.
        DWORD attached[2];
        return GetConsoleProcessList(attached, 2) == 1;
    }

    void end_at_interrupt(int status) override {
        interrupt_status.store(status);
        // Handlers are called last added first: this one answers before
        // any that notes the event or ends the process otherwise.
        SetConsoleCtrlHandler(end_with_status, TRUE);
    }
};

}  // namespace

bool win32::is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

InputRead win32::read_console(HANDLE in, char* data, std::size_t capacity, std::size_t& got,
                              SystemError& error) {
    got = 0;
    // A UTF-16 unit takes at most three bytes of UTF-8, and a surrogate
    // pair's two units four: asking for a third of `capacity`, less three,
    // leaves room for the one unit more that completes a pair cut at the end.
    wchar_t typed[kConsoleReadUnits + 1];
    const std::size_t fits = (capacity - 3) / 3;
    const DWORD wanted = static_cast<DWORD>(fits < kConsoleReadUnits ? fits : kConsoleReadUnits);
    DWORD n = 0;
    if (!ReadConsoleW(in, typed, wanted, &n, nullptr)) {
        const DWORD failure = GetLastError();
        if (failure != ERROR_OPERATION_ABORTED) {
            error = win32::error_of(failure);
            return InputRead::failed;
        }
        n = 0;
    }
    if (n == 0) {
        // Ctrl-C or Ctrl-Break broke the read. Its handler ends the process
        // or notes the request; if the event is ignored, the user may type on.
        return InputRead::again;
    }
    DWORD more = 0;
    if (is_high(typed[n - 1]) && ReadConsoleW(in, typed + n, 1, &more, nullptr)) {
        n += more;  // the rest of the character, already in the console's line
    }
    got = win32::put_keeping_surrogates(typed, n, data);
    return InputRead::got;
}

StreamWrite win32::write_console(HANDLE out, const char* data, std::size_t size,
                                 std::size_t& written, SystemError& error) {
    written = 0;
    std::size_t used = size < kConsolePieceBytes ? size : kConsolePieceBytes;
    if (used < size) {
        // A character that the piece would cut goes whole to the next write.
        std::size_t lead = used;
        while (lead > 0 && (static_cast<unsigned char>(data[lead]) & 0xc0u) == 0x80u) {
            --lead;
        }
        used = lead > 0 ? lead : used;
    }
    wchar_t wide[kConsolePieceBytes];  // a byte of UTF-8 is at most one unit
    const int units = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(used), wide,
                                          static_cast<int>(kConsolePieceBytes));
    if (units <= 0) {
        error = win32::last_error();
        return StreamWrite::failed;
    }
    DWORD n = 0;
    if (!WriteConsoleW(out, wide, static_cast<DWORD>(units), &n, nullptr)) {
        error = win32::last_error();
        return StreamWrite::failed;
    }
    if (n == 0) {
        error = win32::error_of(ERROR_WRITE_FAULT);  // it took nothing, and would again
        return StreamWrite::failed;
    }
    if (n < static_cast<DWORD>(units)) {
        // Only the whole characters it took count as written.
        if (is_high(wide[n - 1])) {
            --n;
        }
        used = static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n),
                                                            nullptr, 0, nullptr, nullptr));
    }
    written = used;
    return written > 0 ? StreamWrite::wrote : StreamWrite::again;
}

Console& win32::console() {
    static Win32Console console;
    return console;
}
