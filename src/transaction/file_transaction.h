// Menu option 6 as a transaction: one whole copy of the definition file is
// appended and on stable storage, with the name that leads to it, or none of
// this run's bytes stay in the file (unless a program that takes no lock
// wrote between or after them; then the file is left as it is, and the run
// says so). Runs on one file are serialised by a lock, and taking back
// touches only this run's bytes, so nothing that other runs or programs
// wrote is ever lost.
//
// Every rule of the transaction lives here, the same on every system: how
// long a wait stays silent, how often a moved name is opened again, which
// bytes are this run's, what is taken back and when a file goes again. The
// system is reached through the environment's single-shot calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "definition/settings.h"
#include "platform/environment.h"

// How taking back this run's bytes after a failure or a stop went.
enum class TakeBack {
    done,          // none of this run's bytes stay, and every other byte does
    failed,        // the system refused; `restore_error` says why
    others_wrote,  // another program wrote to the file meanwhile, between or
                   // after this run's bytes, so they were left where they are
    unplaced,      // the system could not say where some of this run's bytes
                   // landed, so none were taken back; `restore_error` says why
    left_empty,    // the file this run created is empty but stays, because
                   // another program has it open
};

// Where the transaction was when it failed or was stopped.
enum class Phase {
    waiting,  // for the file or its lock
    locked,   // the lock is held, but no byte is written yet
    writing,  // the copy, or its flush to stable storage
};

enum class AppendStatus {
    failed,   // the system or the program's own rule refused a step
    ok,       // the copy is complete and on stable storage
    stopped,  // a stop request ended the transaction
};

// A result starts out failed with no step: only the path that reached the
// end of the copy and its sync makes it ok, so a path that stops without
// saying why can never read as success. Failed with an empty `step` is the
// program's own fault, told as such.
struct AppendResult {
    AppendStatus status = AppendStatus::failed;
    Phase phase = Phase::waiting;
    const char* step = "";  // failed: "open", "lock", "check", "write" or "sync"; "" for none
    SystemError error;      // failed: the system's reason...
    std::string reason;     // ... or the program's own, when not empty
    std::string refusal;    // failed at "check": why the copy cannot fit
    StopRequest stop;       // stopped: the request
    TakeBack taken_back = TakeBack::done;
    SystemError restore_error;  // TakeBack::failed or unplaced: the system's reason
    std::uint64_t bytes = 0;    // ok: the copy's length
    // ok: the folder that holds the file's entry could not be flushed (a
    // drop box that this user may not open, a system that cannot sync a
    // folder): `folder` names it as File::folder does, `folder_error` says why.
    bool folder_unsynced = false;
    std::string folder;
    SystemError folder_error;
};

// After how many times of finding that the name has moved a run gives up:
// a name that another program keeps replacing would otherwise keep it going
// for ever.
constexpr int kNameAttempts = 100;

// How long a wait goes on before it is told, in milliseconds.
constexpr int kSilentWaitMs = 1000;

// A wait pauses kFirstPauseMs first and twice as long each time after, up
// to kLongestPauseMs: a lock that another run holds for a moment is taken
// at once, and a hundred runs waiting for one that is held for minutes
// cost next to nothing. A stop request ends any pause at once.
constexpr int kFirstPauseMs = 10;
constexpr int kLongestPauseMs = 100;

// A copy into a regular file that is at least this long has its bytes sent
// on to the device as it goes, each time the file passes a multiple of it,
// instead of all at the sync: the copy then never holds more than a few of
// these in memory, and the sync finds little left to do. Shorter ones, the
// usual runs, never ask. 1 MiB was slower on a disk; tmpfs does not care.
constexpr std::uint64_t kWriteBackBytes = std::uint64_t{8} << 20;

// Appends one copy for `settings` to `path` (creating the file if missing)
// while holding the lock, then flushes it to stable storage together with
// the folder that holds the file's entry, whoever made the file: a name
// that another program made, or replaced, may not be on the disk yet.
// Where this user may not open the folder (a drop box) or the system cannot
// sync one, the copy is still complete and synced, and the result is ok with
// `folder_unsynced` set: the entry is as safe as the system makes it.
//
// A copy of at least kWriteBackBytes into a regular file asks the system to
// start writing each kWriteBackBytes of the file it fills (from where the
// last ask ended, up to the multiple just reached) as it goes. That is a
// hint and no more: what came of it is not looked at, and the sync is what
// makes the copy safe.
//
// The stop request is looked at before the first write, after every write
// call, whole or short, and in every pause of a wait.
//
// Waits have no end but a stop request. Each kind (another program letting
// go of the file, a FIFO without a reader, the lock, a full FIFO) is told
// once, in one line on standard error, when it has lasted kSilentWaitMs.
//
// Once the lock is held, and before the first byte, a copy that cannot fit
// by the system's figures is refused (copy_refusal in space_check.h): the
// result is failed at step "check", with `refusal` saying why.
//
// A lock held through a descriptor that this process inherited counts as
// this run's when it is exclusive (`flock PATH rowgen`), and is never
// released here. When it is shared, it can never become this run's and
// whoever holds it waits for this run: the run fails at once. It is looked
// for once per wait for the lock.
//
// A name that cannot be opened is looked at once: a folder, or a symbolic
// link whose target does not exist (where the system can tell one: not on
// Windows, whose links need rights that few users have), fails at once with
// a reason that says so; a file that is being removed (Windows) is waited
// for. A link is not followed to create its target, as that could create a
// file anywhere the link's owner chose.
//
// Returns ok when the copy is complete and synced; failed with the step and
// the reason (or with no step when a path ended without one: a fault of
// the program's own); stopped with the request and the phase it came in.
// After a failure or a stop, this run's bytes are taken back as
// `taken_back` tells: the file is cut back to where they began when they
// are one range at its end; bytes of another program are never taken. A
// file this run created and emptied goes again only where the system
// proves that no other program has it open. A file that could not be
// opened or locked is not touched. Throws std::bad_alloc, before opening
// anything, when there is no memory for the buffer.
//
// With `show_progress`, a copy that takes longer than kQuietCopyMs shows
// how far it has got on one line of standard error (progress.h), fitted to
// `columns`, and rubs it out before any other line and at the end.
//
// Until the file is let go, nothing written to standard error holds up the
// run or the file, before the lock as after it: a line (a wait's among them)
// that a terminal stopped by Ctrl-S or a pipe that nobody reads does not
// take waits at most kStopWriteGraceMs (console.h), no longer than one pause
// of a wait, and is then given up, so that a waiting run takes its turn when
// it comes; a redraw of the progress line that the terminal does not take at
// once is dropped.
AppendResult append_definition(const Environment& env, const char* path,
                               const GeneratorSettings& settings, bool show_progress, int columns);
