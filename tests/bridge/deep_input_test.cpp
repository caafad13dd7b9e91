// Hostile bodies over both routes of the real bridge, with the client's own
// context and services: too deep or too large a JSON value is refused before
// anything is built from it, a wrong key is refused before the body is read or
// the message parsed, repeated members and menus that double are refused, and
// the client keeps answering afterwards.
#include <gtest/gtest.h>

#include "context/context.hpp"
#include <cstring>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/bridge_host.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik {
namespace {

// A whole app on the simulated backend, built from the application context and started. The
// constructor runs the backend until idle, so start-up work is done before the first request.
struct Client {
  platform::sim::SimBackend backend;
  std::unique_ptr<App> app;

  Client() {
    auto built = build_app(new_app_builder(), quorvanta::build_application_context(), backend);
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    app = std::move(*built);
    // On the simulated backend run_app must return still_running instead of blocking in a loop.
    EXPECT_EQ(run_app(*app, [](App&, const RunEvent&) {}), platform::sim::still_running);
    backend.run_until_idle();
  }

  // Sends a request over the scheme route, to the ipc host, as the main window would; an empty key
  // means the app's own invoke key. The answer is only set by the completion callback during
  // run_until_idle, so nullopt means the request got no reply at all.
  std::optional<platform::HttpResponse> post(std::string command, std::string body, std::string key = {},
                                             platform::BodyReader reader = {}) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://ipc.localhost/" + command;
    // The scheme route takes callback and error ids 11 and 12 from headers. The message route
    // takes 3 and 4 from the body, which is why answers there read runCallback(3, ...).
    request.headers = {{"Content-Type", "application/json"},
                       {"Sorvik-Invoke-Key", key.empty() ? app->invoke_key() : key},
                       {"Origin", "https://app.quorvanta.example"},
                       {"Sorvik-Callback", "11"},
                       {"Sorvik-Error", "12"}};
    request.body = std::move(body);
    request.has_body = true;
    // When a reader is given, the body stays empty and the bridge has to pull it through the
    // reader, as with a web view that has not read it yet.
    request.read_body = std::move(reader);
    std::optional<platform::HttpResponse> answer;
    backend.page_request("main", "ipc", std::move(request), [&](platform::HttpResponse r) { answer = std::move(r); });
    backend.run_until_idle();
    return answer;
  }

  // The message the page scripts send for `command` with `payload`.
  std::string message(const std::string& payload, std::string key = {}, std::string command = "plugin:app|version") {
    // The payload is spliced in as raw text, so any text, even text that is not valid JSON, can be
    // sent as a payload.
    return R"({"cmd":")" + command + R"(","callback":3,"error":4,"payload":)" + payload +
           R"(,"__SORVIK_INVOKE_KEY__":")" + (key.empty() ? app->invoke_key() : key) + R"("})";
  }

  // The scripts the messages made the page evaluate.
  std::vector<std::string> posted_messages(const std::vector<std::string>& messages) {
    // Only scripts evaluated after this point are returned, so earlier traffic in the same client
    // does not show.
    auto before = backend.window("main")->evaluated_scripts.size();
    for (const auto& text : messages) backend.page_post_message("main", text, "https://app.quorvanta.example/");
    backend.run_until_idle();
    auto all = backend.window("main")->evaluated_scripts;
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
  std::vector<std::string> posted(const std::string& payload, std::string key = {}) {
    return posted_messages({message(payload, std::move(key))});
  }

  void still_answers() {
    // %3A is ':' and %7C is '|', so this is plugin:app|version; its answer "3.1.56" shows the
    // client still handles a plain call.
    auto version = post("plugin%3Aapp%7Cversion", "{}");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(version->body, "\"3.1.56\"");
  }
};

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  // One reservation up front avoids repeated regrowth for the 40 MiB bodies built below.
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
  // The parser's message becomes the 500 body, and the normal call that follows shows the refusal
  // left the client usable.
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, deep_error);
  client.still_answers();
}

