/*
 * Maps request addresses on the application origin to assets from an `AssetProvider`.
 * `asset_candidates` strips the query and the fragment, then percent-decodes the path and repairs
 * it to valid UTF-8 with `utf8_lossy`. It answers the keys to try in order. `serve_asset` returns
 * the first key the provider has, with a MIME type taken from the content or the extension; HTML
 * bodies are passed through `utf8_lossy` once more. `app_page_url` builds the addresses those
 * requests arrive at.
 */
#include "platform/asset_scheme.hpp"

#include <algorithm>

namespace platform {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes 'A'. A '%' without two hex digits after it is copied unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string mime_type_for(std::string_view key, const std::vector<std::uint8_t>& body) {
    // The PNG signature is checked before any extension, so PNG data is labelled image/png
    // whatever its key ends with.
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

// Keeps valid UTF-8 and replaces each invalid part with U+FFFD. The lead byte fixes the length,
// and the narrowed second-byte range excludes overlong forms, surrogates and values above
// U+10FFFF. For example, bytes E2 82 41 give one U+FFFD followed by 'A': the sequence breaks at
// the 'A', so only E2 82 is consumed.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        std::size_t len = 0;
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        // A byte that cannot start a sequence, such as a stray continuation byte or C0, becomes
        // one U+FFFD and consumes only itself.
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // The longest valid prefix of a broken sequence is replaced by one U+FFFD.
        std::size_t j = 1;
        bool ok = true;
        for (; j < len; ++j) {
            if (i + j >= n) { ok = false; break; }
            unsigned char cc = p[i + j];
            unsigned l = j == 1 ? lo : 0x80, h = j == 1 ? hi : 0xBF;
            if (cc < l || cc > h) { ok = false; break; }
        }
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += j;
        }
    }
    return out;
}

std::string app_page_url(std::string_view page) {
    std::string url(APP_ORIGIN);
    if (page.empty() || page.front() != '/') url += '/';
    url += page;
    return url;
}

std::vector<std::string> asset_candidates(std::string_view address) {
    // Query and fragment play no part.
    address = address.substr(0, std::min(address.find('?'), address.find('#')));
    std::string prefix = std::string(APP_ORIGIN);
    std::string_view path;
    // An address off the origin leaves the path empty, and therefore falls back to the index page.
    if (address.starts_with(prefix)) {
        path = address.substr(prefix.size());
        if (!path.empty() && path.front() != '/') path = {};  // another host
    }
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    // An empty path means the index page. For example, "…/docs/" becomes key "/docs", and the
    // candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
    std::string name = decoded.empty() ? "index.html" : (decoded.front() == '/' ? decoded.substr(1) : decoded);
    std::string key = name.starts_with('/') ? name : "/" + name;
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

std::optional<AssetResponse> serve_asset(const AssetProvider& assets, std::string_view address) {
    for (const auto& key : asset_candidates(address)) {
        if (auto bytes = assets.get(key)) {
            AssetResponse response;
            response.mime_type = mime_type_for(key, *bytes);
            // Only HTML text is re-encoded, so that the page receives valid UTF-8. Other bodies
            // are moved through byte for byte.
            if (ends_with(key, ".html")) {
                std::string text = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                response.body.assign(text.begin(), text.end());
            } else {
                response.body = std::move(*bytes);
            }
            return response;
        }
    }
    return std::nullopt;
}

}  // namespace platform
