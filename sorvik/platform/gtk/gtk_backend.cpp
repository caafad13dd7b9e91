#include "sorvik/platform/gtk/gtk_backend.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace sorvik::platform::gtk {
namespace {

constexpr char no_window_text[] = "the window no longer exists";
constexpr char app_scheme[] = "sorvik";
constexpr char ipc_scheme[] = "ipc";
constexpr char message_handler[] = "ipc";
// The script world that alone sees the message handler. Only the top-level
// document gets a script there, so no frame can post to the host at all.
constexpr char relay_world[] = "sorvik";

// In the relay world of the top-level document: takes the one relay node
// that the page-world port expression offers at document start (before any
// page script can listen) and passes the texts put on it to the host.
// The node is detached and held only by the port's closure, so no page code
// can reach it or listen to it; dispatching on it is synchronous, so a text
// reaches the host in the same turn, without a message-port hop.
constexpr char relay_script[] = R"js((() => {
  const handler = window.webkit.messageHandlers.ipc;
  const take = (event) => {
    const node = event.relatedTarget;
    if (!node) return;
    event.preventDefault();
    window.removeEventListener('sorvik-port', take);
    // The host's answer to a text, if any, is handed back on the same node.
    const answer = (text) => {
      if (typeof text !== 'string' || text === '') return;
      node.data = text;
      node.dispatchEvent(new Event('sorvik-answer'));
      node.data = '';
    };
    const ignore = () => {};
    // Each text goes with the URL of the document it came from, read here
    // where page code cannot reach: the web view's URL may already be the
    // next document's while this one still runs. One text, the URL first:
    // a serialised URL has no line break, and a lone string is the cheapest
    // value to carry across.
    node.addEventListener('sorvik-message', () => {
      handler.postMessage(location.href + '\n' + node.data).then(answer, ignore);
    });
  };
  window.addEventListener('sorvik-port', take);
  window.dispatchEvent(new Event('sorvik-port-wanted'));
})();)js";

// The page world's end: an object whose postMessage puts a text on the relay
// node, a detached text node, and tells the relay. A node's text is shared by
// both worlds as it is, where an event's detail would be copied across.
// The host's answers come back on the node as "callback id, line break, JSON"
// and run the callback with that value, as an evaluated runCallback would.
// Everything it uses is taken at document start, so replaced globals or
// prototype accessors never see a text. The two scripts may run in either
// order, so whichever comes second completes the hand-over; once taken the
// node is never offered again.
constexpr char port_expression[] = R"js((() => {
  const node = document.createTextNode('');
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const text = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data');
  const setText = text.set;
  const getText = text.get;
  const create = Object.create;
  const parse = JSON.parse;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  apply(EventTarget.prototype.addEventListener, node, ['sorvik-answer', () => {
    const answer = apply(getText, node, []);
    const split = apply(indexOf, answer, ['\n']);
    window.__SORVIK_INTERNALS__.runCallback(+apply(slice, answer, [0, split]), parse(apply(slice, answer, [split + 1])));
  }]);
  const offer = () =>
    !apply(dispatch, window, [new MouseEvent('sorvik-port', { relatedTarget: node, cancelable: true })]);
  if (!offer()) {
    const wanted = () => {
      if (offer()) window.removeEventListener('sorvik-port-wanted', wanted);
    };
    window.addEventListener('sorvik-port-wanted', wanted);
  }
  // One event serves every text: the relay's listener never dispatches, so
  // it is never still being dispatched when the next text comes.
  const message = new Event('sorvik-message');
  const port = create(null);
  // The port carries texts only, as the host's handler takes them.
  port.postMessage = (text) => {
    if (typeof text !== 'string') return;
    apply(setText, node, [text]);
    apply(dispatch, node, [message]);
    apply(setText, node, ['']);
  };
  return port;
})())js";

// What a window's signal handlers need to find their way back.
struct WindowLink {
  GtkBackend* backend;
  WindowId id;
};

void free_link(gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }

template <typename Handler>
void connect(gpointer instance, const char* signal, Handler handler, GtkBackend* backend, WindowId id) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WindowLink{backend, id}, free_link,
                        GConnectFlags{});
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->request_close(link->id);
  return TRUE;  // the backend destroys the window itself unless a listener kept it
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->window_destroyed(link->id);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->window_state_changed(link->id, event->new_window_state);
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  link->backend->geometry_changed(link->id, event->x * scale, event->y * scale, event->width * scale,
                                  event->height * scale);
  return FALSE;
}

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

void on_scale_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  GtkWidget* widget = GTK_WIDGET(object);
  int scale = gtk_widget_get_scale_factor(widget);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (auto* sink = link->backend->sink())
    sink->on_window_scale_changed(link->id, scale, static_cast<std::uint32_t>(width * scale),
                                  static_cast<std::uint32_t>(height * scale));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->load_changed(link->id, event);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->backend->posted_message(link->id, message, reply);
  return TRUE;  // answered here, now or later
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkBackend*>(self)->scheme_request(request);
}

