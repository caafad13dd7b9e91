/*
 * Exercises the event service's listen, unlisten, emit and emit_to commands through the bridge,
 * using the client's access tables. The fake host routes "event" to one plugin whose listener
 * registry evaluates scripts through the host. The host records every evaluated (web view, script)
 * pair in scripts. Tests compare those records with the registry's own registration and dispatch
 * script builders. Listener ids come from listen's reply, and one counter serves all web views.
 * The last test feeds window events straight into the plugin to check close requests and
 * destruction.
 */
#include "sorvik/services/event/event.hpp"

#include <gtest/gtest.h>

#include <map>

#include "context/access_tables.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/scripts/scripts.hpp"
#include "tests/support/fake_bridge_host.hpp"

namespace sorvik::services::event {
namespace {

using ipc::EventTarget;

// The client's own access tables; web views named after their windows.
class FakeHost : public sorvik::testing::FakeBridgeHost {
 public:
  // Three web views, each named like its window. settings is one of them, yet the access test
  // shows it is granted no event command.
  FakeHost() : FakeBridgeHost(*quorvanta::build_access_authority(), {"main", "meeting-1", "settings"}) {
    // The registry evaluates through this host, so every registration and dispatch script ends up
    // in scripts. It is created before the plugin because the plugin is handed the registry.
    registry = std::make_shared<ipc::PageListenerRegistry>(bridge_script_evaluator(*this));
    plugin_ = make_event_plugin(registry);
    // Only "event" is answered; every other service looks up to null.
    set_plugin_lookup([this](std::string_view service) { return service == "event" ? plugin_.get() : nullptr; });
  }

  // "ok <json>" or "error <json>".
  std::string call(std::string_view webview, std::string command, ipc::RequestBody body,
                   std::string origin = "https://app.quorvanta.example/") {
    // The "plugin:event|" prefix is added here, so tests pass bare command names.
    return sorvik::testing::call_bridge(*this, webview, "plugin:event|" + command, std::move(body), origin);
  }
  std::string call(std::string_view webview, std::string command, const char* body) {
    return call(webview, std::move(command), json::Json::parse(body));
  }
  // Listens and returns the new id.
  ipc::EventId listen(std::string_view webview, std::string event, const EventTarget& target, int handler) {
    // The target is written with event_target_json, the same form a page sends.
    json::Json body = {{"event", event}, {"target", ipc::event_target_json(target)}, {"handler", handler}};
    auto reply = call(webview, "listen", body);
    EXPECT_TRUE(reply.starts_with("ok ")) << reply;
    // The reply is "ok " followed by the id as a JSON number. If it is an error instead, stoul
    // throws on the text and the test stops.
    return static_cast<ipc::EventId>(std::stoul(reply.substr(3)));
  }

  std::shared_ptr<ipc::PageListenerRegistry> registry;

 private:
  // The host owns the plugin, while the registry is shared between the plugin and the tests.
  std::unique_ptr<Plugin> plugin_;
};

TEST(EventCommands, ListenThenResize) {
  FakeHost host;
  auto id = host.listen("main", "sorvik://resize", EventTarget::window("main"), 7);
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].first, "main");
  // Listening evaluates exactly one registration script, in the listening web view, with the
  // target written out as JSON and the handler number.
  EXPECT_EQ(host.scripts[0].second, ipc::registration_script("sorvik://resize", id, R"({"kind":"Window","label":"main"})", 7));
  EXPECT_EQ(host.registry->listener_ids("main", "sorvik://resize"), std::vector<ipc::EventId>{id});

  host.scripts.clear();
  // The resize is raised on window "main", which matches the listener's Window target. The
  // dispatch then carries width and height as its payload to that one id.
  ASSERT_TRUE(host.registry->emit_window_event("main", ipc::resized(1280, 720)));
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].second, ipc::dispatch_script("sorvik://resize", R"({"width":1280,"height":720})", {id}));
}

