// The GTK backend on its own, with real pages in WebKitGTK: windows, the two
// schemes, the message port, script evaluation, close requests and trays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "tests/e2e/gtk_harness.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/status_notifier_watcher.hpp"

namespace sorvik::e2e {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;
using platform::SchemeResponder;
using platform::WindowCreateRequest;
using platform::WindowId;

// The app scheme of these tests: fixed pages by path.
class Pages {
 public:
  // Maps each path under the app origin to its HTML.
  Pages(std::initializer_list<std::pair<const std::string, std::string>> pages) : pages_(pages) {}
  bool serve(const HttpRequest& request, const SchemeResponder& respond) {
    const std::string origin = "sorvik://localhost";
    if (!request.url.starts_with(origin)) return false;
    // The key is everything after the origin, query included, so "/index.html" matches but
    // "/index.html?x" does not.
    auto found = pages_.find(request.url.substr(origin.size()));
    HttpResponse response;
    if (found == pages_.end()) {
      response.status = 404;
    } else {
      response.headers = {{"Content-Type", "text/html"}};
      response.body = found->second;
    }
    // Every handled request is answered here, exactly once.
    respond(std::move(response));
    return true;
  }
  std::map<std::string, int> loads;

 private:
  std::map<std::string, std::string> pages_;
};

// Builds a 640×480 window labelled "main" that loads url and runs the scripts at document start,
// in the order given.
WindowCreateRequest window_for(std::string url, std::vector<std::string> scripts = {}) {
  WindowCreateRequest request;
  request.settings.label = "main";
  // The title that the close-request test reads back from the GTK window.
  request.settings.title = "Bridge fixture";
  request.settings.width = 640;
  request.settings.height = 480;
  request.url = std::move(url);
  request.document_start_scripts = std::move(scripts);
  return request;
}

// The page's end of the host message port, as the backend states it; kept on
// the page's window so that every post of one document uses the same port.
std::string port_script() {
  // Asked of a fresh backend once and then kept, since every test uses the same expression.
  static const std::string expression = platform::make_gtk_backend()->scheme_forms(false).message_port_expression;
  // Reuses the port stored on the window, so every post from one document goes through the first
  // port made.
  return "(window.__port = window.__port || " + expression + ")";
}

// A statement-free expression, so it fits arrow bodies too.
std::string post_script(const std::string& expression) {
  // String() turns the value into text before posting, since only text reaches the host.
  return port_script() + ".postMessage(String(" + expression + "))";
}

constexpr char blank_page[] = "<!DOCTYPE html><title>Bridge fixture</title><p>loaded</p>";

TEST(GtkBackend, ReportsTheMissingDisplay) {
  // Both display variables are saved so they can be put back.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  auto backend = platform::make_gtk_backend();
  auto created = backend->create_event_loop();
  // Restored before the assertions, so a failing one cannot leave later tests without a display.
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text(), "cannot open display: no DISPLAY or WAYLAND_DISPLAY is set");
}

TEST(GtkBackend, StatesItsUrlForms) {
  auto backend = platform::make_gtk_backend();
  // The forms must be the same whether or not https is asked for.
  for (bool https : {false, true}) {
    auto forms = backend->scheme_forms(https);
    EXPECT_EQ(forms.ipc_url, "ipc://localhost/");
    EXPECT_EQ(forms.os_name, "linux");
    EXPECT_EQ(forms.app_origins, std::vector<std::string>{"sorvik://localhost"});
    // A port to a relay that only the top-level document has: no frame can
    // reach the host's message handler.
    EXPECT_NE(forms.message_port_expression.find("sorvik-port"), std::string::npos);
    EXPECT_EQ(backend->app_origin(https), "sorvik://localhost");
  }
}

