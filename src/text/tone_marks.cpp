#include "text/tone_marks.h"

#include <cstddef>
#include <cstdint>

#include "text/utf16_32.h"

namespace {

// The tone marks, in the order of TonedVowel::toned.
constexpr char32_t kToneMarks[] = {
    0x0300,  // grave: huyền
    0x0301,  // acute: sắc
    0x0303,  // tilde: ngã
    0x0309,  // hook above: hỏi
    0x0323,  // dot below: nặng
};
constexpr std::size_t kTones = sizeof kToneMarks / sizeof kToneMarks[0];

// A small vowel and the one character of it with each tone mark.
struct TonedVowel {
    char32_t vowel;
    char32_t toned[kTones];
};

constexpr TonedVowel kVowels[] = {
    {U'a', {U'à', U'á', U'ã', U'ả', U'ạ'}}, {U'ă', {U'ằ', U'ắ', U'ẵ', U'ẳ', U'ặ'}},
    {U'â', {U'ầ', U'ấ', U'ẫ', U'ẩ', U'ậ'}}, {U'e', {U'è', U'é', U'ẽ', U'ẻ', U'ẹ'}},
    {U'ê', {U'ề', U'ế', U'ễ', U'ể', U'ệ'}}, {U'i', {U'ì', U'í', U'ĩ', U'ỉ', U'ị'}},
    {U'o', {U'ò', U'ó', U'õ', U'ỏ', U'ọ'}}, {U'ô', {U'ồ', U'ố', U'ỗ', U'ổ', U'ộ'}},
    {U'ơ', {U'ờ', U'ớ', U'ỡ', U'ở', U'ợ'}}, {U'u', {U'ù', U'ú', U'ũ', U'ủ', U'ụ'}},
    {U'ư', {U'ừ', U'ứ', U'ữ', U'ử', U'ự'}}, {U'y', {U'ỳ', U'ý', U'ỹ', U'ỷ', U'ỵ'}},
};

// The capital of any letter above: Unicode puts it 0x20 before the small
// one in Latin-1 and just before it everywhere else that these are.
char32_t capital(char32_t small) {
    return small < 0x100 ? small - 0x20 : small - 1;
}

// The character that the well-formed UTF-8 of two or three bytes at the
// start of `text` encodes, with their count in `length`; 0 where `text`
// starts otherwise (no letter here takes one byte or four).
char32_t two_or_three_byte_character(std::string_view text, std::size_t& length) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continues = [&text, &byte](std::size_t i) {
        return i < text.size() && (byte(i) & 0xc0u) == 0x80u;
    };
    length = 0;
    if (byte(0) >= 0xc2 && byte(0) <= 0xdf && continues(1)) {
        length = 2;
        return static_cast<char32_t>((byte(0) & 0x1fu) << 6 | (byte(1) & 0x3fu));
    }
    if (byte(0) >= 0xe0 && byte(0) <= 0xef && continues(1) && continues(2)) {
        const auto code = static_cast<char32_t>((byte(0) & 0x0fu) << 12 | (byte(1) & 0x3fu) << 6 |
                                                (byte(2) & 0x3fu));
        length = 3;
        return code >= 0x800 ? code : 0;  // a shorter form of a character is no character
    }
    return 0;
}

void append(std::string& text, char32_t code) {
    char utf8[4];
    text.append(utf8, put_utf8(code, utf8));
}

// Appends the vowel and the tone mark that `code` is made of; false when it
// is none of the toned vowels.
bool append_apart(std::string& out, char32_t code) {
    for (const TonedVowel& v : kVowels) {
        for (std::size_t tone = 0; tone < kTones; ++tone) {
            for (const bool small : {true, false}) {
                if (code == (small ? v.toned[tone] : capital(v.toned[tone]))) {
                    append(out, small ? v.vowel : capital(v.vowel));
                    append(out, kToneMarks[tone]);
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

std::string tone_marks_apart(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    while (!text.empty()) {
        std::size_t length = 0;
        const char32_t code = two_or_three_byte_character(text, length);
        if (code == 0 || !append_apart(out, code)) {
            length = length > 0 ? length : 1;
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}
