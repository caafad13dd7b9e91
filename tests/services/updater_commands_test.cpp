/*
 * Exercises the updater plugin's IPC commands end to end on the simulated desktop. Each test
 * builds an UpdaterClient, which starts a loopback HTTP server serving a signed manifest and a
 * 300002-byte installer, builds an app with three windows, and sends commands the way a page
 * would. Replies arrive only while the test thread pumps the simulation loop, so every wait here
 * polls that loop. Two Gates can hold server threads inside the manifest handler or halfway
 * through the installer, so a test can close a window while its transfers are in flight. Tests
 * then check the simulator's installer launches, exit code, trace and the scripts each window
 * evaluated.
 */
#include "sorvik/services/updater/updater.hpp"

#include <chrono>
#include <condition_variable>

#include "context/access_tables.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/tray.hpp"
#include "sorvik/services/builtin.hpp"
#include "sorvik/services/notification/notification.hpp"
#include "sorvik/services/opener/opener.hpp"
#include "sorvik/services/shell/shell.hpp"
#include "tests/services/updater_fixture.hpp"
#include "tests/support/raw_http_server.hpp"

namespace sorvik::services {
namespace {

// Holds the server's replies while a test makes something happen meanwhile.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // closed holds every later pass(); waiting counts server threads inside pass(), whether blocked
  // or just leaving.
  bool closed = false;
  int waiting = 0;
  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    // One condition variable carries signals both ways: this wakes wait_for_waiting as soon as a
    // request arrives, before the request itself blocks.
    changed.notify_all();
    // With the gate open the predicate is already true, so pass() returns at once and only bumps
    // the counter.
    changed.wait(lock, [&] { return !closed; });
    --waiting;
  }
  // No notify is needed, since nothing waits for closed to become true; only requests arriving
  // after this call are held.
  void close() {
    std::lock_guard lock(mutex);
    closed = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      closed = false;
    }
    // Notifying after the lock is released lets woken server threads take the mutex at once.
    changed.notify_all();
  }
  // Until `count` requests wait at the gate.
  bool wait_for_waiting(int count) {
    std::unique_lock lock(mutex);
    // Gives up after 20 seconds and returns false, so an ASSERT fails instead of the test hanging.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= count; });
  }
};

// The client's access tables and updater, on the simulated desktop, asking a
// manifest and installer server on loopback.
struct UpdaterClient {
  // Declaration order matters: key and installer come before signature, which is built from both,
  // and the gates outlive server because members are destroyed in reverse order.
  testing::MinisignKey key;
  testing::TempDir temporary;
  Gate manifest_gate;  // the manifest waits here while closed
  Gate download_gate;  // the installer's second half waits here while closed
  // Atomic because the download handler bumps these on server threads while the test thread reads
  // them.
  std::atomic<int> downloads_asked = 0;
  std::atomic<int> linux_downloads = 0;
  testing::Loopback<> server;
  // "MZ" plus 300000 bytes gives 300002, the contentLength the Started event must report.
  std::string installer = std::string("MZ") + std::string(300000, 'x');
  // A test may replace this after construction; the manifest handler reads it on each request, so
  // a change made before check is what gets served.
  std::string signature = key.sign(installer);
  platform::sim::SimBackend sim;
  std::unique_ptr<App> app;

  struct Setup {
    // Passed to the simulator, which then supports or refuses the Windows installers.
    bool windows_installers = true;
    // The manifest's address; none: this client's own server.
    std::optional<std::string> endpoint;
    // Forwarded to the updater plugin; left empty, the plugin keeps its own limit.
    std::optional<std::chrono::milliseconds> stall_limit;
    // The shell's, opener's and notification service's commands too.
    bool desktop_services = false;
  };

