// Text between UTF-8, UTF-16 and the code pages: the program holds UTF-8,
// a console and the "W" functions hold UTF-16, and a Windows program reads
// a text file such as Example.ini in the ANSI code page.

#include "platform/win32/win32_environment.h"
#include "platform/win32/win32_system.h"

namespace {

// Composes `wide` in place (Unicode's NFC). A keyboard or an input method
// may send a letter as its base and a combining mark, "e" and U+0301, where
// a code page holds only the letter itself, "é"; and a program reading
// UTF-8 may not join the two either. False when the system cannot compose.
bool compose(std::wstring& wide) {
    const int units = win32::int_size(wide.size());
    int room = NormalizeString(NormalizationC, wide.data(), units, nullptr, 0);
    // The size asked for first is an estimate, which a second try corrects:
    // the documented way to size the result.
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

}  // namespace

namespace win32 {

int int_size(std::size_t size) {
    return size > 0x7fff'ffffu ? 0x7fff'ffff : static_cast<int>(size);
}

std::wstring wide_from_utf8(std::string_view text, DWORD flags) {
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

std::wstring wide_from_ansi(const char* text) {
    const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 1) {
        return {};  // empty, or nothing to convert it with
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units) != units) {
        return {};
    }
    wide.pop_back();  // the NUL
    return wide;
}

}  // namespace win32

unsigned Win32Environment::ansi_code_page() {
    return GetACP();
}

bool Win32Environment::to_code_page(std::string_view word, unsigned code_page,
                                    std::string& converted) {
    converted.clear();
    if (word.empty()) {
        return true;
    }
    std::wstring wide = win32::wide_from_utf8(word, MB_ERR_INVALID_CHARS);
    if (wide.empty() || !compose(wide)) {
        return false;  // not well-formed UTF-8, or nothing to compose it with
    }
    if (code_page == CP_UTF8) {
        // It holds every character, and the checks below are refused for it.
        converted = win32::utf8_from_wide(wide.data(), wide.size());
        return !converted.empty();
    }
    const int units = win32::int_size(wide.size());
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
