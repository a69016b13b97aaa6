// Every line that option 6 can end with, and the status and the request
// that end the process after it.

#include "transaction/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.h"

namespace {

// An empty name stands for a signal whose name is not known: signal(64) has to come out as "signal
// 64 (unknown)".
StopRequest signal(int number, std::string name = "") {
    return {StopRequest::Kind::signal, number, std::move(name)};
}

// Builds a run that failed at `step`, the verb of the line: "write" gives "cannot write
// Example.ini: ...". A reason that is not empty replaces the error's text, so "it is a folder" is
// told and "Is a directory" is not. The error number is the same for every case and shows up in no
// expected line.
AppendResult failed(const char* step, std::string error_text, std::string reason = "") {
    AppendResult result;
    result.status = AppendStatus::failed;
    result.step = step;
    result.error = {28, std::move(error_text)};
    result.reason = std::move(reason);
    return result;
}

// The phase picks the words after the request's name: waiting for the file, before anything was
// written to it, or while writing it.
AppendResult stopped(Phase phase, StopRequest request) {
    AppendResult result;
    result.status = AppendStatus::stopped;
    result.phase = phase;
    result.stop = std::move(request);
    return result;
}

// Wraps a failed or a stopped result, since either kind of run may have bytes to take back. The
// first line stays as it was and a second one follows. The reason ends that second line for
// `failed` and `unplaced`; the cases for `others_wrote` and `left_empty` give none.
AppendResult taken_back(AppendResult result, TakeBack how, std::string reason = "") {
    result.taken_back = how;
    result.restore_error = {5, std::move(reason)};
    return result;
}

// Only a signal shows its number. The other kinds carry various numbers here to prove that their
// names don't depend on it.
TEST(StopRequestName, NamesEachKindAsTheUserKnowsIt) {
    struct Case {
        StopRequest request;
        const char* name;
    };
    const Case cases[] = {
        {signal(2, "Interrupt"), "signal 2 (Interrupt)"},
        {signal(64), "signal 64 (unknown)"},
        {{StopRequest::Kind::interrupt_key, 0, ""}, "Ctrl-C"},
        {{StopRequest::Kind::break_key, 1, ""}, "Ctrl-Break"},
        {{StopRequest::Kind::console_closed, 2, ""}, "closing the console"},
        {{StopRequest::Kind::logoff, 5, ""}, "logoff"},
        {{StopRequest::Kind::shutdown, 6, ""}, "shutdown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stop_request_name(c.request), c.name);
    }
}

TEST(FailureOutcome, TellsWhyAndWhatWasNotTakenBackWithStatusOne) {
    AppendResult refused;
    refused.status = AppendStatus::failed;
    refused.step = "check";
    refused.refusal = "Example.ini needs 4.2 GB more, but only 1.1 GB are free";
    struct Case {
        const char* name;
        AppendResult result;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"the system's reason",
         failed("write", "No space left on device"),
         {"cannot write Example.ini: No space left on device"}},
        {"the program's own reason",
         failed("open", "Is a directory", "it is a folder"),
         {"cannot open Example.ini: it is a folder"}},
        {"a lock refused",
         failed("lock", "", "it was removed or replaced every time"),
         {"cannot lock Example.ini: it was removed or replaced every time"}},
        {"a copy that cannot fit",
         refused,
         {"Example.ini needs 4.2 GB more, but only 1.1 GB are free"}},
        {"stopped while waiting",
         stopped(Phase::waiting, signal(15, "Terminated")),
         {"stopped by signal 15 (Terminated) while waiting for Example.ini"}},
        {"stopped with the lock held",
         stopped(Phase::locked, {StopRequest::Kind::interrupt_key, 0, ""}),
         {"stopped by Ctrl-C before anything was written to Example.ini"}},
        {"stopped while writing",
         stopped(Phase::writing, {StopRequest::Kind::break_key, 0, ""}),
         {"stopped by Ctrl-Break while writing Example.ini"}},
        {"the restore failed",
         taken_back(failed("sync", "Input/output error"), TakeBack::failed,
                    "Read-only file system"),
         {"cannot sync Example.ini: Input/output error",
          "cannot restore Example.ini: Read-only file system"}},
        {"another program wrote among this run's bytes",
         taken_back(stopped(Phase::writing, signal(2, "Interrupt")), TakeBack::others_wrote),
         {"stopped by signal 2 (Interrupt) while writing Example.ini",
          "cannot take back this run's bytes from Example.ini: another program wrote to it "
          "meanwhile"}},
        {"nobody knows where the bytes landed",
         taken_back(failed("write", "Disk quota exceeded"), TakeBack::unplaced, "Illegal seek"),
         {"cannot write Example.ini: Disk quota exceeded",
          "cannot take back this run's bytes from Example.ini: the system could not say where "
          "they landed: Illegal seek"}},
        // A path that ended without naming a step: never success, and
        // nothing said of a step that was not taken.
        {"a result that no path finished",
         AppendResult{},
         {"cannot append to Example.ini: the copy ended without a reason, which is a fault in "
          "rowgen"}},
        {"the emptied file stays",
         taken_back(stopped(Phase::writing, {StopRequest::Kind::console_closed, 0, ""}),
                    TakeBack::left_empty),
         {"stopped by closing the console while writing Example.ini",
          "this run's bytes are gone from Example.ini, but the empty file stays: another program "
          "has it open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = failure_outcome(c.result, "Example.ini", StopRequest{});
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.end_by.kind, c.result.status == AppendStatus::stopped
                                           ? c.result.stop.kind
                                           : StopRequest::Kind::none);
    }
}

// Only the path that reached the end makes a result a success: one that
// no path finished reads as a failure, which the run tells and exits 1 for.
TEST(FailureOutcome, AResultIsAFailureUntilAPathSaysOtherwise) {
    EXPECT_EQ(AppendResult{}.status, AppendStatus::failed);
    EXPECT_STREQ(AppendResult{}.step, "");
}

// A request that came while a failed run took back its bytes ends the
// process after the lines; a stopped run is ended by its own request, not
// by a later one.
TEST(FailureOutcome, EndsByTheRequestThatStoppedItOrCameLater) {
    const Outcome late =
        failure_outcome(failed("write", "No space left on device"), "Example.ini", signal(15));
    // The later request changes only how the process ends; it adds no line and no words to the
    // failure's.
    EXPECT_EQ(late.lines,
              std::vector<std::string>{"cannot write Example.ini: No space left on device"});
    EXPECT_EQ(late.end_by.kind, StopRequest::Kind::signal);
    EXPECT_EQ(late.end_by.number, 15);

    const Outcome first =
        failure_outcome(stopped(Phase::writing, signal(2, "Interrupt")), "Example.ini", signal(15));
    // Both requests are signals, so the kind could not tell them apart: 2 is the one that stopped
    // the run, 15 the later one.
    EXPECT_EQ(first.end_by.number, 2);
}

// The count comes from the settings and the bytes from the result. Only a count of 1 takes the
// singular, and a negative one is told as 0. An empty path asks for silence: no lines, yet still
// status 0.
TEST(SuccessOutcome, CountsTheLinesAndBytesForAPersonAndSaysNothingToAScript) {
    struct Case {
        std::int32_t line_count;
        std::uint64_t bytes;
        const char* full_path;
        std::vector<std::string> lines;
    };
    // Control bytes in a path come out as visible text, a newline as the four characters \x0a, so
    // the outcome keeps one line. The backslashes of a Windows path pass unchanged.
    const Case cases[] = {
        {3, 612, "/x/Example.ini", {"appended 3 object lines (612 bytes) to /x/Example.ini"}},
        {1, 290, "/x/Example.ini", {"appended 1 object line (290 bytes) to /x/Example.ini"}},
        {0,
         254,
         "C:\\maps\\Example.ini",
         {"appended 0 object lines (254 bytes) to C:\\maps\\Example.ini"}},
        {-5, 254, "/x/Example.ini", {"appended 0 object lines (254 bytes) to /x/Example.ini"}},
        // A folder named to retitle the window, turn the text red and forge
        // a second line of rowgen's: one line, and nothing acts.
        {1,
         290,
         "/x\x1b]0;PWNED\x07\x1b[31mRED\nrowgen: FAKE/Example.ini",
         {"appended 1 object line (290 bytes) to "
          "/x\\x1b]0;PWNED\\x07\\x1b[31mRED\\x0arowgen: FAKE/Example.ini"}},
        {3, 612, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line_count);
        GeneratorSettings settings;
        settings.line_count = c.line_count;
        AppendResult result;
        result.bytes = c.bytes;
        const Outcome outcome = success_outcome(result, settings, c.full_path);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.status, 0);
        // success_outcome() is given no stop request, so the process must end by its status alone.
        EXPECT_EQ(outcome.end_by.kind, StopRequest::Kind::none);
    }
}

// A folder that could not be flushed is told to a person and a script
// alike, after the closing line, with the folder's name made harmless; the
// run still succeeds.
TEST(SuccessOutcome, NamesAFolderThatCouldNotBeFlushed) {
    struct Case {
        const char* full_path;
        const char* folder;
        std::vector<std::string> lines;
    };
    const std::string told =
        expected::folder_not_flushed("/x/drop\\x1b[31m", "Example.ini", "Permission denied");
    const Case cases[] = {
        {"", "/x/drop\x1b[31m", {told}},
        {"/x/Example.ini",
         "/x/drop\x1b[31m",
         {"appended 3 object lines (612 bytes) to /x/Example.ini", told}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.full_path);
        GeneratorSettings settings;
        settings.line_count = 3;
        AppendResult result;
        result.bytes = 612;
        result.folder_unsynced = true;
        result.folder_error = {13, "Permission denied"};
        const Outcome outcome =
            success_outcome(result, settings, c.full_path, "Example.ini", c.folder);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.status, 0);
    }
}

}  // namespace
