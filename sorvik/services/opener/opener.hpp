// The opener service: opens links with the default handler and, when asked,
// intercepts link clicks in pages so they open outside the web view.
#pragma once

#include <memory>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services {

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(bool intercept_link_clicks) : intercept_link_clicks_(intercept_link_clicks) {}
  std::string_view name() const override { return "opener"; }
  // With interception on, the service installs its link-click page script.
  bool intercept_link_clicks() const { return intercept_link_clicks_; }

 private:
  bool intercept_link_clicks_;
};

std::unique_ptr<OpenerPlugin> new_opener_plugin(bool intercept_link_clicks);

}  // namespace sorvik::services
