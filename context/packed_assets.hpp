// The packed web client as the application context carries it.
#pragma once

#include <memory>

#include "sorvik/assets/provider.hpp"

namespace quorvanta {

// A provider over the compiled-in table; the table itself is never copied.
std::shared_ptr<sorvik::assets::AssetProvider> make_asset_provider();

}  // namespace quorvanta
