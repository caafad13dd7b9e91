// The menu commands through the bridge, with the client's access tables, on
// an application over the simulated desktop.
#include <gtest/gtest.h>

#include "tests/support/sim_app.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/services/menu/accelerator.hpp"
#include "src/main/tray.hpp"

namespace sorvik::testing {
namespace {

using json::Json;

// [rid, id] of an ok reply.
Json reply_json(const std::string& reply) {
  // A reply without the "ok " prefix is recorded as a failure, with its text, and a default Json
  // is returned instead of being parsed. The three characters stripped are exactly that prefix, so
  // the rest is the JSON payload.
  EXPECT_TRUE(reply.starts_with("ok ")) << reply;
  return reply.starts_with("ok ") ? Json::parse(reply.substr(3)) : Json();
}

// Every call is made from the window labelled "main". made sends the new command and unwraps the
// reply into the [rid, id] pair. on sends any other menu command and returns the raw reply text,
// so tests can compare it with ok(...) or error(...).
struct MenuApp : SimApp {
  Json made(Json kind, Json options) {
    return reply_json(call("main", "plugin:menu|new", Json{{"kind", kind}, {"options", options}}));
  }
  std::string on(const char* command, Json body) { return call("main", std::string("plugin:menu|") + command, body); }
};

// body is taken by value, so a shared base such as {rid, kind} is left unchanged and can be reused
// with a different extra payload on each call.
Json with(Json body, Json extra) {
  body.update(extra);
  return body;
}

// Flattens an outline into space-separated "id:text" words, with "-" for each separator. For
// example, entries first/First and second/Second give "first:First second:Second". The space is
// only added before the second and later entries.
std::string spec_ids(const platform::MenuSpec& outline) {
  std::string out;
  for (const auto& entry : outline.entries) {
    if (!out.empty()) out += ' ';
    out += entry.kind == platform::MenuEntry::Kind::Separator ? "-" : entry.id + ":" + entry.text;
  }
  return out;
}

// The shape of each description chooses the kind: "checked" gives Check, nested "items" gives
// Submenu, plain text gives MenuItem, an "item" key gives Predefined, and an "icon" gives Icon.
TEST(MenuCommands, ItemDescriptionsBecomeTheirKinds) {
  MenuApp t;
  Json menu = t.made("Menu", Json::parse(R"({"id": "root", "items": [
      {"text": "A", "checked": true},
      {"text": "B", "items": [{"text": "inner"}]},
      {"text": "C"},
      {"item": "Copy"},
      {"item": "Separator"},
      {"text": "D", "icon": {"rgba": [1, 2, 3, 4], "width": 1, "height": 1}}]})"));
  ASSERT_EQ(menu[1], "root");
  // Each listed child is [rid, id, kind], so index 0 is the resource id and index 2 is the kind.
  Json listed = reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}));
  ASSERT_EQ(listed.size(), 6u);
  const char* kinds[] = {"Check", "Submenu", "MenuItem", "Predefined", "Predefined", "Icon"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(listed[i][2], kinds[i]) << i;
  // The predefined Copy item's text includes the "&" mnemonic marker.
  EXPECT_EQ(t.on("text", {{"rid", listed[3][0]}, {"kind", "Predefined"}}), ok("&Copy"));
  EXPECT_EQ(t.on("is_checked", {{"rid", listed[0][0]}}), ok(true));
  // Listed again: new resource ids, and both stay valid.
  Json again = reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}));
  EXPECT_NE(again[2][0], listed[2][0]);
  EXPECT_EQ(t.on("text", {{"rid", listed[2][0]}, {"kind", "MenuItem"}}), ok("C"));
  EXPECT_EQ(t.on("text", {{"rid", again[2][0]}, {"kind", "MenuItem"}}), ok("C"));

  // An item with none of the recognised shapes is refused with the untagged-enum message alone. A
  // malformed icon fails while parsing the options argument, so its message names the argument and
  // the command.
  EXPECT_EQ(t.on("new", Json::parse(R"({"kind": "Menu", "options": {"items": [{"enabled": true}]}})")),
            error("data did not match any variant of untagged enum MenuItemPayloadKind"));
  EXPECT_EQ(t.on("new", Json::parse(R"({"kind": "Icon", "options": {"text": "x", "icon": -1}})")),
            error("invalid args `options` for command `new`: data did not match any variant of untagged enum Icon"));
}

