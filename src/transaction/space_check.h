// Whether a copy can fit in the definition file, decided before its first
// byte is written: a copy that cannot fit is refused with both sizes at once,
// rather than written until the disk or the file size limit stops it and
// then taken back, which for an absurd row would take minutes.
//
// The decision rests on what the system says once the lock is held
// (the environment's file_space and file_size_limit), and it refuses only what
// cannot fit by those figures. Anything else is tried, and what still fails
// is taken back as any failed write is: another program may fill the disk
// meanwhile, a disk quota may leave less than the free space (statvfs does
// not count quotas; Windows does), and a file system needs room for its own
// records of a file besides whole blocks for its bytes, so a copy barely
// below the free space may still not fit. Keeping a margin for those would
// refuse copies that fit, and could not be right on every file system
// either.
//
// A file system that compresses (or deduplicates) may take a copy larger
// than its free space, as the copy's lines repeat. The check still refuses
// it: how well the copy compresses is known only once it is written, and a
// wrong guess costs writing gigabytes and taking them back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/environment.h"

// What is known about a copy and its file once the lock is held.
struct CopyRoom {
    // Only a regular file is checked: a FIFO or a device has no such limits.
    bool regular = false;
    std::uint64_t copy_length = 0;  // the copy's bytes, copy_length()
    std::uint64_t file_length = 0;  // the file's length when the lock was taken
    // file_space's answer; all zero when the system gave none.
    FileSpace space;
    // file_size_limit's answer; kNoFileSizeLimit when the system gave none.
    std::uint64_t size_limit = kNoFileSizeLimit;
};

// Returns why the copy cannot fit, as a message for a line after "rowgen: "
// that names the file `name`; an empty string when it may be written.
//
// - "NAME needs 4.2 GB more, but only 1.1 GB are free": the copy has more
//   bytes than the space the file system has free for this user (free
//   blocks times the block size) and the unused end of the file's last
//   block, which the copy fills first, together. Only the free space
//   counts, never a reserve that the system keeps for itself, even for
//   root: that reserve is what lets the system go on working on a full
//   disk. A file system that keeps no count (no blocks at all, as some FUSE
//   file systems answer) is not checked.
// - "NAME would grow to 5.3 GB, but the file size limit is 4.2 GB": the
//   file's length and the copy's together pass the limit. That is exact:
//   the limit counts bytes, not blocks.
//
// The size needed is rounded up and the size there rounded down
// (readable_size.h), so the two never show the same figure. When both
// apply, the free space is told.
std::string copy_refusal(const char* name, const CopyRoom& room);
