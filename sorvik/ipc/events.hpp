// Events between native code and pages: named messages with a JSON payload
// that reach every page listener registered for the name and a matching
// target. A page listener is a registered page callback; delivery evaluates a
// dispatch script in each web view that has listeners for the name.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvik/ipc/request.hpp"
#include "sorvik/json/json.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::ipc {

using EventId = std::uint32_t;

// ---- targets ---------------------------------------------------------------

enum class EventTargetKind { Any, AnyLabel, App, Window, Webview, WebviewWindow };

// Which listeners an event is for; on the wire {"kind": ..., "label": ...}.
struct EventTarget {
  EventTargetKind kind = EventTargetKind::Any;
  std::string label;  // empty for Any and App

  static EventTarget any() { return {EventTargetKind::Any, {}}; }
  static EventTarget app() { return {EventTargetKind::App, {}}; }
  static EventTarget any_label(std::string l) { return {EventTargetKind::AnyLabel, std::move(l)}; }
  static EventTarget window(std::string l) { return {EventTargetKind::Window, std::move(l)}; }
  static EventTarget webview(std::string l) { return {EventTargetKind::Webview, std::move(l)}; }
  static EventTarget webview_window(std::string l) { return {EventTargetKind::WebviewWindow, std::move(l)}; }

  bool operator==(const EventTarget&) const = default;
};

// The JSON reader's texts: "unknown variant `X`, expected one of `Any`, ...",
// "missing field `kind`", "missing field `label`", "invalid type: ...".
Result<EventTarget> read_event_target(const json::Json& value);
json::Json event_target_json(const EventTarget& target);

// Whether a listener registered with `listener` receives an event sent to `sent`.
bool listener_receives(const EventTarget& listener, const EventTarget& sent);
// Whether it receives a lifecycle event of the window labelled `window_label`.
bool listener_receives_window_event(const EventTarget& listener, std::string_view window_label);

// ---- names -----------------------------------------------------------------

// Unicode letters and digits and "-", "/", ":", "_"; the empty name passes.
// Names are written into scripts unquoted, so this is what keeps them safe.
bool is_valid_event_name(std::string_view name);

// The argument reader's reason for a bad name in a command.
inline constexpr std::string_view event_name_reason =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
// A string argument that is a valid event name (reason above otherwise).
Result<std::string> read_event_name(const json::Json& value);
// The failure of native code sending with a bad name:
// "only alphanumeric, '-', '/', ':', '_' permitted for event names: <name>".
Result<void> check_event_name(std::string_view name);

// ---- ids and scripts -------------------------------------------------------

// The process-wide counter: 0, 1, 2, ... for every listener registration.
EventId next_event_id();

inline constexpr std::string_view page_listeners_object = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view page_dispatch_function = "__internal_unstable_listeners_function_id__";

// Records the listener in the page's own registry. `target_json` is the JSON
// text of the target. The name must have passed the name rule.
std::string registration_script(std::string_view event, EventId id, std::string_view target_json, CallbackId handler);
// Calls the page's dispatcher with {event, payload} and the receiving ids.
std::string dispatch_script(std::string_view event, std::string_view payload_json, const std::vector<EventId>& ids);

// ---- window lifecycle events -----------------------------------------------

namespace window_events {
inline constexpr std::string_view resize = "sorvik://resize";
inline constexpr std::string_view move = "sorvik://move";
inline constexpr std::string_view close_requested = "sorvik://close-requested";
inline constexpr std::string_view destroyed = "sorvik://destroyed";
inline constexpr std::string_view focus = "sorvik://focus";
inline constexpr std::string_view blur = "sorvik://blur";
inline constexpr std::string_view scale_change = "sorvik://scale-change";
inline constexpr std::string_view theme_changed = "sorvik://theme-changed";
inline constexpr std::string_view drag_enter = "sorvik://drag-enter";
inline constexpr std::string_view drag_over = "sorvik://drag-over";
inline constexpr std::string_view drag_drop = "sorvik://drag-drop";
inline constexpr std::string_view drag_leave = "sorvik://drag-leave";
inline constexpr std::string_view window_created = "sorvik://window-created";
inline constexpr std::string_view webview_created = "sorvik://webview-created";
}  // namespace window_events

