/*
 * Loads the updater's HTTPS module, a shared library beside the executable, at most once per
 * process, and forwards URL checks and downloads to the table its entry point returns. The first
 * call of https_module decides for good: a failure to locate or load it is cached too, so later
 * calls get the same error without retrying.
 */
#include "platform/plugins/updater/fetch.hpp"

#include <dlfcn.h>

#include "platform/base/exe_path.hpp"
#include "platform/plugins/updater/https_module.hpp"

namespace platform::updater {

std::expected<const HttpsModule*, std::string> load_https_module(const std::filesystem::path& path) {
    // Never unloaded: libcurl's global state lives as long as the process.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves every symbol here, so a module with missing dependencies fails at load
    // rather than during a download.
    if (module == nullptr) return std::unexpected(std::string(dlerror()));
    using Entry = const HttpsModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(module, HTTPS_MODULE_ENTRY));
    if (entry == nullptr) return std::unexpected(path.string() + " is not the updater's HTTPS module");
    return entry();
}

const std::expected<const HttpsModule*, std::string>& https_module() {
    static const std::expected<const HttpsModule*, std::string> module =
        []() -> std::expected<const HttpsModule*, std::string> {
        auto executable = current_executable_path();
        if (!executable) return std::unexpected(executable.error());
        return load_https_module(executable->parent_path() / HTTPS_MODULE_FILE);
    }();
    return module;
}

bool is_https_url(std::string_view url) {
    const auto& module = https_module();
    // Without a loaded module, no URL counts as HTTPS.
    return module && (*module)->is_https_url(url);
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_https(const FetchRequest& request) {
    const auto& module = https_module();
    if (!module) return std::unexpected(std::string(FETCH_MODULE_MISSING) + module.error());
    return (*module)->fetch_https(request);
}

}  // namespace platform::updater
