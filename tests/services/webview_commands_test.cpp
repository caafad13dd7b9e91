/*
 * Tests of the webview plugin's commands, run through `SimClient`, which sends a command from a
 * window label (optionally with a page origin) and returns `ok <json>` or an error string. They
 * cover creating a window with a web view, including defaults, focus and the script bridge;
 * refusals by the grants; bad or duplicate labels and injected failures; and the position and size
 * queries, which answer for the caller's own web view or for one named by label.
 */
#include "sorvik/services/webview/webview.hpp"

#include "tests/support/window_sim.hpp"

namespace sorvik::services::webview {
namespace {

using testing::SimClient;

// The body wraps the settings in `options`, the single argument of `create_webview_window`.
std::string meeting_options(const std::string& label, const std::string& url) {
  return nlohmann::json{{"options", {{"label", label}, {"url", url}, {"title", "Meeting"}, {"focus", true}, {"visible", true}}}}
      .dump();
}

constexpr char create_key[] = "plugin:webview|create_webview_window";

TEST(WebviewCommands, MeetingRoad) {
  SimClient client;
  const std::string url = "https://app.quorvanta.example/meetingroom/42";
  // Width and height are not given, so the 800 by 600 checked below are the defaults.
  EXPECT_EQ(client.call("main", create_key, meeting_options("meeting-42", url)), "ok null");
  auto meeting = client.backend.window("meeting-42");
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->url, url);
  EXPECT_EQ(meeting->title, "Meeting");
  EXPECT_EQ(meeting->width, 800);
  EXPECT_EQ(meeting->height, 600);
  EXPECT_TRUE(meeting->has_icon);
  EXPECT_TRUE(meeting->visible);
  EXPECT_EQ(client.backend.foreground(), "meeting-42");
  // The document-start scripts are the only sign in the simulator that the bridge was installed.
  EXPECT_FALSE(meeting->document_start_scripts.empty()) << "the bridge reaches the meeting page";

  // The meeting page may call what the main window may.
  EXPECT_EQ(client.call("meeting-42", "plugin:window|title"), "ok \"Meeting\"");
  // A window from the grants may name another window by label, here the main one, and read its
  // title.
  EXPECT_EQ(client.call("meeting-42", "plugin:window|title", R"({"label":"main"})"), "ok \"Quorvanta\"");

