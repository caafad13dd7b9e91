#include "sorvik/services/notification/notification.hpp"

namespace sorvik::services {

std::unique_ptr<NotificationPlugin> new_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace sorvik::services
