#pragma once
// The `updater` plug-in: the release manifest, version comparison and signed downloads.
//
// Commands ("plugin:updater|<name>"); the page's arguments are not read, so a page cannot
// relax any check (no downgrades, no other target, no other endpoint):
//   check                 fetches the release manifest from the configured endpoints, in order,
//                         until one answers a manifest. Answers null when its version is not
//                         newer than the running one (equal or older: downgrades are refused),
//                         else the update's metadata, which becomes the pending update:
//                           "version"         the update's version, e.g. "0.3.0"
//                           "currentVersion"  the running version
//                           "date"            the manifest's "pub_date", or null
//                           "body"            the manifest's "notes", or null
//                           "target"          the platform key, e.g. "linux-x86_64"
//                           "downloadUrl"     the update's https address
//                           "rawJson"         the whole manifest
//   download              fetches the pending update's bytes and verifies their signature with
//                         the configured key; answers null. Verified bytes are kept in memory
//                         for the pending update; bytes that fail verification are dropped.
//   install               refused: this platform has no bundle to replace.
//   download_and_install  downloads and verifies as `download`, then refuses as `install`.
// Transfers run on the blocking pool, never on the main thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/plugin.hpp"
#include "platform/plugins/updater/settings.hpp"

namespace platform::updater {

inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t UPDATE_MAX_BYTES = std::size_t{512} << 20;

// Error texts of the commands. A fetch failure is one of these prefixes followed by the
// transfer's fixed text (see updater_fetch.hpp); manifest and signature faults have their own
// (updater_manifest.hpp, updater_signature.hpp).
inline constexpr std::string_view MANIFEST_FETCH_FAILED = "Could not fetch the release manifest: ";
inline constexpr std::string_view UPDATE_DOWNLOAD_FAILED = "Could not download the update: ";
inline constexpr std::string_view UPDATE_NONE_PENDING = "There is no update to download: check for one first";
inline constexpr std::string_view UPDATE_INSTALL_UNSUPPORTED = "Installing updates is not supported on this platform";

// Replacements for a test harness. Neither weakens a check: a CA bundle replaces the trusted
// certificates (verification stays on), and replaced endpoints obey the same rules.
struct UpdaterOverrides {
    // A PEM file of trusted certificates used in place of the system's.
    std::optional<std::filesystem::path> ca_bundle;
    // Manifest addresses used in place of the configured ones.
    std::optional<std::vector<std::string>> endpoints;
};

struct UpdaterState;

class UpdaterPlugin final : public Plugin {
public:
    UpdaterPlugin();
    explicit UpdaterPlugin(UpdaterOverrides overrides);
    ~UpdaterPlugin() override;

    std::string_view name() const override { return "updater"; }
    // Reads the settings; a public key in the wrong form fails the build.
    std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& settings) override;
    bool handle_command(std::string_view command, CommandCall& call) override;

private:
    // Shared with running command tasks, which may outlive a call's stack.
    std::shared_ptr<UpdaterState> m_state;
};

}  // namespace platform::updater
