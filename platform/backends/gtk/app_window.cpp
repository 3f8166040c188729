#include "platform/backends/gtk/app_window.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/backends/gtk/web_environment.hpp"
#include "platform/backends/gtk/web_view_policy.hpp"

namespace platform::gtk {
namespace {

int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

// Web processes that end within this time of the one before count as one run of ends.
constexpr gint64 RELOAD_CALM_US = 60'000'000;
// Within such a run, the second reload waits this long and each later one twice as long as
// the one before, up to the longest wait: a page that takes its process down on every load
// would otherwise have new web processes started back to back.
constexpr guint RELOAD_FIRST_DELAY_MS = 1000;
constexpr guint RELOAD_LONGEST_DELAY_MS = 30000;

// A page on the web: the window's own pages (the loader) are on the application-page scheme.
bool is_web_page(const char* uri) {
    const char* scheme = g_uri_peek_scheme(uri);
    return scheme != nullptr && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}

// GTK opens its interactive inspector, which can change any part of the running program, for
// Ctrl+Shift+I and Ctrl+Shift+D (keys that Debian's GTK settings enable); the program offers no
// such tool. The keys still reach the page, which gets them before the window does.
gboolean refuse_toolkit_inspector(GtkWindow* window, gboolean, gpointer) {
    g_signal_stop_emission_by_name(window, "enable-debugging");
    return FALSE;
}

}  // namespace

AppWindow::AppWindow(GtkApplication* application, const WebEnvironment& web, BackendHost& host, Backend& backend,
                     const WindowSettings& settings, const std::string& page_url, std::function<void()> on_destroyed)
    : m_label(settings.label),
      m_bridge(host, backend, settings.label),
      m_home_address(page_url),
      m_on_destroyed(std::move(on_destroyed)) {
    m_window = GTK_WINDOW(gtk_application_window_new(application));
    gtk_window_set_title(m_window, settings.title.c_str());
    gtk_window_set_resizable(m_window, settings.resizable);
    gtk_window_set_decorated(m_window, settings.decorations);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(m_window), TRUE);
    g_signal_connect(m_window, "enable-debugging", G_CALLBACK(refuse_toolkit_inspector), nullptr);

    m_web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.context(), "network-session",
                                              web.session(), "settings", web.settings(), "user-content-manager",
                                              m_bridge.content_manager(), nullptr));
    gtk_widget_set_hexpand(GTK_WIDGET(m_web_view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(m_web_view), TRUE);
    gtk_window_set_child(m_window, GTK_WIDGET(m_web_view));
    restrict_web_view(m_web_view);

    m_load_changed = SignalConnection(m_web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    m_create = SignalConnection(m_web_view, "create", G_CALLBACK(on_create), this);
    m_decide_policy = SignalConnection(m_web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    m_terminated = SignalConnection(m_web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    m_destroy = SignalConnection(m_window, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(m_web_view, page_url.c_str());
    size_around_page(settings);
    if (settings.visible) {
        if (settings.focus) {
            gtk_window_present(m_window);
        } else {
            gtk_widget_set_visible(GTK_WIDGET(m_window), TRUE);
        }
    }
}

void AppWindow::size_around_page(const WindowSettings& settings) {
    // The configured sizes are the page's; what the window adds around the web view (the menu
    // bar) is measured with the web view asking for exactly the configured size. The window gets
    // its menu bar when it is realized; its size on screen is fixed later, when it is mapped.
    gtk_widget_realize(GTK_WIDGET(m_window));
    GtkWidget* view = GTK_WIDGET(m_web_view);
    const int width = logical_pixels(settings.width);
    const int height = logical_pixels(settings.height);
    gtk_widget_set_size_request(view, width, height);
    int window_width = 0;
    int window_height = 0;
    gtk_widget_measure(GTK_WIDGET(m_window), GTK_ORIENTATION_HORIZONTAL, -1, &window_width, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(m_window), GTK_ORIENTATION_VERTICAL, window_width, &window_height, nullptr, nullptr,
                       nullptr);
    gtk_window_set_default_size(m_window, std::max(window_width, width), std::max(window_height, height));
    // The minimum size holds the page, so the window cannot get smaller than it plus the menu bar.
    gtk_widget_set_size_request(view, settings.min_width ? logical_pixels(*settings.min_width) : -1,
                                settings.min_height ? logical_pixels(*settings.min_height) : -1);
}

AppWindow::~AppWindow() {
    if (m_reload_source != 0) g_source_remove(m_reload_source);
    // A window still open when its record goes away is destroyed with it.
    if (m_window != nullptr) {
        GtkWindow* window = m_window;
        m_destroy.disconnect();
        m_window = nullptr;
        gtk_window_destroy(window);
    }
}

bool AppWindow::is_visible() const { return m_window != nullptr && gtk_widget_get_visible(GTK_WIDGET(m_window)); }

bool AppWindow::is_minimized() const {
    if (m_window == nullptr) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

void AppWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    guard_callback([&] {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* window = static_cast<AppWindow*>(self);
        // The committed address, never the provisional one of a navigation that is starting.
        const char* uri = webkit_web_view_get_uri(view);
        window->m_bridge.set_committed_address(uri != nullptr ? uri : "");
        // The first page on the web is the one the loader handed the window over to.
        if (!window->m_handed_over && uri != nullptr && is_web_page(uri)) {
            window->m_handed_over = true;
            window->m_home_address = uri;
        }
    });
}

GtkWidget* AppWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    // window.open and target=_blank links open no window.
    return nullptr;
}

gboolean AppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    return guard_callback<gboolean>(FALSE, [&]() -> gboolean { return refuse_by_policy(decision, type); });
}

void AppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    guard_callback([&] {
        auto* window = static_cast<AppWindow*>(self);
        window->m_bridge.set_committed_address("");
        // Crashed, out of memory or killed: the window would keep its last frame and answer
        // nothing. It shows its page again in a new web process, whatever page it showed.
        const gint64 now = g_get_monotonic_time();
        const bool in_a_run =
            window->m_last_termination_us != 0 && now - window->m_last_termination_us < RELOAD_CALM_US;
        window->m_last_termination_us = now;
        if (!in_a_run) {
            window->m_reload_delay_ms = 0;
        } else if (window->m_reload_delay_ms == 0) {
            window->m_reload_delay_ms = RELOAD_FIRST_DELAY_MS;
        } else {
            window->m_reload_delay_ms = std::min(window->m_reload_delay_ms * 2, RELOAD_LONGEST_DELAY_MS);
        }
        if (window->m_reload_source != 0) return;  // a reload is on its way already
        if (window->m_reload_delay_ms == 0) {
            window->load_home();
            return;
        }
        window->m_reload_source = g_timeout_add(window->m_reload_delay_ms, on_reload_due, window);
    });
}

gboolean AppWindow::on_reload_due(gpointer self) {
    guard_callback([&] {
        auto* window = static_cast<AppWindow*>(self);
        window->m_reload_source = 0;
        window->load_home();
    });
    return G_SOURCE_REMOVE;
}

void AppWindow::load_home() {
    if (m_web_view != nullptr) webkit_web_view_load_uri(m_web_view, m_home_address.c_str());
}

void AppWindow::on_destroy(GtkWidget*, gpointer self) {
    guard_callback([&] {
        auto* window = static_cast<AppWindow*>(self);
        window->m_window = nullptr;
        window->m_web_view = nullptr;
        // The callback may delete the record, and with it the function it was stored in.
        auto on_destroyed = std::move(window->m_on_destroyed);
        if (on_destroyed) on_destroyed();
    });
}

}  // namespace platform::gtk
