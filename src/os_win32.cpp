// The seam to the operating system on Windows.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "os.h"

namespace {

// The one signal flag: the first console control event caught, plus one
// (CTRL_C_EVENT is 0). The handler runs on a thread of its own, so the flag
// is atomic rather than volatile.
std::atomic<int> stop_event{0};

// Set when a stop request is noted, so that a pause or a write that waits
// for it ends at once; made when the requests begin to be caught.
HANDLE stop_signalled = nullptr;

// True while stop requests are caught and noted (os_catch_stop_requests to
// os_release_stop_requests).
std::atomic<bool> catching{false};

// Before the file is touched nothing needs taking back: Ctrl-C and
// Ctrl-Break end the process at once, with the status Windows gives.
BOOL WINAPI end_at_stop_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;  // the system's own handling for the other events
}

BOOL WINAPI note_stop_event(DWORD event) {
    int none = 0;
    stop_event.compare_exchange_strong(none, static_cast<int>(event) + 1);
    if (stop_signalled != nullptr) {
        SetEvent(stop_signalled);
    }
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

// How long a console read that Ctrl-C broke, or a pipe in no-wait mode,
// sleeps before it reads again.
constexpr DWORD kRetryMilliseconds = 10;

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

bool same_id(const BY_HANDLE_FILE_INFORMATION& x, const BY_HANDLE_FILE_INFORMATION& y) {
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{};
    BY_HANDLE_FILE_INFORMATION y{};
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) && same_id(x, y);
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

// A file removed while others still had it open stays in the directory,
// refusing every open, until the last of them closes it. (A file the user
// may not write refuses opens too, but its attributes can be read.)
bool removal_pending(const char* path) {
    return GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

// A console is told apart because a line of Ctrl-Z there ends the input,
// and because it holds text as UTF-16.
bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

int int_size(std::size_t size) {
    return size > 0x7fff'ffffu ? 0x7fff'ffff : static_cast<int>(size);
}

std::wstring wide_from_utf8(std::string_view text, DWORD flags = 0) {
    const int length =
        MultiByteToWideChar(CP_UTF8, flags, text.data(), int_size(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, flags, text.data(), int_size(text.size()), wide.data(),
                            length);
    }
    return wide;
}

std::string utf8_from_wide(const wchar_t* text, std::size_t size) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, int_size(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, int_size(size), utf8.data(), length, nullptr,
                            nullptr);
    }
    return utf8;
}

// Composes `wide` in place (Unicode's NFC). A keyboard or an input method
// may send a letter as its base and a combining mark, "e" and U+0301, where
// a code page holds only the letter itself, "é". False when the system
// cannot compose it.
bool compose(std::wstring& wide) {
    const int units = int_size(wide.size());
    int room = NormalizeString(NormalizationC, wide.data(), units, nullptr, 0);
    // The size asked for first is an estimate, which a second try corrects.
    for (int attempt = 0; attempt < 2 && room > 0; ++attempt) {
        std::wstring composed(static_cast<std::size_t>(room), L'\0');
        const int length =
            NormalizeString(NormalizationC, wide.data(), units, composed.data(), room);
        if (length > 0) {
            composed.resize(static_cast<std::size_t>(length));
            wide = composed;
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return false;
        }
        room = -length;
    }
    return false;
}

// The most UTF-16 units one console read asks for: the rest of a long line
// waits in the console for the next read.
constexpr std::size_t kConsoleReadUnits = 4096;

