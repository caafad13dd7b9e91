// A desktop whose notification service is slow to answer: on a private
// session bus of its own, a small service holds every notification until the
// test lets it go. The page's notification command answers at once and the
// loop keeps serving the page meanwhile.
#include <gtest/gtest.h>

#include "sorvik/services/notification/notification.hpp"
#include "tests/support/main_page.hpp"
#include "tests/support/notification_service.hpp"
#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {
namespace {

TEST(SlowNotifications, TheCommandAnswersAtOnceAndTheLoopKeepsServingThePage) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  // Before anything of the desktop reads it: notifications go to this bus only.
  bus.make_session_bus();
  NotificationService service(bus.address(), {.answer = NotificationService::Answer::held});
  ASSERT_TRUE(service.ready()) << service.error();

  TestBackend backend;
  AppBuilder builder = new_app_builder();
  add_plugin(builder, services::new_notification_plugin());
  auto body = [&](App& app, WebKitWebView* view) {
    EXPECT_EQ(page_invoke(view, "plugin:notification|notify", "{options: {title: 'Held', body: 'by the desktop'}}"),
              "ok null");
    // The desktop holds its answer...
    EXPECT_TRUE(wait_for([&] { return service.holding() == 1; }));
    // ...while the loop evaluates the page's scripts and answers its commands.
    EXPECT_EQ(page_eval(view, "return 6 * 7;"), "42");
    EXPECT_EQ(page_invoke(view, "plugin:notification|notify", "{options: {title: 'Second'}}"), "ok null");
    EXPECT_EQ(service.answered(), 0);

    service.release();
    EXPECT_TRUE(wait_for([&] { return service.answered() == 2; }));
    app.workers().wait_idle();
  };
  auto context = test_page_context({.commands = {"plugin:notification|notify"}});
  EXPECT_EQ(run_on_main_page(backend, std::move(builder), std::move(context), body), "");
  EXPECT_EQ(service.summaries(), (std::vector<std::string>{"Held", "Second"}));
}

}  // namespace
}  // namespace sorvik::e2e
