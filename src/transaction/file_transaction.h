// Menu option 6 as a transaction: one whole copy of the definition file is
// appended and on stable storage, or none of this run's bytes stay in the
// file (unless a program that takes no lock wrote between or after them;
// then the file is left as it is, and the run says so). Runs on one file
// are serialised by a lock, and taking back touches only this run's bytes,
// so nothing that other runs or programs wrote is ever lost.
//
// Every rule of the transaction lives here, the same on every system: how
// long a wait stays silent, how often a moved name is opened again, what a
// wait and a failure tell, which bytes are this run's and what is taken
// back. The system is reached through a FileSystem table of single-shot
// calls (os.h), so that a test can put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "os.h"
#include "definition/settings.h"

// The calls a transaction makes. Each has the contract of the os.h function
// of the same name and is given `context`; now_ms reads a steady clock in
// milliseconds. system_file_system() gives the real ones.
struct FileSystem {
    void* context;
    FileResult (*open)(void* context, const char* path, AppendFile& file, OsError& error);
    FileResult (*try_lock)(void* context, AppendFile& file, OsError& error);
    InheritedLock (*inherited_lock)(void* context, const AppendFile& file, OsError& error);
    FileResult (*check_named)(void* context, AppendFile& file, std::uint64_t& length,
                              OsError& error);
    FileResult (*append)(void* context, AppendFile& file, const char* data, std::size_t size,
                         std::size_t& written, std::uint64_t& end, OsError& error);
    bool (*pause)(void* context, const AppendFile* file, int milliseconds);
    std::int64_t (*now_ms)(void* context);
    FileResult (*sync)(void* context, AppendFile& file, OsError& error);
    FileResult (*sync_directory)(void* context, AppendFile& file, OsError& error);
    FileResult (*length)(void* context, AppendFile& file, std::uint64_t& length, OsError& error);
    FileResult (*cut_back)(void* context, AppendFile& file, std::uint64_t length, OsError& error);
    FileResult (*remove_unshared)(void* context, AppendFile& file, OsError& error);
    void (*close)(void* context, AppendFile& file);
    int (*stop_request)(void* context);
    FileResult (*file_space)(void* context, const AppendFile& file, FileSpace& space,
                             OsError& error);
    FileResult (*file_size_limit)(void* context, std::uint64_t& limit, OsError& error);
};

// The operating system's own calls (os.h); the context is unused.
FileSystem system_file_system();

// How taking back this run's bytes after a failure or a stop went.
enum class TakeBack {
    done,        // none of this run's bytes stay, and every other byte does
    failed,      // the system refused; `restore_error` says why
    mixed,       // another program wrote to the file meanwhile, between or
                 // after this run's bytes, so they were left where they are
    unplaced,    // the system could not say where some of this run's bytes
                 // landed, so none were taken back; `restore_error` says why
    left_empty,  // the file this run created is empty but stays, because
                 // another program has it open
};

// Where the transaction was when it failed or was stopped.
enum class Phase {
    waiting,  // for the file or its lock: nothing of this run's was written
    writing,  // the copy, or its flush to stable storage
};

enum class AppendStatus {
    ok,       // the copy is complete and on stable storage
    failed,   // the system or the program's own rule refused a step
    stopped,  // a stop request ended the transaction
};

struct AppendResult {
    AppendStatus status = AppendStatus::ok;
    Phase phase = Phase::waiting;
    const char* step = "";  // failed: "open", "lock", "check", "write" or "sync"
    OsError error = 0;      // failed: the system's reason
    std::string reason;     // failed: the program's own reason instead, when not empty
    std::string refusal;    // failed at "check": why the copy cannot fit
    int stop_request = 0;   // stopped: the request
    TakeBack taken_back = TakeBack::done;
    OsError restore_error = 0;  // TakeBack::failed or unplaced: the system's reason
};

// After how many times of finding that the name has moved (gone) a run
// gives up: a dangling symbolic link, or a name that another program keeps
// replacing, would otherwise keep it going for ever.
constexpr int kNameAttempts = 100;

// How long a wait goes on before it is told, and how long each pause of a
// wait lasts, in milliseconds.
constexpr int kSilentWaitMs = 1000;
constexpr int kPauseMs = 10;

