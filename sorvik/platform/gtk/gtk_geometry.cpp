// Window state, displays and the cursor from GDK, converted from GDK's logical
// pixels to physical pixels with each window's or display's scale.
#include <cmath>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

// 100 logical pixels at scale 2 give 200 physical ones.
std::int32_t physical(int logical, int scale) { return logical * scale; }
// Negative sizes become zero before scaling, so -5 at scale 2 gives 0, not a wrapped unsigned
// number.
std::uint32_t physical_size(int logical, int scale) { return static_cast<std::uint32_t>(std::max(0, logical) * scale); }

// The full area and the work area, which leaves out panels and docks, are both scaled by the
// monitor's own factor; the name stays empty when GDK reports no model.
Monitor monitor_of(GdkMonitor* monitor) {
  Monitor out;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
  out.position = {physical(area.x, scale), physical(area.y, scale)};
  out.size = {physical_size(area.width, scale), physical_size(area.height, scale)};
  out.work_area_position = {physical(work.x, scale), physical(work.y, scale)};
  out.work_area_size = {physical_size(work.width, scale), physical_size(work.height, scale)};
  out.scale_factor = scale;
  return out;
}

// Every screen query fails with this error when GDK has no default display.
Result<GdkDisplay*> display() {
  GdkDisplay* shown = gdk_display_get_default();
  if (!shown) return fail("runtime error: no display");
  return shown;
}

}  // namespace

namespace {

// Only X11 tells a client where its windows and the pointer are on the screen.
bool positions_known() {
  // The display's runtime type name decides it, so any backend other than X11 counts as unknown.
  GdkDisplay* shown = gdk_display_get_default();
  return shown && g_strcmp0(G_OBJECT_TYPE_NAME(shown), "GdkX11Display") == 0;
}

// Stored in position_unknown; the positions are still filled in.
constexpr char wayland_position_text[] = "a window's position on the screen cannot be read on Wayland";

}  // namespace

Result<WindowState> GtkBackend::window_state(WindowId id) {
  GtkWindow* window = native_window(id);
  if (!window) return fail("window not found");
  WindowState state;
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = gtk_widget_get_scale_factor(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // Before the window is realized there is no GdkWindow, so fullscreen, minimized and
  // always-on-top all read false.
  GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  state.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  state.minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
  state.maximized = gtk_window_is_maximized(window);
  state.focused = gtk_window_is_active(window);
  state.decorated = gtk_window_get_decorated(window);
  state.resizable = gtk_window_get_resizable(window);
  // Maximizing follows resizing; minimizing is always reported as possible.
  state.maximizable = state.resizable;
  state.minimizable = true;
  state.closable = gtk_window_get_deletable(window);
  state.visible = gtk_widget_get_visible(widget);
  state.enabled = gtk_widget_get_sensitive(widget);
  state.always_on_top = flags & GDK_WINDOW_STATE_ABOVE;
  state.dark = window_dark(id);
  state.scale_factor = scale;
  if (const char* title = gtk_window_get_title(window)) state.title = title;
  const InnerGeometry inner = inner_geometry(id);
  if (!positions_known()) state.position_unknown = wayland_position_text;
  state.inner_position = {inner.x, inner.y};
  state.inner_size = {inner.width, inner.height};
  // The outer rectangle starts as the client area and becomes the frame extents, decorations
  // included, once a GdkWindow exists.
  state.outer_position = state.inner_position;
  state.outer_size = state.inner_size;
  if (gdk) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    state.outer_position = {physical(frame.x, scale), physical(frame.y, scale)};
    state.outer_size = {physical_size(frame.width, scale), physical_size(frame.height, scale)};
  }
  return state;
}

// All zeros for an unknown window; the window's own position and size are the first estimate,
// refined below once it is realized.
GtkBackend::InnerGeometry GtkBackend::inner_geometry(WindowId id) {
  InnerGeometry inner;
  GtkWindow* window = native_window(id);
  if (!window) return inner;
  GtkWidget* widget = GTK_WIDGET(window);
  const int scale = gtk_widget_get_scale_factor(widget);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &width, &height);
  inner = {physical(x, scale), physical(y, scale), physical_size(width, scale), physical_size(height, scale)};
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return inner;
  // The client area is what the web view fills: inside the window manager's
  // frame, and below a menu bar.
  int origin_x = 0, origin_y = 0;
  // The client corner in root coordinates plus the view's offset in the window: origin (100, 50)
  // and a 24-pixel menu bar give the view (0, 24), so y is (50 + 24) * scale.
  gdk_window_get_origin(gdk, &origin_x, &origin_y);
  WebKitWebView* view = web_view(id);
  int view_x = 0, view_y = 0;
  // The size comes from the view's allocation only when its offset could be found; otherwise the
  // window's size stays.
  if (view && gtk_widget_get_realized(GTK_WIDGET(view)) &&
      gtk_widget_translate_coordinates(GTK_WIDGET(view), widget, 0, 0, &view_x, &view_y)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    inner.width = physical_size(allocation.width, scale);
    inner.height = physical_size(allocation.height, scale);
  }
  // With no realized view the offset stays zero and the client corner is the window's origin.
  inner.x = physical(origin_x + view_x, scale);
  inner.y = physical(origin_y + view_y, scale);
  return inner;
}