// One event ready to send: the name and the payload with members in order.
struct NamedEvent {
  std::string_view name;
  json::Json payload;
};

enum class Theme { Light, Dark };

// Sizes and positions in physical pixels.
NamedEvent resized(std::uint32_t width, std::uint32_t height);
NamedEvent moved(std::int32_t x, std::int32_t y);
NamedEvent close_requested();
NamedEvent destroyed();
NamedEvent focused();
NamedEvent blurred();
NamedEvent scale_changed(double scale_factor, std::uint32_t width, std::uint32_t height);
NamedEvent theme_changed(Theme theme);
NamedEvent drag_entered(const std::vector<std::string>& paths, double x, double y);
NamedEvent drag_over(double x, double y);
NamedEvent drag_dropped(const std::vector<std::string>& paths, double x, double y);
NamedEvent drag_left();
// Sent to every listener with `emit_event`.
NamedEvent window_created(std::string_view label);
NamedEvent webview_created(std::string_view label);

// ---- the registry ----------------------------------------------------------

// Evaluates a script in the named web view; fails when it cannot (web view
// gone, backend refusal). Called without the registry's lock held, from the
// thread that sent the event; the host posts to the loop thread as it must.
using ScriptEvaluator = std::function<Result<void>(std::string_view webview_label, std::string script)>;

using NativeListener = std::function<void(std::string_view event, const json::Json& payload)>;

// The application's page listeners, per web view label, per event name, in
// registration order; one lock guards them.
class PageListenerRegistry {
 public:
  explicit PageListenerRegistry(ScriptEvaluator evaluate) : evaluate_(std::move(evaluate)) {}

  // Runs the registration script in `webview` and records the listener; a
  // failed evaluation is returned and nothing is recorded (the id stays used).
  Result<EventId> register_page_listener(std::string_view webview, std::string_view event, const EventTarget& target,
                                         CallbackId handler);
  // Drops the listener with that id wherever it was registered; an unknown id is fine.
  void forget_page_listener(std::string_view event, EventId id);
  // Drops every listener of the web view: its document was replaced or it went away.
  void forget_webview(std::string_view webview);

  // Sends to every listener.
  Result<void> emit_event(std::string_view event, const json::Json& payload);
  Result<void> emit_event_to(const EventTarget& target, std::string_view event, const json::Json& payload);
  // A lifecycle event of a window: Window and WebviewWindow listeners of that
  // label receive it, and Any listeners.
  Result<void> emit_window_event(std::string_view window_label, std::string_view event, const json::Json& payload);
  Result<void> emit_window_event(std::string_view window_label, const NamedEvent& event) {
    return emit_window_event(window_label, event.name, event.payload);
  }

  // True while some web view listens for "sorvik://close-requested" with a
  // Window or WebviewWindow target of this label: the page then does the closing.
  bool should_prevent_close(std::string_view window_label) const;
  // The close request of a window: decides, then sends "sorvik://close-requested".
  // True means the caller cancels the close.
  bool handle_close_requested(std::string_view window_label);

  // Native code's own listeners, called after the pages.
  EventId listen_native(std::string event, EventTarget target, NativeListener listener);
  void unlisten_native(EventId id);

  // The ids listening in `webview` for `event`, in registration order.
  std::vector<EventId> listener_ids(std::string_view webview, std::string_view event) const;

 private:
  struct Entry {
    EventId id;
    EventTarget target;
  };
  struct Native {
    EventId id;
    std::string event;
    EventTarget target;
    std::shared_ptr<NativeListener> listener;
  };
  using Matcher = std::function<bool(const EventTarget&)>;
  Result<void> send(std::string_view event, const json::Json& payload, const Matcher& receives);

  ScriptEvaluator evaluate_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::vector<Entry>, std::less<>>, std::less<>> pages_;
  std::vector<Native> native_;
  EventId next_native_ = 0;  // apart from the page listeners' counter
};

}  // namespace sorvik::ipc
