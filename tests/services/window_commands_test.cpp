/*
 * Tests of the window plugin's commands through `SimClient`: queries answered from the simulated
 * window system, which window a label selects, finding a monitor from a point, toggling maximise,
 * refusals by the grants, creating bare native windows, the label character rule checked against
 * ICU, the badge count, and the overlay icon. State set through `client.backend` is read back by
 * later calls, and `client.backend.window` shows what each command changed.
 */
#include "sorvik/services/window/window.hpp"

#include <unicode/uchar.h>

#include "sorvik/ipc/events.hpp"
#include "sorvik/services/image/image.hpp"
#include "tests/support/window_sim.hpp"

namespace sorvik::services::window {
namespace {

using testing::SimClient;

// Window commands are addressed as `plugin:window|<command>`.
std::string key(const std::string& command) { return "plugin:window|" + command; }

// A window with a web view whose page calls, as the web client opens meetings.
constexpr char webview_window[] = "plugin:webview|create_webview_window";

// The simulator's one default monitor, which answers the current, primary and available monitor
// queries alike.
const char monitor[] =
    R"({"name":"\\\\.\\DISPLAY1","size":{"width":1920,"height":1080},"position":{"x":0,"y":0},)"
    R"("workArea":{"position":{"x":0,"y":0},"size":{"width":1920,"height":1040}},"scaleFactor":1.0})";

// The frame sizes follow from these numbers: the outer size is 16 wider and 47 taller than the
// inner one, and the inner origin sits 8 right of and 39 below the outer origin at (100,100).
TEST(WindowQueries, AnswerFromTheWindowSystem) {
  SimClient client;
  // A cursor left of the origin checks that negative coordinates survive; they come back as
  // floats.
  client.backend.set_cursor({-20, 35});
  const std::pair<const char*, std::string> cases[] = {
      {"inner_position", R"({"x":108,"y":139})"},
      {"outer_position", R"({"x":100,"y":100})"},
      {"inner_size", R"({"width":1600,"height":900})"},
      {"outer_size", R"({"width":1616,"height":947})"},
      {"scale_factor", "1.0"},
      {"is_fullscreen", "false"},
      {"is_minimized", "false"},
      {"is_maximized", "false"},
      {"is_focused", "true"},
      {"is_decorated", "true"},
      {"is_resizable", "true"},
      {"is_maximizable", "true"},
      {"is_minimizable", "true"},
      {"is_closable", "true"},
      {"is_visible", "true"},
      {"is_enabled", "true"},
      {"is_always_on_top", "false"},
      {"title", "\"Quorvanta\""},
      {"theme", "\"light\""},
      {"current_monitor", monitor},
      {"primary_monitor", monitor},
      {"available_monitors", std::string("[") + monitor + "]"},
      {"cursor_position", R"({"x":-20.0,"y":35.0})"},
      {"get_all_windows", R"(["main"])"},
  };
  for (const auto& [command, answer] : cases) EXPECT_EQ(client.call("main", key(command)), "ok " + answer) << command;

  client.backend.set_window_state("main", [](platform::WindowState& s) {
    s.dark = true;
    s.scale_factor = 1.5;
  });
  // Theme and scale factor are read fresh from the window state on each call, not cached.
  EXPECT_EQ(client.call("main", key("theme")), "ok \"dark\"");
  EXPECT_EQ(client.call("main", key("scale_factor")), "ok 1.5");
  ASSERT_TRUE(client.app->get_window("main")->hide());
  EXPECT_EQ(client.call("main", key("is_visible")), "ok false");
  EXPECT_EQ(client.call("main", key("get_all_windows")), R"(ok ["main"])") << "hidden windows are listed";
}

TEST(WindowQueries, TargetWindow) {
  SimClient client;
  ASSERT_EQ(client.call("main", webview_window, R"({"options":{"label":"meeting-1","maximized":true}})"), "ok null");
  // The wrong-type text comes from the same JSON reader the command uses, so the expected message
  // matches whatever it reports.
  const std::string wrong_type = "invalid args `label` for command `is_maximized`: " +
                                 json::read_string(json::Json(5)).error().text();
  // A missing, null or empty label, or a body that is not an object, all select the caller's
  // window. Label matching is case-sensitive.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"main", "{}", "ok false"},
      {"main", R"({"label":null})", "ok false"},
      {"main", R"({"label":""})", "ok false"},
      {"main", R"([1,2])", "ok false"},
      {"main", R"({"label":"meeting-1"})", "ok true"},
      {"meeting-1", "{}", "ok true"},
      {"meeting-1", R"({"label":"main"})", "ok false"},
      {"main", R"({"label":"Main"})", SimClient::error("window not found")},
      {"main", R"({"label":5})", SimClient::error(wrong_type)},
  };
  for (const auto& [from, body, expected] : cases)
    EXPECT_EQ(client.call(from, key("is_maximized"), body), expected) << from << " " << body;
  for (const char* command : {"available_monitors", "primary_monitor", "cursor_position", "title"})
    EXPECT_EQ(client.call("main", key(command), R"({"label":"nope"})"), SimClient::error("window not found")) << command;
  // `get_all_windows` ignores `label`, even one of the wrong type.
  auto all = client.call("meeting-1", key("get_all_windows"), R"({"label":5})");
  EXPECT_EQ(all, R"(ok ["main","meeting-1"])");
}

TEST(WindowQueries, MonitorFromPoint) {
  SimClient client;
  platform::Monitor left;
  left.name = "left";
  left.position = {-1280, 0};
  left.size = {1280, 1024};
  left.work_area_position = left.position;
  left.work_area_size = left.size;
  left.scale_factor = 1.5;
  platform::Monitor right = left;
  right.name = std::nullopt;
  right.position = {0, 0};
  right.work_area_position = right.position;
  client.backend.set_monitors({left, right});
  // Monitors are laid out left at x from -1280 to 0 and right from 0 to 1280; only the right one
  // has no name.
  auto name_at = [&](const std::string& body) { return client.call("main", key("monitor_from_point"), body); };
  // With x = 10.9 and y = -0.5, the y value truncates to 0, which lies inside the right monitor.
  EXPECT_TRUE(name_at(R"({"x":10.9,"y":-0.5})").starts_with(R"(ok {"name":null,)"));
  EXPECT_TRUE(name_at(R"({"x":-0.5,"y":3})").starts_with(R"(ok {"name":null,)")) << "-0.5 truncates to 0";
  EXPECT_TRUE(name_at(R"({"x":-1,"y":3})").starts_with(R"(ok {"name":"left",)"));
  // A point on no monitor gives null, not an error.
  EXPECT_EQ(name_at(R"({"x":1e12,"y":1e12})"), "ok null");
  // Missing or wrong-typed coordinates are reported before the label is looked up; the window
  // lookup fails only once x and y have been read.
  EXPECT_EQ(name_at(R"({"label":"nope","y":1})"),
            SimClient::error("invalid args `x` for command `monitor_from_point`: command monitor_from_point missing "
                             "required key x"));
  EXPECT_EQ(name_at(R"({"x":1,"y":null})"),
            SimClient::error("invalid args `y` for command `monitor_from_point`: " +
                             json::read_f64(json::Json(nullptr)).error().text()));
  EXPECT_EQ(name_at(R"({"label":"nope","x":1,"y":1})"), SimClient::error("window not found"));
  // The main window at (100,100) now lies on the unnamed right monitor.
  EXPECT_TRUE(client.call("main", key("primary_monitor")).starts_with(R"(ok {"name":null,)"));
  EXPECT_TRUE(client.call("main", key("current_monitor")).starts_with(R"(ok {"name":null,)"));
}

TEST(WindowQueries, ToggleMaximize) {
  SimClient client;
  EXPECT_EQ(client.call("main", key("internal_toggle_maximize")), "ok null");
  EXPECT_EQ(client.call("main", key("is_maximized")), "ok true");
  // A `null` body is accepted, like an empty one.
  EXPECT_EQ(client.call("main", key("internal_toggle_maximize"), "null"), "ok null");
  EXPECT_EQ(client.call("main", key("is_maximized")), "ok false");
  // A window that cannot be resized does not maximise; the toggle still reports success.
  client.backend.set_window_state("main", [](platform::WindowState& s) { s.resizable = false; });
  EXPECT_EQ(client.call("main", key("internal_toggle_maximize")), "ok null");
  EXPECT_EQ(client.call("main", key("is_maximized")), "ok false");
}

TEST(WindowQueries, RefusedOutsideTheGrants) {
  SimClient client;
  // `settings` is outside the grants, so it can be made but cannot call.
  ASSERT_EQ(client.call("main", webview_window, R"({"options":{"label":"settings"}})"), "ok null");
  EXPECT_EQ(client.call("settings", key("title")), SimClient::error("Command plugin:window|title not allowed by ACL"));
  EXPECT_EQ(client.call("main", key("title"), "{}", "https://evil.example"),
            SimClient::error("Command plugin:window|title not allowed by ACL"));
  // This origin, port included, is in the grants, unlike the one on the line above.
  EXPECT_EQ(client.call("main", key("title"), "{}", "https://dev.quorvanta.example:3000"), "ok \"Quorvanta\"");
}

TEST(WindowChanges, Create) {
  SimClient client;
  const std::string label_rule =
      "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{"label":"meeting 12"}})"), SimClient::error(label_rule));
  // Listening for both events tests that only the window event fires for a bare window; the
  // emitted events arrive as scripts evaluated in main.
  for (const char* event : {"sorvik://window-created", "sorvik://webview-created"}) {
    const json::Json body = {{"event", event}, {"target", ipc::event_target_json(ipc::EventTarget::any())}, {"handler", 7}};
    ASSERT_TRUE(client.call("main", "plugin:event|listen", body.dump()).starts_with("ok ")) << event;
  }
  const auto heard_before = client.backend.window("main")->evaluated_scripts.size();
  // The label `meeting 12` was refused above because of its space; this one uses a hyphen.
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{"label":"meeting-12"}})"), "ok null");
  // Announced as a window; there is no web view to announce.
  const auto heard = client.backend.window("main")->evaluated_scripts;
  ASSERT_EQ(heard.size(), heard_before + 1);
  EXPECT_NE(heard.back().find("sorvik://window-created"), std::string::npos) << heard.back();
  EXPECT_NE(heard.back().find("meeting-12"), std::string::npos) << heard.back();
  auto made = client.backend.window("meeting-12");
  ASSERT_TRUE(made);
  // The default title differs from the main window's.
  EXPECT_EQ(made->title, "Sorvik App");
  EXPECT_EQ(made->width, 800);
  EXPECT_EQ(made->height, 600);
  EXPECT_TRUE(made->has_icon);
  // A bare native window: no web view, no page, nothing loaded.
  EXPECT_FALSE(made->has_webview);
  EXPECT_EQ(made->url, "");
  EXPECT_TRUE(made->document_start_scripts.empty());
  EXPECT_NE(client.app->get_window("meeting-12"), nullptr);
  EXPECT_EQ(client.app->get_webview("meeting-12"), nullptr);
  // The call fails because a window without a web view cannot evaluate scripts.
  EXPECT_FALSE(client.backend.evaluate_script(made->id, "1"));
  EXPECT_EQ(client.call("main", key("title"), R"({"label":"meeting-12"})"), "ok \"Sorvik App\"");
  // The page settings are read and have no effect.
  EXPECT_EQ(client.call("main", key("create"),
                        R"({"options":{"label":"meeting-16","url":"https://app.quorvanta.example/x","userAgent":"u"}})"),
            "ok null");
  EXPECT_FALSE(client.backend.window("meeting-16")->has_webview);
  EXPECT_EQ(client.backend.window("meeting-16")->url, "");
  // A failed page option does not create the window, and a later duplicate label is still refused.
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{"label":"meeting-12"}})"),
            SimClient::error("a window with label `meeting-12` already exists"));
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{}})"),
            SimClient::error("a window with label `main` already exists"));
  // As with web views, the parent is resolved before the invalid label `a b` is checked.
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{"label":"a b","parent":"nope"}})"),
            SimClient::error("window not found"));
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{"label":"meeting-13","parent":"main"}})"), "ok null");
  // The parent becomes the owner in the window system.
  EXPECT_EQ(client.backend.window("meeting-13")->owner, client.backend.window("main")->id);
  auto unknown = client.call("main", key("create"), R"({"options":{"label":"meeting-14","Title":"x"}})");
  EXPECT_TRUE(unknown.starts_with("error \"invalid args `options` for command `create`: unknown field `Title`")) << unknown;
  client.backend.inject_failure(platform::sim::Failure::WindowCreate, "refused");
  // An injected failure message is not part of the reported text.
  EXPECT_EQ(client.call("main", key("create"), R"({"options":{"label":"meeting-15"}})"),
            SimClient::error("runtime error: failed to create window"));
}

