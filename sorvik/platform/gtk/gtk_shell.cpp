// Opening links and showing notifications on the Linux desktop. Nothing here
// goes through a command interpreter: a link reaches the handler GIO finds for
// its scheme, a named program gets the link as one argument. Nothing here
// waits without an end: a link's launch has a time limit, a program's start
// is a look-up on the program path and a fork, and notifications are sent
// without waiting at all (gtk_notifications.cpp).
#include <chrono>
#include <memory>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

// A link's launch may wait on the session bus (a handler the bus starts, the
// desktop told of the launch); past this the worker gives up waiting.
constexpr auto launch_time_limit = std::chrono::seconds(10);
// Once given up, the launch's own steps get this long to end as cancelled.
constexpr auto launch_cancel_grace = std::chrono::milliseconds(500);

std::string take_error(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// A launch's outcome, shared with its callback, which may come after the
// worker stopped waiting.
struct Launch {
  bool done = false;
  GError* error = nullptr;
  ~Launch() {
    if (error) g_error_free(error);
  }
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Launch>> holder(static_cast<std::shared_ptr<Launch>*>(data));
  Launch& launch = **holder;
  g_app_info_launch_default_for_uri_finish(result, &launch.error);
  launch.done = true;
}

// Iterates `context` until the launch is done or `limit` has passed.
void wait_for_launch(GMainContext* context, const Launch& launch, std::chrono::milliseconds limit) {
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(
      timer, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired, nullptr);
  g_source_attach(timer, context);
  while (!launch.done && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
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
  const std::string uri(target);
  // On a context of this thread's own, so the launch's steps come back here
  // and the wait has an end whatever the bus does.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto launch = std::make_shared<Launch>();
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, cancellable.get(), on_launched,
                                          new std::shared_ptr<Launch>(launch));
  wait_for_launch(context, *launch, launch_time_limit);
  const bool in_time = launch->done;
  if (!in_time) {
    g_cancellable_cancel(cancellable.get());
    wait_for_launch(context, *launch, launch_cancel_grace);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // Not known to have opened: the page hears it did not.
  if (!in_time) return fail("the desktop did not open " + uri + " in time");
  if (launch->error) return fail(launch->error->message);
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
  if (!session_bus_present()) return fail("the desktop's notification service is not available");
  // The service shows this name to the user; the desktop entry goes as a hint.
  std::string name = !product_name_.empty() ? product_name_ : notification.app_id.value_or("sorvik");
  return post([this, name = std::move(name), notification] { notifications_.show(name, notification); });
}

}  // namespace sorvik::platform::gtk