  explicit UpdaterClient(bool windows_installers = true) : UpdaterClient(Setup{.windows_installers = windows_installers}) {}
  explicit UpdaterClient(const Setup& setup) {
    const bool windows_installers = setup.windows_installers;
    // The gate comes first, so a closed manifest gate holds the request before any reply is built.
    server.server->Get("/update-metadata.json", [this](const httplib::Request&, httplib::Response& response) {
      manifest_gate.pass();
      json::Json manifest = {{"version", "3.2.0"},
                             {"notes", "Faster meetings"},
                             {"platforms",
                              {{"windows-x86_64", {{"url", server.url("/q.exe")}, {"signature", signature}}},
                               {"linux-x86_64", {{"url", server.url("/q.exe?build=linux")}, {"signature", signature}}}}}};
      response.set_content(manifest.dump(), "application/json");
    });
    server.server->Get("/q.exe", [this](const httplib::Request& request, httplib::Response& response) {
      ++downloads_asked;
      if (request.get_param_value("build") == "linux") ++linux_downloads;
      // The content provider is called with growing offsets until all of installer.size() bytes
      // have been written.
      response.set_content_provider(installer.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // With 300002 bytes, half is 150001: the call at offset 0
                                      // writes bytes 0 to 150000, and the next call, at offset
                                      // 150001, passes download_gate before writing the rest. A
                                      // closed gate therefore leaves the client holding exactly
                                      // half the file with the transfer still open.
                                      const std::size_t half = installer.size() / 2;
                                      if (offset >= half) download_gate.pass();
                                      std::size_t end = offset < half ? half : installer.size();
                                      sink.write(installer.data() + offset, end - offset);
                                      return true;
                                    });
    });
    // Routes are registered first, so no request can arrive before its handler exists.
    server.start();
    sim.set_windows_installers(windows_installers);

