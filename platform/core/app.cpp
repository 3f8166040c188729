#include "platform/core/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/user_database.hpp"
#include "platform/core/default_menu.hpp"
#include "platform/ipc/core_groups.hpp"
#include "platform/ipc/envelope.hpp"

namespace platform {
namespace {

constexpr std::size_t MAX_BLOCKING_THREADS = 64;

}  // namespace

// ---- App and Builder --------------------------------------------------------------------------

void App::run_to_exit(RunCallback on_event) {
    m_core->on_event = std::move(on_event);
    // An instance that only handed its launch to the running one never ran: no exit event.
    // A backend with windows to close has given it already, before closing them.
    if (m_core->backend->run(*m_core)) m_core->exit_event();
}

void App::run(RunCallback on_event) {
    run_to_exit(std::move(on_event));
    // Detached threads (the language watcher, a plug-in's readers) may still run; the process
    // ends here without destroying what they use.
    std::fflush(nullptr);
    std::_Exit(0);
}

Builder::Builder(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) {
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->backend = std::move(m_backend);
    core->runtime = std::make_unique<Runtime>(std::max(2u, std::thread::hardware_concurrency()), MAX_BLOCKING_THREADS);
    core->handler = std::move(m_handler);
    core->setup = std::move(m_setup);
    core->invocation_key = make_invocation_key();
    core->user_database_home = [] { return home_from_user_database(); };
    core->plugins = std::move(m_plugins);
    core->app_menu = default_app_menu(core->context.config.product_name);

    AppHandle app = core->handle();
    for (auto& plugin : core->plugins) {
        auto settings_it = core->context.config.plugins.find(std::string(plugin->name()));
        const nlohmann::json& settings =
            settings_it == core->context.config.plugins.end() ? nlohmann::json::object() : settings_it->second;
        if (auto ready = plugin->initialize(app, settings); !ready) {
            return std::unexpected("PluginInitialization(\"" + std::string(plugin->name()) + "\", \"" + ready.error() +
                                   "\")");
        }
    }
    // The framework's own command groups are routing targets beside the registered plug-ins.
    for (auto& group : make_core_plugins()) core->plugins.push_back(std::move(group));
    return App(std::move(core));
}

}  // namespace platform
