#include "transaction/file_transaction.h"

#include <chrono>
#include <memory>
#include <string>

#include "dialogue/console.h"
#include "definition/definition_file.h"
#include "text/diagnostic.h"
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
    OsError unplaced_error = 0;
};

void note_written(Ranges& mine, std::uint64_t end, std::uint64_t n, OsError error) {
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
    const FileSystem& fs;
    std::ostream& err;
    const char* path;
    AppendFile file;
    Ranges mine;
    std::uint64_t length_at_lock = 0;
    AppendResult result;
    Progress progress;
    bool told[kWaitKinds] = {};
    // The last answer to whether the command that started this run holds
    // the lock, for the line that tells the wait for it.
    InheritedLock inherited = InheritedLock::none;
    OsError inherited_error = 0;
};

bool fail(Transaction& t, const char* step) {
    t.result.status = AppendStatus::failed;
    t.result.step = step;
    return false;
}

// Ends the transaction as stopped by the pending request.
bool stop(Transaction& t) {
    t.result.status = AppendStatus::stopped;
    t.result.stop_request = t.fs.stop_request(t.fs.context);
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
                                         os_error_text(t.inherited_error) + ")"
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
// kPauseMs pass. A told line cannot hold a stop back: standard error gives
// up on a full pipe once a request has come (os_write_standard). Returns
// false when a stop request ended the wait.
bool pause(Transaction& t, Wait& wait, WaitKind kind, const AppendFile* ready) {
    const std::int64_t now = t.fs.now_ms(t.fs.context);
    if (wait.began < 0) {
        wait.began = now;
    } else if (!t.told[kind] && now - wait.began >= kSilentWaitMs) {
        t.told[kind] = true;
        tell(t, kind);
    }
    if (t.fs.pause(t.fs.context, ready, kPauseMs)) {
        return stop(t);
    }
    return true;
}

// What a step of opening and locking leads to.
enum class Next {
    go_on,  // done; the next step
    again,  // the name moved: close, and open again
    end,    // t.result says why: failed or stopped
};

// Opens the file, waiting for as long as another program stands in the way.
Next open_file(Transaction& t) {
    Wait wait;
    for (;;) {
        switch (t.fs.open(t.fs.context, t.path, t.file, t.result.error)) {
            case FileResult::ok:
                return Next::go_on;
            case FileResult::gone:
                return Next::again;
            case FileResult::no_reader:
                if (!pause(t, wait, kReader, nullptr)) {
                    return Next::end;
                }
                break;
            case FileResult::let_go:
                if (!pause(t, wait, kLetGo, nullptr)) {
                    return Next::end;
                }
                break;
            default:
                fail(t, "open");
                return Next::end;
        }
    }
}

// Takes the lock, or finds it taken for this run by the command that
// started it, waiting for as long as another holds it; then checks that the
// name still leads to the open file.
Next lock_file(Transaction& t) {
    Wait wait;
    for (;;) {
        const FileResult locked = t.fs.try_lock(t.fs.context, t.file, t.result.error);
        if (locked == FileResult::ok) {
            break;
        }
        if (locked != FileResult::locked) {
            fail(t, "lock");
            return Next::end;
        }
        t.inherited = t.fs.inherited_lock(t.fs.context, t.file, t.inherited_error);
        if (t.inherited == InheritedLock::exclusive) {
            break;  // used, never released: it is the caller's to release
        }
        if (t.inherited == InheritedLock::shared) {
            // The caller waits for this run and keeps its lock until then.
            t.result.reason =
                "the command that started rowgen holds a shared lock on it, which rowgen cannot "
                "take over; run rowgen under an exclusive lock instead (flock " +
                std::string(t.path) + " rowgen)";
            fail(t, "lock");
            return Next::end;
        }
        if (!pause(t, wait, kLock, nullptr)) {
            return Next::end;
        }
    }
    switch (t.fs.check_named(t.fs.context, t.file, t.length_at_lock, t.result.error)) {
        case FileResult::ok:
            return Next::go_on;
        case FileResult::gone:
            // Removed or replaced meanwhile: what is written here now would
            // go into a file that the name no longer leads to.
            return Next::again;
        default:
            fail(t, "lock");
            return Next::end;
    }
}

// Opens the file and takes the lock, opening again while the name moves.
bool open_and_lock(Transaction& t) {
    for (int moved = 0;;) {
        Next next = open_file(t);
        const bool at_open = next == Next::again;
        if (next == Next::go_on) {
            next = lock_file(t);
            if (next != Next::go_on) {
                t.fs.close(t.fs.context, t.file);
            }
        }
        if (next != Next::again) {
            return next == Next::go_on;
        }
        if (++moved == kNameAttempts) {
            if (at_open) {
                return fail(t, "open");  // with the system's reason: the name leads nowhere
            }
            t.result.reason = "it was removed or replaced every time this run locked it";
            return fail(t, "lock");
        }
        if (t.fs.stop_request(t.fs.context) != 0) {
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
        OsError error = 0;
        const FileResult appended =
            t.fs.append(t.fs.context, t.file, data, size, written, end, error);
        if (appended == FileResult::full) {
            if (!pause(t, wait, kFull, &t.file)) {
                return false;
            }
            continue;
        }
        if (appended != FileResult::ok) {
            t.result.error = error;
            return fail(t, "write");
        }
        if (written > 0) {
            wait = Wait{};
            if (t.file.regular) {
                note_written(t.mine, end, written, error);
            }
            draw(t, progress_after(t.progress, written, t.fs.now_ms(t.fs.context)));
        }
        data += written;
        size -= written;
        if (t.fs.stop_request(t.fs.context) != 0) {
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
    OsError unanswered = 0;
    if (t.fs.file_space(t.fs.context, t.file, room.space, unanswered) != FileResult::ok) {
        room.space = FileSpace{};
    }
    if (t.fs.file_size_limit(t.fs.context, room.size_limit, unanswered) != FileResult::ok) {
        room.size_limit = kNoFileSizeLimit;
    }
    t.result.refusal = copy_refusal(t.path, room);
    return t.result.refusal.empty() || fail(t, "check");
}

// Takes back this run's bytes and no other. Which bytes are this run's is
// known from where its writes landed. When they are one range that ends at
// the end of the file, everything from their start on is this run's, and
// is cut off. When a program that takes no lock wrote between them or after
// them, nothing is taken back: those bytes could only be kept by moving
// them, which that program's next write, which waits for no lock, could
// overtake and lose.
TakeBack take_back(Transaction& t) {
    const FileSystem& fs = t.fs;
    AppendFile& file = t.file;
    OsError& error = t.result.restore_error;
    if (!file.regular) {
        return TakeBack::done;  // what went into a FIFO or a device is gone
    }
    if (t.mine.unplaced) {
        error = t.mine.unplaced_error;
        return TakeBack::unplaced;
    }
    std::uint64_t length = 0;
    if (fs.length(fs.context, file, length, error) != FileResult::ok) {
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
    if (keep < length && fs.cut_back(fs.context, file, keep, error) != FileResult::ok) {
        return TakeBack::failed;
    }
    if (!file.created || keep != 0) {
        return TakeBack::done;
    }
    // The file this run created, empty again. Left as it is, it holds
    // nothing of this run's; removed while another program has it open,
    // that program would write on into a file no name leads to. So it goes
    // only where the system proves that nobody else has it open.
    switch (fs.remove_unshared(fs.context, file, error)) {
        case FileResult::ok:
        case FileResult::kept:
            return TakeBack::done;
        case FileResult::held_open:
            return TakeBack::left_empty;
        default:
            return TakeBack::failed;
    }
}

FileResult system_open(void*, const char* path, AppendFile& file, OsError& error) {
    return os_open(path, file, error);
}
FileResult system_try_lock(void*, AppendFile& file, OsError& error) {
    return os_try_lock(file, error);
}
InheritedLock system_inherited_lock(void*, const AppendFile& file, OsError& error) {
    return os_inherited_lock(file, error);
}
FileResult system_check_named(void*, AppendFile& file, std::uint64_t& length, OsError& error) {
    return os_check_named(file, length, error);
}
FileResult system_append(void*, AppendFile& file, const char* data, std::size_t size,
                         std::size_t& written, std::uint64_t& end, OsError& error) {
    return os_append(file, data, size, written, end, error);
}
bool system_pause(void*, const AppendFile* file, int milliseconds) {
    return os_pause(file, milliseconds);
}
std::int64_t system_now_ms(void*) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
FileResult system_sync(void*, AppendFile& file, OsError& error) {
    return os_sync(file, error);
}
FileResult system_sync_directory(void*, AppendFile& file, OsError& error) {
    return os_sync_directory(file, error);
}
FileResult system_length(void*, AppendFile& file, std::uint64_t& length, OsError& error) {
    return os_length(file, length, error);
}
FileResult system_cut_back(void*, AppendFile& file, std::uint64_t length, OsError& error) {
    return os_cut_back(file, length, error);
}
FileResult system_remove_unshared(void*, AppendFile& file, OsError& error) {
    return os_remove_unshared(file, error);
}
void system_close(void*, AppendFile& file) {
    os_close(file);
}
int system_stop_request(void*) {
    return os_stop_request();
}
FileResult system_file_space(void*, const AppendFile& file, FileSpace& space, OsError& error) {
    return os_file_space(file, space, error);
}
FileResult system_file_size_limit(void*, std::uint64_t& limit, OsError& error) {
    return os_file_size_limit(limit, error);
}

}  // namespace

FileSystem system_file_system() {
    return {nullptr,
            system_open,
            system_try_lock,
            system_inherited_lock,
            system_check_named,
            system_append,
            system_pause,
            system_now_ms,
            system_sync,
            system_sync_directory,
            system_length,
            system_cut_back,
            system_remove_unshared,
            system_close,
            system_stop_request,
            system_file_space,
            system_file_size_limit};
}

AppendResult append_definition(const char* path, const GeneratorSettings& settings,
                               const FileSystem& fs, std::ostream& err, bool show_progress) {
    // Allocated before anything is opened, and not on the stack, which may
    // be small.
    const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    Transaction t{fs, err, path, AppendFile{}, Ranges{}, 0, AppendResult{}, Progress{}};
    if (!open_and_lock(t)) {
        return t.result;
    }
    t.result.phase = Phase::writing;
    const std::uint64_t length = copy_length(settings);
    t.progress = start_progress(path, show_progress, length, fs.now_ms(fs.context));
    bool done = fs.stop_request(fs.context) != 0
                    ? stop(t)
                    : fits(t, length) && write_definition(settings, buffer.get(), append_piece, &t);
    if (done && fs.sync(fs.context, t.file, t.result.error) != FileResult::ok) {
        done = fail(t, "sync");
    }
    // An empty file may have a directory entry that never reached the disk:
    // made by this run, or by one that was stopped before it took the lock.
    if (done && t.length_at_lock == 0 && t.file.regular &&
        fs.sync_directory(fs.context, t.file, t.result.error) != FileResult::ok) {
        done = fail(t, "sync");
    }
    // The last look: a request that comes after it finds the copy complete
    // and safe, and the run ends in success.
    if (done && fs.stop_request(fs.context) != 0) {
        done = stop(t);
    }
    if (!done) {
        t.result.taken_back = take_back(t);
    }
    fs.close(fs.context, t.file);
    draw(t, progress_rubbed_out(t.progress));
    return t.result;
}

int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err) {
    show(out, "\nGenerating...\n\n");
    os_catch_stop_requests();
    const AppendResult result = append_definition(
        kDefinitionFileName, settings, system_file_system(), err, os_error_is_terminal());
    // A complete copy ends the run in success: no request may turn it into
    // a death by signal, which would say that the copy is not there. There is
    // nothing left to write, so nothing can hold the process back.
    if (result.status == AppendStatus::ok) {
        return 0;
    }
    // The file is restored: from here on nothing, not even a standard error
    // that is a full pipe, may keep a signal from ending the process.
    os_release_stop_requests();
    const std::string file = kDefinitionFileName;
    if (result.status == AppendStatus::stopped) {
        report(err,
               "stopped by " + os_stop_request_name(result.stop_request) +
                   (result.phase == Phase::waiting ? " while waiting for " : " while writing ") +
                   file);
    } else if (!result.refusal.empty()) {
        report(err, result.refusal);
    } else {
        report(err, "cannot " + std::string(result.step) + " " + file + ": " +
                        (!result.reason.empty() ? result.reason : os_error_text(result.error)));
    }
    const std::string not_taken_back = "cannot take back this run's bytes from " + file + ": ";
    switch (result.taken_back) {
        case TakeBack::done:
            break;
        case TakeBack::failed:
            report(err, "cannot restore " + file + ": " + os_error_text(result.restore_error));
            break;
        case TakeBack::mixed:
            report(err, not_taken_back + "another program wrote to it meanwhile");
            break;
        case TakeBack::unplaced:
            report(err, not_taken_back + "the system could not say where they landed: " +
                            os_error_text(result.restore_error));
            break;
        case TakeBack::left_empty:
            report(err, "this run's bytes are gone from " + file +
                            ", but the empty file stays: another program has it open");
            break;
    }
    // A request that came while a failed run took back its bytes ends the
    // process as well: the shell loop that sent it should stop.
    const int request =
        result.status == AppendStatus::stopped ? result.stop_request : os_stop_request();
    if (request != 0) {
        os_end_by_stop_request(request);
    }
    return 1;
}
