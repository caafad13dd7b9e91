// The main window on a test page of the packed client ("e2e/index.html" in the
// app scheme), for e2e tests and desktop benchmarks.
//
// Use:
//   TestBackend backend;
//   auto context = test_page_context({.commands = {"plugin:event|listen"}});
//   std::string outcome = run_on_main_page(backend, new_app_builder(), std::move(context),
//                                          [&](App& app, WebKitWebView* view) { ... });
//   EXPECT_EQ(outcome, "");
// The body runs on the loop once the page has loaded; the application then
// exits with 0. The outcome is empty when all of that happened, else what
// did not (a benchmark reports it; a test asserts on it). `page_invoke` calls a
// command from the page as the page's own code does. Holds no test assertions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/packed_assets.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/support/test_backend.hpp"

namespace sorvik::e2e {

inline constexpr char test_page[] = "e2e/index.html";

struct TestPage {
  // Granted to local pages in `windows` (window labels or patterns).
  std::vector<std::string> commands;
  std::vector<std::string> windows = {"main"};
  std::optional<std::string> title;
  double width = 800;
  double height = 600;
  // A 32 by 32 white default window icon, for a tray to show.
  bool window_icon = false;
  // URL globs the opener's `open_url` may open: one command scope that every
  // grant carries.
  std::vector<std::string> opener_urls;
};

// The context of an application whose main window opens the test page.
inline ApplicationContext test_page_context(const TestPage& page) {
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, test_page};
  if (page.title) main.title = *page.title;
  main.width = page.width;
  main.height = page.height;
  context.config.windows.push_back(main);
  context.config.product_name = "Quorvanta";
  context.config.identifier = "example.quorvanta";
  std::vector<std::string_view> windows(page.windows.begin(), page.windows.end());
  acl::ResolvedAccessTable table;
  std::optional<std::uint64_t> scope;
  if (!page.opener_urls.empty()) {
    scope = 1;
    for (const auto& glob : page.opener_urls) table.command_scopes[*scope].allow.push_back({{"url", glob}});
  }
  auto grant = acl::make_grant(acl::ExecutionContext::local(), windows, {}, scope);
  for (const auto& command : page.commands) table.allowed_commands[command].push_back(*grant);
  context.access_authority = *acl::AccessAuthority::create({}, std::move(table));
  context.asset_provider = quorvanta::make_asset_provider();
  if (page.window_icon) {
    static const std::vector<std::uint8_t> icon(32 * 32 * 4, 0xff);
    context.default_window_icon = Image{32, 32, icon, {}};
  }
  return context;
}

// Waits until the web view has no load in progress.
inline bool wait_for_load(WebKitWebView* view, double seconds = 20) {
  return view && wait_for([&] { return !webkit_web_view_is_loading(view); }, seconds);
}

// The web view of the window labelled `label` once its page has loaded; null
// (with the reason in `error`) otherwise.
inline WebKitWebView* loaded_page(App& app, TestBackend& backend, std::string& error,
                                  std::string_view label = "main") {
  Window* window = app.get_window(label);
  if (!window) return error = "no window \"" + std::string(label) + "\"", nullptr;
  WebKitWebView* view = backend.web_view(window->id());
  if (!wait_for_load(view)) return error = "the page of \"" + std::string(label) + "\" did not load", nullptr;
  return view;
}

// Builds the application, runs `body` once the main window's page has loaded,
// then exits with 0. Empty when it all happened, else what did not.
inline std::string run_on_main_page(TestBackend& backend, AppBuilder builder, ApplicationContext context,
                                    std::function<void(App&, WebKitWebView*)> body) {
  std::string failure;
  bool ran = false;
  set_setup_hook(builder, [&](App& app) -> Result<void> {
    if (WebKitWebView* view = loaded_page(app, backend, failure)) {
      body(app, view);
      ran = true;
    }
    app.exit(0);
    return {};
  });
  auto app = build_app(std::move(builder), std::move(context), backend);
  if (!app) return "the application was not built: " + app.error().text();
  run_app(**app, [](App&, const RunEvent&) {});
  if (!failure.empty()) return failure;
  if (!ran) return "the loop never became ready";
  if (backend.recorder().exit_code() != 0)
    return "exit code " + std::to_string(backend.recorder().exit_code().value_or(-1)) + ", standard error: " +
           backend.recorder().captured_stderr();
  return {};
}

// A command invoked from the page, settled as "ok <JSON value>" or "error <text>".
inline std::string page_invoke(WebKitWebView* view, const std::string& command, const std::string& args) {
  auto result = page_eval(view, "return await window.__SORVIK_INTERNALS__.invoke('" + command + "', " + args +
                                    ").then(v => 'ok ' + JSON.stringify(v), e => 'error ' + e);");
  if (!result) return "(no answer)";
  auto parsed = nlohmann::json::parse(*result, nullptr, false);
  return parsed.is_string() ? parsed.get<std::string>() : *result;
}

}  // namespace sorvik::e2e
