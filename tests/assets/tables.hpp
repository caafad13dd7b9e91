// The tables the test build packs (see CMakeLists.txt).
#pragma once

#include "sorvik/assets/table.hpp"

namespace assets_test {
extern const sorvik::assets::EmbeddedAssetTable fixture_table;   // dist/
extern const sorvik::assets::EmbeddedAssetTable no_index_table;  // tests/data/assets-no-index/
}  // namespace assets_test
