#include "sorvik/services/updater/updater.hpp"

#include <chrono>

#include "context/access_tables.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/services/updater_fixture.hpp"

namespace sorvik::services {
namespace {

// The client's access tables and updater, on the simulated desktop, asking a
// manifest and installer server on loopback.
struct UpdaterClient {
  testing::MinisignKey key;
  testing::TempDir temporary;
  testing::Loopback<> server;
  std::string installer = std::string("MZ") + std::string(300000, 'x');
  std::string signature = key.sign(installer);
  platform::sim::SimBackend sim;
  std::unique_ptr<App> app;

  UpdaterClient() {
    server.server->Get("/update-metadata.json", [this](const httplib::Request&, httplib::Response& response) {
      json::Json manifest = {{"version", "3.2.0"},
                             {"notes", "Faster meetings"},
                             {"platforms", {{"windows-x86_64", {{"url", server.url("/q.exe")}, {"signature", signature}}}}}};
      response.set_content(manifest.dump(), "application/json");
    });
    server.server->Get("/q.exe", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(installer, "application/octet-stream");
    });
    server.start();

    ApplicationContext context;
    config::WindowSettings main;
    main.label = "main";
    main.url = {config::WebviewUrl::Kind::External, "https://app.quorvanta.example/"};
    context.config.windows.push_back(main);
    context.package_info.name = "Quorvanta";
    context.package_info.version = *parse_version("3.1.56");
    context.access_authority = *quorvanta::build_access_authority();
    context.config.plugins["updater"] = {{"endpoints", {server.url("/update-metadata.json")}},
                                         {"pubkey", key.pubkey()},
                                         {"dangerousInsecureTransportProtocol", true}};
    AppBuilder builder = new_app_builder();
    add_plugin(builder, new_updater_plugin({.program_args = std::vector<std::string>{"/opt/quorvanta/quorvanta"},
                                            .program_folder = "/opt/quorvanta",
                                            .temporary_root = temporary.path.string()}));
    auto built = build_app(std::move(builder), std::move(context), sim);
    if (!built) {
      ADD_FAILURE() << built.error().text();
      return;
    }
    app = std::move(*built);
    EXPECT_EQ(run_app(*app, {}), platform::sim::still_running);
    for (const char* label : {"meeting-1", "settings"}) {
      config::WindowSettings other = main;
      other.label = label;
      EXPECT_TRUE(app->create_window(other));
    }
    sim.run_until_idle();
  }

  // "ok <json>" or "error <json>"; "<no reply>" after `wait`.
  std::string call(const std::string& window, const std::string& command, const json::Json& body,
                   std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://ipc.localhost/plugin%3Aupdater%7C" + command;
    request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", app->invoke_key()},
                       {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
    request.body = body.dump();
    request.has_body = true;
    auto answer = std::make_shared<std::optional<platform::HttpResponse>>();
    sim.page_request(window, "ipc", std::move(request), [answer](platform::HttpResponse r) { *answer = std::move(r); });
    for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
      sim.run_until_idle();
      if (*answer) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sim.run_until_idle();
    if (!*answer) return "<no reply>";
    for (const auto& [name, value] : (*answer)->headers)
      if (name == "Sorvik-Response") return value + " " + (*answer)->body;
    return "? " + (*answer)->body;
  }

  ResourceId rid_of(const std::string& reply, const char* key = nullptr) {
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    if (!reply.starts_with("ok ")) return 0;
    auto value = json::Json::parse(reply.substr(3));
    return key ? value[key].get<ResourceId>() : value.get<ResourceId>();
  }

  // The download events the page's channel 9 received in the window, in order.
  std::vector<json::Json> channel_events(const std::string& window) {
    std::vector<json::Json> events;
    const std::string prefix = "window.__SORVIK_INTERNALS__.runCallback(9, { message: ";
    const auto view = sim.window(window);
    for (const auto& script : view->evaluated_scripts) {
      if (!script.starts_with(prefix)) continue;
      auto end = script.rfind(", index: ");
      events.push_back(json::Json::parse(script.substr(prefix.size(), end - prefix.size())));
    }
    return events;
  }
};

TEST(UpdaterCommands, CheckDownloadInstall) {
  UpdaterClient client;
  auto checked = client.call("main", "check", json::Json::object());
  ASSERT_TRUE(checked.starts_with("ok ")) << checked;
  auto metadata = json::Json::parse(checked.substr(3));
  EXPECT_EQ(metadata["currentVersion"], "3.1.56");
  EXPECT_EQ(metadata["version"], "3.2.0");
  EXPECT_EQ(metadata["date"], nullptr);
  EXPECT_EQ(metadata["body"], "Faster meetings");
  EXPECT_EQ(metadata["rawJson"]["notes"], "Faster meetings");
  const ResourceId update = metadata["rid"];

  // Another web view's table does not hold it.
  EXPECT_EQ(client.call("meeting-1", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}),
            "error " + json::Json(ResourceTable::invalid_text(update)).dump());

