// The tray commands as pages call them, on the simulated notification area:
// the web client's road to redraw "main-tray", and what a refused call leaves.
#include <gtest/gtest.h>

#include "sorvik/runtime/tray.hpp"
#include "sorvik/services/image/image.hpp"
#include "tests/support/sim_app.hpp"

namespace sorvik::testing {
namespace {

// "main-tray" as the client's setup makes it.
void add_main_tray(SimApp& s) {
  // The builder is filled in step by step and then consumed by build_tray. Left click is set to
  // not open the menu, which later tests override or compare against.
  TrayBuilder builder = new_tray_builder();
  set_tray_id(builder, "main-tray");
  // The simulated app is expected to have a default window icon, because it is dereferenced
  // without a check.
  set_tray_icon(builder, *s.app->default_window_icon());
  set_tray_tooltip(builder, "Quorvanta");
  set_show_menu_on_left_click(builder, false);
  // A failing ASSERT here returns only from this helper and marks the test as failed.
  ASSERT_TRUE(build_tray(std::move(builder), *s.app));
}

// Copies the pixel bytes into a vector so they can be compared with byte arrays read from JSON.
std::vector<std::uint8_t> bytes_of(const Image& image) { return {image.pixels.begin(), image.pixels.end()}; }

TEST(TrayCommands, WebClientRedrawsMainTray) {
  SimApp s;
  add_main_tray(s);
  auto rid = s.id_of(s.call("main", "plugin:tray|get_by_id", {{"id", "main-tray"}}));
  EXPECT_EQ(s.call("meeting-1", "plugin:tray|get_by_id", {{"id", "main-tray"}}), ok(rid));
  EXPECT_EQ(s.call("main", "plugin:tray|get_by_id", {{"id", "Main-Tray"}}), ok(nullptr));
  EXPECT_EQ(s.call("main", "plugin:tray|get_by_id", {{"id", "other"}}), ok(nullptr));

  // The icon with a red dot, made from the default icon's pixels.
  auto icon = s.id_of(s.call("main", "plugin:app|default_window_icon"));
  // A reply text starts with "ok ", so substr(3) leaves the JSON array of the icon's RGBA bytes.
  auto rgba = json::Json::parse(s.call("main", "plugin:image|rgba", {{"rid", icon}}).substr(3));
  // For a 32-pixel-wide image, (0 * 32 + 31) * 4 = 124 is the red byte of the top-right pixel, and
  // 125 is its green byte.
  rgba[(0 * 32 + 31) * 4] = 255;
  rgba[(0 * 32 + 31) * 4 + 1] = 0;
  // The new image needs 32 × 32 × 4 = 4096 bytes, which is the length of the edited array.
  auto dotted = s.id_of(s.call("main", "plugin:image|new", {{"rgba", rgba}, {"width", 32}, {"height", 32}}));
  EXPECT_EQ(s.call("main", "plugin:tray|set_icon", {{"rid", rid}, {"icon", dotted}}), ok(nullptr));
  EXPECT_EQ(s.call("main", "plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", "Quorvanta — 3 unread"}}), ok(nullptr));

  // Reads back the simulated notification area to show that the page's calls reached the platform.
  auto tray = s.sim.tray("main-tray");
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->icon);
  EXPECT_EQ(tray->icon->width, 32u);
  // Every byte is compared, so the edited pixel arrived exactly as sent.
  EXPECT_EQ(bytes_of(*tray->icon), rgba.get<std::vector<std::uint8_t>>());
  EXPECT_EQ(tray->tooltip_shown, "Quorvanta — 3 unread");

  // Null clears the icon. A null tooltip clears the stored tooltip, which is checked apart from
  // tooltip_shown.
  EXPECT_EQ(s.call("main", "plugin:tray|set_icon", {{"rid", rid}, {"icon", nullptr}}), ok(nullptr));
  EXPECT_FALSE(s.sim.tray("main-tray")->icon);
  EXPECT_EQ(s.call("main", "plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", nullptr}}), ok(nullptr));
  EXPECT_FALSE(s.sim.tray("main-tray")->tooltip);
}

