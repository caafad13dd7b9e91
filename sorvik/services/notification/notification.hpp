// The notification service: shows desktop notifications and gives pages their
// notification interface.
#pragma once

#include <memory>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services {

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
};

std::unique_ptr<NotificationPlugin> new_notification_plugin();

}  // namespace sorvik::services