// Generated ids are decimal strings of at least 1000, and each one is larger than the one before.
// get compares ids case-sensitively, so "Save" finds nothing and returns null rather than an
// error.
TEST(MenuCommands, IdsNobodyChoseGrowAndLookupsAreExact) {
  MenuApp t;
  Json first = t.made("MenuItem", {{"text", "one"}});
  Json second = t.made("MenuItem", {{"text", "two"}});
  EXPECT_GE(std::stoull(first[1].get<std::string>()), 1000u);
  EXPECT_GT(std::stoull(second[1].get<std::string>()), std::stoull(first[1].get<std::string>()));

  Json menu = t.made("Menu", Json::parse(R"({"items": [{"id": "save", "text": "Save"}]})"));
  EXPECT_EQ(reply_json(t.on("get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "save"}}))[1], "save");
  EXPECT_EQ(t.on("get", {{"rid", menu[0]}, {"kind", "Menu"}, {"id", "Save"}}), ok(nullptr));
}

// The menu starts empty. c and d are appended, a is prepended and b is inserted at position 1,
// which must leave the order a, b, c, d.
TEST(MenuCommands, AppendPrependInsertRemove) {
  MenuApp t;
  Json menu = t.made("Menu", {{"id", "m"}});
  auto item = [&](const char* id) { return t.made("MenuItem", {{"id", id}, {"text", id}}); };
  Json a = item("a"), b = item("b"), c = item("c"), d = item("d");
  // Builds the [rid, kind] pair that the commands take to name an existing item.
  auto ref = [](const Json& x, const char* kind = "MenuItem") { return Json::array({x[0], kind}); };
  // Concatenates the children's ids in order, so single-letter ids make the whole order readable
  // as one string.
  auto ids = [&] {
    std::string out;
    for (const auto& e : reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}))) out += e[1].get<std::string>();
    return out;
  };
  EXPECT_EQ(t.on("append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(c), ref(d)}}}), ok(nullptr));
  EXPECT_EQ(t.on("prepend", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(a)}}}), ok(nullptr));
  EXPECT_EQ(t.on("insert", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(b)}}, {"position", 1}}), ok(nullptr));
  EXPECT_EQ(ids(), "abcd");
  EXPECT_EQ(t.on("remove", {{"rid", menu[0]}, {"kind", "Menu"}, {"item", ref(c)}}), ok(nullptr));
  EXPECT_EQ(ids(), "abd");
  // After the first removal, c is no longer a child, so removing it again is an error and not a
  // no-op.
  EXPECT_EQ(t.on("remove", {{"rid", menu[0]}, {"kind", "Menu"}, {"item", ref(c)}}),
            error("This menu item is not a child of this `Menu` or `Submenu`"));
  // A position past the end is not an error and returns null. A valid position returns the taken
  // child as [rid, id, kind].
  EXPECT_EQ(t.on("remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 9}}), ok(nullptr));
  Json taken = reply_json(t.on("remove_at", {{"rid", menu[0]}, {"kind", "Menu"}, {"position", 0}}));
  EXPECT_EQ(taken[1], "a");
  EXPECT_EQ(taken[2], "MenuItem");
  EXPECT_EQ(ids(), "bd");

  // A menu never holds a menu, and a submenu never holds itself.
  Json other = t.made("Menu", Json::object());
  EXPECT_EQ(t.on("append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {ref(other, "Menu")}}}),
            error("unexpected menu item kind"));
  Json sub = t.made("Submenu", {{"text", "S"}});
  EXPECT_EQ(t.on("append", {{"rid", sub[0]}, {"kind", "Submenu"}, {"items", {ref(sub, "Submenu")}}}),
            error("a submenu cannot be added inside itself"));
}

TEST(MenuCommands, TextEnabledCheckedAcceleratorAndWrongIds) {
  MenuApp t;
  Json item = t.made("MenuItem", {{"text", "Old"}});
  Json check = t.made("Check", {{"text", "Mark"}, {"checked", false}});
  // Shared {rid, kind} for the plain item; with() adds the payload for each setter.
  Json base = {{"rid", item[0]}, {"kind", "MenuItem"}};
  EXPECT_EQ(t.on("set_text", with(base, {{"text", "New"}})), ok(nullptr));
  EXPECT_EQ(t.on("text", base), ok("New"));
  EXPECT_EQ(t.on("is_enabled", base), ok(true));
  EXPECT_EQ(t.on("set_enabled", with(base, {{"enabled", false}})), ok(nullptr));
  EXPECT_EQ(t.on("is_enabled", base), ok(false));
  // set_checked and is_checked take no kind, because they apply only to Check items.
  EXPECT_EQ(t.on("set_checked", {{"rid", check[0]}, {"checked", true}}), ok(nullptr));
  EXPECT_EQ(t.on("is_checked", {{"rid", check[0]}}), ok(true));

  std::uint32_t rid = item[0];
  std::string bad_rid = "The resource id " + std::to_string(rid + 1) + " is invalid.";
  EXPECT_EQ(t.on("text", {{"rid", rid + 1}, {"kind", "MenuItem"}}), error(bad_rid));
  // A rid looked up under a kind other than the one it was made as is reported as invalid, exactly
  // like an unknown rid. Here is_checked looks for a Check and finds a MenuItem.
  EXPECT_EQ(t.on("is_checked", {{"rid", rid}}), error("The resource id " + std::to_string(rid) + " is invalid."));
  EXPECT_EQ(t.on("text", {{"rid", rid}, {"kind", "Check"}}), error("The resource id " + std::to_string(rid) + " is invalid."));
  // Naming Predefined for is_enabled is refused with the kind error rather than the invalid-rid
  // one.
  EXPECT_EQ(t.on("is_enabled", {{"rid", rid}, {"kind", "Predefined"}}), error("unexpected menu item kind"));
  // A missing rid fails argument parsing before any resource lookup happens.
  EXPECT_EQ(t.on("text", {{"kind", "MenuItem"}}),
            error("invalid args `rid` for command `text`: command text missing required key rid"));
  // This command replies ok even for rid 4242, which was never created.
  EXPECT_EQ(t.on("set_as_windows_menu_for_nsapp", {{"rid", 4242}}), ok(nullptr));

  // Accelerators: read on the way in, refused with the reason.
  EXPECT_EQ(t.on("set_accelerator", with(base, {{"accelerator", "Shift + Alt + K"}})), ok(nullptr));
  // A null accelerator clears it and is accepted.
  EXPECT_EQ(t.on("set_accelerator", with(base, {{"accelerator", nullptr}})), ok(nullptr));
  struct Case {
    const char* text;
    const char* failure;
  } cases[] = {
      {"Ctrl+Shift+F5", nullptr},
      {"Ctrl+Bogus", "Couldn't recognize \"Bogus\" as a valid key for accelerator"},
      {"Ctrl++K", "Found empty token while parsing accelerator: Ctrl++K"},
      {"K+Shift", "Invalid accelerator format: \"K+Shift\", an accelerator should have the modifiers first and only one "
                  "main key, for example: \"Shift + Alt + K\""},
      {"A+B", "Invalid accelerator format: \"A+B\", an accelerator should have the modifiers first and only one main "
              "key, for example: \"Shift + Alt + K\""},
  };
  // Each text is checked against the parser directly. For failures, the parser's message must then
  // reach the client unchanged through all three command paths below.
  for (const auto& c : cases) {
    auto parsed = services::menu::parse_accelerator(c.text);
    if (c.failure) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().text(), c.failure);
      // Through the commands the parser's text is the whole error: on an item
      // being made, on one nested in a menu, and on a change.
      EXPECT_EQ(t.on("new", {{"kind", "MenuItem"}, {"options", {{"text", "x"}, {"accelerator", c.text}}}}),
                error(c.failure));
      EXPECT_EQ(t.on("new", {{"kind", "Menu"}, {"options", {{"items", {{{"text", "x"}, {"accelerator", c.text}}}}}}}),
                error(c.failure));
      EXPECT_EQ(t.on("set_accelerator", with(base, {{"accelerator", c.text}})), error(c.failure));
    } else {
      EXPECT_TRUE(parsed) << c.text;
    }
  }
  // A value that is not a text at all is still a malformed argument.
  EXPECT_EQ(t.on("set_accelerator", with(base, {{"accelerator", 5}})),
            error("invalid args `accelerator` for command `set_accelerator`: invalid type: integer `5`, expected a string"));
}