    ApplicationContext context;
    config::WindowSettings main;
    main.label = "main";
    main.url = {config::WebviewUrl::Kind::External, "https://app.quorvanta.example/"};
    context.config.windows.push_back(main);
    context.package_info.name = "Quorvanta";
    context.package_info.version = *parse_version("3.1.56");
    context.access_authority = *quorvanta::build_access_authority();
    // The endpoint list holds one address: the given one, or this server's manifest path.
    // Plain-http transport is enabled because the loopback server has no TLS.
    context.config.plugins["updater"] = {{"endpoints", {setup.endpoint.value_or(server.url("/update-metadata.json"))}},
                                         {"pubkey", key.pubkey()},
                                         {"dangerousInsecureTransportProtocol", true}};
    context.config.product_name = "Quorvanta";
    context.config.identifier = "example.quorvanta";
    AppBuilder builder = new_app_builder();
    // Downloaded installers land under temporary, which is removed with the TempDir.
    add_plugin(builder, new_updater_plugin({.program_args = std::vector<std::string>{"/opt/quorvanta/quorvanta"},
                                            .program_folder = "/opt/quorvanta",
                                            .temporary_root = temporary.path.string(),
                                            .stall_limit = setup.stall_limit}));
    if (setup.desktop_services) {
      add_plugin(builder, new_shell_plugin());
      add_plugin(builder, new_opener_plugin(true));
      add_plugin(builder, new_notification_plugin());
    }
    auto built = build_app(std::move(builder), std::move(context), sim);
    // ADD_FAILURE records the failure but lets construction finish with app empty.
    if (!built) {
      ADD_FAILURE() << built.error().text();
      return;
    }
    app = std::move(*built);
    // On the simulator run_app returns still_running instead of blocking, so the app stays live
    // for the test thread to drive.
    EXPECT_EQ(run_app(*app, {}), platform::sim::still_running);
    // Copies of main under other labels; RefusalsAndArguments expects check to be refused in
    // settings, while meeting-1 may use the updater.
    for (const char* label : {"meeting-1", "settings"}) {
      config::WindowSettings other = main;
      other.label = label;
      EXPECT_TRUE(app->create_window(other));
    }
    // Lets the new windows and their pages settle before any command is sent.
    sim.run_until_idle();
  }

  // Runs before any member is destroyed, so server threads held at a gate are released before the
  // server stops.
  ~UpdaterClient() {
    // Nothing may wait at a gate once the server stops.
    manifest_gate.open();
    download_gate.open();
  }

  using Answer = std::shared_ptr<std::optional<platform::HttpResponse>>;

  // Sends the command (an updater command's name, or a whole key such as
  // "plugin:shell|open") as the page of `window` does; the answer comes later.
  Answer start(const std::string& window, const std::string& command, const json::Json& body) {
    platform::HttpRequest request;
    request.method = "POST";
    // A name without a colon is an updater command: "check" becomes "plugin:updater|check", while
    // "plugin:shell|open" is kept as it is.
    std::string key = command.find(':') == std::string::npos ? "plugin:updater|" + command : command;
    std::string path;
    // Only ':' and '|' are percent-encoded, so "plugin:updater|check" becomes
    // "plugin%3Aupdater%7Ccheck".
    for (char c : key) path += c == ':' ? std::string("%3A") : c == '|' ? std::string("%7C") : std::string(1, c);
    request.url = "http://ipc.localhost/" + path;
    // The app's own invoke key plus an Origin matching the pages' external URL; ids 1 and 2 name
    // the page's success and error callbacks.
    request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", app->invoke_key()},
                       {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
    request.body = body.dump();
    request.has_body = true;
    // Shared with the callback so the answer can land after start returns; an empty optional means
    // no reply yet.
    auto answer = std::make_shared<std::optional<platform::HttpResponse>>();
    // The simulated page hears its answer on the loop, which this thread runs.
    sim.page_request(window, "ipc", std::move(request), [answer](platform::HttpResponse r) { *answer = std::move(r); });
    // One pass of the loop answers commands that finish at once; transfers answer on later passes.
    sim.run_until_idle();
    return answer;
  }

  // "ok <json>" or "error <json>"; "<no reply>" after `wait`.
  std::string call(const std::string& window, const std::string& command, const json::Json& body,
                   std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    return outcome(start(window, command, body), wait);
  }

  std::string outcome(const Answer& answer, std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    // Pumps the loop every 5 ms, since only that pumping delivers the callback that fills the
    // answer.
    for (auto until = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < until;) {
      sim.run_until_idle();
      if (*answer) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more pass after a reply or the timeout, so scripts queued with the reply, such as
    // channel events, also run.
    sim.run_until_idle();
    if (!*answer) return "<no reply>";
    // The Sorvik-Response header gives "ok" or "error"; a reply without it is reported with "?".
    for (const auto& [name, value] : (*answer)->headers)
      if (name == "Sorvik-Response") return value + " " + (*answer)->body;
    return "? " + (*answer)->body;
  }

  // Until no transfer is queued or running; false when `limit` passed first.
  bool transfers_end_within(std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      sim.run_until_idle();
      // pending() covers queued and running transfer work, so zero means every check and download
      // has ended.
      if (app->workers(WorkerLane::transfer).pending() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Records a failure and returns 0 for a non-ok reply. With a key the rid is read from an object,
  // as for check's "rid"; without one the whole reply is the rid, as for download.
  ResourceId rid_of(const std::string& reply, const char* key = nullptr) {
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    if (!reply.starts_with("ok ")) return 0;
    auto value = json::Json::parse(reply.substr(3));
    return key ? value[key].get<ResourceId>() : value.get<ResourceId>();
  }

  // The download events the page's channel 9 received in the window, in order.
  std::vector<json::Json> channel_events(const std::string& window) {
    std::vector<json::Json> events;
    // Channel messages are spotted by this prefix; the JSON runs from its end to the last ",
    // index: ".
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

// check, then download with progress events, then install, which launches the installer and ends
// the process.
TEST(UpdaterCommands, CheckDownloadInstall) {
  UpdaterClient client;
  auto checked = client.call("main", "check", json::Json::object());
  ASSERT_TRUE(checked.starts_with("ok ")) << checked;
  auto metadata = json::Json::parse(checked.substr(3));
  EXPECT_EQ(metadata["currentVersion"], "3.1.56");
  EXPECT_EQ(metadata["version"], "3.2.0");
  // The manifest has no date, so date is null; body repeats the manifest's notes, and rawJson
  // keeps the whole manifest.
  EXPECT_EQ(metadata["date"], nullptr);
  EXPECT_EQ(metadata["body"], "Faster meetings");
  EXPECT_EQ(metadata["rawJson"]["notes"], "Faster meetings");
  const ResourceId update = metadata["rid"];

  // Another web view's table does not hold it.
  EXPECT_EQ(client.call("meeting-1", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}),
            "error " + json::Json(ResourceTable::invalid_text(update)).dump());

  // Reaching here means the download has replied, so all its channel events have already run in
  // main.
  const ResourceId bytes = client.rid_of(client.call("main", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}));
  auto events = client.channel_events("main");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().dump(), R"({"event":"Started","data":{"contentLength":300002}})");
  EXPECT_EQ(events.back().dump(), R"({"event":"Finished"})");
  std::size_t received = 0;
  // Every event between Started and Finished must be Progress, and the chunk lengths must add up
  // to the 300002 bytes served.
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
  // The launch record shows the installer kind, mode, arguments and the stored file that was run.
  auto launches = client.sim.installer_launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].kind, "nsis");
  EXPECT_EQ(launches[0].mode, "passive");
  EXPECT_EQ(launches[0].parameters, "/P /R /UPDATE /ARGS");
  // The stored file is named from the product name and the update's version.
  EXPECT_EQ(std::filesystem::path(launches[0].program).filename(), "Quorvanta-3.2.0-installer.exe");
  EXPECT_EQ(testing::read_file(launches[0].program), client.installer);
  EXPECT_EQ(client.sim.exit_code(), 0);
}

