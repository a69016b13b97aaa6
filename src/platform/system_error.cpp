// The one way a room turns the system's error into a SystemError, shared by
// every system so that a reason reads alike wherever it comes from.

#include <string>

#include "platform/environment.h"

SystemError system_error(int code, std::string_view words) {
    // Windows ends its words with a full stop and a line break; a reason is
    // shown inside a line, after a colon.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                              words.back() == '.')) {
        words.remove_suffix(1);
    }
    if (words.empty()) {
        return {code, "error " + std::to_string(code)};
    }
    return {code, std::string(words)};
}
