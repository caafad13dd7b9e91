// The shell's, opener's and notification service's commands through the
// bridge, checked against the client's real access tables, on an application
// built on the simulated desktop, which records what was opened and shown.
#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>

#include "context/access_tables.hpp"
#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/platform/toast.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/scripts/desktop_scripts.hpp"
#include "sorvik/services/builtin.hpp"
#include "sorvik/services/notification/notification.hpp"
#include "sorvik/services/opener/opener.hpp"
#include "sorvik/services/shell/shell.hpp"
#include "tests/support/fake_bridge_host.hpp"

namespace sorvik::services {
namespace {

using platform::sim::Failure;
using platform::sim::SimBackend;

// The origin every call uses unless a test passes another. The tables grant it to main and
// meeting-1.
constexpr const char* app_origin = "https://app.quorvanta.example/";

// Builds a full application with the shell, opener and notification plugins on the simulated
// desktop. Plugin lookups are answered from that application, and calls are checked against the
// client's access tables.
class FakeHost : public sorvik::testing::FakeBridgeHost {
 public:
  // intercept is handed to the opener plugin. When it is false, the opener contributes no page
  // script.
  explicit FakeHost(bool intercept = true)
      : FakeBridgeHost(*quorvanta::build_access_authority(), {"main", "meeting-1", "settings"}) {
    // Plugins are added in the order shell, opener, notification. A new window receives their page
    // scripts in the same order.
    AppBuilder builder = new_app_builder();
    add_plugin(builder, new_shell_plugin());
    add_plugin(builder, new_opener_plugin(intercept));
    add_plugin(builder, new_notification_plugin());
    ApplicationContext context;
    // Notifications fall back to the product name as their title and use the identifier as their
    // app id.
    context.config.product_name = "Quorvanta";
    context.config.identifier = "example.quorvanta";
    // The build result is dereferenced unchecked, so any failure to build ends the test.
    app_ = std::move(*build_app(std::move(builder), std::move(context), sim));
    set_app(app_.get());
    set_plugin_lookup([this](std::string_view service) { return app_->plugin(service); });
  }

  // "ok <json>" or "error <json>".
  std::string call(std::string command, json::Json body, std::string_view webview = "main",
                   std::string origin = app_origin) {
    // Commands are full "plugin:service|name" strings here, unlike the event test's host.
    return sorvik::testing::call_bridge(*this, webview, std::move(command), std::move(body), origin);
  }

  // Members are destroyed in reverse order, so sim outlives the application built on it.
  SimBackend sim;

