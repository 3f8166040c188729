#pragma once
// The application-page scheme: how requests of the window's own pages are answered from the
// asset provider. Nothing is read from the file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/app_context.hpp"

namespace platform {

struct AssetResponse {
    std::vector<std::uint8_t> body;
    std::string mime_type;
};

// The application-page address of a configured page ("index.html" -> "<scheme>://<host>/index.html").
std::string app_page_url(const AppOrigin& origin, std::string_view page);

// The asset path rule: the key tried for a requested address, then its fallbacks
// (key, key + ".html", key + "/index.html", "/index.html").
std::vector<std::string> asset_candidates(const AppOrigin& origin, std::string_view address);

// The response for a requested address, or nothing (not found).
std::optional<AssetResponse> serve_asset(const AssetProvider& assets, const AppOrigin& origin,
                                         std::string_view address);

}  // namespace platform
