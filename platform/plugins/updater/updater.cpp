#include "platform/plugins/updater/updater.hpp"

#include <sodium.h>

#include "platform/ipc/command_task.hpp"
#include "platform/plugins/updater/session.hpp"

namespace platform::updater {
namespace {

enum class Operation { Check, Download, DownloadAndInstall };

CommandAnswer run_operation(UpdaterState& state, Operation operation, const SemVer& current) {
    switch (operation) {
    case Operation::Check:
        return check_for_update(state, current);
    case Operation::Download:
        return download_pending_update(state);
    case Operation::DownloadAndInstall: {
        auto downloaded = download_pending_update(state);
        if (!downloaded) return downloaded;
        return std::unexpected(std::string(UPDATE_INSTALL_UNSUPPORTED));
    }
    }
    return std::unexpected(std::string("unknown updater operation"));
}

// Runs the operation as a blocking job; the task holds no worker thread while it waits. The
// task keeps no application handle: the runtime that runs it outlives it, and the last handle
// must never be released on one of the runtime's own threads.
Task<CommandAnswer> operation_task(Runtime& runtime, std::shared_ptr<UpdaterState> state, Operation operation,
                                   SemVer current) {
    // Named before the co_await: g++ 12 moves a lambda temporary of a co_await expression
    // bytewise, which breaks what it captured (a short string points into its old place).
    auto job = [state, operation, current] { return run_operation(*state, operation, current); };
    auto answer = co_await run_blocking(runtime, std::move(job));
    if (!answer) co_return std::unexpected(answer.error());
    co_return std::move(*answer);
}

}  // namespace

UpdaterPlugin::UpdaterPlugin() : UpdaterPlugin(UpdaterOverrides{}) {}

UpdaterPlugin::UpdaterPlugin(UpdaterOverrides overrides) : m_state(std::make_shared<UpdaterState>()) {
    m_state->overrides = std::move(overrides);
}

UpdaterPlugin::~UpdaterPlugin() = default;

std::expected<void, std::string> UpdaterPlugin::initialize(const AppHandle& app, const nlohmann::json& settings) {
    if (sodium_init() < 0) return std::unexpected(std::string("the updater's signature library could not start"));
    auto config = read_updater_config(settings);
    if (!config) return std::unexpected(config.error());
    m_state->config = std::move(*config);
    m_state->target = current_update_target();
    const auto& package = app.package_info();
    m_state->user_agent = std::string(package.package_name) + "/" + package.version.to_string();
    return {};
}

bool UpdaterPlugin::handle_command(std::string_view command, CommandCall& call) {
    Operation operation;
    if (command == "check") {
        operation = Operation::Check;
    } else if (command == "download") {
        operation = Operation::Download;
    } else if (command == "download_and_install") {
        operation = Operation::DownloadAndInstall;
    } else if (command == "install") {
        call.reply.reject(UPDATE_INSTALL_UNSUPPORTED);
        return true;
    } else {
        return false;
    }
    const AppHandle& app = call.caller.app;
    spawn_command_task(app.runtime(), operation_task(app.runtime(), m_state, operation, app.package_info().version),
                       call.reply);
    return true;
}

}  // namespace platform::updater
