// Menu option 6 as a transaction: one whole copy of the definition file is
// appended and on stable storage, or none of this run's bytes stay in the
// file. Runs on one file are serialised by a lock, and taking back touches
// only this run's bytes, so copies that other runs completed are never lost.
//
// The operating system is reached through a FileSystem record, so that a
// test can put a fake in its place that fails at a chosen byte.
#pragma once

#include <cstddef>
#include <ostream>

#include "os.h"
#include "settings.h"

// The calls a transaction makes; each has the contract of the os.h function
// of the same name. kSystemFileSystem holds those functions.
struct FileSystem {
    FileResult (*open)(const char* path, AppendFile& file, OsError& error);
    FileResult (*lock)(AppendFile& file, OsError& error);
    FileResult (*append)(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                         OsError& error);
    FileResult (*sync)(AppendFile& file, OsError& error);
    FileResult (*roll_back)(AppendFile& file, OsError& error);
    void (*close)(AppendFile& file);
    int (*stop_request)();
};

extern const FileSystem kSystemFileSystem;

struct AppendResult {
    FileResult status = FileResult::ok;  // ok, failed or stopped
    const char* step = "";               // failed: "open", "lock", "write" or "sync"
    OsError error = 0;                   // failed: the system's reason
    int stop_request = 0;                // stopped: the request
    bool restored = true;                // false if taking the bytes back failed too
    OsError restore_error = 0;           // the reason for that
};

// Appends one copy for `settings` to `path` (creating the file if missing)
// while holding the lock, then flushes it to stable storage. The stop
// request is looked at after every write call, whole or short, and while
// waiting for the lock.
//
// Returns ok when the copy is complete and synced; failed with the step and
// the reason; stopped with the request. After failed or stopped nothing of
// this run stays in the file (restored says whether taking it back worked),
// and a file that could not be opened or locked is not touched. Prints
// nothing. Throws std::bad_alloc, before opening anything, when there is no
// memory for the buffer.
AppendResult append_definition(const char* path, const GeneratorSettings& settings,
                               const FileSystem& fs);

// Menu option 6. Shows an empty line, "Generating..." and an empty line on
// `out` (show() in console.h: a failure throws ConsoleError before any file
// is opened), then catches stop requests for the rest of the run and
// appends one copy to kDefinitionFileName.
//
// Returns 0 when the copy is complete and on stable storage. Returns 1 when
// the file could not be opened, locked, written or synced, after one line
// on `err`: "rowgen: cannot STEP Example.ini: REASON". After a stop request
// it prints "rowgen: stopped by REQUEST while writing Example.ini" and ends
// the process by that request (os_end_by_stop_request); it does not return.
// Either way a further line "rowgen: cannot restore Example.ini: REASON"
// tells when this run's bytes could not be taken back.
int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err);
