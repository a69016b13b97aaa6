// Text between UTF-8, UTF-16 and the code pages: the program holds UTF-8,
// a console and the "W" functions hold UTF-16, and a Windows program reads
// a text file such as Example.ini in the ANSI code page.

#include <cstdint>

#include "platform/win32/win32_system.h"
#include "text/utf16_32.h"

namespace {

class Win32CodePages final : public CodePages {
  public:
    unsigned ansi_code_page() override {
        return GetACP();
    }

    bool encode(std::string_view text, unsigned code_page, std::string& bytes) override {
        bytes.clear();
        if (text.empty()) {
            return true;
        }
        const std::wstring wide = win32::wide_from_utf8(text, MB_ERR_INVALID_CHARS);
        if (wide.empty()) {
            return false;  // not well-formed UTF-8
        }
        if (code_page == CP_UTF8) {
            // The checks below are refused for it, and it holds every character.
            bytes = text;
            return true;
        }
        const int units = win32::int_size(wide.size());
        BOOL used_default = FALSE;
        const int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), units,
                                               nullptr, 0, nullptr, &used_default);
        if (length <= 0 || used_default) {
            return false;
        }
        bytes.assign(static_cast<std::size_t>(length), '\0');
        return WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), units,
                                   bytes.data(), length, nullptr, &used_default) == length &&
               !used_default;
    }

    bool decode(std::string_view bytes, unsigned code_page, std::string& text) override {
        text.clear();
        if (bytes.empty()) {
            return true;
        }
        const int size = win32::int_size(bytes.size());
        const int units =
            MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
        if (units <= 0) {
            return false;
        }
        std::wstring wide(static_cast<std::size_t>(units), L'\0');
        if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(),
                                units) != units) {
            return false;
        }
        text = win32::utf8_from_wide(wide.data(), wide.size());
        return true;
    }

    bool compose(std::string_view text, std::string& composed) override {
        const std::wstring wide = win32::wide_from_utf8(text, MB_ERR_INVALID_CHARS);
        if (wide.empty()) {
            return false;
        }
        const int units = win32::int_size(wide.size());
        // What the function asks for is an estimate, which it may find too
        // small; composing makes text at most three times as long (Unicode
        // guarantees it), so that much room is always enough.
        const int estimate = NormalizeString(NormalizationC, wide.data(), units, nullptr, 0);
        if (estimate <= 0 || units > 0x7fff'ffff / 3) {
            return false;
        }
        const int room = estimate > 3 * units ? estimate : 3 * units;
        std::wstring result(static_cast<std::size_t>(room), L'\0');
        const int length = NormalizeString(NormalizationC, wide.data(), units, result.data(), room);
        if (length <= 0) {
            return false;
        }
        composed = win32::utf8_from_wide(result.data(), static_cast<std::size_t>(length));
        return true;
    }
};

}  // namespace

int win32::int_size(std::size_t size) {
    return size > 0x7fff'ffffu ? 0x7fff'ffff : static_cast<int>(size);
}

std::wstring win32::wide_from_utf8(std::string_view text, DWORD flags) {
    const int length =
        MultiByteToWideChar(CP_UTF8, flags, text.data(), int_size(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, flags, text.data(), int_size(text.size()), wide.data(),
                            length);
    }
    return wide;
}

std::string win32::utf8_from_wide(const wchar_t* text, std::size_t size) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text, int_size(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, int_size(size), utf8.data(), length, nullptr,
                            nullptr);
    }
    return utf8;
}

std::size_t win32::put_keeping_surrogates(const wchar_t* text, std::size_t size, char* out) {
    const auto is_high = [](wchar_t unit) { return unit >= 0xd800 && unit <= 0xdbff; };
    const auto is_low = [](wchar_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; };
    std::size_t put = 0;
    for (std::size_t i = 0; i < size; ++i) {
        std::uint32_t code = text[i];
        if (is_high(text[i]) && i + 1 < size && is_low(text[i + 1])) {
            code = 0x10000 + ((code - 0xd800) << 10) + (text[i + 1] - 0xdc00u);
            ++i;
        }
        put += put_utf8(code, out + put);
    }
    return put;
}

std::string win32::utf8_keeping_surrogates(const wchar_t* text, std::size_t size) {
    std::string utf8(3 * size, '\0');
    utf8.resize(put_keeping_surrogates(text, size, utf8.data()));
    return utf8;
}

std::wstring win32::wide_from_ansi(const char* text) {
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

CodePages& win32::code_pages() {
    static Win32CodePages pages;
    return pages;
}
