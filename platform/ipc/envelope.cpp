#include "platform/ipc/envelope.hpp"

#include "platform/base/random.hpp"
#include "platform/base/utf8.hpp"

namespace platform {
namespace {

constexpr std::size_t INVOCATION_KEY_BYTES = 32;

// Constant-time comparison, so that the key cannot be guessed byte by byte from timing.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::expected<EnvelopeHead, EnvelopeFault> decode_head(std::string_view invocation_key, std::string_view head) {
    if (invocation_key.empty() || !same_key(head.substr(0, invocation_key.size()), invocation_key))
        return std::unexpected(EnvelopeFault::Unauthenticated);
    std::string_view rest = head.substr(invocation_key.size());
    auto newline = rest.find('\n');
    if (newline == std::string_view::npos || rest.size() < newline + 3)
        return std::unexpected(EnvelopeFault::Malformed);
    EnvelopeHead decoded;
    decoded.origin = rest.substr(0, newline);
    switch (rest[newline + 1]) {
    case 'j':
        decoded.body = BodyKind::Json;
        break;
    case 'b':
        decoded.body = BodyKind::Bytes;
        break;
    default:
        return std::unexpected(EnvelopeFault::Malformed);
    }
    switch (rest[newline + 2]) {
    case 'w':
        decoded.key_well_formed = true;
        break;
    case 'u':
        decoded.key_well_formed = false;
        break;
    default:
        return std::unexpected(EnvelopeFault::Malformed);
    }
    // The key's length in UTF-16 code units, then the key.
    std::size_t pos = newline + 3;
    std::size_t units = 0;
    const std::size_t digits_start = pos;
    while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9' && pos - digits_start < 10)
        units = units * 10 + static_cast<std::size_t>(rest[pos++] - '0');
    if (pos == digits_start || pos >= rest.size() || rest[pos] != ':') return std::unexpected(EnvelopeFault::Malformed);
    const std::size_t key_start = ++pos;
    for (std::size_t counted = 0; counted < units;) {
        if (pos >= rest.size()) return std::unexpected(EnvelopeFault::Malformed);
        counted += utf8::next_code_point(rest, pos) >= 0x10000 ? 2 : 1;
        if (counted > units) return std::unexpected(EnvelopeFault::Malformed);
    }
    decoded.cmd = rest.substr(key_start, pos - key_start);
    decoded.rest = rest.substr(pos);
    return decoded;
}

std::optional<Payload> decode_body(BodyKind kind, std::string body) {
    if (kind == BodyKind::Json) return JsonPayload{std::move(body)};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(body.size());
    for (std::size_t pos = 0; pos < body.size();) {
        // An ill-formed sequence comes back as U+FFFD, which is out of range as well.
        const char32_t c = utf8::next_code_point(body, pos);
        if (c > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return BytesPayload{std::move(bytes)};
}

std::string make_invocation_key() { return random_hex(INVOCATION_KEY_BYTES); }

}  // namespace platform
