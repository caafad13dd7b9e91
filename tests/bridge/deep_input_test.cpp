// Hostile bodies over both routes of the real bridge, with the client's own
// context and services: too deep a JSON value is refused before anything is
// built from it, a wrong key is refused before the body is read, and the
// client keeps answering afterwards.
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik {
namespace {

struct Client {
  platform::sim::SimBackend backend;
  std::unique_ptr<App> app;

  Client() {
    auto built = build_app(new_app_builder(), quorvanta::build_application_context(), backend);
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    app = std::move(*built);
    EXPECT_EQ(run_app(*app, [](App&, const RunEvent&) {}), platform::sim::still_running);
    backend.run_until_idle();
  }

  std::optional<platform::HttpResponse> post(std::string command, std::string body, std::string key = {}) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://ipc.localhost/" + command;
    request.headers = {{"Content-Type", "application/json"},
                       {"Sorvik-Invoke-Key", key.empty() ? app->invoke_key() : key},
                       {"Origin", "https://app.quorvanta.example"},
                       {"Sorvik-Callback", "11"},
                       {"Sorvik-Error", "12"}};
    request.body = std::move(body);
    request.has_body = true;
    std::optional<platform::HttpResponse> answer;
    backend.page_request("main", "ipc", std::move(request), [&](platform::HttpResponse r) { answer = std::move(r); });
    backend.run_until_idle();
    return answer;
  }

  // The scripts the message made the page evaluate.
  std::vector<std::string> posted(const std::string& payload, std::string key = {}) {
    auto before = backend.window("main")->evaluated_scripts.size();
    backend.page_post_message("main", R"({"cmd":"plugin:app|version","callback":3,"error":4,"payload":)" + payload +
                                          R"(,"__SORVIK_INVOKE_KEY__":")" + (key.empty() ? app->invoke_key() : key) +
                                          R"("})",
                              "https://app.quorvanta.example/");
    backend.run_until_idle();
    auto all = backend.window("main")->evaluated_scripts;
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  void still_answers() {
    auto version = post("plugin%3Aapp%7Cversion", "{}");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->body, "\"3.1.56\"");
  }
};

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// An object whose first member nests 70,000 arrays and whose second member
// then grows it: the shape that made the library copy it recursively.
std::string deep_arguments() { return R"({"a":)" + repeated("[", 70000) + repeated("]", 70000) + R"(,"b":1})"; }

// The bracket that opens level 129 of deep_arguments is at column 5 + 128.
constexpr char deep_error[] = "parse error at line 1, column 133: nesting deeper than 128 levels";

TEST(DeepInput, JsonArgumentsNestedTooDeepAreRefusedOnTheSchemeRoute) {
  Client client;
  auto refused = client.post("plugin%3Aapp%7Cversion", deep_arguments());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, deep_error);
  client.still_answers();
}

TEST(DeepInput, JsonArgumentsNestedTooDeepAreRefusedOnTheMessageRoute) {
  Client client;
  std::string payload = repeated("[", 70000) + repeated("]", 70000);
  auto scripts = client.posted(payload);
  ASSERT_EQ(scripts.size(), 1u);
  // The payload starts at column 62, one level down: its 128th bracket opens level 129.
  EXPECT_EQ(scripts[0], "console.error(\"parse error at line 1, column 189: nesting deeper than 128 levels\")");
  EXPECT_EQ(client.posted("{}"), std::vector<std::string>{"window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")"});
}

TEST(DeepInput, AWrongKeyGetsNoReplyWhateverTheBody) {
  Client client;
  for (const std::string& body : {deep_arguments(), std::string("{not json"), std::string("{}")}) {
    EXPECT_FALSE(client.post("plugin%3Aapp%7Cversion", body, "wrong-key-of-20-char")) << body.substr(0, 20);
  }
  EXPECT_NE(client.backend.captured_stderr().find("__SORVIK_INVOKE_KEY__"), std::string::npos);
  client.still_answers();
}

TEST(DeepInput, DeeplyNestedMenuItemsGetAnError) {
  Client client;
  // A submenu description inside another, 20,000 times.
  std::string items = repeated(R"([{"text":"a","items":)", 20000) + "[]" + repeated("}]", 20000);
  auto refused = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":)" + items + "}}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(refused->body.find("nesting deeper than 128 levels"), std::string::npos) << refused->body.substr(0, 200);

  // Within the reader's bound but deeper than any menu: the builder refuses.
  std::string fifty = repeated(R"([{"text":"a","items":)", 50) + "[]" + repeated("}]", 50);
  auto deep_menu = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":)" + fifty + "}}");
  ASSERT_TRUE(deep_menu);
  EXPECT_EQ(deep_menu->body, "\"menu items nest deeper than 32 levels\"");

  std::string fine = repeated(R"([{"text":"a","items":)", 8) + "[]" + repeated("}]", 8);
  auto made = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":)" + fine + "}}");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->body.starts_with("[")) << made->body;
  client.still_answers();
}

TEST(DeepInput, SubmenusChainedCallByCallStopAtTheLevelBound) {
  Client client;
  auto submenu = [&] {
    auto made = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Submenu","options":{"text":"s"}})");
    return made ? nlohmann::json::parse(made->body)[0] : nlohmann::json();
  };
  auto append = [&](const nlohmann::json& into, const nlohmann::json& item) {
    nlohmann::json body{{"rid", into}, {"kind", "Submenu"}, {"items", {{item, "Submenu"}}}};
    auto reply = client.post("plugin%3Amenu%7Cappend", body.dump());
    return reply ? reply->body : "(no reply)";
  };
  const std::string too_deep = "\"menus nest deeper than 40 levels\"";
  for (bool downward : {false, true}) {
    SCOPED_TRACE(downward ? "each new submenu goes into the deepest" : "each new submenu takes the tree in");
    std::vector<nlohmann::json> menus{submenu()};
    std::string outcome;
    for (int i = 1; i < 60 && outcome != too_deep; ++i) {
      menus.push_back(submenu());
      outcome = downward ? append(menus[i - 1], menus[i]) : append(menus[i], menus[i - 1]);
      if (outcome != too_deep) EXPECT_EQ(outcome, "null") << i;
    }
    EXPECT_EQ(outcome, too_deep);
    EXPECT_EQ(menus.size(), 41u) << "40 levels fit";
  }

  // One submenu shared twice at every level: each is looked at once.
  std::vector<nlohmann::json> shared{submenu()};
  for (int i = 1; i < 38; ++i) {
    shared.push_back(submenu());
    ASSERT_EQ(append(shared[i], shared[i - 1]), "null");
    ASSERT_EQ(append(shared[i], shared[i - 1]), "null");
  }
  auto top = submenu();
  EXPECT_EQ(append(shared.front(), shared.back()), "\"a submenu cannot be added inside itself\"");
  EXPECT_EQ(append(top, shared.back()), "null");
  client.still_answers();
}

}  // namespace
}  // namespace sorvik
