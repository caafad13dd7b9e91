// Menus, predefined items, window answers and file drops on the desktop
// backend, under a real window manager: the framework, a page of the packed
// client, and the page's own calls through the bridge.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "sorvik/runtime/tray.hpp"
#include "sorvik/runtime/tray_registry.hpp"
#include "tests/support/main_page.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/settings_portal.hpp"
#include "tests/support/window_manager.hpp"

namespace sorvik::e2e {
namespace {

// The page's `invoke`, awaited, as JSON; failures as "error: <text>".
constexpr char invoke_helper[] =
    "const invoke = (cmd, args) => window.__SORVIK_INTERNALS__.invoke(cmd, args)"
    ".catch(e => 'error: ' + (typeof e === 'string' ? e : JSON.stringify(e)));";

// Each test calls run() once; it starts the application on the test page, waits until a real
// window manager has framed the main window, then runs the test body inside that application with
// the page's web view and the window id.
class Desktop : public ::testing::Test {
 protected:
  TestBackend backend;
  // Filled by the listener added in run(), so tests can check which menu ids reached the
  // application and that predefined items add none.
  std::vector<std::string> menu_events;  // what the application's menu listeners heard

  void run(std::function<void(App&, WebKitWebView*, platform::WindowId)> body) {
    auto framed = [&](App& app, WebKitWebView* view) {
      // Added before anything else happens in the app, so every menu event of the test is
      // recorded.
      app.tray_registry().add_menu_listener([this](App&, const MenuEvent& event) { menu_events.push_back(event.id); });
      // The window manager is started only once the app is running; an empty string means it came
      // up.
      ASSERT_EQ(window_manager().start(gdk_window_manager_running), "");
      platform::WindowId id = app.get_window("main")->id();
      GtkWindow* window = backend.native_window(id);
      EXPECT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
      // The window manager frames the window once it has taken it over.
      EXPECT_TRUE(wait_for([&] {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        // Once framed, the frame's top edge lies above the client area's origin, e.g. frame.y 0
        // against y 30 for a 30-pixel title bar; before that they are equal.
        return frame.y < y;
      }, 10));
      body(app, view, id);
    };
    // Lists every command the pages below invoke; title and size set the main window, which is 640
    // by 480 pixels.
    auto context = test_page_context({.commands = {"plugin:menu|new", "plugin:menu|popup", "plugin:menu|set_as_window_menu",
                                                   "plugin:menu|is_checked", "plugin:menu|items",
                                                   "plugin:window|inner_position", "plugin:window|outer_position",
                                                   "plugin:window|theme", "plugin:event|listen",
                                                   "plugin:window|create", "plugin:tray|new"},
                                      .title = "Desktop fixture",
                                      .width = 640,
                                      .height = 480});
    // An empty string means the page loaded and the body ran to its end.
    EXPECT_EQ(run_on_main_page(backend, new_app_builder(), std::move(context), framed), "");
  }

  // Every body is prefixed with invoke_helper so it can call invoke; no answer at all becomes "<no
  // answer>", which no check expects, so the failure shows the text.
  static std::string eval(WebKitWebView* view, const std::string& body) {
    return page_eval(view, std::string(invoke_helper) + body).value_or("<no answer>");
  }

  // Waits until the page's `window.__chosen` holds `id`.
  static bool page_heard(WebKitWebView* view, const std::string& id) {
    // The id goes in as a JSON string literal so quotes in it stay escaped; the page is polled for
    // up to 10 seconds.
    return wait_for([&] { return eval(view, "return (window.__chosen || []).includes(" + json::Json(id).dump() + ");") == "true"; },
                    10);
  }
};

// Matches the whole label text as GTK stores it, underscores included, so callers pass the
// mnemonic form such as "_File"; returns nullptr if no child matches. Only the list is freed, not
// the widgets.
GtkMenuItem* item_labelled(GtkMenuShell* shell, const char* label) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* child = children; child && !found; child = child->next) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    if (text && std::string_view(text) == label) found = GTK_MENU_ITEM(child->data);
  }
  g_list_free(children);
  return found;
}

