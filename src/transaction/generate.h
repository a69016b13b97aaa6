// Menu option 6 as a whole, once the dialogue has shown its lines: the
// transaction run with stop requests caught, then its outcome told and the
// run ended as it calls for.
#pragma once

#include <ostream>

#include "definition/settings.h"
#include "platform/environment.h"

// How a run of option 6 is to end: with `status`, or by the stop request
// `end_by` (Stops::end_by) when it has one, as the request would have ended
// it had it not been caught, so that a shell loop that sent it stops.
struct Ending {
    int status = 0;
    StopRequest end_by;
};

// Catches stop requests while it appends one copy to kDefinitionFileName
// (append_definition), with its progress where standard error is a
// terminal, then tells the outcome on `err` (outcome.h) and returns how the
// process is to end. After a failure or a stop the requests have their
// usual effect again as soon as the file is restored, before any line is
// written. After success they stay caught (and ignored), so that none turns
// a complete copy into a death by signal.
Ending generate_definition_file(const Environment& env, const GeneratorSettings& settings,
                                std::ostream& err);
