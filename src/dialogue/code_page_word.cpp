#include "dialogue/code_page_word.h"

#include "text/tone_marks.h"

namespace {

// Some code pages map a character to bytes that read back as another one
// (a compatibility character): only a round trip proves the word kept.
bool held_exactly(CodePages& pages, std::string_view text, unsigned code_page, std::string& kept) {
    std::string back;
    return pages.encode(text, code_page, kept) && pages.decode(kept, code_page, back) &&
           back == text;
}

}  // namespace

bool word_in_code_page(CodePages& pages, std::string_view word, unsigned code_page,
                       std::string& kept) {
    if (held_exactly(pages, word, code_page, kept)) {
        return true;
    }
    std::string composed;
    if (!pages.compose(word, composed)) {
        return false;
    }
    if (composed != word && held_exactly(pages, composed, code_page, kept)) {
        return true;
    }
    // Composed first, so that a tone typed apart from a letter with a
    // circumflex, in whatever order, reaches the one toned letter to split.
    const std::string apart = tone_marks_apart(composed);
    return apart != composed && apart != word && held_exactly(pages, apart, code_page, kept);
}
