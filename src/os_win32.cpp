// The seam to the operating system on Windows.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "os.h"

namespace {

// The one signal flag: the first console control event caught, plus one
// (CTRL_C_EVENT is 0). The handler runs on a thread of its own, so the flag
// is atomic rather than volatile.
std::atomic<int> stop_event{0};

BOOL WINAPI note_stop_event(DWORD event) {
    int none = 0;
    stop_event.compare_exchange_strong(none, static_cast<int>(event) + 1);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;  // the program goes on, takes its bytes back and ends
    }
    // Closing the console, logoff and shutdown end the process as soon as
    // this handler returns. So it never does: the main thread takes back
    // its bytes and ends the process itself, or finishes its copy first.
    for (;;) {
        Sleep(INFINITE);
    }
}

// How often a wait that the system cannot wake for us (for the lock) looks
// again.
constexpr DWORD kRetryMilliseconds = 10;

// Waits one retry interval. Returns stopped when a stop request is pending.
FileResult wait_briefly() {
    if (stop_event.load() == 0) {
        Sleep(kRetryMilliseconds);
    }
    return stop_event.load() != 0 ? FileResult::stopped : FileResult::ok;
}

HANDLE handle_of(const AppendFile& file) {
    return reinterpret_cast<HANDLE>(file.handle);
}

// The lock between runs is one byte far past any real data. Readers and
// writers of the data itself are never held back by it, and every run
// agrees on where it is.
constexpr DWORD kLockOffsetHigh = 0x40000000;

OVERLAPPED lock_position() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = kLockOffsetHigh;
    return at;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens what `path` leads to now, with `access`, or gives INVALID_HANDLE_VALUE.
HANDLE open_named(const char* path, DWORD access) {
    return CreateFileA(path, access | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// True when `path` still leads to the file open as `handle`, and that file
// is not waiting to be removed.
bool still_named(const char* path, HANDLE handle) {
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending) {
        return false;
    }
    const HANDLE named = open_named(path, 0);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = same_file(named, handle);
    CloseHandle(named);
    return same;
}

// Removes the file open as `handle` (with DELETE access) from `path`. The
// name must be free at once: runs waiting for the lock hold the file open,
// and a removed file keeps its name until the last handle closes on older
// Windows and under Wine. So it is first renamed aside, which frees the name
// everywhere; the waiting runs find it gone and open a new file; the file
// itself goes when the last of them closes it.
bool remove_open_file(HANDLE handle, const char* path) {
    const std::string aside =
        std::string(path) + ".removed-" + std::to_string(GetCurrentProcessId());
    const int length = MultiByteToWideChar(CP_ACP, 0, aside.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    std::vector<char> rename(sizeof(FILE_RENAME_INFO) + sizeof(WCHAR) * length);
    auto* to = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
    to->ReplaceIfExists = TRUE;
    to->RootDirectory = nullptr;
    to->FileNameLength = static_cast<DWORD>(sizeof(WCHAR) * (length - 1));
    MultiByteToWideChar(CP_ACP, 0, aside.c_str(), -1, to->FileName, length);
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileRenameInfo, to,
                                      static_cast<DWORD>(rename.size())) &&
           SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

// A file removed while others still had it open stays in the directory,
// refusing every open, until the last of them closes it. Waited for, but
// not for ever: a file the user may not write is refused the same way.
bool removal_pending(const char* path) {
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

constexpr int kOpenAttempts = 500;

// A console is told apart because a line of Ctrl-Z there ends the input.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::string os_error_text(OsError error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : "";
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

void os_prepare_standard_streams() {
    // A file the program opens never takes the place of a standard handle
    // here, and a missing one fails on use as it should.
}

IoResult os_read_input(char* data, std::size_t capacity, std::size_t& got, OsError& error) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const DWORD wanted = capacity > 0xffff'ffffu ? 0xffff'ffffu : static_cast<DWORD>(capacity);
    for (;;) {
        DWORD n = 0;
        if (ReadFile(in, data, wanted, &n, nullptr)) {
            if (n == 0 || (data[0] == '\x1a' && is_console(in))) {
                return IoResult::end;  // the end of a file or pipe, or Ctrl-Z at the console
            }
            got = n;
            return IoResult::done;
        }
        const DWORD failure = GetLastError();
        if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) {
            return IoResult::end;  // the writing end of a pipe has closed
        }
        if (failure == ERROR_NO_DATA) {
            Sleep(kRetryMilliseconds);  // a pipe in no-wait mode, still empty
            continue;
        }
        if (failure == ERROR_OPERATION_ABORTED && is_console(in)) {
            continue;  // Ctrl-C at the console: its own handler ends the process
        }
        error = static_cast<OsError>(failure);
        return IoResult::failed;
    }
}

IoResult os_write_standard(StandardStream stream, const char* data, std::size_t size,
                           OsError& error) {
    const HANDLE out =
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // Line breaks go out as the console's own, CR LF, in pieces small enough
    // to build on the stack; a diagnostic line always fits one piece.
    char piece[4096];
    while (size > 0) {
        std::size_t used = 0;
        while (size > 0 && used + 2 <= sizeof piece) {
            if (*data == '\n') {
                piece[used++] = '\r';
            }
            piece[used++] = *data++;
            --size;
        }
        for (std::size_t done = 0; done < used;) {
            DWORD n = 0;
            if (!WriteFile(out, piece + done, static_cast<DWORD>(used - done), &n, nullptr)) {
                error = static_cast<OsError>(GetLastError());
                return IoResult::failed;
            }
            done += n;
        }
    }
    return IoResult::done;
}

bool os_input_end_leaves_line_open() {
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) &&
           !is_console(GetStdHandle(STD_INPUT_HANDLE));
}