// Compares the client area with the position and size last stored on the window and tells the sink
// only of changes; with_size false checks the position alone.
void GtkBackend::report_geometry(WindowId id, bool with_size) {
  auto window = find(id);
  if (!window || !sink_) return;
  // A bare window's area is its own; otherwise the web view's.
  GtkWidget* area = (*window)->view ? GTK_WIDGET((*window)->view.get()) : GTK_WIDGET((*window)->window.get());
  // An unrealized area has no geometry to report yet.
  if (!gtk_widget_get_realized(area)) return;
  const InnerGeometry inner = inner_geometry(id);
  // Configure events repeat for unchanged geometry; report changes only, and
  // no move where the position is not known.
  NativeWindow& native = **window;
  if (positions_known() && native.position != std::pair{inner.x, inner.y}) {
    native.position = {inner.x, inner.y};
    // native refers into the window's record, and a listener may close the window, so it is looked
    // up again before the size is touched.
    sink_->on_window_moved(id, inner.x, inner.y);
    if (!find(id)) return;  // a listener closed it
  }
  if (!with_size) return;
  const std::pair<int, int> size{static_cast<int>(inner.width), static_cast<int>(inner.height)};
  if (native.size != size) {
    native.size = size;
    sink_->on_window_resized(id, inner.width, inner.height);
  }
}

Result<std::optional<Monitor>> GtkBackend::current_monitor(WindowId id) {
  GtkWindow* window = native_window(id);
  if (!window) return fail("window not found");
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A window not yet realized has no monitor, so the primary one stands in; the result is empty
  // when there is none.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(*shown, gdk) : gdk_display_get_primary_monitor(*shown);
  if (!monitor) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitor_of(monitor));
}

Result<std::optional<Monitor>> GtkBackend::primary_monitor() {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(*shown);
  // Where no monitor is marked primary the first one is used; an empty result means there are no
  // monitors.
  if (!monitor && gdk_display_get_n_monitors(*shown) > 0) monitor = gdk_display_get_monitor(*shown, 0);
  if (!monitor) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitor_of(monitor));
}

Result<std::vector<Monitor>> GtkBackend::available_monitors() {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  std::vector<Monitor> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(*shown); i < n; ++i)
    monitors.push_back(monitor_of(gdk_display_get_monitor(*shown, i)));
  return monitors;
}

Result<std::optional<Monitor>> GtkBackend::monitor_from_point(std::int32_t x, std::int32_t y) {
  auto monitors = available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  for (const Monitor& monitor : *monitors) {
    const std::int64_t left = monitor.position.x, top = monitor.position.y;
    // Half-open in 64-bit numbers so position plus size cannot overflow: a monitor at x 0 and 1920
    // wide holds x 1919 but not 1920. Where monitors overlap the first in GDK's order wins.
    if (x >= left && y >= top && x < left + std::int64_t(monitor.size.width) && y < top + std::int64_t(monitor.size.height))
      return std::optional<Monitor>(monitor);
  }
  return std::optional<Monitor>{};
}

Result<CursorPosition> GtkBackend::cursor_position() {
  auto shown = display();
  if (!shown) return std::unexpected(shown.error());
  if (!positions_known()) return fail("the cursor's position on the screen cannot be read on Wayland");
  GdkSeat* seat = gdk_display_get_default_seat(*shown);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("runtime error: no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(*shown, x, y);
  // The logical position is scaled by the monitor under it, or by 1 without one: (500, 300) on a
  // scale-2 monitor gives (1000, 600).
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return CursorPosition{double(x) * scale, double(y) * scale};
}

Result<void> GtkBackend::maximize_window(WindowId id) {
  GtkWindow* window = native_window(id);
  if (!window) return fail("window not found");
  gtk_window_maximize(window);
  return {};
}

Result<void> GtkBackend::unmaximize_window(WindowId id) {
  GtkWindow* window = native_window(id);
  if (!window) return fail("window not found");
  gtk_window_unmaximize(window);
  return {};
}

Result<void> GtkBackend::minimize_window(WindowId id) {
  GtkWindow* window = native_window(id);
  if (!window) return fail("window not found");
  gtk_window_iconify(window);
  // A hidden window is shown minimised, in the task bar and not in front.
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
    // The stored placement is applied before the window is shown.
    if (auto native = find(id)) restore_placement(**native);
    gtk_widget_show(GTK_WIDGET(window));
  }
  return {};
}

Result<void> GtkBackend::set_window_owner(WindowId id, WindowId owner_id) {
  GtkWindow* window = native_window(id);
  GtkWindow* owner = native_window(owner_id);
  if (!window || !owner) return fail("window not found");
  // Both windows must exist; the first is made transient for the owner.
  gtk_window_set_transient_for(window, owner);
  return {};
}

}  // namespace sorvik::platform::gtk
