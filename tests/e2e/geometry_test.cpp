// Window state, displays and the cursor on the desktop backend, in physical pixels.
#include "tests/e2e/gtk_harness.hpp"

namespace sorvik::e2e {
namespace {

// Creates a 640x480 window straight on the GTK backend and checks its state, the monitor queries,
// the cursor and the error for an unknown window, all from inside the running loop.
TEST(GtkGeometry, WindowStateDisplaysAndCursor) {
  BackendHarness harness;
  // Every scheme request gets an empty response, so nothing in the page waits on a scheme.
  harness.scheme_handler = [](platform::WindowId, const std::string&, platform::HttpRequest,
                              platform::SchemeResponder respond) { respond(platform::HttpResponse{}); };
  harness.run([&] {
    auto& backend = harness.backend();
    platform::WindowCreateRequest request;
    request.settings.label = "main";
    request.settings.title = "Geometry";
    request.settings.width = 640;
    request.settings.height = 480;
    request.url = "about:blank";
    auto id = backend.create_window(request);
    ASSERT_TRUE(id) << id.error().text();
    GtkWidget* widget = GTK_WIDGET(backend.native_window(*id));
    // The state is read only once the window is mapped, since visibility and size depend on it.
    ASSERT_TRUE(wait_for([&] { return gtk_widget_get_mapped(widget); }));

    auto state = backend.window_state(*id);
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(state->title, "Geometry");
    EXPECT_TRUE(state->visible);
    EXPECT_FALSE(state->minimized);
    // Sizes are physical: the logical 640 times the integer scale, so with a scale of 2 the width
    // is 1280.
    EXPECT_EQ(state->inner_size.width, 640u * static_cast<unsigned>(state->scale_factor));
    EXPECT_EQ(state->inner_size.height, 480u * static_cast<unsigned>(state->scale_factor));

    auto monitors = backend.available_monitors();
    ASSERT_TRUE(monitors) << monitors.error().text();
    ASSERT_FALSE(monitors->empty());
    EXPECT_GT(monitors->front().size.width, 0u);
    auto primary = backend.primary_monitor();
    ASSERT_TRUE(primary && *primary);
    // The primary monitor's own origin must resolve back to the primary monitor.
    auto at_origin = backend.monitor_from_point((*primary)->position.x, (*primary)->position.y);
    ASSERT_TRUE(at_origin && *at_origin);
    EXPECT_EQ(**at_origin, **primary);
    // A point on no monitor is a success holding an empty optional, not an error.
    auto nowhere = backend.monitor_from_point(-100000, -100000);
    ASSERT_TRUE(nowhere);
    EXPECT_FALSE(*nowhere);
    auto current = backend.current_monitor(*id);
    ASSERT_TRUE(current && *current);
    EXPECT_TRUE(backend.cursor_position());

    // An id no window has gives the "window not found" error.
    EXPECT_EQ(backend.window_state(9999).error().text(), "window not found");
    (void)backend.destroy_window(*id);
  });
}

}  // namespace
}  // namespace sorvik::e2e