// Labels take "-", "/", ":", "_" and the Unicode letters and numbers; every
// ASCII character is one exactly as ICU's properties say.
TEST(WindowLabels, AsciiCharactersFollowTheUnicodeProperties) {
  // Each ASCII character is placed between two letters, so a failure points at that character
  // alone.
  for (UChar32 c = 0; c < 0x80; ++c) {
    const auto type = static_cast<UCharCategory>(u_charType(c));
    const bool allowed = c == '-' || c == '/' || c == ':' || c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                         type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    EXPECT_EQ(is_valid_window_label("a" + std::string(1, static_cast<char>(c)) + "b"), allowed) << "U+" << std::hex << c;
  }
  // `Ⅻ` is a letter number and `½` an other number, so both are allowed.
  EXPECT_TRUE(is_valid_window_label("réunion-Ⅻ-½"));
  EXPECT_FALSE(is_valid_window_label("e\xCC\x81"));  // a combining accent is a mark, not a letter
  // Bytes that are not valid UTF-8 are refused.
  EXPECT_FALSE(is_valid_window_label("\xFF"));
}

TEST(WindowChanges, BadgeCount) {
  SimClient client;
  EXPECT_EQ(client.call("main", key("set_badge_count"), R"({"value":5})"), "ok null");
  EXPECT_EQ(client.backend.window("main")->badge_count, 5);
  // A null value clears the badge rather than setting it to zero.
  EXPECT_EQ(client.call("main", key("set_badge_count"), R"({"value":null})"), "ok null");
  EXPECT_EQ(client.backend.window("main")->badge_count, std::nullopt);
  auto fraction = client.call("main", key("set_badge_count"), R"({"value":1.5})");
  EXPECT_TRUE(fraction.starts_with("error \"invalid args `value` for command `set_badge_count`: ")) << fraction;
  // The value 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer, so it
  // is refused instead of wrapping.
  auto huge = client.call("main", key("set_badge_count"), R"({"value":9223372036854775808})");
  EXPECT_TRUE(huge.starts_with("error \"invalid args `value` for command `set_badge_count`: ")) << huge;
  EXPECT_EQ(client.call("main", key("set_badge_count"), R"({"label":"nope","value":1})"),
            SimClient::error("window not found"));
  EXPECT_EQ(client.call("main", key("set_badge_label"), R"({"value":"3"})"),
            SimClient::error("Command set_badge_label not found"));
}

