// The pages of the windows: each top-level document's start scripts, the
// relay that alone may post to the host (in a world of its own), the posted
// messages and their answers, the app and ipc scheme requests, and the
// documents the web views commit.
#include "sorvik/platform/gtk/gtk_backend.hpp"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "sorvik/scripts/relay_scripts.hpp"

namespace sorvik::platform::gtk {
namespace {

constexpr char app_scheme[] = "sorvik";
constexpr char ipc_scheme[] = "ipc";
constexpr char message_handler[] = "ipc";
// The script world that alone sees the message handler. Only the top-level
// document gets a script there, so no frame can post to the host at all.
constexpr char relay_world[] = "sorvik";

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

// One body being read: chunk by chunk, each read asynchronous on the loop's
// context, so the loop only ever copies one chunk at a time; it stops as soon
// as the body passes its limit.
struct BodyRead {
  GObjectPtr<GInputStream> stream;
  std::size_t limit = 0;
  std::string body;
  std::function<void(std::optional<std::string>)> done;

  static constexpr gsize chunk = 256 * 1024;

  static void next(BodyRead* read) {
    g_input_stream_read_bytes_async(read->stream.get(), chunk, G_PRIORITY_DEFAULT, nullptr, got, read);
  }
  static void got(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<BodyRead*>(data);
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
    if (!bytes) return finish(read, std::nullopt);
    gsize size = 0;
    const auto* part = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size == 0) {
      g_bytes_unref(bytes);
      return finish(read, std::move(read->body));
    }
    if (read->body.size() + size > read->limit) {
      g_bytes_unref(bytes);
      return finish(read, std::nullopt);
    }
    read->body.append(part, size);
    g_bytes_unref(bytes);
    next(read);
  }
  static void finish(BodyRead* read, std::optional<std::string> body) {
    std::unique_ptr<BodyRead> owned(read);
    owned->done(std::move(body));
  }
};

// Up to this size a body that can be read without waiting is read at once.
constexpr std::size_t small_body = 16 * 1024;

// The body of a scheme request, read only when the framework asks for it.
BodyReader body_reader(GInputStream* stream, std::optional<std::size_t> announced) {
  auto held = std::make_shared<GObjectPtr<GInputStream>>(adopt(stream));
  return [held, announced](std::size_t limit, std::function<void(std::optional<std::string>)> done) {
    // A body announced as larger than the limit is refused unread.
    if (announced && *announced > limit) return done(std::nullopt);
    std::string body;
    // A small body the engine already holds is taken at once, without the
    // loop turns of asynchronous reads (the engine announces no length, so
    // at most that much is tried); anything else is read chunk by chunk.
    GInputStream* stream = held->get();
    if ((!announced || *announced <= small_body) && G_IS_POLLABLE_INPUT_STREAM(stream) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream))) {
      char buffer[small_body + 1];
      for (;;) {
        gssize got = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(stream), buffer, sizeof buffer,
                                                              nullptr, nullptr);
        if (got == 0) return done(std::move(body));
        if (got < 0 || body.size() + static_cast<std::size_t>(got) > small_body) {
          if (got > 0) body.append(buffer, static_cast<std::size_t>(got));
          break;
        }
        body.append(buffer, static_cast<std::size_t>(got));
      }
      if (body.size() > limit) return done(std::nullopt);
    }
    auto* read = new BodyRead{std::move(*held), limit, std::move(body), std::move(done)};
    BodyRead::next(read);
  };
}

// One pending scheme request. Its reference is dropped on the loop thread,
// because the responder may die on a worker.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  std::thread::id loop;  // the thread that received the request
  std::atomic<bool> answered{false};

  explicit PendingRequest(WebKitURISchemeRequest* r)
      : request(static_cast<WebKitURISchemeRequest*>(g_object_ref(r))), loop(std::this_thread::get_id()) {}
  ~PendingRequest() {
    WebKitURISchemeRequest* held = request;
    // Released at once on the loop thread; waking the loop for it would cost
    // every request a turn.
    if (std::this_thread::get_id() == loop)
      g_object_unref(held);
    else
      invoke_on_loop([held] { g_object_unref(held); });
  }
};

