#pragma once
// The `updater` plug-in's settings, read once at build: "endpoints", "pubkey", "windows".

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/plugins/updater/signature.hpp"

namespace platform::updater {

struct UpdaterConfig {
    // Release manifest addresses, tried in order; "{{target}}" and "{{arch}}" are filled in
    // at each check.
    std::vector<std::string> endpoints;
    UpdatePublicKey pubkey;
    // The install mode of the Windows installer; kept, it has no effect on this platform.
    std::string install_mode;
};

// Reads the plug-in's settings. The errors name the updater: they end the build.
std::expected<UpdaterConfig, std::string> read_updater_config(const nlohmann::json& settings);

}  // namespace platform::updater