// Appends one copy for `settings` to `path` (creating the file if missing)
// while holding the lock, then flushes it to stable storage, and the
// directory entry too when the file was empty when the lock was taken. The
// stop request is looked at after every write call, whole or short, and in
// every pause of a wait.
//
// Waits have no end but a stop request. Each kind is told once, in one line
// on `err`, when it has lasted kSilentWaitMs:
// - "rowgen: waiting for PATH, which another program has locked", with
//   " (rowgen could not check whether the command that started it holds the
//   lock: REASON)" when that check failed;
// - "rowgen: waiting for another program to let go of PATH";
// - "rowgen: waiting for a program to open PATH for reading" (a FIFO);
// - "rowgen: waiting for a program to read PATH" (a full FIFO).
// Nothing else is printed.
//
// Once the lock is held, and before the first byte, a copy that cannot fit
// by the system's figures is refused (copy_refusal in space_check.h): the
// result is failed at step "check", with `refusal` saying why.
//
// A lock held through a descriptor that this process inherited counts as
// this run's when it is exclusive (`flock PATH rowgen`), and is never
// released here. When it is shared, it can never become this run's and
// whoever holds it waits for this run: the run fails at once with a reason
// that says how to wrap rowgen instead.
//
// Returns ok when the copy is complete and synced; failed with the step and
// the reason (the system's, or the program's own: the name moved
// kNameAttempts times; the inherited shared lock); stopped with the request
// and the phase it came in. After a failure or a stop, this run's bytes are taken
// back as `taken_back` tells: the file is cut back to where they began when
// they are one range at its end; bytes of another program are never taken.
// A file this run created and emptied stays unless the system proves that
// no other program has it open (os_remove_unshared). A file that could not
// be opened or locked is not touched. Throws std::bad_alloc, before opening
// anything, when there is no memory for the buffer.
//
// With `show_progress` (standard error is a terminal), a copy that takes
// longer than kQuietCopyMs shows how far it has got on one line of `err`,
// drawn again a few times a second and rubbed out when the copy is done or
// taken back, before any other line (progress.h).
AppendResult append_definition(const char* path, const GeneratorSettings& settings,
                               const FileSystem& fs, std::ostream& err, bool show_progress);

// Menu option 6. Shows an empty line, "Generating..." and an empty line on
// `out` (show() in console.h: a failure throws ConsoleError before any file
// is opened), then catches stop requests while it appends one copy to
// kDefinitionFileName, showing its progress when standard error is a
// terminal (os_error_is_terminal). After a failure or a stop they have their usual
// effect again as soon as the file is restored, before any line is written
// to `err`; after success they stay caught (and ignored) until the process
// ends, so that none turns a complete copy into a death by signal.
//
// Returns 0 when the copy is complete and on stable storage. Returns 1 when
// the file could not be opened, locked, written or synced, after one line
// on `err`: "rowgen: cannot STEP Example.ini: REASON". After a stop request
// it prints "rowgen: stopped by REQUEST while waiting for Example.ini" (or
// "while writing Example.ini" once it had the lock) and ends the process by
// that request (os_end_by_stop_request); it does not return. A copy that
// cannot fit is refused before its first byte with one line instead, such
// as "rowgen: Example.ini needs 4.2 GB more, but only 1.1 GB are free" (or
// "... would grow to 5.3 GB, but the file size limit is 4.2 GB"), and
// returns 1. Either way a further line tells when this run's bytes could
// not all be taken back:
// - "rowgen: cannot restore Example.ini: REASON";
// - "rowgen: cannot take back this run's bytes from Example.ini: another
//   program wrote to it meanwhile" (the file is left as it is);
// - "rowgen: cannot take back this run's bytes from Example.ini: the
//   system could not say where they landed: REASON" (likewise);
// - "rowgen: this run's bytes are gone from Example.ini, but the empty file
//   stays: another program has it open".
// A stop request that came while a failed run took back its bytes ends the
// process too, after the lines.
int generate_definition_file(const GeneratorSettings& settings, std::ostream& out,
                             std::ostream& err);
