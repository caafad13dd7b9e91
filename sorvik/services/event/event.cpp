/*
 * Turns the event commands that pages send into calls on the shared page-listener registry, and
 * turns window close and destroy events into registry calls. Each command reads its arguments in a
 * fixed order and rejects with the text of the first reader that fails, so a call missing two
 * arguments reports only the first. On success a command resolves with the new listener id or with
 * null. Window events arrive through on_event. A close request is prevented when
 * handle_close_requested returns true. A destroyed window's pages are sent the destroyed event
 * before its web view's listeners are forgotten.
 */
#include "sorvik/services/event/event.hpp"

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/scripts/scripts.hpp"

namespace sorvik::services::event {
namespace {

using ipc::CommandArgs;

// Absent or null: the payload null.
Result<json::Json> read_payload(const CommandArgs& args) {
  // The identity reader accepts any JSON, so any error here comes from the optional reader itself,
  // never from the payload's content.
  auto payload = args.optional("payload", [](const json::Json& v) -> Result<json::Json> { return v; });
  // Returning early keeps value_or from treating a failed read as an absent payload.
  if (!payload) return std::unexpected(payload.error());
  return payload->value_or(json::Json(nullptr));
}

void listen(CommandInvocation& call, ipc::PageListenerRegistry& registry) {
  // The order is event, then target, then handler; the first of these that fails decides the
  // rejection text.
  auto event = call.args.required("event", ipc::read_event_name);
  if (!event) return call.reject(event.error().text());
  auto target = call.args.required("target", ipc::read_event_target);
  if (!target) return call.reject(target.error().text());
  auto handler = call.args.required("handler", json::read_integer<ipc::CallbackId>);
  if (!handler) return call.reject(handler.error().text());
  // The listener is recorded under the calling web view's label, the same label that
  // forget_webview clears when the window is destroyed.
  auto id = registry.register_page_listener(call.webview_label, *event, *target, *handler);
  // A registration the registry refuses rejects with the registry's own text, and no id is
  // returned.
  if (!id) return call.reject(id.error().text());
  call.resolve_ok(*id);
}

void unlisten(CommandInvocation& call, ipc::PageListenerRegistry& registry) {
  auto event = call.args.required("event", ipc::read_event_name);
  if (!event) return call.reject(event.error().text());
  auto id = call.args.required("eventId", json::read_integer<ipc::EventId>);
  if (!id) return call.reject(id.error().text());
  // Resolves null whatever the registry does with the id, so an unknown or already-removed id is
  // not reported to the page.
  registry.forget_page_listener(*event, *id);
  call.resolve_ok(nullptr);
}

void emit(CommandInvocation& call, ipc::PageListenerRegistry& registry) {
  auto event = call.args.required("event", ipc::read_event_name);
  if (!event) return call.reject(event.error().text());
  auto payload = read_payload(call.args);
  if (!payload) return call.reject(payload.error().text());
  // The payload is read before sending, so a bad payload sends nothing; a send the registry
  // refuses rejects with its error text.
  if (auto sent = registry.emit_event(*event, *payload); !sent) return call.reject(sent.error().text());
  call.resolve_ok(nullptr);
}

void emit_to(CommandInvocation& call, ipc::PageListenerRegistry& registry) {
  // Target is read before event here, the opposite of listen, so when both are missing the
  // rejection names the target.
  auto target = call.args.required("target", ipc::read_event_target);
  if (!target) return call.reject(target.error().text());
  auto event = call.args.required("event", ipc::read_event_name);
  if (!event) return call.reject(event.error().text());
  auto payload = read_payload(call.args);
  if (!payload) return call.reject(payload.error().text());
  if (auto sent = registry.emit_event_to(*target, *event, *payload); !sent) return call.reject(sent.error().text());
  call.resolve_ok(nullptr);
}

}  // namespace

std::vector<std::string> EventPlugin::page_scripts() const {
  auto script = scripts::event_plugin();
  if (!script) return {};  // the embedded text always fills; a test holds it to that
  // Moves the filled text out of the Result into the one-element list.
  return {*std::move(script)};
}

bool EventPlugin::invoke(CommandInvocation& call) {
  using Handler = void (*)(CommandInvocation&, ipc::PageListenerRegistry&);
  // Each command name is paired with a handler that takes the call and the shared registry.
  static constexpr std::pair<std::string_view, Handler> commands[] = {
      {"listen", listen}, {"unlisten", unlisten}, {"emit", emit}, {"emit_to", emit_to}};
  for (const auto& [name, handler] : commands) {
    if (call.command == name) {
      handler(call, *registry_);
      return true;
    }
  }
  // An unknown command returns false: this plugin does not take it, and the call is left
  // untouched.
  return false;
}

void EventPlugin::on_event(App&, const RunEvent& event) {
  // Only window run events are acted on; every other kind of run event is ignored.
  if (const auto* window = std::get_if<run_event::Window>(&event.kind)) handle_window_event(window->label, window->event);
}

void EventPlugin::handle_window_event(std::string_view window_label, const WindowEvent& event) {
  if (const auto* close = std::get_if<window_event::CloseRequested>(&event)) {
    // prevent_close is called only when the registry says a page listens for the close on this
    // window.
    if (registry_->handle_close_requested(window_label)) close->prevent_close();
  } else if (std::holds_alternative<window_event::Destroyed>(event)) {
    (void)registry_->emit_window_event(window_label, ipc::destroyed());
    registry_->forget_webview(window_label);
  }
}

std::unique_ptr<Plugin> make_event_plugin(std::shared_ptr<ipc::PageListenerRegistry> registry) {
  return std::make_unique<EventPlugin>(std::move(registry));
}

}  // namespace sorvik::services::event
