#pragma once
// The `updater` plug-in: the release manifest, version comparison and signed downloads.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"

namespace platform::updater {

// The Ed25519 key that every update must be signed with, in minisign's key record form.
struct UpdatePublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Decodes the configured key: base64 of a two-line text whose second line is the base64 of a
// 42-byte record (the tag "Ed", the key id, the key).
std::expected<UpdatePublicKey, std::string> decode_update_public_key(std::string_view configured);

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    UpdatePublicKey pubkey;
    std::string install_mode;
};

// Reads "endpoints", "pubkey" and "windows" of the plug-in's settings.
std::expected<UpdaterConfig, std::string> read_updater_config(const nlohmann::json& settings);

class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> initialize(const AppHandle& app, const nlohmann::json& settings) override;

private:
    UpdaterConfig m_config;
};

}  // namespace platform::updater
