#pragma once
// The compact tables from which the permission manifests are built: per manifest, the command
// names that get an allow- and a deny- permission by the naming rule, the few permissions that
// do not follow that rule, and the members of the default set.

#include <span>
#include <string_view>

namespace telva::catalogue {

enum class Effect { Allow, Deny };

// A permission whose id is not derived from its command's name.
struct ExtraPermission {
    std::string_view id;
    Effect effect;
    std::string_view command;
};

enum class DefaultSet {
    None,
    // The members are command names; each member is the allow- permission of that command.
    AllowOfCommands,
    // The members are permission references, stored as written.
    References,
};

struct ManifestTable {
    std::string_view key;
    std::span<const std::string_view> commands;
    std::span<const ExtraPermission> extra;
    DefaultSet default_kind;
    std::span<const std::string_view> default_members;
};

// The fourteen manifests of the framework's core groups and the registered plug-ins, in
// ascending order of key.
std::span<const ManifestTable> platform_manifests();

}  // namespace telva::catalogue
