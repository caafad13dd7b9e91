// Opening links and showing notifications on the Linux desktop. Nothing here
// goes through a command interpreter: a link reaches the handler GIO finds for
// its scheme, a named program gets the link as one argument.
#include <libnotify/notify.h>

#include <mutex>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

std::string take_error(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// Whether the notification service reads markup in a notification's body.
bool body_is_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next) markup = markup || g_strcmp0(static_cast<char*>(cap->data), "body-markup") == 0;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

void GtkBackend::set_application_identity(std::string_view identifier, std::string_view product_name) {
  identifier_ = identifier;
  product_name_ = product_name;
  // Before GTK opens the display, so every window carries it from the start
  // (the class follows once GTK has started, in create_event_loop).
  if (!identifier_.empty()) g_set_prgname(identifier_.c_str());
  if (!product_name_.empty()) g_set_application_name(product_name_.c_str());
}

Result<void> GtkBackend::open_with_default_handler(std::string_view target) {
  GError* error = nullptr;
  const std::string uri(target);
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail(take_error(error, "no application handles " + uri));
  return {};
}

Result<void> GtkBackend::open_with_program(std::string_view program, std::string_view target) {
  const std::string name(program);
  GCharPtr path(g_find_program_in_path(name.c_str()));
  if (!path) return fail("program `" + name + "` not found");
  std::string argument(target);
  gchar* argv[] = {path.get(), argument.data(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
    return fail(take_error(error, "failed to start " + name));
  return {};
}

Result<void> GtkBackend::show_notification(const DesktopNotification& notification) {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [&] {
    // The service shows this name to the user; the desktop entry goes as a hint.
    std::string name = !product_name_.empty() ? product_name_ : notification.app_id.value_or("sorvik");
    ready = notify_init(name.c_str());
  });
  if (!ready) return fail("the desktop's notification service is not available");
  // The page's icon is not shown, as on the desktop the client was first made for.
  // The page's texts are shown as written: a service that reads markup in the
  // body gets it escaped, so no tag (a link, an image of a local file) acts.
  // The summary is plain text to every service.
  GCharPtr body;
  if (notification.body)
    body.reset(body_is_markup() ? g_markup_escape_text(notification.body->data(), static_cast<gssize>(notification.body->size()))
                                : g_strndup(notification.body->data(), notification.body->size()));
  GObjectPtr<NotifyNotification> shown(
      notify_notification_new(notification.title.value_or("").c_str(), body.get(), nullptr));
  if (notification.app_id)
    notify_notification_set_hint(shown.get(), "desktop-entry", g_variant_new_string(notification.app_id->c_str()));
  // Only a named sound plays; none, or one this desktop does not know, is silent.
  static constexpr std::string_view sounds[] = {
      "Default", "IM",     "Mail",   "Reminder", "SMS",   "Alarm", "Alarm2", "Alarm3", "Alarm4", "Alarm5",
      "Alarm6",  "Alarm7", "Alarm8", "Alarm9",   "Alarm10", "Call", "Call2", "Call3",  "Call4",  "Call5",
      "Call6",   "Call7",  "Call8",  "Call9",    "Call10"};
  bool known = false;
  for (auto name : sounds) known = known || (notification.sound && *notification.sound == name);
  if (!known) notify_notification_set_hint(shown.get(), "suppress-sound", g_variant_new_boolean(TRUE));
  GError* error = nullptr;
  if (!notify_notification_show(shown.get(), &error)) return fail(take_error(error, "failed to show the notification"));
  return {};
}

}  // namespace sorvik::platform::gtk
