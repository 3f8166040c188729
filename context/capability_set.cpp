#include "context/capability_set.hpp"

#include <utility>
#include <vector>

#include "context/create_app_context.hpp"

namespace telva {
namespace {

// One grant for window "main": each grant parses its own patterns rather than sharing them.
std::expected<platform::CommandGrant, std::string> make_grant(platform::GrantOrigin origin) {
    auto window = platform::LabelPattern::parse(MAIN_WINDOW_LABEL);
    if (!window) return std::unexpected(std::move(window.error()));
    platform::CommandGrant grant{std::move(origin), {}, {}, std::nullopt};
    grant.window_patterns.push_back(std::move(*window));
    return grant;
}

std::expected<std::vector<platform::CommandGrant>, std::string> make_grants() {
    std::vector<platform::CommandGrant> grants;
    grants.reserve(1 + CAPABILITY_REMOTE_URLS.size());

    auto local = make_grant(platform::LocalOrigin{});
    if (!local) return std::unexpected(std::move(local.error()));
    grants.push_back(std::move(*local));

    for (std::string_view text : CAPABILITY_REMOTE_URLS) {
        auto pattern = platform::UrlPattern::parse(text);
        if (!pattern) return std::unexpected(std::move(pattern.error()));
        auto remote = make_grant(platform::RemoteOrigin{std::move(*pattern), std::string(text)});
        if (!remote) return std::unexpected(std::move(remote.error()));
        grants.push_back(std::move(*remote));
    }
    return grants;
}

}  // namespace

std::expected<platform::CapabilitySet, std::string> build_capability_set() {
    platform::CapabilitySet set;
    for (std::string_view key : CAPABILITY_COMMAND_KEYS) {
        auto grants = make_grants();
        if (!grants) return std::unexpected(std::move(grants.error()));
        // The keys come in ascending order, so each one goes to the end of the table.
        set.allowed.insert_or_assign(set.allowed.end(), std::string(key), std::move(*grants));
    }
    set.check_own_commands = true;
    return set;
}

}  // namespace telva