// Attaching a menu to a tray, popping it up and setting it as a window menu all go through the
// simulated desktop, which records the results.
TEST(MenuCommands, MenusFollowTheirTrayPopupsAndWindowMenus) {
  MenuApp t;
  Json menu = t.made("Menu", Json::parse(R"({"items": [{"id": "first", "text": "First"}]})"));
  // The tray reply is unwrapped like a menu's, giving the rid at index 0; set_menu then takes the
  // menu as [rid, kind].
  std::string tray = t.call("main", "plugin:tray|new", Json::parse(R"({"options": {"id": "web-tray"}, "handler": "__CHANNEL__:7"})"));
  ASSERT_TRUE(tray.starts_with("ok ")) << tray;
  Json tray_ids = reply_json(tray);
  EXPECT_EQ(t.call("main", "plugin:tray|set_menu", {{"rid", tray_ids[0]}, {"menu", {menu[0], "Menu"}}}), ok(nullptr));
  ASSERT_TRUE(t.sim.tray("web-tray")->menu);
  EXPECT_EQ(spec_ids(*t.sim.tray("web-tray")->menu), "first:First");

  // A change to the attached menu shows in the tray at once.
  Json listed = reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}));
  EXPECT_EQ(t.on("set_text", {{"rid", listed[0][0]}, {"kind", "MenuItem"}, {"text", "Renamed"}}), ok(nullptr));
  Json more = t.made("MenuItem", {{"id", "second"}, {"text", "Second"}});
  EXPECT_EQ(t.on("append", {{"rid", menu[0]}, {"kind", "Menu"}, {"items", {{more[0], "MenuItem"}}}}), ok(nullptr));
  EXPECT_EQ(spec_ids(*t.sim.tray("web-tray")->menu), "first:Renamed second:Second");

  // With window null, the popup goes to the calling window ("main") at logical point 5,6. With
  // "meeting-1" and no "at", no point is recorded.
  EXPECT_EQ(t.on("popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"window", nullptr}, {"at", {{"Logical", {{"x", 5}, {"y", 6}}}}}}),
            ok(nullptr));
  EXPECT_EQ(t.on("popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"window", "meeting-1"}}), ok(nullptr));
  auto popups = t.sim.popups();
  ASSERT_EQ(popups.size(), 2u);
  // Popups are recorded in the order they were requested.
  EXPECT_EQ(popups[0].window, t.app->get_window("main")->id());
  ASSERT_TRUE(popups[0].at);
  EXPECT_EQ(popups[0].at->x, 5);
  EXPECT_EQ(popups[1].window, t.app->get_window("meeting-1")->id());
  EXPECT_FALSE(popups[1].at);

  // An unknown window label means the calling window.
  EXPECT_EQ(t.on("set_as_window_menu", {{"rid", menu[0]}, {"window", "nope"}}), ok(nullptr));
  // The calling window here is "main", so that window now has a menu.
  ASSERT_TRUE(t.sim.window_menu(t.app->get_window("main")->id()));
  // set_as_window_menu replies with the menu it replaced, so its id matches the first menu's.
  Json previous = reply_json(t.on("set_as_window_menu", {{"rid", t.made("Menu", Json::object())[0]}, {"window", nullptr}}));
  EXPECT_EQ(previous[1], menu[1]);
}

// create_default gives File, Edit, a window submenu and a help submenu, the last two with reserved
// ids. The Edit submenu holds seven items.
TEST(MenuCommands, DefaultMenuHasItsFourSubmenus) {
  MenuApp t;
  Json menu = reply_json(t.on("create_default", Json::object()));
  Json parts = reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}));
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(t.on("text", {{"rid", parts[0][0]}, {"kind", "Submenu"}}), ok("File"));
  EXPECT_EQ(parts[2][1], "__sorvik_window_menu__");
  EXPECT_EQ(parts[3][1], "__sorvik_help_menu__");
  Json edit = reply_json(t.on("items", {{"rid", parts[1][0]}, {"kind", "Submenu"}}));
  EXPECT_EQ(edit.size(), 7u);
}

