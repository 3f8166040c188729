#pragma once
// The application builder and the built application.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/api/app_context.hpp"
#include "platform/api/app_handle.hpp"
#include "platform/api/backend.hpp"
#include "platform/api/run_event.hpp"
#include "platform/core/app_core.hpp"
#include "platform/ipc/plugin.hpp"
#include "platform/ipc/router.hpp"

namespace platform {

class App {
public:
    AppHandle handle() const { return m_core->handle(); }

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
    // The backend is the program's choice: the toolkit's for the product, the headless one in
    // tests.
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
