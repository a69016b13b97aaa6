#include "file_transaction.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "console.h"
#include "definition_file.h"
#include "diagnostic.h"
#include "space_check.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Transaction {
    const FileSystem& fs;
    std::ostream& err;
    const char* path;
    Clock::time_point tell_at;  // a wait still going on then is told
    bool told = false;
    AppendFile file;
    AppendResult result;
};

bool fail(Transaction& t, const char* step) {
    t.result.status = FileResult::failed;
    t.result.step = step;
    return false;
}

// Ends the transaction as stopped by the pending request.
bool stop(Transaction& t) {
    t.result.status = FileResult::stopped;
    t.result.stop_request = t.fs.stop_request();
    return false;
}

// How long the next wait may stay silent: what is left of kSilentWaitMs
// since the transaction began, and no limit once the wait has been told.
int patience(const Transaction& t) {
    if (t.told) {
        return kWaitForever;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.tell_at - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, kSilentWaitMs));
}

void tell_wait(Transaction& t, const std::string& what) {
    report(t.err, what);
    t.told = true;
}

// Opens the file, waiting for as long as it takes, told after a while.
FileResult open_file(Transaction& t) {
    FileResult opened = t.fs.open(t.path, patience(t), t.file, t.result.error);
    if (opened == FileResult::busy) {
        const std::string path = t.path;
        tell_wait(t, t.file.regular ? "waiting for another program to let go of " + path
                                    : "waiting for a program to open " + path + " for reading");
        opened = t.fs.open(t.path, kWaitForever, t.file, t.result.error);
    }
    return opened;
}

// Takes the lock, waiting for as long as it takes, told after a while.
FileResult lock_file(Transaction& t) {
    FileResult locked = t.fs.lock(t.file, patience(t), t.result.error);
    if (locked == FileResult::busy) {
        tell_wait(t, "waiting for " + std::string(t.path) + ", which another program has locked");
        locked = t.fs.lock(t.file, kWaitForever, t.result.error);
    }
    return locked;
}

// The sink for write_definition: writes a piece out, however many calls
// that takes, and looks for a stop request after each of them.
bool append_piece(void* context, const char* data, std::size_t size) {
    Transaction& t = *static_cast<Transaction*>(context);
    while (size > 0) {
        std::size_t written = 0;
        if (t.fs.append(t.file, data, size, written, t.result.error) == FileResult::failed) {
            return fail(t, "write");
        }
        data += written;
        size -= written;
        if (t.fs.stop_request() != 0) {
            return stop(t);
        }
    }
    return true;
}

// Refuses, before the first byte, a copy that the file cannot take. A
// question that the system cannot answer is no reason to refuse: the
// rollback still catches a copy that does not fit.
bool fits(Transaction& t, const GeneratorSettings& settings) {
    CopyRoom room;
    room.regular = t.file.regular;
    room.copy_length = copy_length(settings);
    room.file_length = t.file.length_at_lock;
    OsError unanswered = 0;
    if (t.fs.file_space(t.file, room.space, unanswered) != FileResult::ok) {
        room.space = FileSpace{};
    }
    if (t.fs.file_size_limit(room.size_limit, unanswered) != FileResult::ok) {
        room.size_limit = kNoFileSizeLimit;
    }
    t.result.refusal = copy_refusal(t.path, room);
    return t.result.refusal.empty() || fail(t, "check");
}

// Opens the file and takes the lock, opening again while the name has come
// to mean another file (removed by a stopped run that had created it). A
// file system whose files seem to change under every lock would keep this
// going for ever, so it gives up after kLockAttempts passes.
bool open_and_lock(Transaction& t) {
    for (int attempt = 1;; ++attempt) {
        const FileResult opened = open_file(t);
        if (opened == FileResult::stopped) {
            return stop(t);
        }
        if (opened != FileResult::ok) {
            return fail(t, "open");
        }
        const FileResult locked = lock_file(t);
        if (locked == FileResult::ok) {
            return true;
        }
        t.fs.close(t.file);
        if (locked == FileResult::stopped) {
            return stop(t);
        }
        if (locked != FileResult::gone) {
            return fail(t, "lock");
        }
        if (attempt == kLockAttempts) {
            t.result.reason = "it was removed or replaced every time this run locked it";
            return fail(t, "lock");
        }
        if (t.fs.stop_request() != 0) {
            return stop(t);
        }
    }
}