// Predefined items act by themselves on the window that shows the menu, and
// neither the page's handlers nor the application's menu listeners hear of them.
TEST(MenuCommands, PredefinedItemsActOnTheWindowShowingTheMenu) {
  MenuApp t;
  std::vector<std::string> heard;
  // Records the id of every menu event the application hears; it staying empty shows that
  // predefined items bypass the listeners.
  t.app->tray_registry().add_menu_listener([&](App&, const MenuEvent& event) { heard.push_back(event.id); });
  Json menu = t.made("Menu", Json::parse(R"({"items": [
      {"item": "Copy"}, {"item": "Cut"}, {"item": "Paste"}, {"item": "SelectAll"}, {"item": "Undo"},
      {"item": "Maximize"}, {"item": {"About": {"name": "Quorvanta", "version": "3.1.56", "authors": ["A", "B"],
                                                "license": "MIT", "website": "https://quorvanta.example/"}}},
      {"item": "Minimize"}, {"item": "Hide"}, {"item": "CloseWindow"}, {"item": "Quit"}]})"));
  Json items = reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}));
  ASSERT_EQ(items.size(), 11u);
  // Popping the menu up on "meeting-1" makes that window the one the predefined actions apply to.
  EXPECT_EQ(t.on("popup", {{"rid", menu[0]}, {"kind", "Menu"}, {"window", "meeting-1"}}), ok(nullptr));

  // What each choice leaves in the desktop's trace (nothing for the inert ones).
  const std::vector<std::string> expected[] = {
      {"keys Ctrl+C meeting-1"},
      {"keys Ctrl+X meeting-1"},
      {"keys Ctrl+V meeting-1"},
      {"keys Ctrl+A meeting-1"},
      {},
      {"maximize meeting-1"},
      {"about About Quorvanta | Name: Quorvanta | Version: 3.1.56 | Authors: A, B | License: MIT | Website: "
       "https://quorvanta.example/"},
      {"minimize meeting-1"},
      {"hide meeting-1"},
      {"close meeting-1", "close requested meeting-1", "destroy meeting-1"},
  };
  // Only entries after the first one added past "before" are compared (hence the +1), so only what
  // the item's action leaves is checked.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string id = items[i][1];
    const std::size_t before = t.sim.trace().size();
    t.sim.choose_menu_item(id);
    t.sim.run_until_idle();
    auto trace = t.sim.trace();
    std::vector<std::string> added(trace.begin() + static_cast<std::ptrdiff_t>(before) + 1, trace.end());
    EXPECT_EQ(added, expected[i]) << items[i];
  }
  // CloseWindow runs the full sequence: close, then the close request, then destroy.
  EXPECT_TRUE(t.sim.window("meeting-1")->destroyed);
  EXPECT_TRUE(heard.empty());

  // Index 10 is Quit, which ends the simulated loop with exit code 0.
  t.sim.choose_menu_item(items[10][1]);
  t.sim.run_until_idle();
  EXPECT_TRUE(t.sim.loop_ended());
  EXPECT_EQ(t.sim.exit_code(), 0);
  EXPECT_TRUE(heard.empty());
}

