/*
 * Runs the application's start-up and holds its shared state. launch creates each configured
 * window at its application-page address, sets up the assets, runs the setup hook and then emits
 * Ready; the first failure ends the process. Events reach the program's callback through emit, and
 * the exit event is emitted at most once. Page messages are routed with the core's key, authority,
 * plug-ins and handler, and the app menu is swapped and read under one mutex.
 */
#include "platform/core/app_core.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/base/fatal.hpp"
#include "platform/core/asset_scheme.hpp"

namespace platform {
namespace {

// The status of a window or setup failure after the loop has started.
constexpr int SETUP_FAILURE_STATUS = 1;

// A fatal error of the framework's own after the loop has started: message, then a failure
// status, without unwinding through the toolkit.
[[noreturn]] void fail_setup(const std::string& text) {
    end_process("Failed to setup app: " + text, SETUP_FAILURE_STATUS);
}

}  // namespace

void AppCore::launch() {
    AppHandle app = handle();
    for (const auto& window : context.config.windows) {
        // Windows whose create flag is false are left for later and are not opened here.
        if (!window.create) continue;
        // The address is built under the app origin, so "index.html" and "/index.html" give the
        // same page; the first window that fails ends the process, so no later window is created.
        if (auto created = backend->create_window(window, app_page_url(context.authority.app_origin(), window.url));
            !created)
            fail_setup(created.error());
    }
    // Assets are set up after every window exists and before the setup hook runs.
    if (context.assets) context.assets->setup(app);
    if (setup) {
        if (auto done = setup(app); !done) fail_setup("error encountered during setup hook: " + done.error());
    }
    // Ready is emitted only when every window and the hook have succeeded.
    emit(RunEvent(RunEventKind::Ready));
}

void AppCore::emit(RunEvent event) {
    // With no callback installed the event is dropped.
    if (on_event) on_event(handle(), std::move(event));
}

void AppCore::exit_event() {
    // The exchange lets exactly one caller through, even across threads, so a second end_run or
    // exit_event returns without emitting.
    if (m_exited.exchange(true)) return;
    emit(RunEvent(RunEventKind::Exit));
}

std::vector<std::string> AppCore::page_scripts() const {
    std::vector<std::string> scripts;
    // Scripts are gathered in plug-in order, and each plug-in's own order is kept.
    for (const auto& plugin : plugins)
        for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
    return scripts;
}

Routing AppCore::handle_page_message(const PageMessage& message, CommandReply reply) {
    // The routes are built afresh for each message from the core's current key, authority,
    // plug-ins and handler.
    return route_page_message(CommandRoutes{invocation_key, context.authority, plugins, handler, handle()}, message,
                              std::move(reply));
}

std::optional<Menu> AppCore::replace_app_menu(Menu menu) {
    // The menu that was installed before is moved out and returned, or nothing if none was.
    std::lock_guard lock(menu_mutex);
    std::optional<Menu> previous = std::move(app_menu);
    app_menu = std::move(menu);
    return previous;
}

std::optional<Menu> AppCore::current_app_menu() const {
    // The copy is taken under the lock, so a concurrent replacement cannot be seen half done.
    std::lock_guard lock(menu_mutex);
    return app_menu;
}

}  // namespace platform
