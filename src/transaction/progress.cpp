#include "transaction/progress.h"

#include "text/readable_size.h"

Progress start_progress(const char* path, bool wanted, std::uint64_t total, std::int64_t now_ms) {
    Progress progress;
    progress.path = path;
    progress.wanted = wanted;
    progress.total = total;
    progress.next_ms = now_ms + kQuietCopyMs;
    return progress;
}

std::string progress_after(Progress& progress, std::uint64_t written, std::int64_t now_ms) {
    progress.done += written;
    if (!progress.wanted || now_ms < progress.next_ms || progress.total == 0) {
        return "";
    }
    progress.next_ms = now_ms + kProgressEveryMs;
    // A copy is far below 2^57 bytes, so the product cannot wrap.
    const std::uint64_t percent = progress.done * 100 / progress.total;
    std::string line = "rowgen: writing " + std::string(progress.path) + ": " +
                       std::to_string(percent) + "% (" +
                       readable_size(progress.done, Rounding::down) + " of " +
                       readable_size(progress.total, Rounding::up) + ")";
    const std::size_t width = line.size();
    if (width < progress.drawn) {
        line.append(progress.drawn - width, ' ');
    }
    progress.drawn = width;
    return "\r" + line;
}

std::string progress_rubbed_out(Progress& progress) {
    if (progress.drawn == 0) {
        return "";
    }
    const std::string blanks(progress.drawn, ' ');
    progress.drawn = 0;
    return "\r" + blanks + "\r";
}
