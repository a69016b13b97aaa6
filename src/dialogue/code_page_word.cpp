#include "dialogue/code_page_word.h"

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
    return pages.compose(word, composed) && composed != word &&
           held_exactly(pages, composed, code_page, kept);
}
