// The tray icon, its menu and its handlers, and the main window's restore and
// close behaviour, case by case on a running simulated client.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sorvik/core/log.hpp"
#include "tests/main/tray_fixture.hpp"

namespace quorvanta {
namespace {

using sorvik::platform::TrayEvent;
using testing::RunningClient;

// Returns the trace from index from onward; from is clamped to the trace's size, so an index past
// the end yields an empty vector.
std::vector<std::string> since(const std::vector<std::string>& trace, std::size_t from) {
  return {trace.begin() + static_cast<std::ptrdiff_t>(std::min(from, trace.size())), trace.end()};
}

// The tray that setup_tray builds on start-up: its tooltip, its icon copied pixel for pixel from
// the context's default window icon, and its two enabled menu entries with no accelerator.
TEST(Tray, SetupMakesMainTrayWithItsMenuTooltipIconAndRightClickMenu) {
  RunningClient client;
  auto tray = client.sim.tray("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Quorvanta");
  // tooltip_shown is the text after the desktop's length cut; "Quorvanta" is short enough to be
  // shown whole.
  EXPECT_EQ(tray->tooltip_shown, "Quorvanta");
  EXPECT_FALSE(tray->show_menu_on_left_click);
  EXPECT_TRUE(tray->visible);
  ASSERT_TRUE(tray->icon);
  EXPECT_EQ(tray->icon->width, 32u);
  EXPECT_EQ(tray->icon->height, 32u);
  EXPECT_TRUE(std::ranges::equal(tray->icon->pixels, testing::test_icon_pixels));
  ASSERT_TRUE(tray->menu);
  ASSERT_EQ(tray->menu->entries.size(), 2u);
  EXPECT_EQ(tray->menu->entries[0].id, "show");
  EXPECT_EQ(tray->menu->entries[0].text, "Show Quorvanta");
  EXPECT_EQ(tray->menu->entries[1].id, "quit");
  EXPECT_EQ(tray->menu->entries[1].text, "Quit");
  for (const auto& entry : tray->menu->entries) {
    EXPECT_TRUE(entry.enabled);
    EXPECT_FALSE(entry.accelerator);
  }

  // The application holds the icon: one tray, found by its identifier only.
  sorvik::App& app = *client.app;
  ASSERT_EQ(app.tray_list().size(), 1u);
  EXPECT_EQ(app.tray_list()[0].first, "main-tray");
  // The lookup compares identifiers exactly: a different letter case finds nothing.
  EXPECT_EQ(sorvik::tray_resource_id(app, "main-tray"), app.tray_list()[0].second);
  EXPECT_EQ(sorvik::tray_resource_id(app, "Main-tray"), std::nullopt);
  auto held = sorvik::tray_by_id(app, "main-tray");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->id(), "main-tray");
  EXPECT_EQ(held->menu()->items().size(), 2u);
  // One menu listener for the whole application and one handler registered under the tray's
  // identifier.
  EXPECT_EQ(app.tray_registry().menu_listener_count(), 1u);
  EXPECT_TRUE(app.tray_registry().has_tray_handler("main-tray"));
}

TEST(Tray, MenuOpensOnRightPressOnlyUnlessLeftClickIsTurnedOn) {
  RunningClient client;
  // With show_menu_on_left_click off, left and middle clicks open no menu.
  client.sim.tray_click("main-tray", TrayEvent::Button::Left);
  client.sim.run_until_idle();
  EXPECT_EQ(client.sim.open_tray_menu(), std::nullopt);
  client.sim.tray_click("main-tray", TrayEvent::Button::Middle);
  client.sim.run_until_idle();
  EXPECT_EQ(client.sim.open_tray_menu(), std::nullopt);
  client.sim.tray_press("main-tray", TrayEvent::Button::Right);
  client.sim.run_until_idle();
  EXPECT_EQ(client.sim.open_tray_menu(), "main-tray");
  // Choosing an identifier nothing handles still closes the open menu.
  client.sim.choose_menu_item("neither");
  client.sim.run_until_idle();
  EXPECT_EQ(client.sim.open_tray_menu(), std::nullopt);

  // What a page may change later through the tray's own icon.
  auto tray = sorvik::tray_by_id(*client.app, "main-tray");
  // Once turned on, a left press alone opens the menu.
  ASSERT_TRUE(tray->set_show_menu_on_left_click(true));
  client.sim.tray_press("main-tray", TrayEvent::Button::Left);
  client.sim.run_until_idle();
  EXPECT_EQ(client.sim.open_tray_menu(), "main-tray");
}

// Each row gets a fresh client with main hidden first, so visible is true only if the chosen item
// brought it back. Identifiers are compared exactly: case, spaces, empty and numeric ids act on
// nothing.
TEST(Tray, MenuIdentifiersOnlyShowAndQuitActExactly) {
  struct Row {
    const char* id;
    bool restores;
    bool quits;
  } rows[] = {
      {"show", true, false}, {"quit", false, true},   {"Show", false, false}, {"QUIT", false, false},
      {"quit ", false, false}, {" show", false, false}, {"", false, false},    {"1000", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.id + "\"");
    RunningClient client;
    client.hide_main();
    client.sim.choose_menu_item(row.id);
    client.sim.run_until_idle();
    EXPECT_EQ(client.window("main").visible, row.restores);
    EXPECT_EQ(client.sim.foreground() == "main", row.restores);
    // Only "quit" ends the loop, with exit code 0; every other row leaves the exit code unset.
    EXPECT_EQ(client.sim.loop_ended(), row.quits);
    EXPECT_EQ(client.sim.exit_code(), row.quits ? std::optional<int>(0) : std::nullopt);
  }
}

// The event goes straight to the application, past the simulated input, so every kind, button and
// state can be set exactly; only a left-button Click in state Up restores.
TEST(Tray, OnlyALeftReleaseOnTheMainTrayRestores) {
  using Kind = TrayEvent::Kind;
  using Button = TrayEvent::Button;
  using State = TrayEvent::State;
  struct Row {
    Kind kind;
    Button button;
    State state;
    bool restores;
  } rows[] = {
      {Kind::Click, Button::Left, State::Up, true},        {Kind::Click, Button::Left, State::Down, false},
      {Kind::Click, Button::Right, State::Up, false},      {Kind::Click, Button::Right, State::Down, false},
      {Kind::Click, Button::Middle, State::Up, false},     {Kind::Click, Button::Middle, State::Down, false},
      {Kind::DoubleClick, Button::Left, State::Up, false}, {Kind::Enter, Button::Left, State::Up, false},
      {Kind::Move, Button::Left, State::Up, false},        {Kind::Leave, Button::Left, State::Up, false},
  };
  for (const Row& row : rows) {
    // The enums are printed as their integer values to label each row.
    SCOPED_TRACE(::testing::PrintToString(static_cast<int>(row.kind)) + "/" +
                 ::testing::PrintToString(static_cast<int>(row.button)) + "/" +
                 ::testing::PrintToString(static_cast<int>(row.state)));
    // A fresh client per row, main hidden before the event.
    RunningClient client;
    client.hide_main();
    TrayEvent event;
    event.kind = row.kind;
    event.button = row.button;
    event.state = row.state;
    auto tray = sorvik::tray_by_id(*client.app, "main-tray");
    ASSERT_TRUE(tray);
    // The way the backend's input reaches the application.
    sorvik::deliver_backend_tray_event(*client.app, tray->handle(), event);
    EXPECT_EQ(client.window("main").visible, row.restores);
  }
}

// A second tray on the same application: its click must not reach main-tray's handler, which is
// registered by tray identifier.
TEST(Tray, InputOnAnotherTrayIconDoesNotReachTheMainTrayHandler) {
  RunningClient client;
  client.hide_main();
  sorvik::TrayBuilder builder = sorvik::new_tray_builder();
  sorvik::set_tray_id(builder, "other");
  ASSERT_TRUE(sorvik::build_tray(std::move(builder), *client.app));
  client.sim.tray_click("other", TrayEvent::Button::Left);
  client.sim.run_until_idle();
  EXPECT_FALSE(client.window("main").visible);
  // The same click on the tray's own icon, and a double click (two releases), do restore.
  client.sim.tray_double_click("main-tray", TrayEvent::Button::Left);
  client.sim.run_until_idle();
  EXPECT_TRUE(client.window("main").visible);
  EXPECT_EQ(client.sim.foreground(), "main");
}

// An item with id "quit" in a menu unrelated to the tray still ends the application: the menu
// listener reacts to the item's identifier, not to its menu.
TEST(Tray, AMenuItemOfAnyMenuNamedQuitEndsTheApplication) {
  RunningClient client;
  sorvik::App& app = *client.app;
  auto leave = sorvik::create_menu_item(app, "quit", "Leave", true, std::nullopt);
  ASSERT_TRUE(leave);
  auto unnamed = sorvik::create_menu_item(app, std::nullopt, "Other", true, std::nullopt);
  ASSERT_TRUE(unnamed);
  auto menu = sorvik::create_menu(app, {*unnamed, *leave});
  ASSERT_TRUE(menu);
  // Ids nobody chose come from the one counter, each greater than the last.
  EXPECT_GE(std::stoull((*unnamed)->id()), 1000u);
  EXPECT_GT(std::stoull((*menu)->id()), std::stoull((*unnamed)->id()));
  EXPECT_GT(std::stoull(sorvik::next_menu_id()), std::stoull((*menu)->id()));

  client.sim.choose_menu_item((*leave)->id());
  client.sim.run_until_idle();
  EXPECT_TRUE(client.sim.loop_ended());
  EXPECT_EQ(client.sim.exit_code(), 0);
  // The exit clean-up empties the tray list and resources and removes the tray from the desktop.
  EXPECT_TRUE(app.tray_list().empty());
  EXPECT_EQ(app.resources().size(), 0u);
  EXPECT_TRUE(client.sim.tray("main-tray")->removed);
}

// From a thread other than the main one, both calls fail with main_thread_only_text; each result
// is copied into a Result<void> so it can be read after the join.
TEST(Tray, MenusAndTraysOffTheMainThreadAreRefused) {
  RunningClient client;
  sorvik::Result<void> item, tray;
  std::thread([&] {
    auto made = sorvik::create_menu_item(*client.app, "x", "X", true, std::nullopt);
    item = made ? sorvik::Result<void>{} : std::unexpected(made.error());
    auto built = sorvik::build_tray(sorvik::new_tray_builder(), *client.app);
    tray = built ? sorvik::Result<void>{} : std::unexpected(built.error());
  }).join();
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().text(), sorvik::main_thread_only_text);
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().text(), sorvik::main_thread_only_text);
}

