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

// How a message names a stop request: "signal 2 (Interrupt)" (`signal_text`
// is the system's name of the signal, "unknown" when it has none),
// "Ctrl-C", "Ctrl-Break", "closing the console", "logoff", "shutdown".
std::string stop_request_name(const StopRequest& request, std::string_view signal_text);

// A complete copy: status 0. With `full_path` (standard error is a
// terminal, where a person watches) one line,
// "appended 3 object lines (612 bytes) to FULL_PATH"; none for a script.
Outcome success_outcome(const AppendResult& result, const GeneratorSettings& settings,
                        const std::string& full_path);

// A failed or stopped copy of `file`. First the line that says why:
// - "cannot STEP FILE: REASON" (the program's own reason, or the system's);
// - the refusal of a copy that cannot fit, as copy_refusal gives it;
// - "stopped by REQUEST while waiting for FILE", "stopped by REQUEST before
//   anything was written to FILE" (the lock was held, no byte written) or
//   "stopped by REQUEST while writing FILE".
// Then one more when this run's bytes could not all be taken back:
// - "cannot restore FILE: REASON";
// - "cannot take back this run's bytes from FILE: another program wrote to
//   it meanwhile";
// - "cannot take back this run's bytes from FILE: the system could not say
//   where they landed: REASON";
// - "this run's bytes are gone from FILE, but the empty file stays: another
//   program has it open".
// Status 1. A stopped run is ended by its request; a failed one by
// `later`, a request that came while it took back its bytes, if any.
Outcome failure_outcome(const AppendResult& result, std::string_view file,
                        const StopRequest& later);