  EXPECT_EQ(client.call("main", create_key, meeting_options("meeting-42", url)),
            SimClient::error("a window with label `meeting-42` already exists"));
  // After the refused duplicate, there are still only the main window and the meeting window.
  EXPECT_EQ(client.backend.windows().size(), 2u);
}

TEST(WebviewCommands, LabelsOutsideTheGrantsAreCreatedButRefused) {
  SimClient client;
  // The window is made, because creation is checked against the calling window's grants; its own
  // label has none, so every later call from it is refused.
  EXPECT_EQ(client.call("main", create_key, meeting_options("window-1700000000000-3fa9c2", "https://app.quorvanta.example/x")),
            "ok null");
  EXPECT_TRUE(client.backend.window("window-1700000000000-3fa9c2"));
  for (const char* key : {"plugin:window|title", create_key, "plugin:webview|get_all_webviews"})
    EXPECT_EQ(client.call("window-1700000000000-3fa9c2", key),
              SimClient::error("Command " + std::string(key) + " not allowed by ACL"));
  // The fourth argument is the page origin; a foreign origin is refused before anything is
  // created.
  EXPECT_EQ(client.call("main", create_key, meeting_options("meeting-9", "https://app.quorvanta.example/"), "https://evil.example"),
            SimClient::error(std::string("Command ") + create_key + " not allowed by ACL"));
  EXPECT_FALSE(client.backend.window("meeting-9"));
}

TEST(WebviewCommands, CreationFailures) {
  SimClient client;
  const std::string label_rule =
      "runtime error: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
  const std::pair<std::string, std::string> cases[] = {
      {meeting_options("meeting?1", "https://app.quorvanta.example/"), SimClient::error(label_rule)},
      {meeting_options("meeting 1", "https://app.quorvanta.example/"), SimClient::error(label_rule)},
      {R"({"options":{"url":"https://app.quorvanta.example/"}})",
       SimClient::error("a window with label `main` already exists")},
      {R"({"options":{"label":"meeting?2","parent":"nope"}})", SimClient::error("window not found")},
      {R"({})", SimClient::error("invalid args `options` for command `create_webview_window`: command "
                                 "create_webview_window missing required key options")},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(client.call("main", create_key, body), expected) << body;
  // Option keys are case-sensitive, so `Title` counts as an unknown field and is not read as
  // `title`.
  auto unknown = client.call("main", create_key, R"({"options":{"label":"meeting-3","Title":"x"}})");
  EXPECT_TRUE(unknown.starts_with("error \"invalid args `options` for command `create_webview_window`: unknown field `Title`"))
      << unknown;

  client.backend.inject_failure(platform::sim::Failure::WindowCreate, "no more windows");
  EXPECT_EQ(client.call("main", create_key, meeting_options("meeting-4", "https://app.quorvanta.example/")),
            SimClient::error("runtime error: failed to create webview: no more windows"));
  // A failed creation leaves no window behind and adds no webview to the list.
  EXPECT_EQ(client.backend.windows().size(), 1u);
  EXPECT_EQ(client.call("main", "plugin:webview|get_all_webviews"), R"(ok [{"window_label":"main","label":"main"}])");
}

TEST(WebviewCommands, LabelsMayHoldSlashesAndUnicodeLetters) {
  SimClient client;
  // The second label is an accented Latin letter followed by a non-ASCII decimal digit.
  for (const char* label : {"meeting-a/b:c_1", "meeting-\u00e9\u0661"})
    EXPECT_EQ(client.call("main", create_key, meeting_options(label, "https://app.quorvanta.example/")), "ok null") << label;
}

TEST(WebviewCommands, RelativeAddressLoadsFromTheAppScheme) {
  SimClient client;
  EXPECT_EQ(client.call("main", create_key, R"({"options":{"label":"meeting-7","url":"meetingroom/7"}})"), "ok null");
  EXPECT_EQ(client.backend.window("meeting-7")->url, "http://sorvik.localhost/meetingroom/7");
}

TEST(WebviewCommands, QueriesAndUnservedCommands) {
  SimClient client;
  EXPECT_EQ(client.call("main", "plugin:webview|get_all_webviews"), R"(ok [{"window_label":"main","label":"main"}])");
  ASSERT_EQ(client.call("main", create_key, meeting_options("meeting-5", "https://app.quorvanta.example/")), "ok null");
  EXPECT_EQ(client.call("main", "plugin:webview|get_all_webviews"),
            R"(ok [{"window_label":"main","label":"main"},{"window_label":"meeting-5","label":"meeting-5"}])");

  // With no label, or an empty one, the caller's own web view is used. Labels are case-sensitive,
  // so `Main` is not found.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"webview_position", "{}", R"(ok {"x":0,"y":0})"},
      {"webview_position", R"({"label":""})", R"(ok {"x":0,"y":0})"},
      {"webview_position", R"({"label":"nope"})", SimClient::error("webview not found")},
      {"webview_size", "{}", R"(ok {"width":1600,"height":900})"},
      {"webview_size", R"({"label":"meeting-5"})", R"(ok {"width":800,"height":600})"},
      {"webview_size", R"({"label":"Main"})", SimClient::error("webview not found")},
      {"create_webview", R"({"label":"x"})", SimClient::error(unsupported_webview_text)},
      {"internal_toggle_devtools", "{}", SimClient::error("Command internal_toggle_devtools not found")},
      {"webview_close", "{}", SimClient::error("Command plugin:webview|webview_close not allowed by ACL")},
  };
  for (const auto& [command, body, expected] : cases)
    EXPECT_EQ(client.call("main", std::string("plugin:webview|") + command, body), expected) << command << " " << body;

  // The web view's size follows the window's inner size, even when another window asks for it.
  client.backend.set_window_state("main", [](platform::WindowState& s) { s.inner_size = {1600, 860}; });
  EXPECT_EQ(client.call("meeting-5", "plugin:webview|webview_size", R"({"label":"main"})"),
            R"(ok {"width":1600,"height":860})");
}

}  // namespace
}  // namespace sorvik::services::webview
