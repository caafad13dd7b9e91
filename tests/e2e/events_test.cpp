// Window events reach a real page: it listens for "sorvik://resize" through the
// event service and hears it when the window is resized.
#include <gtest/gtest.h>

#include "tests/support/main_page.hpp"
#include "tests/support/window_manager.hpp"

namespace sorvik::e2e {
namespace {

// Listens from the page for the resize event of the window labelled "main", resizes that window
// from 640x480 to 900x700, and checks that the last event the page heard names the event and
// carries a width and a height.
TEST(Events, PageHearsTheResizeOfItsWindow) {
  TestBackend backend;
  auto body = [&](App&, WebKitWebView* view) {
    // The array exists before the listener, so the first event has somewhere to go;
    // transformCallback turns the arrow function into the handler passed to listen, and the
    // promise settles to "ok number" when listen resolves with a numeric id, or to "error ..."
    // when it rejects.
    auto listened = page_eval(view,
                              "window.__resized = [];"
                              "const handler = window.__SORVIK_INTERNALS__.transformCallback(e => window.__resized.push(e));"
                              "return await window.__SORVIK_INTERNALS__.invoke('plugin:event|listen', {event: 'sorvik://resize',"
                              " target: {kind: 'Window', label: 'main'}, handler}).then(id => 'ok ' + typeof id, e => 'error ' + e);");
    // page_eval returns JSON text, so a string result arrives with its quotes.
    EXPECT_EQ(listened, "\"ok number\"");

    // The resize goes to the GtkWindow holding the web view, not to the view itself.
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_window_resize(GTK_WINDOW(toplevel), 900, 700);
    // Declared outside the predicate so the last value polled can still be parsed after the wait
    // ends.
    std::optional<std::string> heard;
    EXPECT_TRUE(wait_for([&] {
      // Each poll may take up to 2 seconds and yields the JSON text "null" while nothing has been
      // heard, which the predicate treats as not yet.
      heard = page_eval(view, "return window.__resized.length ? window.__resized[window.__resized.length - 1] : null;", 2);
      return heard && *heard != "null";
    }, 20));
    EXPECT_TRUE(heard);
    // Parsing with exceptions turned off gives a discarded value on bad text instead of throwing,
    // and value_or("null") turns a missing answer into null; either way is_object() below fails
    // and prints what was heard.
    auto event = nlohmann::json::parse(heard.value_or("null"), nullptr, false);
    EXPECT_TRUE(event.is_object() && event.value("event", "") == "sorvik://resize") << heard.value_or("");
    EXPECT_TRUE(event.is_object() && event["payload"].contains("width") && event["payload"].contains("height"))
        << heard.value_or("");
  };
  // Only the listen command is allowed, and the window starts at 640x480, so the later 900x700
  // resize is a real change.
  auto context = test_page_context({.commands = {"plugin:event|listen"}, .width = 640, .height = 480});
  // The test expects run_on_main_page to give back an empty string.
  EXPECT_EQ(run_on_main_page(backend, new_app_builder(), std::move(context), body), "");
}

// The page's last event in `window[list]`, once one came.
std::optional<nlohmann::json> last_heard(WebKitWebView* view, const std::string& list) {
  // Builds the script's name for the list, for example "window.__resized".
  const std::string last = "window." + list;
  std::optional<std::string> heard;
  // The wait's own result is ignored; the check after it decides what is returned.
  wait_for([&] {
    heard = page_eval(view, "return " + last + ".length ? " + last + "[" + last + ".length - 1] : null;", 2);
    return heard && *heard != "null";
  }, 20);
  // Timing out, a failed evaluation, and a list still empty all give nullopt.
  if (!heard || *heard == "null") return std::nullopt;
  // Bad JSON gives a discarded json value here, not nullopt, because exceptions are turned off.
  return nlohmann::json::parse(*heard, nullptr, false);
}

// With a menu bar above the web view, the events carry the web view's area,
// the same that `inner_size` and `inner_position` answer; hiding and showing
// the window (under a real window manager) keeps where it was.
TEST(Events, ResizeAndMoveDescribeTheWebViewsAreaAndHideShowKeepsThePlace) {
  TestBackend backend;
  auto body = [&](App& app, WebKitWebView* view) {
    // ASSERT inside the lambda ends only the body, not the whole test; the window manager is what
    // lets hide and show below keep a real placement.
    ASSERT_EQ(window_manager().start(gdk_window_manager_running), "");
    const platform::WindowId id = app.get_window("main")->id();
    using Entry = platform::MenuEntry;
    // One "File" submenu with an "Open" item gives the window a menu bar above the web view, so
    // the toplevel and the web view differ in height.
    EXPECT_TRUE(backend.set_window_menu(
        id, platform::MenuSpec{{{.kind = Entry::Kind::Submenu, .text = "&File", .children = {{.id = "open", .text = "Open"}}}}}));
    // Both lists exist before either listener, and keep builds a separate handler for each list
    // while both listen on the same target.
    auto listened = page_eval(view,
                              "window.__resized = []; window.__moved = [];"
                              "const keep = list => window.__SORVIK_INTERNALS__.transformCallback(e => list.push(e));"
                              "const target = {kind: 'Window', label: 'main'};"
                              "await window.__SORVIK_INTERNALS__.invoke('plugin:event|listen', {event: 'sorvik://resize',"
                              " target, handler: keep(window.__resized)});"
                              "await window.__SORVIK_INTERNALS__.invoke('plugin:event|listen', {event: 'sorvik://move',"
                              " target, handler: keep(window.__moved)});"
                              "return 'ok';");
    EXPECT_EQ(listened, "\"ok\"");

    GtkWindow* toplevel = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
    gtk_window_resize(toplevel, 900, 700);
    gtk_window_move(toplevel, 150, 120);
    // Waits until GTK itself reports 900x700 before reading the events, since the resize is
    // asynchronous.
    EXPECT_TRUE(wait_for([&] {
      int width = 0, height = 0;
      gtk_window_get_size(toplevel, &width, &height);
      return width == 900 && height == 700;
    }, 10));
    // One more second of pumping lets the move and the last resize reach the page.
    pump_for(1);
    auto resized = last_heard(view, "__resized");
    auto moved = last_heard(view, "__moved");
    auto state = backend.window_state(id);
    // Stops the body here if the state or either event is missing, since the lines below
    // dereference all three.
    ASSERT_TRUE(state && resized && moved);
    EXPECT_EQ((*resized)["payload"]["width"], state->inner_size.width) << resized->dump();
    EXPECT_EQ((*resized)["payload"]["height"], state->inner_size.height) << resized->dump();
    // The toplevel is 700 high including the menu bar, so an inner height below 700 shows the bar
    // was left out of the web view's area.
    EXPECT_LT(state->inner_size.height, 700u) << "the menu bar counted as the web view's";
    EXPECT_EQ((*moved)["payload"]["x"], state->inner_position.x) << moved->dump();
    EXPECT_EQ((*moved)["payload"]["y"], state->inner_position.y) << moved->dump();

    // Hidden and shown again, as the close button and the tray do; the X
    // server says where it is.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(toplevel));
    int x = 0, y = 0;
    // The origin is taken from the server before hiding, as the place the window must return to.
    gdk_window_get_origin(gdk, &x, &y);
    EXPECT_TRUE(backend.hide_window(id));
    // Half a second of pumping lets the hide take effect before showing again.
    pump_for(0.5);
    EXPECT_TRUE(backend.show_window(id));
    EXPECT_TRUE(wait_for([&] { return gtk_widget_get_mapped(GTK_WIDGET(toplevel)); }));
    // After mapping, one more second lets the window manager finish placing the window before its
    // origin is read.
    pump_for(1);
    int shown_x = 0, shown_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(toplevel)), &shown_x, &shown_y);
    EXPECT_EQ(std::pair(shown_x, shown_y), std::pair(x, y)) << "the window moved on show";
    int width = 0, height = 0;
    gtk_window_get_size(toplevel, &width, &height);
    // The size must also survive hide and show unchanged.
    EXPECT_EQ(std::pair(width, height), std::pair(900, 700));
  };
  // Same 640x480 start and listen-only permission as the first test.
  auto context = test_page_context({.commands = {"plugin:event|listen"}, .width = 640, .height = 480});
  EXPECT_EQ(run_on_main_page(backend, new_app_builder(), std::move(context), body), "");
}

}  // namespace
}  // namespace sorvik::e2e