// With posting to the loop failing, a quit cannot be delivered; on_tray_menu_event then logs one
// error under "sorvik::app" and still removes the tray, hides main and exits the process with 0.
TEST(Tray, QuitThatCannotBeDeliveredLogsCleansUpAndExitsWithZero) {
  RunningClient client;
  std::vector<sorvik::log::Record> records;
  sorvik::log::set_logger([&](const sorvik::log::Record& record) { records.push_back(record); });
  // Injected only now, so start-up itself posted normally.
  client.sim.inject_failure(sorvik::platform::sim::Failure::Post);
  on_tray_menu_event(*client.app, sorvik::MenuEvent{"quit"});
  // The logger is cleared before the checks, so no later record reaches records.
  sorvik::log::set_logger({});

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, sorvik::log::Level::Error);
  EXPECT_EQ(records[0].target, "sorvik::app");
  EXPECT_EQ(records[0].message, "failed to exit: failed to send message to the webview");
  EXPECT_TRUE(client.app->tray_list().empty());
  EXPECT_EQ(client.app->resources().size(), 0u);
  EXPECT_FALSE(client.window("main").visible);
  EXPECT_EQ(client.sim.exit_code(), 0);
  auto trace = client.sim.trace();
  // The last three trace lines: tray removed, main hidden, process exit, in that order.
  std::vector<std::string> tail(trace.end() - 3, trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"remove_tray main-tray", "hide main", "exit_process 0"}));
}