// os_read_input on a console: what was typed, read as UTF-16, as UTF-8.
IoResult read_console(HANDLE in, InputReading& reading, char* data, std::size_t capacity,
                      std::size_t& got, OsError& error) {
    // A UTF-16 unit takes at most three bytes of UTF-8, and a surrogate
    // pair's two units four: asking for a third of `capacity` leaves room
    // for the one unit more that completes a pair cut at the end.
    wchar_t typed[kConsoleReadUnits + 1];
    const std::size_t fits = (capacity - 1) / 3;
    const DWORD wanted = static_cast<DWORD>(fits < kConsoleReadUnits ? fits : kConsoleReadUnits);
    for (;;) {
        DWORD n = 0;
        if (!ReadConsoleW(in, typed, wanted, &n, nullptr)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_OPERATION_ABORTED) {
                error = static_cast<OsError>(failure);
                return IoResult::failed;
            }
            n = 0;
        }
        if (n == 0) {
            // Ctrl-C or Ctrl-Break broke the read. Its handler ends the
            // process; if the event is ignored, the user may type on.
            Sleep(kRetryMilliseconds);
            continue;
        }
        // A line longer than one read comes in several: a Ctrl-Z first in
        // a later one was typed inside the line.
        if (typed[0] == L'\x1a' && !reading.inside_line) {
            return IoResult::end;  // Ctrl-Z at the start of a line
        }
        DWORD more = 0;
        if (IS_HIGH_SURROGATE(typed[n - 1]) && ReadConsoleW(in, typed + n, 1, &more, nullptr)) {
            n += more;  // the rest of the character, already in the console's line
        }
        reading.inside_line = typed[n - 1] != L'\n';
        const int length = WideCharToMultiByte(CP_UTF8, 0, typed, static_cast<int>(n), data,
                                               int_size(capacity), nullptr, nullptr);
        if (length <= 0) {
            error = static_cast<OsError>(GetLastError());
            return IoResult::failed;
        }
        got = static_cast<std::size_t>(length);
        return IoResult::done;
    }
}

// The most bytes of UTF-8 that write_console converts at once.
constexpr std::size_t kConsolePieceBytes = 1024;

// os_write_standard on a console: UTF-8 written as UTF-16, each "\n" as
// CR LF. It works on the stack, so that even "out of memory" can be told.
IoResult write_console(HANDLE out, const char* data, std::size_t size, OsError& error) {
    wchar_t wide[kConsolePieceBytes];  // a byte of UTF-8 is at most one unit
    wchar_t piece[2 * kConsolePieceBytes];
    while (size > 0) {
        std::size_t used = size < kConsolePieceBytes ? size : kConsolePieceBytes;
        if (used < size) {
            // A character that the piece would cut goes whole into the next.
            std::size_t lead = used;
            while (lead > 0 && (static_cast<unsigned char>(data[lead]) & 0xc0u) == 0x80u) {
                --lead;
            }
            used = lead > 0 ? lead : used;
        }
        const int units = MultiByteToWideChar(CP_UTF8, 0, data, static_cast<int>(used), wide,
                                              static_cast<int>(kConsolePieceBytes));
        DWORD length = 0;
        for (int i = 0; i < units; ++i) {
            if (wide[i] == L'\n') {
                piece[length++] = L'\r';
            }
            piece[length++] = wide[i];
        }
        for (DWORD done = 0; done < length;) {
            DWORD n = 0;
            if (!WriteConsoleW(out, piece + done, length - done, &n, nullptr)) {
                error = static_cast<OsError>(GetLastError());
                return IoResult::failed;
            }
            done += n;
        }
        data += used;
        size -= used;
    }
    return IoResult::done;
}

