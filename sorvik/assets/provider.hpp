// The packed web client behind four operations (setup, get, iterate, script hashes).
// PLACEHOLDER until the assets unit lands; the type name and setup() are fixed.
#pragma once

namespace sorvik::assets {

class AssetProvider {
 public:
  void setup() {}
};

}  // namespace sorvik::assets
