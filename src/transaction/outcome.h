// What the user is told when option 6 ends, and the exit status: a pure
// function of the transaction's result, so that every line it can print is
// tested without a system behind it. Each line is reported after "rowgen: ".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "definition/settings.h"
#include "transaction/file_transaction.h"

struct Outcome {
    std::vector<std::string> lines;  // for standard error, without "rowgen: "
    int status = 0;                  // the exit status, when the process is not ended
    StopRequest end_by;              // the request that ends the process, after the lines
};

// How a message names a stop request: the signal with its number and the
// system's name for it, or the console event.
std::string stop_request_name(const StopRequest& request);

// A complete copy: status 0, and with `full_path` (standard error is a
// terminal, where a person watches) one line that says how many object
// lines and bytes went where; none for a script. Then, for a person and a
// script alike, where the folder that holds the entry of `file` could not be
// flushed (result.folder_unsynced), one line that names `folder`, its path
// as the user should see it, and the system's reason.
Outcome success_outcome(const AppendResult& result, const GeneratorSettings& settings,
                        const std::string& full_path, std::string_view file = {},
                        std::string_view folder = {});

// A failed or stopped copy of `file`: first the line that says why (the
// step that failed and the reason, the refusal of a copy that cannot fit,
// the stop request and where the run was: waiting, holding the lock with
// nothing written, or writing; or, for a failure that names no step, that
// the copy ended without a reason, a fault of the program's own), then one
// more when this run's bytes could not all be taken back, for each way
// that TakeBack names. Status 1. A stopped run is ended by its request; a
// failed one by `later`, a request that came while it took back its bytes,
// if any.
Outcome failure_outcome(const AppendResult& result, std::string_view file,
                        const StopRequest& later);
