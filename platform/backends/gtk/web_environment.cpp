#include "platform/backends/gtk/web_environment.hpp"

#include <sstream>
#include <string_view>

#include "platform/backends/gtk/app_scheme.hpp"

namespace platform::gtk {

WebEnvironment::WebEnvironment(const AppContext& app)
    : m_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new())),
      m_settings(GObjectPtr<WebKitSettings>::adopt(webkit_settings_new())) {
    const std::string& name = app.config.identifier.empty() ? app.authority.app_origin().scheme : app.config.identifier;
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), name.c_str(), nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), name.c_str(), nullptr));
    m_session = GObjectPtr<WebKitNetworkSession>::adopt(webkit_network_session_new(data_dir.get(), cache_dir.get()));
    register_app_scheme(m_context.get(), app);
    // Every setting stays at WebKit's defaults: no developer extras, scripts enabled.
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

// Running: not gone and not yet a zombie waiting to be collected.
bool is_running(int pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

}  // namespace

std::vector<int> web_helper_processes() {
    std::vector<int> pids;
    GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
    if (tasks == nullptr) return pids;
    while (const char* task = g_dir_read_name(tasks)) {
        std::istringstream children(read_text(std::string("/proc/self/task/") + task + "/children"));
        int pid = 0;
        while (children >> pid) {
            GCharPtr exe(g_file_read_link(("/proc/" + std::to_string(pid) + "/exe").c_str(), nullptr));
            if (!exe) continue;
            GCharPtr name(g_path_get_basename(exe.get()));
            if (std::string_view(name.get()).starts_with(HELPER_PREFIX)) pids.push_back(pid);
        }
    }
    g_dir_close(tasks);
    return pids;
}

void wait_for_web_helpers(std::vector<int> pids, std::chrono::milliseconds grace) {
    const gint64 deadline = g_get_monotonic_time() + std::chrono::microseconds(grace).count();
    while (true) {
        // The helpers' connections are closed, and the ended ones collected, on the main context;
        // a source that is always ready cannot hold the wait up beyond the deadline.
        for (int round = 0; round < 64 && g_main_context_iteration(nullptr, FALSE); ++round) {}
        std::erase_if(pids, [](int pid) { return !is_running(pid); });
        if (pids.empty() || g_get_monotonic_time() >= deadline) return;
        g_usleep(HELPER_POLL_MICROSECONDS);
    }
}

}  // namespace platform::gtk
