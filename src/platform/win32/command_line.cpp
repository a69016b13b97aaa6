// The command line as Windows holds it, in UTF-16.

#include <cwchar>
#include <memory>

#include "platform/win32/win32_system.h"

#include <shellapi.h>

namespace {

// What CommandLineToArgvW allocated goes back with LocalFree.
struct Freed {
    void operator()(wchar_t** split) const {
        LocalFree(split);
    }
};

class Win32Arguments final : public SystemArguments {
  public:
    bool read(std::vector<std::string>& arguments, SystemError& error) override {
        arguments.clear();
        int count = 0;
        // The C runtime splits the same line so for main(): quotes, and
        // backslashes before a quote, as Explorer and the shells write them.
        const std::unique_ptr<wchar_t*, Freed> split(CommandLineToArgvW(GetCommandLineW(), &count));
        if (split == nullptr) {
            error = win32::last_error();
            return false;
        }
        for (int i = 1; i < count; ++i) {
            arguments.push_back(
                win32::utf8_keeping_surrogates(split.get()[i], std::wcslen(split.get()[i])));
        }
        return true;
    }
};

}  // namespace

SystemArguments& win32::arguments() {
    static Win32Arguments arguments;
    return arguments;
}
