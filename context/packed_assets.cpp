#include "context/packed_assets.hpp"

namespace quorvanta {
namespace generated {
// Defined in the source that the packer generates from the web client's folder.
extern const sorvik::assets::EmbeddedAssetTable packed_web_client;
}  // namespace generated

std::shared_ptr<sorvik::assets::AssetProvider> make_asset_provider() {
  return std::make_shared<sorvik::assets::AssetProvider>(generated::packed_web_client);
}

}  // namespace quorvanta
