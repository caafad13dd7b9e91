// The loop and the windows of the desktop backend; the windows' pages are in
// gtk_pages.cpp.
#include "sorvik/platform/gtk/gtk_backend.hpp"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace sorvik::platform::gtk {
namespace {

// Returning TRUE stops GTK's default handler from destroying the window. request_close asks the
// sink first and destroys the window only if no listener prevented the close.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->request_close(link->id);
  return TRUE;  // the backend destroys the window itself unless a listener kept it
}

// Runs however the toplevel is destroyed: by request_close, destroy_window or the destructor. In
// the destructor windows_ is already empty, so window_destroyed finds nothing and returns.
void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->window_destroyed(link->id);
}

// Keeps the iconified flag that set_window_focus checks. Returning FALSE lets other handlers of
// the state event still run.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->window_state_changed(link->id, event->new_window_state);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  // The web view is laid out after this; its new size comes with its allocation.
  link->backend->report_geometry(link->id, false);
  return FALSE;
}

// The view's allocation carries its settled size, so this report includes the size, unlike the
// configure handler's.
void on_view_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->report_geometry(link->id, true);
}

// With no sink (before run or after the loop exits), the focus change is dropped, not queued.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto* sink = link->backend->sink()) sink->on_window_focus_changed(link->id, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  if (auto* sink = link->backend->sink()) sink->on_window_focus_changed(link->id, false);
  return FALSE;
}

// Reads the new scale and the web view's area in physical pixels together, so the sink gets a size
// that already matches the new scale.
void on_scale_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  GtkWidget* widget = GTK_WIDGET(object);
  int scale = gtk_widget_get_scale_factor(widget);
  const GtkBackend::InnerGeometry inner = link->backend->inner_geometry(link->id);
  if (auto* sink = link->backend->sink()) sink->on_window_scale_changed(link->id, scale, inner.width, inner.height);
}

// width × height × 4 in decimal, even where it does not fit 64 bits.
std::string rgba_byte_count(std::uint32_t width, std::uint32_t height) {
  // Two 32-bit factors cannot overflow 64 bits; only the ×4 can. For example, 1920×1080 gives
  // 2073600 pixels, printed as "8294400". A pixel count above max/4 is printed as "4 × count"
  // instead.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels <= std::numeric_limits<std::uint64_t>::max() / 4) return std::to_string(pixels * 4);
  return "4 × " + std::to_string(pixels);
}

}  // namespace

// For example, a width of 536870912 exceeds G_MAXINT/4, because 536870912 × 4 would not fit the
// int stride. The image is refused even if its bytes match.
Result<GObjectPtr<GdkPixbuf>> pixbuf_from_image(const Image& image) {
  // The pixbuf's row stride is an int: wider rows cannot be drawn at all.
  if (!pixels_fit(image) || image.width > G_MAXINT / 4 || image.height > G_MAXINT)
    return fail("invalid icon: " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " RGBA needs " + rgba_byte_count(image.width, image.height) + " bytes, got " +
                std::to_string(image.pixels.size()));
  // g_bytes_new copies the pixels. The pixbuf keeps its own reference to the bytes, so releasing
  // `bytes` on return leaves the pixbuf valid.
  GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  // Tightly packed 8-bit RGBA: alpha TRUE, stride width×4 with no padding. The casts are in range
  // because of the checks above.
  return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                         static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

// Records the constructing thread so is_loop_thread has an answer before create_event_loop or run
// records the real loop thread.
GtkBackend::GtkBackend() : loop_thread_(std::this_thread::get_id()) {}

// ended_ is set under the lock first, so a post from another thread now fails. The idle source is
// removed because it holds a raw pointer to this backend.
GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
    if (drain_source_) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  // Cleared before the windows are destroyed, so their destroy signals reach no sink.
  sink_ = nullptr;
  unwatch_desktop_theme();
  trays_.clear();
  // Destroying a window reports back into windows_; take them out first.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [id, window] : windows) {
    // A pop-up menu is a separate toplevel, so it is destroyed on its own, before its window.
    if (window.popup) gtk_widget_destroy(GTK_WIDGET(window.popup.get()));
    gtk_widget_destroy(GTK_WIDGET(window.window.get()));
  }
  if (about_dialog_) gtk_widget_destroy(GTK_WIDGET(about_dialog_));
  // Only the loop is unreferenced here; it was created by create_event_loop or run.
  if (loop_) g_main_loop_unref(loop_);
}

