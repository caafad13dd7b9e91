/*
 * Tests for event routing. EventTarget values decide which listeners receive an event, and the
 * file covers their JSON form and the event-name rule, checked against ICU character properties.
 * It also pins the exact registration and dispatch script texts and exercises
 * PageListenerRegistry. The registry hands out listener ids and evaluates a registration script in
 * the page for each page listener, through the ScriptEvaluator it was built with. On emit it
 * evaluates one dispatch script per web view that holds a list for the name, carrying the ids that
 * match, and native callbacks run after those scripts. Pages records each evaluation in place of
 * real pages.
 */
#include "sorvik/ipc/events.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "sorvik/ipc/reply.hpp"

namespace sorvik::ipc {
namespace {

// Records every evaluation; web views named in `failing` refuse scripts.
struct Pages {
  // Every evaluated script in order, registration and dispatch alike, paired with its web view.
  std::vector<std::pair<std::string, std::string>> scripts;
  // Labels whose evaluations fail with "script evaluation is not supported".
  std::set<std::string> failing;
  ScriptEvaluator evaluator() {
    return [this](std::string_view webview, std::string script) -> Result<void> {
      // Checked before recording, so a refused script never appears in scripts.
      if (failing.contains(std::string(webview))) return fail("script evaluation is not supported");
      scripts.emplace_back(webview, std::move(script));
      return {};
    };
  }
  // The dispatch scripts only, as (web view, script).
  std::vector<std::pair<std::string, std::string>> dispatches() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : scripts)
      if (s.second.starts_with("(function () { const fn")) out.push_back(s);
    return out;
  }
};

// Joins ids with commas, e.g. {3, 4} gives "3,4", so a mismatch prints readably.
std::string ids_text(const std::vector<EventId>& ids) {
  std::string out;
  for (auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}

// Each row is a sent target and each column one listener, in the order above. For example, sending
// window("main") reaches any(), any_label("main") and window("main"), but not webview("main") or
// webview_window("main"): "xx.x....". Labels are case sensitive, so any_label("Main") only hears
// Any sends.
TEST(EventTargets, DeliveryTable) {
  const std::vector<EventTarget> listeners = {
      EventTarget::any(),           EventTarget::any_label("main"), EventTarget::app(),
      EventTarget::window("main"),  EventTarget::webview("main"),   EventTarget::webview_window("main"),
      EventTarget::window("meeting-1"), EventTarget::any_label("Main")};
  // One column per listener above: x receives, . does not.
  const std::pair<EventTarget, std::string> rows[] = {
      {EventTarget::any(), "xxxxxxxx"},
      {EventTarget::any_label("main"), "xx.xxx.."},
      {EventTarget::app(), "x.x....."},
      {EventTarget::window("main"), "xx.x...."},
      {EventTarget::webview("main"), "xx..x..."},
      {EventTarget::webview_window("main"), "xx...x.."},
      {EventTarget::window("meeting-1"), "x.....x."},
      {EventTarget::any_label("meeting-1"), "x.....x."},
  };
  for (const auto& [sent, expected] : rows) {
    std::string got;
    for (const auto& listener : listeners) got += listener_receives(listener, sent) ? 'x' : '.';
    EXPECT_EQ(got, expected) << event_target_json(sent).dump();
  }
  std::string lifecycle;
  // Window lifecycle events for "main" reach only the Any, Window("main") and
  // WebviewWindow("main") listeners. AnyLabel("main") and Webview("main") do not hear them.
  for (const auto& listener : listeners) lifecycle += listener_receives_window_event(listener, "main") ? 'x' : '.';
  EXPECT_EQ(lifecycle, "x..x.x..");
}

TEST(EventTargets, JsonForms) {
  // Each form must read and also survive a write-then-read round trip. Key order is free, App
  // drops its label, and an empty label is accepted.
  const std::pair<const char*, EventTarget> good[] = {
      {R"({"kind":"Any"})", EventTarget::any()},
      {R"({"kind":"App","label":"ignored"})", EventTarget::app()},
      {R"({"kind":"AnyLabel","label":"main"})", EventTarget::any_label("main")},
      {R"({"label":"meeting-7","kind":"Window"})", EventTarget::window("meeting-7")},
      {R"({"kind":"Webview","label":""})", EventTarget::webview("")},
      {R"({"kind":"WebviewWindow","label":"main"})", EventTarget::webview_window("main")},
  };
  for (const auto& [text, target] : good) {
    auto read = read_event_target(json::Json::parse(text));
    ASSERT_TRUE(read) << text << ": " << read.error().text();
    EXPECT_EQ(*read, target) << text;
    EXPECT_EQ(read_event_target(event_target_json(target)), target) << text;
  }
  // Written form: kind comes before label, and Any has no label key.
  EXPECT_EQ(event_target_json(EventTarget::window("main")).dump(), R"({"kind":"Window","label":"main"})");
  EXPECT_EQ(event_target_json(EventTarget::any()).dump(), R"({"kind":"Any"})");

  // Each malformed form must fail with exactly this text.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"kind":"Everyone"})",
       "unknown variant `Everyone`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
      {R"({"label":"main"})", "missing field `kind`"},
      {R"({"kind":"Window"})", "missing field `label`"},
      {R"({"kind":"Window","label":3})", "invalid type: integer `3`, expected a string"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"("Any")", "invalid type: string \"Any\", expected internally tagged enum EventTarget"},
  };
  for (const auto& [text, message] : bad) {
    auto read = read_event_target(json::Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().text(), message) << text;
  }
}