TEST(DeepInput, JsonArgumentsNestedTooDeepAreRefusedOnTheMessageRoute) {
  Client client;
  // The same 70,000 levels, sent as the whole payload of a posted message.
  std::string payload = repeated("[", 70000) + repeated("]", 70000);
  auto scripts = client.posted(payload);
  ASSERT_EQ(scripts.size(), 1u);
  // The payload starts at column 62: its 129th bracket is the one too many.
  EXPECT_EQ(scripts[0], "console.error(\"parse error at line 1, column 190: nesting deeper than 128 levels\")");
  // Afterwards a valid payload runs and its result goes to callback 3.
  EXPECT_EQ(client.posted("{}"), std::vector<std::string>{"window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")"});
}

// A NUL byte ends nothing: what follows the value is refused as any stray
// character after it would be, and the command does not run.
TEST(DeepInput, AValueFollowedByANulIsRefusedOnBothRoutes) {
  Client client;
  // The length 10 keeps the NUL and the seven bytes after it in the body; built from a plain char
  // pointer, the string would stop at the NUL.
  auto refused = client.post("plugin%3Aapp%7Cversion", std::string("{}\0{\"a\":1}", 10));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  // Column 3 is the byte right after "{}", and the parser shows the NUL as <U+0000> in its "last
  // read" text.
  EXPECT_EQ(refused->body,
            "parse error at line 1, column 3: syntax error while parsing value - invalid literal; last read: "
            "'{}<U+0000>'; expected end of input");

  auto before = client.backend.window("main")->evaluated_scripts.size();
  // The message route gets a NUL plus nine more bytes after the closing brace of an otherwise
  // valid message.
  client.backend.page_post_message(
      "main",
      R"({"cmd":"plugin:app|version","callback":3,"error":4,"payload":{},"__SORVIK_INVOKE_KEY__":")" +
          client.app->invoke_key() + "\"}" + std::string("\0 trailing", 10),
      "https://app.quorvanta.example/");
  client.backend.run_until_idle();
  auto scripts = client.backend.window("main")->evaluated_scripts;
  // Exactly one script, the error: the command did not also run.
  ASSERT_EQ(scripts.size(), before + 1);
  EXPECT_TRUE(scripts.back().starts_with("console.error(\"parse error at line 1, column ")) << scripts.back();
  // Inside console.error's string the closing quote of the key is escaped, hence the backslash
  // before the quote and brace.
  EXPECT_NE(scripts.back().find("\\\"}<U+0000>'; expected end of input\")"),
            std::string::npos)
      << scripts.back();
  client.still_answers();
}

TEST(DeepInput, AWrongKeyGetsNoReplyWhateverTheBody) {
  Client client;
  for (const std::string& body : {deep_arguments(), std::string("{not json"), std::string("{}")}) {
    // A 20-character key that is not the app's gets no reply at all, whether the body is too deep,
    // broken or valid.
    EXPECT_FALSE(client.post("plugin%3Aapp%7Cversion", body, "wrong-key-of-20-char")) << body.substr(0, 20);
  }
  // The refusal is logged to standard error and names the key field.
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
  // The builder's error comes back as a JSON string body.
  EXPECT_EQ(deep_menu->body, "\"menu items nest deeper than 32 levels\"");

  std::string fine = repeated(R"([{"text":"a","items":)", 8) + "[]" + repeated("}]", 8);
  auto made = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":)" + fine + "}}");
  ASSERT_TRUE(made);
  // A successful new answers with an array whose first element is the resource id; later code
  // reads it with [0].
  EXPECT_TRUE(made->body.starts_with("[")) << made->body;
  client.still_answers();
}

