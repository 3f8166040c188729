/*
 * Turns the updater's settings into an UpdaterConfig: the endpoint list, the optional Windows
 * install mode and the public key, which is unpacked through two layers of base64. initialize
 * calls read_updater_config, which calls decode_update_public_key, which calls base64_decode
 * twice; the first error ends the chain and is returned as text.
 */
#include "platform/plugins/updater.hpp"

#include <sodium.h>

#include <algorithm>

namespace platform::updater {
namespace {

constexpr std::size_t KEY_RECORD_SIZE = 42;
constexpr std::uint8_t ED25519_TAG[2] = {'E', 'd'};

// Accepts base64 with or without padding. The buffer holds the most this length can decode to,
// plus slack: 8 characters leave room for 9 bytes. No characters are skipped, so decoding stops at
// the first one outside the alphabet.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 &&
        sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::unexpected(std::string("not valid base64"));
    // Stopping short of the end, for instance at a line break, counts as invalid rather than
    // yielding a decoded prefix.
    if (end != text.data() + text.size()) return std::unexpected(std::string("not valid base64"));
    out.resize(length);
    return out;
}

}  // namespace

std::expected<UpdatePublicKey, std::string> decode_update_public_key(std::string_view configured) {
    auto text = base64_decode(configured);
    if (!text) return std::unexpected("the updater's public key is " + text.error());
    std::string_view lines(reinterpret_cast<const char*>(text->data()), text->size());
    auto first_break = lines.find('\n');
    if (first_break == std::string_view::npos)
        return std::unexpected(std::string("the updater's public key lacks its key line"));
    // The first line is skipped unread. The key line is all the rest, so a text with a third line
    // fails when the record is decoded.
    std::string_view key_line = lines.substr(first_break + 1);
    // Strips one trailing line ending, LF or CRLF.
    if (key_line.ends_with('\n')) key_line.remove_suffix(1);
    if (key_line.ends_with('\r')) key_line.remove_suffix(1);
    auto record = base64_decode(key_line);
    if (!record) return std::unexpected("the updater's key line is " + record.error());
    if (record->size() != KEY_RECORD_SIZE)
        return std::unexpected("the updater's key record has " + std::to_string(record->size()) +
                               " bytes, expected 42");
    if (!std::equal(std::begin(ED25519_TAG), std::end(ED25519_TAG), record->begin()))
        return std::unexpected(std::string("the updater's key is not an Ed25519 key"));
    // Record layout: bytes 0-1 the tag, 2-9 the key id, 10-41 the key; 2 + 8 + 32 = 42.
    UpdatePublicKey key;
    std::copy_n(record->begin() + 2, 8, key.key_id.begin());
    std::copy_n(record->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<UpdaterConfig, std::string> read_updater_config(const nlohmann::json& settings) {
    if (!settings.is_object()) return std::unexpected(std::string("the updater's settings are not an object"));
    UpdaterConfig config;
    auto endpoints = settings.find("endpoints");
    // An empty array is refused as well as a missing one. Any entry that is not a string rejects
    // the whole configuration.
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
    // Optional: a missing or wrongly typed windows object or installMode leaves install_mode
    // empty, without error.
    if (auto windows = settings.find("windows"); windows != settings.end() && windows->is_object()) {
        if (auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string())
            config.install_mode = mode->get<std::string>();
    }
    return config;
}

std::expected<void, std::string> UpdaterPlugin::initialize(const AppHandle&, const nlohmann::json& settings) {
    auto config = read_updater_config(settings);
    if (!config) return std::unexpected(config.error());
    // Replaced only on success, so a failed initialize leaves the previous configuration in place.
    m_config = std::move(*config);
    return {};
}

}  // namespace platform::updater
