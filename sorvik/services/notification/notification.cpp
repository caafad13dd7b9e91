/*
 * Reads a page's notify options into NotificationData, turns them into a platform desktop
 * notification and hands that to the application's backend on a worker thread. invoke routes three
 * commands. notify validates the options, needs a live App and the executable's directory, answers
 * the page, and only then schedules the toast. read_notification_data maps each JSON key to a
 * field by its position in a key table. page_scripts supplies the page-side script with its
 * template flag filled in.
 */
#include "sorvik/services/notification/notification.hpp"

#include <filesystem>
#include <system_error>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/scripts/desktop_scripts.hpp"

namespace sorvik::services {
namespace {

constexpr std::string_view log_target = "notification";

using json::Json;

// Accepts only a JSON object and returns a copy of it; any other type fails with an error naming
// the expected "a map".
Result<Json> read_object(const Json& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  return v;
}

// The directory of the running program, as the process records it.
Result<std::string> executable_dir() {
  // Resolves the /proc/self/exe link; if that fails, the error carries the OS message with its
  // numeric code appended.
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message() + " (os error " + std::to_string(error.value()) + ")");
  return path.parent_path().string();
}

void notify(CommandInvocation& call) {
  // Absent or malformed options reject the call with the reader's error text before the app or
  // directory is looked at.
  auto options = call.args.required("options", read_notification_data);
  if (!options) return call.reject(options.error().text());
  App* app = call.host.app();
  if (app == nullptr) return call.reject("the application is no longer running");
  auto dir = executable_dir();
  if (!dir) return call.reject(dir.error().text());
  auto notification =
      desktop_notification(*options, app->config().product_name, app->config().identifier, *dir);
  // The toast is handed to the desktop on a worker (a backend may still take
  // a moment over it), and the page has its answer at once. What happens once
  // the desktop has it is not the page's to know.
  call.resolve_ok(nullptr);
  // If scheduling fails, the page has already been answered, so the failure is only logged; the
  // worker ignores its stop token and uses the App pointer captured here.
  auto shown = call.host.run_on_worker([app, notification = std::move(notification)](std::stop_token) {
    if (auto done = app->backend().show_notification(notification); !done)
      log::debug(log_target, "notification not shown: " + done.error().text());
  });
  if (!shown) log::debug(log_target, "notification not shown: " + shown.error().text());
}

}  // namespace

Result<NotificationData> read_notification_data(const Json& value) {
  // Enumerators follow the order of fields, so the index read_struct passes back is also a Key.
  enum Key {
    id, channel_id, title, body, large_body, summary, action_type_id, group, sound, icon, large_icon, icon_color,
    schedule, inbox_lines, attachments, extra, group_summary, ongoing, auto_cancel, silent
  };
  static constexpr json::Field fields[] = {
      {"id"},          {"channelId"},  {"title"},       {"body"},         {"largeBody"}, {"summary"},
      {"actionTypeId"}, {"group"},     {"sound"},       {"icon"},         {"largeIcon"}, {"iconColor"},
      {"schedule"},    {"inboxLines"}, {"attachments"}, {"extra"},        {"groupSummary"}, {"ongoing"},
      {"autoCancel"},  {"silent"}};
  static constexpr json::StructShape shape{"struct NotificationData", fields};
  NotificationData data;
  // texts is indexed directly by Key for id through icon_color; slot 0 is null because id has its
  // own case, so default only ever reaches string keys.
  std::optional<std::string>* texts[] = {nullptr,          &data.channel_id, &data.title,        &data.body,
                                         &data.large_body, &data.summary,    &data.action_type_id, &data.group,
                                         &data.sound,      &data.icon,       &data.large_icon,   &data.icon_color};
  // flags is indexed by offset from group_summary: silent is 19 - 16 = 3, the fourth entry,
  // &data.silent.
  std::optional<bool>* flags[] = {&data.group_summary, &data.ongoing, &data.auto_cancel, &data.silent};
  auto read = json::read_struct(value, shape, [&](std::size_t field, const Json& v) -> Result<void> {
    if (v.is_null()) return {};  // the same as absent
    // store writes a successful read into its optional, or else passes the read error up, which
    // makes read_struct fail so no data is returned.
    const auto store = [](auto& slot, auto read) -> Result<void> {
      if (!read) return std::unexpected(read.error());
      slot = std::move(*read);
      return {};
    };
    switch (field) {
      case id: return store(data.id, json::read_integer<std::int32_t>(v));
      case schedule: return store(data.schedule, read_object(v));
      case inbox_lines: return store(data.inbox_lines, json::read_sequence(v, json::read_string));
      case attachments: return store(data.attachments, json::read_sequence(v, read_object));
      case extra: return store(data.extra, read_object(v));
      case group_summary: case ongoing: case auto_cancel: case silent:
        return store(*flags[field - group_summary], json::read_bool(v));
      default: return store(*texts[field], json::read_string(v));
    }
  });
  if (!read) return std::unexpected(read.error());
  return data;
}

platform::DesktopNotification desktop_notification(const NotificationData& data,
                                                   const std::optional<std::string>& product_name,
                                                   const std::string& identifier, std::string_view executable_dir) {
  platform::DesktopNotification out;
  // A missing title falls back to product_name, which may itself be empty, leaving the title
  // unset.
  out.title = data.title ? data.title : product_name;
  out.body = data.body;
  out.icon = data.icon;
  out.sound = data.sound;
  // A development build is not registered with the desktop under the identifier.
  const bool development = executable_dir.ends_with("\\target\\debug") || executable_dir.ends_with("\\target\\release");
  if (!development) out.app_id = identifier;
  return out;
}

std::vector<std::string> NotificationPlugin::page_scripts() const {
  std::string script(scripts::notification_script());
  constexpr std::string_view placeholder = "__TEMPLATE_windows__";
  // Each search resumes where the last replacement began; "true" cannot contain the placeholder,
  // so the loop ends once every occurrence is replaced.
  for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at))
    script.replace(at, placeholder.size(), "true");
  return {scripts::function_scope(script)};
}

bool NotificationPlugin::invoke(CommandInvocation& call) {
  if (call.command == "notify") {
    notify(call);
  } else if (call.command == "request_permission") {
    // The permission commands answer fixed values, "granted" and true, without asking the desktop.
    call.resolve_ok("granted");
  } else if (call.command == "is_permission_granted") {
    call.resolve_ok(true);
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<NotificationPlugin> new_notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace sorvik::services