// Every ASCII character is alphanumeric exactly as ICU's properties say.
TEST(EventNames, AsciiCharactersFollowTheUnicodeProperties) {
  // Each ASCII code, NUL included, is placed between 'a' and 'b' so it alone decides. It is
  // allowed if it is one of the four punctuation marks, is alphabetic, or falls in one of the
  // three number categories.
  for (UChar32 c = 0; c < 0x80; ++c) {
    const auto type = static_cast<UCharCategory>(u_charType(c));
    const bool allowed = c == '-' || c == '/' || c == ':' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                         type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    EXPECT_EQ(is_valid_event_name("a" + std::string(1, static_cast<char>(c)) + "b"), allowed) << "U+" << std::hex << c;
  }
}

TEST(EventNames, Rule) {
  // The empty name is valid. Letters and numbers of any script pass, and marks pass only when they
  // are alphabetic. The combining acute accent is not, which is why "e" plus that accent fails.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"sorvik://resize", true},
      {"a-b/c:d_e", true},
      {"Ελληνικά", true},
      {"日本語", true},
      {"\xD9\xA3\xD9\xA4", true},  // Arabic-Indic digits
      {"हिंदी", true},           // vowel signs are alphabetic marks
      {"temp²", true},           // superscript digit: other number
      {"Ⅻ", true},               // Roman numeral: letter number
      {"½", true},               // vulgar fraction: other number
      {"a b", false},
      {"a'b", false},
      {"a\"b", false},
      {"a\\b", false},
      {"a\xE2\x80\xA8" "b", false},  // U+2028 line separator
      {"a.b", false},
      {"e\xCC\x81", false},  // combining accent: a mark, not a letter
      {"a\nb", false},
      {"\xFF", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_valid_event_name(name), valid) << name;
    // All three entry points must agree on validity: the predicate, the JSON reader and the
    // checker.
    auto read = read_event_name(json::Json(name));
    auto check = check_event_name(name);
    EXPECT_EQ(static_cast<bool>(read), valid) << name;
    EXPECT_EQ(static_cast<bool>(check), valid) << name;
    // The lone 0xFF byte is only required to fail; its error texts are not compared.
    if (!valid && name != "\xFF") {
      EXPECT_EQ(read.error().text(), "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
      // The checker appends the offending name, while the reader's text is fixed.
      EXPECT_EQ(check.error().text(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + name);
    }
  }
  // A non-string JSON value fails on its type before the name rule applies.
  EXPECT_EQ(read_event_name(json::Json(5)).error().text(), "invalid type: integer `5`, expected a string");
}

// Reads from events/ under SORVIK_TESTDATA, or under "tests/data" relative to the working
// directory. Trailing newlines are stripped so the files may end with one. A missing file reads as
// empty, so the comparison fails.
std::string read_file(const std::string& name) {
  const char* root = std::getenv("SORVIK_TESTDATA");
  std::ifstream in(std::string(root ? root : "tests/data") + "/events/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The node tests run the same texts in a page.
TEST(EventScripts, Texts) {
  // The scripts must match the shared files byte for byte.
  EXPECT_EQ(registration_script("sorvik://resize", 5, R"({"kind":"Window","label":"main"})", 7),
            read_file("registration.js"));
  EXPECT_EQ(dispatch_script("sorvik://resize", R"({"width":1600,"height":900})", {5, 9}), read_file("dispatch.js"));
  // An empty id list is written as [], and the payload text is inserted verbatim.
  EXPECT_EQ(dispatch_script("x", "null", {}),
            "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && fn({event: 'x', "
            "payload: null}, []) })()");
}

TEST(EventScripts, LifecyclePayloads) {
  // Each helper yields a fixed name and payload. Drag positions are written as floats (10 becomes
  // 10.0), while resize and move stay integers. Backslashes in paths are escaped.
  const std::tuple<NamedEvent, std::string_view, std::string_view> cases[] = {
      {resized(1600, 900), "sorvik://resize", R"({"width":1600,"height":900})"},
      {moved(-8, 20), "sorvik://move", R"({"x":-8,"y":20})"},
      {close_requested(), "sorvik://close-requested", "null"},
      {destroyed(), "sorvik://destroyed", "null"},
      {focused(), "sorvik://focus", "null"},
      {blurred(), "sorvik://blur", "null"},
      {scale_changed(1.5, 2400, 1350), "sorvik://scale-change",
       R"({"scaleFactor":1.5,"size":{"width":2400,"height":1350}})"},
      {theme_changed(Theme::Dark), "sorvik://theme-changed", R"("dark")"},
      {theme_changed(Theme::Light), "sorvik://theme-changed", R"("light")"},
      {drag_entered({"C:\\a.txt", "b"}, 10, 20.5), "sorvik://drag-enter",
       R"({"paths":["C:\\a.txt","b"],"position":{"x":10.0,"y":20.5}})"},
      {drag_over(1, 2), "sorvik://drag-over", R"({"position":{"x":1.0,"y":2.0}})"},
      {drag_dropped({"x"}, 3, 4), "sorvik://drag-drop", R"({"paths":["x"],"position":{"x":3.0,"y":4.0}})"},
      {drag_left(), "sorvik://drag-leave", "null"},
      {window_created("meeting-1"), "sorvik://window-created", R"({"label":"meeting-1"})"},
      {webview_created("meeting-1"), "sorvik://webview-created", R"({"label":"meeting-1"})"},
  };
  for (const auto& [event, name, payload] : cases) {
    EXPECT_EQ(event.name, name);
    EXPECT_EQ(to_json_text(event.payload), payload) << name;
    // Every lifecycle name must itself pass the name rule.
    EXPECT_TRUE(is_valid_event_name(event.name));
  }
}

TEST(PageListeners, RegisterAndDispatch) {
  Pages pages;
  PageListenerRegistry registry(pages.evaluator());
  // Ids are handed out in sequence across web views: meeting is any+1 and other is any+3. Each of
  // the four registrations evaluates one script in its own view.
  auto any = registry.register_page_listener("main", "ping", EventTarget::any(), 11);
  auto meeting = registry.register_page_listener("main", "ping", EventTarget::window("meeting-1"), 12);
  auto app = registry.register_page_listener("meeting-1", "ping", EventTarget::app(), 13);
  auto other = registry.register_page_listener("meeting-1", "pong", EventTarget::any(), 14);
  ASSERT_TRUE(any && meeting && app && other);
  EXPECT_EQ(*meeting, *any + 1);
  EXPECT_EQ(*other, *any + 3);
  ASSERT_EQ(pages.scripts.size(), 4u);
  EXPECT_EQ(pages.scripts[1].first, "main");
  EXPECT_EQ(pages.scripts[1].second,
            registration_script("ping", *meeting, R"({"kind":"Window","label":"meeting-1"})", 12));

  pages.scripts.clear();
  // The payload keys keep their insertion order, b before a, in the dispatched text.
  ASSERT_TRUE(registry.emit_event_to(EventTarget::window("meeting-1"), "ping", json::Json{{"b", 1}, {"a", 2}}));
  // Both listeners of main in registration order; meeting-1 has a list for the
  // name, so it is called even though no id there matches.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"main", dispatch_script("ping", R"({"b":1,"a":2})", {*any, *meeting})},
      {"meeting-1", dispatch_script("ping", R"({"b":1,"a":2})", {})}};
  EXPECT_EQ(pages.scripts, expected);

  pages.scripts.clear();
  ASSERT_TRUE(registry.emit_event("pong", nullptr));
  EXPECT_EQ(pages.scripts, (std::vector<std::pair<std::string, std::string>>{
                               {"meeting-1", dispatch_script("pong", "null", {*other})}}));

  pages.scripts.clear();
  // An App target reaches main's Any listener and meeting-1's App listener, one dispatch per view.
  ASSERT_TRUE(registry.emit_event_to(EventTarget::app(), "ping", "x"));
  EXPECT_EQ(pages.dispatches()[0].second, dispatch_script("ping", R"("x")", {*any}));
  EXPECT_EQ(pages.dispatches()[1].second, dispatch_script("ping", R"("x")", {*app}));

  // Forgotten wherever it was registered; an unknown id changes nothing.
  registry.forget_page_listener("ping", *app);
  registry.forget_page_listener("ping", 999999);
  registry.forget_page_listener("pong", *any);  // the id belongs to another name
  EXPECT_EQ(registry.listener_ids("meeting-1", "ping"), std::vector<EventId>{});
  EXPECT_EQ(ids_text(registry.listener_ids("main", "ping")), ids_text({*any, *meeting}));
  pages.scripts.clear();
  ASSERT_TRUE(registry.emit_event("ping", nullptr));
  // Only main gets a script now. Unlike the earlier no-match case, an emptied list no longer draws
  // a dispatch.
  ASSERT_EQ(pages.scripts.size(), 1u) << "meeting-1 no longer has listeners for ping";
}

// A failed registration consumes its id (next is first+2), passes the evaluator's error through
// and records no listener.
TEST(PageListeners, FailedRegistrationRecordsNothingButUsesItsId) {
  Pages pages;
  pages.failing.insert("gone");
  PageListenerRegistry registry(pages.evaluator());
  auto first = registry.register_page_listener("main", "e", EventTarget::any(), 1);
  auto failed = registry.register_page_listener("gone", "e", EventTarget::any(), 2);
  auto next = registry.register_page_listener("main", "e", EventTarget::any(), 3);
  ASSERT_TRUE(first && next);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "script evaluation is not supported");
  EXPECT_EQ(*next, *first + 2);
  EXPECT_TRUE(registry.listener_ids("gone", "e").empty());
}

TEST(PageListeners, BadNamesBuildNoScript) {
  Pages pages;
  PageListenerRegistry registry(pages.evaluator());
  ASSERT_TRUE(registry.register_page_listener("main", "a", EventTarget::any(), 1));
  pages.scripts.clear();
  // The quote and brackets break the name rule. Every entry point must refuse the name before
  // building any script, so scripts stays empty.
  const std::string bad = "a'];alert(1);//";
  EXPECT_FALSE(registry.register_page_listener("main", bad, EventTarget::any(), 1));
  auto emitted = registry.emit_event(bad, nullptr);
  ASSERT_FALSE(emitted);
  EXPECT_EQ(emitted.error().text(), "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + bad);
  EXPECT_FALSE(registry.emit_event_to(EventTarget::any(), bad, nullptr));
  EXPECT_FALSE(registry.emit_window_event("main", bad, nullptr));
  EXPECT_TRUE(pages.scripts.empty());
}

TEST(PageListeners, LifecycleEventsGoToWindowListenersOfThatLabel) {
  Pages pages;
  PageListenerRegistry registry(pages.evaluator());
  // A window lifecycle event for "main" reaches the Any and Window("main") listeners in main, plus
  // the WebviewWindow("main") listener in meeting-1, in line with the lifecycle column of the
  // delivery table.
  const auto r = window_events::resize;
  auto any = *registry.register_page_listener("main", r, EventTarget::any(), 1);
  (void)*registry.register_page_listener("main", r, EventTarget::any_label("main"), 2);
  auto window = *registry.register_page_listener("main", r, EventTarget::window("main"), 3);
  (void)*registry.register_page_listener("main", r, EventTarget::webview("main"), 4);
  auto both = *registry.register_page_listener("meeting-1", r, EventTarget::webview_window("main"), 5);
  pages.scripts.clear();
  ASSERT_TRUE(registry.emit_window_event("main", resized(800, 600)));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"main", dispatch_script(r, R"({"width":800,"height":600})", {any, window})},
      {"meeting-1", dispatch_script(r, R"({"width":800,"height":600})", {both})}};
  EXPECT_EQ(pages.scripts, expected);
}

