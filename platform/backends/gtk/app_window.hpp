#pragma once
// One window of the application: a GtkApplicationWindow holding one web view, with the
// shell's record of its label and of the page its web view has committed. Main thread only.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/api/app_context.hpp"
#include "platform/backends/gtk/gobject_ptr.hpp"
#include "platform/backends/gtk/script_bridge.hpp"

namespace platform::gtk {

class WebEnvironment;

class AppWindow {
public:
    // Creates the window in `application`, starts loading `page_url` and, when the settings
    // say so, presents it. `on_destroyed` runs when GTK destroys the window (it was closed).
    AppWindow(GtkApplication* application, const WebEnvironment& web, BackendHost& host, Backend& backend,
              const WindowSettings& settings, const std::string& page_url, std::function<void()> on_destroyed);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    const std::string& label() const { return m_label; }
    GtkWindow* window() const { return m_window; }
    WebKitWebView* web_view() const { return m_web_view; }
    const ScriptBridge& bridge() const { return m_bridge; }

    bool is_visible() const;
    bool is_minimized() const;

private:
    // Sizes the window so that its web view gets the configured size and minimum size.
    void size_around_page(const WindowSettings& settings);

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_reload_due(gpointer self);
    void load_home();

    std::string m_label;
    ScriptBridge m_bridge;
    // The page the window shows again when its web process has ended: the loader until it
    // has handed the window over, then the page it handed over to.
    std::string m_home_address;
    bool m_handed_over = false;
    // Reloads after the web process ended: when the last end was, how long the next reload
    // waits, and the timer of a reload that is waiting.
    gint64 m_last_termination_us = 0;
    guint m_reload_delay_ms = 0;
    guint m_reload_source = 0;
    GtkWindow* m_window = nullptr;        // owned by GTK's list of toplevels and the application
    WebKitWebView* m_web_view = nullptr;  // owned by the window
    std::function<void()> m_on_destroyed;
    SignalConnection m_load_changed;
    SignalConnection m_create;
    SignalConnection m_decide_policy;
    SignalConnection m_terminated;
    SignalConnection m_destroy;
};

}  // namespace platform::gtk