// --- event loop ---

Result<void> GtkBackend::create_event_loop() {
  // Checked before gtk_init_check to give a clearer message. For example, DISPLAY="" with
  // WAYLAND_DISPLAY unset fails here.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return fail("cannot open display: no DISPLAY or WAYLAND_DISPLAY is set");
  if (!gtk_init_check(nullptr, nullptr)) {
    // At least one variable is non-empty here; DISPLAY is named when it is set.
    std::string name = x11 && *x11 ? x11 : wayland;
    return fail("cannot open display: " + name);
  }
  // GTK's start-up names the class after the program, capitalised; the
  // desktop entry's StartupWMClass is the identifier as it stands.
  if (!identifier_.empty()) gdk_set_program_class(identifier_.c_str());
  // gtk_init_check has opened the default display by now, so there is a display to watch.
  watch_display_connection();
  // Created only once; run also creates the loop if this was never called.
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  watch_desktop_theme();
  std::lock_guard lock(mutex_);
  // is_loop_thread may be called from other threads, so the write is made under the mutex.
  loop_thread_ = std::this_thread::get_id();
  return {};
}

bool GtkBackend::is_loop_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == loop_thread_;
}

// Callable from any thread: the idle source is added to the default main context and runs
// drain_tasks on the loop thread. Fails once ended_ is set by stop or the destructor.
Result<void> GtkBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return fail(loop_gone_text);
  tasks_.push_back(std::move(task));
  // One idle source drains the queue, so tasks keep their posting order.
  if (!drain_source_) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_tasks, this, nullptr);
  return {};
}

// drain_source_ is reset before the swap, so a task posted during the batch schedules a fresh idle
// source. Tasks run without the lock, so they may post again. ended_ is checked before each task,
// so a stop mid-batch drops the rest.
gboolean GtkBackend::drain_tasks(gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    self->drain_source_ = 0;
    batch.swap(self->tasks_);
  }
  for (auto& task : batch) {
    {
      std::lock_guard lock(self->mutex_);
      if (self->ended_) break;
    }
    task();
  }
  return G_SOURCE_REMOVE;
}

// Goes through post so the sink hears the request on the loop thread. The exit happens only if no
// listener prevented it.
Result<void> GtkBackend::request_exit(int code) {
  return post([this, code] {
    CancellableRequest answer;
    if (sink_) sink_->on_exit_requested(code, answer);
    if (!answer.prevented()) stop(code);
  });
}

// Pending tasks are cleared and later posts fail from here on.
void GtkBackend::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
  }
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

// run reads ended_ after on_loop_ready, so a stop made during on_loop_ready skips the loop
// entirely and still reports exit_code_.
int GtkBackend::run(EventSink& sink) {
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  {
    std::lock_guard lock(mutex_);
    loop_thread_ = std::this_thread::get_id();
  }
  sink_ = &sink;
  sink.on_loop_ready();
  bool ended;
  {
    std::lock_guard lock(mutex_);
    ended = ended_;
  }
  if (!ended) g_main_loop_run(loop_);
  // exit_code_ is 0 unless stop set it.
  sink.on_loop_exit(exit_code_);
  sink_ = nullptr;
  return exit_code_;
}

// --- windows ---

Result<GtkBackend::NativeWindow*> GtkBackend::find(WindowId id) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return fail(no_window_text);
  return &found->second;
}

