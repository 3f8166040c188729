#include "src/lifecycle.hpp"

#include "context/create_app_context.hpp"
#include "platform/base/fatal.hpp"
#include "src/commands/saved_file.hpp"
#include "src/managed_state.hpp"

namespace telva {
namespace {

// How long the exit lets saves that are writing run to their end; the program ends soon
// after, and a temporary still there then is removed.
constexpr auto SAVE_EXIT_GRACE = std::chrono::seconds(5);

}  // namespace

void reveal_main_window(const platform::AppHandle& app) {
    // Each step is tried whatever the one before did; failures are ignored.
    (void)app.show_app();
    auto window = app.get_window(MAIN_WINDOW_LABEL);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

void handle_run_event(const platform::AppHandle& app, platform::RunEvent event) {
    switch (event.kind) {
    case platform::RunEventKind::Ready:
    case platform::RunEventKind::Reopen:
        reveal_main_window(app);
        return;
    case platform::RunEventKind::Exit: {
        lookup_language_watcher(app).running->store(false);
        ServerProcess& server = lookup_server_process(app);
        auto child = server.child.lock();
        if (child.marked()) platform::fatal_error("Engine lock failed at exit");
        std::optional<SidecarChild> taken = std::exchange(*child, std::nullopt);
        if (taken) (void)platform::shell::kill_sidecar(std::move(*taken));
        save_tracker(app).finish(SAVE_EXIT_GRACE);
        return;
    }
    default:
        return;
    }
}

}  // namespace telva