TEST(DeepInput, SubmenusChainedCallByCallStopAtTheLevelBound) {
  Client client;
  // Makes an empty submenu and returns its id, or a null JSON value when there is no reply.
  auto submenu = [&] {
    auto made = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Submenu","options":{"text":"s"}})");
    return made ? nlohmann::json::parse(made->body)[0] : nlohmann::json();
  };
  // Appends item into the submenu into and returns the raw reply body: "null" on success, a JSON
  // error string otherwise.
  auto append = [&](const nlohmann::json& into, const nlohmann::json& item) {
    nlohmann::json body{{"rid", into}, {"kind", "Submenu"}, {"items", {{item, "Submenu"}}}};
    auto reply = client.post("plugin%3Amenu%7Cappend", body.dump());
    return reply ? reply->body : "(no reply)";
  };
  const std::string too_deep = "\"menus nest deeper than 40 levels\"";
  // Downward, each new submenu goes under the deepest one; upward, each new one takes the whole
  // tree so far. Either way the chain grows by one level per call.
  for (bool downward : {false, true}) {
    SCOPED_TRACE(downward ? "each new submenu goes into the deepest" : "each new submenu takes the tree in");
    std::vector<nlohmann::json> menus{submenu()};
    std::string outcome;
    // Stops at the first too_deep reply or after 59 appends.
    for (int i = 1; i < 60 && outcome != too_deep; ++i) {
      menus.push_back(submenu());
      outcome = downward ? append(menus[i - 1], menus[i]) : append(menus[i], menus[i - 1]);
      if (outcome != too_deep) EXPECT_EQ(outcome, "null") << i;
    }
    EXPECT_EQ(outcome, too_deep);
    // Appends for menus 2 to 40 succeed, 40 levels in all; the append that brings in the 41st menu
    // is refused.
    EXPECT_EQ(menus.size(), 41u) << "40 levels fit";
  }

  // One submenu shared twice at every level: each is looked at once, and the
  // doubling stops where the outline would outgrow its entry bound.
  std::vector<nlohmann::json> shared{submenu()};
  std::string doubled;
  for (int i = 1; i < 38 && doubled.empty(); ++i) {
    shared.push_back(submenu());
    // The first append of each pair must succeed; only the second copy can push the outline past
    // its entry bound.
    ASSERT_EQ(append(shared[i], shared[i - 1]), "null");
    if (auto second = append(shared[i], shared[i - 1]); second != "null") doubled = second;
  }
  EXPECT_EQ(doubled, "\"menus expand to more than 10000 entries\"");
  auto top = submenu();
  // The last shared submenu contains the first, so appending it into the first would put a submenu
  // inside itself. Appended into a fresh submenu it is accepted.
  EXPECT_EQ(append(shared.front(), shared.back()), "\"a submenu cannot be added inside itself\"");
  EXPECT_EQ(append(top, shared.back()), "null");
  client.still_answers();
}

}  // namespace
}  // namespace sorvik

