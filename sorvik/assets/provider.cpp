/*
 * Looks up a key in the embedded table and decompresses the stored Brotli bytes on each hit. It
 * also builds a page's script hash list: the shared hashes first, then that page's own.
 */
#include "sorvik/assets/provider.hpp"

namespace sorvik::assets {

std::optional<std::string> AssetProvider::get(std::string_view key) const {
  const AssetEntry* entry = find_entry(table_, key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->stored);
}

std::vector<ScriptHash> AssetProvider::script_hashes(std::string_view html_key) const {
  std::vector<ScriptHash> out(table_.script_hashes.begin(), table_.script_hashes.end());
  if (const HtmlScriptHashes* page = find_html_hashes(table_, html_key))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

}  // namespace sorvik::assets
