#include "transaction/progress.h"

#include <algorithm>
#include <initializer_list>

#include "text/diagnostic.h"
#include "text/readable_size.h"

Progress start_progress(const char* path, bool wanted, std::uint64_t total, std::int64_t now_ms) {
    Progress progress;
    progress.path = path;
    progress.wanted = wanted;
    progress.total = total;
    progress.next_ms = now_ms + kQuietCopyMs;
    return progress;
}

namespace {

// The first of `choices` that fits in `columns` - 1 (a line that fills the
// last column wraps on some terminals), or the last cut to fit. The
// choices are ASCII but for the path, which may be cut inside a character:
// the terminal shows that as one replacement character at most.
std::string fitted(std::initializer_list<std::string> choices, int columns) {
    if (columns == 0) {
        return *choices.begin();  // a width unknown: nothing to fit
    }
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    for (const std::string& choice : choices) {
        if (choice.size() <= room) {
            return choice;
        }
    }
    return std::data(choices)[choices.size() - 1].substr(0, room);
}

std::string drawn_over(Progress& progress, std::string line) {
    const std::size_t width = line.size();
    if (line.empty()) {
        return progress_rubbed_out(progress);
    }
    if (progress.erases) {
        progress.drawn = width;
        return "\r" + line + "\x1b[J\r";
    }
    // Blanks over what a longer line left, but never past the last column
    // but one of a terminal that has narrowed since: they would wrap.
    std::size_t rub_to = progress.drawn;
    if (progress.columns > 1) {
        rub_to = std::min(rub_to, static_cast<std::size_t>(progress.columns - 1));
    }
    if (width < rub_to) {
        line.append(rub_to - width, ' ');
    }
    progress.drawn = width;
    return "\r" + line;
}

}  // namespace

bool progress_due(const Progress& progress, std::int64_t now_ms) {
    return progress.wanted && now_ms >= progress.next_ms && progress.total != 0;
}

std::string progress_after(Progress& progress, std::uint64_t written, std::int64_t now_ms) {
    progress.done += written;
    if (!progress_due(progress, now_ms)) {
        return "";
    }
    progress.next_ms = now_ms + kProgressEveryMs;
    // A copy is far below 2^57 bytes, so the product cannot wrap.
    const std::string path = shown_name(progress.path);
    const std::string percent = std::to_string(progress.done * 100 / progress.total) + "%";
    const std::string sizes = " (" + readable_size(progress.done, Rounding::down) + " of " +
                              readable_size(progress.total, Rounding::up) + ")";
    return drawn_over(progress,
                      fitted({"rowgen: writing " + path + ": " + percent + sizes,
                              "rowgen: writing " + path + ": " + percent, percent + " " + path},
                             progress.columns));
}

std::string progress_syncing(Progress& progress) {
    if (progress.drawn == 0) {
        return "";
    }
    const std::string path = shown_name(progress.path);
    return drawn_over(progress, fitted({"rowgen: making " + path + " safe on disk",
                                        "making " + path + " safe on disk", "syncing " + path},
                                       progress.columns));
}

std::string progress_rubbed_out(Progress& progress) {
    if (progress.drawn == 0) {
        return "";
    }
    if (progress.erases) {
        progress.drawn = 0;
        return "\r\x1b[J";
    }
    const std::string blanks(progress.drawn, ' ');
    progress.drawn = 0;
    return "\r" + blanks + "\r";
}
