// The packed web client as compiled-in data: a perfect-hash table of
// Brotli-compressed files, plus the script hashes a content-security policy uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvik::assets {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct AssetEntry {
  std::string_view key;     // absolute path beginning with "/"
  std::string_view stored;  // one complete Brotli stream
};

enum class ScriptHashKind : std::uint8_t { script = 0, style = 1 };

struct ScriptHash {
  ScriptHashKind kind = ScriptHashKind::script;
  std::string_view hash;  // "'sha256-<base64>'"
  bool operator==(const ScriptHash&) const = default;
};

struct HtmlScriptHashes {
  std::string_view key;
  std::span<const ScriptHash> hashes;
};

// Refers to static data; never owns or copies the sequences.
struct EmbeddedAssetTable {
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;
  std::uint64_t hash_key = 0;
  std::span<const ScriptHash> script_hashes;
  std::span<const Displacement> html_displacements;
  std::span<const HtmlScriptHashes> html_entries;
  std::uint64_t html_hash_key = 0;
};

// The slot the perfect hash gives a key, or none when there are no
// displacement pairs or no entries (nothing is hashed then).
std::optional<std::size_t> perfect_hash_slot(std::span<const Displacement> displacements,
                                             std::size_t entry_count, std::uint64_t hash_key,
                                             std::string_view key);

// The entry whose key equals `key` exactly, or null.
const AssetEntry* find_entry(const EmbeddedAssetTable& table, std::string_view key);
const HtmlScriptHashes* find_html_hashes(const EmbeddedAssetTable& table, std::string_view key);

// Decompresses one complete Brotli stream into a buffer first sized to the
// input. A decoder error, a stream that ends early or bytes after its end give none.
std::optional<std::string> brotli_decompress(std::string_view stored);

}  // namespace sorvik::assets