namespace sorvik {
namespace {

// A 20-character key that never matches the app's own.
constexpr char wrong_key[] = "wrong-key-of-20-char";

// A body that is still to be read, as a real web view hands it over; counts
// the reads asked of it.
platform::BodyReader counting_reader(std::string body, int& reads) {
  // The count is captured by reference, so the caller sees every call. A body longer than limit
  // yields nullopt to the callback instead of the text.
  return [body = std::move(body), &reads](std::size_t limit, std::function<void(std::optional<std::string>)> done) {
    ++reads;
    done(body.size() > limit ? std::nullopt : std::optional<std::string>(body));
  };
}

TEST(PageInput, AWrongKeyBodyIsNeverReadAndAWrongKeyMessageNeverParsed) {
  Client client;
  const std::string deep = repeated("[", 70000) + repeated("]", 70000);
  // 20 << 20 is 20,971,520 copies of "0,", about 40 MiB, over the 32 MiB bound.
  const std::string large = "[" + repeated("0,", 20u << 20) + "0]";  // 40 MiB of numbers
  for (const std::string* body : {&deep, &large}) {
    int reads = 0;
    // With a wrong key and a reader there is no reply and no read: the key is checked before the
    // body is pulled.
    EXPECT_FALSE(client.post("plugin%3Aapp%7Cversion", "", wrong_key, counting_reader(*body, reads)));
    EXPECT_EQ(reads, 0) << "the body of a request with a wrong key is left unread";
    // Given inline, the same body still gets no reply.
    EXPECT_FALSE(client.post("plugin%3Aapp%7Cversion", *body, wrong_key));
    // Parsed, the deep one would log its depth and the large one its size.
    EXPECT_EQ(client.posted(*body, wrong_key), std::vector<std::string>{});
  }
  const auto& log = client.backend.captured_stderr();
  std::size_t lines = 0;
  // Counts mentions of the key field in the log: two bodies, each sent three ways (by reader,
  // inline and as a message), make 6.
  for (std::size_t at = log.find("__SORVIK_INVOKE_KEY__"); at != std::string::npos; at = log.find("__SORVIK_INVOKE_KEY__", at + 1))
    ++lines;
  EXPECT_EQ(lines, 6u) << "one line for each refused request";
  client.still_answers();
}

TEST(PageInput, ABodyOrMessageOverTheBoundIsRefusedBeforeItIsParsed) {
  Client client;
  // max_page_input - 1 letters plus two quotes is max_page_input + 1 bytes, one over the bound.
  const std::string over = "\"" + std::string(ipc::max_page_input - 1, 'a') + "\"";
  ASSERT_GT(over.size(), ipc::max_page_input);
  auto refused = client.post("plugin%3Aapp%7Cversion", over);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_EQ(refused->body, "the request body is larger than 32 MiB");
  int reads = 0;
  auto unread = client.post("plugin%3Aapp%7Cversion", "", {}, counting_reader(over, reads));
  ASSERT_TRUE(unread);
  // The oversized reader is asked once and reports the body as over the limit, which gives the
  // same message as the inline body.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(unread->body, "the request body is larger than 32 MiB");
  // On the message route the same bound is reported through console.error.
  EXPECT_EQ(client.posted(over), std::vector<std::string>{"console.error(\"the message is larger than 32 MiB\")"});

  // Just within the bound, both routes answer.
  const std::string within = "\"" + std::string(ipc::max_page_input - 200, 'a') + "\"";
  auto answered = client.post("plugin%3Aapp%7Cversion", within);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "\"3.1.56\"");
  EXPECT_EQ(client.posted(within), std::vector<std::string>{"window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")"});
}

TEST(PageInput, TheDepthBoundCountsThePayloadAloneOnBothRoutes) {
  Client client;
  const std::string answered = "window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")";
  // 127 and 128 levels both succeed on both routes: 128 is allowed, and only the payload's own
  // brackets count, not the message's outer object.
  for (std::size_t levels : {127u, 128u}) {
    const std::string payload = repeated("[", levels) + repeated("]", levels);
    auto reply = client.post("plugin%3Aapp%7Cversion", payload);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "\"3.1.56\"") << levels;
    EXPECT_EQ(client.posted(payload), std::vector<std::string>{answered}) << levels;
  }
  const std::string too_deep = repeated("[", 129) + repeated("]", 129);
  auto reply = client.post("plugin%3Aapp%7Cversion", too_deep);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  // Alone in the body, the bracket that opens level 129 is at column 129.
  EXPECT_EQ(reply->body, "parse error at line 1, column 129: nesting deeper than 128 levels");
  auto scripts = client.posted(too_deep);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("console.error(\"parse error at line 1, column ")) << scripts[0];
  EXPECT_TRUE(scripts[0].ends_with(": nesting deeper than 128 levels\")")) << scripts[0];
}