TEST(GtkBackend, PostedTasksRunInOrderOnTheLoopFromAnyThread) {
  BackendHarness harness;
  harness.run([&] {
    auto& backend = harness.backend();
    std::vector<int> order;
    std::vector<bool> on_loop;
    // A thread other than the loop posts all 100 tasks.
    std::thread worker([&] {
      EXPECT_FALSE(backend.is_loop_thread());
      for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(backend.post([&, i] {
          order.push_back(i);
          on_loop.push_back(backend.is_loop_thread());
        }));
    });
    worker.join();
    // The tasks run later, on the loop, so the test waits for all 100.
    ASSERT_TRUE(wait_for([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(std::count(on_loop.begin(), on_loop.end(), true), 100);
  });
  // The run ended with a single request to exit with code 0.
  EXPECT_EQ(harness.exit_requests, std::vector<int>{0});
  // Once the loop has ended nothing more is taken.
  auto late = harness.backend().post([] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), platform::loop_gone_text);
}

TEST(GtkBackend, DocumentStartScriptsRunInOrderInTheTopDocumentOnly) {
  // The page posts the order its start scripts built. The frame posts too, then fetches a URL that
  // reports whether window.order and window.webkit exist in it.
  Pages pages{{"/index.html", "<!DOCTYPE html><script>" + post_script("'page ' + window.order.join(',')") +
                                   ";</script><iframe src='/frame.html'></iframe>"},
               {"/frame.html", "<!DOCTYPE html><script>" + post_script("'frame ' + window.order") +
                                   ";fetch('/frame-ran?' + typeof window.order + '+' + typeof window.webkit);</script>"}};
  BackendHarness harness;
  std::vector<std::string> frame_reports;
  harness.scheme_handler = [&](WindowId, const std::string& scheme, HttpRequest request, SchemeResponder respond) {
    EXPECT_EQ(scheme, "sorvik");
    if (request.url.starts_with("sorvik://localhost/frame-ran?")) frame_reports.push_back(request.url.substr(29));
    pages.serve(request, respond);
  };
  harness.run([&] {
    auto id = harness.backend().create_window(window_for(
        "sorvik://localhost/index.html", {"window.order = ['first'];", "window.order.push('second');"}));
    ASSERT_TRUE(id) << id.error().text();
    ASSERT_TRUE(wait_for([&] { return !harness.posted.empty() && !frame_reports.empty(); }));
    // Leaves time for any stray post from the frame to arrive before counting.
    pump_for(0.5);
    // The frame ran without the scripts, and its post reached nobody.
    EXPECT_EQ(frame_reports, std::vector<std::string>{"undefined+undefined"});
    ASSERT_EQ(harness.posted.size(), 1u);
    EXPECT_EQ(harness.posted[0].message, "page first,second");
    EXPECT_EQ(harness.posted[0].window, *id);
    EXPECT_EQ(harness.posted[0].document_url, "sorvik://localhost/index.html");
    ASSERT_FALSE(harness.documents.empty());
    // The first document the backend reported is the top page of this window.
    EXPECT_EQ(harness.documents.front(), std::make_pair(*id, std::string("sorvik://localhost/index.html")));
  });
}

TEST(GtkBackend, SchemeRequestCarriesMethodHeadersAndBodyAndReplyFromAWorker) {
  // The page posts "status X-Reply body" on success, or "failed" with the error.
  Pages pages{{"/index.html", std::string("<!DOCTYPE html><script>"
                                           "fetch('ipc://localhost/echo', {method: 'POST', body: 'payload \\u00e9',"
                                           " headers: {'Content-Type': 'application/json', 'X-Probe': 'probe'}})"
                                           ".then(async r => ") +
                                   post_script("r.status + ' ' + r.headers.get('X-Reply') + ' ' + await r.text()") +
                                   ").catch(e => " + post_script("'failed ' + e") + ");</script>"}};
  BackendHarness harness;
  std::vector<HttpRequest> ipc_requests;
  std::vector<std::thread> workers;
  // Declared before the handler that calls it and assigned below. The handler captures it by
  // reference, so it sees the assignment when requests come in.
  std::function<void(HttpRequest, SchemeResponder)> answer_echo;
  harness.scheme_handler = [&](WindowId, const std::string& scheme, HttpRequest request, SchemeResponder respond) {
    if (scheme == "sorvik") {
      pages.serve(request, respond);
      return;
    }
    ASSERT_EQ(scheme, "ipc");
    // The backend hands the body over unread: read it before answering.
    if (request.read_body) {
      auto reader = std::move(request.read_body);
      // Reads up to 1 << 20 bytes, and a body that cannot be read becomes "(unreadable)". The
      // request is copied and the responder moved into the callback, which is mutable so both can
      // be moved on.
      reader(1 << 20, [&, request, respond = std::move(respond)](std::optional<std::string> body) mutable {
        request.body = body.value_or("(unreadable)");
        answer_echo(std::move(request), std::move(respond));
      });
      return;
    }
    answer_echo(std::move(request), std::move(respond));
  };
  answer_echo = [&](HttpRequest request, SchemeResponder respond) {
    ipc_requests.push_back(request);
    HttpResponse reply;
    reply.headers = {{"Access-Control-Allow-Origin", "*"},
                     {"Access-Control-Allow-Headers", "*"},
                     {"Access-Control-Expose-Headers", "X-Reply"},
                     {"Content-Type", "text/plain"},
                     {"X-Reply", "replied"}};
    // A preflight OPTIONS request, if one comes, gets only the CORS headers. The POST gets 201
    // with its body echoed back.
    if (request.method != "OPTIONS") {
      reply.status = 201;
      reply.body = "got " + request.body;
    }
    // The bridge answers from its worker pool; the backend marshals it.
    workers.emplace_back([respond = std::move(respond), reply = std::move(reply)] { respond(reply); });
  };
  harness.run([&] {
    ASSERT_TRUE(harness.backend().create_window(window_for("sorvik://localhost/index.html")));
    ASSERT_TRUE(wait_for([&] { return !harness.posted.empty(); }));
    // The escaped character in the page's body arrives as its UTF-8 bytes.
    EXPECT_EQ(harness.posted[0].message, "201 replied got payload \xc3\xa9");
    // Joined inside the run, while the loop that received the replies still exists.
    for (auto& worker : workers) worker.join();
  });
  auto post = std::find_if(ipc_requests.begin(), ipc_requests.end(), [](auto& r) { return r.method == "POST"; });
  ASSERT_NE(post, ipc_requests.end());
  EXPECT_EQ(post->url, "ipc://localhost/echo");
  EXPECT_TRUE(post->has_body);
  EXPECT_EQ(post->body, "payload \xc3\xa9");
  // Header names are matched ignoring case.
  auto header = [&](std::string name) -> std::string {
    for (auto& [key, value] : post->headers)
      if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return "(none)";
  };
  EXPECT_EQ(header("X-Probe"), "probe");
  EXPECT_EQ(header("Content-Type"), "application/json");
  // The request carries the app origin as its Origin header.
  EXPECT_EQ(header("Origin"), "sorvik://localhost");
}

TEST(GtkBackend, UnansweredSchemeRequestLeavesThePageWaiting) {
  // 'sent' is posted right after the fetch starts, and neither 'answered' nor 'failed' may follow
  // it.
  Pages pages{{"/index.html", std::string("<!DOCTYPE html><script>"
                                           "fetch('ipc://localhost/never', {method: 'POST', body: 'x'})"
                                           ".then(() => ") +
                                   post_script("'answered'") + ", () => " + post_script("'failed'") + ");" +
                                   post_script("'sent'") + ";</script>"}};
  BackendHarness harness;
  std::vector<SchemeResponder> held;
  harness.scheme_handler = [&](WindowId, const std::string& scheme, HttpRequest request, SchemeResponder respond) {
    // Requests the pages do not serve keep their responder alive, and it is never called.
    if (!pages.serve(request, respond)) held.push_back(std::move(respond));
  };
  harness.run([&] {
    ASSERT_TRUE(harness.backend().create_window(window_for("sorvik://localhost/index.html")));
    ASSERT_TRUE(wait_for([&] { return !held.empty() && !harness.posted.empty(); }));
    // Gives any late answer time to show before the count is checked.
    pump_for(0.5);
    ASSERT_EQ(harness.posted.size(), 1u);
    EXPECT_EQ(harness.posted[0].message, "sent");
  });
}

TEST(GtkBackend, EvaluatesScriptsAndPassesOnlyTextsThroughThePort) {
  Pages pages{{"/index.html", blank_page}};
  BackendHarness harness;
  harness.scheme_handler = [&](WindowId, const std::string&, HttpRequest request, SchemeResponder respond) {
    pages.serve(request, respond);
  };
  harness.run([&] {
    auto& backend = harness.backend();
    auto id = backend.create_window(window_for("sorvik://localhost/index.html"));
    ASSERT_TRUE(id);
    // Waits for the page to finish loading, so the scripts run in it.
    ASSERT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(backend.web_view(*id)); }));
    // An object and a number are posted first. Neither may reach the host, so only the two string
    // posts count.
    ASSERT_TRUE(backend.evaluate_script(*id,
                                        port_script() + ".postMessage({not: 'text'});" + port_script() +
                                            ".postMessage(42);" +
                                            post_script("'evaluated in ' + document.title") + ";" +
                                            post_script("'two\\nlines\\n'") + ";"));
    ASSERT_TRUE(wait_for([&] { return harness.posted.size() >= 2; }));
    pump_for(0.2);
    ASSERT_EQ(harness.posted.size(), 2u);
    EXPECT_EQ(harness.posted[0].message, "evaluated in Bridge fixture");
    // Line breaks are the text's own: the document's URL stays apart.
    EXPECT_EQ(harness.posted[1].message, "two\nlines\n");
    EXPECT_EQ(harness.posted[1].document_url, "sorvik://localhost/index.html");
    // An id that names no window fails.
    EXPECT_FALSE(backend.evaluate_script(9999, "1"));
  });
}

