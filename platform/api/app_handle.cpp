/*
 * Implements the handle and its windows by forwarding each call to the shared AppServices: its
 * state store, the settings and package data of its context, its runtime and its backend. Home
 * lookups try HOME before the user database. A new menu is installed in the backend before the
 * stored one is replaced. Tasks for the main thread run inline when the caller is already there. A
 * Window carries only its label and names it to the backend on each call.
 */
#include "platform/api/app_handle.hpp"

#include <cstdlib>

namespace platform {

StateStore& AppHandle::store() const { return m_services->app_state(); }
const AppSettings& AppHandle::config() const { return m_services->app_context().config; }
const PackageMetadata& AppHandle::package_info() const { return m_services->app_context().package_info; }
Runtime& AppHandle::runtime() const { return m_services->app_runtime(); }

std::expected<std::filesystem::path, std::string> AppHandle::home_dir() const {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset and falls through to the user database.
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    if (auto from_db = m_services->home_from_user_database()) return std::filesystem::path(*from_db);
    return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> AppHandle::document_dir() const {
    auto home = home_dir();
    // A failed home lookup is passed on unchanged, so the error stays "unknown path".
    if (!home) return home;
    return *home / "Documents";
}

// The check is made only once, here; a window closed later still yields this Window, whose calls
// then get the backend's error.
std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!m_services->app_backend().has_window(label)) return std::nullopt;
    return Window(m_services, std::string(label));
}

std::expected<void, std::string> AppHandle::show_app() const { return m_services->app_backend().show_app(); }

std::expected<std::optional<Menu>, std::string> AppHandle::set_app_menu(Menu menu) const {
    // When the backend rejects the menu, the stored menu is left in place and its error is
    // returned instead of the previous menu.
    if (auto installed = m_services->app_backend().install_app_menu(menu); !installed)
        return std::unexpected(installed.error());
    return m_services->replace_app_menu(std::move(menu));
}

std::optional<Menu> AppHandle::app_menu() const { return m_services->current_app_menu(); }

std::expected<void, std::string> AppHandle::post_to_main_thread(std::function<void()> task) const {
    Backend& backend = m_services->app_backend();
    // On the main thread, the task runs before this returns rather than being queued behind later
    // events.
    if (backend.on_main_thread()) {
        task();
        return {};
    }
    if (!backend.post_to_main_thread(std::move(task))) return std::unexpected(std::string("the event loop has ended"));
    return {};
}

bool AppHandle::on_main_thread() const { return m_services->app_backend().on_main_thread(); }
void AppHandle::request_exit(int code) const { m_services->app_backend().request_exit(code); }
void AppHandle::set_instance_unique(bool unique) const { m_services->app_backend().set_instance_unique(unique); }

void AppHandle::show_save_panel(SavePanelRequest request, PanelAnswer answer) const {
    m_services->app_backend().show_save_panel(std::move(request), std::move(answer));
}

void AppHandle::show_open_panel(OpenPanelRequest request, PanelAnswer answer) const {
    m_services->app_backend().show_open_panel(std::move(request), std::move(answer));
}

std::expected<void, std::string> Window::unminimize() const {
    return m_services->app_backend().window_unminimize(m_label);
}
std::expected<void, std::string> Window::show() const { return m_services->app_backend().window_show(m_label); }
std::expected<void, std::string> Window::set_focus() const { return m_services->app_backend().window_focus(m_label); }

}  // namespace platform