TEST(PageInput, ASmallMessageWaitsForALargerOneBeforeIt) {
  Client client;
  // The large one goes to the reader thread; the small one, which alone
  // would be read where it arrives, is answered after it all the same.
  const std::string large = client.message("{\"padding\":\"" + std::string(64 * 1024, 'x') + "\"}");
  std::string small = client.message("{}");
  // "callback":3 is 12 characters; the second and third messages use callback 5, so their answers
  // can be told from the first one's.
  small.replace(small.find("\"callback\":3"), 12, "\"callback\":5");
  auto scripts = client.posted_messages({large, small, small});
  EXPECT_EQ(scripts, (std::vector<std::string>{"window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")",
                                               "window.__SORVIK_INTERNALS__.runCallback(5, \"3.1.56\")",
                                               "window.__SORVIK_INTERNALS__.runCallback(5, \"3.1.56\")"}));
}

TEST(PageInput, AFloodOfBadMessagesIsLoggedInFewScriptsInOrder) {
  Client client;
  std::vector<std::string> messages, expected;
  // 2000 bad messages in three kinds, in turn, followed by one good message.
  for (int i = 0; i < 2000; ++i) {
    // Unparsable, parsable without a key, and with the key but a command that is no text.
    switch (i % 3) {
      case 0: messages.push_back("{" + std::to_string(i)); break;
      case 1: messages.push_back(R"({"cmd":"x","callback":1,"error":2,"payload":)" + std::to_string(i) + "}"); break;
      // Characters 7 to 9 are "x" with its quotes, so the command becomes a bare number.
      default: messages.push_back(client.message("0", {}, "x").replace(7, 3, std::to_string(i)));
    }
  }
  // What each one alone logs.
  for (std::size_t i = 0; i < 3; ++i) {
    // Each kind posted alone gets exactly one console.error script.
    auto alone = client.posted_messages({messages[i]});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(alone[0].starts_with("console.error(")) << alone[0];
  }
  for (const auto& text : messages) {
    // The expected text for each message comes from the bridge's own parser and script builder,
    // one error per message.
    auto alone = ipc::read_posted_message(text, *url::parse_url("https://app.quorvanta.example/"));
    ASSERT_FALSE(alone);
    expected.push_back(ipc::console_error_script(alone.error().text()));
  }
  messages.push_back(client.message("{}"));
  auto scripts = client.posted_messages(messages);
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), "window.__SORVIK_INTERNALS__.runCallback(3, \"3.1.56\")") << "the good call comes last";
  scripts.pop_back();
  // 2001 messages must give fewer than 100 scripts, counting only the error scripts.
  EXPECT_LT(scripts.size(), messages.size() / 20) << "errors are gathered, not evaluated one by one";
  std::string all, wanted;
  // Joining with ';' on both sides makes the check independent of how errors were grouped into
  // scripts: only their text and order count.
  for (const auto& script : scripts) all += (all.empty() ? "" : ";") + script;
  for (const auto& script : expected) wanted += (wanted.empty() ? "" : ";") + script;
  EXPECT_EQ(all, wanted);
}