// Runs `task` once on the default main context from any thread, even after the
// backend's own queue has closed (a late reply must still finish its request).
void invoke_on_loop(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string read_all(GInputStream* stream) {
  std::string body;
  char buffer[16384];
  for (;;) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.append(buffer, static_cast<std::size_t>(got));
  }
  return body;
}

// One pending scheme request. Its reference is dropped on the loop thread,
// because the responder may die on a worker.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};

  explicit PendingRequest(WebKitURISchemeRequest* r) : request(static_cast<WebKitURISchemeRequest*>(g_object_ref(r))) {}
  ~PendingRequest() {
    WebKitURISchemeRequest* held = request;
    invoke_on_loop([held] { g_object_unref(held); });
  }
};

// The reply of one posted message. It is answered once; one that nothing
// answered gets an empty text, which the relay ignores, when the last holder
// lets go. The engine's objects are used and released on the loop thread.
struct PendingAnswer {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::thread::id loop;  // the thread that received the message
  std::atomic<bool> answered{false};

  PendingAnswer(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)),
        context(JSC_CONTEXT(g_object_ref(c))),
        loop(std::this_thread::get_id()) {}
  ~PendingAnswer() {
    on_loop([held = reply, held_context = context, unanswered = !answered.load()] {
      if (unanswered) send(held, held_context, "");
      webkit_script_message_reply_unref(held);
      g_object_unref(held_context);
    });
  }
  // Runs `task` on the loop thread: now when already there.
  void on_loop(std::function<void()> task) const {
    if (std::this_thread::get_id() == loop)
      task();
    else
      invoke_on_loop(std::move(task));
  }
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(
        context, GBytesPtr(g_bytes_new(text.data(), text.size())).get()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

void finish_request(WebKitURISchemeRequest* request, HttpResponse reply) {
  // The engine reads the body from a stream over bytes it holds: the body's
  // own buffer is handed over, so it is never copied on the way.
  const gint64 length = static_cast<gint64>(reply.body.size());
  auto* body = new std::string(std::move(reply.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  const char* phrase = soup_status_get_phrase(static_cast<guint>(reply.status));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                        phrase && *phrase ? phrase : nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

Result<GObjectPtr<GdkPixbuf>> pixbuf_from_image(const Image& image) {
  std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.width == 0 || image.height == 0 || image.pixels.size() != expected)
    return fail("invalid icon: " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " RGBA needs " + std::to_string(expected) + " bytes, got " + std::to_string(image.pixels.size()));
  GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                         static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

GtkBackend::GtkBackend() : loop_thread_(std::this_thread::get_id()) {}

GtkBackend::~GtkBackend() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
    if (drain_source_) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  sink_ = nullptr;
  unwatch_desktop_theme();
  trays_.clear();
  // Destroying a window reports back into windows_; take them out first.
  auto windows = std::move(windows_);
  windows_.clear();
  for (auto& [id, window] : windows) {
    if (window.popup) gtk_widget_destroy(GTK_WIDGET(window.popup.get()));
    gtk_widget_destroy(GTK_WIDGET(window.window.get()));
  }
  if (about_dialog_) gtk_widget_destroy(GTK_WIDGET(about_dialog_));
  if (loop_) g_main_loop_unref(loop_);
}

// --- event loop ---

Result<void> GtkBackend::create_event_loop() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland))
    return fail("cannot open display: no DISPLAY or WAYLAND_DISPLAY is set");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::string name = x11 && *x11 ? x11 : wayland;
    return fail("cannot open display: " + name);
  }
  if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
  watch_desktop_theme();
  std::lock_guard lock(mutex_);
  loop_thread_ = std::this_thread::get_id();
  return {};
}

bool GtkBackend::is_loop_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == loop_thread_;
}

Result<void> GtkBackend::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return fail(loop_gone_text);
  tasks_.push_back(std::move(task));
  // One idle source drains the queue, so tasks keep their posting order.
  if (!drain_source_) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, drain_tasks, this, nullptr);
  return {};
}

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

Result<void> GtkBackend::request_exit(int code) {
  return post([this, code] {
    CancellableRequest answer;
    if (sink_) sink_->on_exit_requested(code, answer);
    if (!answer.prevented()) stop(code);
  });
}

void GtkBackend::stop(int code) {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks_.clear();
  }
  exit_code_ = code;
  if (loop_) g_main_loop_quit(loop_);
}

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
  sink.on_loop_exit(exit_code_);
  sink_ = nullptr;
  return exit_code_;
}

