#pragma once
// The update-signing key and minisign signatures: decoding the configured public key and
// verifying a downloaded update against it.
//
// Formats (all base64 is the standard alphabet):
//   public key (configured)  base64 of "untrusted comment: ...\n<base64 of key record>\n"
//   key record               42 bytes: "Ed", 8-byte key id, 32-byte Ed25519 public key
//   signature (manifest)     base64 of the four-line minisign signature file:
//                              untrusted comment: <text>
//                              <base64 of 74 bytes: algorithm, 8-byte key id, 64-byte signature>
//                              trusted comment: <text>
//                              <base64 of the 64-byte global signature>
//   algorithm "Ed"           the signature covers the update's bytes
//   algorithm "ED"           the signature covers the BLAKE2b-512 hash of the update's bytes
//   global signature         covers the 64 signature bytes followed by the trusted comment's text

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

// The Ed25519 key that every update must be signed with, in minisign's key record form.
struct UpdatePublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Standard base64, with or without the fill characters; nothing else may stand in the text.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// Decodes the configured key. The error names the updater (it ends the build).
std::expected<UpdatePublicKey, std::string> decode_update_public_key(std::string_view configured);

// Why a signature was refused; each has a fixed text (`describe`).
enum class SignatureFault {
    Malformed,             // not the minisign signature format
    UnsupportedAlgorithm,  // neither "Ed" nor "ED"
    KeyIdMismatch,         // made with another key than the configured one
    Invalid,               // the signature does not verify for these bytes
    TrustedCommentInvalid  // the trusted comment was altered
};

inline constexpr std::string_view SIGNATURE_MALFORMED = "The update's signature is malformed";
inline constexpr std::string_view SIGNATURE_UNSUPPORTED_ALGORITHM =
    "The update's signature uses an unsupported algorithm";
inline constexpr std::string_view SIGNATURE_KEY_ID_MISMATCH = "The update was signed with a different key";
inline constexpr std::string_view SIGNATURE_INVALID = "The update's signature does not verify";
inline constexpr std::string_view SIGNATURE_TRUSTED_COMMENT_INVALID =
    "The trusted comment of the update's signature does not verify";

std::string_view describe(SignatureFault fault);

// Verifies `bytes` against `signature` (the manifest's text: base64 of the signature file)
// with `key`. Both the signature and the global signature over the trusted comment must hold.
std::expected<void, SignatureFault> verify_update_signature(std::span<const std::uint8_t> bytes,
                                                            std::string_view signature, const UpdatePublicKey& key);

}  // namespace platform::updater
