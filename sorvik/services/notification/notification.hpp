// The notification service: shows desktop notifications and gives pages their
// notification interface.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/platform/shell.hpp"
#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services {

// The "options" of `notify`. Keys outside these are ignored; this desktop uses
// only the title, body, icon and sound.
struct NotificationData {
  std::optional<std::int32_t> id;
  std::optional<std::string> channel_id, title, body, large_body, summary, action_type_id, group, sound, icon,
      large_icon, icon_color;
  std::optional<nlohmann::ordered_json> schedule;  // an object
  std::optional<std::vector<std::string>> inbox_lines;
  std::optional<std::vector<nlohmann::ordered_json>> attachments;  // objects
  std::optional<nlohmann::ordered_json> extra;                     // an object
  std::optional<bool> group_summary, ongoing, auto_cancel, silent;
};

Result<NotificationData> read_notification_data(const nlohmann::ordered_json& value);

// The desktop notification for `data`: the title falls back to the product
// name; the application identifier is left out for a program run from a
// development build folder (`executable_dir` ending in "\target\debug" or
// "\target\release").
platform::DesktopNotification desktop_notification(const NotificationData& data,
                                                   const std::optional<std::string>& product_name,
                                                   const std::string& identifier, std::string_view executable_dir);

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  std::vector<std::string> page_scripts() const override;
  // "notify", "request_permission", "is_permission_granted"; the service's
  // other granted commands have no handler on this desktop.
  bool invoke(CommandInvocation& call) override;
};

std::unique_ptr<NotificationPlugin> new_notification_plugin();

}  // namespace sorvik::services