// --- web-view runtime ---

Result<void> GtkBackend::create_webview_runtime() {
  if (context_) return {};
  context_ = adopt(webkit_web_context_new());
  if (!context_) return fail("failed to create the web-view runtime");
  // Both schemes count as secure origins (so pages may use them from secure
  // contexts) and take part in CORS, which the bridge's replies answer.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  for (const char* scheme : {ipc_scheme, app_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    webkit_web_context_register_uri_scheme(context_.get(), scheme, on_scheme_request, this, nullptr);
  }
  return {};
}

SchemeForms GtkBackend::scheme_forms(bool) const {
  return SchemeForms{.ipc_url = "ipc://localhost/",
                     .os_name = "linux",
                     .app_origins = {"sorvik://localhost"},
                     .message_port_expression = port_expression};
}

std::string GtkBackend::app_origin(bool) const { return "sorvik://localhost"; }

std::optional<WindowId> GtkBackend::window_of(WebKitWebView* view) const {
  for (const auto& [id, window] : windows_) {
    if (window.view.get() == view) return id;
  }
  return std::nullopt;
}

void GtkBackend::scheme_request(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto id = view ? window_of(view) : std::nullopt;
  if (!id || !sink_) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, no_window_text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  HttpRequest http;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  http.method = method ? method : "GET";
  http.url = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
          static_cast<HeaderList*>(list)->emplace_back(name, value);
        },
        &http.headers);
  }
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    auto owned = adopt(body);
    http.body = read_all(owned.get());
    http.has_body = true;
  }
  std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  auto pending = std::make_shared<PendingRequest>(request);
  SchemeResponder respond = [this, pending](HttpResponse reply) {
    if (pending->answered.exchange(true)) return;
    if (is_loop_thread()) {
      finish_request(pending->request, std::move(reply));
    } else {
      invoke_on_loop(
          [pending, reply = std::move(reply)]() mutable { finish_request(pending->request, std::move(reply)); });
    }
  };
  sink_->on_scheme_request(*id, scheme, std::move(http), std::move(respond));
}

void GtkBackend::posted_message(WindowId id, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingAnswer>(reply, jsc_value_get_context(value));
  auto window = find(id);
  // Only the relay posts here: the document's URL, a line break, the text.
  // Anything else is not a bridge message.
  if (!window || !sink_ || !jsc_value_is_string(value)) return;
  GCharPtr posted(jsc_value_to_string(value));
  if (!posted) return;
  std::string_view whole(posted.get());
  auto split = whole.find('\n');
  if (split == std::string_view::npos) return;
  PostedAnswer answer = [pending](std::uint32_t callback, std::string json_text) {
    if (pending->answered.exchange(true)) return;
    pending->on_loop([pending, text = std::to_string(callback) + "\n" + std::move(json_text)] {
      PendingAnswer::send(pending->reply, pending->context, text);
    });
  };
  sink_->on_posted_message(id, std::string(whole.substr(split + 1)), std::string(whole.substr(0, split)),
                           std::move(answer));
}

void GtkBackend::load_changed(WindowId id, WebKitLoadEvent event) {
  // Committed is when the new document really replaces the old one, with its
  // final URL (after redirects).
  if (event != WEBKIT_LOAD_COMMITTED || !sink_) return;
  auto window = find(id);
  if (!window) return;
  const char* uri = webkit_web_view_get_uri((*window)->view.get());
  sink_->on_document_started(id, uri ? uri : "");
}