void os_catch_stop_requests() {
    SetConsoleCtrlHandler(note_stop_event, TRUE);
}

int os_stop_request() {
    return stop_event.load();
}

std::string os_stop_request_name(int request) {
    switch (static_cast<DWORD>(request - 1)) {
        case CTRL_C_EVENT:
            return "Ctrl-C";
        case CTRL_BREAK_EVENT:
            return "Ctrl-Break";
        case CTRL_CLOSE_EVENT:
            return "closing the console";
        case CTRL_LOGOFF_EVENT:
            return "logoff";
        case CTRL_SHUTDOWN_EVENT:
            return "shutdown";
        default:
            return "console event " + std::to_string(request - 1);
    }
}

void os_end_by_stop_request(int) {
    // As a console program ends when Ctrl-C is left to the system.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

FileResult os_open(const char* path, AppendFile& file, OsError& error) {
    file = AppendFile{};
    file.path = path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 1;; ++attempt) {
        handle = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        file.created = handle != INVALID_HANDLE_VALUE;
        if (!file.created && GetLastError() == ERROR_FILE_EXISTS) {
            handle = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        if (handle != INVALID_HANDLE_VALUE) {
            break;
        }
        error = static_cast<OsError>(GetLastError());
        const bool vanished = error == ERROR_FILE_NOT_FOUND;
        const bool pending = error == ERROR_ACCESS_DENIED && removal_pending(path);
        if (attempt >= kOpenAttempts || !(vanished || pending)) {
            return FileResult::failed;
        }
        if (pending && wait_briefly() == FileResult::stopped) {
            return FileResult::stopped;
        }
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.regular = GetFileType(handle) == FILE_TYPE_DISK;
    return FileResult::ok;
}

FileResult os_lock(AppendFile& file, OsError& error) {
    const HANDLE handle = handle_of(file);
    for (;;) {
        OVERLAPPED at = lock_position();
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            break;
        }
        const DWORD failure = GetLastError();
        if (failure != ERROR_LOCK_VIOLATION && failure != ERROR_IO_PENDING) {
            error = static_cast<OsError>(failure);
            return FileResult::failed;
        }
        if (wait_briefly() == FileResult::stopped) {
            return FileResult::stopped;
        }
    }
    if (!still_named(file.path, handle)) {
        return FileResult::gone;
    }
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(handle, &length) || !SetFilePointerEx(handle, length, nullptr, FILE_BEGIN)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    file.length_at_lock = file.regular ? static_cast<std::uint64_t>(length.QuadPart) : 0;
    return FileResult::ok;
}

FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     OsError& error) {
    const DWORD wanted = size > 0x4000'0000u ? 0x4000'0000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(handle_of(file), data, wanted, &n, nullptr)) {
        written = 0;
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    written = n;
    return FileResult::ok;
}

FileResult os_sync(AppendFile& file, OsError& error) {
    if (file.regular && !FlushFileBuffers(handle_of(file))) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult os_roll_back(AppendFile& file, OsError& error) {
    if (!file.regular) {
        return FileResult::ok;
    }
    const HANDLE handle = handle_of(file);
    LARGE_INTEGER length{};
    length.QuadPart = static_cast<LONGLONG>(file.length_at_lock);
    if (!SetFilePointerEx(handle, length, nullptr, FILE_BEGIN) || !SetEndOfFile(handle) ||
        !FlushFileBuffers(handle)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    if (!file.created || file.length_at_lock != 0) {
        return FileResult::ok;
    }
    // The right to remove is asked for only now: held all along, it would
    // keep other programs from opening the file while the copy is written.
    const HANDLE named = open_named(file.path, DELETE);
    if (named == INVALID_HANDLE_VALUE) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    const bool removed = !same_file(named, handle) || remove_open_file(named, file.path);
    error = static_cast<OsError>(GetLastError());
    CloseHandle(named);
    return removed ? FileResult::ok : FileResult::failed;
}

void os_close(AppendFile& file) {
    if (file.handle == -1) {
        return;
    }
    // Closing would free the lock too, but only in the system's own time.
    OVERLAPPED at = lock_position();
    UnlockFileEx(handle_of(file), 0, 1, 0, &at);
    CloseHandle(handle_of(file));
    file.handle = -1;
}
