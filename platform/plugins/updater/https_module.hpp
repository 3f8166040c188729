#pragma once
// The updater's HTTPS transfers live in a shared module of their own, HTTPS_MODULE_FILE beside
// the main executable, which the plug-in loads on its first check or download: libcurl and the
// dozen libraries it brings are then not loaded by every start of the program, only by the
// first transfer. fetch.hpp's functions go through it.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/plugins/updater/fetch.hpp"

namespace platform::updater {

inline constexpr std::string_view HTTPS_MODULE_FILE = "updater-https.so";
// The module's one exported function: it answers the module's operations.
inline constexpr const char* HTTPS_MODULE_ENTRY = "platform_updater_https_module";

// What the module does, with the meaning of the functions of the same names in fetch.hpp.
struct HttpsModule {
    bool (*is_https_url)(std::string_view url);
    std::expected<std::vector<std::uint8_t>, std::string> (*fetch_https)(const FetchRequest& request);
};

// Loads the module at `path` (or finds it loaded) and answers its operations, which stay valid
// for the rest of the process; the error says why it cannot be used.
std::expected<const HttpsModule*, std::string> load_https_module(const std::filesystem::path& path);

// The module beside the main executable, loaded on the first call; every later call answers the
// first one's result.
const std::expected<const HttpsModule*, std::string>& https_module();

}  // namespace platform::updater
