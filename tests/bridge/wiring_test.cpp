/*
 * Checks the wiring between an app built over the simulated backend and its page: the start
 * scripts injected into the main window, commands sent through the "ipc" scheme, messages posted
 * by the page, files served through the "sorvik" scheme, replies sent from worker threads, and
 * replies that must reach only the document that asked. WiringClient builds the app with a stub
 * "app" plugin that answers "version", starts it, and drains the loop. Its command() builds a
 * signed ipc request, and ask() sends that request from the main window. Every test raises
 * something and then drains the loop with run_until_idle before reading scripts or responses. The
 * last two tests check that a page listener can hold a window open when it is closed, and that a
 * resize reaches a page listening on its window.
 */
#include <gtest/gtest.h>

#include <thread>

#include "context/context.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/plugin.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik {
namespace {

// Stands in for the app service: answers "version" from the package information.
class VersionService : public Plugin {
 public:
  // The name matches the "app" segment of the plugin:app|version commands sent below.
  std::string_view name() const override { return "app"; }
  // Returning false leaves any command other than "version" unhandled by this plugin. The resolved
  // string comes back as the JSON body "\"3.1.56\"".
  bool invoke(CommandInvocation& call) override {
    if (call.command != "version") return false;
    call.resolve_ok("3.1.56");
    return true;
  }
};

// The backend is declared before the app, so the app, which was built against it, is destroyed
// first.
struct WiringClient {
  platform::sim::SimBackend backend;
  std::unique_ptr<App> app;

  WiringClient() {
    AppBuilder builder = new_app_builder();
    add_plugin(builder, std::make_unique<VersionService>());
    auto built = build_app(std::move(builder), quorvanta::build_application_context(), backend);
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    app = std::move(*built);
    // still_running means the simulated loop has not exited once run_app returns.
    EXPECT_EQ(run_app(*app, [](App&, const RunEvent&) {}), platform::sim::still_running);
    backend.run_until_idle();
  }

  // The origin defaults to the app's own origin, and a test can pass another to exercise the ACL.
  // Callback and error ids are 11 and 12.
  platform::HttpRequest command(std::string path, std::string key, std::string origin = "https://app.quorvanta.example") {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://ipc.localhost/" + path;
    request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", std::move(key)},
                       {"Origin", std::move(origin)}, {"Sorvik-Callback", "11"}, {"Sorvik-Error", "12"}};
    return request;
  }

  // answer stays empty when the backend delivers no response, which is how a rejected invoke key
  // shows up.
  std::optional<platform::HttpResponse> ask(const std::string& scheme, platform::HttpRequest request) {
    std::optional<platform::HttpResponse> answer;
    backend.page_request("main", scheme, std::move(request), [&](platform::HttpResponse r) { answer = std::move(r); });
    backend.run_until_idle();
    return answer;
  }
};

// Returns the first header whose name matches exactly, comparing case-sensitively, or "<absent>"
// so callers can always compare strings.
std::string header(const platform::HttpResponse& response, std::string_view name) {
  for (const auto& [k, v] : response.headers)
    if (k == name) return v;
  return "<absent>";
}

// The checks depend on the scripts' order: script 0 references window.chrome.webview, script 2
// embeds this app's invoke key, and script 3 names the window "main".
TEST(BridgeWiring, MainWindowGetsTheBridgeScriptsWithItsKey) {
  WiringClient client;
  auto main = client.backend.window("main");
  ASSERT_TRUE(main);
  ASSERT_GE(main->document_start_scripts.size(), 5u);
  EXPECT_NE(main->document_start_scripts[0].find("window.chrome.webview"), std::string::npos);
  bool key_in_invoke_script = main->document_start_scripts[2].find(client.app->invoke_key()) != std::string::npos;
  EXPECT_TRUE(key_in_invoke_script);
  EXPECT_NE(main->document_start_scripts[3].find("\"main\""), std::string::npos);
}

TEST(BridgeWiring, SchemeRouteThroughTheApplication) {
  WiringClient client;
  const std::string key = client.app->invoke_key();
  auto ok = client.ask("ipc", client.command("plugin%3Aapp%7Cversion", key));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, "\"3.1.56\"");
  EXPECT_EQ(header(*ok, "Sorvik-Response"), "ok");

  // A foreign origin still gets a response, but its body is the ACL refusal message naming the
  // full command.
  auto refused = client.ask("ipc", client.command("plugin%3Aapp%7Cversion", key, "https://evil.test"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->body, "\"Command plugin:app|version not allowed by ACL\"");

  auto unknown = client.ask("ipc", client.command("plugin%3Awindow%7Cset_badge_label", key));
  ASSERT_TRUE(unknown);
  // The error names only the command part, without the plugin prefix.
  EXPECT_EQ(unknown->body, "\"Command set_badge_label not found\"");

  // A wrong key gets no response. Stderr names the key field but must never print the real key.
  auto wrong_key = client.ask("ipc", client.command("plugin%3Aapp%7Cversion", "x"));
  EXPECT_FALSE(wrong_key);
  EXPECT_NE(client.backend.captured_stderr().find("__SORVIK_INVOKE_KEY__"), std::string::npos);
  EXPECT_EQ(client.backend.captured_stderr().find(key), std::string::npos);
}

