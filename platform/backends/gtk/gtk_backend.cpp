#include "platform/backends/gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <csignal>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/backends/gtk/callback_guard.hpp"
#include "platform/backends/gtk/file_panels.hpp"
#include "platform/backends/gtk/make_backend.hpp"

namespace platform::gtk {
namespace {

// How long the end of the program waits for WebKit's helper processes to write out the pages' data.
constexpr std::chrono::milliseconds WEB_DATA_GRACE{3000};
// How long the bus may take to answer a change of the application's name.
constexpr int BUS_NAME_CALL_TIMEOUT_MS = 5000;
// RequestName's flag: fail at once rather than wait in the queue for the name.
constexpr guint32 BUS_NAME_DO_NOT_QUEUE = 4;

std::unexpected<std::string> no_window(std::string_view label) {
    return std::unexpected("window " + std::string(label) + " not found");
}

struct PostedTask {
    std::function<void()> task;
};

gboolean run_posted(gpointer data) {
    guard_callback([&] { static_cast<PostedTask*>(data)->task(); });
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    guard_callback([&] { delete static_cast<PostedTask*>(data); });
}

// The folder, below the user's runtime folder and the application's name, that holds the window icon.
constexpr const char* ICON_FOLDER = "icons";
// How long the window icon waits at most for a window to leave the application's own pages: a
// little longer than a start-up page that waits for its server gives it (about 30 s) before it
// says that the server did not come.
constexpr guint ICON_LATEST_DELAY_MS = 32000;

// Writes the icon's pixels as "<folder>/hicolor/<w>x<h>/apps/<name>.png", where the icon theme
// looks for application icons of that size; false when that cannot be done.
bool write_icon_png(const Image& icon, const std::string& folder, const std::string& name) {
    std::string pixels_folder = std::to_string(icon.width) + "x" + std::to_string(icon.height);
    GCharPtr apps(g_build_filename(folder.c_str(), "hicolor", pixels_folder.c_str(), "apps", nullptr));
    if (g_mkdir_with_parents(apps.get(), 0700) != 0) return false;
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GObjectPtr<GdkTexture> texture = GObjectPtr<GdkTexture>::adopt(
        gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height), GDK_MEMORY_R8G8B8A8, pixels,
                               gsize{4} * icon.width));
    g_bytes_unref(pixels);
    GBytes* png = gdk_texture_save_to_png_bytes(texture.get());
    if (png == nullptr) return false;
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(png, &size));
    GCharPtr path(g_build_filename(apps.get(), (name + ".png").c_str(), nullptr));
    bool written = g_file_set_contents(path.get(), data, static_cast<gssize>(size), nullptr);
    g_bytes_unref(png);
    return written;
}

}  // namespace

