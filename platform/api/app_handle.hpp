#pragma once
// The application handle: what the program's code reaches of the running application. Cheap
// to copy; every copy refers to the same application and keeps it alive.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/app_context.hpp"
#include "platform/api/app_services.hpp"
#include "platform/api/backend.hpp"
#include "platform/api/menu.hpp"
#include "platform/base/fatal.hpp"
#include "platform/runtime/state_store.hpp"

namespace platform {

// A window by label. Operations act on the window as it is when called; one that has gone
// meanwhile answers an error.
class Window {
public:
    Window(std::shared_ptr<AppServices> services, std::string label)
        : m_services(std::move(services)), m_label(std::move(label)) {}
    const std::string& label() const { return m_label; }
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> show() const;
    std::expected<void, std::string> set_focus() const;

private:
    std::shared_ptr<AppServices> m_services;
    std::string m_label;
};

class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppServices> services) : m_services(std::move(services)) {}

    // ---- typed state store ----
    template <class T>
    bool manage(T value) const {
        return store().manage(std::move(value));
    }
    template <class T>
    T* try_state() const {
        return store().try_get<T>();
    }
    // The registered value; fatal when nothing of that type has been registered.
    template <class T>
    T& state(std::source_location where = std::source_location::current()) const {
        if (T* value = try_state<T>()) return *value;
        fatal_error("state() called before manage() for " + short_type_name(typeid(T)), where);
    }

    // ---- configuration ----
    const AppSettings& config() const;
    const PackageMetadata& package_info() const;

    // ---- user folders ----
    // HOME when it is set and not empty, otherwise the user database; "unknown path" when
    // neither gives a folder.
    std::expected<std::filesystem::path, std::string> home_dir() const;
    // "Documents" in the home folder.
    std::expected<std::filesystem::path, std::string> document_dir() const;

    // ---- windows and the application ----
    std::optional<Window> get_window(std::string_view label) const;
    std::expected<void, std::string> show_app() const;

    // ---- the application menu (main thread only) ----
    // Makes `menu` the application-wide menu and answers the previous one, if any.
    std::expected<std::optional<Menu>, std::string> set_app_menu(Menu menu) const;
    std::optional<Menu> app_menu() const;

    // ---- threads and exit ----
    // Queues `task` for the main thread (runs it at once when called there). Fails only when
    // the event loop has ended; the task is then released unrun.
    std::expected<void, std::string> post_to_main_thread(std::function<void()> task) const;
    bool on_main_thread() const;
    // Asks the event loop to end the application; returns at once.
    void request_exit(int code) const;
    // Main thread: whether a new launch reopens this instance (the default) or starts its own.
    void set_instance_unique(bool unique) const;

    // ---- native panels (main thread; the answer comes once, later) ----
    void show_save_panel(SavePanelRequest request, PanelAnswer answer) const;
    void show_open_panel(OpenPanelRequest request, PanelAnswer answer) const;

    Runtime& runtime() const;
    // The services behind the handle, for the framework's own layers.
    AppServices& services() const { return *m_services; }
    explicit operator bool() const { return m_services != nullptr; }

private:
    StateStore& store() const;
    std::shared_ptr<AppServices> m_services;
};

}  // namespace platform
