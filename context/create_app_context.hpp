#pragma once
// The compiled-in description of the application: settings, package information, the default
// window icon, the command authority and the embedded frontend files.

#include <cstdint>
#include <string_view>

#include "context/asset_table.hpp"
#include "platform/api/app_context.hpp"

namespace telva {

inline constexpr std::string_view APP_DISPLAY_NAME = "Wendmark Telva";
inline constexpr std::string_view APP_VERSION = "0.2.0";
inline constexpr std::string_view MAIN_BINARY_NAME = "quor-next";
// A reverse-domain name of 21 bytes; differs from UPDATE_TEST_IDENTIFIER.
inline constexpr std::string_view BUNDLE_IDENTIFIER = "com.wendmark.telvaapp";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view MAIN_WINDOW_URL = "index.html";
inline constexpr double MAIN_WINDOW_SIZE[2] = {1280, 800};
inline constexpr double MAIN_WINDOW_MIN_SIZE[2] = {900, 600};
inline constexpr std::string_view FRONTEND_DIST = "../loader";
inline constexpr std::string_view BUNDLE_ICONS[2] = {"icons/icon.icns", "icons/icon.png"};
inline constexpr std::string_view ENGINE_SIDECAR_PATH = "binaries/quor-next-server";
inline constexpr std::string_view PACKAGE_DESCRIPTION = "Quor Rozi desktop app";
inline constexpr std::string_view PACKAGE_NAME = "quor-next-desktop";
// Where the window's own pages are served from the embedded assets.
inline constexpr std::string_view APP_PAGE_SCHEME = "telva";
inline constexpr std::string_view APP_PAGE_HOST = "127.0.0.1";

// The maker's download server; the updater fills in {{target}} and {{arch}}.
inline constexpr std::string_view UPDATE_ENDPOINT =
    "https://downloads.wendmark.example/telva/releases/{{target}}-{{arch}}/latest.json";
// The public half of the update-signing key (minisign format, base64 of its two lines). The
// secret half is kept by the release maintainers, never in this repository.
inline constexpr std::string_view UPDATE_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDYzQzU4OTJEQjJEMjRFQzIKUldUQ1R0S3lMWW5GWStDQytCQXMyQkpTR3ZkSHY0"
    "ZWZlaWMvVTVkeGozRkpoWkxwb0hRK2x1eWgK";
inline constexpr std::string_view UPDATE_INSTALL_MODE = "passive";

platform::AppSettings make_app_settings();
platform::WindowSettings make_main_window_settings();
nlohmann::json make_updater_settings();
platform::AppOrigin make_app_origin();

// The package information with `version_text` parsed as a semantic version; a text that does
// not parse is fatal and carries the parser's description.
platform::PackageMetadata make_package_metadata(std::string_view version_text);

// Builds the whole context from constants; every failure is fatal.
platform::AppContext create_app_context(EmbeddedAssetTable assets);

// The body of the context thread: builds the context from the asset table moved into the
// thread and gives it back unchanged.
platform::AppContext run_context_thread(EmbeddedAssetTable assets);

}  // namespace telva
