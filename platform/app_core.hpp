#pragma once
// The shared state of a built application, seen by the backends and the plug-ins' internals.
// Program code reaches it only through AppHandle.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.hpp"
#include "platform/runtime.hpp"
#include "platform/state_store.hpp"

namespace platform {

// One message from a page's bridge script, with its sender as the shell knows it.
struct PageMessage {
    CallOrigin origin;
    std::string message;                            // header line, "\n", argument JSON text
    std::optional<std::vector<std::uint8_t>> bytes;  // a raw byte body, when the page sent one
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    AppContext context;
    std::unique_ptr<Backend> backend;
    StateStore state;
    std::unique_ptr<Runtime> runtime;
    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler handler;
    SetupHook setup;
    RunCallback on_event;
    std::string invocation_key;
    // The user database's home folder; replaceable so tests can simulate a machine without one.
    std::function<std::optional<std::string>()> user_database_home;

    std::mutex menu_mutex;
    std::optional<Menu> app_menu;

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // Called by the backend when the system has finished launching: creates the configured
    // windows, runs the asset provider's setup and the setup hook, then reports ready. A window
    // or setup failure is fatal.
    void launch();
    // Hands an event to the program's lifecycle callback.
    void emit(RunEvent event);
    // The exit event; runs once.
    void exit_event();

    // The check and routing of one page message. Without the right invocation key it is
    // dropped unanswered.
    void handle_page_message(PageMessage message, CommandReply reply);

    // The plug-ins' scripts for the top frame of every page, in registration order. They
    // reach the shell through the page-side bridge, window.__bridge.invoke(command, args).
    std::vector<std::string> page_scripts() const;

private:
    std::atomic<bool> m_exited{false};
};

}  // namespace platform