TEST(GtkBackend, WindowRequestsAndCloseRequestsThatListenersMayCancel) {
  Pages pages{{"/index.html", blank_page}};
  BackendHarness harness;
  harness.scheme_handler = [&](WindowId, const std::string&, HttpRequest request, SchemeResponder respond) {
    pages.serve(request, respond);
  };
  bool keep = true;
  int close_requests = 0;
  harness.close_handler = [&](WindowId, platform::CancellableRequest& answer) {
    ++close_requests;
    if (keep) answer.prevent();
  };
  harness.run([&] {
    auto& backend = harness.backend();
    // 2 × 1 pixels × 4 bytes gives 8 bytes, all 255. pixels is then pointed at the owned buffer.
    Image icon{2, 1, {}, std::vector<std::uint8_t>(8, 255)};
    icon.pixels = icon.owned;
    auto request = window_for("sorvik://localhost/index.html");
    request.icon = icon;
    auto id = backend.create_window(request);
    ASSERT_TRUE(id) << id.error().text();
    GtkWidget* widget = GTK_WIDGET(backend.native_window(*id));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(widget)), "Bridge fixture");
    EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(widget)), nullptr);
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(widget); }));
    // Without a window manager the first map may bring no configure event, so
    // only a change is waited for.
    int scale = gtk_widget_get_scale_factor(widget);
    gtk_window_resize(GTK_WINDOW(widget), 700, 500);
    ASSERT_TRUE(wait_for(
        [&] { return !harness.sizes.empty() && harness.sizes.back() == std::make_pair(700u * scale, 500u * scale); }));

    // The close button's path: kept by the listener, the window stays.
    GdkEvent* del = gdk_event_new(GDK_DELETE);
    // The event holds a reference to its window that gdk_event_free releases, hence the
    // g_object_ref.
    del->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    // Delivered as the close button's delete event would be. The listener prevents it, so nothing
    // is destroyed.
    gtk_main_do_event(del);
    gdk_event_free(del);
    EXPECT_EQ(close_requests, 1);
    EXPECT_TRUE(harness.destroyed.empty());

    ASSERT_TRUE(backend.hide_window(*id));
    EXPECT_FALSE(gtk_widget_get_visible(widget));
    ASSERT_TRUE(backend.unminimize_window(*id));
    ASSERT_TRUE(backend.show_window(*id));
    ASSERT_TRUE(backend.set_window_focus(*id));
    EXPECT_TRUE(gtk_widget_get_visible(widget));

    // close_window returns before the listener runs, and the second close request arrives later,
    // on the loop.
    ASSERT_TRUE(backend.close_window(*id));
    EXPECT_EQ(close_requests, 1) << "the request is queued, not run inside the caller";
    ASSERT_TRUE(wait_for([&] { return close_requests == 2; }));
    EXPECT_TRUE(harness.destroyed.empty());

    // From here on, the listener lets the close go through.
    keep = false;
    ASSERT_TRUE(backend.close_window(*id));
    ASSERT_TRUE(wait_for([&] { return !harness.destroyed.empty(); }));
    EXPECT_EQ(harness.destroyed, std::vector<WindowId>{*id});
    // Show, hide and destroy on the destroyed window each fail with the same text.
    for (auto result : {backend.show_window(*id), backend.hide_window(*id), backend.destroy_window(*id)}) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().text(), "the window no longer exists");
    }

    auto second = backend.create_window(window_for("sorvik://localhost/index.html"));
    ASSERT_TRUE(second);
    // A new window gets a new id rather than the freed one.
    EXPECT_NE(*second, *id);
    ASSERT_TRUE(backend.destroy_window(*second));
    EXPECT_EQ(harness.destroyed.back(), *second);
  });
}