// Answers up to this size go as one text; see PendingAnswer::send.
constexpr std::size_t joined_answer_limit = 64 * 1024;

// The reply of one posted message. It is answered once; one that nothing
// answered gets null, which the relay ignores, when the last holder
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
      if (unanswered) {
        GObjectPtr<JSCValue> nothing(jsc_value_new_null(held_context));
        webkit_script_message_reply_return_value(held, nothing.get());
      }
      webkit_script_message_reply_unref(held);
      g_object_unref(held_context);
    });
  }
  // Runs `task` on the loop thread: now when already there.
  template <class Task>
  void on_loop(Task task) const {
    if (std::this_thread::get_id() == loop)
      task();
    else
      invoke_on_loop(std::function<void()>(std::move(task)));
  }
  // Answers "<callback id>\n<JSON text>" when the text is small: the engine
  // carries one text far more cheaply than an array, and copying a small text
  // costs next to nothing. A larger one goes as [callback id, JSON text], its
  // own buffer handed to the engine, which reads it once into its string: no
  // copy of ours on the way.
  static void send(WebKitScriptMessageReply* reply, JSCContext* context, std::uint32_t callback,
                   std::string json_text) {
    GObjectPtr<JSCValue> value;
    if (json_text.size() <= joined_answer_limit) {
      std::string joined = std::to_string(callback);
      joined.reserve(joined.size() + 1 + json_text.size());
      joined += '\n';
      joined += json_text;
      GBytesPtr bytes(g_bytes_new_static(joined.data(), joined.size()));
      value = adopt(jsc_value_new_string_from_bytes(context, bytes.get()));
    } else {
      auto* owned = new std::string(std::move(json_text));
      GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer data) { delete static_cast<std::string*>(data); }, owned));
      GObjectPtr<JSCValue> text(jsc_value_new_string_from_bytes(context, bytes.get()));
      value = adopt(jsc_value_new_array(context, G_TYPE_DOUBLE, static_cast<double>(callback), JSC_TYPE_VALUE,
                                        text.get(), G_TYPE_NONE));
    }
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
                     .message_port_expression = std::string(scripts::relay_port_script())};
}

std::string GtkBackend::app_origin(bool) const { return "sorvik://localhost"; }

GObjectPtr<WebKitUserContentManager> GtkBackend::page_content(WindowId id, const std::vector<std::string>& scripts) {
  auto content = adopt(webkit_user_content_manager_new());
  // The scripts carry the bridge and its key: the top-level document only.
  // A frame gets none of them, not even a way to post to the host.
  auto add_script = [&](const char* source, const char* world) {
    constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    constexpr auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source, frames, start, world, nullptr, nullptr)
                                     : webkit_user_script_new(source, frames, start, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  add_script(std::string(scripts::relay_script()).c_str(), relay_world);
  for (const auto& source : scripts) add_script(source.c_str(), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), message_handler, relay_world);
  connect_window(content.get(), "script-message-with-reply-received::ipc", on_script_message, this, id);
  return content;
}

void GtkBackend::watch_loads(WindowId id, WebKitWebView* view) {
  connect_window(view, "load-changed", on_load_changed, this, id);
}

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
    std::optional<std::size_t> announced;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
        announced = static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
    }
    // Left unread here: the bridge reads it only after the headers (and the key) pass.
    http.read_body = body_reader(body, announced);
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
    pending->on_loop([pending, callback, text = std::move(json_text)]() mutable {
      PendingAnswer::send(pending->reply, pending->context, callback, std::move(text));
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
  if (!window || !(*window)->view) return;
  const char* uri = webkit_web_view_get_uri((*window)->view.get());
  sink_->on_document_started(id, uri ? uri : "");
}

void GtkBackend::read_page_input(std::function<void()> work) {
  // A pool that is stopping drops the read: the backend is closing.
  (void)page_reader_.submit([work = std::move(work)](std::stop_token) { work(); });
}

Result<void> GtkBackend::evaluate_script(WindowId id, std::string script) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  if (!(*window)->view) return fail("the window has no web view");
  webkit_web_view_evaluate_javascript((*window)->view.get(), script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return {};
}

}  // namespace sorvik::platform::gtk