Result<void> GtkBackend::evaluate_script(WindowId id, std::string script) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  webkit_web_view_evaluate_javascript((*window)->view.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

// --- windows ---

Result<GtkBackend::NativeWindow*> GtkBackend::find(WindowId id) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return fail(no_window_text);
  return &found->second;
}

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
  if (settings.theme) {
    // GTK 3 has one appearance per application: a window's own theme sets the
    // application's dark preference, which its web views follow too.
    native.theme = *settings.theme == config::Theme::Dark;
    if (GtkSettings* gtk_settings = gtk_settings_get_default())
      g_object_set(gtk_settings, "gtk-application-prefer-dark-theme", *native.theme ? TRUE : FALSE, nullptr);
  }

  native.content = adopt(webkit_user_content_manager_new());
  // The scripts carry the bridge and its key: the top-level document only.
  // A frame gets none of them, not even a way to post to the host.
  auto add_script = [&](const char* source, const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, frames, start, world, nullptr, nullptr)
                                     : webkit_user_script_new(source, frames, start, nullptr, nullptr);
    webkit_user_content_manager_add_script(native.content.get(), script);
    webkit_user_script_unref(script);
  };
  add_script(relay_script, relay_world);
  for (const auto& source : request.document_start_scripts) add_script(source.c_str(), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(native.content.get(), message_handler,
                                                                         relay_world);
  connect(native.content.get(), "script-message-with-reply-received::ipc", on_script_message, this, id);

  native.view = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                                    "user-content-manager", native.content.get(), nullptr)));
  WebKitSettings* web = webkit_web_view_get_settings(native.view.get());
  if (settings.user_agent) webkit_settings_set_user_agent(web, settings.user_agent->c_str());
  webkit_settings_set_enable_javascript(web, !settings.javascript_disabled);
  webkit_settings_set_enable_developer_extras(web, settings.devtools.value_or(false));
  connect(native.view.get(), "load-changed", on_load_changed, this, id);
  watch_file_drags(id, native.view.get());

  // A toplevel belongs to GTK's window list; ours is a second reference.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  native.window = GObjectPtr<GtkWindow>(GTK_WINDOW(g_object_ref(widget)));
  GtkWindow* window = native.window.get();
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  if (settings.min_width || settings.min_height)
    gtk_widget_set_size_request(widget, static_cast<int>(settings.min_width.value_or(-1)),
                                static_cast<int>(settings.min_height.value_or(-1)));
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus && settings.focusable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_keep_below(window, settings.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (settings.x && settings.y) gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
  if (icon) gtk_window_set_icon(window, icon.get());
  // A box, so that a menu bar can stand above the web view.
  native.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(widget), native.box);
  gtk_box_pack_end(GTK_BOX(native.box), GTK_WIDGET(native.view.get()), TRUE, TRUE, 0);
  gtk_widget_show(native.box);
  gtk_widget_show(GTK_WIDGET(native.view.get()));
  connect(widget, "delete-event", on_delete_event, this, id);
  connect(widget, "destroy", on_destroy, this, id);
  connect(widget, "window-state-event", on_window_state, this, id);
  connect(widget, "configure-event", on_configure, this, id);
  connect(widget, "focus-in-event", on_focus_in, this, id);
  connect(widget, "focus-out-event", on_focus_out, this, id);
  connect(widget, "notify::scale-factor", on_scale_changed, this, id);

  WebKitWebView* view = native.view.get();
  windows_.emplace(id, std::move(native));
  windows_.at(id).reported_dark = window_dark(id);
  webkit_web_view_load_uri(view, request.url.c_str());
  if (settings.visible) {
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
  if (gtk_widget_get_visible(widget)) return {};
  if ((*window)->focusable)
    gtk_window_present(GTK_WINDOW(widget));
  else
    gtk_widget_show(widget);
  return {};
}

Result<void> GtkBackend::hide_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  gtk_widget_hide(GTK_WIDGET((*window)->window.get()));
  return {};
}

Result<void> GtkBackend::set_window_focus(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  NativeWindow& native = **window;
  if (gtk_widget_get_visible(GTK_WIDGET(native.window.get())) && !native.iconified && native.focusable)
    gtk_window_present(native.window.get());
  return {};
}

Result<void> GtkBackend::close_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  // Queued like the close button's event, so it never runs inside the caller.
  return post([this, id] { request_close(id); });
}

Result<void> GtkBackend::destroy_window(WindowId id) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  gtk_widget_destroy(GTK_WIDGET((*window)->window.get()));
  return {};
}

void GtkBackend::request_close(WindowId id) {
  if (!find(id)) return;
  CancellableRequest answer;
  if (sink_) sink_->on_window_close_requested(id, answer);
  if (answer.prevented()) return;
  if (auto window = find(id)) gtk_widget_destroy(GTK_WIDGET((*window)->window.get()));
}

void GtkBackend::window_destroyed(WindowId id) {
  auto found = windows_.find(id);
  if (found == windows_.end()) return;
  // The signal emission holds the window alive; dropping ours here is safe.
  if (found->second.drag.leave_check) g_source_remove(found->second.drag.leave_check);
  NativeWindow gone = std::move(found->second);
  windows_.erase(found);
  // A pop-up menu is a window of its own.
  if (gone.popup) gtk_widget_destroy(GTK_WIDGET(gone.popup.get()));
  if (sink_) sink_->on_window_destroyed(id);
}

void GtkBackend::window_state_changed(WindowId id, GdkWindowState state) {
  if (auto window = find(id)) (*window)->iconified = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void GtkBackend::geometry_changed(WindowId id, int x, int y, int width, int height) {
  auto window = find(id);
  if (!window || !sink_) return;
  // Configure events repeat for unchanged geometry; report changes only.
  NativeWindow& native = **window;
  if (native.position != std::pair{x, y}) {
    native.position = {x, y};
    sink_->on_window_moved(id, x, y);
  }
  if (native.size != std::pair{width, height}) {
    native.size = {width, height};
    sink_->on_window_resized(id, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  }
}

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

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace sorvik::platform