TEST(GtkBackend, RefusesAnIconWhosePixelsDoNotMatchItsSize) {
  BackendHarness harness;
  harness.run([&] {
    // 32 × 32 × 4 is 4096 bytes, but only 100 are given.
    Image icon{32, 32, {}, std::vector<std::uint8_t>(100, 0)};
    icon.pixels = icon.owned;
    auto request = window_for("about:blank");
    request.icon = icon;
    auto window = harness.backend().create_window(request);
    ASSERT_FALSE(window);
    EXPECT_EQ(window.error().text(), "invalid icon: 32x32 RGBA needs 4096 bytes, got 100");
    platform::TraySpec outline;
    outline.id = "main-tray";
    outline.icon = icon;
    // A tray is refused the same icon.
    EXPECT_FALSE(harness.backend().create_tray(outline));

    // 2^31 × 2^31 × 4 bytes is 2^64: formed in 64 bits it would wrap to none at all.
    Image wrapping{1u << 31, 1u << 31, {}};
    request.icon = wrapping;
    auto huge = harness.backend().create_window(request);
    ASSERT_FALSE(huge);
    // The message gives the needed size as 4 × 2^62 rather than as the 2^64 product.
    EXPECT_EQ(huge.error().text(), "invalid icon: 2147483648x2147483648 RGBA needs 4 × 4611686018427387904 bytes, got 0");
    outline.icon = wrapping;
    EXPECT_FALSE(harness.backend().create_tray(outline));
  });
}

