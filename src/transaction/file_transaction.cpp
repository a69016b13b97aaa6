#include "transaction/file_transaction.h"

#include <algorithm>
#include <memory>
#include <string>

#include "definition/definition_file.h"
#include "dialogue/console.h"
#include "text/diagnostic.h"
#include "transaction/progress.h"
#include "transaction/space_check.h"

namespace {

// Where this run's bytes landed: the offset of the first, the offset just
// past the last, and how many went out in all. They form one unbroken range
// exactly when end - first == count. Three numbers, however many writes.
struct OwnBytes {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    bool unplaced = false;  // the system could not say where some of them went
    SystemError unplaced_error;
};

void note_written(OwnBytes& mine, std::uint64_t end, std::uint64_t n, const SystemError& error) {
    if (end == kUnknownOffset) {
        mine.unplaced = true;
        mine.unplaced_error = error;
    } else if (mine.count == 0) {
        mine.first = end - n;
    }
    mine.count += n;
    mine.end = end;
}

// The things a run may wait for; each is told at most once per run.
enum WaitKind { kLetGo, kReader, kLock, kFull, kWaitKinds };

// One wait: when it began (-1 before its first pause), and how long its
// next pause lasts.
struct Wait {
    std::int64_t began = -1;
    int pause_ms = kFirstPauseMs;
};

struct Transaction {
    Transaction(const Environment& e, const char* name) : env(e), path(name) {}

