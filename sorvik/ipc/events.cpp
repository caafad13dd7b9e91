/*
 * Reads and writes event targets, decides which listener targets receive an event, checks event
 * names, and builds the page scripts that register listeners and dispatch events, along with the
 * payloads of window lifecycle events. PageListenerRegistry first runs a registration script in a
 * web view, then records the id and target under the web view label and event name. send gathers
 * the matching ids per web view and the matching native listeners under the mutex, then evaluates
 * dispatch scripts and calls native listeners after releasing it. Page listener ids come from a
 * process-wide counter; native ids come from the registry's own counter.
 */
#include "sorvik/ipc/events.hpp"

#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "sorvik/ipc/reply.hpp"

namespace sorvik::ipc {
namespace {

using namespace std::string_view_literals;

// The order follows the EventTargetKind enumerators, so the variant index and the enum value
// convert into each other by cast.
constexpr std::array<std::string_view, 6> kind_names{"Any"sv, "AnyLabel"sv, "App"sv, "Window"sv, "Webview"sv,
                                                     "WebviewWindow"sv};

bool has_label(EventTargetKind kind) { return kind != EventTargetKind::Any && kind != EventTargetKind::App; }

std::atomic<EventId> event_id_counter{0};

}  // namespace

// For example {"kind":"Window","label":"main"}; a failed member lookup is passed on, while a null
// pointer means the field is absent. A label is ignored for Any and App.
Result<EventTarget> read_event_target(const json::Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum EventTarget"));
  auto found_kind = json::member(value, "kind");
  if (!found_kind) return std::unexpected(found_kind.error());
  const json::Json* kind = *found_kind;
  if (!kind) return std::unexpected(json::missing_field("kind"));
  if (!kind->is_string()) return std::unexpected(json::invalid_type(*kind, "variant identifier"));
  auto index = json::read_variant(*kind, kind_names);
  if (!index) return std::unexpected(index.error());
  EventTarget target{static_cast<EventTargetKind>(*index), {}};
  if (has_label(target.kind)) {
    auto found_label = json::member(value, "label");
    if (!found_label) return std::unexpected(found_label.error());
    const json::Json* label = *found_label;
    if (!label) return std::unexpected(json::missing_field("label"));
    auto text = json::read_string(*label);
    if (!text) return std::unexpected(text.error());
    target.label = std::move(*text);
  }
  return target;
}

// The label is left out for Any and App, matching what read_event_target requires.
json::Json event_target_json(const EventTarget& target) {
  json::Json out = json::Json::object();
  out["kind"] = kind_names[static_cast<std::size_t>(target.kind)];
  if (has_label(target.kind)) out["label"] = target.label;
  return out;
}

// Listener Window "main" does not get an event sent to Webview "main", but listener AnyLabel
// "main" does; an event sent to AnyLabel "main" reaches every labelled listener of "main".
bool listener_receives(const EventTarget& listener, const EventTarget& sent) {
  using enum EventTargetKind;
  if (listener.kind == Any || sent.kind == Any) return true;
  if (sent.kind == App) return listener.kind == App;
  if (listener.kind == App || listener.label != sent.label) return false;
  switch (sent.kind) {
    case AnyLabel: return true;  // every labelled kind of that label
    case Window:
    case Webview:
    case WebviewWindow: return listener.kind == AnyLabel || listener.kind == sent.kind;
    default: return false;
  }
}

// Webview, AnyLabel and App listeners never get window lifecycle events.
bool listener_receives_window_event(const EventTarget& listener, std::string_view window_label) {
  using enum EventTargetKind;
  if (listener.kind == Any) return true;
  return (listener.kind == Window || listener.kind == WebviewWindow) && listener.label == window_label;
}

namespace {

// Letters and digits in the Unicode sense: the alphabetic property (which takes
// in combining vowel signs) and every numeric category, not only decimal digits.
bool is_alphanumeric(UChar32 c) {
  // In ASCII that is the letters and digits: the names of ordinary events
  // never read ICU's tables.
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// U8_NEXT takes int32 lengths, so a name too long to round-trip through int32 is refused. An empty
// name returns true.
bool is_valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  if (name.size() != static_cast<std::size_t>(length)) return false;
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT yields a negative code point for an ill-formed or truncated sequence.
    if (c < 0) return false;  // not UTF-8
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!is_alphanumeric(c)) return false;
  }
  return true;
}

Result<std::string> read_event_name(const json::Json& value) {
  auto text = json::read_string(value);
  if (!text) return text;
  if (!is_valid_event_name(*text)) return fail(std::string(event_name_reason));
  return text;
}

Result<void> check_event_name(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name));
}

// Relaxed ordering is enough because only distinct ids are needed.
EventId next_event_id() { return event_id_counter.fetch_add(1, std::memory_order_relaxed); }

