#pragma once
// The product's backend: GtkApplication as the event loop and application identity, windows
// with one web view each, the application menu bar and the file panels.
//
// Thread rules: post_to_main_thread, on_main_thread and request_exit may run on any thread;
// everything else runs on the main thread (the thread that called run()).

#include <gtk/gtk.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/api/backend.hpp"
#include "platform/backends/gtk/app_window.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"
#include "platform/backends/gtk/menu_bar.hpp"
#include "platform/backends/gtk/web_environment.hpp"

namespace platform::gtk {

class GtkBackend final : public Backend, public MenuTarget {
public:
    GtkBackend();
    ~GtkBackend() override;

    bool run(BackendHost& host) override;
    bool post_to_main_thread(std::function<void()> task) override;
    bool on_main_thread() const override;
    void request_exit(int code) override;

    std::expected<void, std::string> create_window(const WindowSettings& settings, std::string page_url) override;
    bool has_window(std::string_view label) const override;
    std::expected<void, std::string> window_unminimize(std::string_view label) override;
    std::expected<void, std::string> window_show(std::string_view label) override;
    std::expected<void, std::string> window_focus(std::string_view label) override;
    std::expected<void, std::string> show_app() override;

    std::expected<void, std::string> install_app_menu(const Menu& menu) override;
    void set_instance_unique(bool unique) override;

    void show_save_panel(SavePanelRequest request, PanelAnswer answer) override;
    void show_open_panel(OpenPanelRequest request, PanelAnswer answer) override;

private:
    // MenuTarget
    GtkWindow* active_window() override;
    WebKitWebView* active_web_view() override;
    void hide_application() override;

    static void on_startup(GApplication* application, gpointer self);
    static void on_activate(GApplication* application, gpointer self);
    static void on_shutdown(GApplication* application, gpointer self);
    static gboolean on_quit_signal(gpointer self);

    AppWindow* find(std::string_view label) const;
    // Makes the context's default window icon the icon of every window, once it is encoded and
    // a window has left the application's own pages (or the wait for that is over).
    void start_window_icon();
    static void on_icon_page_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_icon_deadline(gpointer self);
    void window_icon_due();
    void apply_window_icon_when_due();
    // Adds the icon's folder to the icon theme and gives every window the icon `name`.
    void apply_window_icon(const std::string& name, const std::string& folder);
    // After the loop: closes every window and releases the web environment, then lets WebKit's
    // helper processes end (within a grace period) so that the pages' data is on disk.
    void close_web_views();
    void set_loop_running(bool running);

    BackendHost* m_host = nullptr;
    std::atomic<std::thread::id> m_main_thread;  // read from any thread
    GObjectPtr<GtkApplication> m_application;
    std::unique_ptr<WebEnvironment> m_web;
    std::unique_ptr<MenuBar> m_menu_bar;
    std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> m_windows;
    std::vector<std::string> m_hidden_by_app;  // labels of windows that the hide action hid
    std::vector<guint> m_signal_sources;
    struct WindowIcon {
        struct Encoded {
            std::string name;
            std::string folder;
        };
        std::optional<Encoded> encoded;  // written out, not applied yet
        bool due = false;                // a window has left the application's pages, or the wait is over
        guint deadline = 0;              // the end of the wait
        guint applying = 0;              // the idle source that applies the icon
        std::vector<SignalConnection> page_watches;
    };
    WindowIcon m_icon;
    bool m_started_here = false;  // startup ran: this process is the primary instance
    bool m_launched = false;      // the first activation has launched the application

    // Guards the hand-over of tasks from other threads against the end of the loop.
    mutable std::mutex m_post_mutex;
    bool m_loop_running = false;
};

}  // namespace platform::gtk
