// The menu readers on any JSON value, through the client's own bridge on the
// simulated desktop: the value as the options of a new menu, then a chain of
// submenus, each listing the one before as often as the input asks, which
// must stop at the entry bound however it is built.
#include "context/context.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/bridge_host.hpp"
#include "sorvik/runtime/menu.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

using sorvik::json::Json;

struct Client {
  sorvik::platform::sim::SimBackend backend;
  std::unique_ptr<sorvik::App> app;

  Client() {
    auto built = sorvik::build_app(sorvik::new_app_builder(), quorvanta::build_application_context(), backend);
    if (!built) sorvik::fuzz::broken("the client builds", built.error().text());
    app = std::move(*built);
    (void)sorvik::run_app(*app, [](sorvik::App&, const sorvik::RunEvent&) {});
    backend.run_until_idle();
  }

  // The reply's JSON, or none for an error.
  std::optional<Json> call(std::string command, Json body) {
    sorvik::ipc::BridgeRequest request;
    request.command = std::move(command);
    request.origin = *sorvik::url::parse_url("https://app.quorvanta.example/");
    request.body = std::move(body);
    request.invoke_key = app->invoke_key();
    std::optional<Json> out;
    sorvik::ipc::process_bridge_request(app->bridge(), "main", std::move(request), [&](sorvik::ipc::BridgeReply reply) {
      if (auto* ok = std::get_if<sorvik::ipc::OkJson>(&reply.outcome)) out = Json::parse(ok->text);
    });
    backend.run_until_idle();
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Client client;
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 2);
  if (auto options = sorvik::json::parse(parts[0]))
    for (const char* kind : {"Menu", "Submenu", "MenuItem", "Predefined", "Check", "Icon"})
      (void)client.call("plugin:menu|new", Json{{"kind", kind}, {"options", *options}});

  // Each byte of the second part: how many times the next submenu lists the last one.
  auto last = client.call("plugin:menu|new", Json{{"kind", "Submenu"}, {"options", {{"text", "s"}}}});
  std::size_t entries = 0;
  for (unsigned char times : parts[1].substr(0, 48)) {
    if (!last) break;
    Json items = Json::array();
    for (unsigned i = 0; i < times % 8; ++i) items.push_back(Json::array({(*last)[0], "Submenu"}));
    auto next = client.call("plugin:menu|new", Json{{"kind", "Submenu"}, {"options", {{"text", "s"}, {"items", items}}}});
    if (!next) break;
    entries = (entries + 1) * (times % 8);
    sorvik::fuzz::require(entries <= sorvik::max_menu_entries, "a submenu made holds no more than the bound");
    last = next;
  }
  return 0;
}
