// Every lifecycle event that the desktop raises reaches a page listening on its
// window, with the payload the page reads.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "context/context.hpp"
#include "sorvik/ipc/request.hpp"
#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/builtin.hpp"

namespace sorvik {
namespace {

using platform::FileDrag;
using platform::sim::SimBackend;

// One lifecycle event under test: its name, a step that makes the simulated desktop raise it, and
// the payload text expected inside the page's dispatch script.
struct Case {
  const char* event;
  std::function<void(SimBackend&)> raise;
  const char* payload;  // as the dispatch script carries it
};

// Every listener is registered before any event is raised, so each raise is checked against a page
// that already listens for all nine events.
TEST(LifecycleEvents, RaisedByTheDesktopReachTheWindowsListeners) {
  SimBackend backend;
  auto built = build_app(new_app_builder(), quorvanta::build_application_context(), backend);
  ASSERT_TRUE(built);
  App& app = **built;
  // The run-event handler ignores everything; draining the loop afterwards lets the main window
  // come up before the page sends its listen requests.
  run_app(app, [](App&, const RunEvent&) {});
  backend.run_until_idle();

  // Payload coordinates come back as JSON numbers, with whole values written with a decimal point:
  // drag-enter's 10.5 and 20 become "x":10.5,"y":20.0. Drag-over gives no paths, so only
  // "position" is expected, and drag-leave expects null.
  const Case cases[] = {
      {"sorvik://move", [](SimBackend& b) { b.user_move("main", -40, 25); }, R"({"x":-40,"y":25})"},
      {"sorvik://focus", [](SimBackend& b) { b.user_focus("main", true); }, "null"},
      {"sorvik://blur", [](SimBackend& b) { b.user_focus("main", false); }, "null"},
      {"sorvik://scale-change", [](SimBackend& b) { b.change_scale("main", 1.5); },
       R"({"scaleFactor":1.5,"size":{"width":2400,"height":1350}})"},
      {"sorvik://theme-changed", [](SimBackend& b) { b.change_system_theme(true); }, R"("dark")"},
      {"sorvik://drag-enter",
       [](SimBackend& b) { b.file_drag("main", FileDrag{FileDrag::Phase::Enter, {R"(C:\Users\sim\a.txt)"}, 10.5, 20}); },
       R"({"paths":["C:\\Users\\sim\\a.txt"],"position":{"x":10.5,"y":20.0}})"},
      {"sorvik://drag-over", [](SimBackend& b) { b.file_drag("main", FileDrag{FileDrag::Phase::Over, {}, 11, 21.25}); },
       R"({"position":{"x":11.0,"y":21.25}})"},
      {"sorvik://drag-drop",
       [](SimBackend& b) {
         // The drop carries two paths: backslashes are doubled in the JSON payload, while the
         // space in "b c.png" stays as it is.
         b.file_drag("main", FileDrag{FileDrag::Phase::Drop, {R"(C:\a.txt)", R"(C:\b c.png)"}, 12, 22});
       },
       R"({"paths":["C:\\a.txt","C:\\b c.png"],"position":{"x":12.0,"y":22.0}})"},
      {"sorvik://drag-leave", [](SimBackend& b) { b.file_drag("main", FileDrag{FileDrag::Phase::Leave, {}, 0, 0}); },
       "null"},
  };
  // Handler ids start at 40 and rise by one per case, so every listen call registers a distinct
  // handler.
  int handler = 40;
  for (const Case& c : cases) {
    platform::HttpRequest listen;
    listen.method = "POST";
    // The path is the percent-encoded command "plugin:event|listen", because %3A is ':' and %7C is
    // '|'.
    listen.url = "http://ipc.localhost/plugin%3Aevent%7Clisten";
    listen.headers = {{"Content-Type", "application/json"}, {"Sorvik-Invoke-Key", app.invoke_key()},
                      {"Origin", "https://app.quorvanta.example"}, {"Sorvik-Callback", "1"}, {"Sorvik-Error", "2"}};
    listen.body = std::string(R"({"event":")") + c.event + R"(","target":{"kind":"Window","label":"main"},"handler":)" +
                  std::to_string(handler++) + "}";
    std::optional<platform::HttpResponse> answer;
    // The response is delivered through the callback only while run_until_idle drains the loop, so
    // answer stays empty if nothing replies.
    backend.page_request("main", "ipc", listen, [&](platform::HttpResponse r) { answer = std::move(r); });
    backend.run_until_idle();
    ASSERT_TRUE(answer) << c.event;
    // A listen call counts as accepted when the response body contains no "error" text.
    ASSERT_EQ(answer->body.find("error"), std::string::npos) << c.event << ": " << answer->body;
  }
  for (const Case& c : cases) {
    // Only scripts evaluated after this count are searched, so an earlier event's dispatch cannot
    // satisfy a later case.
    const std::size_t before = backend.window("main")->evaluated_scripts.size();
    c.raise(backend);
    backend.run_until_idle();
    const auto scripts = backend.window("main")->evaluated_scripts;
    std::string expected = std::string("{event: '") + c.event + "', payload: " + c.payload + "}";
    bool heard = false;
    for (std::size_t i = before; i < scripts.size(); ++i) heard = heard || scripts[i].find(expected) != std::string::npos;
    EXPECT_TRUE(heard) << c.event << " with " << c.payload << "; last script: "
                       << (scripts.size() > before ? scripts.back() : "(none)");
  }

  // A theme that does not change is not announced again.
  const std::size_t before = backend.window("main")->evaluated_scripts.size();
  // The theme was already switched to dark by the theme-changed case, so asking for dark again
  // must add no script at all.
  backend.change_system_theme(true);
  backend.run_until_idle();
  EXPECT_EQ(backend.window("main")->evaluated_scripts.size(), before);
}

}  // namespace
}  // namespace sorvik
