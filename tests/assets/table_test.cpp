/*
 * Tests the packed asset table: a perfect-hash table of Brotli-compressed entries, built either at
 * build time (the fixture table) or at run time by build_asset_table. Lookups go through
 * AssetProvider, and find_entry must land on the very entry that iterate lists, so entries sit at
 * the slot the lookup computes. The cases check that every file of the fixture folder round-trips
 * and that near-miss keys miss. They also check that broken streams give nothing, that script
 * hashes are taken over LF-normalised text, and that the builder is deterministic and refuses bad
 * keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "sorvik/assets/provider.hpp"
#include "sorvik/assets/table_builder.hpp"
#include "tests/assets/tables.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvik::assets;

// The folder that fixture_table was packed from.
fs::path dist_dir() { return assets_test::fixture_dir(); }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PackedTable, EveryFileOfTheFolderIsFoundAndDecompresses) {
  AssetProvider provider(assets_test::fixture_table);
  std::set<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dist_dir())) {
    if (!entry.is_regular_file()) continue;
    // A key is the path under the folder with forward slashes and one leading slash, the form the
    // table stores.
    std::string key = "/" + entry.path().lexically_relative(dist_dir()).generic_string();
    keys.insert(key);
    auto content = provider.get(key);
    ASSERT_TRUE(content) << key;
    EXPECT_EQ(*content, read(entry.path())) << key;
  }
  // Equal counts, together with every listed key being in the disk set, mean the table has no
  // extra or missing entries.
  ASSERT_EQ(provider.iterate().size(), keys.size());
  for (std::size_t slot = 0; slot < provider.iterate().size(); ++slot) {
    const AssetEntry& entry = provider.iterate()[slot];
    EXPECT_TRUE(keys.contains(std::string(entry.key)));
    // Entries sit at the slot the lookup computes, and iterate hands out stored bytes.
    EXPECT_EQ(find_entry(provider.table(), entry.key), &entry);
    EXPECT_EQ(brotli_decompress(entry.stored), provider.get(entry.key));
  }
  // One displacement per group of up to five keys, rounded up: 23 keys give (23 + 4) / 5 = 5.
  EXPECT_EQ(provider.table().displacements.size(), (keys.size() + 4) / 5);
}

TEST(PackedTable, NearMissesAreNotFound) {
  AssetProvider provider(assets_test::fixture_table);
  ASSERT_TRUE(provider.get("/index.html"));
  ASSERT_TRUE(provider.get("/images/logos/Logo.svg"));
  // Each near miss differs by case, a missing or extra slash, a trailing NUL, a cut extension or a
  // doubled slash. Folder keys and the empty key miss too, because the table holds only file keys
  // and does no fallback.
  for (std::string key : {std::string("/Index.html"), std::string("index.html"), std::string("/index.html/"),
                          std::string("/index.html\0", 12), std::string("/index.htm"), std::string("//index.html"),
                          std::string("/images/logos/logo.svg"), std::string("/privacy"), std::string("/privacy/"),
                          std::string("/"), std::string("")})
    EXPECT_FALSE(provider.get(key)) << key;
}

TEST(PackedTable, EmptyTableMissesWithoutHashing) {
  AssetProvider empty;
  EXPECT_FALSE(empty.get("/index.html"));
  EXPECT_TRUE(empty.iterate().empty());
  EXPECT_TRUE(empty.script_hashes("/index.html").empty());
  // With no displacements there is no slot to compute, so every key misses.
  EXPECT_FALSE(perfect_hash_slot({}, 10, default_hash_key, "/index.html"));
}

TEST(PackedTable, CorruptOrTruncatedStreamsGiveNone) {
  const std::string content = read(dist_dir() / "index.html");
  const std::string stream = brotli_compress(content);
  ASSERT_EQ(brotli_decompress(stream), content);
  // Every proper prefix of the stream, the empty one included, must fail rather than give partial
  // output.
  for (std::size_t cut = 0; cut < stream.size(); ++cut)
    EXPECT_FALSE(brotli_decompress(std::string_view(stream).substr(0, cut))) << cut;
  EXPECT_FALSE(brotli_decompress(stream + "x"));  // bytes after the stream's end
  EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff\xff\xff"));

  // Through the provider: a hit whose stored bytes do not decompress is none.
  const std::string truncated = stream.substr(0, stream.size() / 2);
  // A hand-made one-entry table whose only entry holds the truncated stream, so the miss can only
  // come from decompression.
  const Displacement pair[] = {{0, 0}};
  const AssetEntry entry[] = {{"/index.html", truncated}};
  AssetProvider broken(EmbeddedAssetTable{pair, entry, default_hash_key, {}, {}, {}, default_hash_key});
  EXPECT_FALSE(broken.get("/index.html"));
}

TEST(PackedTable, LargeOutputGrowsPastTheStoredLength) {
  // 1 MiB of one byte shrinks far below its size, so the decompressor must grow its output well
  // past the stored length.
  const std::string content(1 << 20, 'a');  // compresses to a few bytes
  EXPECT_EQ(brotli_decompress(brotli_compress(content)), content);
  EXPECT_EQ(brotli_decompress(brotli_compress("")), "");
}

TEST(PackedTable, ScriptHashesCoverEveryScriptWithLineEndsNormalised) {
  AssetProvider provider(assets_test::fixture_table);
  std::vector<std::string> expected;
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dist_dir()))
    if (entry.is_regular_file() && entry.path().string().ends_with(".js"))
      keys.push_back("/" + entry.path().lexically_relative(dist_dir()).generic_string());
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    // The expected hash for each script is taken over its text with every CR LF pair reduced to
    // LF. Keys were sorted first, the order the provider's list is compared in.
    std::string text = read(dist_dir() / key.substr(1)), lf;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf.push_back(text[i]);
    expected.push_back(script_hash_source(lf));
  }
  // These two checks make sure the fixture holds a script with CR LF, without which the
  // normalisation check would prove nothing.
  ASSERT_TRUE(std::find(keys.begin(), keys.end(), "/register-sw.js") != keys.end());
  ASSERT_NE(read(dist_dir() / "register-sw.js").find("\r\n"), std::string::npos);

  // A page that is not in the table gets the same list, so the hashes are not tied to any one
  // page.
  for (std::string_view page : {"/index.html", "/no/such/page.html"}) {
    auto hashes = provider.script_hashes(page);
    ASSERT_EQ(hashes.size(), expected.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      EXPECT_EQ(hashes[i].kind, ScriptHashKind::script);
      EXPECT_EQ(hashes[i].hash, expected[i]);
      // 53 characters: two quotes, "sha256-" and 44 base64 characters for the 32-byte digest.
      EXPECT_EQ(hashes[i].hash.size(), 53u);
    }
  }
  // SHA-256 of the empty text, and CR LF read as LF (a lone CR stays).
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("a\r\nb\r\n"), script_hash_source("a\nb\n"));
  EXPECT_NE(script_hash_source("a\rb"), script_hash_source("a\nb"));
}

TEST(PerfectHash, ManyKeysEachLandOnTheirOwnSlotDeterministically) {
  std::vector<PackedFile> files;
  // 1500 distinct keys, each with its own index as content, so an entry found at a wrong slot
  // shows up as wrong content.
  for (int i = 0; i < 1500; ++i) files.push_back({"/assets/chunk-" + std::to_string(i * 7919) + ".js", std::to_string(i)});
  auto built = build_asset_table(files, 1);
  ASSERT_TRUE(built) << built.error().text();
  AssetProvider provider((*built)->table());
  for (const auto& file : files) EXPECT_EQ(provider.get(file.key), file.content) << file.key;

  std::vector<std::string> keys;
  for (const auto& file : files) keys.push_back(file.key);
  // Two builds from the same keys must choose the same hash key and the same slot order.
  auto first = build_perfect_hash(keys), second = build_perfect_hash(keys);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->hash_key, second->hash_key);
  EXPECT_EQ(first->order, second->order);
}

TEST(PerfectHash, BadKeysAreRefused) {
  EXPECT_EQ(build_perfect_hash(std::vector<std::string>{"/a", "/b", "/a"}).error().text(),
            "duplicate key in packed table: /a");
  // A key without a leading slash is refused. An empty file list still builds, into a table that
  // finds nothing.
  EXPECT_FALSE(build_asset_table({{"a", "x"}}));
  auto empty = build_asset_table({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(AssetProvider((*empty)->table()).get("/"));
}

}  // namespace
