// The framework on a Wayland compositor: Weston's headless back end with a
// private session bus. GTK picks the Wayland back end; the client starts
// without GTK criticals, a page's call is answered and the tray registers with
// a test watcher; what Wayland keeps to the compositor is refused, not made up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/main_page.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/status_notifier_watcher.hpp"

namespace sorvik::e2e {
namespace {

// The texts that record_critical collects. It is a function-local static, so the log handler and
// the final check both read this one vector.
std::vector<std::string>& criticals() {
  static std::vector<std::string> recorded;
  return recorded;
}

// The log handler for the three GLib domains at critical and warning level. A null domain or
// message becomes empty text, so every entry can be joined and printed when the test fails.
void record_critical(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  criticals().push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
}

TEST(Wayland, StartsCleanlyAnswersThePageAndRegistersTheTray) {
  // mkdtemp fills in the XXXXXX of this writable buffer in place. The resulting folder serves as
  // Weston's XDG_RUNTIME_DIR and is deleted at the end of the test.
  char runtime[] = "/tmp/sorvik-wayland-XXXXXX";
  ASSERT_NE(::mkdtemp(runtime), nullptr);
  // The socket name carries this process's id, so two test processes running at once ask Weston
  // for different sockets.
  const std::string socket = "sorvik-wayland-" + std::to_string(getpid());
  ChildProcess weston({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"},
                      {.environment = {{"XDG_RUNTIME_DIR", runtime}, {"DISPLAY", ""}}, .quiet = true});
  // An error text from ChildProcess means weston could not be started at all.
  ASSERT_EQ(weston.error(), "") << "scripts/setup installs weston";
  const std::string socket_path = std::string(runtime) + "/" + socket;
  // Weston creates its socket inside the runtime folder. Once the file exists, clients can connect
  // to it.
  ASSERT_TRUE(wait_for([&] { return g_file_test(socket_path.c_str(), G_FILE_TEST_EXISTS); }, 15))
      << "weston made no socket";

  // The watcher claims its name on the private bus before that bus becomes the session bus, so the
  // tray created later finds a watcher to register with.
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  StatusNotifierWatcher watcher(bus.connection());
  ASSERT_TRUE(watcher.owned());
  bus.make_session_bus();
  // This process has opened no display yet: GTK picks Wayland from here on.
  const char* display = std::getenv("DISPLAY");
  // An unset DISPLAY is kept as empty text and restored as such after the run.
  const std::string kept_display = display ? display : "";
  ::unsetenv("DISPLAY");
  ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  // The handlers go in before the backend starts, so criticals raised while GTK opens the Wayland
  // display are recorded too.
  for (const char* domain : {"Gtk", "GLib-GObject", "GLib-GIO"})
    g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), record_critical, nullptr);

  TestBackend backend;
  auto body = [&](App& app, WebKitWebView* view) {
    // A missing display gives empty text here, so the type check fails instead of dereferencing
    // null.
    GdkDisplay* shown = gdk_display_get_default();
    EXPECT_STREQ(shown ? G_OBJECT_TYPE_NAME(shown) : "", "GdkWaylandDisplay");
    EXPECT_EQ(page_invoke(view, "plugin:event|listen",
                          "{event: 'x', target: {kind: 'Any'}, handler: window.__SORVIK_INTERNALS__.transformCallback(() => {})}")
                  .substr(0, 3),
              "ok ");

    // The backend reports the main window's position as unknown, and the page's inner_position
    // call gets the matching refusal instead of a made-up value.
    const platform::WindowId id = app.get_window("main")->id();
    auto state = backend.window_state(id);
    EXPECT_TRUE(state && state->position_unknown);
    EXPECT_EQ(page_invoke(view, "plugin:window|inner_position", "{}"),
              "error a window's position on the screen cannot be read on Wayland");
    // The cursor query must fail, and its error carries the Wayland reason.
    auto cursor = backend.cursor_position();
    ASSERT_FALSE(cursor);
    EXPECT_EQ(cursor.error().text(), "the cursor's position on the screen cannot be read on Wayland");

    platform::TraySpec outline;
    outline.id = "main-tray";
    outline.tooltip = "Quorvanta";
    outline.menu = platform::MenuSpec{{{.id = "quit", .text = "Quit"}}};
    auto tray = backend.create_tray(outline);
    ASSERT_TRUE(tray) << tray.error().text();
    // Registration with the watcher is awaited first, then whether the backend shows the icon.
    EXPECT_TRUE(wait_for([&] { return !watcher.items.empty(); })) << "the tray did not register";
    EXPECT_TRUE(wait_for([&] { return backend.tray_icon_shown(); })) << "the registered item is not shown";
  };
  // Only the two commands the body calls are admitted for the page.
  auto context = test_page_context({.commands = {"plugin:event|listen", "plugin:window|inner_position"}});
  // An empty result means the page ran and the body finished.
  EXPECT_EQ(run_on_main_page(backend, new_app_builder(), std::move(context), body), "");
  // All recorded texts are joined, one per line, so a failure prints them.
  std::string all;
  for (const auto& text : criticals()) all += text + "\n";
  EXPECT_TRUE(criticals().empty()) << all;
  ::setenv("DISPLAY", kept_display.c_str(), 1);
  // The temporary runtime folder and its socket are removed, waiting up to 10 for rm to exit.
  ChildProcess({"rm", "-rf", runtime}).wait_exit(10);
}

}  // namespace
}  // namespace sorvik::e2e
