#pragma once
// Events of the application's life, reported to the program's lifecycle callback.

#include <string>

namespace platform {

enum class RunEventKind {
    Ready,
    Reopen,
    ExitRequested,
    Exit,
    WindowEvent,
    WebviewEvent,
    MenuEvent,
    MainEventsCleared,
};

struct RunEvent {
    explicit RunEvent(RunEventKind event_kind) : kind(event_kind) {}
    RunEventKind kind;
    bool has_visible_windows = false;  // reopen only
    std::string label;                 // window, webview or menu item concerned, if any
};

}  // namespace platform