// The swapped signature is read by the manifest handler, so check returns it; verification happens
// after the whole file arrives, hence a Finished event before the error.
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

// Each case's expected error text names the refusal: one blocked by the access tables, two missing
// a required argument.
TEST(UpdaterCommands, RefusalsAndArguments) {
  UpdaterClient client;
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"settings", "check"}, "Command plugin:updater|check not allowed by ACL"},
      {{"main", "install"}, "invalid args `updateRid` for command `install`: command install missing required key updateRid"},
      {{"main", "download"}, "invalid args `rid` for command `download`: command download missing required key rid"},
  };
  for (const auto& [where, text] : cases)
    EXPECT_EQ(client.call(where.first, where.second, json::Json::object()), "error " + json::Json(text).dump()) << text;
  // A string where a boolean is expected is rejected during argument parsing.
  auto bad_flag = client.call("main", "check", {{"allowDowngrades", "yes"}});
  EXPECT_TRUE(bad_flag.starts_with("error \"invalid args `allowDowngrades` for command `check`: ")) << bad_flag;
  // Nothing was checked or downloaded in main, so rid 1 is not in its table.
  EXPECT_EQ(client.call("main", "install", {{"updateRid", 1}, {"bytesRid", 2}}),
            "error " + json::Json(ResourceTable::invalid_text(1)).dump());
}