GtkBackend::GtkBackend() : m_main_thread(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() = default;

bool GtkBackend::run(BackendHost& host) {
    m_host = &host;
    m_main_thread.store(std::this_thread::get_id());
    const std::string& identifier = host.app_context().config.identifier;
    // An identifier GLib cannot use leaves the application without uniqueness rather than failing.
    const char* id = g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr;
    m_application = GObjectPtr<GtkApplication>::adopt(gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS));
    // Log-out and shut-down of a session manager end the application through its quit.
    g_object_set(m_application.get(), "register-session", TRUE, nullptr);
    g_signal_connect(m_application.get(), "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(m_application.get(), "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(m_application.get(), "shutdown", G_CALLBACK(on_shutdown), this);

    // The program reads no argument; none reaches GApplication either, so no argument can turn
    // a launch into a file-open request.
    g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
    set_loop_running(false);
    // The program's exit (the engine ended among it) comes first, then the pages' data.
    if (m_started_here) host.end_run();
    close_web_views();
    return m_started_here;
}

void GtkBackend::close_web_views() {
    if (!m_web) return;
    // WebKit keeps the pages' data (local storage among it) in its helper processes and writes
    // it out when they end, which they do once the views and the session are released and the
    // loop has passed that on; the process ends only after that, or after the grace period.
    std::vector<int> helpers = web_helper_processes();
    m_hidden_by_app.clear();
    m_windows.clear();
    m_web.reset();
    wait_for_web_helpers(std::move(helpers), WEB_DATA_GRACE);
}

void GtkBackend::on_startup(GApplication*, gpointer self) {
    guard_callback([&] {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->m_started_here = true;
        backend->set_loop_running(true);
        backend->m_menu_bar = std::make_unique<MenuBar>(backend->m_application.get(), *backend);
        // Closing the terminal the program was started from (SIGHUP) ends it like a quit.
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
            backend->m_signal_sources.push_back(g_unix_signal_add(signal_number, on_quit_signal, backend));
    });
}

void GtkBackend::on_activate(GApplication*, gpointer self) {
    guard_callback([&] {
        auto* backend = static_cast<GtkBackend*>(self);
        BackendHost& host = *backend->m_host;
        if (!backend->m_launched) {
            backend->m_launched = true;
            std::optional<Menu> menu = host.current_app_menu();
            if (menu) (void)backend->install_app_menu(*menu);
            host.launch();
            return;
        }
        // The application was started again while it runs.
        RunEvent event(RunEventKind::Reopen);
        for (const auto& [label, window] : backend->m_windows)
            if (window->is_visible()) event.has_visible_windows = true;
        host.emit(std::move(event));
    });
}

void GtkBackend::on_shutdown(GApplication*, gpointer self) {
    guard_callback([&] {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->set_loop_running(false);
        for (guint source : backend->m_signal_sources) g_source_remove(source);
        backend->m_signal_sources.clear();
        // An icon that has not been applied yet is not applied any more.
        for (guint* source : {&backend->m_icon.deadline, &backend->m_icon.applying})
            if (*source != 0) g_source_remove(std::exchange(*source, 0));
        backend->m_icon.page_watches.clear();
    });
}

gboolean GtkBackend::on_quit_signal(gpointer self) {
    guard_callback([&] { g_application_quit(G_APPLICATION(static_cast<GtkBackend*>(self)->m_application.get())); });
    return G_SOURCE_CONTINUE;
}

void GtkBackend::set_loop_running(bool running) {
    std::lock_guard lock(m_post_mutex);
    m_loop_running = running;
}

bool GtkBackend::post_to_main_thread(std::function<void()> task) {
    if (on_main_thread()) {
        {
            std::lock_guard lock(m_post_mutex);
            if (!m_loop_running) return false;
        }
        task();
        return true;
    }
    // While the loop runs the main thread owns the default context, so the task is queued
    // there and never run here; the flag is cleared on the main thread before it lets go.
    std::lock_guard lock(m_post_mutex);
    if (!m_loop_running) return false;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
    return true;
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == m_main_thread.load(); }

void GtkBackend::request_exit(int) {
    // The code does not change the exit status: the application ends through its quit.
    auto quit = [this] {
        if (m_application) g_application_quit(G_APPLICATION(m_application.get()));
    };
    if (on_main_thread()) {
        quit();
        return;
    }
    post_to_main_thread(quit);
}

std::expected<void, std::string> GtkBackend::create_window(const WindowSettings& settings, std::string page_url) {
    if (!m_application || m_host == nullptr) return std::unexpected(std::string("the event loop is not running"));
    if (m_windows.contains(settings.label))
        return std::unexpected("a window with label `" + settings.label + "` already exists");
    if (!m_web) {
        m_web = std::make_unique<WebEnvironment>(m_host->app_context());
        start_window_icon();
    }
    std::string label = settings.label;
    auto window =
        std::make_unique<AppWindow>(m_application.get(), *m_web, *m_host, *this, settings, page_url, [this, label] {
            std::erase(m_hidden_by_app, label);
            m_windows.erase(label);
        });
    if (!m_icon.due)
        m_icon.page_watches.emplace_back(window->web_view(), "load-changed", G_CALLBACK(on_icon_page_changed), this);
    m_windows.emplace(label, std::move(window));
    return {};
}

void GtkBackend::start_window_icon() {
    const AppContext& context = m_host->app_context();
    const Image& icon = context.default_window_icon;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{4} * icon.width * icon.height) return;
    // Loading an icon into the theme and onto the windows is tens of milliseconds of main-thread
    // work. Start-up pages of the application's own (one that waits for a local server and then
    // leaves for it) need the main thread for every step, so the icon waits until a window has
    // left the application's pages, or until such a page has had its time.
    m_icon.deadline = g_timeout_add(ICON_LATEST_DELAY_MS, on_icon_deadline, this);
    // GTK takes window icons by name from an icon theme: the pixels become a PNG in a folder of
    // this application's own that joins the theme's search path. The encoding runs beside the
    // loop, so the window does not wait for it.
    const std::string& id = context.config.identifier;
    std::string name = g_application_id_is_valid(id.c_str()) ? id : context.authority.app_origin().scheme;
    GCharPtr folder(g_build_filename(g_get_user_runtime_dir(), name.c_str(), ICON_FOLDER, nullptr));
    try {
        std::thread([this, icon, name, folder = std::string(folder.get())] {
            if (!write_icon_png(icon, folder, name)) return;
            post_to_main_thread([this, name, folder] {
                m_icon.encoded = WindowIcon::Encoded{name, folder};
                apply_window_icon_when_due();
            });
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the windows keep the toolkit's default icon.
    }
}

void GtkBackend::on_icon_page_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    guard_callback([&] {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* backend = static_cast<GtkBackend*>(self);
        const char* uri = webkit_web_view_get_uri(view);
        if (uri != nullptr && backend->m_host->app_context().authority.is_local_page(uri)) return;
        backend->window_icon_due();
    });
}

gboolean GtkBackend::on_icon_deadline(gpointer self) {
    guard_callback([&] {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->m_icon.deadline = 0;
        backend->window_icon_due();
    });
    return G_SOURCE_REMOVE;
}

void GtkBackend::window_icon_due() {
    if (m_icon.due) return;
    m_icon.due = true;
    if (m_icon.deadline != 0) g_source_remove(std::exchange(m_icon.deadline, 0));
    m_icon.page_watches.clear();
    apply_window_icon_when_due();
}

void GtkBackend::apply_window_icon_when_due() {
    if (!m_icon.due || !m_icon.encoded || m_icon.applying != 0) return;
    // When the loop has nothing else to do: the page that has just arrived paints first.
    m_icon.applying = g_idle_add_full(G_PRIORITY_LOW, run_posted, new PostedTask{[this] {
                                          m_icon.applying = 0;
                                          WindowIcon::Encoded encoded = std::move(*m_icon.encoded);
                                          m_icon.encoded.reset();
                                          apply_window_icon(encoded.name, encoded.folder);
                                      }},
                                      free_posted);
}

void GtkBackend::apply_window_icon(const std::string& name, const std::string& folder) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), folder.c_str());
    gtk_window_set_default_icon_name(name.c_str());
    for (const auto& [label, window] : m_windows)
        if (window->window() != nullptr) gtk_window_set_icon_name(window->window(), name.c_str());
}

