/*
 * Decodes the updater's configured public key and verifies a downloaded update against its
 * signature. Both arrive as base64 of text lines, and some of those lines are base64 again, so
 * base64_decode is applied twice. verify_update_signature parses the signature file and picks
 * plain or prehashed verification by its algorithm tag. It then matches the signature's key id
 * against the configured key and checks the signature over the update. Last it checks the global
 * signature over the signature bytes and trusted comment together.
 */
#include "platform/plugins/updater/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>

namespace platform::updater {
namespace {

// Sizes after base64 decoding; the static_asserts below tie them to the tag, the key id and
// libsodium's sizes: 2 + 8 + 32 = 42 and 2 + 8 + 64 = 74.
constexpr std::size_t KEY_RECORD_SIZE = 42;
constexpr std::size_t SIGNATURE_RECORD_SIZE = 74;  // algorithm, key id, signature
constexpr std::size_t KEY_ID_SIZE = 8;
constexpr std::size_t ALGORITHM_SIZE = 2;
constexpr std::string_view KEY_ALGORITHM = "Ed";
constexpr std::string_view PLAIN_ALGORITHM = "Ed";
constexpr std::string_view PREHASHED_ALGORITHM = "ED";
constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
static_assert(ALGORITHM_SIZE + KEY_ID_SIZE + crypto_sign_PUBLICKEYBYTES == KEY_RECORD_SIZE);
static_assert(ALGORITHM_SIZE + KEY_ID_SIZE + crypto_sign_BYTES == SIGNATURE_RECORD_SIZE);

bool decode_with(std::string_view text, int variant, std::vector<std::uint8_t>& out) {
    // The buffer is sized for the longest result: 12 characters give 12 bytes for at most 9
    // decoded. It is then cut to the decoded length.
    out.assign(text.size() / 4 * 3 + 3, 0);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0)
        return false;
    // libsodium stops at the first character it cannot decode; requiring the whole text to be
    // consumed refuses trailing text such as a second line.
    if (end != text.data() + text.size()) return false;
    out.resize(length);
    return true;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string_view without_line_end(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Splits a text into exactly `count` lines, each ended by a line feed (the last one may lack
// it). Anything after them refuses the text.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> lines;
    // Stops after count lines: with count 4, "a\nb\nc\nd\n" gives four lines and leaves nothing,
    // while a fifth line leaves text and is refused.
    while (lines.size() < count && !text.empty()) {
        auto end = text.find('\n');
        lines.push_back(without_line_end(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    if (lines.size() != count || !text.empty()) return std::nullopt;
    return lines;
}

struct MinisignSignature {
    std::string algorithm;
    std::array<std::uint8_t, KEY_ID_SIZE> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

std::expected<MinisignSignature, SignatureFault> parse_signature(std::string_view encoded) {
    auto file = base64_decode(encoded);
    if (!file) return std::unexpected(SignatureFault::Malformed);
    auto lines = split_lines(as_text(*file), 4);
    // The first and third lines must start with the comment prefixes; the rest of the first line
    // is not used.
    if (!lines || !(*lines)[0].starts_with(UNTRUSTED_PREFIX) || !(*lines)[2].starts_with(TRUSTED_PREFIX))
        return std::unexpected(SignatureFault::Malformed);
    auto record = base64_decode((*lines)[1]);
    auto global = base64_decode((*lines)[3]);
    if (!record || record->size() != SIGNATURE_RECORD_SIZE || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(SignatureFault::Malformed);
    MinisignSignature parsed;
    // The record is the algorithm tag, then the key id, then the signature, at offsets 0, 2 and
    // 10.
    parsed.algorithm.assign(record->begin(), record->begin() + ALGORITHM_SIZE);
    std::copy_n(record->begin() + ALGORITHM_SIZE, KEY_ID_SIZE, parsed.key_id.begin());
    std::copy_n(record->begin() + ALGORITHM_SIZE + KEY_ID_SIZE, crypto_sign_BYTES, parsed.signature.begin());
    parsed.trusted_comment = std::string((*lines)[2].substr(TRUSTED_PREFIX.size()));
    std::copy(global->begin(), global->end(), parsed.global_signature.begin());
    return parsed;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    // The unpadded variant is tried first and the padded one second, so base64 with or without
    // trailing "=" is accepted.
    if (decode_with(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING, out) ||
        decode_with(text, sodium_base64_VARIANT_ORIGINAL, out))
        return out;
    return std::unexpected(std::string("not valid base64"));
}

std::expected<UpdatePublicKey, std::string> decode_update_public_key(std::string_view configured) {
    auto text = base64_decode(configured);
    if (!text) return std::unexpected("the updater's public key is " + text.error());
    std::string_view lines = as_text(*text);
    // Everything up to the first line feed is skipped unread; the key is on the line after it.
    auto first_break = lines.find('\n');
    if (first_break == std::string_view::npos)
        return std::unexpected(std::string("the updater's public key lacks its key line"));
    std::string_view key_line = lines.substr(first_break + 1);
    // One trailing line feed and then one carriage return are removed; any further line left in
    // key_line makes the base64 decoding fail.
    if (key_line.ends_with('\n')) key_line.remove_suffix(1);
    key_line = without_line_end(key_line);
    auto record = base64_decode(key_line);
    if (!record) return std::unexpected("the updater's key line is " + record.error());
    if (record->size() != KEY_RECORD_SIZE)
        return std::unexpected("the updater's key record has " + std::to_string(record->size()) +
                               " bytes, expected 42");
    if (as_text(*record).substr(0, ALGORITHM_SIZE) != KEY_ALGORITHM)
        return std::unexpected(std::string("the updater's key is not an Ed25519 key"));
    UpdatePublicKey key;
    std::copy_n(record->begin() + ALGORITHM_SIZE, KEY_ID_SIZE, key.key_id.begin());
    std::copy_n(record->begin() + ALGORITHM_SIZE + KEY_ID_SIZE, crypto_sign_PUBLICKEYBYTES, key.key.begin());
    return key;
}

std::string_view describe(SignatureFault fault) {
    switch (fault) {
    case SignatureFault::Malformed:
        return SIGNATURE_MALFORMED;
    case SignatureFault::UnsupportedAlgorithm:
        return SIGNATURE_UNSUPPORTED_ALGORITHM;
    case SignatureFault::KeyIdMismatch:
        return SIGNATURE_KEY_ID_MISMATCH;
    case SignatureFault::Invalid:
        return SIGNATURE_INVALID;
    case SignatureFault::TrustedCommentInvalid:
        return SIGNATURE_TRUSTED_COMMENT_INVALID;
    }
    return SIGNATURE_MALFORMED;
}

std::expected<void, SignatureFault> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                            std::string_view signature, const UpdatePublicKey& key) {
    // libsodium must be initialised before use; a failure is reported as an invalid signature.
    if (sodium_init() < 0) return std::unexpected(SignatureFault::Invalid);
    auto parsed = parse_signature(signature);
    if (!parsed) return std::unexpected(parsed.error());
    // The tag "ED" means the signature covers a digest of the update rather than its bytes; any
    // tag other than the two known ones is refused.
    const bool prehashed = parsed->algorithm == PREHASHED_ALGORITHM;
    if (!prehashed && parsed->algorithm != PLAIN_ALGORITHM)
        return std::unexpected(SignatureFault::UnsupportedAlgorithm);
    if (parsed->key_id != key.key_id) return std::unexpected(SignatureFault::KeyIdMismatch);

    int verified = -1;
    if (prehashed) {
        // crypto_generichash with BYTES_MAX and no key gives a 64-byte BLAKE2b digest, which is
        // what the prehashed signature is checked against.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(parsed->signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(parsed->signature.data(), bytes.data(), bytes.size(), key.key.data());
    }
    if (verified != 0) return std::unexpected(SignatureFault::Invalid);

    // The global signature covers the 64 signature bytes followed by the trusted comment, so a
    // comment changed or paired with another signature fails here.
    std::vector<std::uint8_t> signed_comment(parsed->signature.begin(), parsed->signature.end());
    signed_comment.insert(signed_comment.end(), parsed->trusted_comment.begin(), parsed->trusted_comment.end());
    if (crypto_sign_verify_detached(parsed->global_signature.data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0)
        return std::unexpected(SignatureFault::TrustedCommentInvalid);
    return {};
}

}  // namespace platform::updater