// os_write_standard on a file or pipe: the bytes as they stand, but each
// "\n" as CR LF, in pieces small enough to build on the stack; a diagnostic
// line always fits one piece.
IoResult write_file(HANDLE out, const char* data, std::size_t size, OsError& error) {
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

// A write handed to a thread of its own, with its own copy of the bytes:
// the thread may outlive the call.
struct PendingWrite {
    HANDLE out;
    std::string bytes;
    IoResult result = IoResult::failed;
    OsError error = 0;
};

DWORD WINAPI write_pending(void* context) {
    PendingWrite& write = *static_cast<PendingWrite*>(context);
    write.result = write_file(write.out, write.bytes.data(), write.bytes.size(), write.error);
    return 0;
}

// How long a write goes on after a stop request before it is given up: a
// pipe that has room takes a line in far less.
constexpr DWORD kWriteGraceMilliseconds = 100;

// write_file while stop requests are caught, or once one has come. A write
// to a full pipe waits inside WriteFile, where the request, noted by a
// handler on another thread, cannot reach it; so the write runs on a thread
// of its own, and the caller waits for it or for the request (and then a
// moment longer, for a pipe that has room). A write given up that way is
// left to its thread, which the end of the process ends.
IoResult write_file_unless_stopped(HANDLE out, const char* data, std::size_t size, OsError& error) {
    auto* write = new (std::nothrow) PendingWrite{out, std::string()};
    if (write == nullptr || stop_signalled == nullptr) {
        delete write;
        return write_file(out, data, size, error);
    }
    write->bytes.assign(data, size);
    const HANDLE thread = CreateThread(nullptr, 0, write_pending, write, 0, nullptr);
    if (thread == nullptr) {
        delete write;
        return write_file(out, data, size, error);
    }
    const HANDLE either[] = {thread, stop_signalled};
    DWORD woken = WaitForMultipleObjects(2, either, FALSE, INFINITE);
    if (woken != WAIT_OBJECT_0) {
        woken = WaitForSingleObject(thread, kWriteGraceMilliseconds);
    }
    CloseHandle(thread);
    if (woken != WAIT_OBJECT_0) {
        error = ERROR_OPERATION_ABORTED;
        return IoResult::failed;  // `write` stays with its thread
    }
    error = write->error;
    const IoResult result = write->result;
    delete write;
    return result;
}

}  // namespace

std::string os_error_text(OsError error) {
    // The wide form: the ANSI one would give the reason in a code page that
    // the console may not show, and lose what that code page cannot hold.
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = length > 0 ? utf8_from_wide(text, length) : "";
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

IoResult os_read_input(InputReading& reading, char* data, std::size_t capacity, std::size_t& got,
                       OsError& error) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (is_console(in)) {
        return read_console(in, reading, data, capacity, got, error);
    }
    const DWORD wanted = capacity > 0xffff'ffffu ? 0xffff'ffffu : static_cast<DWORD>(capacity);
    for (;;) {
        DWORD n = 0;
        if (ReadFile(in, data, wanted, &n, nullptr)) {
            if (n == 0) {
                return IoResult::end;  // the end of a file or pipe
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
        error = static_cast<OsError>(failure);
        return IoResult::failed;
    }
}

bool os_read_input_start(char* data, std::size_t size, std::size_t& got, std::uint64_t& position) {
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

IoResult os_write_standard(StandardStream stream, const char* data, std::size_t size,
                           OsError& error) {
    const HANDLE out =
        GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (is_console(out)) {
        return write_console(out, data, size, error);
    }
    if (catching.load() || stop_event.load() != 0) {
        return write_file_unless_stopped(out, data, size, error);
    }
    return write_file(out, data, size, error);
}

void os_end_at_stop_requests() {
    SetConsoleCtrlHandler(end_at_stop_event, TRUE);
}

bool os_input_end_leaves_line_open() {
    return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) &&
           !is_console(GetStdHandle(STD_INPUT_HANDLE));
}

bool os_error_is_terminal() {
    return is_console(GetStdHandle(STD_ERROR_HANDLE));
}

bool os_input_is_interactive() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE));
}

std::string os_argument_text(const char* argument) {
    const int units = MultiByteToWideChar(CP_ACP, 0, argument, -1, nullptr, 0);
    if (units <= 1) {
        return argument;  // empty, or nothing to convert it with
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, argument, -1, wide.data(), units);
    return utf8_from_wide(wide.data(), wide.size() - 1);  // without the NUL
}

void os_catch_stop_requests() {
    if (stop_signalled == nullptr) {
        stop_signalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(note_stop_event, TRUE);
    catching.store(true);
}

void os_release_stop_requests() {
    catching.store(false);
    SetConsoleCtrlHandler(note_stop_event, FALSE);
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

unsigned os_word_code_page() {
    return is_console(GetStdHandle(STD_INPUT_HANDLE)) ? GetACP() : 0;
}

unsigned os_utf16_word_code_page() {
    return GetACP();
}

bool os_word_to_code_page(std::string_view word, unsigned code_page, std::string& converted) {
    converted.clear();
    if (word.empty()) {
        return true;
    }
    std::wstring wide = wide_from_utf8(word, MB_ERR_INVALID_CHARS);
    if (wide.empty()) {
        return false;  // not well-formed UTF-8
    }
    if (code_page == CP_UTF8) {
        // It holds every character, and the checks below are refused for it.
        converted.assign(word);
        return true;
    }
    if (!compose(wide)) {
        return false;
    }
    const int units = int_size(wide.size());
    BOOL used_default = FALSE;
    const int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), units,
                                           nullptr, 0, nullptr, &used_default);
    if (length <= 0 || used_default) {
        return false;
    }
    converted.assign(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), units, converted.data(),
                        length, nullptr, &used_default);
    // Only bytes that read back as the same characters are the word itself.
    std::wstring back(wide.size(), L'\0');
    const int back_units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, converted.data(),
                                               length, back.data(), units);
    return !used_default && back_units == units && back == wide;
}