// Returns the child at index counted from zero, or nullptr past the last child.
GtkMenuItem* item_at(GtkMenuShell* shell, guint index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  auto* item = static_cast<GtkWidget*>(g_list_nth_data(children, index));
  g_list_free(children);
  return item ? GTK_MENU_ITEM(item) : nullptr;
}

// Resets window.__chosen and makes a handler string, '__CHANNEL__:' plus the callback id, that
// menu items take as their handler; each message the channel delivers is pushed onto __chosen,
// which page_heard reads.
constexpr char channel_setup[] =
    "window.__chosen = [];"
    "const handler = window.__handler = '__CHANNEL__:' +"
    "  window.__SORVIK_INTERNALS__.transformCallback(m => window.__chosen.push(m.message));";

TEST_F(Desktop, PopUpAndWindowMenusShowTheirItemsAndReachThePage) {
  run([&](App&, WebKitWebView* view, platform::WindowId id) {
    // The menu's rid is kept in window.__popup so the second pop-up below reuses the same menu;
    // "null" is the JSON of a popup call that resolved with no value.
    EXPECT_EQ(eval(view, std::string(channel_setup) +
                             "const [rid] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: ["
                             "  {id: 'alpha', text: '&Alpha && _more', accelerator: 'Ctrl+Shift+A', handler},"
                             "  {id: 'mark', text: 'Mark', checked: false, handler},"
                             "  {id: 'pic', text: 'Picture', icon: {rgba: Array(16).fill(200), width: 2, height: 2}, handler}]}});"
                             "window.__popup = rid;"
                             "return await invoke('plugin:menu|popup', {rid, kind: 'Menu', window: null,"
                             "  at: {Logical: {x: 20, y: 30}}});"),
              "null");
    // The pop-up GTK menu the backend made for this window.
    GtkMenu* popup = backend.gtk().popup_of(id);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(popup)); }, 10)) << "the pop-up menu never showed";

    // "&A" is the access key, "&&" a literal ampersand, "_" a literal underscore.
    GtkMenuItem* alpha = item_labelled(GTK_MENU_SHELL(popup), "_Alpha & __more");
    ASSERT_NE(alpha, nullptr);
    // Without use_underline the "_" would be shown rather than mark the access key.
    EXPECT_TRUE(gtk_menu_item_get_use_underline(alpha));
    guint key = 0;
    GdkModifierType modifiers{};
    GtkAccelLabel* shown = GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(alpha)));
    // "Ctrl+Shift+A" must arrive as lowercase a with both Control and Shift held.
    gtk_accel_label_get_accel(shown, &key, &modifiers);
    EXPECT_EQ(key, guint{GDK_KEY_a});
    EXPECT_EQ(modifiers, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    // A width above zero means the accelerator text is actually drawn beside the label.
    EXPECT_GT(gtk_accel_label_get_accel_width(shown), 0u);
    // The icon item shows its picture.
    GtkWidget* picture_box = gtk_bin_get_child(GTK_BIN(item_at(GTK_MENU_SHELL(popup), 2)));
    ASSERT_TRUE(GTK_IS_BOX(picture_box));
    GList* parts = gtk_container_get_children(GTK_CONTAINER(picture_box));
    EXPECT_TRUE(parts && GTK_IS_IMAGE(parts->data));
    g_list_free(parts);

    // Activating with force_deactivate TRUE chooses the item and closes the menu, as a click
    // would.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), GTK_WIDGET(alpha), TRUE);
    EXPECT_TRUE(page_heard(view, "alpha"));

    // A check item flips its mark when chosen.
    EXPECT_EQ(eval(view, "return await invoke('plugin:menu|popup', {rid: window.__popup, kind: 'Menu', window: 'main', at: null});"),
              "null");
    // Fetched again rather than reusing the old pointer, since this is a new pop-up.
    popup = backend.gtk().popup_of(id);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(popup)); }, 10));
    GtkMenuItem* mark = item_labelled(GTK_MENU_SHELL(popup), "Mark");
    ASSERT_TRUE(mark && GTK_IS_CHECK_MENU_ITEM(mark));
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mark)));
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), GTK_WIDGET(mark), TRUE);
    // The mark flips at once in the widget; the invoke below checks that the framework's own state
    // flipped too.
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(mark)));
    EXPECT_TRUE(page_heard(view, "mark"));
    // items[1] is "Mark", the second item; its first element is the rid that is_checked takes.
    EXPECT_EQ(eval(view, "const items = await invoke('plugin:menu|items', {rid: window.__popup, kind: 'Menu'});"
                         "return await invoke('plugin:menu|is_checked', {rid: items[1][0]});"),
              "true");

    // A window menu is a menu bar above the web view; its accelerators fire in the window.
    GtkWidget* window = GTK_WIDGET(backend.gtk().native_window(id));
    // The File submenu mixes a page item with the predefined "Minimize"; window.__handler is the
    // handler string channel_setup stored earlier.
    EXPECT_EQ(eval(view, "const [rid] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: ["
                         "  {text: '&File', items: [{id: 'open', text: '&Open', accelerator: 'Ctrl+O', handler: window.__handler},"
                         "                         {item: 'Minimize'}]}]}});"
                         "return await invoke('plugin:menu|set_as_window_menu', {rid, window: null});"),
              "null");
    GtkMenuBar* bar = backend.gtk().menu_bar_of(id);
    ASSERT_NE(bar, nullptr);
    // A height above 1 waits for the bar's real allocation, not just its mapping.
    EXPECT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(bar)) && gtk_widget_get_allocated_height(GTK_WIDGET(bar)) > 1; }));
    int view_x = 0, view_y = 0;
    EXPECT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &view_x, &view_y));
    // The view's top within the window sits at or below the bar's height, so the bar is above the
    // view, not over it.
    EXPECT_GE(view_y, gtk_widget_get_allocated_height(GTK_WIDGET(bar)));
    GtkMenuItem* file = item_labelled(GTK_MENU_SHELL(bar), "_File");
    ASSERT_NE(file, nullptr);
    // Ctrl+O is sent through the window's accelerator groups, as a key press would be; true means
    // some group handled it.
    EXPECT_TRUE(gtk_accel_groups_activate(G_OBJECT(window), GDK_KEY_o, GDK_CONTROL_MASK));
    EXPECT_TRUE(page_heard(view, "open"));

    // "Minimize" minimises the window that shows the menu and tells no one.
    const auto heard_before = eval(view, "return window.__chosen.length;");
    const std::vector<std::string> events_before = menu_events;
    GtkMenuItem* minimize = item_labelled(GTK_MENU_SHELL(gtk_menu_item_get_submenu(file)), "_Minimize");
    ASSERT_NE(minimize, nullptr);
    gtk_menu_item_activate(minimize);
    EXPECT_TRUE(wait_for([&] {
      GdkWindow* gdk = gtk_widget_get_window(window);
      return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    }, 10)) << "the window was not minimised";
    // Gives a stray event time to arrive before the counts are compared.
    pump_for(0.3);
    EXPECT_EQ(eval(view, "return window.__chosen.length;"), heard_before);
    EXPECT_EQ(menu_events, events_before);
    // The listeners heard the three page items chosen earlier, in order, and nothing more.
    EXPECT_EQ(events_before, (std::vector<std::string>{"alpha", "mark", "open"}));
  });
}