// ---------------------------------------------------------------- main window

TEST(MainWindow, RestoreBringsItBackFromEveryStartState) {
  // arrange puts main into a start state; focus_attempts is how many more focus attempts the
  // backend should count during the restore.
  struct Row {
    const char* state;
    std::function<void(RunningClient&)> arrange;
    // Asked for only when the window is not in front once shown: showing a
    // hidden window already activates it.
    int focus_attempts;
  } rows[] = {
      {"minimised", [](RunningClient& c) { c.sim.user_minimize("main"); }, 1},
      {"hidden", [](RunningClient& c) { c.sim.click_close("main"); }, 0},
      {"behind", [](RunningClient& c) { c.sim.user_activates_other_application(); }, 1},
      {"minimised while hidden",
       [](RunningClient& c) {
         c.sim.user_minimize("main");
         c.sim.click_close("main");
       },
       0},
      {"already in front", [](RunningClient&) {}, 0},
  };
  // A fresh client per row, so no state carries from one row to the next.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    RunningClient client;
    row.arrange(client);
    // Lets the arranged actions finish before counting attempts and marking the trace.
    client.sim.run_until_idle();
    int before = client.window("main").focus_attempts;
    // Marks the trace's length so since() returns only the restore's own lines.
    std::size_t from = client.sim.trace().size();
    restore_main_window(*client.app);
    auto main = client.window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_EQ(client.sim.foreground(), "main");
    EXPECT_EQ(main.focus_attempts - before, row.focus_attempts);
    // Whatever the start state, a restore issues unminimize, show and set_focus, in that order.
    EXPECT_EQ(since(client.sim.trace(), from),
              (std::vector<std::string>{"unminimize main", "show main", "set_focus main"}));
  }
}