// Presses and releases reach the status icon as GDK button events.
void emit_button(GtkStatusIcon* icon, GdkEventType type, guint button) {
  // Root coordinates 10 and 20 are what the test expects back in every tray event.
  GdkEvent* event = gdk_event_new(type);
  event->button.button = button;
  event->button.x_root = 10;
  event->button.y_root = 20;
  // Presses, single or double, use the press signal, and only releases use the release signal.
  const char* signal = type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event";
  gboolean handled = FALSE;
  g_signal_emit_by_name(icon, signal, event, &handled);
  gdk_event_free(event);
}

TEST(GtkBackend, TrayButtonsAndMenuItemsReachTheSink) {
  // Without a session bus the tray is a status icon for an XEmbed tray.
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_unsetenv("XDG_RUNTIME_DIR");
  BackendHarness harness;
  harness.run([&] {
    auto& backend = harness.backend();
    Image icon{1, 1, {}, std::vector<std::uint8_t>{0, 0, 0, 255}};
    icon.pixels = icon.owned;
    platform::TraySpec outline;
    outline.id = "main-tray";
    outline.icon = icon;
    outline.tooltip = "Quorvanta";
    outline.show_menu_on_left_click = false;
    outline.menu = platform::MenuSpec{{{.id = "show", .text = "Show Quorvanta"},
                                    {.kind = platform::MenuEntry::Kind::Separator},
                                    {.id = "quit", .text = "Quit"}}};
    auto tray = backend.create_tray(outline);
    ASSERT_TRUE(tray) << tray.error().text();
    GtkStatusIcon* status = backend.tray_status_icon(*tray);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    platform::gtk::GCharPtr tooltip(gtk_status_icon_get_tooltip_text(status));
#pragma GCC diagnostic pop
    EXPECT_STREQ(tooltip.get(), "Quorvanta");

    emit_button(status, GDK_BUTTON_PRESS, 1);
    emit_button(status, GDK_BUTTON_RELEASE, 1);
    // A double press maps to DoubleClick with state Down, and a right release to a Right Click
    // with state Up.
    emit_button(status, GDK_2BUTTON_PRESS, 1);
    emit_button(status, GDK_BUTTON_RELEASE, 3);
    using E = platform::TrayEvent;
    // Checked with ASSERT so that the loop below never reads past the events.
    ASSERT_EQ(harness.tray_events.size(), 4u);
    struct Expected {
      E::Kind kind;
      E::Button button;
      E::State state;
    };
    Expected expected[] = {{E::Kind::Click, E::Button::Left, E::State::Down},
                           {E::Kind::Click, E::Button::Left, E::State::Up},
                           {E::Kind::DoubleClick, E::Button::Left, E::State::Down},
                           {E::Kind::Click, E::Button::Right, E::State::Up}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(harness.tray_events[i].kind, expected[i].kind) << i;
      EXPECT_EQ(harness.tray_events[i].button, expected[i].button) << i;
      EXPECT_EQ(harness.tray_events[i].state, expected[i].state) << i;
      EXPECT_EQ(harness.tray_events[i].position.x, 10);
      EXPECT_EQ(harness.tray_events[i].position.y, 20);
    }

    GList* items = gtk_container_get_children(GTK_CONTAINER(backend.tray_menu(*tray)));
    // There are three children because the separator counts as one, so Quit is at index 2.
    ASSERT_EQ(g_list_length(items), 3u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, 0))), "Show Quorvanta");
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
    g_list_free(items);
    // Events arrive in activation order, Quit before Show.
    EXPECT_EQ(harness.menu_events, (std::vector<std::string>{"quit", "show"}));

    // Tooltip and menu can still be changed while the tray exists. After remove_tray, the same id
    // fails.
    ASSERT_TRUE(backend.set_tray_tooltip(*tray, std::nullopt));
    ASSERT_TRUE(backend.set_tray_menu(*tray, platform::MenuSpec{{{.id = "only", .text = "Only"}}}));
    ASSERT_TRUE(backend.remove_tray(*tray));
    auto gone = backend.set_tray_visible(*tray, true);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "the tray icon no longer exists");
  });
}