 private:
  std::unique_ptr<App> app_;
};

// The error text is dumped as a JSON string, so quotes and backslashes in expected texts are
// escaped.
std::string error(std::string_view text) { return "error " + json::Json(text).dump(); }

// Only https, http and mailto URLs are in the granted scope, and matching is case-sensitive with
// no leading blank allowed. A null "with" counts as absent, while any named program is refused.
// Type errors in the arguments are reported before the scope is consulted.
TEST(OpenerCommands, OpenUrlWithinTheGrantedScope) {
  struct Case {
    json::Json body;
    std::string reply;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {{{"url", "https://example.com/a?b#c"}}, "ok null", {"open https://example.com/a?b#c"}},
      {{{"url", "http://example.com/"}}, "ok null", {"open http://example.com/"}},
      {{{"url", "mailto:someone@example.com"}}, "ok null", {"open mailto:someone@example.com"}},
      {{{"url", "https://example.com/"}, {"with", nullptr}}, "ok null", {"open https://example.com/"}},
      // The manifest's wider permission lists "tel:*", but the grants hand over the narrower scope.
      {{{"url", "tel:0123456789"}}, error("Not allowed to open url tel:0123456789"), {}},
      {{{"url", "HTTPS://example.com/"}}, error("Not allowed to open url HTTPS://example.com/"), {}},
      {{{"url", "file:///etc/passwd"}}, error("Not allowed to open url file:///etc/passwd"), {}},
      {{{"url", "javascript:alert(1)"}}, error("Not allowed to open url javascript:alert(1)"), {}},
      {{{"url", " https://example.com/"}}, error("Not allowed to open url  https://example.com/"), {}},
      // No entry of the scope names a program.
      {{{"url", "https://example.com/"}, {"with", "firefox"}},
       error("Not allowed to open url https://example.com/ with firefox"), {}},
      {{{"url", "https://example.com/"}, {"with", "/bin/sh"}},
       error("Not allowed to open url https://example.com/ with /bin/sh"), {}},
      {json::Json::object(), error("invalid args `url` for command `open_url`: command open_url missing required key url"), {}},
      {{{"url", 7}}, error("invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string"), {}},
      {{{"url", "https://example.com/"}, {"with", true}},
       error("invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string"), {}},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh host, so the opened list starts empty.
    FakeHost host;
    EXPECT_EQ(host.call("plugin:opener|open_url", c.body), c.reply) << c.body.dump();
    EXPECT_EQ(host.sim.opened(), c.opened) << c.body.dump();
  }
}

TEST(OpenerCommands, DesktopFailureIsTheReply) {
  FakeHost host;
  // The injected failure is returned verbatim as the reply, and nothing is recorded as opened.
  host.sim.inject_failure(Failure::Open);
  EXPECT_EQ(host.call("plugin:opener|open_url", {{"url", "https://example.com/"}}),
            error("The system cannot find the file specified. (os error 2)"));
  EXPECT_TRUE(host.sim.opened().empty());
}

// With app absent or false, an entry allows only opening with no program. With true it allows any
// program or none. With a string it allows exactly that program and not the default. A missing
// url, an unparseable pattern or a bare string is refused.
TEST(OpenerCommands, ScopeEntries) {
  const auto entry = [](const char* text) { return read_url_scope_entry(json::Json::parse(text)); };
  ASSERT_TRUE(entry(R"({"url":"https://*"})"));
  EXPECT_TRUE(entry(R"({"url":"https://*"})")->matches("https://x", std::nullopt));
  EXPECT_FALSE(entry(R"({"url":"https://*"})")->matches("https://x", "firefox"));
  EXPECT_TRUE(entry(R"({"url":"https://*","app":true})")->matches("https://x", "firefox"));
  EXPECT_TRUE(entry(R"({"url":"https://*","app":true})")->matches("https://x", std::nullopt));
  EXPECT_FALSE(entry(R"({"url":"https://*","app":false})")->matches("https://x", "firefox"));
  EXPECT_TRUE(entry(R"({"url":"https://*","app":"firefox"})")->matches("https://x", "firefox"));
  EXPECT_FALSE(entry(R"({"url":"https://*","app":"firefox"})")->matches("https://x", "chromium"));
  EXPECT_FALSE(entry(R"({"url":"https://*","app":"firefox"})")->matches("https://x", std::nullopt));
  EXPECT_EQ(entry(R"({"app":true})").error().text(), "missing field `url`");
  EXPECT_FALSE(entry(R"({"url":"https://[x"})"));
  EXPECT_FALSE(entry(R"("https://*")"));
}

TEST(ShellCommands, OpenPassesTheValidator) {
  const std::string refused = error(
      R"(Scoped command argument at position 0 was found, but failed regex validation ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  const std::pair<std::string, bool> cases[] = {
      {"https://example.com/", true},
      {"http://example.com", true},
      {"https://a", false},  // nothing after the one word character
      {"https://a/", true},
      {"https://ab c --flag", true},  // the rest is not looked at; it is opened as one argument
      {"https://\xc3\xa9t\xc3\xa9.example/", true},  // Unicode word characters
      {"https://-a.example/", false},
      {"HTTPS://example.com/", false},
      {"mailto:someone@example.com", true},
      {"mailto:?subject=x", false},
      {"tel:0123", true},
      {"tel:1", false},
      {"tel:+4912345", false},
      {"https://a\nb", false},  // "." stops at a line feed only
      {"https://a\rb", true},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {" https://example.com/", false},
      {"ftp://example.com/", false},
  };
  for (const auto& [path, passes] : cases) {
    FakeHost host;
    // The standalone validator and the shell command must agree. An accepted path is opened
    // verbatim, and a refused one gets the fixed text naming the expression.
    EXPECT_EQ(passes_shell_validator(path), passes) << path;
    EXPECT_EQ(host.call("plugin:shell|open", {{"path", path}}), passes ? "ok null" : refused) << path;
    EXPECT_EQ(host.sim.opened(), passes ? std::vector<std::string>{"open " + path} : std::vector<std::string>{})
        << path;
  }
}

// The validator is read off its expression; ICU running the expression itself
// (a search, Unix lines) must agree on every character in each place that
// decides, and on every way a path can start.
TEST(ShellCommands, TheValidatorAgreesWithItsExpression) {
  // UREGEX_UNIX_LINES makes "." exclude only a line feed, which matches the carriage-return case
  // in the table above.
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  std::unique_ptr<icu::RegexPattern> expression(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(shell_open_validator), UREGEX_UNIX_LINES, where, status));
  ASSERT_TRUE(U_SUCCESS(status) && expression);
  std::unique_ptr<icu::RegexMatcher> matcher(expression->matcher(status));
  ASSERT_TRUE(U_SUCCESS(status));
  // find searches for a match, and the expression's own "^" anchors that match at the start of the
  // text.
  auto by_expression = [&](const std::string& path) {
    // fromUTF8 replaces ill-formed byte sequences, so the inputs with stray bytes test the
    // validator's handling of raw bytes against that replacement.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(path);
    matcher->reset(text);
    UErrorCode found_status = U_ZERO_ERROR;
    const bool found = matcher->find(found_status);
    return U_SUCCESS(found_status) && found;
  };
  // U8_APPEND_UNSAFE writes one to four bytes without bounds checks, and four bytes cover every
  // code point up to 0x10FFFF.
  auto utf8 = [](UChar32 c) {
    char bytes[4];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    return std::string(bytes, static_cast<std::size_t>(length));
  };
  int disagreements = 0;
  auto compare = [&](const std::string& path) {
    if (passes_shell_validator(path) == by_expression(path)) return;
    // Only the first ten disagreements are reported, to keep the output short. All of them are
    // still counted for the final check.
    if (++disagreements <= 10) ADD_FAILURE() << "the validator and its expression differ on \"" << path << "\"";
  };
  // Surrogates are skipped because they cannot be encoded in UTF-8. The first probe tests whether
  // each character counts as a word character, which is needed right after the prefix. The second
  // tests the "." rule, since after "tel:1" any character except a line feed should pass.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    compare("https://" + utf8(c) + "x");  // the character after the prefix
    compare("tel:1" + utf8(c));           // the one after the word character
  }
  // Starts cover exact prefixes, truncated or doubled ones, wrong case, a leading blank or letter,
  // and other schemes. Middles and ends mix word and non-word characters, line breaks, and
  // multi-byte and ill-formed sequences, including a NUL byte.
  const std::string starts[] = {"mailto:", "tel:", "http://", "https://", "", "mailto", "tel", "http:/", "https:/",
                                "httpss://", "HTTP://", "Mailto:", " https://", "xhttps://", "ftp://", "https//"};
  const std::string middles[] = {"", "a", "ab", "_", "9", "\xc3\xa9", "\xe2\x80\x8d", "-", "?", "/", "\n", "\r",
                                 "\xff", "\xc3", "\xed\xa0\x80", "\xf0\x9f\x98\x80", "a\n", "a\xff"};
  const std::string ends[] = {"", "x", "\n", "\nx", "\r", "\xff", "\xe2\x80\xa8", "/path?q#f", std::string(1, '\0')};
  for (const std::string& start : starts)
    for (const std::string& middle : middles)
      for (const std::string& end : ends) compare(start + middle + end);
  EXPECT_EQ(disagreements, 0);
}

// Program names are matched case-insensitively, and "Google Chrome" and "chrome" both map to
// google-chrome. A null "with" opens with the default. Unknown names and full paths are argument
// errors, and a non-string is a type error.
TEST(ShellCommands, NamedPrograms) {
  const std::tuple<json::Json, std::string, std::vector<std::string>> cases[] = {
      {"Firefox", "ok null", {"open_with firefox https://example.com/"}},
      {"Google Chrome", "ok null", {"open_with google-chrome https://example.com/"}},
      {"chrome", "ok null", {"open_with google-chrome https://example.com/"}},
      {"XDG-OPEN", "ok null", {"open_with xdg-open https://example.com/"}},
      {nullptr, "ok null", {"open https://example.com/"}},
      {"bash", error("invalid args `with` for command `open`: unknown program bash"), {}},
      {"/usr/bin/firefox", error("invalid args `with` for command `open`: unknown program /usr/bin/firefox"), {}},
      {5, error("invalid args `with` for command `open`: invalid type: integer `5`, expected a string"), {}},
  };
  for (const auto& [with, reply, opened] : cases) {
    FakeHost host;
    EXPECT_EQ(host.call("plugin:shell|open", {{"path", "https://example.com/"}, {"with", with}}), reply) << with;
    EXPECT_EQ(host.sim.opened(), opened) << with;
  }
  FakeHost host;
  EXPECT_EQ(host.call("plugin:shell|open", {{"with", "firefox"}}),
            error("invalid args `path` for command `open`: command open missing required key path"));
  // A desktop failure on shell open is wrapped with "Scoped shell IO error: ", unlike the opener,
  // which returns the text unwrapped.
  host.sim.inject_failure(Failure::Open, "No application is registered as handling this file");
  EXPECT_EQ(host.call("plugin:shell|open", {{"path", "tel:0123"}}),
            error("Scoped shell IO error: No application is registered as handling this file"));
}

// Commands that are not granted are refused whatever their body. shell open is refused from
// settings, and open_url is refused from a foreign origin. Both are accepted from meeting-1 on the
// local and dev origins.
TEST(LinkCommands, UngrantedCommandsAndCallersAreRefusedByTheTables) {
  FakeHost host;
  const std::pair<const char*, json::Json> refused[] = {
      {"plugin:opener|open_path", {{"path", "/etc"}}},
      {"plugin:opener|reveal_item_in_dir", {{"path", "/etc"}}},
      {"plugin:shell|execute", {{"program", "sh"}, {"args", {"-c", "id"}}}},
      {"plugin:shell|spawn", {{"program", "sh"}}},
      {"plugin:shell|kill", {{"pid", 1}}},
      {"plugin:shell|stdin_write", {{"pid", 1}}},
  };
  for (const auto& [command, body] : refused)
    EXPECT_EQ(host.call(command, body), error("Command " + std::string(command) + " not allowed by ACL"));
  const json::Json open = {{"path", "https://example.com/"}};
  EXPECT_EQ(host.call("plugin:shell|open", open, "settings"), error("Command plugin:shell|open not allowed by ACL"));
  EXPECT_EQ(host.call("plugin:opener|open_url", {{"url", "https://example.com/"}}, "main", "https://evil.example/"),
            error("Command plugin:opener|open_url not allowed by ACL"));
  for (const char* origin : {"http://sorvik.localhost/index.html", "https://dev.quorvanta.example:3000/"}) {
    EXPECT_EQ(host.call("plugin:shell|open", open, "meeting-1", origin), "ok null") << origin;
    EXPECT_EQ(host.call("plugin:opener|open_url", {{"url", "https://example.com/"}}, "meeting-1", origin), "ok null")
        << origin;
  }
  // The trace records every desktop call. With no entry starting "open_with", no call in this test
  // picked a program.
  EXPECT_TRUE(std::ranges::none_of(host.sim.trace(), [](const std::string& l) { return l.starts_with("open_with"); }));
}

TEST(NotificationCommands, NotifyShowsTheToast) {
  FakeHost host;
  // Unknown option keys such as "unknown" are ignored. The lambda only builds an empty array value
  // for that key.
  EXPECT_EQ(host.call("plugin:notification|notify",
                      {{"options", {{"title", "Stand-up <now>"}, {"body", "Tom & Ann's \"room\""}, {"sound", "Mail"},
                                    {"icon", "icon.png"}, {"unknown", [] { return json::Json::array(); }()}}}}),
            "ok null");
  ASSERT_EQ(host.sim.notifications().size(), 1u);
  const auto shown = host.sim.notifications()[0];
  EXPECT_EQ(shown.notification, (platform::DesktopNotification{"example.quorvanta", "Stand-up <now>",
                                                               "Tom & Ann's \"room\"", "icon.png", "Mail"}));
  EXPECT_EQ(shown.toast_app_id, "example.quorvanta");
  // In the toast, the title and body have &, <, >, ' and " escaped. The second text element stays
  // empty, and the Mail sound becomes an audio source.
  EXPECT_EQ(shown.toast_xml,
            "<toast duration=\"short\" >\n"
            "                <visual>\n"
            "                    <binding template=\"ToastGeneric\">\n"
            "                        \n"
            "                        <text id=\"1\">Stand-up &lt;now&gt;</text><text id=\"2\"></text>"
            "<text id=\"3\">Tom &amp; Ann&apos;s &quot;room&quot;</text>\n"
            "                        \n"
            "                    </binding>\n"
            "                </visual>\n"
            "                <audio src=\"ms-winsoundevent:Notification.Mail\" />\n"
            "                \n"
            "            </toast>");

  // Without a title the product name stands in; without a body the third text is empty.
  EXPECT_EQ(host.call("plugin:notification|notify", {{"options", json::Json::object()}}), "ok null");
  // The second notification is stored after the first, so index 1 is the one without a title.
  ASSERT_EQ(host.sim.notifications().size(), 2u);
  EXPECT_EQ(host.sim.notifications()[1].notification.title, "Quorvanta");
  EXPECT_NE(host.sim.notifications()[1].toast_xml.find(
                R"(<text id="1">Quorvanta</text><text id="2"></text><text id="3"></text>)"),
            std::string::npos);
  // With no sound given, the audio element is the silent one.
  EXPECT_NE(host.sim.notifications()[1].toast_xml.find(R"(<audio silent="true" />)"), std::string::npos);

  // A desktop that refuses the notification changes nothing for the page.
  host.sim.inject_failure(Failure::Notify);
  // A refused desktop notification still answers null, and nothing is recorded.
  EXPECT_EQ(host.call("plugin:notification|notify", {{"options", {{"title", "x"}}}}), "ok null");
  EXPECT_EQ(host.sim.notifications().size(), 2u);
}

// Every failure inside the options is reported under the key `options` with the inner reason.
// Numeric ids must fit in a signed 32-bit value, and extra must be a map.
TEST(NotificationCommands, ArgumentsAndAnswers) {
  FakeHost host;
  const std::pair<json::Json, std::string> cases[] = {
      {json::Json::object(), "invalid args `options` for command `notify`: command notify missing required key options"},
      {{{"options", "hello"}}, "invalid args `options` for command `notify`: invalid type: string \"hello\", expected struct NotificationData"},
      {{{"options", {{"title", 5}}}}, "invalid args `options` for command `notify`: invalid type: integer `5`, expected a string"},
      {{{"options", {{"id", 4294967295u}}}}, "invalid args `options` for command `notify`: invalid value: integer `4294967295`, expected i32"},
      {{{"options", {{"silent", "yes"}}}}, "invalid args `options` for command `notify`: invalid type: string \"yes\", expected a boolean"},
      {{{"options", {{"inboxLines", {"a", 1}}}}}, "invalid args `options` for command `notify`: invalid type: integer `1`, expected a string"},
      {{{"options", {{"extra", 1}}}}, "invalid args `options` for command `notify`: invalid type: integer `1`, expected a map"},
  };
  for (const auto& [body, text] : cases) EXPECT_EQ(host.call("plugin:notification|notify", body), error(text)) << body.dump();
  EXPECT_TRUE(host.sim.notifications().empty());
  // Many optional fields, including a null title, a schedule, attachments and extra, are accepted
  // together.
  EXPECT_EQ(host.call("plugin:notification|notify",
                      {{"options", {{"id", -3}, {"title", nullptr}, {"schedule", {{"at", "x"}}}, {"inboxLines", {"a"}},
                                    {"attachments", {{{"id", "a"}}}}, {"extra", {{"k", 1}}}, {"ongoing", true}}}}),
            "ok null");
  // Permission is always reported as granted here.
  EXPECT_EQ(host.call("plugin:notification|request_permission", json::Json::object()), "ok \"granted\"");
  EXPECT_EQ(host.call("plugin:notification|is_permission_granted", json::Json::object()), "ok true");
  // Granted, but without a handler on this desktop.
  EXPECT_EQ(host.call("plugin:notification|show", json::Json::object()), error("Command show not found"));
  EXPECT_EQ(host.call("plugin:notification|notify", {{"options", {{"title", "x"}}}}, "settings"),
            error("Command plugin:notification|notify not allowed by ACL"));
  // The same host over http is not one of the granted origins.
  EXPECT_EQ(host.call("plugin:notification|notify", {{"options", {{"title", "x"}}}}, "main", "http://app.quorvanta.example/"),
            error("Command plugin:notification|notify not allowed by ACL"));
}

// toast_audio gives the silent element for no sound, and nothing at all for "Default". Alarm and
// Call names use the Looping path. Names are case-sensitive, and an unlisted name such as
// "Alarm11" falls back to silent.
TEST(NotificationToast, SoundsTemplateAndIdentifier) {
  const std::pair<std::optional<std::string>, std::string> sounds[] = {
      {std::nullopt, R"(<audio silent="true" />)"},
      {"Default", ""},
      {"IM", R"(<audio src="ms-winsoundevent:Notification.IM" />)"},
      {"SMS", R"(<audio src="ms-winsoundevent:Notification.SMS" />)"},
      {"Alarm3", R"(<audio src="ms-winsoundevent:Notification.Looping.Alarm3" />)"},
      {"Call10", R"(<audio src="ms-winsoundevent:Notification.Looping.Call10" />)"},
      {"mail", R"(<audio silent="true" />)"},
      {"Alarm11", R"(<audio silent="true" />)"},
  };
  for (const auto& [sound, element] : sounds) EXPECT_EQ(platform::toast_audio(sound), element) << sound.value_or("-");
  platform::DesktopNotification n;
  // The second argument selects the template: 6 gives ToastText04 and 10 gives ToastGeneric.
  EXPECT_NE(platform::toast_xml(n, 6).find(R"(<binding template="ToastText04">)"), std::string::npos);
  EXPECT_NE(platform::toast_xml(n, 10).find(R"(<binding template="ToastGeneric">)"), std::string::npos);
  EXPECT_EQ(platform::toast_app_id(n), R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)");

  // The app id is left out only for the two Windows-style build output folders that end exactly in
  // target\release or target\debug. "releases" and the forward-slash path keep it.
  const std::pair<const char*, bool> dirs[] = {
      {R"(C:\src\client\target\release)", false}, {R"(C:\src\client\target\debug)", false},
      {R"(C:\Program Files\Quorvanta)", true},     {"/opt/quorvanta/target/release", true},
      {R"(C:\target\releases)", true},
  };
  for (const auto& [dir, with_id] : dirs) {
    // No title is given, so the product name fills it.
    auto shown = desktop_notification({}, "Quorvanta", "example.quorvanta", dir);
    EXPECT_EQ(shown.app_id.has_value(), with_id) << dir;
    EXPECT_EQ(shown.title, "Quorvanta");
  }
}

TEST(LinkAndNotificationScripts, InstalledInServiceOrderInEveryWebview) {
  FakeHost host;
  // The shell and opener scripts are wrapped with function_scope before comparison. The
  // notification plugin's own script already arrives wrapped in a self-invoking function.
  const std::string shell = scripts::function_scope(scripts::shell_open_links_script());
  const std::string opener = scripts::function_scope(scripts::opener_open_links_script());
  const auto notification = host.app()->plugin("notification")->page_scripts();
  ASSERT_EQ(notification.size(), 1u);
  // The notification script must arrive wrapped, with no "__TEMPLATE_windows__" text left and with
  // "!true" present.
  EXPECT_TRUE(notification[0].starts_with("(function () { ")) << notification[0];
  EXPECT_TRUE(notification[0].ends_with(" })();"));
  EXPECT_EQ(notification[0].find("__TEMPLATE_windows__"), std::string::npos);
  EXPECT_NE(notification[0].find("!true"), std::string::npos);

  config::WindowSettings settings;
  settings.label = "meeting-7";
  // The window is created after the application is built, so the simulated window records exactly
  // what the application injects into it.
  ASSERT_TRUE(host.app()->create_window(settings));
  const auto scripts = host.sim.window("meeting-7")->document_start_scripts;
  ASSERT_GE(scripts.size(), 3u);
  // Only the last three document-start scripts are compared, because other scripts come before
  // them.
  const std::vector<std::string> last(scripts.end() - 3, scripts.end());
  EXPECT_EQ(last, (std::vector<std::string>{shell, opener, notification[0]}));

  // Without interception the opener has no page script, so a window would receive only the shell
  // and notification scripts.
  FakeHost without(/*intercept=*/false);
  EXPECT_TRUE(without.app()->plugin("opener")->page_scripts().empty());
}

}  // namespace
}  // namespace sorvik::services