TEST_F(Desktop, CreateMakesANativeWindowWithNoWebViewInIt) {
  run([&](App& app, WebKitWebView* view, platform::WindowId) {
    // Asked for a URL, yet the created window must hold no web view.
    EXPECT_EQ(eval(view, "return await invoke('plugin:window|create', {options: {label: 'bare', title: 'Bare',"
                         "  width: 320, height: 240, url: 'https://app.quorvanta.example/x'}});"),
              "null");
    Window* bare = app.get_window("bare");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(app.get_webview("bare"), nullptr);
    EXPECT_EQ(backend.gtk().web_view(bare->id()), nullptr);
    GtkWindow* window = backend.gtk().native_window(bare->id());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10)) << "the window never showed";
    EXPECT_STREQ(gtk_window_get_title(window), "Bare");
    // Its one box, where a menu bar would go, holds nothing: no web view.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    ASSERT_TRUE(box && GTK_IS_BOX(box));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    EXPECT_EQ(g_list_length(children), 0u);
    g_list_free(children);
    // Script evaluation on a window without a web view fails with this error text rather than
    // succeeding.
    auto evaluated = backend.evaluate_script(bare->id(), "1");
    ASSERT_FALSE(evaluated);
    EXPECT_EQ(evaluated.error().text(), "the window has no web view");
    // A menu still pops up over it.
    EXPECT_TRUE(backend.popup_menu(bare->id(), platform::MenuSpec{{{.id = "x", .text = "X"}}}, std::nullopt));
    ASSERT_TRUE(bare->destroy());
    // destroy only starts the teardown; the app forgets the label a little later.
    EXPECT_TRUE(wait_for([&] { return app.get_window("bare") == nullptr; }, 10));
  });
}