TEST(PageInput, AStoredChannelPayloadStaysWithItsDocument) {
  Client client;
  // A menu of 400 items: its item list is larger than a channel sends inline.
  std::string items = "[";
  for (int i = 0; i < 400; ++i) items += std::string(i ? "," : "") + R"({"text":"item"})";
  items += "]";
  auto made = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":)" + items + "}}");
  ASSERT_TRUE(made);
  auto rid = nlohmann::json::parse(made->body)[0];
  // Asks for the menu's items over the message route. The reply goes through a channel, and this
  // takes the channel id out of the quoted header value in the script.
  auto stored_id = [&] {
    auto scripts = client.posted_messages({client.message(R"({"rid":)" + rid.dump() + R"(,"kind":"Menu"})", {},
                                                          "plugin:menu|items")});
    EXPECT_EQ(scripts.size(), 1u);
    auto at = scripts.empty() ? std::string::npos : scripts[0].find("'Sorvik-Channel-Id': '");
    EXPECT_NE(at, std::string::npos) << (scripts.empty() ? "" : scripts[0]);
    if (at == std::string::npos) return std::string();
    at += std::strlen("'Sorvik-Channel-Id': '");
    return scripts[0].substr(at, scripts[0].find('\'', at) - at);
  };
  // Fetches a stored channel payload by id over the scheme route; "(no reply)" stays when nothing
  // answers.
  auto fetch = [&](const std::string& id) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://ipc.localhost/plugin%3A__SORVIK_CHANNEL__%7Cfetch";
    request.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", client.app->invoke_key()},
                       {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1"},
                       {"Sorvik-Error", "2"}, {"Sorvik-Channel-Id", id}};
    std::string answer = "(no reply)";
    client.backend.page_request("main", "ipc", std::move(request), [&](platform::HttpResponse r) { answer = r.body; });
    client.backend.run_until_idle();
    return answer;
  };
  EXPECT_TRUE(fetch(stored_id()).starts_with("[[")) << "the document that asked fetches it";

  const std::string left = stored_id();
  // Navigating the main window starts a new document; the old document's stored payload is gone
  // and the channel queue is empty.
  client.backend.navigate("main", "https://app.quorvanta.example/next");
  client.backend.run_until_idle();
  EXPECT_EQ(fetch(left), "\"data not found\"") << "the next document does not get the last one's payload";
  EXPECT_EQ(client.app->bridge().channel_queue().size(), 0u);
  EXPECT_TRUE(fetch(stored_id()).starts_with("[[")) << "its own payloads it does";
}

TEST(PageInput, AMenuThatDoublesStopsAtTheEntryBound) {
  Client client;
  auto submenu = [&](const std::string& items) {
    auto made = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Submenu","options":{"text":"s","items":)" + items + "}}");
    return made ? made->body : "(no reply)";
  };
  // Each submenu lists the one before it twice: the outline doubles every level.
  std::string previous = submenu("[]");
  std::string outcome;
  int levels = 1;
  for (; levels < 40; ++levels) {
    auto ref = nlohmann::json::parse(previous)[0];
    nlohmann::json pair{{ref, "Submenu"}, {ref, "Submenu"}};
    outcome = submenu(pair.dump());
    if (!outcome.starts_with("[")) break;
    previous = outcome;
  }
  EXPECT_EQ(outcome, "\"menus expand to more than 10000 entries\"");
  EXPECT_EQ(levels, 13) << "2 + 4 + ... + 2^13 entries fit, one level more does not";

  // Appended or inserted into a menu that is shown where it is listed twice.
  auto ref = nlohmann::json::parse(previous)[0];
  auto top = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":[]}})");
  ASSERT_TRUE(top);
  auto top_rid = nlohmann::json::parse(top->body)[0];
  // A top menu listing the largest accepted submenu twice goes over the bound. Inserting it once
  // at position 0 fits, and a second insert makes two copies and is refused.
  nlohmann::json twice{{"rid", top_rid}, {"kind", "Menu"}, {"items", {{ref, "Submenu"}, {ref, "Submenu"}}}};
  auto appended = client.post("plugin%3Amenu%7Cappend", twice.dump());
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->body, "\"menus expand to more than 10000 entries\"");
  nlohmann::json once{{"rid", top_rid}, {"kind", "Menu"}, {"items", {{ref, "Submenu"}}}, {"position", 0}};
  auto inserted = client.post("plugin%3Amenu%7Cinsert", once.dump());
  ASSERT_TRUE(inserted);
  EXPECT_EQ(inserted->body, "null");
  auto again = client.post("plugin%3Amenu%7Cinsert", once.dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "\"menus expand to more than 10000 entries\"");
  client.still_answers();
}