AppWindow* GtkBackend::find(std::string_view label) const {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

bool GtkBackend::has_window(std::string_view label) const { return find(label) != nullptr; }

std::expected<void, std::string> GtkBackend::window_unminimize(std::string_view label) {
    AppWindow* window = find(label);
    if (window == nullptr) return no_window(label);
    gtk_window_unminimize(window->window());
    return {};
}

std::expected<void, std::string> GtkBackend::window_show(std::string_view label) {
    AppWindow* window = find(label);
    if (window == nullptr) return no_window(label);
    std::erase(m_hidden_by_app, std::string(label));
    gtk_widget_set_visible(GTK_WIDGET(window->window()), TRUE);
    return {};
}

std::expected<void, std::string> GtkBackend::window_focus(std::string_view label) {
    AppWindow* window = find(label);
    if (window == nullptr) return no_window(label);
    // Focus acts only on a window that is neither hidden nor minimized.
    if (!window->is_visible() || window->is_minimized()) return {};
    gtk_window_present(window->window());
    return {};
}

std::expected<void, std::string> GtkBackend::show_app() {
    std::vector<std::string> hidden = std::move(m_hidden_by_app);
    m_hidden_by_app.clear();
    for (const auto& label : hidden)
        if (AppWindow* window = find(label)) gtk_widget_set_visible(GTK_WIDGET(window->window()), TRUE);
    return {};
}

void GtkBackend::hide_application() {
    for (const auto& [label, window] : m_windows) {
        if (!window->is_visible()) continue;
        gtk_widget_set_visible(GTK_WIDGET(window->window()), FALSE);
        m_hidden_by_app.push_back(label);
    }
}

GtkWindow* GtkBackend::active_window() {
    return m_application ? gtk_application_get_active_window(m_application.get()) : nullptr;
}

WebKitWebView* GtkBackend::active_web_view() {
    GtkWindow* active = active_window();
    for (const auto& [label, window] : m_windows)
        if (window->window() == active) return window->web_view();
    return nullptr;
}

std::expected<void, std::string> GtkBackend::install_app_menu(const Menu& menu) {
    if (!m_menu_bar) return std::unexpected(std::string("the event loop is not running"));
    return m_menu_bar->install(menu);
}

void GtkBackend::set_instance_unique(bool unique) {
    // Uniqueness is the application's name on the session bus: a launch that finds the name
    // taken hands itself to its owner. GApplication has no call to give the name up, so the
    // bus is asked directly; the objects the application exports stay, so taking the name back
    // makes later launches reopen this instance again.
    if (!m_application) return;
    GApplication* application = G_APPLICATION(m_application.get());
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    const char* name = g_application_get_application_id(application);
    if (bus == nullptr || name == nullptr) return;
    GVariant* arguments = unique ? g_variant_new("(su)", name, BUS_NAME_DO_NOT_QUEUE) : g_variant_new("(s)", name);
    GErrorPtr error;
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> reply(
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    unique ? "RequestName" : "ReleaseName", arguments, G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, BUS_NAME_CALL_TIMEOUT_MS, nullptr, error.out()),
        g_variant_unref);
    // Without an answer nothing changes: the next launch is handled as it would have been.
}

void GtkBackend::show_save_panel(SavePanelRequest request, PanelAnswer answer) {
    gtk::show_save_panel(std::move(request), std::move(answer));
}

void GtkBackend::show_open_panel(OpenPanelRequest request, PanelAnswer answer) {
    gtk::show_open_panel(std::move(request), std::move(answer));
}

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace platform::gtk