TEST(TrayCommands, RefusedIconLeavesTheIconAsItWas) {
  SimApp s;
  add_main_tray(s);
  auto rid = s.id_of(s.call("main", "plugin:tray|get_by_id", {{"id", "main-tray"}}));
  // Four bytes for a 2×2 image, which needs 16.
  auto short_image = s.id_of(s.call("main", "plugin:image|new", R"({"rgba":[1,2,3,4],"width":2,"height":2})"));
  // 65536 × 65536 × 4 is 2^34: in 32 bits it would wrap to 0 and pass an empty list.
  auto wrapping = s.id_of(s.call("main", "plugin:image|new", R"({"rgba":[],"width":65536,"height":65536})"));
  // Each form is refused: an image with too few bytes, one whose size only matches after wrapping,
  // a file path, a list of encoded bytes and raw RGBA with 3 bytes where a 1×1 image needs 4.
  const json::Json refused[] = {
      short_image,
      wrapping,
      "C:\\icons\\tray.png",
      json::Json::array({137, 80, 78, 71}),
      {{"rgba", {0, 0, 0}}, {"width", 1}, {"height", 1}},
  };
  // After every refusal the tray still shows the default icon's bytes, so a failed set_icon does
  // not clear or partly change the icon.
  for (const auto& icon : refused) {
    auto reply = s.call("main", "plugin:tray|set_icon", {{"rid", rid}, {"icon", icon}});
    EXPECT_TRUE(reply.starts_with("error ")) << icon.dump() << " " << reply;
    auto tray = s.sim.tray("main-tray");
    ASSERT_TRUE(tray && tray->icon);
    EXPECT_EQ(bytes_of(*tray->icon), std::vector<std::uint8_t>(icon_pixels.begin(), icon_pixels.end())) << icon.dump();
  }
  // A path names a file that this build cannot decode, whatever the file is.
  EXPECT_EQ(s.call("main", "plugin:tray|set_icon", {{"rid", rid}, {"icon", "x.png"}}),
            error("images cannot be decoded from a file path: this build has no PNG or ICO image decoding"));
  // An image's id is no tray's id.
  EXPECT_EQ(s.call("main", "plugin:tray|set_icon", {{"rid", short_image}, {"icon", nullptr}}),
            error("The resource id " + std::to_string(short_image) + " is invalid."));
}

TEST(TrayCommands, LongTooltipShowsItsFirst127Units) {
  SimApp s;
  add_main_tray(s);
  auto rid = s.id_of(s.call("main", "plugin:tray|get_by_id", {{"id", "main-tray"}}));
  // A 200-unit tooltip is cut to 127 units when shown. The call itself still succeeds.
  EXPECT_EQ(s.call("main", "plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", std::string(200, 'q')}}), ok(nullptr));
  EXPECT_EQ(s.sim.tray("main-tray")->tooltip_shown, std::string(127, 'q'));
}