TEST(PageListeners, CloseIsLeftToAPageThatListensOnThatWindow) {
  Pages pages;
  PageListenerRegistry registry(pages.evaluator());
  // Only a close_requested listener targeting Window or WebviewWindow of that label holds the
  // window open. handle_close_requested dispatches either way and returns whether the close is
  // prevented. Listener 4 is why meeting-1 counts as held, even though it was registered in main.
  const auto close = window_events::close_requested;
  // Listeners that do not keep "main" open.
  (void)*registry.register_page_listener("main", close, EventTarget::any(), 1);
  (void)*registry.register_page_listener("main", close, EventTarget::any_label("main"), 2);
  (void)*registry.register_page_listener("main", close, EventTarget::webview("main"), 3);
  (void)*registry.register_page_listener("main", close, EventTarget::window("meeting-1"), 4);
  (void)*registry.register_page_listener("main", "sorvik://resize", EventTarget::window("main"), 5);
  EXPECT_FALSE(registry.should_prevent_close("main"));
  pages.scripts.clear();
  EXPECT_FALSE(registry.handle_close_requested("main"));
  EXPECT_EQ(pages.dispatches().size(), 1u) << "the event is sent either way";
  EXPECT_TRUE(registry.should_prevent_close("meeting-1"));

  // A listener in another web view for this window counts, of either kind.
  for (auto kind : {EventTargetKind::Window, EventTargetKind::WebviewWindow}) {
    // After each kind is tried its listener is forgotten, so the next iteration starts from "main"
    // not held.
    auto id = *registry.register_page_listener("meeting-1", close, EventTarget{kind, "main"}, 6);
    pages.scripts.clear();
    EXPECT_TRUE(registry.handle_close_requested("main"));
    EXPECT_EQ(pages.dispatches().size(), 2u);
    registry.forget_page_listener(close, id);
    EXPECT_FALSE(registry.should_prevent_close("main"));
  }

  // After its page navigated (or it went away) a web view no longer holds the window open.
  (void)*registry.register_page_listener("meeting-1", close, EventTarget::window("main"), 7);
  EXPECT_TRUE(registry.should_prevent_close("main"));
  // Dropping a web view removes all its listeners, so it no longer holds "main" open.
  registry.forget_webview("meeting-1");
  EXPECT_FALSE(registry.should_prevent_close("main"));
  EXPECT_TRUE(registry.listener_ids("meeting-1", close).empty());
  EXPECT_FALSE(registry.listener_ids("main", close).empty()) << "other web views keep theirs";
}

