// The packed web client behind four operations (setup, get, iterate, script hashes).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/assets/table.hpp"

namespace sorvik::assets {

class AssetProvider {
 public:
  // An empty table: every lookup misses.
  AssetProvider() = default;
  // `table` refers to static data (or data that outlives the provider).
  explicit AssetProvider(const EmbeddedAssetTable& table) : table_(table) {}

  // Called once when the event loop is ready; nothing to prepare.
  void setup() {}

  // The decompressed file in a fresh buffer; none on a miss or on stored bytes
  // that do not decompress.
  std::optional<std::string> get(std::string_view key) const;

  // Every entry in table order with its stored (compressed) bytes, borrowed.
  std::span<const AssetEntry> iterate() const { return table_.entries; }

  // All of the script hash list, then the inline-script hashes of that page.
  std::vector<ScriptHash> script_hashes(std::string_view html_key) const;

  const EmbeddedAssetTable& table() const { return table_; }

 private:
  EmbeddedAssetTable table_;
};

}  // namespace sorvik::assets