TEST_F(Desktop, ATrayThePageMakesOpensItsMenuOnTheLeftButtonAsItsOptionsSay) {
  // Without a session bus the tray is a status icon, whose presses the test makes.
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_unsetenv("XDG_RUNTIME_DIR");
  run([&](App& app, WebKitWebView* view, platform::WindowId main) {
    // A press as the X server delivers it: over a window, from the pointer.
    GdkWindow* under = gtk_widget_get_window(GTK_WIDGET(backend.gtk().native_window(main)));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(under));
    // Each row pairs tray options with whether a left press must open the menu; in the third,
    // showMenuOnLeftClick false wins over menuOnLeftClick true.
    const std::pair<const char*, bool> rows[] = {
        {"menuOnLeftClick: false", false},
        {"menuOnLeftClick: true", true},
        {"menuOnLeftClick: true, showMenuOnLeftClick: false", false},
    };
    int made = 0;
    for (const auto& [options, opens] : rows) {
      SCOPED_TRACE(options);
      // A distinct id per row, page-tray-0 to page-tray-2, since each row makes a new tray.
      const std::string id = "page-tray-" + std::to_string(made++);
      EXPECT_EQ(eval(view, std::string(channel_setup) +
                               "const [rid] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: ["
                               "  {id: 'only', text: 'Only'}]}});"
                               "const [, id] = await invoke('plugin:tray|new', {options: {id: '" + id +
                               "', menu: [rid, 'Menu'], " + options + "}, handler});"
                               "return id;"),
                "\"" + id + "\"");
      auto tray = tray_by_id(app, id);
      ASSERT_TRUE(tray);
      GtkStatusIcon* status = backend.gtk().tray_status_icon(tray->handle());
      GtkMenu* menu = backend.gtk().tray_menu(tray->handle());
      ASSERT_TRUE(status && menu);
      GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
      press->button.button = 1;
      // gdk_event_free drops a reference to the event's window, so one is taken here for it.
      press->button.window = GDK_WINDOW(g_object_ref(under));
      press->button.time = GDK_CURRENT_TIME;
      gdk_event_set_device(press, gdk_seat_get_pointer(seat));
      gboolean handled = FALSE;
      g_signal_emit_by_name(status, "button-press-event", press, &handled);
      gdk_event_free(press);
      // Waits 10 seconds when the menu must open but only 0.5 when it must not, so the negative
      // rows end quickly; the result must equal opens either way.
      EXPECT_EQ(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }, opens ? 10 : 0.5), opens);
      // Closes the menu so it does not stay up through the next rows.
      gtk_menu_popdown(menu);
    }
  });
}

