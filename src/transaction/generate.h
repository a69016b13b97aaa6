// Menu option 6 as a whole, once the dialogue has shown its lines: the
// transaction run with stop requests caught, then its outcome told and the
// run ended as it calls for.
#pragma once

#include <ostream>

#include "definition/settings.h"
#include "platform/environment.h"

// Catches stop requests while it appends one copy to kDefinitionFileName
// (append_definition), with its progress where standard error is a
// terminal, then tells the outcome on `err` (outcome.h) and returns the exit
// status. After a failure or a stop the requests have their usual effect
// again as soon as the file is restored, before any line is written; a
// stopped run ends the process by its request after its lines
// (Stops::end_by) and returns only where the system could not end it so.
// After success they stay caught (and ignored) until the process ends, so
// that none turns a complete copy into a death by signal.
int generate_definition_file(const Environment& env, const GeneratorSettings& settings,
                             std::ostream& err);
