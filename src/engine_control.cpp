/*
 * Starts and stops the engine sidecar, whose child handle lives in the shared ServerProcess state
 * behind a lock. start_engine treats a stored handle as a running engine. Otherwise it builds the
 * sidecar command with PORT, adds a separate port and data and vault paths for the update-test
 * identity, spawns the process and stores the child. stop_engine takes the handle out under the
 * lock and kills it.
 */
#include "src/engine_control.hpp"

#include "platform/base/utf8.hpp"
#include "platform/plugins/shell/shell.hpp"
#include "src/managed_state.hpp"

namespace telva {

bool is_update_test_identity(const platform::AppHandle& app) {
    return app.config().identifier == UPDATE_TEST_IDENTIFIER;
}

std::expected<std::filesystem::path, std::string> app_data_dir(const platform::AppHandle& app) {
    auto home = app.home_dir();
    if (!home) return std::unexpected(home.error());
    // For example, home/Library/Application Support/<identifier>.
    return *home / APP_SUPPORT_FOLDER / app.config().identifier;
}

CommandResult start_engine(const platform::AppHandle& app) {
    ServerProcess& server = lookup_server_process(app);
    auto child = server.child.lock();
    // A marked lock answers an error without touching the handle.
    if (child.marked()) return std::unexpected(std::string(ENGINE_LOCK_FAILED));
    // A stored handle counts as a running engine, whether or not the process still runs.
    if (child->has_value()) return {};

    auto& shell = app.state<platform::shell::ShellState>();
    auto command = shell.sidecar_command(ENGINE_SIDECAR_NAME);
    if (!command) return std::unexpected(command.error());
    command->env("PORT", std::string(ENGINE_PORT));
    if (is_update_test_identity(app)) {
        auto data_dir = app_data_dir(app);
        if (!data_dir) return std::unexpected(data_dir.error());
        // The update-test build sets PORT again with its own port, and it keeps data and the vault
        // in its own app data folder.
        command->env("PORT", std::string(UPDATE_TEST_ENGINE_PORT))
            .env("QUOR_VADE_DATA_DIR", platform::utf8::path_to_text(*data_dir))
            .env("QUOR_VADE_VAULT", platform::utf8::path_to_text(*data_dir / UPDATE_TEST_VAULT_FOLDER));
    }
    auto spawned = platform::shell::spawn_sidecar(*command);
    if (!spawned) return std::unexpected(spawned.error());
    *child = std::move(spawned->child);
    // The receiver goes here: nothing of the engine's output or end is read by the shell.
    spawned->events = {};
    return {};
}

CommandResult stop_engine(const platform::AppHandle& app) {
    ServerProcess& server = lookup_server_process(app);
    auto child = server.child.lock();
    if (child.marked()) return std::unexpected(std::string(ENGINE_LOCK_FAILED));
    // The slot is emptied before the kill, so even a failed kill leaves no handle stored.
    std::optional<SidecarChild> taken = std::exchange(*child, std::nullopt);
    // With nothing stored, stopping succeeds without doing anything.
    if (!taken) return {};
    return platform::shell::kill_sidecar(std::move(*taken));
}

}  // namespace telva
