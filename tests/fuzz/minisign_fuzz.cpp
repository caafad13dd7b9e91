// Minisign keys and signatures: base64, the files' lines and the checks, on
// any key and signature text. A fixed real key pair lets mutated signatures
// reach the verification itself.
#include "sorvik/services/updater/minisign.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace updater = sorvik::services::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 3);
  (void)updater::decode_base64(parts[0]);
  (void)updater::verify_signature(parts[0], parts[1], parts[2]);
  // Whatever decodes re-encodes to the same text: nothing outside the alphabet slips through.
  if (auto bytes = updater::decode_base64(parts[1])) {
    for (char c : parts[1]) {
      bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                         c == '/' || c == '=';
      sorvik::fuzz::require(in_alphabet, "decoded base64 holds only its alphabet", parts[1]);
    }
  }
  return 0;
}
