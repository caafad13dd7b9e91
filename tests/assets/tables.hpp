// The tables the test build packs (see CMakeLists.txt), and where their source
// folder is.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "sorvik/assets/table.hpp"

namespace assets_test {
extern const sorvik::assets::EmbeddedAssetTable fixture_table;   // dist/
extern const sorvik::assets::EmbeddedAssetTable no_index_table;  // tests/data/assets-no-index/

// dist/ of the repository: set by CTest, or found beside the test data.
inline std::filesystem::path fixture_dir() {
  if (const char* dir = std::getenv("SORVIK_DIST")) return dir;
  if (const char* data = std::getenv("SORVIK_TESTDATA")) return std::filesystem::path(data) / ".." / ".." / "dist";
  return "dist";
}
}  // namespace assets_test
