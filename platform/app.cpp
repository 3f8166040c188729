/*
 * Builds and runs the application: `Builder` gathers a backend, a command handler, plug-ins and a
 * setup hook, and `build` moves them into one shared `AppCore` along with the context, a runtime,
 * a fresh invocation key and the default menu. It then initialises the plug-ins. `App::run` hands
 * the core to the backend's loop, which calls back into `launch`, `emit` and
 * `handle_page_message`. `AppHandle` and `Window` are thin views on that same core: they forward
 * to the backend, or read the core's fields, with the menu guarded by `menu_mutex`.
 */
#include "platform/app.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/app_core.hpp"
#include "platform/asset_scheme.hpp"
#include "platform/bridge.hpp"
#include "platform/plugins/core_groups.hpp"

namespace platform {
namespace {

// Passed as the Runtime's second constructor argument in `build`, next to the worker count.
constexpr std::size_t MAX_BLOCKING_THREADS = 64;

// Asks the system user database for the current user's entry. When sysconf reports no limit (it
// returns -1), the buffer falls back to 16384 bytes. It answers nothing on a lookup error, on a
// missing entry, or on an empty home field.
std::optional<std::string> home_from_user_database() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

// The menu that stands until the program installs its own.
Menu default_app_menu(const std::string& product_name) {
    using K = StandardMenuItemKind;
    // Three submenus named after the product, Edit and Window. The separators carry no label.
    return Menu{{
        Submenu{product_name, true,
                {{K::About, "About " + product_name}, {K::Separator, {}}, {K::Hide, "Hide " + product_name},
                 {K::HideOthers, "Hide Others"}, {K::Separator, {}}, {K::Quit, "Quit " + product_name}}},
        Submenu{"Edit", true,
                {{K::Undo, "Undo"}, {K::Redo, "Redo"}, {K::Separator, {}}, {K::Cut, "Cut"}, {K::Copy, "Copy"},
                 {K::Paste, "Paste"}, {K::SelectAll, "Select All"}}},
        Submenu{"Window", true, {{K::Minimize, "Minimize"}, {K::CloseWindow, "Close Window"}}},
    }};
}

// A fatal error of the framework's own after the loop has started: message, then a failure
// status, without unwinding through the toolkit.
[[noreturn]] void fail_setup(const std::string& text) {
    // Writes straight to stderr and ends with `_Exit`, so no destructors or atexit handlers run
    // while the toolkit is still on the stack.
    std::string line = "Failed to setup app: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

// ---- AppHandle --------------------------------------------------------------------------------

StateStore& AppHandle::store() const { return m_core->state; }
const AppSettings& AppHandle::config() const { return m_core->context.config; }
const PackageMetadata& AppHandle::package_info() const { return m_core->context.package_info; }
Runtime& AppHandle::runtime() const { return *m_core->runtime; }

// HOME wins when it is set and not empty. Otherwise the core's replaceable user-database lookup is
// tried. When both give nothing, the caller gets the error "unknown path".
std::expected<std::filesystem::path, std::string> AppHandle::home_dir() const {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
    if (auto from_db = m_core->user_database_home()) return std::filesystem::path(*from_db);
    return std::unexpected(std::string("unknown path"));
}

// An error from `home_dir` is passed through unchanged. Otherwise the answer is the home path with
// "Documents" appended.
std::expected<std::filesystem::path, std::string> AppHandle::document_dir() const {
    auto home = home_dir();
    if (!home) return home;
    return *home / "Documents";
}

// A `Window` is only a label plus the core. Its methods look the label up in the backend again on
// each call, so a window closed later makes them answer the backend's error.
std::optional<Window> AppHandle::get_window(std::string_view label) const {
    if (!m_core->backend->has_window(label)) return std::nullopt;
    return Window(m_core, std::string(label));
}

std::expected<void, std::string> AppHandle::show_app() const { return m_core->backend->show_app(); }

// The backend installs the menu first. If that fails, the stored menu stays as it was. The first
// successful call answers the default menu set in `build`.
std::expected<std::optional<Menu>, std::string> AppHandle::set_app_menu(Menu menu) const {
    if (auto installed = m_core->backend->install_app_menu(menu); !installed)
        return std::unexpected(installed.error());
    // Only the swap is under the lock; the backend call above runs outside it.
    std::lock_guard lock(m_core->menu_mutex);
    std::optional<Menu> previous = std::move(m_core->app_menu);
    m_core->app_menu = std::move(menu);
    return previous;
}

std::optional<Menu> AppHandle::app_menu() const {
    std::lock_guard lock(m_core->menu_mutex);
    return m_core->app_menu;
}

// On the main thread the task runs at once, before this returns. From any other thread it is
// queued, and it fails only when the backend reports that the loop has ended.
std::expected<void, std::string> AppHandle::post_to_main_thread(std::function<void()> task) const {
    if (m_core->backend->on_main_thread()) {
        task();
        return {};
    }
    if (!m_core->backend->post_to_main_thread(std::move(task)))
        return std::unexpected(std::string("the event loop has ended"));
    return {};
}

bool AppHandle::on_main_thread() const { return m_core->backend->on_main_thread(); }
void AppHandle::request_exit(int code) const { m_core->backend->request_exit(code); }

std::expected<void, std::string> Window::unminimize() const { return m_core->backend->window_unminimize(m_label); }
std::expected<void, std::string> Window::show() const { return m_core->backend->window_show(m_label); }
std::expected<void, std::string> Window::set_focus() const { return m_core->backend->window_focus(m_label); }

// ---- AppCore ----------------------------------------------------------------------------------

void AppCore::launch() {
    // Windows are created in configuration order, and only those marked `create`. The first
    // failure ends the process, so the setup hook and Ready never run with a window missing.
    AppHandle app = handle();
    for (const auto& window : context.config.windows) {
        if (!window.create) continue;
        if (auto created = backend->create_window(window, app_page_url(window.url)); !created)
            fail_setup(created.error());
    }
    if (context.assets) context.assets->setup(app);
    if (setup) {
        if (auto done = setup(app); !done) fail_setup("error encountered during setup hook: " + done.error());
    }
    emit(RunEvent(RunEventKind::Ready));
}

// Without a lifecycle callback the event is dropped.
void AppCore::emit(RunEvent event) {
    if (on_event) on_event(handle(), std::move(event));
}

void AppCore::exit_event() {
    // The atomic exchange lets only the first caller, from whichever thread, emit Exit.
    if (m_exited.exchange(true)) return;
    emit(RunEvent(RunEventKind::Exit));
}

// Follows `plugins` order, so the core groups appended at the end of `build` contribute their
// scripts after the registered plug-ins.
std::vector<std::string> AppCore::page_scripts() const {
    std::vector<std::string> scripts;
    for (const auto& plugin : plugins)
        for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
    return scripts;
}

void AppCore::handle_page_message(PageMessage message, CommandReply reply) {
    auto envelope = decode_envelope(invocation_key, std::move(message.message), std::move(message.bytes));
    if (!envelope) {
        // Only a malformed envelope gets a rejection. Every other decoding fault is left
        // unanswered.
        if (envelope.error() == EnvelopeFault::Malformed) reply.reject("invalid bridge message: missing command key");
        return;  // without the run's key: no answer at all
    }
    const std::string& key = envelope->cmd;
    // The command is checked against the sender's origin before any routing. A refusal is answered
    // with the authority's message.
    auto grants = context.authority.check_command_call(key, message.origin);
    if (!grants) {
        reply.reject(grants.error());
        return;
    }
    CommandCall call{key, std::move(envelope->payload),
                     Webview{message.origin.webview_label, message.origin.window_label, handle()}, reply,
                     std::move(*grants)};
    // A key such as "plugin:fs|read" names plug-in "fs" and command "read"; 7 is the length of
    // "plugin:". Without a '|' the command is empty.
    if (key.starts_with("plugin:")) {
        std::string_view rest = std::string_view(key).substr(7);
        auto bar = rest.find('|');
        std::string_view plugin_name = rest.substr(0, bar);
        std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
        // The first plug-in with a matching name takes the call. If it declines, the reply is
        // "Command … not found"; if no name matches, it is "plugin … not found".
        for (auto& plugin : plugins) {
            if (plugin->name() != plugin_name) continue;
            std::string command_name(command);
            if (!plugin->handle_command(command_name, call)) reply.reject("Command " + command_name + " not found");
            return;
        }
        reply.reject("plugin " + std::string(plugin_name) + " not found");
        return;
    }
    std::string name = key;
    // Keys without the prefix go to the program's handler. When there is none, or it declines, the
    // call is rejected by name.
    if (!handler || !handler(std::move(call))) reply.reject("Command " + name + " not found");
}

// ---- App and Builder --------------------------------------------------------------------------

void App::run_to_exit(RunCallback on_event) {
    // Stored before the loop starts, because the backend's calls to `launch` and `emit` read it.
    m_core->on_event = std::move(on_event);
    // An instance that only handed its launch to the running one never ran: no exit event.
    if (m_core->backend->run(*m_core)) m_core->exit_event();
}

void App::run(RunCallback on_event) {
    run_to_exit(std::move(on_event));
    // Detached threads (the language watcher, a plug-in's readers) may still run; the process
    // ends here without destroying what they use.
    std::fflush(nullptr);
    std::_Exit(0);
}

Builder::Builder() : m_backend(make_default_backend()) {}
Builder::Builder(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
    m_handler = std::move(handler);
    return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

std::expected<App, std::string> Builder::build(AppContext context) {
    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->backend = std::move(m_backend);
    // `hardware_concurrency` may answer 0; the floor keeps at least 2 workers. On an 8-core
    // machine the count is 8.
    core->runtime = std::make_unique<Runtime>(std::max(2u, std::thread::hardware_concurrency()), MAX_BLOCKING_THREADS);
    core->handler = std::move(m_handler);
    core->setup = std::move(m_setup);
    core->invocation_key = make_invocation_key();
    core->user_database_home = home_from_user_database;
    core->plugins = std::move(m_plugins);
    core->app_menu = default_app_menu(core->context.config.product_name);

    AppHandle app = core->handle();
    for (auto& plugin : core->plugins) {
        // A plug-in without its own settings entry is initialised with an empty JSON object.
        auto settings_it = core->context.config.plugins.find(std::string(plugin->name()));
        const nlohmann::json& settings =
            settings_it == core->context.config.plugins.end() ? nlohmann::json::object() : settings_it->second;
        // The first failure stops the build, and the plug-ins after it are not initialised. The
        // error reads PluginInitialization("name", "message").
        if (auto ready = plugin->initialize(app, settings); !ready) {
            return std::unexpected("PluginInitialization(\"" + std::string(plugin->name()) + "\", \"" + ready.error() +
                                   "\")");
        }
    }
    // The framework's own command groups are routing targets beside the registered plug-ins.
    for (auto& group : make_core_plugins()) core->plugins.push_back(std::move(group));
    return App(std::move(core));
}

}  // namespace platform
