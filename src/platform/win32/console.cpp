// A console's own side of the standard streams. A console holds text as
// UTF-16, where the program holds UTF-8, and ends its input with a Ctrl-Z
// typed at the start of a line.

#include "platform/win32/win32_environment.h"
#include "platform/win32/win32_system.h"

namespace {

// The most UTF-16 units one console read asks for: the rest of a long line
// waits in the console for the next read.
constexpr std::size_t kConsoleReadUnits = 4096;

// The most bytes of UTF-8 that one console write takes. It works on the
// stack, so that even "out of memory" can be told.
constexpr std::size_t kConsolePieceBytes = 1024;

}  // namespace

namespace win32 {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

InputRead read_console(HANDLE in, bool& inside_line, char* data, std::size_t capacity,
                       std::size_t& got, SystemError& error) {
    got = 0;
    // A UTF-16 unit takes at most three bytes of UTF-8, and a surrogate
    // pair's two units four: asking for a third of `capacity` leaves room
    // for the one unit more that completes a pair cut at the end.
    wchar_t typed[kConsoleReadUnits + 1];
    const std::size_t fits = (capacity - 1) / 3;
    const DWORD wanted = static_cast<DWORD>(fits < kConsoleReadUnits ? fits : kConsoleReadUnits);
    DWORD n = 0;
    if (!ReadConsoleW(in, typed, wanted, &n, nullptr)) {
        const DWORD failure = GetLastError();
        if (failure != ERROR_OPERATION_ABORTED) {
            error = static_cast<SystemError>(failure);
            return InputRead::failed;
        }
        n = 0;
    }
    if (n == 0) {
        // Ctrl-C or Ctrl-Break broke the read. Its handler ends the process
        // or notes the request; if the event is ignored, the user may type on.
        return InputRead::again;
    }
    if (typed[0] == L'\x1a' && !inside_line) {
        return InputRead::ended;  // Ctrl-Z at the start of a line
    }
    DWORD more = 0;
    if (IS_HIGH_SURROGATE(typed[n - 1]) && ReadConsoleW(in, typed + n, 1, &more, nullptr)) {
        n += more;  // the rest of the character, already in the console's line
    }
    inside_line = typed[n - 1] != L'\n';
    const int length = WideCharToMultiByte(CP_UTF8, 0, typed, static_cast<int>(n), data,
                                           int_size(capacity), nullptr, nullptr);
    if (length <= 0) {
        error = static_cast<SystemError>(GetLastError());
        return InputRead::failed;
    }
    got = static_cast<std::size_t>(length);
    return InputRead::got;
}

StreamWrite write_console(HANDLE out, const char* data, std::size_t size, std::size_t& written,
                          SystemError& error) {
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
        error = static_cast<SystemError>(GetLastError());
        return StreamWrite::failed;
    }
    wchar_t piece[2 * kConsolePieceBytes];
    DWORD length = 0;
    for (int i = 0; i < units; ++i) {
        if (wide[i] == L'\n') {
            piece[length++] = L'\r';
        }
        piece[length++] = wide[i];
    }
    // The piece is the console's once the first part is taken: the rest
    // follows at once.
    for (DWORD done = 0; done < length;) {
        DWORD n = 0;
        if (!WriteConsoleW(out, piece + done, length - done, &n, nullptr)) {
            error = static_cast<SystemError>(GetLastError());
            return StreamWrite::failed;
        }
        if (n == 0) {
            error = ERROR_WRITE_FAULT;  // it took nothing, and would take nothing again
            return StreamWrite::failed;
        }
        done += n;
    }
    written = used;
    return StreamWrite::wrote;
}

}  // namespace win32

int Win32Environment::terminal_width(StandardStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(win32::standard_handle(stream), &screen)) {
        return 0;
    }
    return screen.srWindow.Right - screen.srWindow.Left + 1;
}

bool Win32Environment::console_is_own() {
    // A console opened for this program alone, as on a double-click, has
    // only it attached; a shell that started it shares its console.
    DWORD attached[2];
    return GetConsoleProcessList(attached, 2) == 1;
}