// Takes back this run's bytes and no other. Which bytes are this run's is
// known from where its writes landed. When they are one range that ends at
// the end of the file, everything from their start on is this run's, and
// is cut off. When a program that takes no lock wrote between them or after
// them, nothing is taken back: those bytes could only be kept by moving
// them, which that program's next write, which waits for no lock, could
// overtake and lose.
TakeBack take_back(Transaction& t) {
    AppendFile& file = t.file;
    OsError& error = t.result.restore_error;
    if (!file.regular) {
        return TakeBack::done;  // what went into a FIFO or a device is gone
    }
    std::uint64_t length = 0;
    if (t.fs.length(file, length, error) != FileResult::ok) {
        return TakeBack::failed;
    }
    std::uint64_t keep = length;
    if (file.written > 0) {
        const bool one_range = file.written_end - file.first_written_at == file.written;
        if (!one_range || file.written_end != length) {
            return TakeBack::mixed;
        }
        keep = file.first_written_at;
    }
    if (keep < length && t.fs.cut_back(file, keep, error) != FileResult::ok) {
        return TakeBack::failed;
    }
    if (!file.created || keep != 0) {
        return TakeBack::done;
    }
    // Runs that opened the file meanwhile notice that the name is gone once
    // they hold the lock, and open again.
    switch (t.fs.remove(file, error)) {
        case FileResult::ok:
            return TakeBack::done;
        case FileResult::held_open:
            return TakeBack::left_empty;
        default:
            return TakeBack::failed;
    }
}

}  // namespace

const FileSystem kSystemFileSystem = {os_open,         os_lock,       os_append,         os_sync,
                                      os_length,       os_cut_back,   os_remove,         os_close,
                                      os_stop_request, os_file_space, os_file_size_limit};

AppendResult append_definition(const char* path, const GeneratorSettings& settings,
                               const FileSystem& fs, std::ostream& err) {
    // Allocated before anything is opened, and not on the stack, which may
    // be small.
    const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    Transaction t{
        fs,    err,          path,          Clock::now() + std::chrono::milliseconds(kSilentWaitMs),
        false, AppendFile{}, AppendResult{}};
    if (!open_and_lock(t)) {
        return t.result;
    }
    bool done =
        fs.stop_request() != 0
            ? stop(t)
            : fits(t, settings) && write_definition(settings, buffer.get(), append_piece, &t);
    if (done && fs.sync(t.file, t.result.error) != FileResult::ok) {
        done = fail(t, "sync");
    }
    // The last look: a request that comes after it finds the copy complete
    // and safe, and the run ends in success.
    if (done && fs.stop_request() != 0) {
        done = stop(t);
    }
    if (!done) {
        t.result.taken_back = take_back(t);
    }
    fs.close(t.file);
    return t.result;
}

int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err) {
    show(out, "\nGenerating...\n\n");
    os_catch_stop_requests();
    const AppendResult result =
        append_definition(kDefinitionFileName, settings, kSystemFileSystem, err);
    // A complete copy ends the run in success: no request may turn it into
    // a death by signal, which would say that the copy is not there. There is
    // nothing left to write, so nothing can hold the process back.
    if (result.status == FileResult::ok) {
        return 0;
    }
    // The file is restored: from here on nothing, not even a standard error
    // that is a full pipe, may keep a signal from ending the process.
    os_release_stop_requests();
    const std::string file = kDefinitionFileName;
    if (result.status == FileResult::stopped) {
        report(err, "stopped by " + os_stop_request_name(result.stop_request) + " while writing " +
                        file);
    } else if (!result.refusal.empty()) {
        report(err, result.refusal);
    } else {
        report(err, "cannot " + std::string(result.step) + " " + file + ": " +
                        (result.reason != nullptr ? result.reason : os_error_text(result.error)));
    }
    switch (result.taken_back) {
        case TakeBack::done:
            break;
        case TakeBack::failed:
            report(err, "cannot restore " + file + ": " + os_error_text(result.restore_error));
            break;
        case TakeBack::mixed:
            report(err, "cannot take back this run's bytes from " + file +
                            ": another program wrote to it meanwhile");
            break;
        case TakeBack::left_empty:
            report(err, "this run's bytes are gone from " + file +
                            ", but the empty file stays: another program has it open");
            break;
    }
    // A request that came while a failed run took back its bytes ends the
    // process as well: the shell loop that sent it should stop.
    const int request =
        result.status == FileResult::stopped ? result.stop_request : os_stop_request();
    if (request != 0) {
        os_end_by_stop_request(request);
    }
    return 1;
}
