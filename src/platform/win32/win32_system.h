// What the rooms of the Windows environment share below the interface: the
// system headers, each group once, the console test, the UTF-8 <-> UTF-16
// conversions and the stop event.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace win32 {

// Each group once, for as long as the program runs (file.cpp, streams.cpp,
// stops.cpp, code_page.cpp, console.cpp).
FileSystem& file_system();
ExclusiveOpen& exclusive_open();
Streams& streams();
Stops& stops();  // the first call makes Ctrl-C end the process at once
CodePages& code_pages();
Console& console();
SystemArguments& arguments();  // command_line.cpp

// The error GetLastError() holds now, or `code`, in the system's words.
SystemError last_error();
SystemError error_of(DWORD code);

// ---- streams.cpp

HANDLE standard_handle(StandardStream stream);

// ---- console.cpp

// A console is told apart because it holds text as UTF-16.
bool is_console(HANDLE handle);

// Streams::read_input and Streams::write on a console.
InputRead read_console(HANDLE in, char* data, std::size_t capacity, std::size_t& got,
                       SystemError& error);
StreamWrite write_console(HANDLE out, const char* data, std::size_t size, std::size_t& written,
                          SystemError& error);

// ---- code_page.cpp

// `size` clamped to what the conversion functions take.
int int_size(std::size_t size);

// Empty when `text` cannot be converted (with MB_ERR_INVALID_CHARS in
// `flags`: when it is not well-formed UTF-8).
std::wstring wide_from_utf8(std::string_view text, DWORD flags = 0);
std::string utf8_from_wide(const wchar_t* text, std::size_t size);

// Writes the `size` units of `text` at `out`, which has room for three
// bytes a unit, as UTF-8, and returns how many bytes that took; a surrogate
// without its pair becomes the three bytes that would encode it, where the
// system's conversion would put U+FFFD in its place and lose that it was
// ever there: text typed at a console, or a file's name, may hold one.
std::size_t put_keeping_surrogates(const wchar_t* text, std::size_t size, char* out);

// The same in a string of its own.
std::string utf8_keeping_surrogates(const wchar_t* text, std::size_t size);

// A string in the ANSI code page, as the "A" functions take a path, in
// UTF-16; empty when it cannot be converted.
std::wstring wide_from_ansi(const char* text);

// ---- stops.cpp

// The manual-reset event set when a stop request is noted; null until
// stop requests are first caught.
HANDLE stop_event();

// True while stop requests are caught and noted.
bool stop_requests_caught();

// Waits until `milliseconds` pass or a stop request is noted.
void pause(int milliseconds);

}  // namespace win32
