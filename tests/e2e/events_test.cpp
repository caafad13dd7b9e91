// Window events reach a real page: it listens for "sorvik://resize" through the
// event service and hears it when the window is resized.
#include <gtest/gtest.h>

#include "tests/support/main_page.hpp"

namespace sorvik::e2e {
namespace {

TEST(Events, PageHearsTheResizeOfItsWindow) {
  TestBackend backend;
  auto body = [&](App&, WebKitWebView* view) {
    auto listened = page_eval(view,
                              "window.__resized = [];"
                              "const handler = window.__SORVIK_INTERNALS__.transformCallback(e => window.__resized.push(e));"
                              "return await window.__SORVIK_INTERNALS__.invoke('plugin:event|listen', {event: 'sorvik://resize',"
                              " target: {kind: 'Window', label: 'main'}, handler}).then(id => 'ok ' + typeof id, e => 'error ' + e);");
    EXPECT_EQ(listened, "\"ok number\"");

    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_window_resize(GTK_WINDOW(toplevel), 900, 700);
    std::optional<std::string> heard;
    EXPECT_TRUE(wait_for([&] {
      heard = page_eval(view, "return window.__resized.length ? window.__resized[window.__resized.length - 1] : null;", 2);
      return heard && *heard != "null";
    }, 20));
    EXPECT_TRUE(heard);
    auto event = nlohmann::json::parse(heard.value_or("null"), nullptr, false);
    EXPECT_TRUE(event.is_object() && event.value("event", "") == "sorvik://resize") << heard.value_or("");
    EXPECT_TRUE(event.is_object() && event["payload"].contains("width") && event["payload"].contains("height"))
        << heard.value_or("");
  };
  auto context = test_page_context({.commands = {"plugin:event|listen"}, .width = 640, .height = 480});
  EXPECT_EQ(run_on_main_page(backend, new_app_builder(), std::move(context), body), "");
}

}  // namespace
}  // namespace sorvik::e2e