// Here the invoke key travels inside the posted JSON rather than in a header, and the reply comes
// back as a runCallback script using callback id 3.
TEST(BridgeWiring, PostedMessageIsAnsweredInThePage) {
  WiringClient client;
  client.backend.page_post_message(
      "main", R"({"cmd":"plugin:app|version","callback":3,"error":4,"payload":{},"__SORVIK_INVOKE_KEY__":")" +
                  client.app->invoke_key() + R"("})");
  client.backend.run_until_idle();
  auto main = client.backend.window("main");
  ASSERT_TRUE(main);
  ASSERT_FALSE(main->evaluated_scripts.empty());
  EXPECT_EQ(main->evaluated_scripts.back(), "window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")");
}

TEST(BridgeWiring, AppSchemeServesThePackedClient) {
  WiringClient client;
  platform::HttpRequest request;
  request.method = "GET";
  request.url = "http://sorvik.localhost/index.html";
  auto page = client.ask("sorvik", request);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  EXPECT_EQ(header(*page, "Content-Type").substr(0, 9), "text/html");
}

// The reply is sent from another thread, yet the trace must show "evaluate main", because the
// resulting script is evaluated on the loop.
TEST(BridgeWiring, ReplyFromAWorkerThreadIsEvaluatedOnTheLoop) {
  struct SlowService : Plugin {
    std::string_view name() const override { return "app"; }
    bool invoke(CommandInvocation& call) override {
      auto reply = call.reply_slot;
      // join() makes the reply complete before invoke returns. The value 42 appears as a bare JSON
      // number in runCallback.
      std::thread([reply] { (*reply)(ipc::BridgeReply::ok(nlohmann::ordered_json(42))); }).join();
      return true;
    }
  };
  platform::sim::SimBackend backend;
  AppBuilder builder = new_app_builder();
  add_plugin(builder, std::make_unique<SlowService>());
  auto app = build_app(std::move(builder), quorvanta::build_application_context(), backend);
  ASSERT_TRUE(app);
  run_app(**app, [](App&, const RunEvent&) {});
  backend.run_until_idle();
  backend.page_post_message("main", R"({"cmd":"plugin:app|version","callback":3,"error":4,"payload":{},"__SORVIK_INVOKE_KEY__":")" +
                                        (*app)->invoke_key() + R"("})");
  backend.run_until_idle();
  auto trace = backend.trace();
  EXPECT_NE(std::find(trace.begin(), trace.end(), "evaluate main"), trace.end());
  EXPECT_EQ(backend.window("main")->evaluated_scripts.back(), "window.__SORVIK_INTERNALS__.runCallback(3, 42)");
}

TEST(BridgeWiring, RepliesAndChannelMessagesReachOnlyTheDocumentThatAsked) {
  // Keeps each call's reply and a channel the page passed, to answer later.
  struct LaterService : Plugin {
    // Held reply slots and channels, indexed by call order, let the test answer each call later.
    std::vector<std::shared_ptr<ReplyFunction>> replies;
    std::vector<ipc::Channel> channels;
    std::string_view name() const override { return "app"; }
    bool invoke(CommandInvocation& call) override {
      replies.push_back(call.reply_slot);
      // The channel is taken as indexed_channel(9), and its messages later arrive as
      // runCallback(9, ...).
      channels.push_back(call.indexed_channel(9));
      return true;
    }
  };
  auto service = std::make_unique<LaterService>();
  LaterService* later = service.get();
  platform::sim::SimBackend backend;
  AppBuilder builder = new_app_builder();
  add_plugin(builder, std::move(service));
  auto app = build_app(std::move(builder), quorvanta::build_application_context(), backend);
  ASSERT_TRUE(app);
  run_app(**app, [](App&, const RunEvent&) {});
  backend.run_until_idle();
  const std::string message = R"({"cmd":"plugin:app|version","callback":3,"error":4,"payload":{},"__SORVIK_INVOKE_KEY__":")" +
                              (*app)->invoke_key() + R"("})";
  auto evaluated = [&] { return backend.window("main")->evaluated_scripts.size(); };

  // The third argument is the URL of the document that posts the message.
  backend.page_post_message("main", message, "https://app.quorvanta.example/");
  backend.run_until_idle();
  ASSERT_EQ(later->replies.size(), 1u);
  // Navigating replaces the document, so the pending reply and the channel now belong to a page
  // that no longer exists.
  backend.navigate("main", "https://app.quorvanta.example/other");
  backend.run_until_idle();
  std::size_t before = evaluated();
  // From a worker, as a slow command ends: the page that asked is gone.
  std::thread([&] {
    (*later->replies[0])(ipc::BridgeReply::ok(nlohmann::ordered_json(42)));
    later->channels[0].send_json("1");
  }).join();
  // Neither the stale reply nor the stale channel message may produce a script in the new
  // document.
  backend.run_until_idle();
  EXPECT_EQ(evaluated(), before) << backend.window("main")->evaluated_scripts.back();

  // The new document's own call is answered as usual.
  backend.page_post_message("main", message, "https://app.quorvanta.example/other");
  backend.run_until_idle();
  // The new document's call is stored second, at index 1.
  ASSERT_EQ(later->replies.size(), 2u);
  (*later->replies[1])(ipc::BridgeReply::ok(nlohmann::ordered_json(42)));
  later->channels[1].send_json("1");
  backend.run_until_idle();
  auto scripts = backend.window("main")->evaluated_scripts;
  // Exactly two scripts are expected, in the order sent: the reply first, then the channel
  // message. The channel message carries index 0 because it is the first message sent on that
  // channel.
  ASSERT_EQ(scripts.size(), before + 2);
  EXPECT_EQ(scripts[before], "window.__SORVIK_INTERNALS__.runCallback(3, 42)");
  EXPECT_EQ(scripts[before + 1], "window.__SORVIK_INTERNALS__.runCallback(9, { message: 1, index: 0 })");
}

}  // namespace
}  // namespace sorvik

