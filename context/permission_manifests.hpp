#pragma once
// The permission manifests: the catalogue of every permission a capability can name, for the
// program's own commands, the framework's core command groups and the registered plug-ins.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/acl/authority.hpp"

namespace telva {

// The key of the program's own manifest; its commands are called by their bare names.
inline constexpr std::string_view APP_ACL_MANIFEST = "__app-acl__";

// The fifteen manifests, keyed by manifest key.
platform::ManifestMap build_permission_manifests();

// The id of the allow- or deny- permission of a command: `prefix` ("allow-" or "deny-")
// followed by the command name with every "_" replaced by "-".
std::string permission_id(std::string_view prefix, std::string_view command);

// The key under which a page calls command `command` of manifest `manifest_key`: the bare name
// for the program's own manifest, "plugin:G|C" for "core:G", "plugin:P|C" for a plug-in P.
std::string command_key(std::string_view manifest_key, std::string_view command);

struct ResolvedCommands {
    // Command keys in the order of resolution, each once.
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

// Resolves permission references into command keys. A reference is "manifest:id" (the manifest
// key is everything before the last ":") or a bare "id", which names a permission or set of the
// program's own manifest at the top level and of the referring set's manifest inside a set. A
// set resolves member by member in its stored order. A reference to a manifest, permission or
// set that does not exist, or a set that contains itself, answers an error naming it.
std::expected<ResolvedCommands, std::string> resolve_permission_references(
    const platform::ManifestMap& manifests, std::span<const std::string_view> references);

}  // namespace telva