// Needs context_, which create_webview_runtime makes. The icon is checked before an id is taken,
// so a bad icon uses up no id.
Result<WindowId> GtkBackend::create_window(const WindowCreateRequest& request) {
  if (!context_) return fail("failed to create the window: the web-view runtime is not running");
  const auto& settings = request.settings;
  GObjectPtr<GdkPixbuf> icon;
  if (request.icon) {
    auto pixbuf = pixbuf_from_image(*request.icon);
    if (!pixbuf) return std::unexpected(pixbuf.error());
    icon = std::move(*pixbuf);
  }
  WindowId id = next_window_++;
  NativeWindow native;
  native.focusable = settings.focusable;
  // GTK 3 has one appearance per application, which the desktop's scheme
  // sets; a window's own theme reaches its pages as their colour scheme
  // (controls, scroll bars, default colours) and changes no other window.
  if (settings.theme) native.theme = *settings.theme == config::Theme::Dark;

  // A bare window holds nothing: no web view, no page, no scripts.
  if (request.webview) {
    // The id is passed so the content manager's relay and scripts belong to this window.
    native.content = page_content(id, request.document_start_scripts);
    // Only a window with its own theme gets this sheet. Other pages follow GTK's dark preference
    // through prefers-color-scheme.
    if (native.theme) {
      WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
          *native.theme ? ":root { color-scheme: dark; }" : ":root { color-scheme: light; }",
          WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
      webkit_user_content_manager_add_style_sheet(native.content.get(), sheet);
      webkit_user_style_sheet_unref(sheet);
    }
    native.view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                      "user-content-manager", native.content.get(), nullptr)));
    WebKitSettings* web = webkit_web_view_get_settings(native.view.get());
    if (settings.user_agent) webkit_settings_set_user_agent(web, settings.user_agent->c_str());
    // JavaScript stays on unless the settings disable it; developer extras stay off unless
    // devtools is set.
    webkit_settings_set_enable_javascript(web, !settings.javascript_disabled);
    webkit_settings_set_enable_developer_extras(web, settings.devtools.value_or(false));
    watch_loads(id, native.view.get());
    watch_file_drags(id, native.view.get(), settings.drag_drop_enabled);
  }

  // A toplevel belongs to GTK's window list; ours is a second reference.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The extra reference keeps this pointer valid after GTK destroys the window, until the
  // NativeWindow is dropped.
  native.window = GObjectPtr<GtkWindow>(GTK_WINDOW(g_object_ref(widget)));
  GtkWindow* window = native.window.get();
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  // -1 leaves a dimension unconstrained. For example, min_width 400 without min_height requests
  // (400, -1).
  if (settings.min_width || settings.min_height)
    gtk_widget_set_size_request(widget, static_cast<int>(settings.min_width.value_or(-1)),
                                static_cast<int>(settings.min_height.value_or(-1)));
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_accept_focus(window, settings.focusable);
  // Focus on map only when focus is asked for and the window can take focus.
  gtk_window_set_focus_on_map(window, settings.focus && settings.focusable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The window moves only when both x and y are given.
  if (settings.x && settings.y) gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (icon) gtk_window_set_icon(window, icon.get());
  // A box, so that a menu bar can stand above the web view.
  native.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), native.box);
  if (native.view) {
    gtk_box_pack_end(GTK_BOX(native.box), GTK_WIDGET(native.view.get()), TRUE, TRUE, 0);
    gtk_widget_show(GTK_WIDGET(native.view.get()));
  }
  gtk_widget_show(native.box);
  // Each connection gets its own WindowLink, deleted with the handler's closure when the window is
  // destroyed.
  connect_window(widget, "delete-event", on_delete_event, this, id);
  connect_window(widget, "destroy", on_destroy, this, id);
  connect_window(widget, "window-state-event", on_window_state, this, id);
  connect_window(widget, "configure-event", on_configure, this, id);
  connect_window(widget, "focus-in-event", on_focus_in, this, id);
  connect_window(widget, "focus-out-event", on_focus_out, this, id);
  connect_window(widget, "notify::scale-factor", on_scale_changed, this, id);
  // A bare window has no view, so it gets configure reports only and never one with a size.
  if (native.view) connect_window(native.view.get(), "size-allocate", on_view_allocated, this, id);

  // The view pointer is taken before `native` is moved into the map.
  WebKitWebView* view = native.view.get();
  windows_.emplace(id, std::move(native));
  // Computed after emplace because window_dark looks the window up by id.
  windows_.at(id).reported_dark = window_dark(id);
  // Loads after emplace, so load handlers that look up this id find the window.
  if (view) webkit_web_view_load_uri(view, request.url.c_str());
  if (settings.visible) {
    // present maps the window and gives it focus; show only maps it.
    if (settings.focus && settings.focusable)
      gtk_window_present(window);
    else
      gtk_widget_show(widget);
  }
  return id;
}

