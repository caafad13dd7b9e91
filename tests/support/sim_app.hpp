// A running application on the simulated desktop with the client's own access
// tables, a main window and a meeting window, and one way to call a command
// from either page as the bridge delivers it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "context/access_tables.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/bridge_host.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik::testing {

inline const std::array<std::uint8_t, 32 * 32 * 4> icon_pixels = [] {
  std::array<std::uint8_t, 32 * 32 * 4> pixels{};
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  return pixels;
}();

inline ApplicationContext client_like_context() {
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::External, "https://app.quorvanta.example/"};
  context.config.windows.push_back(main);
  context.config.identifier = "example.quorvanta";
  context.package_info.name = "Quorvanta";
  context.package_info.version = *parse_version("3.1.56");
  context.default_window_icon = Image{32, 32, icon_pixels, {}};
  context.access_authority = *quorvanta::build_access_authority();
  return context;
}

struct SimApp {
  platform::sim::SimBackend sim;
  std::unique_ptr<App> app;

  // `prepare` may change the simulated desktop (its folders) before the loop runs.
  template <class Prepare = void (*)(platform::sim::SimBackend&)>
  explicit SimApp(Prepare prepare = [](platform::sim::SimBackend&) {}) {
    prepare(sim);
    auto built = build_app(new_app_builder(), client_like_context(), sim);
    if (!built) {
      ADD_FAILURE() << built.error().text();
      return;
    }
    app = std::move(*built);
    EXPECT_EQ(run_app(*app, {}), platform::sim::still_running);
    config::WindowSettings meeting;
    meeting.label = "meeting-1";
    meeting.url = {config::WebviewUrl::Kind::External, "https://app.quorvanta.example/meeting"};
    auto created = app->create_window(meeting);
    EXPECT_TRUE(created) << created.error().text();
  }

  // "ok <json>" or "error <json>", as the page would receive it.
  std::string call(std::string_view webview, std::string command, json::Json body = json::Json::object(),
                   std::string origin = "https://app.quorvanta.example/") {
    ipc::BridgeRequest request;
    request.command = std::move(command);
    request.origin = *url::parse_url(origin);
    request.body = std::move(body);
    request.invoke_key = app->invoke_key();
    std::string outcome = "<no reply>";
    ipc::process_bridge_request(app->bridge(), webview, std::move(request), [&](ipc::BridgeReply reply) {
      if (auto* ok = std::get_if<ipc::OkJson>(&reply.outcome)) outcome = "ok " + ok->text;
      else if (auto* error = std::get_if<ipc::ErrorValue>(&reply.outcome)) outcome = "error " + error->value.dump();
      else outcome = "bytes";
    });
    // Commands that wait finish on the workers; their replies come through the loop.
    app->workers().wait_idle();
    app->workers(WorkerLane::transfer).wait_idle();
    sim.run_until_idle();
    return outcome;
  }
  std::string call(std::string_view webview, std::string command, const char* body) {
    return call(webview, std::move(command), json::Json::parse(body));
  }
  // The number an "ok" reply carries.
  std::uint32_t id_of(const std::string& reply) {
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    return reply.starts_with("ok ") ? static_cast<std::uint32_t>(std::stoul(reply.substr(3))) : 0;
  }
};

inline std::string error(std::string_view text) { return "error " + json::Json(text).dump(); }
inline std::string ok(const json::Json& value) { return "ok " + value.dump(); }

}  // namespace sorvik::testing