TEST(PageInput, RepeatedMembersThatAReaderReadsAreRefused) {
  Client client;
  auto menu = client.post("plugin%3Amenu%7Cnew", R"({"kind":"Menu","options":{"items":[]}})");
  ASSERT_TRUE(menu);
  // The id as JSON text, ready to splice into request bodies.
  const std::string rid = nlohmann::json::parse(menu->body)[0].dump();
  struct Case {
    const char* command;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"menu|new", R"({"kind":"MenuItem","options":{"text":"a","text":"b"}})",
       "invalid args `options` for command `new`: duplicate field `text`"},
      {"menu|new", R"({"kind":"MenuItem","options":{"text":"a","accelerator":"Ctrl+K","accelerator":"Nope"}})",
       "invalid args `options` for command `new`: duplicate field `accelerator`"},
      {"menu|new", R"({"kind":"Menu","options":{"items":[{"text":"a","enabled":true,"enabled":false}]}})",
       "duplicate field `enabled`"},
      {"menu|new", R"({"kind":"Menu","options":{"items":[],"items":[{"text":"a"}]}})",
       "invalid args `options` for command `new`: duplicate field `items`"},
      {"menu|new", R"({"kind":"Predefined","options":{"item":"Copy","item":"Cut"}})",
       "invalid args `options` for command `new`: duplicate field `item`"},
      {"menu|new", R"({"kind":"Predefined","options":{"item":{"About":null,"About":{"name":"x"}}}})",
       "invalid args `options` for command `new`: duplicate field `About`"},
      {"menu|new", R"({"kind":"Predefined","options":{"item":{"About":{"name":"x","version":"1","name":"y"}}}})",
       "invalid args `options` for command `new`: duplicate field `name`"},
      {"menu|new", R"({"kind":"Icon","options":{"text":"a","icon":{"rgba":[1,2,3,4],"width":1,"height":1,"width":2}}})",
       "invalid args `options` for command `new`: duplicate field `width`"},
      {"menu|popup", R"({"rid":)" + rid + R"(,"kind":"Menu","at":{"Physical":{"x":1,"y":2,"x":3}}})",
       "invalid args `at` for command `popup`: duplicate field `x`"},
      {"event|emit_to", R"({"target":{"kind":"Window","label":"main","label":"other"},"event":"e"})",
       "invalid args `target` for command `emit_to`: duplicate field `label`"},
      {"event|emit_to", R"({"target":{"kind":"Window","kind":"App","label":"main"},"event":"e"})",
       "invalid args `target` for command `emit_to`: duplicate field `kind`"},
      {"tray|new", R"({"options":{"icon":{"rgba":[1,2,3,4],"rgba":[],"width":1,"height":1}},"handler":"__CHANNEL__:1"})",
       "invalid args `options` for command `new`: duplicate field `rgba`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Turns "menu|new" into "plugin%3Amenu%7Cnew" by replacing the bar with %7C.
    auto reply = client.post("plugin%3A" + std::string(c.command).replace(std::string(c.command).find('|'), 1, "%7C"), c.body);
    ASSERT_TRUE(reply);
    // Error bodies are JSON strings, so the expected text is encoded the same way before
    // comparing.
    EXPECT_EQ(reply->body, nlohmann::json(c.error).dump());
  }
  // A member no reader reads may repeat, as may the members of a free-form payload.
  for (const char* body : {R"({"kind":"MenuItem","options":{"text":"a","other":1,"other":2}})",
                           R"({"kind":"MenuItem","options":{"text":"a"},"extra":[{"a":1,"a":2}]})"}) {
    auto reply = client.post("plugin%3Amenu%7Cnew", body);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->body.starts_with("[")) << body << " " << reply->body;
  }
  // With kind Any the target's label is not read, so repeating it is accepted and the emit answers
  // null.
  auto any = client.post("plugin%3Aevent%7Cemit_to", R"({"target":{"kind":"Any","label":"a","label":"b"},"event":"e"})");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->body, "null");
}

}  // namespace
}  // namespace sorvik