TEST(WindowChanges, OverlayIcon) {
  SimClient client;
  const std::string invalid = "runtime error: invalid icon: ";
  // For the 2x1 case, four bytes are one pixel but the size needs two. Length, then dimensions,
  // are checked before any window is touched.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"value":{"rgba":[255,0,0,255],"width":2,"height":1}})",
       SimClient::error(invalid + "The specified dimensions (2x1) don't match the number of pixels supplied by the "
                                  "`rgba` argument (1). For those dimensions, the expected pixel count is 2.")},
      {R"({"value":{"rgba":[255,0,0],"width":1,"height":1}})",
       SimClient::error(invalid + "The length of the `rgba` argument (3) isn't divisible by 4, making it impossible "
                                  "to interpret as 32bpp RGBA pixels.")},
      {R"({"value":{"rgba":[255,0,0,255],"width":0,"height":1}})",
       SimClient::error(invalid + "The specified dimensions (0x1) must be greater than zero.")},
      {R"({"value":"/tmp/badge.png"})", SimClient::error("expected RGBA image data, found a file path")},
      {R"({"value":[137,80]})", SimClient::error("expected RGBA image data, found raw bytes")},
      {R"({"value":12345})", SimClient::error("The resource id 12345 is invalid.")},
      {R"({"value":-1})", SimClient::error("invalid args `value` for command `set_overlay_icon`: data did not match "
                                           "any variant of untagged enum JsImage")},
      {R"({"label":"nope"})", SimClient::error("window not found")},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(client.call("main", key("set_overlay_icon"), body), expected) << body;
  EXPECT_EQ(client.backend.window("main")->overlay_requests, 0) << "a failed request reaches no window";

  EXPECT_EQ(client.call("main", key("set_overlay_icon"), R"({"value":{"rgba":[255,0,0,255],"width":1,"height":1}})"),
            "ok null");
  auto main = client.backend.window("main");
  ASSERT_TRUE(main->overlay_icon);
  EXPECT_EQ(std::vector<std::uint8_t>(main->overlay_icon->pixels.begin(), main->overlay_icon->pixels.end()),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // Setting with no value removes the icon, and a second call on an empty window still succeeds.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.call("main", key("set_overlay_icon")), "ok null");
  EXPECT_FALSE(client.backend.window("main")->overlay_icon);

  // Image ids belong to the web view that made them.
  ASSERT_EQ(client.call("main", webview_window, R"({"options":{"label":"meeting-2"}})"), "ok null");
  // The id is added to `meeting-2`'s own resource table, so only calls from that web view can
  // resolve it.
  auto id = client.app->get_webview("meeting-2")->resources().add(
      std::make_shared<image::ImageResource>(Image(16, 16, {}, std::vector<std::uint8_t>(16 * 16 * 4, 7))));
  const std::string body = R"({"value":)" + std::to_string(id) + "}";
  EXPECT_EQ(client.call("main", key("set_overlay_icon"), body),
            SimClient::error("The resource id " + std::to_string(id) + " is invalid."));
  EXPECT_EQ(client.call("meeting-2", key("set_overlay_icon"), body), "ok null");
  EXPECT_EQ(client.backend.window("meeting-2")->overlay_icon->width, 16u);
}

TEST(WindowChanges, UngrantedChangesAreRefused) {
  SimClient client;
  // Change commands are refused by the grants before their arguments are read, so the `value`
  // given does not matter.
  for (const char* command : {"set_title", "show", "set_focus", "close", "maximize"}) {
    EXPECT_EQ(client.call("main", key(command), R"({"value":"x"})"),
              SimClient::error("Command plugin:window|" + std::string(command) + " not allowed by ACL"));
  }
  // Read-only commands are still granted to the same window.
  EXPECT_EQ(client.call("main", key("title")), "ok \"Quorvanta\"");
}

}  // namespace
}  // namespace sorvik::services::window