TEST(TrayCommands, ImageArgumentForms) {
  SimApp s;
  // The one error text for any value that fits none of the four forms.
  const char* no_variant = "data did not match any variant of untagged enum JsImage";
  using services::image::read_js_image;
  // In this table a string is a path, an array of integers from 0 to 255 (even empty) is bytes, an
  // integer from 0 to 4294967295 is a resource id, and an object with rgba, width and height is
  // raw pixels. Values out of range, fractional values, a missing height, a negative width, true
  // and null fit no form.
  const std::pair<const char*, std::string> cases[] = {
      {R"("C:\\a.png")", "path"},
      {"[137,80,78,71]", "bytes"},
      {"[]", "bytes"},
      {"7", "resource"},
      {"4294967295", "resource"},
      {R"({"rgba":[1,2,3,4],"width":1,"height":1})", "rgba"},
      {"-1", no_variant},
      {"4294967296", no_variant},
      {"1.5", no_variant},
      {"[1,256]", no_variant},
      {"[-1]", no_variant},
      {R"({"rgba":[1,2,3,4],"width":1})", no_variant},
      {R"({"rgba":[300],"width":1,"height":1})", no_variant},
      {R"({"rgba":[1],"width":-1,"height":1})", no_variant},
      {"true", no_variant},
      {"null", no_variant},
  };
  // The names follow the variant's alternatives in order, because index() selects the name.
  const char* forms[] = {"path", "bytes", "resource", "rgba"};
  for (const auto& [text, expected] : cases) {
    auto read = read_js_image(json::Json::parse(text));
    EXPECT_EQ(read ? std::string(forms[read->index()]) : read.error().text(), expected) << text;
  }
  add_main_tray(s);
  auto rid = s.id_of(s.call("main", "plugin:tray|get_by_id", {{"id", "main-tray"}}));
  // When read_js_image fails inside a command, the same text is reported as invalid args for
  // `icon`.
  EXPECT_EQ(s.call("main", "plugin:tray|set_icon", {{"rid", rid}, {"icon", -1}}),
            error(std::string("invalid args `icon` for command `set_icon`: ") + no_variant));
  // Raw pixels of the right size are taken at once.
  EXPECT_EQ(s.call("main", "plugin:tray|set_icon", {{"rid", rid}, {"icon", {{"rgba", {9, 8, 7, 6}}, {"width", 1}, {"height", 1}}}}),
            ok(nullptr));
  // The four raw bytes become the tray's pixels with no change.
  EXPECT_EQ(bytes_of(*s.sim.tray("main-tray")->icon), (std::vector<std::uint8_t>{9, 8, 7, 6}));
}

TEST(TrayCommands, NewRemoveAndTakenIdentifiers) {
  SimApp s;
  add_main_tray(s);
  EXPECT_EQ(s.call("main", "plugin:tray|new", R"({"options":{"id":"main-tray"},"handler":"__CHANNEL__:5"})"),
            error("a tray icon with the id `main-tray` already exists"));
  EXPECT_EQ(s.sim.trays().size(), 1u);

  // new replies with a pair: the resource id first, then the tray's identifier.
  auto made = s.call("main", "plugin:tray|new",
                     R"({"options":{"id":"extra","tooltip":"Extra","icon":{"rgba":[1,2,3,4],"width":1,"height":1}},
                         "handler":"__CHANNEL__:5"})");
  ASSERT_TRUE(made.starts_with("ok ")) << made;
  auto pair = json::Json::parse(made.substr(3));
  EXPECT_EQ(pair[1], "extra");
  EXPECT_EQ(s.call("main", "plugin:tray|get_by_id", {{"id", "extra"}}), ok(pair[0]));
  auto extra = s.sim.tray("extra");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->tooltip_shown, "Extra");
  // With no left-click option given, a tray made by a page opens its menu on left click, unlike
  // the one add_main_tray builds.
  EXPECT_TRUE(extra->show_menu_on_left_click);

  // Input on the new icon reaches the page's channel.
  s.sim.tray_click("extra", platform::TrayEvent::Button::Left);
  s.sim.run_until_idle();
  auto scripts = s.sim.window("main")->evaluated_scripts;
  EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& script) {
    return script.find("\"type\":\"Click\"") != std::string::npos && script.find("\"id\":\"extra\"") != std::string::npos;
  }));

  // The menu's kind must be a known one. "MenuItem" is refused before any tray is made.
  EXPECT_EQ(s.call("main", "plugin:tray|new", R"({"options":{"menu":[1,"MenuItem"]},"handler":"__CHANNEL__:5"})"),
            error("unexpected menu item kind"));
  // Removing an unknown id is an error, while get_by_id gives null for one.
  EXPECT_EQ(s.call("main", "plugin:tray|remove_by_id", {{"id", "nothing"}}),
            error("Can't find a tray associated with this id: nothing"));
  EXPECT_EQ(s.call("main", "plugin:tray|remove_by_id", {{"id", "extra"}}), ok(nullptr));
  // The simulated tray is kept but marked removed, and the id no longer resolves.
  EXPECT_TRUE(s.sim.tray("extra")->removed);
  EXPECT_EQ(s.call("main", "plugin:tray|get_by_id", {{"id", "extra"}}), ok(nullptr));
}

