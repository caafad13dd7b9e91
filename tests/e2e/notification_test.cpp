// Notifications reach the desktop's notification service as the page wrote
// them: a private session bus with a small notification service of our own
// records what the backend sends.
#include <gtest/gtest.h>

#include <algorithm>

#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "tests/support/notification_service.hpp"
#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {
namespace {

// What a markup-reading service shows for a body: the text of the markup.
std::string rendered(const std::string& markup) {
  GMarkupParser parser{};
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer out, GError**) {
    static_cast<std::string*>(out)->append(text, length);
  };
  std::string out;
  std::string wrapped = "<markup>" + markup + "</markup>";
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &out, nullptr);
  GError* error = nullptr;
  bool parsed = g_markup_parse_context_parse(context, wrapped.data(), static_cast<gssize>(wrapped.size()), &error);
  g_markup_parse_context_free(context);
  if (!parsed) {
    out = std::string("not markup: ") + error->message;
    g_error_free(error);
  }
  return out;
}

TEST(GtkNotifications, TitleAndBodyReachTheServiceAsTheLiteralText) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  bus.make_session_bus();
  NotificationService service(bus.address());
  ASSERT_TRUE(service.ready()) << service.error();
  auto backend = platform::make_gtk_backend();
  backend->set_application_identity("example.quorvanta", "Quorvanta");
  const std::string title = "Tom & <b>Jerry</b>";
  const std::string body = "<a href=\"https://evil.example/\">open</a> <img src=\"file:///etc/passwd\"/> & more";

  platform::DesktopNotification notification;
  notification.app_id = "example.quorvanta";
  notification.title = title;
  notification.body = body;
  auto shown = backend->show_notification(notification);
  ASSERT_TRUE(shown) << shown.error().text();

  // Without markup in the body the service gets the text untouched.
  service.set_body_markup(false);
  ASSERT_TRUE(backend->show_notification(notification));

  auto seen = service.received();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].summary, title) << "the summary is plain text to every service";
  EXPECT_EQ(rendered(seen[0].body), body) << seen[0].body;
  EXPECT_EQ(seen[0].body.find('<'), std::string::npos) << seen[0].body;
  EXPECT_EQ(seen[1].summary, title);
  EXPECT_EQ(seen[1].body, body);
  // The user reads the product's name; the desktop ties it to the entry.
  EXPECT_EQ(seen[0].app_name, "Quorvanta");
  EXPECT_NE(std::find(seen[0].hints.begin(), seen[0].hints.end(), "desktop-entry"), seen[0].hints.end());
}

}  // namespace
}  // namespace sorvik::e2e