TEST(EventCommands, ArgumentFailures) {
  FakeHost host;
  // A space, a quote, a backslash and U+2028 each fall outside this allowed set in the cases
  // below.
  const char* name_reason = "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"listen", R"({"event":"e","handler":1})",
       "invalid args `target` for command `listen`: command listen missing required key target"},
      {"listen", R"({"target":{"kind":"Any"},"handler":1})",
       "invalid args `event` for command `listen`: command listen missing required key event"},
      {"listen", R"({"event":"a b","target":{"kind":"Any"},"handler":1})",
       std::string("invalid args `event` for command `listen`: ") + name_reason},
      {"listen", R"({"event":"e","target":{"kind":"Nobody"},"handler":1})",
       "invalid args `target` for command `listen`: unknown variant `Nobody`, expected one of `Any`, `AnyLabel`, "
       "`App`, `Window`, `Webview`, `WebviewWindow`"},
      {"listen", R"({"event":"e","target":{"kind":"Any"},"handler":-1})",
       "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u32"},
      {"listen", R"({"event":"e","target":{"kind":"Any"}})",
       "invalid args `handler` for command `listen`: command listen missing required key handler"},
      {"unlisten", R"({"event":"e"})",
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId"},
      {"unlisten", R"({"event":"e'","eventId":1})", std::string("invalid args `event` for command `unlisten`: ") + name_reason},
      {"emit", R"({"event":"a\\b"})", std::string("invalid args `event` for command `emit`: ") + name_reason},
      {"emit", R"({"payload":1})", "invalid args `event` for command `emit`: command emit missing required key event"},
      {"emit_to", R"({"event":"e"})",
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {"emit_to", R"({"target":{"kind":"Window"},"event":"e"})",
       "invalid args `target` for command `emit_to`: missing field `label`"},
      {"emit_to", R"({"target":{"kind":"App"},"event":"e\u2028"})",
       std::string("invalid args `event` for command `emit_to`: ") + name_reason},
  };
  // An id is taken before the failures, so the later listens can show that the failed calls
  // consumed no ids.
  const auto before = host.listen("main", "x", EventTarget::any(), 1);
  for (const auto& [command, body, text] : cases)
    EXPECT_EQ(host.call("main", command, body), "error " + json::Json(text).dump()) << command << " " << body;
  // A bytes payload cannot supply the event key, so emit refuses it even though no key is missing
  // from a JSON object.
  EXPECT_EQ(host.call("main", "emit", ipc::Bytes{"raw"}),
            "error " + json::Json("invalid args `event` for command `emit`: command emit expected a value for key "
                                  "event but the IPC call used a bytes payload").dump());
  // Failed argument reads use up no id, and ids are shared by all web views.
  EXPECT_EQ(host.listen("meeting-1", "x", EventTarget::any(), 1), before + 1);
  // meeting-1 gets before+1 and then main gets before+2, showing that both draw from one counter.
  EXPECT_EQ(host.listen("main", "x", EventTarget::any(), 1), before + 2);
}

// Five listeners are registered: Any, Window main, AnyLabel main and App in main, plus Window
// meeting-1 in meeting-1. Each case is sent from meeting-1. Exactly one script is expected per web
// view, main first, even when its id list is empty.
TEST(EventCommands, EmitAndEmitToReachTheirListeners) {
  FakeHost host;
  auto any = host.listen("main", "note", EventTarget::any(), 1);
  auto window = host.listen("main", "note", EventTarget::window("main"), 2);
  auto label = host.listen("main", "note", EventTarget::any_label("main"), 3);
  auto app = host.listen("main", "note", EventTarget::app(), 4);
  auto meeting = host.listen("meeting-1", "note", EventTarget::window("meeting-1"), 5);
  struct Case {
    const char* body;
    std::string command;
    std::string main_script;
    std::string meeting_script;
  };
  // emit with no payload dispatches null, like an explicit null. emit_to AnyLabel main reaches
  // Any, Window main and AnyLabel main but not App. An App target reaches only Any and App. An Any
  // target reaches every listener, as emit does.
  const Case cases[] = {
      {R"({"event":"note"})", "emit", ipc::dispatch_script("note", "null", {any, window, label, app}),
       ipc::dispatch_script("note", "null", {meeting})},
      {R"({"event":"note","payload":null})", "emit", ipc::dispatch_script("note", "null", {any, window, label, app}),
       ipc::dispatch_script("note", "null", {meeting})},
      {R"({"target":{"kind":"AnyLabel","label":"main"},"event":"note","payload":{"z":1,"a":[true]}})", "emit_to",
       ipc::dispatch_script("note", R"({"z":1,"a":[true]})", {any, window, label}),
       ipc::dispatch_script("note", R"({"z":1,"a":[true]})", {})},
      {R"({"target":{"kind":"App"},"event":"note","payload":"p"})", "emit_to",
       ipc::dispatch_script("note", R"("p")", {any, app}), ipc::dispatch_script("note", R"("p")", {})},
      {R"({"target":{"kind":"Any"},"event":"note","payload":2})", "emit_to",
       ipc::dispatch_script("note", "2", {any, window, label, app}), ipc::dispatch_script("note", "2", {meeting})},
  };
  for (const auto& c : cases) {
    host.scripts.clear();
    EXPECT_EQ(host.call("meeting-1", c.command, c.body), "ok null") << c.body;
    const std::vector<std::pair<std::string, std::string>> expected = {{"main", c.main_script},
                                                                       {"meeting-1", c.meeting_script}};
    // The payload is written back as compact JSON, in the key order it was sent (z before a).
    EXPECT_EQ(host.scripts, expected) << c.body;
  }
}

// An unlisten from any web view removes a listener registered by another one. An id that matches
// nothing is accepted with null and changes nothing.
TEST(EventCommands, UnlistenForgetsInAnyWebview) {
  FakeHost host;
  auto id = host.listen("main", "note", EventTarget::any(), 1);
  // This value fits in 32 bits but belongs to no listener.
  EXPECT_EQ(host.call("meeting-1", "unlisten", R"({"event":"note","eventId":4000000000})"), "ok null");
  EXPECT_EQ(host.registry->listener_ids("main", "note").size(), 1u);
  EXPECT_EQ(host.call("meeting-1", "unlisten", json::Json{{"event", "note"}, {"eventId", id}}), "ok null");
  EXPECT_TRUE(host.registry->listener_ids("main", "note").empty());
  host.scripts.clear();
  // A repeated unlisten of an id that is already gone still answers null.
  EXPECT_EQ(host.call("main", "unlisten", json::Json{{"event", "note"}, {"eventId", id}}), "ok null");
  EXPECT_TRUE(host.scripts.empty()) << "nothing is evaluated on unlisten";
}

// The same grants apply to each event command. settings is refused, and main is refused from a
// foreign origin. meeting-1 is accepted from the production origin, from the dev host with a port
// and path, and from the local http origin.
TEST(EventCommands, GrantedOnlyToTheClientsWindowsAndOrigins) {
  FakeHost host;
  const char* bodies[][2] = {{"listen", R"({"event":"e","target":{"kind":"Any"},"handler":1})"},
                             {"unlisten", R"({"event":"e","eventId":1})"},
                             {"emit", R"({"event":"e"})"},
                             {"emit_to", R"({"target":{"kind":"Any"},"event":"e"})"}};
  for (const auto& [command, body] : bodies) {
    // The denial quotes the full "plugin:event|" command name as a JSON string.
    const std::string denied = "error \"Command plugin:event|" + std::string(command) + " not allowed by ACL\"";
    EXPECT_EQ(host.call("settings", command, json::Json::parse(body)), denied);
    EXPECT_EQ(host.call("main", command, json::Json::parse(body), "https://evil.example/"), denied);
    for (const char* origin : {"https://app.quorvanta.example/", "https://dev.quorvanta.example:3000/x",
                               "http://sorvik.localhost/index.html"})
      EXPECT_TRUE(host.call("meeting-1", command, json::Json::parse(body), origin).starts_with("ok ")) << origin;
  }
}

TEST(EventCommands, PageScript) {
  FakeHost host;
  // The plugin contributes exactly one page script, and it must equal the scripts module's event
  // plugin script as shipped.
  auto scripts = host.plugin("event")->page_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], *scripts::event_plugin());
  EXPECT_NE(scripts[0].find("__SORVIK_EVENT_PLUGIN_INTERNALS__"), std::string::npos);
  EXPECT_NE(scripts[0].find("unregisterListener: (event, eventId) => (function () {"), std::string::npos);
  // No "__SORVIK_SLOT_" text may be left anywhere in the script.
  EXPECT_EQ(scripts[0].find("__SORVIK_SLOT_"), std::string::npos);
}

}  // namespace
}  // namespace sorvik::services::event