// The backend refuses the foreground a given number of times; each restore that is refused sends
// one left Alt press and release after set_focus, however many refusals are queued, and main
// reaches the front only when one refusal was queued.
TEST(MainWindow, ARefusedForegroundSendsOneLeftAltPressAndReleasePerRestore) {
  using sorvik::platform::sim::SimKeyInput;
  // Press and release differ only in their last field.
  const SimKeyInput press{0xA4, 0x38, true, false}, release{0xA4, 0x38, true, true};
  struct Row {
    const char* what;
    int refusals;
    bool in_front;
  } rows[] = {
      {"granted after the keys", 1, true},
      {"refused twice: the window stays behind", 2, false},
      // Three refusals in a row still send the keys once per restore.
      {"refused again and again", 3, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RunningClient client;
    client.sim.user_activates_other_application();
    client.sim.run_until_idle();
    // Set after main went behind, so the refusals meet the restore below.
    client.sim.refuse_foreground(row.refusals);
    std::size_t from = client.sim.trace().size();
    client.sim.tray_click("main-tray", TrayEvent::Button::Left);
    client.sim.run_until_idle();
    // Exactly one press and one release, even with three refusals queued.
    EXPECT_EQ(client.sim.synthetic_key_inputs(), (std::vector<SimKeyInput>{press, release}));
    EXPECT_EQ(client.sim.foreground() == "main", row.in_front);
    EXPECT_EQ(since(client.sim.trace(), from),
              (std::vector<std::string>{"tray press main-tray Left", "tray release main-tray Left", "unminimize main",
                                        "show main", "set_focus main", "send_input left_alt down",
                                        "send_input left_alt up"}));
  }

  // Granted at once, or already in front: no keys at all.
  RunningClient client;
  // Main is already in front here; the second restore below brings it back from behind and is
  // granted at once.
  restore_main_window(*client.app);
  client.sim.user_activates_other_application();
  client.sim.run_until_idle();
  restore_main_window(*client.app);
  EXPECT_EQ(client.sim.foreground(), "main");
  // One refusal is queued while main is in front, so the next restore does not use it.
  client.sim.refuse_foreground(1);
  restore_main_window(*client.app);  // in front already: the desktop is not asked
  EXPECT_TRUE(client.sim.synthetic_key_inputs().empty());
  // The refusal left over meets the next restore that asks: one press and release.
  client.sim.user_activates_other_application();
  client.sim.run_until_idle();
  // The first restore meets the leftover refusal and sends the keys; the second finds main in
  // front and sends nothing, leaving one pair in all.
  restore_main_window(*client.app);
  restore_main_window(*client.app);
  EXPECT_EQ(client.sim.synthetic_key_inputs(), (std::vector<SimKeyInput>{press, release}));
  EXPECT_EQ(client.sim.foreground(), "main");
}

// With create set to false no main window exists, but the tray is still set up; the click and the
// "show" item are then traced as input only, with no window calls.
TEST(MainWindow, RestoreWithoutAMainWindowDoesNothing) {
  auto context = testing::test_context();
  context.config.windows[0].create = false;
  RunningClient client(std::move(context));
  ASSERT_TRUE(client.sim.tray("main-tray"));  // the tray is there all the same
  EXPECT_EQ(find_main_window(*client.app), nullptr);
  std::size_t from = client.sim.trace().size();
  client.sim.tray_click("main-tray", TrayEvent::Button::Left);
  client.sim.choose_menu_item("show");
  client.sim.run_until_idle();
  EXPECT_EQ(since(client.sim.trace(), from),
            (std::vector<std::string>{"tray press main-tray Left", "tray release main-tray Left",
                                      "menu item chosen show"}));
}

// find_main_window matches the label "main" exactly, so "Main" and "main2" are passed over; the
// overload taking a tray finds the same window.
TEST(MainWindow, FindsOnlyTheWindowLabelledExactlyMain) {
  RunningClient client;
  client.open_window("Main");
  client.open_window("main2");
  sorvik::Window* main = find_main_window(*client.app);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->label(), "main");
  auto tray = sorvik::tray_by_id(*client.app, "main-tray");
  EXPECT_EQ(find_main_window(*tray), main);
}

