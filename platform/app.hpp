#pragma once
// The application builder and the built application.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/backend.hpp"
#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/lifecycle.hpp"
#include "platform/plugin.hpp"

namespace platform {

// Answers true when it took the call (answered it or handed it to a task), false to decline it.
using CommandHandler = std::function<bool(CommandCall)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using RunCallback = std::function<void(const AppHandle&, RunEvent)>;

class App {
public:
    AppHandle handle() const { return AppHandle(m_core); }

    // Runs the event loop with `on_event` until the application ends, runs the exit event and
    // ends the process with status 0.
    [[noreturn]] void run(RunCallback on_event);
    // The same, but returns after the exit event instead of ending the process.
    void run_to_exit(RunCallback on_event);

private:
    friend class Builder;
    explicit App(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<AppCore> m_core;
};

class Builder {
public:
    // With the backend that is linked into the program.
    Builder();
    explicit Builder(std::unique_ptr<Backend> backend);

    Builder& invoke_handler(CommandHandler handler);
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);

    // Creates the runtime, takes over the context, prepares the default application menu and
    // initialises the plug-ins in registration order. The error names the failing step.
    std::expected<App, std::string> build(AppContext context);

private:
    std::unique_ptr<Backend> m_backend;
    CommandHandler m_handler;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    SetupHook m_setup;
};

}  // namespace platform