namespace sorvik::services::event {
namespace {

// offer hands the plugin a CloseRequested that carries a CancellableRequest. It then reports
// whether any listener prevented the close.
TEST(EventWindowEvents, CloseRequestAndDestruction) {
  FakeHost host;
  // The downcast reaches handle_window_event, which the test calls directly without going through
  // the bridge.
  auto& plugin = static_cast<EventPlugin&>(*host.plugin("event"));
  const auto close = "sorvik://close-requested";
  const auto offer = [&](const char* label) {
    platform::CancellableRequest answer;
    plugin.handle_window_event(label, window_event::CloseRequested{&answer});
    return answer.prevented();
  };
  auto any = host.listen("main", close, EventTarget::any(), 1);
  EXPECT_FALSE(offer("meeting-1")) << "an Any listener does not keep a window open";
  auto keep = host.listen("main", close, EventTarget::window("meeting-1"), 2);
  host.scripts.clear();
  // A Window-targeted listener for meeting-1 keeps that window open. The single dispatch goes to
  // main, where both the Any listener and that listener receive it.
  EXPECT_TRUE(offer("meeting-1"));
  EXPECT_EQ(host.scripts, (std::vector<std::pair<std::string, std::string>>{
                              {"main", ipc::dispatch_script(close, "null", {any, keep})}}));
  // No listener targets window "main" yet, so main's close goes through.
  EXPECT_FALSE(offer("main"));

  auto destroyed = host.listen("meeting-1", "sorvik://destroyed", EventTarget::any(), 3);
  // A listener living in meeting-1 but targeting window "main" is enough to make main's close
  // prevented.
  auto in_meeting = host.listen("meeting-1", close, EventTarget::window("main"), 4);
  EXPECT_TRUE(offer("main"));
  host.scripts.clear();
  // On destruction the destroyed event is first dispatched to meeting-1's own listener. Then every
  // listener registered in meeting-1 is dropped.
  plugin.handle_window_event("meeting-1", window_event::Destroyed{});
  EXPECT_EQ(host.scripts, (std::vector<std::pair<std::string, std::string>>{
                              {"meeting-1", ipc::dispatch_script("sorvik://destroyed", "null", {destroyed})}}));
  EXPECT_FALSE(offer("main")) << "the destroyed web view's listeners are gone";
  EXPECT_TRUE(host.registry->listener_ids("meeting-1", close).empty());
  (void)in_meeting;
  // The listener held by main for meeting-1 survives, so that window's close is still prevented.
  EXPECT_TRUE(offer("meeting-1")) << "listeners of other web views stay";
}

}  // namespace
}  // namespace sorvik::services::event