// The name is placed inside single quotes, so it relies on the name rule, which excludes quotes.
// Objects from Object.create(null) have no prototype, so a name such as "constructor" finds no
// inherited property. Each listener is defined configurable so it can be removed later, while the
// registry objects defined with only a value cannot be redefined.
std::string registration_script(std::string_view event, EventId id, std::string_view target_json, CallbackId handler) {
  const std::string registry = "window['" + std::string(page_listeners_object) + "']";
  const std::string listeners = registry + "['" + std::string(event) + "']";
  std::string s;
  s += "(function () {\n";
  s += "  if (" + registry + " === void 0) {\n";
  s += "    Object.defineProperty(window, '" + std::string(page_listeners_object) + "', { value: Object.create(null) });\n";
  s += "  }\n";
  s += "  if (" + listeners + " === void 0) {\n";
  s += "    Object.defineProperty(" + registry + ", '" + std::string(event) + "', { value: Object.create(null) });\n";
  s += "  }\n";
  s += "  const eventListeners = " + listeners + "\n";
  s += "  const listener = {\n";
  s += "    target: " + std::string(target_json) + ",\n";
  s += "    handlerId: " + std::to_string(handler) + "\n";
  s += "  };\n";
  s += "  Object.defineProperty(eventListeners, '" + std::to_string(id) + "', { value: listener, configurable: true });\n";
  s += "})()";
  return s;
}

// Ids {3,7} give "[3,7]". payload_json goes in as a raw expression, and "fn &&" skips the call
// when the page has no dispatcher.
std::string dispatch_script(std::string_view event, std::string_view payload_json, const std::vector<EventId>& ids) {
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return "(function () { const fn = window['" + std::string(page_dispatch_function) + "']; fn && fn({event: '" +
         std::string(event) + "', payload: " + std::string(payload_json) + "}, " + list + ") })()";
}

// ---- lifecycle payloads ------------------------------------------------------

namespace {
json::Json size_json(std::uint32_t width, std::uint32_t height) {
  json::Json size = json::Json::object();
  size["width"] = width;
  size["height"] = height;
  return size;
}
json::Json position_json(double x, double y) {
  json::Json position = json::Json::object();
  position["x"] = x;
  position["y"] = y;
  return position;
}
json::Json drop_json(const std::vector<std::string>& paths, double x, double y) {
  json::Json out = json::Json::object();
  out["paths"] = paths;
  out["position"] = position_json(x, y);
  return out;
}
}  // namespace

NamedEvent resized(std::uint32_t width, std::uint32_t height) { return {window_events::resize, size_json(width, height)}; }
// Builds its own object instead of calling position_json, so signed integer coordinates stay
// integers in the JSON rather than becoming doubles.
NamedEvent moved(std::int32_t x, std::int32_t y) {
  json::Json position = json::Json::object();
  position["x"] = x;
  position["y"] = y;
  return {window_events::move, position};
}
NamedEvent close_requested() { return {window_events::close_requested, nullptr}; }
NamedEvent destroyed() { return {window_events::destroyed, nullptr}; }
NamedEvent focused() { return {window_events::focus, nullptr}; }
NamedEvent blurred() { return {window_events::blur, nullptr}; }
NamedEvent scale_changed(double scale_factor, std::uint32_t width, std::uint32_t height) {
  json::Json out = json::Json::object();
  out["scaleFactor"] = scale_factor;
  out["size"] = size_json(width, height);
  return {window_events::scale_change, out};
}
// The payload is the bare string "dark" or "light".
NamedEvent theme_changed(Theme theme) { return {window_events::theme_changed, theme == Theme::Dark ? "dark" : "light"}; }
NamedEvent drag_entered(const std::vector<std::string>& paths, double x, double y) {
  return {window_events::drag_enter, drop_json(paths, x, y)};
}
NamedEvent drag_over(double x, double y) {
  json::Json out = json::Json::object();
  out["position"] = position_json(x, y);
  return {window_events::drag_over, out};
}
NamedEvent drag_dropped(const std::vector<std::string>& paths, double x, double y) {
  return {window_events::drag_drop, drop_json(paths, x, y)};
}
NamedEvent drag_left() { return {window_events::drag_leave, nullptr}; }
NamedEvent window_created(std::string_view label) {
  json::Json out = json::Json::object();
  out["label"] = label;
  return {window_events::window_created, out};
}
NamedEvent webview_created(std::string_view label) {
  json::Json out = json::Json::object();
  out["label"] = label;
  return {window_events::webview_created, out};
}

// ---- registry -----------------------------------------------------------------

Result<EventId> PageListenerRegistry::register_page_listener(std::string_view webview, std::string_view event,
                                                             const EventTarget& target, CallbackId handler) {
  // A bad name fails before any id is drawn; after that point the id stays used even if evaluation
  // fails.
  if (auto name = check_event_name(event); !name) return std::unexpected(name.error());
  const EventId id = next_event_id();
  // The script is evaluated before the lock is taken, and nothing is recorded unless it succeeds.
  auto evaluated = evaluate_(webview, registration_script(event, id, to_json_text(event_target_json(target)), handler));
  if (!evaluated) return std::unexpected(evaluated.error());
  std::lock_guard lock(mutex_);
  auto& by_name = pages_[std::string(webview)];
  auto list = by_name.find(event);
  // find followed by emplace allows lookup with the string_view, whereas operator[] would need a
  // std::string key first.
  if (list == by_name.end()) list = by_name.emplace(std::string(event), std::vector<Entry>{}).first;
  list->second.push_back({id, target});
  return id;
}

