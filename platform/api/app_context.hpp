#pragma once
// The context record that the application is built from: configuration, package information,
// default window icon, command authority and asset provider.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl/authority.hpp"
#include "platform/base/semver.hpp"

namespace platform {

class AppHandle;

struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html";  // an application page, resolved by the asset path rule
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool create = true;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool center = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;
};

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
};

struct BuildSettings {
    std::string frontend_dist;
    std::optional<std::string> dev_url;
};

struct BundleSettings {
    bool active = false;
    std::vector<std::string> icon;
    std::vector<std::string> external_bin;
};

struct AppSettings {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    BuildSettings build;
    BundleSettings bundle;
    std::map<std::string, nlohmann::json> plugins;
};

struct PackageMetadata {
    std::string name;
    SemVer version;
    std::string authors;
    std::string_view description;
    std::string_view package_name;
};

// 8-bit RGBA pixels, rows from the top; refers to constant data of the program.
struct Image {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The provider of the embedded frontend files, in slot order.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup(AppHandle& app) = 0;
    virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const = 0;
    virtual std::vector<std::string_view> csp_hashes(std::string_view page) const = 0;
};

struct AppContext {
    AppSettings config;
    PackageMetadata package_info;
    Image default_window_icon;
    CommandAuthority authority;
    std::unique_ptr<AssetProvider> assets;
};

}  // namespace platform