    const Environment& env;
    const char* path;
    std::unique_ptr<File> file;
    bool let_go = false;   // the file is closed: nothing waits for this run any more
    bool created = false;  // this run's open created the file
    OwnBytes mine;
    std::uint64_t length_at_lock = 0;
    // A long copy into a regular file: how far the system has been asked
    // to start writing it to the device.
    bool write_back = false;
    std::uint64_t write_back_to = 0;
    AppendResult result;
    Progress progress;
    bool told[kWaitKinds] = {};
    // Whether the command that started this run holds the lock, as last
    // looked for, for the line that tells the wait for it.
    InheritedLock inherited = InheritedLock::none;
    SystemError inherited_error;
};

bool fail(Transaction& t, const char* step, SystemError error) {
    t.result.status = AppendStatus::failed;
    t.result.step = step;
    t.result.error = std::move(error);
    return false;
}

// A failure for a reason of the program's own.
bool refuse(Transaction& t, const char* step, std::string reason) {
    t.result.status = AppendStatus::failed;
    t.result.step = step;
    t.result.reason = std::move(reason);
    return false;
}

bool stop_pending(Transaction& t) {
    return t.env.stops.request().kind != StopRequest::Kind::none;
}

// Ends the transaction as stopped by the pending request.
bool stop(Transaction& t) {
    t.result.status = AppendStatus::stopped;
    t.result.stop = t.env.stops.request();
    return false;
}

// A line that standard error does not take waits no longer than one pause of
// a wait, so that a run waiting for the file still looks for it as often.
static_assert(kStopWriteGraceMs <= kLongestPauseMs);

// Writes `text` to standard error as it stands. Until the file is let go, a
// terminal that does not take a line (stopped by Ctrl-S, or a pipe that
// nobody reads) must hold up neither this run's turn, which would pass while
// it waits in the write, nor the file, for which other runs may be waiting:
// the text waits at most as `patience` allows. Afterwards it waits as long as
// the stream needs. False when it did not all go out.
bool say(Transaction& t, std::string_view text, Patience patience) {
    SystemError ignored;
    return text.empty() || write_standard_all(t.env, StandardStream::error, text, ignored,
                                              t.let_go ? Patience::full : patience);
}

// Draws the progress line anew, as `next` has it from the progress before:
// a redraw that the terminal does not take at once is dropped while the
// lock is held, as the next one replaces it anyway.
template <typename Next>
void draw(Transaction& t, Next next) {
    const std::size_t before = t.progress.drawn;
    const std::string text = next(t.progress);
    if (!say(t, text, Patience::none)) {
        // Whatever part of it went out, a rub-out must reach as far.
        t.progress.drawn = std::max(before, t.progress.drawn);
    }
}

void tell(Transaction& t, WaitKind kind) {
    say(t, progress_rubbed_out(t.progress), Patience::grace);
    const std::string path = shown_name(t.path);
    std::string message;
    switch (kind) {
        case kLetGo:
            message = "waiting for another program to let go of " + path;
            break;
        case kReader:
            message = "waiting for a program to open " + path + " for reading";
            break;
        case kLock:
            message = "waiting for " + path + ", which another program has locked" +
                      (t.inherited == InheritedLock::unknown
                           ? " (rowgen could not check whether the command that started "
                             "it holds the lock: " +
                                 t.inherited_error.text + ")"
                           : "");
            break;
        case kFull:
            message = "waiting for a program to read " + path;
            break;
        case kWaitKinds:
            break;
    }
    say(t, diagnostic_line(message), Patience::grace);
}

// One pause of a wait: tells the wait once it has lasted kSilentWaitMs (the
// first of its kind in this run; a line that standard error does not take
// is given up, see say), then pauses until `ready` can take more or the
// pause is over. Returns false when a stop request ended the wait.
bool pause(Transaction& t, Wait& wait, WaitKind kind, File* ready) {
    if (stop_pending(t)) {
        return stop(t);
    }
    const std::int64_t now = t.env.stops.now_ms();
    if (wait.began < 0) {
        wait.began = now;
    } else if (!t.told[kind] && now - wait.began >= kSilentWaitMs) {
        t.told[kind] = true;
        tell(t, kind);
    }
    if (ready != nullptr) {
        ready->wait_writable(wait.pause_ms);
    } else {
        t.env.stops.pause(wait.pause_ms);
    }
    wait.pause_ms = std::min(2 * wait.pause_ms, kLongestPauseMs);
    return stop_pending(t) ? stop(t) : true;
}

// How an attempt to open or to lock the file went.
enum class Attempt {
    succeeded,
    name_moved,  // close, and open again
    ended,       // t.result says why: failed or stopped
};

// Opens the file, creating it when it is missing, and waits for as long as
// another program stands in the way.
Attempt open_file(Transaction& t) {
    Wait wait;
    for (;;) {
        SystemError error;
        OpenResult opened = t.env.files.open_append(t.path, true, t.file, error);
        t.created = opened == OpenResult::opened;
        if (opened == OpenResult::exists) {
            opened = t.env.files.open_append(t.path, false, t.file, error);
        }
        std::string target;
        switch (opened) {
            case OpenResult::opened:
                return Attempt::succeeded;
            case OpenResult::exists:   // created by another program in between
            case OpenResult::missing:  // gone between the two opens, or a link that leads nowhere
            case OpenResult::failed:
                // What stands at the name says why it cannot be opened.
                switch (t.env.files.name_kind(t.path, target)) {
                    case NameKind::folder:
                        refuse(t, "open", "it is a folder");
                        return Attempt::ended;
                    case NameKind::dangling_link:
                        refuse(t, "open",
                               "it is a symbolic link to " + shown_name(target) +
                                   ", which does not exist");
                        return Attempt::ended;
                    case NameKind::being_removed:
                        if (!pause(t, wait, kLetGo, nullptr)) {
                            return Attempt::ended;
                        }
                        continue;
                    case NameKind::missing:
                    case NameKind::other:
                        break;
                }
                if (opened == OpenResult::failed) {
                    fail(t, "open", std::move(error));
                    return Attempt::ended;
                }
                t.result.error = std::move(error);
                return Attempt::name_moved;
            case OpenResult::no_reader:
                if (!pause(t, wait, kReader, nullptr)) {
                    return Attempt::ended;
                }
                break;
            case OpenResult::let_go:
                if (!pause(t, wait, kLetGo, nullptr)) {
                    return Attempt::ended;
                }
                break;
        }
    }
}

// Takes the lock, or finds it taken for this run by the command that
// started it, waiting for as long as another holds it; then checks that the
// name still leads to the open file.
Attempt lock_file(Transaction& t) {
    Wait wait;
    for (;;) {
        SystemError error;
        const LockResult locked = t.file->try_lock(error);
        if (locked == LockResult::taken) {
            break;
        }
        if (locked == LockResult::failed) {
            fail(t, "lock", std::move(error));
            return Attempt::ended;
        }
        // Whoever holds the lock, it is the same one until the file is
        // opened again: looked for once.
        if (wait.began < 0) {
            t.inherited = t.file->inherited_lock(t.inherited_error);
        }
        if (t.inherited == InheritedLock::exclusive) {
            break;  // used, never released: it is the caller's to release
        }
        if (t.inherited == InheritedLock::shared) {
            // The caller waits for this run and keeps its lock until then.
            refuse(t, "lock",
                   "the command that started rowgen holds a shared lock on it, which rowgen "
                   "cannot take over; run rowgen under an exclusive lock instead (flock " +
                       shown_name(t.path) + " rowgen)");
            return Attempt::ended;
        }
        if (!pause(t, wait, kLock, nullptr)) {
            return Attempt::ended;
        }
    }
    SystemError error;
    std::string target;
    switch (t.file->check_named(error)) {
        case NameCheck::same:
            break;
        case NameCheck::moved:
            // Removed or replaced meanwhile: what is written here now would
            // go into a file that the name no longer leads to.
            return Attempt::name_moved;
        case NameCheck::failed:
            if (t.env.files.name_kind(t.path, target) == NameKind::being_removed) {
                return Attempt::name_moved;
            }
            fail(t, "lock", std::move(error));
            return Attempt::ended;
    }
    // A FIFO or a device has no length to come back to.
    t.length_at_lock = 0;
    if (t.file->regular() && !t.file->length(t.length_at_lock, error)) {
        fail(t, "lock", std::move(error));
        return Attempt::ended;
    }
    return Attempt::succeeded;
}

// Opens the file and takes the lock, opening again while the name moves.
bool open_and_lock(Transaction& t) {
    for (int moved = 0;;) {
        Attempt attempt = open_file(t);
        const bool at_open = attempt == Attempt::name_moved;
        if (attempt == Attempt::succeeded) {
            attempt = lock_file(t);
            if (attempt != Attempt::succeeded) {
                t.file.reset();
            }
        }
        if (attempt != Attempt::name_moved) {
            return attempt == Attempt::succeeded;
        }
        if (++moved == kNameAttempts) {
            if (at_open) {
                // The system's reason: the name leads nowhere.
                return fail(t, "open", t.result.error);
            }
            return refuse(t, "lock", "it was removed or replaced every time this run locked it");
        }
        if (stop_pending(t)) {
            return stop(t);
        }
    }
}

// Once the file has passed another multiple of kWriteBackBytes, asks the
// system to start writing what it has not yet been asked for, up to it.
// Whole multiples, so that no page is sent half-filled and then dirtied
// again by the next write.
void start_write_back(Transaction& t, std::uint64_t end) {
    if (!t.write_back || end == kUnknownOffset) {
        return;
    }
    const std::uint64_t to = end - end % kWriteBackBytes;
    if (to <= t.write_back_to) {
        return;
    }
    SystemError ignored;  // a hint: the sync makes the copy safe, or says why not
    t.file->start_write_back(t.write_back_to, to - t.write_back_to, ignored);
    t.write_back_to = to;
}

// Writes a piece of the copy out, however many calls that takes, notes
// where each call's bytes landed, and looks for a stop request before each
// of them.
bool append_piece(Transaction& t, const char* data, std::size_t size) {
    Wait wait;
    while (size > 0) {
        if (stop_pending(t)) {
            return stop(t);
        }
        std::size_t written = 0;
        std::uint64_t end = kUnknownOffset;
        SystemError error;
        switch (t.file->append(data, size, written, end, error)) {
            case AppendWrite::full:
                if (!pause(t, wait, kFull, t.file.get())) {
                    return false;
                }
                continue;
            case AppendWrite::failed:
                return fail(t, "write", std::move(error));
            case AppendWrite::wrote:
                break;
        }
        if (written == 0) {
            // A write that takes nothing and names no reason would be
            // asked again for ever.
            return refuse(t, "write", "the system took none of the bytes");
        }
        wait = Wait{};
        t.result.phase = Phase::writing;
        if (t.file->regular()) {
            note_written(t.mine, end, written, error);
            start_write_back(t, end);
        }
        const std::int64_t now = t.env.stops.now_ms();
        if (progress_due(t.progress, now)) {
            // A width the system cannot tell now keeps the last one known.
            if (const int columns = t.env.streams.terminal_width(StandardStream::error);
                columns > 0) {
                t.progress.columns = columns;
            }
        }
        draw(t, [written, now](Progress& p) { return progress_after(p, written, now); });
        data += written;
        size -= written;
    }
    return true;
}

// Writes the copy, and looks for a stop request after its last byte.
bool write_copy(Transaction& t, const GeneratorSettings& settings, char* buffer) {
    return write_definition(
               settings, buffer,
               [&t](const char* data, std::size_t size) { return append_piece(t, data, size); }) &&
           (!stop_pending(t) || stop(t));
}

// Refuses, before the first byte, a copy that the file cannot take. A
// question that the system cannot answer is no reason to refuse: the
// rollback still catches a copy that does not fit.
bool fits(Transaction& t, std::uint64_t length) {
    CopyRoom room;
    room.regular = t.file->regular();
    room.copy_length = length;
    room.file_length = t.length_at_lock;
    SystemError unanswered;
    if (!t.file->space(room.space, unanswered)) {
        room.space = FileSpace{};
    }
    if (!t.env.files.file_size_limit(room.size_limit, unanswered)) {
        room.size_limit = kNoFileSizeLimit;
    }
    t.result.refusal = copy_refusal(t.path, room);
    if (t.result.refusal.empty()) {
        return true;
    }
    t.result.status = AppendStatus::failed;
    t.result.step = "check";
    return false;
}

// Syncs through the drive's own cache where the system can, and as deep as
// it can where it cannot (a network file system may refuse the first).
SyncResult sync_deep(File& file, bool folder, SystemError& error) {
    const SyncResult synced =
        folder ? file.sync_folder(SyncDepth::drive, error) : file.sync(SyncDepth::drive, error);
    if (synced != SyncResult::not_supported) {
        return synced;
    }
    return folder ? file.sync_folder(SyncDepth::cache, error) : file.sync(SyncDepth::cache, error);
}

// Flushes the copy and the folder entry of the file, whoever made it: a
// program that created it or replaced it with a shell's >> flushed neither.
// A user who may not open the folder (a drop box, mode 1733), or a system
// that cannot sync one, leaves the entry as safe as the system makes it,
// which the result notes for the user.
bool make_safe(Transaction& t) {
    if (!t.file->regular()) {
        return true;  // what went into a FIFO or a device cannot be flushed
    }
    draw(t, progress_syncing);
    SystemError error;
    if (sync_deep(*t.file, false, error) != SyncResult::synced) {
        return fail(t, "sync", std::move(error));
    }
    switch (sync_deep(*t.file, true, error)) {
        case SyncResult::synced:
        case SyncResult::not_needed:
            return true;
        case SyncResult::not_allowed:
        case SyncResult::not_supported:
            t.result.folder_unsynced = true;
            t.result.folder = t.file->folder();
            t.result.folder_error = std::move(error);
            return true;
        case SyncResult::failed:
            break;
    }
    return fail(t, "sync", std::move(error));
}

// Removes the file this run created and emptied again, where the system
// proves that nobody else has it open: opened again sharing nothing, it is
// still the very file this run created, and still empty. Left as it is, it
// holds nothing of this run's; removed while another program has it open,
// that program would write on into a file that no name leads to.
TakeBack remove_created(Transaction& t) {
    SystemError& error = t.result.restore_error;
    FileIdentity mine;
    const bool known = t.file->identity(mine, error);
    t.file.reset();
    if (!known || t.env.exclusive_open == nullptr) {
        return TakeBack::done;  // nobody can tell: it stays
    }
    std::unique_ptr<SoleFile> only;
    switch (t.env.exclusive_open->open_unshared(t.path, only, error)) {
        case ExclusiveOpen::Result::opened:
            break;
        case ExclusiveOpen::Result::shared:
            return TakeBack::left_empty;
        case ExclusiveOpen::Result::missing:  // gone already, or moved
            return TakeBack::done;
        case ExclusiveOpen::Result::failed:
            return TakeBack::failed;
    }
    FileIdentity now;
    std::uint64_t length = 1;
    if (only->identity(now, error) && now == mine && only->length(length, error) && length == 0 &&
        !only->remove_when_closed(error)) {
        return TakeBack::failed;
    }
    return TakeBack::done;
}

// Takes back this run's bytes and no other. Which bytes are this run's is
// known from where its writes landed. When they are one range that ends at
// the end of the file, everything from their start on is this run's, and
// is cut off. When a program that takes no lock wrote between them or after
// them, nothing is taken back: those bytes could only be kept by moving
// them, which that program's next write, which waits for no lock, could
// overtake and lose.
TakeBack take_back(Transaction& t) {
    File& file = *t.file;
    SystemError& error = t.result.restore_error;
    if (!file.regular()) {
        return TakeBack::done;  // what went into a FIFO or a device is gone
    }
    if (t.mine.unplaced) {
        error = t.mine.unplaced_error;
        return TakeBack::unplaced;
    }
    std::uint64_t length = 0;
    if (!file.length(length, error)) {
        return TakeBack::failed;
    }
    std::uint64_t keep = length;
    if (t.mine.count > 0) {
        const bool one_range = t.mine.end - t.mine.first == t.mine.count;
        if (!one_range || t.mine.end != length) {
            return TakeBack::others_wrote;
        }
        keep = t.mine.first;
    }
    if (keep < length &&
        !(file.cut_back(keep, error) && sync_deep(file, false, error) == SyncResult::synced)) {
        return TakeBack::failed;
    }
    if (!t.created || keep != 0) {
        return TakeBack::done;
    }
    return remove_created(t);
}

}  // namespace

