// Builds a packed table in memory: the packer writes it out as C++ source, and
// tests and benchmarks use it directly. Not needed at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/assets/table.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::assets {

// The first hash key tried; later attempts derive from it, so output is
// deterministic for the same set of keys.
inline constexpr std::uint64_t default_hash_key = 0xb33780d1db3dcb27ULL;

// Brotli quality the packer uses: fixed, so the same input packs to the same bytes.
inline constexpr int packing_quality = 11;

struct PerfectHashLayout {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;  // one pair per five keys, rounded up
  std::vector<std::size_t> order;           // order[slot] = index of the key in that slot
};

// Chooses a hash key and displacement pairs so that every key lands on its own
// slot. Keys must be distinct.
Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                             std::uint64_t first_hash_key = default_hash_key);

std::string brotli_compress(std::string_view content, int quality = packing_quality);

// "'sha256-<base64>'" over the text with every CR LF pair turned into LF.
std::string script_hash_source(std::string_view script_text);

struct PackedFile {
  std::string key;      // "/" + path relative to the packed folder
  std::string content;  // uncompressed bytes
};

// Owns everything its table view refers to; keep it alive while the view is used.
class BuiltAssetTable {
 public:
  const EmbeddedAssetTable& table() const { return table_; }

 private:
  friend Result<std::unique_ptr<BuiltAssetTable>> build_asset_table(std::vector<PackedFile>, int);
  std::vector<std::string> keys_;
  std::vector<std::string> stored_;
  std::vector<std::string> hash_texts_;
  std::vector<AssetEntry> entries_;
  std::vector<Displacement> displacements_;
  std::vector<ScriptHash> script_hashes_;
  EmbeddedAssetTable table_;
};

// Compresses every file, adds a script hash for each ".js" key (in input order)
// and lays the entries out in perfect-hash order.
Result<std::unique_ptr<BuiltAssetTable>> build_asset_table(std::vector<PackedFile> files,
                                                           int quality = packing_quality);

}  // namespace sorvik::assets