namespace sorvik {
namespace {

TEST(EventWiring, PageListenerKeepsTheWindowOpenUntilItsPageIsReplaced) {
  platform::sim::SimBackend backend;
  AppBuilder builder = new_app_builder();
  auto config = quorvanta::build_application_context();
  // The second window copies the first configured window and only gets a new label, so the two
  // labels stay distinct.
  config.config.windows.push_back(config.config.windows.front());
  config.config.windows.back().label = "meeting-7";
  auto built = build_app(std::move(builder), std::move(config), backend);
  ASSERT_TRUE(built);
  App& app = **built;
  run_app(app, [](App&, const RunEvent&) {});
  backend.run_until_idle();

  platform::HttpRequest listen;
  listen.method = "POST";
  listen.url = "http://ipc.localhost/plugin%3Aevent%7Clisten";
  listen.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", app.invoke_key()},
                    {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
  // Handler 9 listens for close-requested on meeting-7 only, and the request is sent from that
  // window's own page.
  listen.body = R"({"event":"sorvik://close-requested","target":{"kind":"Window","label":"meeting-7"},"handler":9})";
  std::optional<platform::HttpResponse> answer;
  backend.page_request("meeting-7", "ipc", listen, [&](platform::HttpResponse r) { answer = std::move(r); });
  backend.run_until_idle();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->body.find("error"), std::string::npos) << answer->body;

  // While its page listens for close-requested, clicking close leaves the window alive and not
  // destroyed.
  backend.click_close("meeting-7");
  backend.run_until_idle();
  ASSERT_TRUE(backend.window("meeting-7"));
  EXPECT_FALSE(backend.window("meeting-7")->destroyed);

  // Navigating replaces the page and its listener, so the next close click destroys the window.
  backend.navigate("meeting-7", "https://app.quorvanta.example/other");
  backend.click_close("meeting-7");
  backend.run_until_idle();
  EXPECT_TRUE(backend.window("meeting-7")->destroyed);
}

}  // namespace
}  // namespace sorvik

namespace sorvik {
namespace {

TEST(EventWiring, ResizeReachesAPageListeningOnItsWindow) {
  platform::sim::SimBackend backend;
  auto built = build_app(new_app_builder(), quorvanta::build_application_context(), backend);
  ASSERT_TRUE(built);
  App& app = **built;
  run_app(app, [](App&, const RunEvent&) {});
  backend.run_until_idle();

  platform::HttpRequest listen;
  listen.method = "POST";
  listen.url = "http://ipc.localhost/plugin%3Aevent%7Clisten";
  listen.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", app.invoke_key()},
                    {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
  listen.body = R"({"event":"sorvik://resize","target":{"kind":"Window","label":"main"},"handler":21})";
  std::optional<platform::HttpResponse> answer;
  backend.page_request("main", "ipc", listen, [&](platform::HttpResponse r) { answer = std::move(r); });
  backend.run_until_idle();
  ASSERT_TRUE(answer);

  // Only the last evaluated script is checked, so the resize dispatch, carrying a width of 1280
  // and a height of 720, must be the final script after draining.
  backend.user_resize("main", 1280, 720);
  backend.run_until_idle();
  auto main = backend.window("main");
  ASSERT_TRUE(main);
  const std::vector<std::string> scripts = main->evaluated_scripts;
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts.back().find("sorvik://resize"), std::string::npos) << scripts.back();
  EXPECT_NE(scripts.back().find("\"width\":1280"), std::string::npos) << scripts.back();
  EXPECT_NE(scripts.back().find("\"height\":720"), std::string::npos) << scripts.back();
}

}  // namespace
}  // namespace sorvik
