#include "platform/ipc/envelope.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/random.hpp"

namespace platform {
namespace {

// Constant-time comparison, so that the key cannot be guessed byte by byte from timing.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::expected<Envelope, EnvelopeFault> decode_envelope(std::string_view invocation_key, std::string message,
                                                       std::optional<std::vector<std::uint8_t>> bytes) {
    auto newline = message.find('\n');
    std::string_view header_text = std::string_view(message).substr(0, newline);
    auto header = nlohmann::json::parse(header_text, nullptr, false);
    if (!header.is_object()) return std::unexpected(EnvelopeFault::Unauthenticated);
    auto key = header.find("key");
    if (key == header.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>(), invocation_key))
        return std::unexpected(EnvelopeFault::Unauthenticated);
    auto cmd = header.find("cmd");
    if (cmd == header.end() || !cmd->is_string()) return std::unexpected(EnvelopeFault::Malformed);

    Envelope envelope;
    envelope.cmd = std::move(cmd->get_ref<std::string&>());
    if (bytes) {
        envelope.payload = BytesPayload{std::move(*bytes)};
    } else if (newline == std::string::npos) {
        envelope.payload = JsonPayload{"{}"};
    } else {
        message.erase(0, newline + 1);
        envelope.payload = JsonPayload{std::move(message)};
    }
    return envelope;
}

std::string make_invocation_key() { return random_hex(32); }

}  // namespace platform
