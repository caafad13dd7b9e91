/*
 * Tests for the IPC bridge. Requests arrive either as POSTs on the custom scheme
 * (serve_bridge_scheme) or as posted JSON messages (receive_posted_message). The invoke key is
 * checked first, then the access table keyed "plugin:<service>|<command>", and only then is the
 * call routed through FakeHost's plugin lookup to EchoPlugin. Replies come back as an HTTP
 * response, as a script recorded in host.scripts, or through an answer callback. Large payloads
 * are parked in the host's channel queue for the page to fetch once over the scheme. Each test
 * builds its own host, but within a test its scripts, errors and queue accumulate.
 */
#include "sorvik/ipc/bridge.hpp"

#include <gtest/gtest.h>

#include <map>

#include "sorvik/runtime/plugin.hpp"
#include "tests/ipc/response_header.hpp"
#include "tests/support/fake_bridge_host.hpp"

namespace sorvik::ipc {
namespace {

// Serves the "app" service. invoke returns true once it has resolved or rejected the call, and
// false for any other command name. For "missing", which the table grants, that false is what the
// scheme reports as "Command missing not found".
class EchoPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  bool invoke(CommandInvocation& call) override {
    if (call.command == "version") {
      call.resolve_ok("3.1.56");
      return true;
    }
    if (call.command == "echo") {
      // With no "text" key the error text becomes the rejection, which the "argument failure" row
      // expects word for word in the reply body.
      auto text = call.args.required("text", json::read_string);
      if (!text) call.reject(text.error().text());
      else call.resolve_ok(*text);
      return true;
    }
    if (call.command == "big") {
      call.resolve(BridgeReply::ok_json_text("[" + std::string(11000, '0') + "]"));
      return true;
    }
    if (call.command == "small") {
      call.resolve(BridgeReply::ok_json_text(R"({"a":[1]})"));
      return true;
    }
    if (call.command == "bytes") {
      // Two raw bytes, 0x01 and 0xff. They are expected back as [1,255], either inside a
      // Uint8Array script or as a JSON array when the scheme is blocked.
      call.resolve(BridgeReply::ok_bytes(std::string("\x01\xff", 2)));
      return true;
    }
    return false;
  }
};

// A bridge host built with the access table below and the web view labels "main" and "other". A
// request for any other label, such as "closed", finds no web view.
class FakeHost : public sorvik::testing::FakeBridgeHost {
 public:
  FakeHost() : FakeBridgeHost(table(), {"main", "other"}) {
    // Only "app" resolves to the plugin. "nothing" gets nullptr, which the "unknown service" row
    // expects as "Command here not found".
    set_plugin_lookup([this](std::string_view service) -> Plugin* { return service == "app" ? &plugin_ : nullptr; });
  }

 private:
  // One grant covers remote origins matching the pattern and the web views "main" and "meeting-*".
  // Each listed key receives that grant. "plugin:app|other" is left out, so it is refused by the
  // access check. "missing" and "nothing|here" are granted, so they pass the check and fail later,
  // at routing.
  static std::shared_ptr<const acl::AccessAuthority> table() {
    auto window = acl::make_grant(*acl::ExecutionContext::remote("https://*.quorvanta.example"),
                                  std::vector<std::string_view>{"main", "meeting-*"});
    acl::ResolvedAccessTable table;
    for (const char* key : {"plugin:app|version", "plugin:app|echo", "plugin:app|big", "plugin:app|small",
                            "plugin:app|bytes", "plugin:app|missing", "plugin:nothing|here"})
      table.allowed_commands[key].push_back(*window);
    return *acl::AccessAuthority::create({}, std::move(table));
  }

