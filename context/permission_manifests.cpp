/*
 * Builds the permission manifests from the catalogue tables and from the program's own five
 * commands, and expands permission references into flat lists of allowed and denied command keys.
 * build_permission_manifests turns each table into a manifest with an allow-/deny- pair per
 * command, any extra permissions and an optional default set. resolve_permission_references then
 * walks the references through a Resolver, which follows sets recursively, rejects a set that
 * contains itself, and drops duplicate keys while keeping the order in which they are first seen.
 * permission_id and command_key hold the naming rules that both steps rely on.
 */
#include "context/permission_manifests.hpp"

#include <algorithm>
#include <set>

#include "context/permission_catalogue.hpp"

namespace telva {
namespace {

using catalogue::DefaultSet;
using catalogue::Effect;
using catalogue::ManifestTable;

// The program's own commands: the five that the command dispatcher answers.
constexpr std::string_view APP_ACL_COMMANDS[] = {
    "restart_after_update", "save_company_connection", "save_work_document",
    "start_update_engine",  "stop_update_engine",
};
// DefaultSet::None leaves this manifest without a default set, so a reference to its "default"
// fails as an unknown permission.
constexpr ManifestTable APP_ACL_TABLE{APP_ACL_MANIFEST, APP_ACL_COMMANDS, {}, DefaultSet::None, {}};

constexpr std::string_view DEFAULT_SET_ID = "default";

// id is copied into the permission before it is moved in as the map key. With insert_or_assign, a
// second permission with the same id replaces the first.
void add_permission(platform::PermissionManifest& manifest, std::string id, Effect effect, std::string_view command) {
    platform::Permission permission;
    permission.id = id;
    (effect == Effect::Allow ? permission.allow_commands : permission.deny_commands).emplace_back(command);
    manifest.permissions.insert_or_assign(std::move(id), std::move(permission));
}

platform::PermissionManifest build_manifest(const ManifestTable& table) {
    platform::PermissionManifest manifest;
    for (std::string_view command : table.commands) {
        add_permission(manifest, permission_id("allow-", command), Effect::Allow, command);
        add_permission(manifest, permission_id("deny-", command), Effect::Deny, command);
    }
    for (const auto& extra : table.extra) add_permission(manifest, std::string(extra.id), extra.effect, extra.command);

    if (table.default_kind != DefaultSet::None) {
        platform::NamedPermissionSet set{std::string(DEFAULT_SET_ID), std::string(), {}};
        set.members.reserve(table.default_members.size());
        for (std::string_view member : table.default_members)
            set.members.push_back(table.default_kind == DefaultSet::AllowOfCommands ? permission_id("allow-", member)
                                                                                    : std::string(member));
        manifest.default_set = std::move(set);
    }
    return manifest;
}

class Resolver {
public:
    explicit Resolver(const platform::ManifestMap& manifests) : m_manifests(manifests) {}

    // A reference without a colon is looked up in the home manifest. Otherwise the text before its
    // last colon names the manifest, so "core:window:default" splits into the manifest
    // "core:window" and the id "default".
    std::expected<void, std::string> resolve(std::string_view home, std::string_view reference) {
        std::string_view manifest_key = home;
        std::string_view id = reference;
        if (auto colon = reference.rfind(':'); colon != std::string_view::npos) {
            manifest_key = reference.substr(0, colon);
            id = reference.substr(colon + 1);
        }
        auto manifest = m_manifests.find(std::string(manifest_key));
        if (manifest == m_manifests.end())
            return std::unexpected("unknown permission manifest \"" + std::string(manifest_key) + "\" in reference \"" +
                                   std::string(reference) + "\"");

        const platform::PermissionManifest& entries = manifest->second;
        // Permissions are searched before sets, so a permission and a set with the same id would
        // resolve to the permission.
        if (auto permission = entries.permissions.find(std::string(id)); permission != entries.permissions.end()) {
            for (const auto& command : permission->second.allow_commands)
                add(m_result.allowed, m_seen_allowed, command_key(manifest_key, command));
            for (const auto& command : permission->second.deny_commands)
                add(m_result.denied, m_seen_denied, command_key(manifest_key, command));
            return {};
        }
        const platform::NamedPermissionSet* set = nullptr;
        if (entries.default_set && entries.default_set->id == id)
            set = &*entries.default_set;
        else if (auto named = entries.named_sets.find(std::string(id)); named != entries.named_sets.end())
            set = &named->second;
        if (set == nullptr)
            return std::unexpected("unknown permission \"" + std::string(id) + "\" in manifest \"" +
                                   std::string(manifest_key) + "\"");

        std::string qualified = std::string(manifest_key) + ":" + std::string(id);
        // The cycle check uses the qualified name, so sets with the same id in different manifests
        // do not collide. On an error the function returns without popping, and the caller stops
        // at the first error anyway.
        if (std::ranges::find(m_open_sets, qualified) != m_open_sets.end())
            return std::unexpected("permission set \"" + qualified + "\" contains itself");
        m_open_sets.push_back(qualified);
        // Members resolve with this manifest as their home, so an unqualified member such as
        // "allow-version" stays inside it.
        for (const auto& member : set->members)
            if (auto done = resolve(manifest->first, member); !done) return done;
        m_open_sets.pop_back();
        return {};
    }

    ResolvedCommands take() { return std::move(m_result); }

private:
    // Only the first occurrence of a key is kept, so a command reached through two sets appears
    // once, at its first position.
    static void add(std::vector<std::string>& keys, std::set<std::string>& seen, std::string key) {
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }

    const platform::ManifestMap& m_manifests;
    ResolvedCommands m_result;
    std::set<std::string> m_seen_allowed;
    std::set<std::string> m_seen_denied;
    std::vector<std::string> m_open_sets;  // the sets being expanded, outermost first
};

}  // namespace

// Replaces underscores with hyphens after the prefix: "allow-" and "remove_at" give
// "allow-remove-at".
std::string permission_id(std::string_view prefix, std::string_view command) {
    std::string id(prefix);
    id.reserve(prefix.size() + command.size());
    for (char c : command) id.push_back(c == '_' ? '-' : c);
    return id;
}

// A "core:" prefix is stripped, so "core:window" with "destroy" gives "plugin:window|destroy" and
// "dialog" with "open" gives "plugin:dialog|open". The program's own manifest yields the bare
// command name.
std::string command_key(std::string_view manifest_key, std::string_view command) {
    if (manifest_key == APP_ACL_MANIFEST) return std::string(command);
    std::string_view group = manifest_key;
    if (group.starts_with("core:")) group.remove_prefix(5);
    std::string key = "plugin:";
    key.append(group).append("|").append(command);
    return key;
}

// The program's own table is inserted first. Since emplace keeps the existing entry, a catalogue
// table with the same key would be ignored.
platform::ManifestMap build_permission_manifests() {
    platform::ManifestMap manifests;
    manifests.emplace(std::string(APP_ACL_TABLE.key), build_manifest(APP_ACL_TABLE));
    for (const auto& table : catalogue::platform_manifests())
        manifests.emplace(std::string(table.key), build_manifest(table));
    return manifests;
}

// Each reference resolves with the program's manifest as its home. Duplicates are removed across
// all references, and the first failing reference ends the walk with its message.
std::expected<ResolvedCommands, std::string> resolve_permission_references(
    const platform::ManifestMap& manifests, std::span<const std::string_view> references) {
    Resolver resolver(manifests);
    for (std::string_view reference : references)
        if (auto done = resolver.resolve(APP_ACL_MANIFEST, reference); !done) return std::unexpected(done.error());
    return resolver.take();
}

}  // namespace telva
