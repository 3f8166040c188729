#include "src/managed_state.hpp"

namespace telva {

ServerProcess::~ServerProcess() { destroy_server_process(*this); }

void destroy_server_process(ServerProcess& value) {
    // The mutex goes with the value; a stored child is released, not killed: the engine keeps
    // running and its standard input reaches end of file.
    auto guard = value.child.lock();
    std::optional<SidecarChild> child = std::move(*guard);
    guard->reset();
    platform::shell::release_sidecar_child(std::move(child));
}

bool register_server_process(const platform::AppHandle& app, ServerProcess value) {
    return app.manage(std::move(value));
}

bool register_language_watcher(const platform::AppHandle& app, LanguageWatcher value) {
    return app.manage(std::move(value));
}

ServerProcess& lookup_server_process(const platform::AppHandle& app, std::source_location where) {
    return app.state<ServerProcess>(where);
}

LanguageWatcher& lookup_language_watcher(const platform::AppHandle& app, std::source_location where) {
    return app.state<LanguageWatcher>(where);
}

}  // namespace telva