TEST_F(Desktop, CopyThenPasteMoveTheSelectionBetweenInputs) {
  run([&](App&, WebKitWebView* view, platform::WindowId id) {
    // The window is presented and the view focused so that Copy and Paste act on the page's
    // focused input.
    gtk_window_present(backend.gtk().native_window(id));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    // Input a's text is selected, then a menu holding only the predefined Copy and Paste items
    // pops up; its rid is kept for the second pop-up.
    EXPECT_EQ(eval(view, "document.body.innerHTML = '<input id=\"a\" value=\"moved text\"><input id=\"b\">';"
                         "const a = document.getElementById('a'); a.focus(); a.select();"
                         "const [rid] = await invoke('plugin:menu|new', {kind: 'Menu', options: {items: ["
                         "  {item: 'Copy'}, {item: 'Paste'}]}});"
                         "window.__edit = rid;"
                         "return await invoke('plugin:menu|popup', {rid, kind: 'Menu', window: null, at: {Physical: {x: 5, y: 5}}});"),
              "null");
    GtkMenu* popup = backend.gtk().popup_of(id);
    ASSERT_TRUE(popup && wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(popup)); }, 10));
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), GTK_WIDGET(item_labelled(GTK_MENU_SHELL(popup), "_Copy")), TRUE);
    // Leaves the clipboard time to take the copied text before Paste asks for it.
    pump_for(0.5);

    EXPECT_EQ(eval(view, "document.getElementById('b').focus();"
                         "return await invoke('plugin:menu|popup', {rid: window.__edit, kind: 'Menu', window: null, at: null});"),
              "null");
    popup = backend.gtk().popup_of(id);
    ASSERT_TRUE(popup && wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(popup)); }, 10));
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), GTK_WIDGET(item_labelled(GTK_MENU_SHELL(popup), "_Paste")), TRUE);
    std::string pasted;
    // eval answers JSON, so the pasted value is compared with its quotes.
    EXPECT_TRUE(wait_for([&] {
      pasted = eval(view, "return document.getElementById('b').value;");
      return pasted == "\"moved text\"";
    }, 10)) << pasted;
    // Predefined items do their edit work and tell no menu listener.
    EXPECT_TRUE(menu_events.empty());
  });
}

TEST_F(Desktop, PositionsCountTheFrameAndTheThemeFollowsGtk) {
  run([&](App&, WebKitWebView* view, platform::WindowId) {
    // Parsed without throwing, so an answer that is not JSON fails the is_object check with both
    // answers printed.
    auto outer = json::Json::parse(eval(view, "return await invoke('plugin:window|outer_position', {});"), nullptr, false);
    auto inner = json::Json::parse(eval(view, "return await invoke('plugin:window|inner_position', {});"), nullptr, false);
    ASSERT_TRUE(outer.is_object() && inner.is_object()) << outer << " " << inner;
    // The client area starts inside the frame: below the title bar, not left of the border.
    EXPECT_GT(inner["y"].get<int>(), outer["y"].get<int>()) << outer << " " << inner;
    EXPECT_GE(inner["x"].get<int>(), outer["x"].get<int>()) << outer << " " << inner;

    // GTK_THEME is saved and put back after, since the theme answers below follow it: a ":dark"
    // variant answers dark, plain "Adwaita" light.
    const char* saved = std::getenv("GTK_THEME");
    std::string kept = saved ? saved : "";
    ::setenv("GTK_THEME", "Adwaita:dark", 1);
    EXPECT_EQ(eval(view, "return await invoke('plugin:window|theme', {});"), "\"dark\"");
    ::setenv("GTK_THEME", "Adwaita", 1);
    EXPECT_EQ(eval(view, "return await invoke('plugin:window|theme', {});"), "\"light\"");
    if (saved) ::setenv("GTK_THEME", kept.c_str(), 1);
    else ::unsetenv("GTK_THEME");
  });
}

