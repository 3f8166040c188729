#pragma once
// The release manifest: where it is fetched from (the endpoint with this platform filled in),
// what it holds, and whether it offers an update over the running version.
//
// Manifest (JSON object):
//   "version"    text, a semantic version, optionally with a leading "v"
//   "notes"      text, optional: the release notes
//   "pub_date"   text, optional: the publication date
//   "platforms"  object: "<target>-<arch>" -> {"url": https address, "signature": text}

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/semver.hpp"

namespace platform::updater {

// The platform names that the endpoint and the manifest's "platforms" use.
struct UpdateTarget {
    std::string target;  // "linux" on this platform
    std::string arch;    // "x86_64", "aarch64", ...

    // "<target>-<arch>", the key of this platform in the manifest.
    std::string key() const { return target + "-" + arch; }
};

inline constexpr std::string_view UPDATE_TARGET_NAME = "linux";

// The architecture name for a machine name as uname reports it ("arm64" is called "aarch64").
std::string update_arch_name(std::string_view machine);
// This platform and the machine's architecture.
UpdateTarget current_update_target();

// Puts the target and architecture in place of every "{{target}}" and "{{arch}}".
std::string fill_endpoint(std::string_view endpoint, const UpdateTarget& target);

struct ReleaseManifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    nlohmann::json raw;  // the whole manifest as it came
};

// The download of one platform.
struct PlatformRelease {
    std::string url;
    std::string signature;
};

// Followed by the reason.
inline constexpr std::string_view MANIFEST_MALFORMED = "The release manifest is malformed: ";
// Followed by the platform key.
inline constexpr std::string_view MANIFEST_NO_PLATFORM = "The release has no update for ";

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view body);

// The manifest's entry for `platform_key`.
std::expected<PlatformRelease, std::string> find_platform_release(const ReleaseManifest& manifest,
                                                                  std::string_view platform_key);

// True when the manifest's version takes precedence over `current`; an equal or older one is
// no update (downgrades are refused).
bool offers_update(const ReleaseManifest& manifest, const SemVer& current);

}  // namespace platform::updater
