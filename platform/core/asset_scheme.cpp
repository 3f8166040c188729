/*
 * Maps application-page addresses to asset keys and answers them from an asset provider.
 * app_page_url builds a window's address under the origin, asset_candidates turns a requested
 * address into an ordered list of keys, and serve_asset tries those keys in turn. The first key
 * found is answered with a MIME type chosen from the bytes or the extension, and HTML bodies pass
 * through lossy UTF-8 conversion.
 */
#include "platform/core/asset_scheme.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/percent_encoding.hpp"

#include <algorithm>

namespace platform {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    // The size check comes first so that substr never starts before the text.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string mime_type_for(std::string_view key, const std::vector<std::uint8_t>& body) {
    // The PNG signature wins over the extension, so PNG bytes under any key are served as
    // image/png.
    static constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (body.size() >= 8 && std::equal(std::begin(png_signature), std::end(png_signature), body.begin()))
        return "image/png";
    if (ends_with(key, ".html") || ends_with(key, ".htm")) return "text/html";
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) return "text/javascript";
    if (ends_with(key, ".css")) return "text/css";
    if (ends_with(key, ".json")) return "application/json";
    if (ends_with(key, ".svg")) return "image/svg+xml";
    if (ends_with(key, ".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace

std::string app_page_url(const AppOrigin& origin, std::string_view page) {
    std::string url = origin.text();
    // A slash is added only when the page lacks a leading one; an empty page yields the origin
    // text plus "/".
    if (page.empty() || page.front() != '/') url += '/';
    url += page;
    return url;
}

std::vector<std::string> asset_candidates(const AppOrigin& origin, std::string_view address) {
    // Query and fragment play no part.
    address = address.substr(0, std::min(address.find('?'), address.find('#')));
    std::string prefix = origin.text();
    std::string_view path;
    // An address outside the origin leaves path empty and so falls back to index.html.
    if (address.starts_with(prefix)) {
        path = address.substr(prefix.size());
        // A prefix match followed by anything but "/", such as a longer host name, counts as no
        // match.
        if (!path.empty() && path.front() != '/') path = {};  // another host
    }
    // One trailing slash is dropped, so ".../docs/" is looked up as "/docs", "/docs.html",
    // "/docs/index.html", "/index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8::lossy(url_encode::percent_decoded(path));
    std::string name = decoded.empty() ? "index.html" : (decoded.front() == '/' ? decoded.substr(1) : decoded);
    std::string key = name.starts_with('/') ? name : "/" + name;
    // Trace: "/about" gives key "/about", then "/about.html", "/about/index.html", "/index.html";
    // an empty path gives key "/index.html" first.
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<AssetResponse> serve_asset(const AssetProvider& assets, const AppOrigin& origin,
                                         std::string_view address) {
    for (const auto& key : asset_candidates(origin, address)) {
        // The first candidate the provider has wins, so the list's order decides which file
        // answers.
        if (auto bytes = assets.get(key)) {
            AssetResponse response;
            response.mime_type = mime_type_for(key, *bytes);
            // HTML bytes are rewritten as lossy UTF-8, replacing invalid sequences; other bodies
            // are passed on unchanged.
            if (ends_with(key, ".html")) {
                std::string text =
                    utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                response.body.assign(text.begin(), text.end());
            } else {
                response.body = std::move(*bytes);
            }
            return response;
        }
    }
    // Not even "/index.html" exists.
    return std::nullopt;
}

}  // namespace platform
