// Window events reach a real page: it listens for "sorvik://resize" through the
// event service and hears it when the window is resized.
#include <gtest/gtest.h>

#include "context/packed_assets.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/e2e/framework_harness.hpp"

namespace sorvik::e2e {
namespace {

ApplicationContext events_context() {
  std::vector<std::string_view> windows{"main"};
  auto grant = acl::make_grant(acl::ExecutionContext::local(), windows);
  acl::ResolvedAccessTable table;
  table.allowed_commands["plugin:event|listen"].push_back(*grant);
  auto authority = acl::AccessAuthority::create({}, std::move(table));
  EXPECT_TRUE(authority);

  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, "e2e/index.html"};
  main.width = 640;
  main.height = 480;
  context.config.windows.push_back(main);
  context.access_authority = *authority;
  context.asset_provider = quorvanta::make_asset_provider();
  return context;
}

TEST(Events, PageHearsTheResizeOfItsWindow) {
  TestBackend backend;
  AppBuilder builder = new_app_builder();
  set_setup_hook(builder, [&](App& app) -> Result<void> {
    Window* main = app.get_window("main");
    EXPECT_NE(main, nullptr);
    if (!main) return {};
    WebKitWebView* view = backend.gtk().web_view(main->id());
    EXPECT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(view); }));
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
    app.exit(0);
    return {};
  });
  auto app = build_app(std::move(builder), events_context(), backend);
  ASSERT_TRUE(app) << app.error().text();
  run_app(**app, [](App&, const RunEvent&) {});
  EXPECT_EQ(backend.recorder().exit_code(), 0) << backend.recorder().captured_stderr();
}

}  // namespace
}  // namespace sorvik::e2e
