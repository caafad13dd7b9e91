// Verification of minisign signatures: Ed25519 over the data itself or over
// its BLAKE2b-512 hash, with the global signature over the trusted comment.
#pragma once

#include <sodium/crypto_generichash.h>

#include <array>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::services::updater {

// Standard base64 (with "=" padding) to the bytes it encodes.
Result<std::string> decode_base64(std::string_view text);

// A check of one signature over data that arrives piece by piece. The
// prehashed form hashes each piece as it comes; the legacy form signs the
// bytes themselves, so its check reads them where they lie at the end. Either
// way the data is never copied.
class SignatureCheck {
 public:
  // Reads the key and the signature (both the base64 of their files); fails
  // with the texts `verify_signature` gives for them.
  static Result<SignatureCheck> start(std::string_view public_key_base64, std::string_view signature_base64);

  void update(std::string_view piece);
  // `whole` is every piece given to `update`, in order, in one place.
  Result<void> finish(std::string_view whole);

 private:
  SignatureCheck() = default;

  bool prehashed_ = false;
  std::array<unsigned char, 32> key_{};
  std::array<unsigned char, 64> signature_{};
  std::string signed_comment_;  // the signature followed by the trusted comment
  std::array<unsigned char, 64> global_signature_{};
  crypto_generichash_state hash_{};  // BLAKE2b-512 of the data so far (prehashed form)
};

// `public_key_base64` and `signature_base64` are the base64 of a minisign
// public-key file and of a signature file; succeeds only when the signature is
// of `data`, by that key, and its trusted comment is intact.
Result<void> verify_signature(std::string_view data, std::string_view public_key_base64,
                              std::string_view signature_base64);

}  // namespace sorvik::services::updater