// All rows share one client, with the extra windows opened first: closing main hides it and keeps
// it in the application, while every other window is destroyed and dropped. The loop and the tray
// live on.
TEST(MainWindow, CloseHidesMainAndClosesEveryOtherWindow) {
  struct Row {
    const char* label;
    bool kept;
  } rows[] = {{"main", true}, {"meeting-42", false}, {"Main", false}, {"main2", false}};
  RunningClient client;
  for (const Row& row : rows) {
    if (std::string(row.label) != "main") client.open_window(row.label);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    client.sim.click_close(row.label);
    client.sim.run_until_idle();
    auto window = client.window(row.label);
    EXPECT_EQ(window.destroyed, !row.kept);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(client.app->get_window(row.label) != nullptr, row.kept);
  }
  EXPECT_FALSE(client.sim.loop_ended());
  EXPECT_TRUE(client.sim.tray("main-tray")->visible);
}

// Window calls from another thread are only posted: the trace stays unchanged until the loop runs
// them, in call order. Once the loop has ended, posting fails with the webview message.
TEST(MainWindow, RequestsFromOtherThreadsArePostedInOrderAndFailOnceTheLoopEnded) {
  RunningClient client;
  sorvik::Window* main = find_main_window(*client.app);
  ASSERT_NE(main, nullptr);
  std::size_t from = client.sim.trace().size();
  std::thread([&] {
    EXPECT_TRUE(main->hide());
    EXPECT_TRUE(main->show());
    EXPECT_TRUE(main->set_focus());
  }).join();
  EXPECT_EQ(since(client.sim.trace(), from), std::vector<std::string>{});  // nothing yet: only posted
  client.sim.run_until_idle();
  EXPECT_EQ(since(client.sim.trace(), from),
            (std::vector<std::string>{"hide main", "show main", "set_focus main"}));

  exit_app(*client.app, 0);
  client.sim.run_until_idle();
  ASSERT_TRUE(client.sim.loop_ended());
  std::thread([&] {
    auto shown = main->show();
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "failed to send message to the webview");
  }).join();
}

// ---------------------------------------------------------------- tooltip

TEST(TrayTooltip, ShowsAtMost127Utf16UnitsNeverHalfAPair) {
  const std::string pair = "\xF0\x9F\x93\xAC";  // one code point outside the basic plane: two units
  const std::string e_acute = "\xC3\xA9";       // two bytes, one unit
  // The limit is counted in UTF-16 units: 126 'a' plus the pair make 128, so the pair is dropped
  // whole, and the "b" after it with it; 125 plus 2 is exactly 127 and fits. 130 two-byte letters
  // count 130 units, so 127 of them (254 bytes) remain.
  struct Row {
    const char* name;
    std::string text;
    std::string shown;
  } rows[] = {
      {"empty", "", ""},
      {"short", "Quorvanta", "Quorvanta"},
      {"exactly 127", std::string(127, 'a'), std::string(127, 'a')},
      {"128 cut to 127", std::string(128, 'a'), std::string(127, 'a')},
      {"pair would straddle the limit", std::string(126, 'a') + pair + "b", std::string(126, 'a')},
      {"pair fits exactly", std::string(125, 'a') + pair + "b", std::string(125, 'a') + pair},
      {"two-byte letters count one each", [&] {
         std::string s;
         for (int i = 0; i < 130; ++i) s += e_acute;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 127; ++i) s += e_acute;
         return s;
       }()},
      {"unread count", "Quorvanta \xE2\x80\x94 3 unread", "Quorvanta \xE2\x80\x94 3 unread"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sorvik::platform::tray_tooltip_shown(row.text), row.shown);
  }

  RunningClient client;
  auto tray = sorvik::tray_by_id(*client.app, "main-tray");
  // A tooltip set through the tray is cut the same way before the desktop shows it.
  ASSERT_TRUE(tray->set_tooltip(std::string(126, 'x') + pair));
  EXPECT_EQ(client.sim.tray("main-tray")->tooltip_shown, std::string(126, 'x'));
}

}  // namespace
}  // namespace quorvanta

