/*
 * Answers the web view commands a page sends. invoke claims only its five command names and
 * returns false for any other, so another service may take them. "create_webview" is always
 * rejected, "create_webview_window" goes through the shared window creation with a web view,
 * "get_all_webviews" walks the windows, and "webview_position"/"webview_size" are answered from
 * the web view's window. Each claimed command gets exactly one resolve_ok or reject.
 */
#include "sorvik/services/webview/webview.hpp"

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/event_loop.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/window/window.hpp"

namespace sorvik::services::webview {
namespace {

using Json = nlohmann::ordered_json;

// The window holding the target web view ("label" absent, null or "": the
// caller's own).
Result<Window*> target_webview_window(const CommandInvocation& call, App& app) {
  // A "label" of the wrong type fails here with the argument reader's error, before any lookup.
  auto label = call.args.optional("label", json::read_string);
  if (!label) return std::unexpected(label.error());
  std::string_view wanted = (*label && !(*label)->empty()) ? std::string_view(**label) : call.webview_label;
  Webview* view = app.get_webview(wanted);
  if (!view) return fail(webview_not_found_text);
  // A web view whose window no longer exists reports the same "webview not found" text as an
  // unknown label.
  Window* window = app.get_window(view->window_label());
  if (!window) return fail(webview_not_found_text);
  return window;
}

Result<Json> bounds(const CommandInvocation& call, App& app, bool size) {
  auto window = target_webview_window(call, app);
  if (!window) return std::unexpected(window.error());
  const platform::WindowId id = (*window)->id();
  // The position is never asked of the loop; only a target that resolves reaches this answer.
  if (!size) return Json{{"x", 0}, {"y", 0}};  // the web view fills its window
  // The size is the window's inner size, for example 800 by 600 gives {"width": 800, "height":
  // 600}.
  auto state = window::ask_loop<platform::WindowState>(app, [&app, id] { return app.backend().window_state(id); });
  // Any failure of this request is reported as the loop being gone, whatever its own text.
  if (!state) return fail(std::string("runtime error: ") + platform::loop_gone_text);
  return Json{{"width", state->inner_size.width}, {"height", state->inner_size.height}};
}

}  // namespace

bool WebviewPlugin::invoke(CommandInvocation& call) {
  const std::string_view command = call.command;
  static constexpr std::string_view served[] = {"create_webview_window", "create_webview", "get_all_webviews",
                                                "webview_position", "webview_size"};
  if (std::ranges::find(served, command) == std::end(served)) return false;
  // This check comes before the application lookup, so the command fails with this text even when
  // no application is reachable.
  if (command == "create_webview") {
    call.reject(unsupported_webview_text);
    return true;
  }
  auto app = window::app_of(call);
  if (!app) {
    call.reject(app.error().text());
    return true;
  }
  if (command == "create_webview_window") {
    auto created = window::create_from_options(call, **app, window::CreateKind::WithWebview);
    if (!created) call.reject(created.error().text());
    else call.resolve_ok(nullptr);
    return true;
  }
  if (command == "get_all_webviews") {
    Json all = Json::array();
    // A web view shares its window's label, so each window is looked up by its own label; windows
    // without a web view are skipped.
    for (Window* window : (*app)->windows()) {
      if (Webview* view = (*app)->get_webview(window->label()))
        all.push_back(Json{{"window_label", view->window_label()}, {"label", view->label()}});
    }
    call.resolve_ok(all);
    return true;
  }
  // Only the position and size commands reach here; the flag picks between them.
  auto answer = bounds(call, **app, command == "webview_size");
  if (!answer) call.reject(answer.error().text());
  else call.resolve_ok(*answer);
  return true;
}

std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace sorvik::services::webview