AppendResult append_definition(const Environment& env, const char* path,
                               const GeneratorSettings& settings, bool show_progress, int columns) {
    // Allocated before anything is opened, and not on the stack, which may
    // be small.
    const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    Transaction t{env, path};
    if (!open_and_lock(t)) {
        return t.result;
    }
    t.result.phase = Phase::locked;
    const std::uint64_t length = copy_length(settings);
    t.progress = start_progress(path, show_progress, length, env.stops.now_ms());
    t.progress.columns = columns;
    t.progress.erases = show_progress && env.streams.erases_below(StandardStream::error);
    t.write_back = t.file->regular() && length >= kWriteBackBytes;
    t.write_back_to = t.length_at_lock;
    bool done = (!stop_pending(t) || stop(t)) && fits(t, length) &&
                write_copy(t, settings, buffer.get()) && make_safe(t);
    // The last look: a request that comes after it finds the copy complete
    // and safe, and the run ends in success.
    if (done && stop_pending(t)) {
        done = stop(t);
    }
    if (!done) {
        t.result.taken_back = take_back(t);
    } else {
        t.result.status = AppendStatus::ok;
        t.result.bytes = length;
    }
    t.file.reset();
    t.let_go = true;
    draw(t, progress_rubbed_out);
    return t.result;
}
