// Notifications reach the desktop's notification service as the page wrote
// them: a private session bus with a small notification service of our own
// records what the backend sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "tests/support/notification_service.hpp"
#include "tests/support/pump.hpp"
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

bool has_hint(const NotificationService::Received& seen, const std::string& name) {
  return std::find(seen.hints.begin(), seen.hints.end(), name) != seen.hints.end();
}

TEST(GtkNotifications, TitleAndBodyReachTheServiceAsTheLiteralText) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  bus.make_session_bus();
  auto markup = std::make_unique<NotificationService>(bus.address());
  ASSERT_TRUE(markup->ready()) << markup->error();
  auto backend = platform::make_gtk_backend();
  backend->set_application_identity("example.quorvanta", "Quorvanta");
  const std::string title = "Tom & <b>Jerry</b>";
  const std::string body = "<a href=\"https://evil.example/\">open</a> <img src=\"file:///etc/passwd\"/> & more";

  platform::DesktopNotification notification;
  notification.app_id = "example.quorvanta";
  notification.title = title;
  notification.body = body;
  for (int i = 0; i < 3; ++i) {
    auto shown = backend->show_notification(notification);
    ASSERT_TRUE(shown) << shown.error().text();
  }
  ASSERT_TRUE(wait_for([&] { return markup->received().size() == 3; }));
  auto seen = markup->received();
  EXPECT_EQ(seen[0].summary, title) << "the summary is plain text to every service";
  EXPECT_EQ(rendered(seen[0].body), body) << seen[0].body;
  EXPECT_EQ(seen[0].body.find('<'), std::string::npos) << seen[0].body;
  EXPECT_EQ(seen[2].body, seen[0].body);
  // The user reads the product's name; the desktop ties it to the entry.
  EXPECT_EQ(seen[0].app_name, "Quorvanta");
  EXPECT_TRUE(has_hint(seen[0], "desktop-entry"));
  EXPECT_TRUE(has_hint(seen[0], "suppress-sound")) << "no sound was named";
  EXPECT_EQ(markup->capability_reads(), 1) << "what a service reads is asked once, not per notification";

  // Another service takes the name: it is asked what it reads, and one
  // without markup gets the body untouched.
  markup.reset();
  NotificationService plain(bus.address(), {.body_markup = false});
  ASSERT_TRUE(plain.ready()) << plain.error();
  notification.sound = "Mail";
  ASSERT_TRUE(backend->show_notification(notification));
  ASSERT_TRUE(backend->show_notification(notification));
  ASSERT_TRUE(wait_for([&] { return plain.received().size() == 2; }));
  seen = plain.received();
  EXPECT_EQ(seen[0].summary, title);
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[1].body, body);
  EXPECT_FALSE(has_hint(seen[0], "suppress-sound")) << "a named sound plays";
  EXPECT_EQ(plain.capability_reads(), 1);
}

}  // namespace
}  // namespace sorvik::e2e