FileResult os_open(const char* path, AppendFile& file, OsError& error) {
    file = AppendFile{};
    file.path = path;
    HANDLE handle = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    file.created = handle != INVALID_HANDLE_VALUE;
    if (!file.created && GetLastError() == ERROR_FILE_EXISTS) {
        handle = CreateFileA(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<OsError>(GetLastError());
        if (error == ERROR_FILE_NOT_FOUND) {
            return FileResult::gone;
        }
        // A program holding the file without sharing it, or one whose
        // removal waits for the last handle to close.
        if (error == ERROR_SHARING_VIOLATION ||
            (error == ERROR_ACCESS_DENIED && removal_pending(path))) {
            return FileResult::let_go;
        }
        return FileResult::failed;
    }
    file.handle = reinterpret_cast<std::intptr_t>(handle);
    file.regular = GetFileType(handle) == FILE_TYPE_DISK;
    return FileResult::ok;
}

FileResult os_try_lock(AppendFile& file, OsError& error) {
    OVERLAPPED at = lock_position();
    if (LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &at)) {
        return FileResult::ok;
    }
    error = static_cast<OsError>(GetLastError());
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? FileResult::locked
                                                                      : FileResult::failed;
}

InheritedLock os_inherited_lock(const AppendFile&, OsError&) {
    // A lock on a Windows handle belongs to that handle; a child process
    // cannot be handed one to write under.
    return InheritedLock::not_checkable;
}

FileResult os_check_named(AppendFile& file, std::uint64_t& length, OsError& error) {
    const HANDLE handle = handle_of(file);
    if (!still_named(file.path, handle)) {
        return FileResult::gone;
    }
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(handle, &now)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    length = file.regular ? static_cast<std::uint64_t>(now.QuadPart) : 0;
    return FileResult::ok;
}

