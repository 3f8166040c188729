#pragma once
// The command authority: the compiled-in capability set that decides every command call from a
// page, and the permission manifests that catalogue every permission a capability can name.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/acl/app_origin.hpp"
#include "platform/acl/label_pattern.hpp"
#include "platform/acl/page_address.hpp"
#include "platform/url/pattern/url_pattern.hpp"

namespace platform {

// ---- Capability set ---------------------------------------------------------------------------

struct LocalOrigin {};
struct RemoteOrigin {
    UrlPattern url_pattern;
    std::string pattern_text;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    GrantOrigin origin;
    std::vector<LabelPattern> window_patterns;
    std::vector<LabelPattern> webview_patterns;
    std::optional<std::uint64_t> scope_ref;
};

struct CapabilitySet {
    // Ordered by the keys' bytes; std::string compares as unsigned bytes.
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<std::uint64_t, std::vector<nlohmann::json>> scopes_by_id;
    std::map<std::string, std::vector<nlohmann::json>> scopes_by_key;
    bool check_own_commands = false;
};

// ---- Permission manifests ---------------------------------------------------------------------

struct Permission {
    std::string id;
    std::vector<std::string> allow_commands;
    std::vector<std::string> deny_commands;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> allow_scope;
    std::optional<std::vector<nlohmann::json>> deny_scope;
    std::optional<std::vector<std::string>> target_platforms;
    std::optional<std::uint64_t> permission_version;
};

struct NamedPermissionSet {
    std::string id;
    std::string description;
    std::vector<std::string> members;  // permission references, in stored order
};

struct PermissionManifest {
    std::optional<NamedPermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, NamedPermissionSet> named_sets;
    std::optional<nlohmann::json> scope_schema;
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// ---- The check --------------------------------------------------------------------------------

// Where a call comes from, as the shell itself knows it: never a value the page supplies.
struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    PageAddress page_address;  // the calling page's committed address
};

class CommandAuthority {
public:
    CommandAuthority() = default;
    // `dev_url` is the application's development address, when one is configured.
    CommandAuthority(ManifestMap manifests, CapabilitySet capabilities, AppOrigin app_origin,
                     const std::optional<std::string>& dev_url = std::nullopt);

    // The grants of `key` that match the call, or the refusal text
    // "Command {key} not allowed by ACL" when none matches. The decision for a key that the set
    // names is remembered with the page's address and given again for the same key and labels.
    std::expected<std::vector<const CommandGrant*>, std::string> check_command_call(std::string_view key,
                                                                                    const CallOrigin& origin) const;

    // The refusal text for `key`.
    static std::string refusal_text(std::string_view key);

    // Whether the check counts a page at this address as local rather than remote.
    bool is_local_page(std::string_view page_address) const;

    const ManifestMap& manifests() const { return m_manifests; }
    const CapabilitySet& capabilities() const { return m_capabilities; }
    const AppOrigin& app_origin() const { return m_app_origin; }

private:
    bool is_local(const std::expected<Url, std::string>& address) const;

    ManifestMap m_manifests;
    CapabilitySet m_capabilities;
    AppOrigin m_app_origin;
    // The configured page address, parsed; absent only when it does not parse.
    std::optional<Url> m_configured_page;
    // The custom schemes registered with the web view: the backend registers the one of the
    // application-page origin.
    std::vector<std::string> m_custom_schemes;
};

}  // namespace platform
