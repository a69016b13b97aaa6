// Console control events (Ctrl-C, Ctrl-Break, closing the console, logoff,
// shutdown) as the stop requests of this program: ended at once before the
// file is touched, noted while it is, and waited for; and the clock.

#include <algorithm>
#include <atomic>

#include "platform/win32/win32_system.h"

namespace {

// The first console control event noted, plus one (CTRL_C_EVENT is 0). The
// handler runs on a thread of its own, so the flag is atomic rather than
// volatile.
std::atomic<int> first_event{0};

// Set when a stop request is noted, so that a pause or a write that waits
// for it ends at once; made when the requests are first caught.
std::atomic<HANDLE> noted{nullptr};

// True while stop requests are caught and noted (catch_requests to
// release_requests).
std::atomic<bool> catching{false};

bool is_stop_event(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
           event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Before the file is touched nothing needs taking back: Ctrl-C and
// Ctrl-Break end the process at once, with the status a console program
// has when the system ends it (the system's own handler might exit with 0).
BOOL WINAPI end_at_stop_event(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return FALSE;  // the system's own handling for the other events
}

BOOL WINAPI note_stop_event(DWORD event) {
    if (!is_stop_event(event)) {
        return FALSE;
    }
    int none = 0;
    first_event.compare_exchange_strong(none, static_cast<int>(event) + 1);
    const HANDLE signalled = noted.load();
    if (signalled != nullptr) {
        SetEvent(signalled);
    }
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        return TRUE;  // the program goes on, takes its bytes back and ends
    }
    // Closing the console, logoff and shutdown end the process as soon as
    // this handler returns. So it never does: the main thread takes back
    // its bytes and ends the process itself, or finishes its copy first
    // (the system gives it a few seconds).
    for (;;) {
        Sleep(INFINITE);
    }
}

class Win32Stops final : public Stops {
  public:
    Win32Stops() {
        // Ctrl-C ignored at start (a process group started so) never reaches
        // a handler, so it stays ignored; Ctrl-Break cannot be ignored that way.
        SetConsoleCtrlHandler(end_at_stop_event, TRUE);
    }

    void catch_requests() override {
        // The event exists before the handler can look for it.
        if (noted.load() == nullptr) {
            noted.store(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        }
        // Handlers are called last added first: this one answers before
        // end_at_stop_event can end the process.
        SetConsoleCtrlHandler(note_stop_event, TRUE);
        catching.store(true);
    }

    void release_requests() override {
        catching.store(false);
        SetConsoleCtrlHandler(note_stop_event, FALSE);
    }

    StopRequest request() override {
        const int noted_event = first_event.load();
        if (noted_event == 0) {
            return {};
        }
        const auto event = static_cast<DWORD>(noted_event - 1);
        StopRequest request;
        request.number = static_cast<int>(event);
        switch (event) {
            case CTRL_C_EVENT:
                request.kind = StopRequest::Kind::interrupt_key;
                break;
            case CTRL_BREAK_EVENT:
                request.kind = StopRequest::Kind::break_key;
                break;
            case CTRL_CLOSE_EVENT:
                request.kind = StopRequest::Kind::console_closed;
                break;
            case CTRL_LOGOFF_EVENT:
                request.kind = StopRequest::Kind::logoff;
                break;
            default:
                request.kind = StopRequest::Kind::shutdown;  // the only event left that is noted
                break;
        }
        return request;
    }

    void end_by(const StopRequest&) override {
        // As a console program ends when Ctrl-C is left to the system.
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }

    std::int64_t now_ms() override {
        return static_cast<std::int64_t>(GetTickCount64());
    }

    void pause(int milliseconds) override {
        win32::pause(milliseconds);
    }
};

}  // namespace

HANDLE win32::stop_event() {
    return noted.load();
}

bool win32::stop_requests_caught() {
    return catching.load();
}

void win32::pause(int milliseconds) {
    if (first_event.load() != 0) {
        return;
    }
    const auto wait = static_cast<DWORD>(std::max(milliseconds, 0));
    const HANDLE signalled = noted.load();
    if (signalled != nullptr) {
        WaitForSingleObject(signalled, wait);
    } else {
        Sleep(wait);
    }
}

Stops& win32::stops() {
    static Win32Stops stops;
    return stops;
}
