#include "file_transaction.h"

#include <memory>
#include <string>

#include "console.h"
#include "definition_file.h"
#include "diagnostic.h"

namespace {

struct Transaction {
    const FileSystem& fs;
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

// Opens the file and takes the lock, opening again while the name has come
// to mean another file (removed by a stopped run that had created it).
bool open_and_lock(Transaction& t, const char* path) {
    for (;;) {
        const FileResult opened = t.fs.open(path, t.file, t.result.error);
        if (opened == FileResult::stopped) {
            return stop(t);
        }
        if (opened != FileResult::ok) {
            return fail(t, "open");
        }
        const FileResult locked = t.fs.lock(t.file, t.result.error);
        if (locked == FileResult::ok) {
            return true;
        }
        t.fs.close(t.file);
        if (locked == FileResult::stopped) {
            return stop(t);
        }
        if (locked == FileResult::failed) {
            return fail(t, "lock");
        }
    }
}

}  // namespace

const FileSystem kSystemFileSystem = {os_open,      os_lock,  os_append,      os_sync,
                                      os_roll_back, os_close, os_stop_request};

AppendResult append_definition(const char* path, const GeneratorSettings& settings,
                               const FileSystem& fs) {
    // Allocated before anything is opened, and not on the stack, which may
    // be small.
    const std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    Transaction t{fs, AppendFile{}, AppendResult{}};
    if (!open_and_lock(t, path)) {
        return t.result;
    }
    bool done = fs.stop_request() != 0 ? stop(t)
                                       : write_definition(settings, buffer.get(), append_piece, &t);
    if (done && fs.sync(t.file, t.result.error) != FileResult::ok) {
        done = fail(t, "sync");
    }
    // The last look: a request that comes after it finds the copy complete
    // and safe, and the run ends in success.
    if (done && fs.stop_request() != 0) {
        done = stop(t);
    }
    if (!done && fs.roll_back(t.file, t.result.restore_error) != FileResult::ok) {
        t.result.restored = false;
    }
    fs.close(t.file);
    return t.result;
}

int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err) {
    show(out, "\nGenerating...\n\n");
    os_catch_stop_requests();
    const AppendResult result = append_definition(kDefinitionFileName, settings, kSystemFileSystem);
    if (result.status == FileResult::ok) {
        return 0;
    }
    const std::string file = kDefinitionFileName;
    if (result.status == FileResult::stopped) {
        report(err, "stopped by " + os_stop_request_name(result.stop_request) + " while writing " +
                        file);
    } else {
        report(err, "cannot " + std::string(result.step) + " " + file + ": " +
                        os_error_text(result.error));
    }
    if (!result.restored) {
        report(err, "cannot restore " + file + ": " + os_error_text(result.restore_error));
    }
    if (result.status == FileResult::stopped) {
        os_end_by_stop_request(result.stop_request);
    }
    return 1;
}