TEST(TrayCommands, NewReadsBothSpellingsOfTheLeftClickMenu) {
  // Each row adds an options fragment after the menu and gives the left-click setting it should
  // produce.
  struct Row {
    const char* options;
    bool on_left;
  } rows[] = {
      {"", true},
      {R"(,"menuOnLeftClick":false)", false},
      {R"(,"menuOnLeftClick":true)", true},
      {R"(,"showMenuOnLeftClick":false)", false},
      {R"(,"menuOnLeftClick":null)", true},
      // The newer name decides, in whichever order the two stand.
      {R"(,"menuOnLeftClick":false,"showMenuOnLeftClick":true)", true},
      {R"(,"showMenuOnLeftClick":false,"menuOnLeftClick":true)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    SimApp s;
    // A real menu is made first, so a left press has something to open.
    auto menu = s.call("main", "plugin:menu|new", R"({"kind":"Menu","options":{"items":[{"text":"A"}]}})");
    ASSERT_TRUE(menu.starts_with("ok ")) << menu;
    // The reply's first element is the menu's resource id, written back as JSON text into the tray
    // options.
    const std::string rid = json::Json::parse(menu.substr(3))[0].dump();
    const std::string body =
        R"({"options":{"id":"page-tray","menu":[)" + rid + R"(,"Menu"])" + row.options + R"(},"handler":"__CHANNEL__:5"})";
    auto made = s.call("main", "plugin:tray|new", body.c_str());
    ASSERT_TRUE(made.starts_with("ok ")) << made;
    EXPECT_EQ(s.sim.tray("page-tray")->show_menu_on_left_click, row.on_left);
    // open_tray_menu names the tray whose menu is open, or gives nullopt when none opened.
    s.sim.tray_press("page-tray", platform::TrayEvent::Button::Left);
    s.sim.run_until_idle();
    EXPECT_EQ(s.sim.open_tray_menu(), row.on_left ? std::optional<std::string>("page-tray") : std::nullopt);
  }
  SimApp s;
  // A value of the wrong type is refused in the options as a whole, with the decoder's type
  // message.
  EXPECT_EQ(s.call("main", "plugin:tray|new", R"({"options":{"menuOnLeftClick":"yes"},"handler":"__CHANNEL__:5"})"),
            error("invalid args `options` for command `new`: invalid type: string \"yes\", expected a boolean"));
}

TEST(TrayCommands, OtherSettersCheckTheirArguments) {
  SimApp s;
  add_main_tray(s);
  auto rid = s.id_of(s.call("main", "plugin:tray|get_by_id", {{"id", "main-tray"}}));
  // The setters in this table take null to clear. A missing required key and an id that names no
  // resource each give their own error.
  const std::tuple<const char*, json::Json, std::string> cases[] = {
      {"set_visible", {{"rid", rid}, {"visible", false}}, ok(nullptr)},
      {"set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", true}}, ok(nullptr)},
      {"set_title", {{"rid", rid}, {"title", "T"}}, ok(nullptr)},
      {"set_temp_dir_path", {{"rid", rid}, {"path", nullptr}}, ok(nullptr)},
      {"set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}, ok(nullptr)},
      {"set_menu", {{"rid", rid}, {"menu", nullptr}}, ok(nullptr)},
      {"set_visible", {{"rid", rid}},
       error("invalid args `visible` for command `set_visible`: command set_visible missing required key visible")},
      {"set_title", {{"rid", 12}, {"title", "T"}}, error("The resource id 12 is invalid.")},
  };
  for (const auto& [command, body, expected] : cases)
    EXPECT_EQ(s.call("main", std::string("plugin:tray|") + command, body), expected) << command;
  // The loop's calls left their mark: hidden, left click now opens the menu (add_main_tray had
  // turned it off), and no menu.
  auto tray = s.sim.tray("main-tray");
  EXPECT_FALSE(tray->visible);
  EXPECT_TRUE(tray->show_menu_on_left_click);
  EXPECT_FALSE(tray->menu);
}

}  // namespace
}  // namespace sorvik::testing