Result<void> GtkBackend::unminimize_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  gtk_window_deiconify((*window)->window.get());
  return {};
}

Result<void> GtkBackend::show_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  GtkWidget* widget = GTK_WIDGET((*window)->window.get());
  // Showing a visible window does nothing and leaves any saved position untouched.
  if (gtk_widget_get_visible(widget)) return {};
  restore_placement(**window);
  if ((*window)->focusable)
    gtk_window_present(GTK_WINDOW(widget));
  else
    gtk_widget_show(widget);
  return {};
}

Result<void> GtkBackend::hide_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  GtkWidget* widget = GTK_WIDGET((*window)->window.get());
  // An already hidden window keeps the position saved when it was first hidden.
  if (!gtk_widget_get_visible(widget)) return {};
  // A window mapped again is placed anew by the window manager; it comes back
  // where it was instead.
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  (*window)->hidden_at = std::pair{x, y};
  gtk_widget_hide(widget);
  return {};
}

void GtkBackend::restore_placement(NativeWindow& window) {
  if (!window.hidden_at) return;
  gtk_window_move(window.window.get(), window.hidden_at->first, window.hidden_at->second);
  // Cleared so a later show does not move the window back to an old spot.
  window.hidden_at.reset();
}

Result<void> GtkBackend::set_window_focus(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  NativeWindow& native = **window;
  // A hidden, iconified or unfocusable window is left alone, and the call still succeeds.
  if (gtk_widget_get_visible(GTK_WIDGET(native.window.get())) && !native.iconified && native.focusable)
    gtk_window_present(native.window.get());
  return {};
}

// An unknown id fails at once. The queued request_close checks again, because the window may be
// gone by the time it runs.
Result<void> GtkBackend::close_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  // Queued like the close button's event, so it never runs inside the caller.
  return post([this, id] { request_close(id); });
}

// Skips the sink's close request. The destroy signal then runs window_destroyed.
Result<void> GtkBackend::destroy_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  gtk_widget_destroy(GTK_WIDGET((*window)->window.get()));
  return {};
}

// Looks the window up again after the sink answers, because its handler may already have destroyed
// it.
void GtkBackend::request_close(WindowId id) {
  if (!find(id)) return;
  CancellableRequest answer;
  if (sink_) sink_->on_window_close_requested(id, answer);
  if (answer.prevented()) return;
  if (auto window = find(id)) gtk_widget_destroy(GTK_WIDGET((*window)->window.get()));
}

// A missing id means the destructor already took the windows out; nothing is reported then.
void GtkBackend::window_destroyed(WindowId id) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return;
  // The signal emission holds the window alive; dropping ours here is safe.
  if (found->second.drag.leave_check) g_source_remove(found->second.drag.leave_check);
  // Erased before the sink hears of it, so the sink's handler finds no window under this id.
  // `gone` drops its references at return.
  NativeWindow gone = std::move(found->second);
  windows_.erase(found);
  // A pop-up menu is a window of its own.
  if (gone.popup) gtk_widget_destroy(GTK_WIDGET(gone.popup.get()));
  if (sink_) sink_->on_window_destroyed(id);
}

void GtkBackend::window_state_changed(WindowId id, GdkWindowState state) {
  // The state is a bitmask; iconified is true only while that bit is set.
  if (auto window = find(id)) (*window)->iconified = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Null for an unknown id and for a bare window, which has no web view.
WebKitWebView* GtkBackend::web_view(WindowId id) {
  auto window = find(id);
  return window ? (*window)->view.get() : nullptr;
}

GtkWindow* GtkBackend::native_window(WindowId id) {
  auto window = find(id);
  return window ? (*window)->window.get() : nullptr;
}

}  // namespace sorvik::platform::gtk

namespace sorvik::platform {

// Each call makes a separate backend; a window or tray belongs only to the backend that made it.
std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace sorvik::platform
