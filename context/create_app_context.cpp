/*
 * Assembles the application context from compile-time constants: settings for the single main
 * window and the updater plug-in, package metadata, the command authority built from the
 * permission manifests and the capability set, the embedded asset table and the default window
 * icon. create_app_context is the only caller that combines the other builders, and it needs them
 * in a fixed order because the package metadata reads the version from the finished settings. A
 * version that does not parse, or a capability set that fails to build, ends the process through
 * fatal_error instead of being returned.
 */
#include "context/create_app_context.hpp"

#include <memory>

#include "context/capability_set.hpp"
#include "context/generated.hpp"
#include "context/permission_manifests.hpp"
#include "platform/base/fatal.hpp"

namespace telva {

// Width and height come from two-element arrays, index 0 then index 1, so the window opens at 1280
// by 800 and cannot shrink below 900 by 600.
platform::WindowSettings make_main_window_settings() {
    platform::WindowSettings window;
    window.label = std::string(MAIN_WINDOW_LABEL);
    window.url = std::string(MAIN_WINDOW_URL);
    window.title = std::string(APP_DISPLAY_NAME);
    window.width = MAIN_WINDOW_SIZE[0];
    window.height = MAIN_WINDOW_SIZE[1];
    window.min_width = MAIN_WINDOW_MIN_SIZE[0];
    window.min_height = MAIN_WINDOW_MIN_SIZE[1];
    return window;
}

// Produces the object {"endpoints": [endpoint], "pubkey": key, "windows": {"installMode": mode}},
// which make_app_settings stores under the plug-in key "updater".
nlohmann::json make_updater_settings() {
    nlohmann::json updater = nlohmann::json::object();
    updater["endpoints"] = nlohmann::json::array({std::string(UPDATE_ENDPOINT)});
    updater["pubkey"] = std::string(UPDATE_PUBLIC_KEY);
    nlohmann::json windows = nlohmann::json::object();
    windows["installMode"] = std::string(UPDATE_INSTALL_MODE);
    updater["windows"] = std::move(windows);
    return updater;
}

platform::AppSettings make_app_settings() {
    platform::AppSettings settings;
    settings.product_name = std::string(APP_DISPLAY_NAME);
    settings.main_binary_name = std::string(MAIN_BINARY_NAME);
    settings.version = std::string(APP_VERSION);
    settings.identifier = std::string(BUNDLE_IDENTIFIER);
    settings.windows.push_back(make_main_window_settings());
    settings.build.frontend_dist = std::string(FRONTEND_DIST);
    for (auto icon : BUNDLE_ICONS) settings.bundle.icon.emplace_back(icon);
    settings.bundle.external_bin.emplace_back(ENGINE_SIDECAR_PATH);
    settings.bundle.active = true;
    settings.plugins.emplace("updater", make_updater_settings());
    return settings;
}

platform::AppOrigin make_app_origin() { return {std::string(APP_PAGE_SCHEME), std::string(APP_PAGE_HOST)}; }

// The version text goes through the semantic-version parser, so "0.2.0" becomes a parsed version,
// while a text such as "0.2" stops the program with the parser's own message.
platform::PackageMetadata make_package_metadata(std::string_view version_text) {
    auto version = platform::parse_semver(version_text);
    if (!version) platform::fatal_error(version.error());
    return platform::PackageMetadata{std::string(APP_DISPLAY_NAME), std::move(*version), "", PACKAGE_DESCRIPTION,
                                     PACKAGE_NAME};
}

platform::AppContext create_app_context(EmbeddedAssetTable assets) {
    platform::AppContext context;
    context.config = make_app_settings();
    context.assets = std::make_unique<EmbeddedAssetTable>(std::move(assets));
    // This must come after the config is filled in, because the version is read from
    // context.config rather than from APP_VERSION directly.
    context.package_info = make_package_metadata(context.config.version);
    auto manifests = build_permission_manifests();
    auto capabilities = build_capability_set();
    if (!capabilities) platform::fatal_error(capabilities.error());
    // make_app_settings never sets build.dev_url, so the authority receives whatever default that
    // field holds.
    context.authority = platform::CommandAuthority(std::move(manifests), std::move(*capabilities), make_app_origin(),
                                                   context.config.build.dev_url);
    // The pixels are 8-bit RGBA, so the span is expected to hold 512 × 512 × 4 bytes to match the
    // two dimensions passed with it.
    context.default_window_icon =
        platform::Image{generated::default_window_icon_rgba(), generated::DEFAULT_WINDOW_ICON_WIDTH,
                        generated::DEFAULT_WINDOW_ICON_HEIGHT};
    return context;
}

// Adds nothing of its own: the table is moved in and the result is returned as create_app_context
// builds it.
platform::AppContext run_context_thread(EmbeddedAssetTable assets) { return create_app_context(std::move(assets)); }

}  // namespace telva
