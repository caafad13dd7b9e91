// A running application on the simulated desktop with the client's access
// tables and its main window, and a page's command call through the ipc scheme.
#pragma once

#include <gtest/gtest.h>

#include "context/access_tables.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik::services::testing {

// The Origin header that `call` sends by default, the main window's document origin without its
// trailing slash.
inline constexpr char app_origin[] = "https://app.quorvanta.example";

struct SimClient {
  platform::sim::SimBackend backend;
  std::unique_ptr<App> app;

  // Builds and starts the app with one main window and leaves the simulated loop idle, so the
  // window exists before the first `call`.
  SimClient() {
    ApplicationContext context;
    config::WindowSettings main;
    main.url = config::WebviewUrl{config::WebviewUrl::Kind::External, "https://app.quorvanta.example/"};
    main.title = "Quorvanta";
    main.width = 1600;
    main.height = 900;
    context.config.windows.push_back(main);
    context.default_window_icon = Image(1, 1, {}, {9, 9, 9, 255});
    context.access_authority = *quorvanta::build_access_authority();
    auto built = build_app(new_app_builder(), std::move(context), backend);
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    app = std::move(*built);
    EXPECT_EQ(run_app(*app, [](App&, const RunEvent&) {}), platform::sim::still_running);
    backend.run_until_idle();
  }

  // "ok <json>" or "error <json>" for `key` ("plugin:window|title") sent by the
  // page of window `from` whose document lies at `origin`.
  std::string call(const std::string& from, const std::string& key, const std::string& body = "{}",
                   const std::string& origin = app_origin) {
    platform::HttpRequest request;
    request.method = "POST";
    std::string path;
    // The command key goes into the path with ':' and '|' percent-encoded, e.g.
    // "plugin:window|title" becomes "plugin%3Awindow%7Ctitle"; every other character is kept.
    for (char c : key) path += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
    request.url = "http://ipc.localhost/" + path;
    request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", app->invoke_key()},
                       {"Origin", origin}, {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
    request.body = body;
    request.has_body = true;
    std::optional<platform::HttpResponse> answer;
    backend.page_request(from, "ipc", std::move(request), [&](platform::HttpResponse r) { answer = std::move(r); });
    // The first drain delivers the request; commands that wait then finish on both worker lanes,
    // and the second drain delivers the replies they post back through the loop.
    backend.run_until_idle();
    app->workers().wait_idle();
    app->workers(WorkerLane::transfer).wait_idle();
    backend.run_until_idle();
    // The responder never ran, so the page got no answer.
    if (!answer) return "<no reply>";
    bool ok = false;
    // Only a Sorvik-Response header equal to "ok" counts as success; if it is missing the reply is
    // an error, and the last such header decides.
    for (const auto& [name, value] : answer->headers)
      if (name == "Sorvik-Response") ok = value == "ok";
    return (ok ? "ok " : "error ") + answer->body;
  }

  // Builds the expected text for a failed call, e.g. error("x") gives `error "x"`.
  static std::string error(const std::string& text) { return "error " + nlohmann::json(text).dump(); }
};

}  // namespace sorvik::services::testing
