/*
 * Checks the window settings reader: its defaults, the full list of accepted key spellings, and a
 * large table of JSON inputs with their expected results or exact error texts. The local read
 * helper parses text and passes the JSON value to read_window_settings, returning the parse error
 * itself when the text is not valid JSON. kSpellings is shared by the spelling test and
 * unknown_text, so the expected unknown-field message changes whenever the accepted spellings do.
 * Each table row either names an error or supplies a check that runs on the successful result.
 */
#include "sorvik/config/window_settings.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace cfg = sorvik::config;
namespace sj = sorvik::json;

namespace {

// Every accepted key spelling, in the order the unknown-field text lists them.
constexpr std::string_view kSpellings[] = {
    "label", "create", "url", "user-agent", "userAgent", "drag-drop-enabled", "dragDropEnabled", "center", "x", "y",
    "width", "height", "min-width", "minWidth", "min-height", "minHeight", "max-width", "maxWidth", "max-height",
    "maxHeight", "prevent-overflow", "preventOverflow", "resizable", "maximizable", "minimizable", "closable", "title",
    "fullscreen", "focus", "focusable", "transparent", "maximized", "visible", "decorations", "always-on-bottom",
    "alwaysOnBottom", "always-on-top", "alwaysOnTop", "visible-on-all-workspaces", "visibleOnAllWorkspaces",
    "content-protected", "contentProtected", "skip-taskbar", "skipTaskbar", "windowClassname", "theme",
    "title-bar-style", "titleBarStyle", "traffic-light-position", "trafficLightPosition", "hidden-title",
    "hiddenTitle", "accept-first-mouse", "acceptFirstMouse", "tabbing-identifier", "tabbingIdentifier",
    "additional-browser-args", "additionalBrowserArgs", "shadow", "window-effects", "windowEffects", "incognito",
    "parent", "proxy-url", "proxyUrl", "zoom-hotkeys-enabled", "zoomHotkeysEnabled", "browser-extensions-enabled",
    "browserExtensionsEnabled", "use-https-scheme", "useHttpsScheme", "devtools", "background-color",
    "backgroundColor", "background-throttling", "backgroundThrottling", "javascript-disabled", "javascriptDisabled",
    "allow-link-preview", "allowLinkPreview", "disable-input-accessory-view", "disableInputAccessoryView",
    "disable_input_accessory_view", "data-directory", "dataDirectory", "data-store-identifier",
    "dataStoreIdentifier", "scroll-bar-style", "scrollBarStyle"};

// Builds the full unknown-field message: the offending name, then every spelling in backquotes
// separated by comma and space, with no comma before the first. For example it starts "unknown
// field `Label`, expected one of `label`, `create`".
std::string unknown_text(std::string_view name) {
  std::string text = "unknown field `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < std::size(kSpellings); ++i) text += (i ? ", `" : "`") + std::string(kSpellings[i]) + "`";
  return text;
}

sorvik::Result<cfg::WindowSettings> read(std::string_view text) {
  auto json = sj::parse(text);
  // A JSON syntax error is returned unchanged, so it can only be told apart from a reader error by
  // its text.
  if (!json) return std::unexpected(json.error());
  return cfg::read_window_settings(*json);
}

TEST(WindowSettings, EmptyObjectGivesTheDefaults) {
  auto s = read("{}");
  ASSERT_TRUE(s) << s.error().text();
  // Comparing with a default-constructed value shows the reader adds nothing beyond the struct's
  // own defaults; the member checks below then pin those defaults.
  EXPECT_EQ(*s, cfg::WindowSettings{});
  EXPECT_EQ(s->label, "main");
  EXPECT_EQ(s->url, (cfg::WebviewUrl{cfg::WebviewUrl::Kind::App, "index.html"}));
  EXPECT_EQ(s->title, "Sorvik App");
  EXPECT_EQ(s->width, 800);
  EXPECT_EQ(s->height, 600);
  // These flags default to on; flipping any default breaks one of these loops.
  for (bool on : {s->create, s->focus, s->focusable, s->visible, s->decorations, s->resizable, s->maximizable,
                  s->minimizable, s->closable, s->drag_drop_enabled, s->shadow, s->allow_link_preview})
    EXPECT_TRUE(on);
  for (bool off : {s->center, s->fullscreen, s->transparent, s->maximized, s->always_on_bottom, s->always_on_top,
                   s->visible_on_all_workspaces, s->content_protected, s->skip_taskbar, s->hidden_title,
                   s->accept_first_mouse, s->incognito, s->zoom_hotkeys_enabled, s->browser_extensions_enabled,
                   s->use_https_scheme, s->javascript_disabled, s->disable_input_accessory_view})
    EXPECT_FALSE(off);
  // Optional members start absent; any one being set fails this single check.
  EXPECT_FALSE(s->x || s->y || s->min_width || s->max_height || s->theme || s->parent || s->proxy_url ||
               s->devtools || s->background_color || s->data_store_identifier || s->window_effects);
  EXPECT_EQ(s->title_bar_style, cfg::TitleBarStyle::Visible);
  EXPECT_EQ(s->scroll_bar_style, cfg::ScrollBarStyle::Default);
}

TEST(WindowSettings, AcceptsEightyNineSpellings) {
  // The shape's spellings must match kSpellings in both count and order, since the unknown-field
  // text lists them in this order.
  auto listed = sj::all_spellings(cfg::window_settings_shape());
  ASSERT_EQ(listed.size(), std::size(kSpellings));
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], kSpellings[i]);
  // Each spelling reads into its own key.
  for (auto spelling : kSpellings) {
    // The value {"bad": 0} fits no key, so the read must fail. The failure must come from the
    // value rather than from an unknown-field error, which shows the spelling was recognised.
    auto s = read("{\"" + std::string(spelling) + "\": {\"bad\": 0}}");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text().find("unknown field"), std::string::npos) << spelling << ": " << s.error().text();
  }
}

using Check = std::function<void(const cfg::WindowSettings&)>;

struct WindowCase {
  const char* json;
  std::string error;  // empty: the read succeeds and `check` runs
  // Every success row supplies a check, because calling an empty std::function throws
  // std::bad_function_call.
  Check check = nullptr;
};

// Builds an expected colour with alpha defaulting to 255, as rows with three components read. In
// the hex rows, #fA0 doubles each digit to ff, AA, 00, giving 255, 170, 0; 102030 needs no # and
// gives 16, 32, 48; #10203040 adds alpha 0x40, which is 64.
cfg::Color rgba(int r, int g, int b, int a = 255) {
  return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), std::uint8_t(a)};
}

// The address rows show the kinds. A non-http scheme such as mailto stays a custom protocol, and a
// schemeless text is an app path. http and https addresses become External, normalised with a
// lower-case scheme and host and a trailing slash on an empty path. Numbers and null match no
// address form.
TEST(WindowSettings, ReaderTable) {
  // Reported for hex texts whose digit count, after an optional leading #, is not 3, 6 or 8. For
  // example #12345 has five digits and a lone # has none.
  const std::string hex_length =
      "Invalid hex color length, must be either 3, 6 or 8, for example: #fff, #ffffff, or #ffffffff";
  // Reported for every colour that is neither a hex string nor a well-formed tuple or object:
  // two-element arrays, components above 255 or with fractions, an object without alpha, or a
  // boolean. Hex strings with a bad length or digit report their own specific text instead.
  const std::string no_color = "data did not match any variant of untagged enum InnerColor";
  // Reported when prevent-overflow is neither a boolean nor an object with both width and height,
  // as with a width-only object or a string.
  const std::string no_overflow = "data did not match any variant of untagged enum PreventOverflowConfig";
  using K = cfg::WebviewUrl::Kind;
  // Keys are case-sensitive and duplicate-checked across spellings, and the error names the
  // camelCase spelling even when the snake_case and kebab-case forms collide. When a row holds a
  // type error on width followed by an unknown Label, the type error is reported. Only objects are
  // accepted at the top level.
  const WindowCase cases[] = {
      // Keys: spellings, duplicates across them, case, unknown names.
      {R"({"min-width": 100, "user-agent": "UA", "disable_input_accessory_view": true})", "",
       [](auto& s) {
         // min-width, user-agent and the one snake_case spelling land in the same fields as their
         // camelCase forms.
         EXPECT_EQ(s.min_width, 100);
         EXPECT_EQ(s.user_agent, "UA");
         EXPECT_TRUE(s.disable_input_accessory_view);
       }},
      {R"({"min-width": 1, "minWidth": 2})", "duplicate field `minWidth`"},
      {R"({"minWidth": 1, "minWidth": 2})", "duplicate field `minWidth`"},
      {R"({"min-width": 1, "min-width": 2})", "duplicate field `minWidth`"},
      {R"({"disable_input_accessory_view": true, "disable-input-accessory-view": true})",
       "duplicate field `disableInputAccessoryView`"},
      {R"({"Label": "x"})", unknown_text("Label")},
      {R"({"label": "x", "Title": "y"})", unknown_text("Title")},
      {R"({"width": "800", "Label": 1})", "invalid type: string \"800\", expected f64"},
      // Plain types.
      {R"({"title": null})", "invalid type: null, expected a string"},
      {R"({"visible": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"height": true})", "invalid type: boolean `true`, expected f64"},
      {R"({"x": null, "y": 2.5, "width": 1024})", "",
       [](auto& s) {
         // A null x leaves the optional position absent, while y keeps its fraction, since
         // positions and sizes read as f64.
         EXPECT_FALSE(s.x);
         EXPECT_EQ(s.y, 2.5);
         EXPECT_EQ(s.width, 1024);
       }},
      {R"({"devtools": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"parent": 7})", "invalid type: integer `7`, expected a string"},
      {"[]", "invalid type: sequence, expected struct WindowSettings"},
      {"null", "invalid type: null, expected struct WindowSettings"},
      // Window address.
      {R"({"url": "mailto:someone@quorvanta.example"})", "",
       [](auto& s) { EXPECT_EQ(s.url, (cfg::WebviewUrl{K::CustomProtocol, "mailto:someone@quorvanta.example"})); }},
      {R"({"url": "meetingroom/1"})", "",
       [](auto& s) { EXPECT_EQ(s.url, (cfg::WebviewUrl{K::App, "meetingroom/1"})); }},
      {R"({"url": "HTTPS://App.Quorvanta.example/meetingroom/7"})", "",
       [](auto& s) { EXPECT_EQ(s.url, (cfg::WebviewUrl{K::External, "https://app.quorvanta.example/meetingroom/7"})); }},
      {R"({"url": "http://localhost:3000"})", "",
       [](auto& s) { EXPECT_EQ(s.url, (cfg::WebviewUrl{K::External, "http://localhost:3000/"})); }},
      {R"({"url": 5})", "data did not match any variant of untagged enum WebviewUrlDeserializer"},
      {R"({"url": null})", "data did not match any variant of untagged enum WebviewUrlDeserializer"},
      // Theme and title-bar style ignore case; unknown texts fall back.
      {R"({"theme": "DARK"})", "", [](auto& s) { EXPECT_EQ(s.theme, cfg::Theme::Dark); }},
      {R"({"theme": "blue"})", "", [](auto& s) { EXPECT_EQ(s.theme, cfg::Theme::Light); }},
      {R"({"theme": null})", "", [](auto& s) { EXPECT_FALSE(s.theme); }},
      {R"({"theme": 1})", "invalid type: integer `1`, expected a string"},
      {R"({"titleBarStyle": "Overlay"})", "", [](auto& s) { EXPECT_EQ(s.title_bar_style, cfg::TitleBarStyle::Overlay); }},
      {R"({"title-bar-style": "TRANSPARENT"})", "",
       [](auto& s) { EXPECT_EQ(s.title_bar_style, cfg::TitleBarStyle::Transparent); }},
      {R"({"titleBarStyle": "hidden"})", "", [](auto& s) { EXPECT_EQ(s.title_bar_style, cfg::TitleBarStyle::Visible); }},
      {R"({"titleBarStyle": null})", "invalid type: null, expected a string"},
      // Colours.
      {R"({"backgroundColor": "#fA0"})", "", [](auto& s) { EXPECT_EQ(s.background_color, rgba(255, 170, 0)); }},
      {R"({"backgroundColor": "102030"})", "", [](auto& s) { EXPECT_EQ(s.background_color, rgba(16, 32, 48)); }},
      {R"({"background-color": "#10203040"})", "",
       [](auto& s) { EXPECT_EQ(s.background_color, rgba(16, 32, 48, 64)); }},
      {R"({"backgroundColor": [1, 2, 3]})", "", [](auto& s) { EXPECT_EQ(s.background_color, rgba(1, 2, 3)); }},
      {R"({"backgroundColor": [1, 2, 3, 4]})", "", [](auto& s) { EXPECT_EQ(s.background_color, rgba(1, 2, 3, 4)); }},
      {R"({"backgroundColor": {"red": 1, "green": 2, "blue": 3, "alpha": 0}})", "",
       [](auto& s) { EXPECT_EQ(s.background_color, rgba(1, 2, 3, 0)); }},
      {R"({"backgroundColor": "#12345"})", hex_length},
      {R"({"backgroundColor": "#"})", hex_length},
      {R"({"backgroundColor": "#ggg"})",
       "Invalid hex color digit `g`, must be one of 0-9, a-f or A-F, for example: #fff, #ffffff, or #ffffffff"},
      {R"({"backgroundColor": [1, 2]})", no_color},
      {R"({"backgroundColor": [256, 0, 0]})", no_color},
      {R"({"backgroundColor": [1.5, 0, 0]})", no_color},
      {R"({"backgroundColor": {"red": 1, "green": 2, "blue": 3}})", no_color},
      {R"({"backgroundColor": true})", no_color},
      {R"({"backgroundColor": null})", "", [](auto& s) { EXPECT_FALSE(s.background_color); }},
      // Overflow guard.
      {R"({"preventOverflow": true})", "",
       [](auto& s) { EXPECT_EQ(s.prevent_overflow, cfg::PreventOverflow(true)); }},
      {R"({"prevent-overflow": {"width": 10, "height": 20}})", "",
       [](auto& s) { EXPECT_EQ(s.prevent_overflow, cfg::PreventOverflow(cfg::PreventOverflowMargin{10, 20})); }},
      {R"({"preventOverflow": {"width": 10}})", no_overflow},
      {R"({"preventOverflow": "yes"})", no_overflow},
      // Position and effects.
      {R"({"trafficLightPosition": {"x": 1, "y": 2}})", "",
       [](auto& s) { EXPECT_EQ(s.traffic_light_position, (cfg::Position{1, 2})); }},
      {R"({"trafficLightPosition": {"x": 1}})", "missing field `y`"},
      {R"({"trafficLightPosition": {"x": 1, "y": "2"}})", "invalid type: string \"2\", expected f64"},
      {R"({"windowEffects": {"effects": ["mica"], "state": "active", "radius": 4, "color": "#000"}})", "",
       [](auto& s) {
         ASSERT_TRUE(s.window_effects);
         EXPECT_EQ(s.window_effects->effects, std::vector<std::string>{"mica"});
         EXPECT_EQ(s.window_effects->state, "active");
         EXPECT_EQ(s.window_effects->radius, 4);
         // The effects colour goes through the same hex reader as the background colour, so #000
         // gives opaque black and #12 gives the hex-length error.
         EXPECT_EQ(s.window_effects->color, rgba(0, 0, 0));
       }},
      {R"({"windowEffects": {"radius": 4}})", "missing field `effects`"},
      {R"({"windowEffects": {"effects": ["mica"], "color": "#12"}})", hex_length},
      // Named choices.
      {R"({"backgroundThrottling": "suspend"})", "",
       [](auto& s) { EXPECT_EQ(s.background_throttling, cfg::BackgroundThrottling::Suspend); }},
      {R"({"backgroundThrottling": "never"})",
       "unknown variant `never`, expected one of `disabled`, `suspend`, `throttle`"},
      {R"({"scroll-bar-style": "fluentOverlay"})", "",
       [](auto& s) { EXPECT_EQ(s.scroll_bar_style, cfg::ScrollBarStyle::FluentOverlay); }},
      {R"({"scrollBarStyle": "Default"})", "unknown variant `Default`, expected `default` or `fluentOverlay`"},
      // Data store identifier: exactly 16 bytes.
      {R"({"dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})", "",
       [](auto& s) {
         // The identifier must be a 16-element array of u8: a three-element array fails on length,
         // 300 fails on range, and a string fails on type.
         ASSERT_TRUE(s.data_store_identifier);
         // Index 15 holds 255, the largest u8, so the top of the range reads back unchanged.
         EXPECT_EQ((*s.data_store_identifier)[15], 255);
       }},
      {R"({"dataStoreIdentifier": [1, 2, 3]})", "invalid length 3, expected an array of length 16"},
      {R"({"dataStoreIdentifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,300]})",
       "invalid value: integer `300`, expected u8"},
      {R"({"dataStoreIdentifier": "abc"})", "invalid type: string \"abc\", expected an array of length 16"},
      // Proxy address.
      {R"({"proxyUrl": "http://proxy.quorvanta.example:8080"})", "",
       [](auto& s) {
         ASSERT_TRUE(s.proxy_url);
         // The proxy address is normalised like window addresses and gains a trailing slash; an
         // unparsable one returns parse_url's own error text.
         EXPECT_EQ(s.proxy_url->href(), "http://proxy.quorvanta.example:8080/");
       }},
      {R"({"proxyUrl": "not a url"})", sorvik::url::parse_url("not a url").error().text()},
  };
  // In the choice rows, theme and title-bar style ignore case and fall back on unknown text, but
  // theme accepts null while title-bar style does not. Background throttling and scroll-bar style
  // are case-sensitive, so `Default` is rejected and `never` lists the valid variants.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = read(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << s.error().text();
      c.check(*s);
    } else {
      ASSERT_FALSE(s);
      // Errors are compared as whole texts, so any wording change in the reader shows up here.
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

}  // namespace