// Only the event and id are given, so every web view is searched. Emptied lists and web view maps
// are erased, so later sends skip them.
void PageListenerRegistry::forget_page_listener(std::string_view event, EventId id) {
  std::lock_guard lock(mutex_);
  for (auto& [webview, by_name] : pages_) {
    auto list = by_name.find(event);
    if (list == by_name.end()) continue;
    std::erase_if(list->second, [&](const Entry& e) { return e.id == id; });
    if (list->second.empty()) by_name.erase(list);
  }
  std::erase_if(pages_, [](const auto& item) { return item.second.empty(); });
}

void PageListenerRegistry::forget_webview(std::string_view webview) {
  std::lock_guard lock(mutex_);
  if (auto it = pages_.find(webview); it != pages_.end()) pages_.erase(it);
}

Result<void> PageListenerRegistry::send(std::string_view event, const json::Json& payload, const Matcher& receives) {
  if (auto name = check_event_name(event); !name) return name;
  const std::string payload_json = to_json_text(payload);
  std::vector<std::pair<std::string, std::vector<EventId>>> deliveries;
  // Copies of the shared_ptrs keep a listener alive through its call even if unlisten_native
  // removes it meanwhile.
  std::vector<std::shared_ptr<NativeListener>> natives;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [webview, by_name] : pages_) {
      auto list = by_name.find(event);
      if (list == by_name.end()) continue;
      std::vector<EventId> ids;
      for (const auto& entry : list->second)
        if (receives(entry.target)) ids.push_back(entry.id);
      // A web view with entries for the name gets a delivery even when no id matched, and its
      // dispatch script then carries "[]".
      deliveries.emplace_back(webview, std::move(ids));
    }
    for (const auto& native : native_)
      if (native.event == event && receives(native.target)) natives.push_back(native.listener);
  }
  // Outside the lock: an evaluator that runs at once may call back into us.
  for (auto& [webview, ids] : deliveries) (void)evaluate_(webview, dispatch_script(event, payload_json, ids));
  // Native listeners run after every page script has been requested; failures of the page
  // evaluations are ignored.
  for (const auto& listener : natives) (*listener)(event, payload);
  return {};
}

Result<void> PageListenerRegistry::emit_event(std::string_view event, const json::Json& payload) {
  // Every listener registered for the name matches, whatever its target.
  return send(event, payload, [](const EventTarget&) { return true; });
}

Result<void> PageListenerRegistry::emit_event_to(const EventTarget& target, std::string_view event,
                                                 const json::Json& payload) {
  return send(event, payload, [&](const EventTarget& listener) { return listener_receives(listener, target); });
}

Result<void> PageListenerRegistry::emit_window_event(std::string_view window_label, std::string_view event,
                                                     const json::Json& payload) {
  return send(event, payload,
              [&](const EventTarget& listener) { return listener_receives_window_event(listener, window_label); });
}

// Only Window and WebviewWindow entries with an equal label count; Any listeners receive the event
// but do not prevent the close.
bool PageListenerRegistry::should_prevent_close(std::string_view window_label) const {
  using enum EventTargetKind;
  std::lock_guard lock(mutex_);
  for (const auto& [webview, by_name] : pages_) {
    auto list = by_name.find(window_events::close_requested);
    if (list == by_name.end()) continue;
    for (const auto& entry : list->second)
      if ((entry.target.kind == Window || entry.target.kind == WebviewWindow) && entry.target.label == window_label)
        return true;
  }
  return false;
}

bool PageListenerRegistry::handle_close_requested(std::string_view window_label) {
  // The decision uses the listeners registered before the event goes out. The event is sent either
  // way, and its result is dropped.
  const bool prevent = should_prevent_close(window_label);
  (void)emit_window_event(window_label, close_requested());
  return prevent;
}

// Native ids come from next_native_ and may equal page listener ids; unlisten_native searches only
// native_.
EventId PageListenerRegistry::listen_native(std::string event, EventTarget target, NativeListener listener) {
  std::lock_guard lock(mutex_);
  const EventId id = next_native_++;
  native_.push_back({id, std::move(event), std::move(target), std::make_shared<NativeListener>(std::move(listener))});
  return id;
}

void PageListenerRegistry::unlisten_native(EventId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(native_, [&](const Native& n) { return n.id == id; });
}

// Returns an empty vector when the web view or event name is unknown.
std::vector<EventId> PageListenerRegistry::listener_ids(std::string_view webview, std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<EventId> ids;
  auto page = pages_.find(webview);
  if (page == pages_.end()) return ids;
  auto list = page->second.find(event);
  if (list == page->second.end()) return ids;
  for (const auto& entry : list->second) ids.push_back(entry.id);
  return ids;
}

}  // namespace sorvik::ipc
