#include "transaction/generate.h"

#include <string>

#include "definition/definition_file.h"
#include "text/diagnostic.h"
#include "transaction/file_transaction.h"
#include "transaction/outcome.h"

Ending generate_definition_file(const Environment& env, const GeneratorSettings& settings,
                                std::ostream& err) {
    env.stops.catch_requests();
    const bool at_terminal = env.streams.is_terminal(StandardStream::error);
    const AppendResult result =
        append_definition(env, kDefinitionFileName, settings, at_terminal,
                          at_terminal ? env.streams.terminal_width(StandardStream::error) : 0);
    // A complete copy ends the run in success: no request may turn it into
    // a death by signal, which would say that the copy is not there.
    Outcome outcome;
    if (result.status == AppendStatus::ok) {
        std::string full_path;
        if (at_terminal && !env.files.full_path(kDefinitionFileName, full_path)) {
            full_path = kDefinitionFileName;
        }
        // The folder by its full path where the system can give one: the
        // current folder's own name says nothing.
        std::string folder;
        if (result.folder_unsynced && !env.files.full_path(result.folder.c_str(), folder)) {
            folder = result.folder;
        }
        outcome = success_outcome(result, settings, full_path, kDefinitionFileName, folder);
    } else {
        // The file is restored: from here on nothing, not even a standard
        // error that is a full pipe, may keep a signal from ending the
        // process. A request that came while a failed run took back its
        // bytes ends the process as well: the shell loop that sent it
        // should stop.
        env.stops.release_requests();
        outcome = failure_outcome(result, kDefinitionFileName, env.stops.request());
    }
    for (const std::string& line : outcome.lines) {
        report(err, line);
    }
    return {outcome.status, outcome.end_by};
}
