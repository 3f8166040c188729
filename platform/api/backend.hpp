#pragma once
// The toolkit's side of the application: a small set of hooks that the framework's core calls.
// platform/backends/gtk implements it for the product, platform/backends/headless for tests.
// Every hook runs on the main thread unless its comment says otherwise.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/app_context.hpp"
#include "platform/api/backend_host.hpp"
#include "platform/api/menu.hpp"

namespace platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct SavePanelRequest {
    std::string default_name;
    std::vector<FileFilter> filters;
};

struct OpenPanelRequest {
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> title;
};

// The panel's single answer: a location (a path or a URI) or nothing when cancelled.
using PanelAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

class Backend {
public:
    virtual ~Backend() = default;

    // Runs the event loop until the application ends. Before launching, the backend installs
    // `host.current_app_menu()`; when the system reports that the application has finished
    // launching, it calls `host.launch()`; each later activation is `host.emit(Reopen)`. When
    // the loop of an application that ran here has stopped, it may call `host.end_run()`
    // before it closes its windows. Returns after that: true when the application ran here
    // (the caller then runs the exit event, if it has not run), false when it only handed the
    // launch to an instance already running. Called on the thread that becomes the main thread.
    virtual bool run(BackendHost& host) = 0;

    // Any thread. False when the loop has ended; the task is then released unrun.
    virtual bool post_to_main_thread(std::function<void()> task) = 0;
    // Any thread.
    virtual bool on_main_thread() const = 0;
    // Any thread: asks the loop to stop.
    virtual void request_exit(int code) = 0;

    virtual std::expected<void, std::string> create_window(const WindowSettings& settings, std::string page_url) = 0;
    virtual bool has_window(std::string_view label) const = 0;
    virtual std::expected<void, std::string> window_unminimize(std::string_view label) = 0;
    virtual std::expected<void, std::string> window_show(std::string_view label) = 0;
    virtual std::expected<void, std::string> window_focus(std::string_view label) = 0;
    virtual std::expected<void, std::string> show_app() = 0;

    virtual std::expected<void, std::string> install_app_menu(const Menu& menu) = 0;

    // Whether a new launch of the application reopens this instance (true, the default) or
    // starts an instance of its own (false: this one is about to end).
    virtual void set_instance_unique(bool unique) = 0;

    virtual void show_save_panel(SavePanelRequest request, PanelAnswer answer) = 0;
    virtual void show_open_panel(OpenPanelRequest request, PanelAnswer answer) = 0;
};

}  // namespace platform
