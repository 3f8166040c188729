/*
 * Finds the vault folder, and in the setup hook reads the start-up language from a file in that
 * folder and builds the menu in that language. It then registers the watcher's flag, starts a
 * detached thread that polls the language file, registers an empty engine slot and starts the
 * engine. Errors come back as strings; only a thread that cannot be spawned is fatal.
 */
#include "src/setup.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/base/fatal.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"
#include "src/app_menu.hpp"
#include "src/engine_control.hpp"
#include "src/language.hpp"
#include "src/managed_state.hpp"

namespace telva {
namespace {

bool is_valid_text(std::string_view value) { return platform::utf8::is_valid(value); }

}  // namespace

// The update-test identity always uses a fixed folder under the app data dir. Otherwise the
// environment variable wins over the documents default when it is set and is valid UTF-8.
std::expected<std::filesystem::path, std::string> resolve_vault_dir(const platform::AppHandle& app) {
    if (is_update_test_identity(app)) {
        auto data_dir = app_data_dir(app);
        if (!data_dir) return std::unexpected(data_dir.error());
        return *data_dir / UPDATE_TEST_VAULT_FOLDER;
    }
    const char* from_env = std::getenv(std::string(VAULT_ENV_VAR).c_str());
    // The documents folder must be resolvable even when the variable moves the vault.
    auto documents = app.document_dir();
    if (!documents) return std::unexpected(documents.error());
    if (from_env != nullptr && is_valid_text(from_env)) return std::filesystem::path(from_env);
    return *documents / VAULT_FOLDER_NAME;
}

std::expected<void, std::string> setup_app(const platform::AppHandle& app) {
    auto vault_dir = resolve_vault_dir(app);
    if (!vault_dir) return std::unexpected(vault_dir.error());
    std::filesystem::path language_file = *vault_dir / LANGUAGE_FILE_PATH;

    bool is_japanese = read_is_japanese(language_file);
    if (auto menu = build_app_menu(app, is_japanese); !menu) return std::unexpected(menu.error());

    // The flag starts true, and the same object is held both by the managed state and by the
    // watcher thread.
    auto running = std::make_shared<std::atomic<bool>>(true);
    (void)register_language_watcher(app, LanguageWatcher{running});
    try {
        std::thread(watch_language_file, LanguageWatchState{app, std::move(language_file), running, is_japanese},
                    LANGUAGE_POLL_INTERVAL)
            .detach();
    } catch (const std::system_error& error) {
        platform::fatal_error("failed to spawn thread: " + platform::describe_os_error(error.code()));
    }

    (void)register_server_process(app, ServerProcess{});
    if (auto started = start_engine(app); !started) return std::unexpected(started.error());
    return {};
}

}  // namespace telva
