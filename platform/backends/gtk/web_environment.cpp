#include "platform/backends/gtk/web_environment.hpp"

#include <signal.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/backends/gtk/app_scheme.hpp"
#include "platform/backends/gtk/web_view_policy.hpp"

namespace platform::gtk {
namespace {

// The pages' storage (IndexedDB, local storage, caches of scripts) as shares of the disk that
// holds it, as a browser engine grants an application that embeds it: one origin up to 15 %,
// all origins together up to 20 %, beyond which the least recently used origins are evicted.
constexpr double ORIGIN_STORAGE_SHARE = 0.15;
constexpr double TOTAL_STORAGE_SHARE = 0.20;

// The network session makes its website data manager itself and passes only the two folders
// on; the shares are construct-only properties of the data manager, which take their default
// values when it is made. Their defaults are set before any data manager exists, so that the
// session's data manager starts with them.
void set_storage_share(const char* property, double share) {
    // The class stays referenced: its properties keep the default for the life of the process.
    auto* manager_class = static_cast<GObjectClass*>(g_type_class_ref(WEBKIT_TYPE_WEBSITE_DATA_MANAGER));
    GParamSpec* spec = g_object_class_find_property(manager_class, property);
    if (spec != nullptr && G_IS_PARAM_SPEC_DOUBLE(spec)) G_PARAM_SPEC_DOUBLE(spec)->default_value = share;
}

}  // namespace

WebEnvironment::WebEnvironment(const AppContext& app)
    : m_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new())),
      m_settings(GObjectPtr<WebKitSettings>::adopt(webkit_settings_new())) {
    const std::string& name = app.config.identifier.empty() ? app.authority.app_origin().scheme : app.config.identifier;
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr));
    set_storage_share("origin-storage-ratio", ORIGIN_STORAGE_SHARE);
    set_storage_share("total-storage-ratio", TOTAL_STORAGE_SHARE);
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data_dir.get(), cache_dir.get()));
    register_app_scheme(m_context.get(), app);
    refuse_downloads(m_session.get());
    // Otherwise WebKit's defaults: no developer extras, scripts enabled.
    restrict_settings(m_settings.get());
}

namespace {

// WebKit's helper executables all carry this prefix.
constexpr std::string_view HELPER_PREFIX = "WebKit";
// How often the wait looks whether the helpers have ended.
constexpr gulong HELPER_POLL_MICROSECONDS = 2000;

std::string read_text(const std::string& path) {
    gchar* text = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &text, &length, nullptr)) return {};
    std::string result(text, length);
    g_free(text);
    return result;
}

struct ProcessState {
    char state = 0;
    int parent = 0;
};

// The state and parent of a process from its stat line, which names its executable in
// parentheses first; nothing when the process is gone.
std::optional<ProcessState> process_state(int pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(end + 1));
    ProcessState state;
    if (!(fields >> state.state >> state.parent)) return std::nullopt;
    return state;
}

// Running: not gone and not yet a zombie waiting to be collected.
bool is_running(int pid) {
    std::optional<ProcessState> state = process_state(pid);
    return state && state->state != 'Z';
}

// The processes that `pid` started, from every one of its threads.
std::vector<int> children_of(int pid) {
    std::vector<int> children;
    std::string tasks_folder = "/proc/" + std::to_string(pid) + "/task";
    GDir* tasks = g_dir_open(tasks_folder.c_str(), 0, nullptr);
    if (tasks == nullptr) return children;
    while (const char* task = g_dir_read_name(tasks)) {
        std::istringstream listed(read_text(tasks_folder + "/" + task + "/children"));
        int child = 0;
        while (listed >> child) children.push_back(child);
    }
    g_dir_close(tasks);
    return children;
}

bool is_web_helper(int pid) {
    GCharPtr exe(g_file_read_link(("/proc/" + std::to_string(pid) + "/exe").c_str(), nullptr));
    if (!exe) return false;
    GCharPtr name(g_path_get_basename(exe.get()));
    return std::string_view(name.get()).starts_with(HELPER_PREFIX);
}

// How many parents up a helper may lie below this process (its sandbox adds two).
constexpr int MAX_HELPER_DEPTH = 4;

// Still a running process below this one, so its number cannot have passed to another process.
bool is_running_descendant(int pid) {
    std::optional<ProcessState> state = process_state(pid);
    if (!state || state->state == 'Z') return false;
    for (int depth = 0; depth < MAX_HELPER_DEPTH && state; ++depth) {
        if (state->parent == getpid()) return true;
        state = process_state(state->parent);
    }
    return false;
}

}  // namespace

std::vector<int> web_helper_processes() {
    // The web processes run in a sandbox that WebKit starts, so they are grandchildren or
    // further down; the engine's processes are below this one too, and are not WebKit's.
    std::vector<int> helpers;
    std::vector<std::pair<int, int>> pending;  // a process and its depth below this one
    for (int child : children_of(getpid())) pending.emplace_back(child, 1);
    while (!pending.empty()) {
        auto [pid, depth] = pending.back();
        pending.pop_back();
        if (is_web_helper(pid)) helpers.push_back(pid);
        if (depth < MAX_HELPER_DEPTH)
            for (int child : children_of(pid)) pending.emplace_back(child, depth + 1);
    }
    return helpers;
}

void wait_for_web_helpers(std::vector<int> pids, std::chrono::milliseconds grace) {
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(grace).count();
    while (true) {
        // The helpers' connections are closed, and the ended ones collected, on the main context;
        // a source that is always ready cannot hold the wait up beyond the deadline.
        for (int round = 0; round < 64 && g_main_context_iteration(nullptr, FALSE); ++round) {}
        std::erase_if(pids, [](int pid) { return !is_running(pid); });
        if (pids.empty()) return;
        if (g_get_monotonic_time() >= deadline) break;
        g_usleep(HELPER_POLL_MICROSECONDS);
    }
    // A helper still busy then (a page's scripts that keep it working) would run on without
    // the program: it is ended, and what it had not written out is lost.
    for (int pid : pids)
        if (is_running_descendant(pid)) kill(pid, SIGKILL);
}

}  // namespace platform::gtk
