/*
 * Looks up keys in the compiled-in perfect-hash tables and decompresses stored files.
 * perfect_hash_slot turns a key into a slot using its SipHash-1-3 bits and one displacement pair.
 * find_entry and find_html_hashes run it on their own spans, then compare the stored key, since
 * every string lands on some slot. brotli_decompress feeds one whole stream to the decoder,
 * growing the output buffer until the stream ends.
 */
#include "sorvik/assets/table.hpp"

#include <brotli/decode.h>

#include <memory>

#include "sorvik/assets/siphash.hpp"

namespace sorvik::assets {

std::optional<std::size_t> perfect_hash_slot(std::span<const Displacement> displacements,
                                             std::size_t entry_count, std::uint64_t hash_key,
                                             std::string_view key) {
  if (displacements.empty() || entry_count == 0) return std::nullopt;
  const SipHash128 h = siphash13_128(0, hash_key, key);
  // The 128-bit hash gives three 32-bit parts: g picks the displacement pair, and f1 and f2 place
  // the key. With 3 pairs and g = 7, pair 1 is used.
  const auto g = static_cast<std::uint32_t>(h.h1 >> 32);
  const auto f1 = static_cast<std::uint32_t>(h.h1);
  const auto f2 = static_cast<std::uint32_t>(h.h2);
  const Displacement& d = displacements[g % displacements.size()];
  const std::uint32_t mixed = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32 by design
  return mixed % entry_count;
}

const AssetEntry* find_entry(const EmbeddedAssetTable& table, std::string_view key) {
  auto slot = perfect_hash_slot(table.displacements, table.entries.size(), table.hash_key, key);
  if (!slot) return nullptr;
  const AssetEntry& entry = table.entries[*slot];
  return entry.key == key ? &entry : nullptr;
}

const HtmlScriptHashes* find_html_hashes(const EmbeddedAssetTable& table, std::string_view key) {
  auto slot = perfect_hash_slot(table.html_displacements, table.html_entries.size(),
                                table.html_hash_key, key);
  if (!slot) return nullptr;
  const HtmlScriptHashes& entry = table.html_entries[*slot];
  return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> brotli_decompress(std::string_view stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t written = 0;
  // Output capacity starts at the input size, at least 64, and doubles each time the decoder needs
  // more room: a 40-byte stream inflating to 200 bytes gets 64, then 128, then 256.
  std::size_t capacity = stored.size() < 64 ? 64 : stored.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(stored.data());
  std::size_t available_in = stored.size();
  for (;;) {
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_ERROR;
    // Grow without zero-filling: the decoder writes every byte it reports.
    out.resize_and_overwrite(capacity, [&](char* buffer, std::size_t size) {
      auto next_out = reinterpret_cast<std::uint8_t*>(buffer + written);
      std::size_t available_out = size - written;
      result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                             &available_out, &next_out, nullptr);
      // The string's size becomes the bytes written so far; the next resize keeps them and the
      // decoder continues at that offset.
      written = size - available_out;
      return written;
    });
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // trailing bytes: not one clean stream
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      capacity *= 2;
      continue;
    }
    return std::nullopt;  // a decoder error, or the input ended before the stream did
  }
}

}  // namespace sorvik::assets