// A window closing with one download half received and one check held at the manifest gate;
// neither answer may reach the page that reuses its label.
TEST(UpdaterCommands, AMeetingWindowClosedWhileItsCheckAndDownloadRunGetsNothingAndLeavesNothing) {
  UpdaterClient client;
  const ResourceId update = client.rid_of(client.call("meeting-1", "check", json::Json::object()), "rid");

  // A download that has begun, and a check that waits for the manifest.
  client.download_gate.close();
  client.manifest_gate.close();
  auto download = client.start("meeting-1", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}});
  // The download has sent its first half and now waits at the gate for the second.
  ASSERT_TRUE(client.download_gate.wait_for_waiting(1));
  auto check = client.start("meeting-1", "check", json::Json::object());
  ASSERT_TRUE(client.manifest_gate.wait_for_waiting(1));

  // The window closes; a new meeting window takes the same label at once.
  std::weak_ptr<ResourceTable> old_table = client.app->webview_resources("meeting-1");
  client.sim.click_close("meeting-1");
  client.sim.run_until_idle();
  ASSERT_FALSE(client.app->get_window("meeting-1"));
  config::WindowSettings again;
  again.label = "meeting-1";
  again.url = {config::WebviewUrl::Kind::External, "https://app.quorvanta.example/meeting"};
  ASSERT_TRUE(client.app->create_window(again));
  client.sim.run_until_idle();

  // Both transfers end by themselves while the server still holds them: the
  // transfer workers are free long before any stall limit.
  EXPECT_TRUE(client.transfers_end_within(std::chrono::seconds(20)));
  // Both transfers have ended while their server threads are still held at the gates.
  EXPECT_EQ(client.app->workers(WorkerLane::transfer).pending(), 0u);

  // Opening the gates lets the held server threads finish against connections the client has
  // already given up.
  client.download_gate.open();
  client.manifest_gate.open();
  // Waits for the remaining worker tasks, so any late answer would already have been delivered.
  client.app->workers().wait_idle();
  client.sim.run_until_idle();

  // The answers were dropped with the page they were for; the old table is
  // freed, and nothing reached the new page or its table.
  EXPECT_FALSE(*download);
  EXPECT_FALSE(*check);
  EXPECT_TRUE(old_table.expired());
  EXPECT_EQ(client.app->get_webview("meeting-1")->resources().size(), 0u);
  EXPECT_TRUE(client.sim.window("meeting-1")->evaluated_scripts.empty());
  EXPECT_TRUE(client.channel_events("main").empty());
  // The client goes on serving its other windows.
  EXPECT_TRUE(client.call("main", "check", json::Json::object()).starts_with("ok {"));
}

// A refused installer launch must leave the window shown, the tray icon in place and the process
// running.
TEST(UpdaterCommands, AFailedInstallerLaunchLeavesTheClientAsItWas) {
  UpdaterClient client;
  TrayBuilder tray = new_tray_builder();
  set_tray_id(tray, "main-tray");
  {
    // The result goes out of scope here; the tray stays because the application holds it.
    auto built = build_tray(std::move(tray), *client.app);  // the application keeps it
    ASSERT_TRUE(built) << built.error().text();
  }
  client.sim.run_until_idle();
  ASSERT_TRUE(client.sim.window("main")->visible);

  const ResourceId update = client.rid_of(client.call("main", "check", json::Json::object()), "rid");
  const ResourceId bytes = client.rid_of(client.call("main", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}));
  // Only the install right after this is refused; the second install below launches normally.
  client.sim.refuse_installer_launch("the installer could not be started");
  EXPECT_EQ(client.call("main", "install", {{"updateRid", update}, {"bytesRid", bytes}}),
            "error " + json::Json("the installer could not be started").dump());
  EXPECT_TRUE(client.sim.window("main")->visible);
  auto shown = client.sim.tray("main-tray");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->removed);
  EXPECT_FALSE(client.sim.exit_code());
  EXPECT_TRUE(client.sim.installer_launches().empty());

  // Nothing was let go: the same update installs on the next try, and only then
  // does the client clean up and end.
  EXPECT_EQ(client.call("main", "install", {{"updateRid", update}, {"bytesRid", bytes}}, std::chrono::seconds(2)),
            "<no reply>");
  EXPECT_EQ(client.sim.installer_launches().size(), 1u);
  EXPECT_EQ(client.sim.exit_code(), 0);
  EXPECT_FALSE(client.sim.window("main")->visible);
  EXPECT_TRUE(client.sim.tray("main-tray")->removed);
}

