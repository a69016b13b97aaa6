#include "transaction/space_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

// A regular file on a file system of 4096-byte blocks with `free_blocks`
// free, no file size limit.
CopyRoom room(std::uint64_t copy, std::uint64_t file, std::uint64_t free_blocks) {
    CopyRoom r;
    r.regular = true;
    r.copy_length = copy;
    r.file_length = file;
    r.space = FileSpace{4096, free_blocks, 1'000'000'000};
    return r;
}

CopyRoom with_limit(CopyRoom r, std::uint64_t limit) {
    r.size_limit = limit;
    return r;
}

CopyRoom with_space(CopyRoom r, FileSpace space) {
    r.space = space;
    return r;
}

CopyRoom not_regular(CopyRoom r) {
    r.regular = false;
    return r;
}

TEST(CopyRefusal, RefusesOnlyWhatCannotFitAndSaysBothSizes) {
    struct Case {
        const char* name;
        CopyRoom room;
        std::string refusal;  // after "Example.ini "; empty: it may be written
    };
    const Case cases[] = {
        {"plenty of room", room(4'200'000'000, 38, 2'000'000), ""},
        {"more than is free", room(4'200'000'000, 38, 268'555),
         "needs 4.2 GB more, but only 1.1 GB are free"},
        {"as much as is free", room(8192, 0, 2), ""},
        {"a byte more than is free", room(8193, 0, 2),
         "needs 8.2 kB more, but only 8.1 kB are free"},
        // The copy fills the unused end of the file's last block first.
        {"into the last block on a full disk", room(3996, 100, 0), ""},
        {"a byte past the last block on a full disk", room(3997, 100, 0),
         "needs 4.0 kB more, but only 0 bytes are free"},
        {"a file that ends with its block, on a full disk", room(1, 4096, 0),
         "needs 1 byte more, but only 0 bytes are free"},
        {"one byte free", with_space(room(2, 0, 0), FileSpace{1, 1, 10}),
         "needs 2 bytes more, but only 1 byte is free"},
        // Figures that cannot be right are no reason to refuse.
        {"no count kept", with_space(room(4'200'000'000, 38, 0), FileSpace{4096, 0, 0}), ""},
        {"no block size", with_space(room(4'200'000'000, 38, 0), FileSpace{0, 0, 100}), ""},
        {"more free blocks than 64 bits count in bytes",
         with_space(room(kMost, 0, 0), FileSpace{4096, kMost, kMost}), ""},
        // The limit counts the whole file, byte for byte.
        {"up to the limit", with_limit(room(1000, 38, 2'000'000), 1038), ""},
        {"a byte past the limit", with_limit(room(1000, 38, 2'000'000), 1037),
         "would grow to 1.1 kB, but the file size limit is 1.0 kB"},
        {"a limit of nothing", with_limit(room(1, 0, 2'000'000), 0),
         "would grow to 1 byte, but the file size limit is 0 bytes"},
        {"past the limit, on a new file",
         with_limit(room(5'300'000'000, 0, kMost / 4096), 4'294'967'296),
         "would grow to 5.3 GB, but the file size limit is 4.2 GB"},
        {"a file and a copy beyond 64 bits",
         with_limit(room(kMost / 2, kMost / 2 + 10, kMost / 4096), 1000),
         "would grow to 18.5 EB, but the file size limit is 1.0 kB"},
        {"both too little space and a limit", with_limit(room(8193, 0, 2), 100),
         "needs 8.2 kB more, but only 8.1 kB are free"},
        // A FIFO or a device has no such limits.
        {"not a regular file", not_regular(with_limit(room(4'200'000'000, 0, 0), 0)), ""},
    };
    for (const Case& c : cases) {
        const std::string expected = c.refusal.empty() ? "" : "Example.ini " + c.refusal;
        EXPECT_EQ(copy_refusal("Example.ini", c.room), expected) << c.name;
    }
}

}  // namespace