// A drag source of our own offers one file; xdotool drags it onto the web view
// with the real pointer, as a user would.
TEST_F(Desktop, FileDroppedOnTheWebViewReachesThePage) {
  // mkdtemp replaces the X characters in place, so pattern then holds the directory's name.
  char pattern[] = "/tmp/sorvik-drop-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // The space in the name makes the path pass through URI escaping and back; paths must still
  // equal it exactly.
  const std::string file = std::string(pattern) + "/report one.txt";
  std::ofstream(file) << "dropped";
  run([&](App&, WebKitWebView* view, platform::WindowId) {
    // The URL and a marker are recorded so the end of the test can show the drop did not navigate
    // the view.
    const std::string url = eval(view, "window.__marker = 'kept'; return location.href;");
    EXPECT_EQ(eval(view, "window.__drops = [];"
                         "const handler = window.__SORVIK_INTERNALS__.transformCallback(e => window.__drops.push(e));"
                         "const id = await invoke('plugin:event|listen', {event: 'sorvik://drag-drop',"
                         "  target: {kind: 'Window', label: 'main'}, handler});"
                         "return typeof id;"),
              "\"number\"");

    GtkWidget* source_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* source = gtk_event_box_new();
    gtk_widget_set_size_request(source, 120, 120);
    gtk_container_add(GTK_CONTAINER(source_window), source);
    GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(source, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    // Owned here and passed as the signal's user data, so it must live until the drag has taken
    // its data; it lasts the whole body.
    platform::gtk::GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
    using DataGet = void (*)(GtkWidget*, GdkDragContext*, GtkSelectionData*, guint, guint, gpointer);
    // A lambda without captures converts to a plain function pointer, which G_CALLBACK needs; the
    // URI comes in as user data.
    DataGet offer = [](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
      gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
      gtk_selection_data_set_uris(data, uris);
    };
    g_signal_connect(source, "drag-data-get", G_CALLBACK(offer), uri.get());
    gtk_window_move(GTK_WINDOW(source_window), 1200, 100);
    gtk_widget_show_all(source_window);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(source); }));
    // Lets the window manager place and show the source before its position is read.
    pump_for(0.5);

    int sx = 0, sy = 0, tx = 0, ty = 0;
    gdk_window_get_origin(gtk_widget_get_window(source), &sx, &sy);
    GtkAllocation box;
    gtk_widget_get_allocation(source, &box);
    // The centre of the 120 by 120 source box, in screen coordinates.
    sx += box.x + 60;
    sy += box.y + 60;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    gdk_window_get_origin(target, &tx, &ty);
    // A point 200 right and 150 down from the view's origin, inside the view.
    tx += 200;
    ty += 150;
    // One xdotool command runs all steps in order: go to the source, press button 1, move in ten
    // steps, then release.
    std::vector<std::string> steps = {"xdotool", "mousemove", std::to_string(sx), std::to_string(sy), "sleep", "0.3",
                                      "mousedown", "1", "sleep", "0.2"};
    // Intermediate moves let the drag see motion over the windows between; e.g. sx 1260 and tx 200
    // give x 730 at step 5.
    for (int i = 1; i <= 10; ++i) {
      for (const std::string& part : {std::string("mousemove"), std::to_string(sx + (tx - sx) * i / 10),
                                      std::to_string(sy + (ty - sy) * i / 10), std::string("sleep"), std::string("0.1")})
        steps.push_back(part);
    }
    for (const char* part : {"sleep", "0.5", "mouseup", "1"}) steps.emplace_back(part);
    // Runs alongside the test; the drop arrives while the wait below pumps the main loop.
    ChildProcess xdotool(steps);
    ASSERT_EQ(xdotool.error(), "");
    std::string drops;
    EXPECT_TRUE(wait_for([&] {
      drops = eval(view, "return window.__drops;");
      return drops != "[]";
    }, 20)) << "no drop reached the page";
    // Keeps pumping GTK while waiting, so drag events still get handled until xdotool exits.
    EXPECT_TRUE(xdotool.wait_exit(10, [] { pump_for(0.01); }));
    auto heard = json::Json::parse(drops, nullptr, false);
    ASSERT_TRUE(heard.is_array() && !heard.empty()) << drops;
    EXPECT_EQ(heard[0]["event"], "sorvik://drag-drop");
    // The payload carries exactly the one dropped path, with its space unescaped.
    EXPECT_EQ(heard[0]["payload"]["paths"], json::Json::array({file})) << drops;
    EXPECT_TRUE(heard[0]["payload"]["position"]["x"].is_number()) << drops;
    // The drop reached the page as an event; the web view stayed where it was.
    pump_for(1);
    EXPECT_EQ(eval(view, "return location.href;"), url);
    EXPECT_EQ(eval(view, "return window.__marker;"), "\"kept\"");
    const char* shown_uri = webkit_web_view_get_uri(view);
    EXPECT_FALSE(shown_uri && g_str_has_prefix(shown_uri, "file:")) << shown_uri;
    gtk_widget_destroy(source_window);
  });
  // Removed after run returns, once the page and the drag are done with the file.
  std::remove(file.c_str());
  ::rmdir(pattern);
}