// A call on the bus answered by this process's own loop, so pumped while it waits.
GVariant* call_pumped(GDBusConnection* connection, const std::string& service, const char* path,
                      const char* interface, const char* method, GVariant* parameters) {
  struct Answer {
    bool done = false;
    GVariant* reply = nullptr;
  } answer;
  // The call is asynchronous with a 5000 ms timeout. The callback fills the Answer on this stack
  // frame, and a failed call leaves reply null.
  g_dbus_connection_call(
      connection, service.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        answer->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        answer->done = true;
      },
      &answer);
  // Returns once done is set or the limit of 10 runs out, leaving reply null if no answer came.
  wait_for([&] { return answer.done; }, 10);
  return answer.reply;
}

// One top-level dbusmenu item: its id, its label and its first shortcut.
struct MenuNode {
  int id = 0;
  std::string label;
  std::string shortcut;  // "Control+c"
};

std::vector<MenuNode> dbusmenu_items(GDBusConnection* connection, const std::string& item) {
  std::vector<MenuNode> out;
  // GetLayout from root 0 with depth −1 and an empty property list, which asks for every property.
  GVariant* reply = call_pumped(connection, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  // No reply yields an empty list, which the size check then fails.
  if (!reply) return out;
  // The reply's second value is the root layout, whose third value holds its children as variants.
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
    MenuNode node;
    GVariant* properties = nullptr;
    // Each child is an id, its properties and its own children, which are skipped.
    g_variant_get(child, "(i@a{sv}av)", &node.id, &properties, nullptr);
    const gchar* label = "";
    // "&s" borrows the string from properties, and the label stays empty if there is none.
    g_variant_lookup(properties, "label", "&s", &label);
    node.label = label;
    // Only the first key combination is read, joined with '+', so Copy gives "Control+c".
    if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
      GVariant* keys = g_variant_get_child_value(shortcut, 0);
      for (gsize k = 0; k < g_variant_n_children(keys); ++k) {
        const gchar* key = nullptr;
        g_variant_get_child(keys, k, "&s", &key);
        node.shortcut += (k ? "+" : "") + std::string(key);
      }
      g_variant_unref(keys);
      g_variant_unref(shortcut);
    }
    out.push_back(node);
    g_variant_unref(properties);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

TEST(GtkBackend, TheTraysDbusmenuAndItsGtkMenuReadOneMenuAndAPredefinedQuitEndsTheLoop) {
  // The watcher must own its name on a private bus, and that bus must become the session bus
  // before the backend starts, so that the tray registers an item with the watcher.
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  GDBusConnection* connection = bus.connection();
  ASSERT_NE(connection, nullptr);
  StatusNotifierWatcher watcher(connection);
  ASSERT_TRUE(watcher.owned());
  bus.make_session_bus();
  BackendHarness harness;
  harness.run([&] {
    auto& backend = harness.backend();
    using Entry = platform::MenuEntry;
    platform::TraySpec outline;
    outline.id = "main-tray";
    // '&' marks a mnemonic and becomes '_'. "&&" is a literal '&'. A literal '_' is doubled so it
    // is not read as a mnemonic. Copy's predefined shortcut and Save's accelerator are checked
    // below.
    outline.menu = platform::MenuSpec{{{.id = "show", .text = "&Show Quorvanta"},
                                      {.id = "and", .text = "&&"},
                                      {.id = "under", .text = "_"},
                                      {.id = "copy", .text = "&Copy", .predefined = "Copy"},
                                      {.id = "save", .text = "Save", .accelerator = "Ctrl+Shift+S"},
                                      {.id = "exit", .text = "&Exit", .predefined = "Quit"}}};
    auto tray = backend.create_tray(outline);
    ASSERT_TRUE(tray) << tray.error().text();
    // The item is the bus name the tray registered with the watcher.
    ASSERT_TRUE(wait_for([&] { return !watcher.items.empty(); })) << "no item registered";
    const std::string item = watcher.items.front();

    auto nodes = dbusmenu_items(connection, item);
    ASSERT_EQ(nodes.size(), 6u);
    const char* labels[] = {"_Show Quorvanta", "&", "__", "_Copy", "Save", "_Exit"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(nodes[i].label, labels[i]) << i;
    EXPECT_EQ(nodes[3].shortcut, "Control+c");
    // "Ctrl+Shift+S" arrives as "Control+Shift+s".
    EXPECT_EQ(nodes[4].shortcut, "Control+Shift+s");
    EXPECT_EQ(nodes[0].shortcut, "");

    // The GTK menu of the same tray reads it the same way.
    GList* items = gtk_container_get_children(GTK_CONTAINER(backend.tray_menu(*tray)));
    ASSERT_EQ(g_list_length(items), 6u);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(g_list_nth_data(items, i))), labels[i]) << i;
    guint key = 0;
    GdkModifierType modifiers{};
    GtkWidget* copy_label = gtk_bin_get_child(GTK_BIN(g_list_nth_data(items, 3)));
    // The GTK menu shows Copy's predefined accelerator as the c key with Control.
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(copy_label), &key, &modifiers);
    EXPECT_EQ(key, static_cast<guint>(GDK_KEY_c));
    EXPECT_EQ(modifiers, GDK_CONTROL_MASK);
    g_list_free(items);

    // A plain item reports itself; the predefined Quit acts and reports nothing.
    GVariant* shown = call_pumped(connection, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", nodes[0].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(shown, nullptr);
    g_variant_unref(shown);
    EXPECT_EQ(harness.menu_events, std::vector<std::string>{"show"});
    GVariant* quit = call_pumped(connection, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", nodes[5].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(quit, nullptr);
    g_variant_unref(quit);
    // Quit asks the loop to exit with 0 and adds no menu event.
    EXPECT_TRUE(wait_for([&] { return !harness.exit_requests.empty(); })) << "Quit did not end the loop";
    EXPECT_EQ(harness.exit_requests, std::vector<int>{0});
    EXPECT_EQ(harness.menu_events, std::vector<std::string>{"show"});
  });
}

}  // namespace
}  // namespace sorvik::e2e