// With the Windows installers unsupported, the Linux entry is chosen, and any install is refused.
TEST(UpdaterCommands, ADesktopWithoutTheInstallersIsOfferedItsOwnBuildAndRefusesToInstallFirst) {
  UpdaterClient client(/*windows_installers=*/false);
  auto checked = client.call("main", "check", json::Json::object());
  const ResourceId update = client.rid_of(checked, "rid");
  // rawJson still lists both platforms; the build is chosen when downloading.
  EXPECT_EQ(json::Json::parse(checked.substr(3))["rawJson"]["platforms"].size(), 2u);
  const std::string refused = "error " + json::Json(platform::installer_unsupported_text).dump();
  // download_and_install checks installer support first, so it fails before any request reaches
  // /q.exe.
  EXPECT_EQ(client.call("main", "download_and_install", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}), refused);
  EXPECT_EQ(client.downloads_asked, 0) << "refused before anything is downloaded";
  EXPECT_TRUE(client.channel_events("main").empty());
  // A plain download still works; installing it is refused the same way.
  const ResourceId bytes = client.rid_of(client.call("main", "download", {{"rid", update}, {"onEvent", "__CHANNEL__:9"}}));
  // Only the build=linux URL was fetched, which shows which platform entry was chosen.
  EXPECT_EQ(client.linux_downloads, 1) << "the Linux build is the one offered";
  EXPECT_EQ(client.call("main", "install", {{"updateRid", update}, {"bytesRid", bytes}}), refused);
  EXPECT_FALSE(client.sim.exit_code());
}


// Five checks stalled on a server that never replies must neither block other desktop commands nor
// outlive their window.
TEST(UpdaterCommands, StalledChecksHoldNeitherTheDesktopNorTheWorkersOfAClosedWindow) {
  // The stall limit stands far beyond the test: only the window's going may end the checks.
  testing::RawHttpServer silent(testing::RawHttpServer::silent());
  UpdaterClient client({.endpoint = silent.url("/update-metadata.json"), .stall_limit = std::chrono::minutes(10),
                        .desktop_services = true});
  std::vector<UpdaterClient::Answer> checks;
  // All five come from meeting-1 and each takes a transfer worker, as the pending count of 5 below
  // confirms.
  for (int i = 0; i < 5; i++) checks.push_back(client.start("meeting-1", "check", json::Json::object()));
  // Waits up to 20 seconds for all five connections to reach the server.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       silent.accepted() < 5 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(silent.accepted(), 5);
  EXPECT_EQ(client.app->workers(WorkerLane::transfer).pending(), 5u);

  // Meanwhile the desktop's commands go through.
  EXPECT_EQ(client.call("main", "plugin:opener|open_url", {{"url", "https://example.com/a"}}), "ok null");
  EXPECT_EQ(client.call("main", "plugin:shell|open", {{"path", "https://example.com/b"}, {"with", "firefox"}}),
            "ok null");
  EXPECT_EQ(client.call("main", "plugin:notification|notify", {{"options", {{"title", "Stand-up"}}}}), "ok null");
  client.app->workers().wait_idle();  // the page has its answer before the desktop has the notification
  const auto trace = client.sim.trace();
  // The simulator's trace shows each desktop action was carried out, not only answered.
  for (const char* line : {"open https://example.com/a", "open_with firefox https://example.com/b", "notify Stand-up"})
    EXPECT_NE(std::ranges::find(trace, std::string(line)), trace.end()) << line;
  for (const auto& check : checks) EXPECT_FALSE(*check);

  // The window goes: its checks end within about a second, stalled as they are.
  client.sim.click_close("meeting-1");
  client.sim.run_until_idle();
  ASSERT_FALSE(client.app->get_window("meeting-1"));
  // With a 10-minute stall limit, only the window's closing can end these checks this soon.
  EXPECT_TRUE(client.transfers_end_within(std::chrono::seconds(20)));
  client.sim.run_until_idle();
  for (const auto& check : checks) EXPECT_FALSE(*check) << "the answer was dropped with its page";
}

// With a 300 ms stall limit, a server that never replies ends the check with an error naming the
// URL and the limit.
TEST(UpdaterCommands, ACheckWithoutATimeLimitEndsWithTheStallError) {
  testing::RawHttpServer silent(testing::RawHttpServer::silent());
  // A short stall limit, so the wait ends well inside call's 20-second wait.
  UpdaterClient client({.endpoint = silent.url("/update-metadata.json"), .stall_limit = std::chrono::milliseconds(300)});
  EXPECT_EQ(client.call("main", "check", json::Json::object()),
            "error " + json::Json("error sending request for url (" + silent.url("/update-metadata.json") +
                                  "): the update server sent nothing for 300 ms")
                           .dump());
}

}  // namespace
}  // namespace sorvik::services
