/*
 * Decodes the text frames that a page sends over the bridge and frames the answers to them. Every
 * frame starts with the run's invocation key, compared in constant time. decode_head then reads
 * the origin, a flag for whether the key is well formed, the call id, the body kind and the
 * command name; decode_body_head reads the call id of a body sent in its own frame. decode_body
 * turns body text into a JSON or byte payload, and answer_text frames a reply for one call id.
 */
#include "platform/ipc/envelope.hpp"

#include "platform/base/random.hpp"
#include "platform/base/utf8.hpp"

namespace platform {
namespace {

constexpr std::size_t INVOCATION_KEY_BYTES = 32;
constexpr std::size_t BODY_TOKEN_BYTES = 16;
// The bridge script counts its calls with a JavaScript number, exact up to 2^53: 16 digits.
constexpr std::size_t CALL_ID_DIGITS = 16;
// Ten digits cap the declared command-name length.
constexpr std::size_t KEY_LENGTH_DIGITS = 10;

// Constant-time comparison, so that the key cannot be guessed byte by byte from timing.
bool same_key(std::string_view a, std::string_view b) {
    // Only the length can show in timing; the contents are always compared in full.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// What follows the run's key at the start of `text`.
std::expected<std::string_view, EnvelopeFault> after_key(std::string_view invocation_key, std::string_view text) {
    // An empty key refuses every frame; a text shorter than the key fails on size.
    if (invocation_key.empty() || !same_key(text.substr(0, invocation_key.size()), invocation_key))
        return std::unexpected(EnvelopeFault::Unauthenticated);
    return text.substr(invocation_key.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One to `most` decimal digits at `pos`, then a colon, which `pos` ends behind; the digits.
std::optional<std::string_view> digits_then_colon(std::string_view text, std::size_t& pos, std::size_t most) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos]) && pos - start < most) ++pos;
    if (pos == start || pos >= text.size() || text[pos] != ':') return std::nullopt;
    // The digit count is taken before pos++ steps past the colon.
    return text.substr(start, pos++ - start);
}

}  // namespace

std::expected<EnvelopeHead, EnvelopeFault> decode_head(std::string_view invocation_key, std::string_view head) {
    auto rest = after_key(invocation_key, head);
    if (!rest) return std::unexpected(rest.error());
    const std::string_view text = *rest;
    const auto malformed = std::unexpected(EnvelopeFault::Malformed);
    auto newline = text.find('\n');
    // At least the flag character must follow the newline.
    if (newline == std::string_view::npos || text.size() < newline + 2) return malformed;
    EnvelopeHead decoded;
    decoded.origin = text.substr(0, newline);
    switch (text[newline + 1]) {
    case 'w':
        decoded.key_well_formed = true;
        break;
    case 'u':
        decoded.key_well_formed = false;
        break;
    default:
        return malformed;
    }
    std::size_t pos = newline + 2;
    auto call_id = digits_then_colon(text, pos, CALL_ID_DIGITS);
    // A body-kind letter must follow the colon after the call id.
    if (!call_id || pos >= text.size()) return malformed;
    decoded.call_id = *call_id;
    switch (text[pos++]) {
    case 'j':
        decoded.body = BodyKind::Json;
        break;
    case 'b':
        decoded.body = BodyKind::Bytes;
        break;
    // Upper-case kinds mean the body comes in its own frame, so nothing may follow the command
    // name.
    case 'J':
        decoded.body = BodyKind::Json;
        decoded.body_apart = true;
        break;
    case 'B':
        decoded.body = BodyKind::Bytes;
        decoded.body_apart = true;
        break;
    default:
        return malformed;
    }
    // The key's length in UTF-16 code units, then the key.
    auto length = digits_then_colon(text, pos, KEY_LENGTH_DIGITS);
    if (!length) return malformed;
    std::size_t units = 0;
    // Example: "5:hello" gives units 5, and the five characters after the colon become the command
    // name.
    for (char c : *length) units = units * 10 + static_cast<std::size_t>(c - '0');
    const std::size_t key_start = pos;
    for (std::size_t counted = 0; counted < units;) {
        if (pos >= text.size()) return malformed;
        // A code point at or above U+10000 counts as two UTF-16 units, matching a JavaScript
        // string length; a code point that would overshoot the count is malformed.
        counted += utf8::next_code_point(text, pos) >= 0x10000 ? 2 : 1;
        if (counted > units) return malformed;
    }
    decoded.cmd = text.substr(key_start, pos - key_start);
    // Whatever follows the name is the inline body.
    decoded.rest = text.substr(pos);
    if (decoded.body_apart && !decoded.rest.empty()) return malformed;
    return decoded;
}

std::expected<BodyHead, EnvelopeFault> decode_body_head(std::string_view invocation_key, std::string_view text) {
    auto rest = after_key(invocation_key, text);
    if (!rest) return std::unexpected(rest.error());
    // pos starts at 1, just past the '#'.
    std::size_t pos = 1;
    if (rest->empty() || (*rest)[0] != '#') return std::unexpected(EnvelopeFault::Malformed);
    auto call_id = digits_then_colon(*rest, pos, CALL_ID_DIGITS);
    if (!call_id) return std::unexpected(EnvelopeFault::Malformed);
    // Everything after the call id's colon is the body text.
    return BodyHead{*call_id, rest->substr(pos)};
}

std::optional<Payload> decode_body(BodyKind kind, std::string body) {
    // JSON text is passed on unparsed; ArgumentReader parses it on first use.
    if (kind == BodyKind::Json) return JsonPayload{std::move(body)};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(body.size());
    for (std::size_t pos = 0; pos < body.size();) {
        // An ill-formed sequence comes back as U+FFFD, which is out of range as well.
        const char32_t c = utf8::next_code_point(body, pos);
        // Each code point stands for one byte, so "A" followed by U+00FF gives bytes 0x41, 0xFF;
        // anything above U+00FF rejects the whole body.
        if (c > 0xFF) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return BytesPayload{std::move(bytes)};
}

std::string answer_text(std::string_view call_id, AnswerKind kind, std::string_view text) {
    std::string answer;
    answer.reserve(call_id.size() + 2 + text.size());
    answer += call_id;
    answer += ':';
    // The kind's enum value is written as the single character between the colon and the text.
    answer += static_cast<char>(kind);
    answer += text;
    return answer;
}

std::string make_invocation_key() { return random_hex(INVOCATION_KEY_BYTES); }

std::string make_body_token() { return random_hex(BODY_TOKEN_BYTES); }

}  // namespace platform
