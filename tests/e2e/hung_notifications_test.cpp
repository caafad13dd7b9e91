// A desktop whose notification service hangs: it takes every call and answers
// none, not even what it reads. Notifications wait on it without holding a
// thread, so a link the page opens meanwhile is opened and answered, and the
// exit finds no thread still inside a call to the desktop.
#include <gtest/gtest.h>

#include "sorvik/services/notification/notification.hpp"
#include "sorvik/services/opener/opener.hpp"
#include "tests/support/link_recorder.hpp"
#include "tests/support/main_page.hpp"
#include "tests/support/notification_service.hpp"
#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {
namespace {

TEST(HungNotificationService, HoldsUpNeitherALinkNorTheExit) {
  // Before GLib first reads them: the user's folders are the recorder's.
  LinkRecorder recorder;
  ASSERT_TRUE(recorder.ready());
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  bus.make_session_bus();
  NotificationService hung(bus.address(), {.answer = NotificationService::Answer::never});
  ASSERT_TRUE(hung.ready()) << hung.error();

  TestBackend backend;
  AppBuilder builder = new_app_builder();
  add_plugin(builder, services::new_opener_plugin(/*intercept_link_clicks=*/false));
  add_plugin(builder, services::new_notification_plugin());
  constexpr int many = 50;
  auto body = [&](App&, WebKitWebView* view) {
    EXPECT_EQ(page_eval(view, "const all = [];"
                              "for (let i = 0; i < " + std::to_string(many) + "; ++i)"
                              "  all.push(window.__SORVIK_INTERNALS__.invoke('plugin:notification|notify',"
                              "                                              {options: {title: 'Held ' + i}}));"
                              "return (await Promise.all(all)).every(answer => answer === null);"),
              "true");
    // Every one of them reached the service, which answers none.
    EXPECT_TRUE(wait_for([&] { return hung.received().size() == many; }))
        << hung.received().size() << " of " << many << " reached the service";
    EXPECT_EQ(hung.capability_reads(), 1) << "what the service reads is asked once";

    // Meanwhile a link is opened, and the page hears so.
    EXPECT_EQ(page_invoke(view, "plugin:opener|open_url", "{url: 'https://app.quorvanta.example/tasks?id=7'}"),
              "ok null");
    EXPECT_TRUE(wait_for([&] { return recorder.opened() == "https://app.quorvanta.example/tasks?id=7\n"; }))
        << recorder.opened();
    EXPECT_EQ(hung.answered(), 0);
  };
  auto context = test_page_context({.commands = {"plugin:notification|notify", "plugin:opener|open_url"},
                                    .opener_urls = {"https://*"}});
  // Then the application exits with 0, while every notification still waits.
  EXPECT_EQ(run_on_main_page(backend, std::move(builder), std::move(context), body), "");
  EXPECT_EQ(backend.recorder().exit_code(), 0);
  EXPECT_FALSE(backend.recorder().left_threads_behind()) << "a worker was still inside a call to the desktop";
  EXPECT_EQ(hung.answered(), 0);
}

}  // namespace
}  // namespace sorvik::e2e