TEST(PageListeners, NativeListenersAfterPages) {
  Pages pages;
  PageListenerRegistry registry(pages.evaluator());
  (void)*registry.register_page_listener("main", "n", EventTarget::any(), 1);
  std::vector<std::string> heard;
  // Trace: the first emit runs after one registration and one dispatch, giving "after 2". The App
  // emit reaches main's Any listener but not the Window listener. The AnyLabel emit is heard
  // "after 4". After unlisten, 4 is not heard.
  auto id = registry.listen_native("n", EventTarget::window("main"), [&](std::string_view event, const json::Json& p) {
    heard.push_back(std::string(event) + " " + p.dump() + " after " + std::to_string(pages.scripts.size()));
  });
  ASSERT_TRUE(registry.emit_window_event("main", "n", 1));
  ASSERT_TRUE(registry.emit_event_to(EventTarget::app(), "n", 2));
  ASSERT_TRUE(registry.emit_event_to(EventTarget::any_label("main"), "n", 3));
  registry.unlisten_native(id);
  ASSERT_TRUE(registry.emit_event("n", 4));
  EXPECT_EQ(heard, (std::vector<std::string>{"n 1 after 2", "n 3 after 4"}));
}

TEST(PageListeners, ConcurrentRegistrationsGetDistinctIds) {
  // Four threads each register 200 listeners while emitting every tenth time. All 800 ids must be
  // distinct, and each view's list must hold its own ids in order.
  PageListenerRegistry registry([](std::string_view, std::string) -> Result<void> { return {}; });
  std::vector<std::vector<EventId>> ids(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string webview = "w" + std::to_string(t);
      for (int i = 0; i < 200; ++i) {
        ids[t].push_back(*registry.register_page_listener(webview, "e", EventTarget::any(), 1));
        if (i % 10 == 0) (void)registry.emit_event("e", i);
      }
    });
  for (auto& thread : threads) thread.join();
  std::set<EventId> all;
  for (int t = 0; t < 4; ++t) {
    all.insert(ids[t].begin(), ids[t].end());
    EXPECT_EQ(registry.listener_ids("w" + std::to_string(t), "e"), ids[t]);
  }
  EXPECT_EQ(all.size(), 800u);
}

}  // namespace
}  // namespace sorvik::ipc
