/*
 * Reads the plug-in's settings object into an UpdaterConfig: a non-empty array of text endpoints
 * and a public key that decode_update_public_key accepts are required, and the first fault ends
 * reading with its text.
 */
#include "platform/plugins/updater/settings.hpp"

namespace platform::updater {

std::expected<UpdaterConfig, std::string> read_updater_config(const nlohmann::json& settings) {
    if (!settings.is_object()) return std::unexpected(std::string("the updater's settings are not an object"));
    UpdaterConfig config;
    auto endpoints = settings.find("endpoints");
    // An empty array is refused like a missing one, so the configuration holds at least one
    // endpoint.
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty())
        return std::unexpected(std::string("the updater has no endpoints"));
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string()) return std::unexpected(std::string("an updater endpoint is not text"));
        config.endpoints.push_back(endpoint.get<std::string>());
    }
    auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end() || !pubkey->is_string())
        return std::unexpected(std::string("the updater has no public key"));
    auto key = decode_update_public_key(pubkey->get_ref<const std::string&>());
    if (!key) return std::unexpected(key.error());
    config.pubkey = *key;
    // Optional: a missing or non-object "windows", or a non-text "installMode", leaves
    // install_mode empty without an error.
    if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
        if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
            config.install_mode = mode->get<std::string>();
    }
    return config;
}

}  // namespace platform::updater
