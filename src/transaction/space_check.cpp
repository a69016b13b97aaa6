/*
 * Weighs a copy's length first against the free blocks and then against the file size limit, and
 * words a refusal for the first limit it passes. Sums and products stop at the 64-bit maximum, so
 * an overflow cannot turn a huge figure into a small one.
 */
#include "transaction/space_check.h"

#include <limits>

#include "text/diagnostic.h"
#include "text/readable_size.h"

namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

// a b, or the largest 64-bit number when that is larger: a file system that
// cannot count its space may answer with absurd figures.
std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
    // Dividing finds the overflow before the multiplication could wrap.
    return b != 0 && a > kMost / b ? kMost : a * b;
}

std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) {
    return a > kMost - b ? kMost : a + b;
}

}  // namespace

std::string copy_refusal(const char* name, const CopyRoom& room) {
    if (!room.regular) {
        return "";
    }
    const FileSpace& space = room.space;
    if (space.total_blocks != 0 && space.block_size != 0) {
        const std::uint64_t free = saturated_product(space.free_blocks, space.block_size);
        // With 4096-byte blocks and a length of 10000, 1808 bytes lie in the last block and 2288
        // are unused; the outer remainder turns 4096 into 0 when the length ends on a block
        // boundary.
        const std::uint64_t rest_of_last_block =
            (space.block_size - room.file_length % space.block_size) % space.block_size;
        if (room.copy_length > saturated_sum(free, rest_of_last_block)) {
            return shown_name(name) + " needs " + readable_size(room.copy_length, Rounding::up) +
                   " more, but only " + readable_size(free, Rounding::down) +
                   (free == 1 ? " is" : " are") + " free";
        }
    }
    const std::uint64_t grown = saturated_sum(room.file_length, room.copy_length);
    if (grown > room.size_limit) {
        return shown_name(name) + " would grow to " + readable_size(grown, Rounding::up) +
               ", but the file size limit is " + readable_size(room.size_limit, Rounding::down);
    }
    return "";
}