// The default help submenu holds a single About item, and its dialog shows only the name and
// version taken from the package.
TEST(MenuCommands, DefaultAboutCarriesThePackage) {
  MenuApp t;
  Json menu = reply_json(t.on("create_default", Json::object()));
  Json parts = reply_json(t.on("items", {{"rid", menu[0]}, {"kind", "Menu"}}));
  Json help = reply_json(t.on("items", {{"rid", parts[3][0]}, {"kind", "Submenu"}}));
  ASSERT_EQ(help.size(), 1u);
  // Without a window argument, the menu is attached to the calling window, "main".
  EXPECT_EQ(t.on("set_as_window_menu", {{"rid", menu[0]}}), ok(nullptr));
  t.sim.choose_menu_item(help[0][1]);
  t.sim.run_until_idle();
  EXPECT_EQ(t.sim.trace().back(), "about About Quorvanta | Name: Quorvanta | Version: 3.1.56");
}

// The road a page's own menu takes to the shell's menu handler.
TEST(MenuCommands, WebBuiltShowAndQuitActLikeTheTrays) {
  // With the shell's tray handler registered as a menu listener, items the page makes with the ids
  // "show" and "quit" act like the tray's own items. Show brings back the hidden main window, and
  // quit ends the loop with code 0.
  MenuApp t;
  t.app->tray_registry().add_menu_listener(quorvanta::on_tray_menu_event);
  t.made("MenuItem", {{"id", "show"}, {"text", "Back"}});
  Json quit = t.made("MenuItem", {{"id", "quit"}, {"text", "Leave"}});
  // run_until_idle lets the simulated desktop apply the hide before visibility is checked.
  ASSERT_TRUE(t.app->get_window("main")->hide());
  t.sim.run_until_idle();
  ASSERT_FALSE(t.sim.window("main")->visible);

  t.sim.choose_menu_item("show");
  t.sim.run_until_idle();
  EXPECT_TRUE(t.sim.window("main")->visible);
  EXPECT_FALSE(t.sim.loop_ended());

  t.sim.choose_menu_item(quit[1]);
  t.sim.run_until_idle();
  EXPECT_TRUE(t.sim.loop_ended());
  EXPECT_EQ(t.sim.exit_code(), 0);
}

}  // namespace
}  // namespace sorvik::testing
