// Menu option 6 as a transaction: one whole copy of the definition file is
// appended and on stable storage, or none of this run's bytes stay in the
// file (unless a program that takes no lock wrote between or after them;
// then the file is left as it is, and the run says so). Runs on one file
// are serialised by a lock, and taking back touches only this run's bytes,
// so nothing that other runs or programs wrote is ever lost.
//
// The operating system is reached through a FileSystem record, so that a
// test can put a fake in its place that fails at a chosen byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "os.h"
#include "settings.h"

// The calls a transaction makes; each has the contract of the os.h function
// of the same name. kSystemFileSystem holds those functions.
struct FileSystem {
    FileResult (*open)(const char* path, int patience_ms, AppendFile& file, OsError& error);
    FileResult (*lock)(AppendFile& file, int patience_ms, OsError& error);
    FileResult (*append)(AppendFile& file, const char* data, std::size_t size, std::size_t& written,
                         OsError& error);
    FileResult (*sync)(AppendFile& file, OsError& error);
    FileResult (*length)(AppendFile& file, std::uint64_t& length, OsError& error);
    FileResult (*cut_back)(AppendFile& file, std::uint64_t length, OsError& error);
    FileResult (*remove)(AppendFile& file, OsError& error);
    void (*close)(AppendFile& file);
    int (*stop_request)();
    FileResult (*file_space)(const AppendFile& file, FileSpace& space, OsError& error);
    FileResult (*file_size_limit)(std::uint64_t& limit, OsError& error);
};

extern const FileSystem kSystemFileSystem;

// How taking back this run's bytes after a failure or a stop went.
enum class TakeBack {
    done,        // none of this run's bytes stay, and every other byte does
    failed,      // the system refused; `restore_error` says why
    mixed,       // another program wrote to the file meanwhile, between or
                 // after this run's bytes, so they were left where they are
    left_empty,  // the file this run created is empty but stays, because
                 // another program has it open (Windows)
};

struct AppendResult {
    FileResult status = FileResult::ok;  // ok, failed or stopped
    const char* step = "";               // failed: "open", "lock", "check", "write" or "sync"
    OsError error = 0;                   // failed: the system's reason
    const char* reason = nullptr;        // failed: the program's own reason instead
    std::string refusal;                 // failed at "check": why the copy cannot fit
    int stop_request = 0;                // stopped: the request
    TakeBack taken_back = TakeBack::done;
    OsError restore_error = 0;  // TakeBack::failed: the system's reason
};

// After how many passes of opening and locking, each finding that the name
// has come to mean another file, a run gives up.
constexpr int kLockAttempts = 100;

// How long a wait for the file goes on before it is told, in milliseconds.
constexpr int kSilentWaitMs = 1000;

// Appends one copy for `settings` to `path` (creating the file if missing)
// while holding the lock, then flushes it to stable storage. The stop
// request is looked at after every write call, whole or short, while
// waiting for the file or the lock, and before each new try to open it.
//
// A wait for the file or its lock that lasts longer than kSilentWaitMs is
// told once, in one line on `err`: "rowgen: waiting for PATH, which another
// program has locked" (or "...for another program to let go of PATH", or
// "...for a program to open PATH for reading" for a FIFO). Nothing else is
// printed.
//
// Once the lock is held, and before the first byte, a copy that cannot fit
// by the system's figures is refused (copy_refusal in space_check.h): the
// result is failed at step "check", with `refusal` saying why.
//
// Returns ok when the copy is complete and synced; failed with the step and
// the reason (the system's, or the program's own: when the name came to mean
// another file kLockAttempts times); stopped with the request. After failed
// or stopped, this run's bytes are taken back as `taken_back` tells: the
// file is cut back to where they began when they are one range at its end,
// and removed when this run created it and it is then empty; bytes of
// another program are never taken. A file that could not be opened or
// locked is not touched. Throws std::bad_alloc, before opening anything,
// when there is no memory for the buffer.
AppendResult append_definition(const char* path, const GeneratorSettings& settings,
                               const FileSystem& fs, std::ostream& err);

// Menu option 6. Shows an empty line, "Generating..." and an empty line on
// `out` (show() in console.h: a failure throws ConsoleError before any file
// is opened), then catches stop requests while it appends one copy to
// kDefinitionFileName. After a failure or a stop they have their usual
// effect again as soon as the file is restored, before any line is written
// to `err`; after success they stay caught (and ignored) until the process
// ends, so that none turns a complete copy into a death by signal.
//
// Returns 0 when the copy is complete and on stable storage. Returns 1 when
// the file could not be opened, locked, written or synced, after one line
// on `err`: "rowgen: cannot STEP Example.ini: REASON". After a stop request
// it prints "rowgen: stopped by REQUEST while writing Example.ini" and ends
// the process by that request (os_end_by_stop_request); it does not return.
// A copy that cannot fit is refused before its first byte with one line
// instead, such as "rowgen: Example.ini needs 4.2 GB more, but only 1.1 GB
// are free" (or "... would grow to 5.3 GB, but the file size limit is
// 4.2 GB"), and returns 1.
// Either way a further line tells when this run's bytes could not all be
// taken back:
// - "rowgen: cannot restore Example.ini: REASON";
// - "rowgen: cannot take back this run's bytes from Example.ini: another
//   program wrote to it meanwhile" (the file is left as it is);
// - "rowgen: this run's bytes are gone from Example.ini, but the empty file
//   stays: another program has it open".
// A stop request that came while a failed run took back its bytes ends the
// process too, after the lines.
int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err);