// The application must take its colour scheme from the settings portal on a private bus, while a
// window with its own theme keeps it.
TEST_F(Desktop, TheDesktopsSchemeReachesPagesAndWidgetsAndAWindowsOwnThemeStaysItsOwn) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  // The portal starts at colour scheme 2, which the page must answer as light; setting 1 later
  // turns the desktop dark.
  SettingsPortal portal(bus.connection(), {.color_scheme = 2});
  ASSERT_TRUE(portal.owned());
  // Made the session bus before run, so the application connects to this bus and its portal.
  bus.make_session_bus();
  const char* saved_theme = std::getenv("GTK_THEME");
  const std::string kept_theme = saved_theme ? saved_theme : "";
  ::setenv("GTK_THEME", "Adwaita", 1);
  run([&](App& app, WebKitWebView* view, platform::WindowId) {
    constexpr char dark_media[] = "return matchMedia('(prefers-color-scheme: dark)').matches;";
    // Proves the app read the portal before its answers are checked.
    EXPECT_TRUE(wait_for([&] { return portal.reads > 0; }, 10)) << "the portal was never asked";
    // The listener is added first so that any theme-changed event reaching main is recorded in
    // window.__themes.
    EXPECT_EQ(eval(view, "window.__themes = [];"
                         "const handler = window.__SORVIK_INTERNALS__.transformCallback(e => window.__themes.push(e.payload));"
                         "await invoke('plugin:event|listen', {event: 'sorvik://theme-changed',"
                         "  target: {kind: 'Window', label: 'main'}, handler});"
                         "return await invoke('plugin:window|theme', {});"),
              "\"light\"");
    EXPECT_EQ(eval(view, dark_media), "false");

    // A window of its own dark theme: main neither answers nor hears otherwise.
    config::WindowSettings own;
    own.label = "meeting-dark";
    own.url = {config::WebviewUrl::Kind::App, test_page};
    own.title = "Dark meeting";
    // A window with its own dark theme; it must not change what main answers or hears.
    own.theme = config::Theme::Dark;
    auto meeting = app.create_window(own);
    ASSERT_TRUE(meeting) << meeting.error().text();
    EXPECT_TRUE(wait_for_load(backend.web_view((*meeting)->id())));
    auto meeting_state = backend.window_state((*meeting)->id());
    EXPECT_TRUE(meeting_state && meeting_state->dark);
    // Gives a leaked theme event a second to arrive before main's answers are checked.
    pump_for(1);
    EXPECT_EQ(eval(view, "return await invoke('plugin:window|theme', {});"), "\"light\"");
    EXPECT_EQ(eval(view, "return window.__themes;"), "[]");
    EXPECT_EQ(eval(view, dark_media), "false");

    // The desktop turns dark: the page's media query, its answer, its event
    // and the GTK widgets follow.
    portal.set_color_scheme(1);
    EXPECT_TRUE(wait_for([&] { return eval(view, dark_media) == "true"; }, 10)) << "prefers-color-scheme stayed light";
    EXPECT_EQ(eval(view, "return await invoke('plugin:window|theme', {});"), "\"dark\"");
    // Exactly one theme-changed event reached main, carrying "dark".
    EXPECT_EQ(eval(view, "return window.__themes;"), "[\"dark\"]");
    gboolean widgets_dark = FALSE;
    // The GTK settings' prefer-dark flag shows the widgets follow the desktop too.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &widgets_dark, nullptr);
    EXPECT_TRUE(widgets_dark) << "the GTK widgets stayed light";
    (void)(*meeting)->destroy();
  });
  // Puts GTK_THEME back as it was before the test.
  if (saved_theme) ::setenv("GTK_THEME", kept_theme.c_str(), 1);
  else ::unsetenv("GTK_THEME");
}

}  // namespace
}  // namespace sorvik::e2e
