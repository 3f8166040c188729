// The permission manifests: their contents, look-ups by id, and the resolution of permission
// references into the command keys of the capability set.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/capability_set.hpp"
#include "context/permission_manifests.hpp"

namespace {

using Strings = std::vector<std::string>;

const platform::ManifestMap& manifests() {
    static const platform::ManifestMap map = telva::build_permission_manifests();
    return map;
}

const platform::Permission* find_permission(std::string_view manifest, std::string_view id) {
    const auto& permissions = manifests().at(std::string(manifest)).permissions;
    auto found = permissions.find(std::string(id));
    return found == permissions.end() ? nullptr : &found->second;
}

telva::ResolvedCommands resolve(std::vector<std::string_view> references) {
    auto resolved = telva::resolve_permission_references(manifests(), references);
    if (!resolved) throw std::runtime_error(resolved.error());
    return std::move(*resolved);
}

// The nine references whose resolution the capability set carries.
const std::vector<std::string_view> GRANTED = {
    "core:default",
    "core:window:allow-destroy",
    "dialog:allow-open",
    "updater:default",
    "allow-restart-after-update",
    "allow-save-company-connection",
    "allow-save-work-document",
    "allow-start-update-engine",
    "allow-stop-update-engine",
};

TEST(PermissionManifests, HoldTheFifteenManifestsInKeyOrderWithTheirCounts) {
    struct Row {
        std::string key;
        std::size_t permissions;
        std::optional<std::size_t> default_members;
    };
    const std::vector<Row> rows = {
        {"__app-acl__", 10, std::nullopt},
        {"core", 0, 9},
        {"core:app", 30, 8},
        {"core:event", 8, 4},
        {"core:image", 10, 5},
        {"core:menu", 44, 22},
        {"core:path", 16, 8},
        {"core:resources", 2, 1},
        {"core:tray", 24, 12},
        {"core:webview", 36, 4},
        {"core:window", 156, 28},
        {"dialog", 10, 3},
        {"process", 4, 2},
        {"shell", 10, 1},
        {"updater", 8, 4},
    };
    ASSERT_EQ(manifests().size(), rows.size());
    std::size_t total = 0;
    auto row = rows.begin();
    for (const auto& [key, manifest] : manifests()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(key, row->key);
        EXPECT_EQ(manifest.permissions.size(), row->permissions);
        ASSERT_EQ(manifest.default_set.has_value(), row->default_members.has_value());
        if (manifest.default_set) {
            EXPECT_EQ(manifest.default_set->id, "default");
            EXPECT_EQ(manifest.default_set->description, "");
            EXPECT_EQ(manifest.default_set->members.size(), *row->default_members);
        }
        EXPECT_TRUE(manifest.named_sets.empty());
        EXPECT_FALSE(manifest.scope_schema.has_value());
        total += manifest.permissions.size();
        ++row;
    }
    EXPECT_EQ(total, 368u);
}

TEST(PermissionManifests, EveryPermissionAllowsOrDeniesOneCommandAndCarriesNothingElse) {
    for (const auto& [key, manifest] : manifests())
        for (const auto& [id, permission] : manifest.permissions) {
            SCOPED_TRACE(key + " " + id);
            EXPECT_EQ(permission.id, id);
            const bool allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            EXPECT_EQ(permission.allow_commands.size(), allow ? 1u : 0u);
            EXPECT_EQ(permission.deny_commands.size(), allow ? 0u : 1u);
            EXPECT_FALSE(permission.description || permission.allow_scope || permission.deny_scope ||
                         permission.target_platforms || permission.permission_version);
        }
}

TEST(PermissionManifests, DefaultSetsKeepTheirStoredOrder) {
    EXPECT_EQ(manifests().at("core").default_set->members,
              (Strings{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                       "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                       "core:tray:default"}));
    EXPECT_EQ(manifests().at("core:app").default_set->members,
              (Strings{"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
                       "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
    EXPECT_EQ(manifests().at("dialog").default_set->members, (Strings{"allow-message", "allow-save", "allow-open"}));
    EXPECT_EQ(manifests().at("updater").default_set->members,
              (Strings{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
}

TEST(PermissionManifests, DialogPermissionsFollowTheirOwnNames) {
    struct Row {
        std::string id;
        Strings allow;
        Strings deny;
    };
    const std::vector<Row> rows = {
        {"allow-ask", {"message"}, {}},    {"allow-confirm", {"message"}, {}}, {"allow-message", {"message"}, {}},
        {"allow-open", {"open"}, {}},      {"allow-save", {"save"}, {}},       {"deny-ask", {}, {"message"}},
        {"deny-confirm", {}, {"message"}}, {"deny-message", {}, {"message"}},  {"deny-open", {}, {"open"}},
        {"deny-save", {}, {"save"}},
    };
    const auto& permissions = manifests().at("dialog").permissions;
    ASSERT_EQ(permissions.size(), rows.size());
    auto row = rows.begin();
    for (const auto& [id, permission] : permissions) {
        EXPECT_EQ(id, row->id);
        EXPECT_EQ(permission.allow_commands, row->allow) << id;
        EXPECT_EQ(permission.deny_commands, row->deny) << id;
        ++row;
    }
}

TEST(PermissionManifests, LooksUpPermissionsWithinTheirManifestOnly) {
    struct Row {
        std::string manifest;
        std::string id;
        std::optional<std::string> allows;  // the one allowed command; nothing when not found
    };
    const std::vector<Row> rows = {
        {"core:image", "allow-new", "new"},
        {"core:menu", "allow-new", "new"},
        {"core:tray", "allow-new", "new"},
        {"core:window", "allow-new", std::nullopt},
        {"core:menu", "allow-set-icon", "set_icon"},
        {"core:tray", "allow-set-icon", "set_icon"},
        {"core:window", "allow-set-icon", "set_icon"},
        {"core:resources", "allow-close", "close"},
        {"core:window", "allow-close", "close"},
        {"core:window", "allow-set-visible-on-all-workspaces", "set_visible_on_all_workspaces"},
        {"core:window", "allow-set-title-bar-style", "set_title_bar_style"},
        {"core:app", "allow-toolkit-version", "toolkit_version"},
        {"core:app", "allow-fetch-data-store-identifiers", "fetch_data_store_identifiers"},
        {"shell", "allow-stdin-write", "stdin_write"},
        {"shell", "allow-open", "open"},
        {"core", "allow-version", std::nullopt},
        {"core", "default", std::nullopt},
        {"dialog", "allow-ask", "message"},
        {"__app-acl__", "allow-save-work-document", "save_work_document"},
        {"__app-acl__", "allow-save_work_document", std::nullopt},
        {"__app-acl__", "Allow-save-work-document", std::nullopt},
    };
    for (const auto& row : rows) {
        const auto* permission = find_permission(row.manifest, row.id);
        ASSERT_EQ(permission != nullptr, row.allows.has_value()) << row.manifest << " " << row.id;
        if (permission) {
            EXPECT_EQ(permission->allow_commands, Strings{*row.allows}) << row.manifest << " " << row.id;
        }
    }

    // The program's deny- permission exists in its own manifest and nowhere else.
    for (const auto& [key, manifest] : manifests()) {
        const auto* deny = find_permission(key, "deny-save-work-document");
        ASSERT_EQ(deny != nullptr, key == "__app-acl__") << key;
        if (deny) {
            EXPECT_TRUE(deny->allow_commands.empty());
            EXPECT_EQ(deny->deny_commands, Strings{"save_work_document"});
        }
    }
}

TEST(PermissionResolution, ResolvesReferencesIntoCommandKeys) {
    struct Row {
        std::vector<std::string_view> references;
        Strings allowed;
        Strings denied;
    };
    const std::vector<Row> rows = {
        {{"dialog:allow-ask"}, {"plugin:dialog|message"}, {}},
        {{"dialog:allow-confirm", "dialog:allow-message"}, {"plugin:dialog|message"}, {}},
        {{"dialog:deny-confirm"}, {}, {"plugin:dialog|message"}},
        {{"shell:allow-open"}, {"plugin:shell|open"}, {}},
        {{"dialog:allow-open"}, {"plugin:dialog|open"}, {}},
        {{"core:window:allow-destroy"}, {"plugin:window|destroy"}, {}},
        {{"core:app:allow-toolkit-version"}, {"plugin:app|toolkit_version"}, {}},
        {{"deny-save-work-document"}, {}, {"save_work_document"}},
        {{"__app-acl__:allow-save-work-document"}, {"save_work_document"}, {}},
        {{"process:default"}, {"plugin:process|exit", "plugin:process|restart"}, {}},
        {{"core:event:default"},
         {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"},
         {}},
        {{"dialog:default"}, {"plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open"}, {}},
    };
    for (const auto& row : rows) {
        auto resolved = resolve(row.references);
        EXPECT_EQ(resolved.allowed, row.allowed) << row.references.front();
        EXPECT_EQ(resolved.denied, row.denied) << row.references.front();
    }
}

TEST(PermissionResolution, RefusesReferencesToNothing) {
    for (std::string_view reference : {"nowhere:allow-x", "core:allow-version", "core:window:allow-nothing",
                                       "allow-version", "process:Default", "core:app:", "", "dialog:allow-ask:"}) {
        auto resolved = telva::resolve_permission_references(manifests(), std::span(&reference, 1));
        EXPECT_FALSE(resolved.has_value()) << reference;
    }
}

TEST(PermissionResolution, RefusesASetThatContainsItself) {
    platform::ManifestMap map;
    map["loop"].default_set = platform::NamedPermissionSet{"default", "", {"inner"}};
    map["loop"].named_sets["inner"] = platform::NamedPermissionSet{"inner", "", {"loop:default"}};
    const std::string_view reference = "loop:default";
    auto resolved = telva::resolve_permission_references(map, std::span(&reference, 1));
    ASSERT_FALSE(resolved.has_value());
    EXPECT_NE(resolved.error().find("contains itself"), std::string::npos);
}

TEST(PermissionResolution, CoreDefaultIsTheUnionOfTheNineGroupDefaults) {
    auto resolved = resolve({"core:default"});
    EXPECT_EQ(resolved.allowed.size(), 92u);
    EXPECT_TRUE(resolved.denied.empty());
    EXPECT_EQ(std::ranges::count(resolved.allowed, "plugin:window|destroy"), 0);

    // The nine groups resolve in the order of the core set's members.
    Strings groups;
    for (const auto& key : resolved.allowed) {
        std::string group = key.substr(7, key.find('|') - 7);
        if (groups.empty() || groups.back() != group) groups.push_back(group);
    }
    EXPECT_EQ(groups, (Strings{"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}));
}

TEST(PermissionResolution, TheGrantedReferencesAreExactlyTheCapabilitySet) {
    auto resolved = resolve(GRANTED);
    EXPECT_TRUE(resolved.denied.empty());
    EXPECT_EQ(resolved.allowed.size(), 103u);

    auto set = telva::build_capability_set();
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_TRUE(set->denied.empty());
    Strings set_keys;
    for (const auto& [key, grants] : set->allowed) set_keys.push_back(key);

    Strings sorted = resolved.allowed;
    std::ranges::sort(sorted);
    EXPECT_EQ(sorted, set_keys);
    EXPECT_TRUE(std::ranges::equal(set_keys, telva::CAPABILITY_COMMAND_KEYS));

    // Nothing of the child-process and process plug-ins is granted.
    for (const auto& key : set_keys) {
        EXPECT_FALSE(key.starts_with("plugin:shell|") || key.starts_with("plugin:process|")) << key;
    }
}

TEST(CapabilitySet, EveryKeyHasTheFourGrantsInOrder) {
    auto set = telva::build_capability_set();
    ASSERT_TRUE(set.has_value()) << set.error();
    EXPECT_TRUE(set->check_own_commands);
    EXPECT_TRUE(set->scopes_by_id.empty());
    EXPECT_TRUE(set->scopes_by_key.empty());
    ASSERT_EQ(set->allowed.size(), 103u);
    for (const auto& [key, grants] : set->allowed) {
        SCOPED_TRACE(key);
        ASSERT_EQ(grants.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<platform::LocalOrigin>(grants[0].origin));
        for (std::size_t i = 1; i < 4; ++i) {
            const auto* remote = std::get_if<platform::RemoteOrigin>(&grants[i].origin);
            ASSERT_NE(remote, nullptr);
            EXPECT_EQ(remote->pattern_text, telva::CAPABILITY_REMOTE_URLS[i - 1]);
        }
        for (const auto& grant : grants) {
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope_ref.has_value());
        }
    }
}

}  // namespace