  EchoPlugin plugin_;
};

// The command travels percent-encoded in the URL path: "plugin%3Aapp%7Cversion" names
// "plugin:app|version". The defaults are the valid key, a granted origin and an empty body. The
// callback and error ids 1 and 2 ride as headers.
platform::HttpRequest post(std::string command, std::string key = "0123456789abcdefghij",
                           std::string origin = "https://app.quorvanta.example", std::string body = "") {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = "http://ipc.localhost/" + command;
  request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", key}, {"Origin", origin},
                     {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
  request.body = std::move(body);
  return request;
}

// calls counts how often the responder ran. 0 means the request got no reply at all, as with a
// wrong key.
struct Outcome {
  int calls = 0;
  platform::HttpResponse response;
};

// The outcome is read as soon as serve_bridge_scheme returns, so these tests expect the responder
// to have run by then, or not at all.
Outcome serve(FakeHost& host, const platform::HttpRequest& request, std::string_view webview = "main") {
  Outcome outcome;
  serve_bridge_scheme(host, webview, request, [&](platform::HttpResponse r) {
    ++outcome.calls;
    outcome.response = std::move(r);
  });
  return outcome;
}

using testing::response_header;

// Every routed reply, refusals included, is status 200 with a JSON string body and a
// Sorvik-Response header of "ok" or "error". Only a wrong method gets 405, and a preflight gets an
// empty 200. Neither of those carries the header. Every row must also carry
// Access-Control-Allow-Origin "*".
TEST(Bridge, SchemeRouteOutcomes) {
  FakeHost host;
  struct Row {
    const char* what;
    platform::HttpRequest request;
    int status;
    std::string body;
    std::string response_header;
  };
  // Both requests start from post("x"), so the method is the only thing that sets them apart from
  // a valid POST.
  auto get = post("x");
  get.method = "GET";
  auto options = post("x");
  options.method = "OPTIONS";
  // "refused origin" sends a granted command from an origin outside the grant's pattern. "no bar"
  // names no command after the service, and the whole unmatched key is echoed in the refusal.
  const Row rows[] = {
      {"admitted", post("plugin%3Aapp%7Cversion"), 200, "\"3.1.56\"", "ok"},
      {"arguments", post("plugin%3Aapp%7Cecho", "0123456789abcdefghij", "https://app.quorvanta.example", R"({"text":"hi"})"),
       200, "\"hi\"", "ok"},
      {"argument failure", post("plugin%3Aapp%7Cecho"), 200,
       "\"invalid args `text` for command `echo`: command echo missing required key text\"", "error"},
      {"refused origin", post("plugin%3Aapp%7Cversion", "0123456789abcdefghij", "https://evil.test"), 200,
       "\"Command plugin:app|version not allowed by ACL\"", "error"},
      {"not granted", post("plugin%3Aapp%7Cother"), 200, "\"Command plugin:app|other not allowed by ACL\"", "error"},
      {"no bar", post("plugin%3Aapp"), 200, "\"Command plugin:app not allowed by ACL\"", "error"},
      {"unknown command", post("plugin%3Aapp%7Cmissing"), 200, "\"Command missing not found\"", "error"},
      {"unknown service", post("plugin%3Anothing%7Chere"), 200, "\"Command here not found\"", "error"},
      {"application command", post("hello"), 200, "\"Command hello not found\"", "error"},
      {"other method", get, 405, "only POST and OPTIONS are allowed", "<absent>"},
      {"preflight", options, 200, "", "<absent>"},
  };
  for (const auto& row : rows) {
    auto outcome = serve(host, row.request);
    EXPECT_EQ(outcome.calls, 1) << row.what;
    EXPECT_EQ(outcome.response.status, row.status) << row.what;
    EXPECT_EQ(outcome.response.body, row.body) << row.what;
    EXPECT_EQ(response_header(outcome.response, "Sorvik-Response"), row.response_header) << row.what;
    EXPECT_EQ(response_header(outcome.response, "Access-Control-Allow-Origin"), "*") << row.what;
  }
  // "closed" is not one of the host's web views, so the reply is a 500 with a plain-text body. The
  // empty error log shows that none of the rows above logged anything.
  auto gone = serve(host, post("plugin%3Aapp%7Cversion"), "closed");
  EXPECT_EQ(gone.response.status, 500);
  EXPECT_EQ(gone.response.body, "failed to acquire webview reference");
  EXPECT_TRUE(host.errors.empty());
}

// A bad key ends the request before the access check: the command is ungranted and the origin
// refused, yet the only effect is one logged line per attempt. The second key differs from the
// right one only in the case of its last character.
TEST(Bridge, WrongKeyGetsNoReplyAndBeatsTheAccessCheck) {
  FakeHost host;
  for (const char* key : {"", "0123456789abcdefghiJ", "short"}) {
    auto outcome = serve(host, post("plugin%3Aapp%7Cother", key, "https://evil.test"));
    EXPECT_EQ(outcome.calls, 0) << key;
  }
  ASSERT_EQ(host.errors.size(), 3u);
  for (const auto& line : host.errors) {
    // The logged lines must show neither the expected key nor the key that was sent.
    EXPECT_EQ(line.find("0123456789abcdefghij"), std::string::npos);
    EXPECT_EQ(line.find("short"), std::string::npos);
  }
}

// Each message carries callback id 5 and error id 6. A result is answered with a script in the
// posting view that runs callback 5, and a refusal runs callback 6.
TEST(Bridge, PostedMessagesReplyByScript) {
  FakeHost host;
  auto message = [](std::string cmd, bool blocked) {
    return R"({"cmd":")" + cmd + R"(","callback":5,"error":6,"payload":{},"options":{"customProtocolIpcBlocked":)" +
           (blocked ? "true" : "false") + R"(},"__SORVIK_INVOKE_KEY__":"0123456789abcdefghij"})";
  };
  receive_posted_message(host, "main", message("plugin:app|version", false), "https://app.quorvanta.example/");
  ASSERT_EQ(host.scripts.size(), 1u);
  EXPECT_EQ(host.scripts[0].second, "window.__SORVIK_INTERNALS__.runCallback(5, \"3.1.56\")");

  receive_posted_message(host, "main", message("plugin:app|other", false), "https://app.quorvanta.example/");
  EXPECT_EQ(host.scripts.back().second,
            "window.__SORVIK_INTERNALS__.runCallback(6, \"Command plugin:app|other not allowed by ACL\")");

  // Each message is checked with the URL it came with, however many came before from another.
  for (const char* url : {"https://evil.test/", "https://app.quorvanta.example/", "not a url"}) {
    // The origin is taken from the URL passed with each message. A text that does not parse as a
    // URL yields a console.error script instead of a callback.
    receive_posted_message(host, "main", message("plugin:app|version", false), url);
    const std::string last = host.scripts.back().second;
    if (std::string_view(url) == "https://evil.test/")
      EXPECT_EQ(last, "window.__SORVIK_INTERNALS__.runCallback(6, \"Command plugin:app|version not allowed by ACL\")");
    else if (std::string_view(url) == "not a url")
      EXPECT_TRUE(last.starts_with("console.error(")) << last;
    else
      EXPECT_EQ(last, "window.__SORVIK_INTERNALS__.runCallback(5, \"3.1.56\")");
  }
  host.scripts.resize(2);

  // A large array goes through the stored payloads, unless the scheme was blocked.
  receive_posted_message(host, "main", message("plugin:app|big", false), "https://app.quorvanta.example/");
  // Not blocked: the reply is not inlined. The script makes the page invoke the channel fetch, and
  // exactly one payload waits in the queue.
  EXPECT_TRUE(host.scripts.back().second.starts_with("window.__SORVIK_INTERNALS__.invoke('plugin:__SORVIK_CHANNEL__|fetch'"));
  EXPECT_EQ(host.channel_queue().size(), 1u);
  receive_posted_message(host, "main", message("plugin:app|big", true), "https://app.quorvanta.example/");
  // Blocked: the same array is inlined and parsed in the page with callback 5.
  EXPECT_TRUE(host.scripts.back().second.starts_with("window.__SORVIK_INTERNALS__.runCallback(5, JSON.parse('["));

  // The stored payload is fetched over the scheme by its own view, once.
  auto& script = host.scripts[2].second;
  // 22 is the length of "'Sorvik-Channel-Id': '". The id runs from there to the next quote.
  auto at = script.find("'Sorvik-Channel-Id': '") + 22;
  std::string id = script.substr(at, script.find('\'', at) - at);
  // The origin here is one the grants refuse, yet the fetch from "main" succeeds, so the channel
  // fetch is not held to the origin grant.
  auto fetch = post("plugin%3A__SORVIK_CHANNEL__%7Cfetch", "0123456789abcdefghij", "https://evil.test");
  fetch.headers.emplace_back("Sorvik-Channel-Id", id);
  // Another view cannot take the payload, and its attempt does not use it up. Then "main" gets the
  // full 11002 bytes, and a second fetch finds nothing.
  EXPECT_EQ(serve(host, fetch, "other").response.body, "\"data not found\"");
  auto fetched = serve(host, fetch);
  EXPECT_EQ(response_header(fetched.response, "Sorvik-Response"), "ok");
  EXPECT_EQ(fetched.response.body.size(), 11002u);
  EXPECT_EQ(serve(host, fetch).response.body, "\"data not found\"");

  // A message that does not read logs through console.error; a gone view drops it.
  auto before = host.scripts.size();
  // "{}" has no cmd, so the parse error is logged in the page. A message for the closed view
  // evaluates nothing, leaving the count unchanged.
  receive_posted_message(host, "main", "{}", "https://app.quorvanta.example/");
  ASSERT_EQ(host.scripts.size(), before + 1);
  EXPECT_EQ(host.scripts.back().second, "console.error(\"missing field `cmd`\")");
  receive_posted_message(host, "closed", message("plugin:app|version", false), "https://app.quorvanta.example/");
  EXPECT_EQ(host.scripts.size(), before + 1);
}

// Where the backend has a way back to the posting document, a reply that is a
// callback's JSON value takes it; what only a script can carry (a channel
// fetch, an ArrayBuffer) is still evaluated, and a wrong key answers nothing.
TEST(Bridge, PostedMessagesAnswerJsonValuesTheWayTheyCame) {
  // Same message builder as above, with the key as a parameter so one case can send a wrong key.
  auto message = [](std::string cmd, bool blocked, std::string key = "0123456789abcdefghij") {
    return R"({"cmd":")" + cmd + R"(","callback":5,"error":6,"payload":{},"options":{"customProtocolIpcBlocked":)" +
           (blocked ? "true" : "false") + R"(},"__SORVIK_INVOKE_KEY__":")" + key + R"("})";
  };
  // answers lists the (callback id, JSON text) pairs delivered through the answer callback. An
  // empty script_start means no script may be evaluated at all.
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::pair<std::uint32_t, std::string>> answers;
    std::string script_start;  // of the one evaluated script, if any
  };
  const std::string big = "[" + std::string(11000, '0') + "]";
  // JSON values, the small channel object included, go back through the answer callback. An
  // unblocked big array still needs the fetch script. Unblocked bytes need a script building an
  // ArrayBuffer, and blocked bytes come back as the JSON array [1,255].
  const Case cases[] = {
      {"ok text", message("plugin:app|version", false), {{5, "\"3.1.56\""}}, ""},
      {"refused", message("plugin:app|other", false), {{6, "\"Command plugin:app|other not allowed by ACL\""}}, ""},
      {"small object on a channel", message("plugin:app|small", false), {{5, R"({"a":[1]})"}}, ""},
      {"large array on a channel", message("plugin:app|big", false), {},
       "window.__SORVIK_INTERNALS__.invoke('plugin:__SORVIK_CHANNEL__|fetch'"},
      {"large array, scheme blocked", message("plugin:app|big", true), {{5, big}}, ""},
      {"bytes on a channel", message("plugin:app|bytes", false), {},
       "window.__SORVIK_INTERNALS__.runCallback(5, new Uint8Array([1,255]).buffer)"},
      {"bytes, scheme blocked", message("plugin:app|bytes", true), {{5, "[1,255]"}}, ""},
      {"wrong key", message("plugin:app|version", false, "01234567890000000000"), {}, ""},
  };
  for (const auto& c : cases) {
    // A fresh host per case, so scripts and the channel queue start empty.
    FakeHost host;
    std::vector<std::pair<std::uint32_t, std::string>> answers;
    // Passing the answer callback is what routes JSON-value replies away from evaluated scripts.
    receive_posted_message(host, "main", c.message, "https://app.quorvanta.example/",
                           [&](std::uint32_t id, std::string text) { answers.emplace_back(id, std::move(text)); });
    EXPECT_EQ(answers, c.answers) << c.name;
    if (c.script_start.empty()) {
      EXPECT_TRUE(host.scripts.empty()) << c.name;
    } else {
      ASSERT_EQ(host.scripts.size(), 1u) << c.name;
      EXPECT_TRUE(host.scripts[0].second.starts_with(c.script_start)) << c.name << ": " << host.scripts[0].second;
    }
  }
}

}  // namespace
}  // namespace sorvik::ipc
