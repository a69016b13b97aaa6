#include "transaction/file_transaction.h"

#include <memory>
#include <string>

#include "definition/definition_file.h"
#include "text/diagnostic.h"
#include "transaction/outcome.h"
#include "transaction/progress.h"
#include "transaction/space_check.h"

namespace {

// Where this run's bytes landed: the offset of the first, the offset just
// past the last, and how many went out in all. They form one unbroken range
// exactly when end - first == count. Three numbers, however many writes.
struct Ranges {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t count = 0;
    bool unplaced = false;  // the system could not say where some of them went
    SystemError unplaced_error = 0;
};

void note_written(Ranges& mine, std::uint64_t end, std::uint64_t n, SystemError error) {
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

// One wait: when it began, or -1 before its first pause.
struct Wait {
    std::int64_t began = -1;
};

struct Transaction {
    Environment& env;
    std::ostream& err;
    const char* path;
    AppendFile file;
    bool created = false;  // this run's open created the file
    Ranges mine;
    std::uint64_t length_at_lock = 0;
    AppendResult result;
    Progress progress;
    bool told[kWaitKinds] = {};
    // The last answer to whether the command that started this run holds
    // the lock, for the line that tells the wait for it.
    InheritedLock inherited = InheritedLock::none;
    SystemError inherited_error = 0;
};

bool fail(Transaction& t, const char* step, SystemError error) {
    t.result.status = AppendStatus::failed;
    t.result.step = step;
    t.result.error = error;
    t.result.error_text = t.env.error_text(error);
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
    return t.env.stop_request().kind != StopRequest::Kind::none;
}

// Ends the transaction as stopped by the pending request.
bool stop(Transaction& t) {
    t.result.status = AppendStatus::stopped;
    t.result.stop = t.env.stop_request();
    if (t.result.stop.kind == StopRequest::Kind::signal) {
        t.result.stop_text = t.env.signal_text(t.result.stop.number);
    }
    return false;
}

// Writes `text` to standard error as it stands: the progress line has no
// line break of its own.
void draw(Transaction& t, const std::string& text) {
    if (!text.empty()) {
        t.err.write(text.data(), static_cast<std::streamsize>(text.size()));
        t.err.flush();
    }
}

void tell(Transaction& t, WaitKind kind) {
    draw(t, progress_rubbed_out(t.progress));
    const std::string path = t.path;
    switch (kind) {
        case kLetGo:
            report(t.err, "waiting for another program to let go of " + path);
            break;
        case kReader:
            report(t.err, "waiting for a program to open " + path + " for reading");
            break;
        case kLock:
            report(t.err, "waiting for " + path + ", which another program has locked" +
                              (t.inherited == InheritedLock::unknown
                                   ? " (rowgen could not check whether the command that started "
                                     "it holds the lock: " +
                                         t.env.error_text(t.inherited_error) + ")"
                                   : ""));
            break;
        case kFull:
            report(t.err, "waiting for a program to read " + path);
            break;
        case kWaitKinds:
            break;
    }
}

// One pause of a wait: tells the wait once it has lasted kSilentWaitMs (the
// first of its kind in this run), then pauses until `ready` can take more or
// kPauseMs pass. Returns false when a stop request ended the wait.
bool pause(Transaction& t, Wait& wait, WaitKind kind, const AppendFile* ready) {
    if (stop_pending(t)) {
        return stop(t);
    }
    const std::int64_t now = t.env.now_ms();
    if (wait.began < 0) {
        wait.began = now;
    } else if (!t.told[kind] && now - wait.began >= kSilentWaitMs) {
        t.told[kind] = true;
        tell(t, kind);
    }
    t.env.pause(ready, kPauseMs);
    return stop_pending(t) ? stop(t) : true;
}

// What a step of opening and locking leads to.
enum class Next {
    go_on,  // done; the next step
    again,  // the name moved: close, and open again
    end,    // t.result says why: failed or stopped
};

// Why `path` cannot be opened, when what stands there says it plainly.
std::string unopenable(Transaction& t) {
    std::string target;
    switch (t.env.name_kind(t.path, target)) {
        case NameKind::folder:
            return "it is a folder";
        case NameKind::dangling_link:
            return "it is a symbolic link to " + target + ", which does not exist";
        case NameKind::missing:
        case NameKind::other:
            break;
    }
    return "";
}

// Opens the file, creating it when it is missing, and waits for as long as
// another program stands in the way.
Next open_file(Transaction& t) {
    Wait wait;
    for (;;) {
        SystemError error = 0;
        OpenResult opened = t.env.open_append(t.path, true, t.file, error);
        t.created = opened == OpenResult::opened;
        if (opened == OpenResult::exists) {
            opened = t.env.open_append(t.path, false, t.file, error);
        }
        switch (opened) {
            case OpenResult::opened:
                return Next::go_on;
            case OpenResult::exists:  // created by another program in between
            case OpenResult::missing: {
                // Gone between the two opens, or a link that leads nowhere.
                const std::string why = unopenable(t);
                if (!why.empty()) {
                    refuse(t, "open", why);
                    return Next::end;
                }
                t.result.error = error;
                return Next::again;
            }
            case OpenResult::no_reader:
                if (!pause(t, wait, kReader, nullptr)) {
                    return Next::end;
                }
                break;
            case OpenResult::let_go:
                if (!pause(t, wait, kLetGo, nullptr)) {
                    return Next::end;
                }
                break;
            case OpenResult::failed: {
                const std::string why = unopenable(t);
                if (!why.empty()) {
                    refuse(t, "open", why);
                } else {
                    fail(t, "open", error);
                }
                return Next::end;
            }
        }
    }
}

// Takes the lock, or finds it taken for this run by the command that
// started it, waiting for as long as another holds it; then checks that the
// name still leads to the open file.
Next lock_file(Transaction& t) {
    Wait wait;
    for (;;) {
        SystemError error = 0;
        const LockResult locked = t.env.try_lock(t.file, error);
        if (locked == LockResult::taken) {
            break;
        }
        if (locked == LockResult::failed) {
            fail(t, "lock", error);
            return Next::end;
        }
        t.inherited = t.env.inherited_lock(t.file, t.inherited_error);
        if (t.inherited == InheritedLock::exclusive) {
            break;  // used, never released: it is the caller's to release
        }
        if (t.inherited == InheritedLock::shared) {
            // The caller waits for this run and keeps its lock until then.
            refuse(t, "lock",
                   "the command that started rowgen holds a shared lock on it, which rowgen "
                   "cannot take over; run rowgen under an exclusive lock instead (flock " +
                       std::string(t.path) + " rowgen)");
            return Next::end;
        }
        if (!pause(t, wait, kLock, nullptr)) {
            return Next::end;
        }
    }
    SystemError error = 0;
    switch (t.env.check_named(t.file, error)) {
        case NameCheck::same:
            break;
        case NameCheck::moved:
            // Removed or replaced meanwhile: what is written here now would
            // go into a file that the name no longer leads to.
            return Next::again;
        case NameCheck::failed:
            fail(t, "lock", error);
            return Next::end;
    }
    // A FIFO or a device has no length to come back to.
    t.length_at_lock = 0;
    if (t.file.regular && !t.env.length(t.file, t.length_at_lock, error)) {
        fail(t, "lock", error);
        return Next::end;
    }
    return Next::go_on;
}

// Opens the file and takes the lock, opening again while the name moves.
bool open_and_lock(Transaction& t) {
    for (int moved = 0;;) {
        Next next = open_file(t);
        const bool at_open = next == Next::again;
        if (next == Next::go_on) {
            next = lock_file(t);
            if (next != Next::go_on) {
                t.env.close(t.file);
            }
        }
        if (next != Next::again) {
            return next == Next::go_on;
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

// The sink for write_definition: writes a piece out, however many calls
// that takes, notes where each call's bytes landed, and looks for a stop
// request after each of them.
bool append_piece(void* context, const char* data, std::size_t size) {
    Transaction& t = *static_cast<Transaction*>(context);
    Wait wait;
    while (size > 0) {
        std::size_t written = 0;
        std::uint64_t end = kUnknownOffset;
        SystemError error = 0;
        switch (t.env.append(t.file, data, size, written, end, error)) {
            case AppendWrite::full:
                if (!pause(t, wait, kFull, &t.file)) {
                    return false;
                }
                continue;
            case AppendWrite::failed:
                return fail(t, "write", error);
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
        if (t.file.regular) {
            note_written(t.mine, end, written, error);
        }
        const std::int64_t now = t.env.now_ms();
        if (progress_due(t.progress, now)) {
            // A width the system cannot tell now keeps the last one known.
            if (const int columns = t.env.terminal_width(StandardStream::error); columns > 0) {
                t.progress.columns = columns;
            }
        }
        draw(t, progress_after(t.progress, written, now));
        data += written;
        size -= written;
        if (stop_pending(t)) {
            return stop(t);
        }
    }
    return true;
}

// Refuses, before the first byte, a copy that the file cannot take. A
// question that the system cannot answer is no reason to refuse: the
// rollback still catches a copy that does not fit.
bool fits(Transaction& t, std::uint64_t length) {
    CopyRoom room;
    room.regular = t.file.regular;
    room.copy_length = length;
    room.file_length = t.length_at_lock;
    SystemError unanswered = 0;
    if (!t.env.file_space(t.file, room.space, unanswered)) {
        room.space = FileSpace{};
    }
    if (!t.env.file_size_limit(room.size_limit, unanswered)) {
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

// Flushes the copy, and the directory entry when it may never have reached
// the disk: a file this run created, or one it found empty, which another
// run may have created and been stopped before it took the lock. Some
// systems cannot sync a directory, and a user may not open one (a drop box,
// mode 1733): the entry is then as safe as this user can make it.
bool make_safe(Transaction& t) {
    SystemError error = 0;
    if (!t.file.regular) {
        return true;  // what went into a FIFO or a device cannot be flushed
    }
    draw(t, progress_syncing(t.progress));
    if (!t.env.sync(t.file, error)) {
        return fail(t, "sync", error);
    }
    if (!t.created && t.length_at_lock != 0) {
        return true;
    }
    switch (t.env.sync_folder(t.file, error)) {
        case FolderSync::synced:
        case FolderSync::not_allowed:
        case FolderSync::not_supported:
            return true;
        case FolderSync::failed:
            break;
    }
    return fail(t, "sync", error);
}

// Removes the file this run created and emptied again, where the system
// proves that nobody else has it open: opened again sharing nothing, it is
// still the very file this run created, and still empty. Left as it is, it
// holds nothing of this run's; removed while another program has it open,
// that program would write on into a file that no name leads to.
TakeBack remove_created(Transaction& t) {
    SystemError& error = t.result.restore_error;
    FileIdentity mine;
    const bool known = t.env.identity(t.file, mine, error);
    t.env.close(t.file);
    if (!known) {
        return TakeBack::done;
    }
    AppendFile only;
    switch (t.env.open_unshared(t.path, only, error)) {
        case UnsharedOpen::opened:
            break;
        case UnsharedOpen::shared:
            return TakeBack::left_empty;
        case UnsharedOpen::missing:        // gone already, or moved
        case UnsharedOpen::not_supported:  // nobody can tell: it stays
            return TakeBack::done;
        case UnsharedOpen::failed:
            return TakeBack::failed;
    }
    FileIdentity now;
    std::uint64_t length = 1;
    TakeBack taken_back = TakeBack::done;
    if (t.env.identity(only, now, error) && now == mine && t.env.length(only, length, error) &&
        length == 0 && !t.env.remove_when_closed(only, error)) {
        taken_back = TakeBack::failed;
    }
    t.env.close(only);
    return taken_back;
}

// Takes back this run's bytes and no other. Which bytes are this run's is
// known from where its writes landed. When they are one range that ends at
// the end of the file, everything from their start on is this run's, and
// is cut off. When a program that takes no lock wrote between them or after
// them, nothing is taken back: those bytes could only be kept by moving
// them, which that program's next write, which waits for no lock, could
// overtake and lose.
TakeBack take_back(Transaction& t) {
    Environment& env = t.env;
    AppendFile& file = t.file;
    SystemError& error = t.result.restore_error;
    if (!file.regular) {
        return TakeBack::done;  // what went into a FIFO or a device is gone
    }
    if (t.mine.unplaced) {
        error = t.mine.unplaced_error;
        return TakeBack::unplaced;
    }
    std::uint64_t length = 0;
    if (!env.length(file, length, error)) {
        return TakeBack::failed;
    }
    std::uint64_t keep = length;
    if (t.mine.count > 0) {
        const bool one_range = t.mine.end - t.mine.first == t.mine.count;
        if (!one_range || t.mine.end != length) {
            return TakeBack::mixed;
        }
        keep = t.mine.first;
    }
    if (keep < length && !(env.cut_back(file, keep, error) && env.sync(file, error))) {
        return TakeBack::failed;
    }
    if (!t.created || keep != 0) {
        return TakeBack::done;
    }
    return remove_created(t);
}

}  // namespace

AppendResult append_definition(Environment& env, const char* path,
                               const GeneratorSettings& settings, std::ostream& err,
                               bool show_progress, int columns) {
    // Allocated before anything is opened, and not on the stack, which may
    // be small.
    const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    Transaction t{env, err, path, AppendFile{}, false, Ranges{}, 0, AppendResult{}, Progress{}};
    if (!open_and_lock(t)) {
        return t.result;
    }
    t.result.phase = Phase::locked;
    const std::uint64_t length = copy_length(settings);
    t.progress = start_progress(path, show_progress, length, env.now_ms());
    t.progress.columns = columns;
    bool done = stop_pending(t) ? stop(t)
                                : fits(t, length) &&
                                      write_definition(settings, buffer.get(), append_piece, &t) &&
                                      make_safe(t);
    // The last look: a request that comes after it finds the copy complete
    // and safe, and the run ends in success.
    if (done && stop_pending(t)) {
        done = stop(t);
    }
    if (!done) {
        t.result.taken_back = take_back(t);
        if (t.result.taken_back == TakeBack::failed || t.result.taken_back == TakeBack::unplaced) {
            t.result.restore_error_text = env.error_text(t.result.restore_error);
        }
    } else {
        t.result.bytes = length;
    }
    env.close(t.file);
    draw(t, progress_rubbed_out(t.progress));
    return t.result;
}

int generate_definition_file(Environment& env, const GeneratorSettings& settings,
                             std::ostream& err) {
    env.catch_stop_requests();
    const bool at_terminal = env.is_terminal(StandardStream::error);
    const AppendResult result =
        append_definition(env, kDefinitionFileName, settings, err, at_terminal,
                          at_terminal ? env.terminal_width(StandardStream::error) : 0);
    // A complete copy ends the run in success: no request may turn it into
    // a death by signal, which would say that the copy is not there.
    Outcome outcome;
    if (result.status == AppendStatus::ok) {
        outcome = success_outcome(result, settings,
                                  at_terminal ? env.full_path(kDefinitionFileName) : std::string());
    } else {
        // The file is restored: from here on nothing, not even a standard
        // error that is a full pipe, may keep a signal from ending the
        // process. A request that came while a failed run took back its
        // bytes ends the process as well: the shell loop that sent it
        // should stop.
        env.release_stop_requests();
        outcome = failure_outcome(result, kDefinitionFileName, env.stop_request());
    }
    for (const std::string& line : outcome.lines) {
        report(err, line);
    }
    if (outcome.end_by.kind != StopRequest::Kind::none) {
        env.end_by_stop_request(outcome.end_by);
    }
    return outcome.status;
}
