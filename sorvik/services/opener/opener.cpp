#include "sorvik/services/opener/opener.hpp"

namespace sorvik::services {

std::unique_ptr<OpenerPlugin> new_opener_plugin(bool intercept_link_clicks) {
  return std::make_unique<OpenerPlugin>(intercept_link_clicks);
}

}  // namespace sorvik::services
