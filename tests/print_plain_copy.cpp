// Prints the copy that the model (plain_copy.h) gives for a file of
// answers, so that a script can hold rowgen's file to it: bench/run.sh's
// check. The answers are read as the pairs "choice value" that
// plain::answers writes, up to the 6 that ends them; nothing is checked, as
// they come from a script that wrote them for this.
//
//   print_plain_copy [--header | --tail] <answers
//
// Without an option it prints the whole copy, one line at a time; with
// --header only what stands in front of the object lines; with --tail what
// follows y in every object line, without the CR LF that ends it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "definition/settings.h"
#include "plain_copy.h"

namespace {

GeneratorSettings read_answers(std::istream& in) {
    GeneratorSettings s;
    std::int32_t choice = 0;
    std::string value;
    while (in >> choice && choice != 6 && in >> value) {
        for (const plain::NumberOption& option : plain::kNumberOptions) {
            if (option.choice == choice) {
                s.*option.field = static_cast<std::int32_t>(std::stoll(value));
            }
        }
        for (const plain::WordOption& option : plain::kWordOptions) {
            if (option.choice == choice) {
                const std::span<char> field = option.field(s);
                value.copy(field.data(), field.size() - 1);
                field[std::min(value.size(), field.size() - 1)] = '\0';
            }
        }
    }
    return s;
}

bool put(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc > 2 || (mode != "" && mode != "--header" && mode != "--tail")) {
        std::fprintf(stderr, "usage: print_plain_copy [--header | --tail] <answers\n");
        return 2;
    }
    const GeneratorSettings s = read_answers(std::cin);
    bool ok = true;
    if (mode == "--tail") {
        const std::string line = plain::line(s, 0, 0);
        ok = put(std::string_view(line).substr(3, line.size() - 5));  // past "0,0", before CR LF
    } else {
        ok = put(plain::header(s.image_name, s.object_name));
        if (mode == "") {
            plain::for_each_object(
                s, [&](std::int32_t x, std::int32_t y) { ok = ok && put(plain::line(s, x, y)); });
        }
    }
    if (std::fflush(stdout) != 0 || !ok) {
        std::fprintf(stderr, "print_plain_copy: cannot write standard output\n");
        return 1;
    }
    return 0;
}