  const ResourceId bytes = client.rid_of(client.call("main", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}));
  auto events = client.channel_events("main");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().dump(), R"({"event":"Started","data":{"contentLength":300002}})");
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); i++) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(received, client.installer.size());
  // Each download stores its own copy.
  EXPECT_NE(client.rid_of(client.call("main", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}})), bytes);

  // On success the process ends and the page gets no reply.
  EXPECT_EQ(client.call("main", "install", {{"updateRid", update}, {"bytesRid", bytes}}, std::chrono::seconds(2)),
            "<no reply>");
  auto launches = client.sim.installer_launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, "nsis");
  EXPECT_EQ(launches[0].mode, "passive");
  EXPECT_EQ(launches[0].parameters, "/P /R /UPDATE /ARGS");
  EXPECT_EQ(std::filesystem::path(launches[0].program).filename(), "Quorvanta-3.2.0-installer.exe");
  EXPECT_EQ(testing::read_file(launches[0].program), client.installer);
  EXPECT_EQ(client.sim.exit_code(), 0);
}

TEST(UpdaterCommands, SignatureOfAnotherKeyIsRefusedAfterTheDownload) {
  UpdaterClient client;
  testing::MinisignKey other;
  client.signature = other.sign(client.installer);
  const ResourceId update = client.rid_of(client.call("main", "check", json::Json::object()), "rid");
  EXPECT_EQ(client.call("main", "download_and_install", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}),
            "error " + json::Json("The signature was created with a different key than the one provided").dump());
  EXPECT_EQ(client.channel_events("main").back().dump(), R"({"event":"Finished"})");
  EXPECT_TRUE(client.sim.installer_launches().empty());
  EXPECT_FALSE(client.sim.exit_code());
}

TEST(UpdaterCommands, RefusalsAndArguments) {
  UpdaterClient client;
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"settings", "check"}, "Command plugin:updater|check not allowed by ACL"},
      {{"main", "install"}, "invalid args `updateRid` for command `install`: command install missing required key updateRid"},
      {{"main", "download"}, "invalid args `rid` for command `download`: command download missing required key rid"},
  };
  for (const auto& [where, text] : cases)
    EXPECT_EQ(client.call(where.first, where.second, json::Json::object()), "error " + json::Json(text).dump()) << text;
  auto bad_flag = client.call("main", "check", {{"allowDowngrades", "yes"}});
  EXPECT_TRUE(bad_flag.starts_with("error \"invalid args `allowDowngrades` for command `check`: ")) << bad_flag;
  EXPECT_EQ(client.call("main", "install", {{"updateRid", 1}, {"bytesRid", 2}}),
            "error " + json::Json(ResourceTable::invalid_text(1)).dump());
}

}  // namespace
}  // namespace sorvik::services
