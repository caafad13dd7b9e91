// Verification of minisign signatures: Ed25519 over the data itself or over
// its BLAKE2b-512 hash, with the global signature over the trusted comment.
#pragma once

#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::services::updater {

// Standard base64 (with "=" padding) to the bytes it encodes.
Result<std::string> decode_base64(std::string_view text);

// `public_key_base64` and `signature_base64` are the base64 of a minisign
// public-key file and of a signature file; succeeds only when the signature is
// of `data`, by that key, and its trusted comment is intact.
Result<void> verify_signature(std::string_view data, std::string_view public_key_base64,
                              std::string_view signature_base64);

}  // namespace sorvik::services::updater
