#include "context/capability_set.hpp"

#include <utility>
#include <vector>

#include "context/create_app_context.hpp"

namespace telva {
namespace {

// One grant for window "main", holding copies of patterns parsed once for the whole set.
platform::CommandGrant make_grant(platform::GrantOrigin origin, const platform::LabelPattern& window) {
    return platform::CommandGrant{std::move(origin), {window}, {}, std::nullopt};
}

// The four grants every key gets: local pages, then each remote address in order. Every key's
// grants are equal, so they are built once and copied; a copied URL pattern shares its parse.
std::expected<std::vector<platform::CommandGrant>, std::string> make_grants() {
    auto window = platform::LabelPattern::parse(MAIN_WINDOW_LABEL);
    if (!window) return std::unexpected(std::move(window.error()));

    std::vector<platform::CommandGrant> grants;
    grants.reserve(1 + CAPABILITY_REMOTE_URLS.size());
    grants.push_back(make_grant(platform::LocalOrigin{}, *window));
    for (std::string_view text : CAPABILITY_REMOTE_URLS) {
        auto pattern = platform::UrlPattern::parse(text);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        grants.push_back(make_grant(platform::RemoteOrigin{std::move(*pattern), std::string(text)}, *window));
    }
    return grants;
}

}  // namespace

std::expected<platform::CapabilitySet, std::string> build_capability_set() {
    auto grants = make_grants();
    if (!grants) return std::unexpected(std::move(grants.error()));
    platform::CapabilitySet set;
    for (std::string_view key : CAPABILITY_COMMAND_KEYS) {
        // The keys come in ascending order, so each one goes to the end of the table.
        set.allowed.insert_or_assign(set.allowed.end(), std::string(key), *grants);
    }
    set.check_own_commands = true;
    return set;
}

}  // namespace telva