FileResult os_append(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                     std::uint64_t& end, OsError& error) {
    const HANDLE handle = handle_of(file);
    const DWORD wanted = size > 0x4000'0000u ? 0x4000'0000u : static_cast<DWORD>(size);
    written = 0;
    end = kUnknownOffset;
    // Both offsets all ones: the write goes to the end of the file as it is
    // at that moment, as on a handle opened for appending only. A plain
    // write would go where the last one ended, over anything that another
    // program appended meanwhile.
    OVERLAPPED at_end{};
    at_end.Offset = 0xffff'ffffu;
    at_end.OffsetHigh = 0xffff'ffffu;
    DWORD n = 0;
    if (!WriteFile(handle, data, wanted, &n, file.regular ? &at_end : nullptr)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    if (n == 0) {
        error = ERROR_WRITE_FAULT;
        return FileResult::failed;
    }
    written = n;
    if (file.regular) {
        // The file pointer is left just past the bytes this write put down.
        LARGE_INTEGER none{};
        LARGE_INTEGER past{};
        if (SetFilePointerEx(handle, none, &past, FILE_CURRENT)) {
            end = static_cast<std::uint64_t>(past.QuadPart);
        } else {
            error = static_cast<OsError>(GetLastError());
        }
    }
    return FileResult::ok;
}

bool os_pause(const AppendFile*, int milliseconds) {
    // A write to a full pipe waits inside WriteFile, so only time and the
    // stop request are waited for here.
    if (stop_event.load() == 0) {
        if (stop_signalled != nullptr) {
            WaitForSingleObject(stop_signalled, static_cast<DWORD>(milliseconds));
        } else {
            Sleep(static_cast<DWORD>(milliseconds));
        }
    }
    return stop_event.load() != 0;
}

FileResult os_sync(AppendFile& file, OsError& error) {
    if (file.regular && !FlushFileBuffers(handle_of(file))) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult os_sync_directory(AppendFile&, OsError&) {
    // NTFS and ReFS write a new directory entry through their journal, and
    // a directory can be flushed only with backup rights; the entry is as
    // safe as the system makes it.
    return FileResult::ok;
}

FileResult os_length(AppendFile& file, std::uint64_t& length, OsError& error) {
    LARGE_INTEGER now{};
    if (!GetFileSizeEx(handle_of(file), &now)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    length = static_cast<std::uint64_t>(now.QuadPart);
    return FileResult::ok;
}

FileResult os_cut_back(AppendFile& file, std::uint64_t length, OsError& error) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    const HANDLE handle = handle_of(file);
    if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end) ||
        !FlushFileBuffers(handle)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    return FileResult::ok;
}

FileResult os_remove_unshared(AppendFile& file, OsError& error) {
    BY_HANDLE_FILE_INFORMATION mine{};
    const bool known = GetFileInformationByHandle(handle_of(file), &mine) != 0;
    os_close(file);
    if (!known) {
        return FileResult::kept;
    }
    // Opened again sharing nothing: that succeeds only while no other
    // program has the file open, and keeps every other program from opening
    // it until it is gone. Being the only handle, its removal is immediate.
    const HANDLE only = CreateFileA(file.path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (only == INVALID_HANDLE_VALUE) {
        error = static_cast<OsError>(GetLastError());
        if (error == ERROR_SHARING_VIOLATION) {
            return FileResult::held_open;
        }
        // Gone already, or moved: nothing of this run's is at the name.
        return error == ERROR_FILE_NOT_FOUND ? FileResult::kept : FileResult::failed;
    }
    BY_HANDLE_FILE_INFORMATION now{};
    LARGE_INTEGER length{};
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    // Only the very file this run created, still empty: a name that now
    // leads elsewhere, or bytes that another program wrote, stay.
    const bool ours = GetFileInformationByHandle(only, &now) && same_id(now, mine) &&
                      GetFileSizeEx(only, &length) && length.QuadPart == 0;
    FileResult result = FileResult::kept;
    if (ours) {
        result = SetFileInformationByHandle(only, FileDispositionInfo, &remove, sizeof remove)
                     ? FileResult::ok
                     : FileResult::failed;
        error = static_cast<OsError>(GetLastError());
    }
    CloseHandle(only);
    return result;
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

bool os_unread_input(std::size_t count) {
    // A console, a pipe or a device cannot go back; only a disk file has a
    // position to move. No buffer holds a gigabyte: a larger count is a
    // mistake, not something to seek by.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (GetFileType(in) != FILE_TYPE_DISK || count > (std::size_t{1} << 30)) {
        return false;
    }
    LARGE_INTEGER back{};
    back.QuadPart = -static_cast<LONGLONG>(count);
    return SetFilePointerEx(in, back, nullptr, FILE_CURRENT) != 0;
}

// ---- Room for a copy

FileResult os_file_space(const AppendFile& file, FileSpace& space, OsError& error) {
    // The folder that holds the file, ending in the backslash that a share's
    // name needs; the path is in the ANSI code page, as CreateFileA read it.
    const std::string path = file.path;
    const std::size_t separator = path.find_last_of("\\/");
    const std::string folder =
        separator == std::string::npos ? ".\\" : path.substr(0, separator + 1);
    const int length = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (length <= 0 ||
        MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), length) != length ||
        !GetDiskFreeSpaceExW(wide.c_str(), &available, &total, nullptr)) {
        error = static_cast<OsError>(GetLastError());
        return FileResult::failed;
    }
    space.block_size = 1;
    space.free_blocks = available.QuadPart;
    space.total_blocks = total.QuadPart;
    return FileResult::ok;
}

FileResult os_file_size_limit(std::uint64_t& limit, OsError&) {
    limit = kNoFileSizeLimit;
    return FileResult::ok;
}
