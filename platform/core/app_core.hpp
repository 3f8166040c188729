#pragma once
// The shared state of a built application. It serves the program and the plug-ins through
// AppHandle (AppServices) and the backend through BackendHost.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/app_handle.hpp"
#include "platform/api/app_services.hpp"
#include "platform/api/backend.hpp"
#include "platform/api/backend_host.hpp"
#include "platform/ipc/command.hpp"
#include "platform/ipc/plugin.hpp"
#include "platform/ipc/router.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/state_store.hpp"

namespace platform {

using SetupHook = std::function<std::expected<void, std::string>(const AppHandle&)>;
using RunCallback = std::function<void(const AppHandle&, RunEvent)>;

struct AppCore final : AppServices, BackendHost, std::enable_shared_from_this<AppCore> {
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

    mutable std::mutex menu_mutex;
    std::optional<Menu> app_menu;

    AppHandle handle() { return AppHandle(shared_from_this()); }

    // A window or setup failure is fatal.
    void launch() override;
    void emit(RunEvent event) override;
    // The exit event; runs once.
    void exit_event();
    void end_run() override { exit_event(); }

    // The check and routing of one page message.
    Routing handle_page_message(const PageMessage& message, CommandReply reply);

    // ---- AppServices ----
    const AppContext& app_context() const override { return context; }
    Backend& app_backend() override { return *backend; }
    StateStore& app_state() override { return state; }
    Runtime& app_runtime() override { return *runtime; }
    std::optional<std::string> home_from_user_database() const override { return user_database_home(); }
    std::optional<Menu> replace_app_menu(Menu menu) override;
    std::optional<Menu> current_app_menu() const override;

    // ---- BackendHost ----
    const std::string& bridge_invocation_key() const override { return invocation_key; }
    std::vector<std::string> page_scripts() const override;
    Routing receive_page_message(const PageMessage& message, ReplySink reply) override {
        return handle_page_message(message, CommandReply(std::move(reply)));
    }

private:
    std::atomic<bool> m_exited{false};
};

// The core behind a handle that the framework made.
inline AppCore& core_of(const AppHandle& app) { return static_cast<AppCore&>(app.services()); }

}  // namespace platform
