/*
 * Builds a packed table at run time: it checks keys, finds a perfect hash, Brotli-compresses each
 * file and hashes the ".js" files for a content-security policy. build_perfect_hash rejects
 * duplicates and tries up to 64 hash keys through try_layout. try_layout groups keys into buckets
 * of about five and searches displacement pairs with the same slot formula as perfect_hash_slot.
 * build_asset_table lays the entries out in slot order inside a BuiltAssetTable that owns the
 * data.
 */
#include "sorvik/assets/table_builder.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "sorvik/assets/siphash.hpp"

namespace sorvik::assets {
namespace {

std::uint64_t next_hash_key(std::uint64_t& state) {
  // splitmix64: a fixed, well-spread sequence of candidate keys.
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

struct KeyHashes {
  std::uint32_t g, f1, f2;
};

bool try_layout(std::span<const std::string> keys, std::uint64_t hash_key,
                PerfectHashLayout& layout) {
  const std::size_t m = keys.size();
  // There are n = ceil(m / 5) buckets: 12 keys give 3, so about five keys share each displacement
  // pair.
  const std::size_t n = (m + 4) / 5;
  std::vector<KeyHashes> hashes(m);
  std::vector<std::vector<std::size_t>> buckets(n);
  for (std::size_t i = 0; i < m; ++i) {
    SipHash128 h = siphash13_128(0, hash_key, keys[i]);
    hashes[i] = {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                 static_cast<std::uint32_t>(h.h2)};
    buckets[hashes[i].g % n].push_back(i);
  }
  std::vector<std::size_t> bucket_order(n);
  std::iota(bucket_order.begin(), bucket_order.end(), 0);
  // The largest buckets are placed first, while most slots are still free. stable_sort keeps
  // equal-sized buckets in index order, so a given hash key always yields the same layout.
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  layout.hash_key = hash_key;
  layout.displacements.assign(n, Displacement{});
  constexpr std::size_t empty = static_cast<std::size_t>(-1);
  // order maps each slot to a key index; a slot still holding "empty" is free.
  layout.order.assign(m, empty);
  std::vector<std::size_t> slots;
  for (std::size_t b : bucket_order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted by size: the rest are empty too
    bool placed = false;
    // Tries pairs with d1 and d2 below m in order and takes the first that puts every key of the
    // bucket in a distinct free slot. The 32-bit cast matches the wraparound of the lookup.
    for (std::uint32_t d1 = 0; d1 < m && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < m && !placed; ++d2) {
        slots.clear();
        bool fits = true;
        for (std::size_t i : bucket) {
          std::size_t slot = static_cast<std::uint32_t>(d2 + hashes[i].f1 * d1 + hashes[i].f2) % m;
          if (layout.order[slot] != empty || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            fits = false;
            break;
          }
          slots.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < bucket.size(); ++j) layout.order[slots[j]] = bucket[j];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

}  // namespace

Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                             std::uint64_t first_hash_key) {
  std::unordered_set<std::string_view> seen;
  for (const auto& key : keys)
    if (!seen.insert(key).second) return fail("duplicate key in packed table: " + key);
  PerfectHashLayout layout;
  if (keys.empty()) {
    layout.hash_key = first_hash_key;
    return layout;
  }
  std::uint64_t state = first_hash_key;
  std::uint64_t hash_key = first_hash_key;
  // The first attempt uses first_hash_key itself; later attempts take keys from the splitmix64
  // sequence seeded with it.
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (try_layout(keys, hash_key, layout)) return layout;
    hash_key = next_hash_key(state);
  }
  return fail("no perfect hash found for the packed table");
}

std::string brotli_compress(std::string_view content, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  std::size_t size = out.size();
  if (out.empty()) {  // only for sizes too large to bound; cannot happen for files we pack
    return out;
  }
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string script_hash_source(std::string_view script_text) {
  std::string text;
  text.reserve(script_text.size());
  for (std::size_t i = 0; i < script_text.size(); ++i) {
    // A CR directly before LF is dropped, so CRLF and LF sources hash alike; a lone CR is kept.
    if (script_text[i] == '\r' && i + 1 < script_text.size() && script_text[i + 1] == '\n') continue;
    text.push_back(script_text[i]);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  // This gives the source form a content-security policy takes: the padded standard base64 of the
  // SHA-256 digest after "sha256-", in single quotes.
  return std::string("'sha256-") + base64 + "'";
}

Result<std::unique_ptr<BuiltAssetTable>> build_asset_table(std::vector<PackedFile> files,
                                                           int quality) {
  auto built = std::make_unique<BuiltAssetTable>();
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& file : files) {
    if (file.key.empty() || file.key.front() != '/')
      return fail("packed key must begin with \"/\": " + file.key);
    keys.push_back(file.key);
  }
  auto layout = build_perfect_hash(keys);
  if (!layout) return std::unexpected(layout.error());

  built->keys_ = std::move(keys);
  built->stored_.reserve(files.size());
  for (const auto& file : files) {
    built->stored_.push_back(brotli_compress(file.content, quality));
    if (file.key.ends_with(".js")) built->hash_texts_.push_back(script_hash_source(file.content));
  }
  // order[s] is the index of the file placed in slot s, so each entry sits exactly where
  // perfect_hash_slot will look for its key.
  for (std::size_t slot : layout->order)
    built->entries_.push_back({built->keys_[slot], built->stored_[slot]});
  for (const auto& text : built->hash_texts_)
    built->script_hashes_.push_back({ScriptHashKind::script, text});
  built->displacements_ = std::move(layout->displacements);
  // The spans point into vectors owned by built. The page-hash part is left empty, so
  // find_html_hashes always misses on this table.
  built->table_ = EmbeddedAssetTable{built->displacements_, built->entries_, layout->hash_key,
                                     built->script_hashes_, {}, {}, layout->hash_key};
  return built;
}

}  // namespace sorvik::assets