namespace quorvanta {
namespace {

// The JSON a page receives always has type, id, position and rect; "button" comes only with Click
// and DoubleClick, and "buttonState" only with Click.
TEST(TrayEvents, PagesReceiveKindIdPositionRectAndTheButtonWhereTheKindHasOne) {
  using Kind = sorvik::platform::TrayEvent::Kind;
  using Button = sorvik::platform::TrayEvent::Button;
  using State = sorvik::platform::TrayEvent::State;
  struct Row {
    Kind kind;
    Button button;
    State state;
    const char* type;
    const char* button_text;  // nullptr: no "button"
    const char* state_text;   // nullptr: no "buttonState"
  } rows[] = {
      {Kind::Click, Button::Left, State::Up, "Click", "Left", "Up"},
      {Kind::Click, Button::Middle, State::Down, "Click", "Middle", "Down"},
      {Kind::DoubleClick, Button::Right, State::Up, "DoubleClick", "Right", nullptr},
      {Kind::Enter, Button::Left, State::Up, "Enter", nullptr, nullptr},
      {Kind::Move, Button::Left, State::Up, "Move", nullptr, nullptr},
      {Kind::Leave, Button::Left, State::Up, "Leave", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    sorvik::TrayIconEvent event{"main-tray", {}};
    event.event.kind = row.kind;
    event.event.button = row.button;
    event.event.state = row.state;
    event.event.position = {10, 20};
    event.event.rect_position = {5, 6};
    event.event.rect_size = {32, 24};
    // ordered_json keeps insertion order, and the dump comparison below depends on key order; the
    // coordinates are doubles, as the event's are.
    nlohmann::ordered_json expected = {
        {"type", row.type},
        {"id", "main-tray"},
        {"position", {{"x", 10.0}, {"y", 20.0}}},
        {"rect", {{"position", {{"x", 5.0}, {"y", 6.0}}}, {"size", {{"width", 32.0}, {"height", 24.0}}}}},
    };
    if (row.button_text) expected["button"] = row.button_text;
    if (row.state_text) expected["buttonState"] = row.state_text;
    // Comparing the dumped strings checks key order and number formatting, not only the values.
    EXPECT_EQ(sorvik::tray_event_json(event).dump(), expected.dump());
  }
}

// A hidden icon ignores clicks and presses, so main stays hidden and no menu opens; once the tray
// is dropped from the application's list, a visible icon is ignored as well.
TEST(TrayEvents, AHiddenOrRemovedIconTakesNoInput) {
  testing::RunningClient client;
  client.hide_main();
  auto tray = sorvik::tray_by_id(*client.app, "main-tray");
  ASSERT_TRUE(tray->set_visible(false));
  client.sim.tray_click("main-tray", sorvik::platform::TrayEvent::Button::Left);
  client.sim.tray_press("main-tray", sorvik::platform::TrayEvent::Button::Right);
  client.sim.run_until_idle();
  EXPECT_FALSE(client.window("main").visible);
  EXPECT_EQ(client.sim.open_tray_menu(), std::nullopt);

  ASSERT_TRUE(tray->set_visible(true));
  client.app->tray_list().clear();  // as removing it by identifier does
  client.sim.tray_click("main-tray", sorvik::platform::TrayEvent::Button::Left);
  client.sim.run_until_idle();
  EXPECT_FALSE(client.window("main").visible);
}

}  // namespace
}  // namespace quorvanta
