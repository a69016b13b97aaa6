#include "transaction/outcome.h"

#include <algorithm>

#include "text/diagnostic.h"

std::string stop_request_name(const StopRequest& request) {
    switch (request.kind) {
        case StopRequest::Kind::signal:
            // The number stays even without a name: 64 with an empty name gives "signal 64
            // (unknown)".
            return "signal " + std::to_string(request.number) + " (" +
                   (request.name.empty() ? "unknown" : request.name) + ")";
        case StopRequest::Kind::interrupt_key:
            return "Ctrl-C";
        case StopRequest::Kind::break_key:
            return "Ctrl-Break";
        case StopRequest::Kind::console_closed:
            return "closing the console";
        case StopRequest::Kind::logoff:
            return "logoff";
        case StopRequest::Kind::shutdown:
            return "shutdown";
        // Leaves the switch for the numbered fallback below, which also catches a value outside
        // the enumerators.
        case StopRequest::Kind::none:
            break;
    }
    return "stop request " + std::to_string(request.number);
}

Outcome success_outcome(const AppendResult& result, const GeneratorSettings& settings,
                        const std::string& full_path, std::string_view file,
                        std::string_view folder) {
    Outcome outcome;
    if (!full_path.empty()) {
        const std::int32_t lines = std::max<std::int32_t>(settings.line_count, 0);
        outcome.lines.push_back("appended " + std::to_string(lines) + " object line" +
                                (lines == 1 ? "" : "s") + " (" + std::to_string(result.bytes) +
                                (result.bytes == 1 ? " byte" : " bytes") + ") to " +
                                shown_name(full_path));
    }
    if (result.folder_unsynced) {
        outcome.lines.push_back("cannot flush the folder " + shown_name(folder) + ", which holds " +
                                shown_name(file) + ": " + result.folder_error.text +
                                "; the copy is on disk, but the file's entry in the folder may "
                                "not be yet");
    }
    return outcome;
}

Outcome failure_outcome(const AppendResult& result, std::string_view file,
                        const StopRequest& later) {
    Outcome outcome;
    outcome.status = 1;
    const std::string name = shown_name(file);
    if (result.status == AppendStatus::stopped) {
        const std::string by = "stopped by " + stop_request_name(result.stop);
        switch (result.phase) {
            case Phase::waiting:
                outcome.lines.push_back(by + " while waiting for " + name);
                break;
            case Phase::locked:
                outcome.lines.push_back(by + " before anything was written to " + name);
                break;
            case Phase::writing:
                outcome.lines.push_back(by + " while writing " + name);
                break;
        }
        outcome.end_by = result.stop;
    } else if (!result.refusal.empty()) {
        outcome.lines.push_back(result.refusal);
    } else if (*result.step == '\0') {
        // A path that ended without saying why: no success is claimed.
        outcome.lines.push_back("cannot append to " + name +
                                ": the copy ended without a reason, which is a fault in rowgen");
    } else {
        outcome.lines.push_back("cannot " + std::string(result.step) + " " + name + ": " +
                                (!result.reason.empty() ? result.reason : result.error.text));
    }
    const std::string not_taken_back = "cannot take back this run's bytes from " + name + ": ";
    switch (result.taken_back) {
        case TakeBack::done:
            break;
        case TakeBack::failed:
            outcome.lines.push_back("cannot restore " + name + ": " + result.restore_error.text);
            break;
        case TakeBack::others_wrote:
            outcome.lines.push_back(not_taken_back + "another program wrote to it meanwhile");
            break;
        case TakeBack::unplaced:
            outcome.lines.push_back(
                not_taken_back +
                "the system could not say where they landed: " + result.restore_error.text);
            break;
        case TakeBack::left_empty:
            outcome.lines.push_back("this run's bytes are gone from " + name +
                                    ", but the empty file stays: another program has it open");
            break;
    }
    if (outcome.end_by.kind == StopRequest::Kind::none && later.kind != StopRequest::Kind::none) {
        outcome.end_by = later;
    }
    return outcome;
}
