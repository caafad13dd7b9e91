/*
 * Serves the window commands. invoke sorts each command into the query list or the change table.
 * Queries go through run_query, which resolves the target window and then asks the loop thread for
 * state, monitors or the cursor, turning each answer into JSON. Changes create windows and set
 * badge counts or overlay icons, each replying to the page itself. ask adds the "runtime error: "
 * prefix to every failure coming back from the loop.
 */
#include "sorvik/services/window/window.hpp"

#include <cmath>
#include <limits>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/platform/geometry.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/scripts/scripts.hpp"
#include "sorvik/services/window/icon.hpp"

namespace sorvik::services::window {
namespace {

using Json = nlohmann::ordered_json;
using platform::Monitor;
using platform::WindowState;

// The log target for window system answers that are logged instead of sent to the page.
constexpr char log_target[] = "sorvik::window";

Json position_json(const platform::PhysicalPosition& p) { return Json{{"x", p.x}, {"y", p.y}}; }
Json size_json(const platform::PhysicalSize& s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json monitor_json(const Monitor& m) {
  Json json;
  // A monitor without a name is sent with "name": null, not without the key.
  json["name"] = m.name ? Json(*m.name) : Json(nullptr);
  json["size"] = size_json(m.size);
  json["position"] = position_json(m.position);
  json["workArea"] = Json{{"position", position_json(m.work_area_position)}, {"size", size_json(m.work_area_size)}};
  json["scaleFactor"] = m.scale_factor;
  return json;
}

// No monitor answers with JSON null, not with an error.
Json optional_monitor_json(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : Json(nullptr); }

// The window system's own failures read as the loop's, with the prefix the
// pages know for them.
Error runtime(const Error& error) {
  // An error that already carries the prefix is kept, so "runtime error: x" is not doubled, while
  // "x" becomes "runtime error: x".
  if (error.text().starts_with("runtime error: ")) return error;
  return Error("runtime error: " + error.text());
}

template <class T>
Result<T> ask(App& app, std::function<Result<T>()> question) {
  // The question runs on the loop thread through ask_loop; only failures are rewritten.
  auto answer = ask_loop<T>(app, std::move(question));
  if (!answer) return std::unexpected(runtime(answer.error()));
  return answer;
}

// A query of one window's state, answered from the loop thread.
using StateReader = Json (*)(const WindowState&);

// One row of the state query table: the command name and how its answer is read from a
// WindowState.
struct StateQuery {
  std::string_view command;
  StateReader read;
};

// run_query scans this table in order and uses the first row whose name matches the command; each
// row needs one state request.
constexpr StateQuery state_queries[] = {
    {"inner_position", [](const WindowState& s) { return position_json(s.inner_position); }},
    {"outer_position", [](const WindowState& s) { return position_json(s.outer_position); }},
    {"inner_size", [](const WindowState& s) { return size_json(s.inner_size); }},
    {"outer_size", [](const WindowState& s) { return size_json(s.outer_size); }},
    {"scale_factor", [](const WindowState& s) { return Json(s.scale_factor); }},
    {"is_fullscreen", [](const WindowState& s) { return Json(s.fullscreen); }},
    {"is_minimized", [](const WindowState& s) { return Json(s.minimized); }},
    {"is_maximized", [](const WindowState& s) { return Json(s.maximized); }},
    {"is_focused", [](const WindowState& s) { return Json(s.focused); }},
    {"is_decorated", [](const WindowState& s) { return Json(s.decorated); }},
    {"is_resizable", [](const WindowState& s) { return Json(s.resizable); }},
    {"is_maximizable", [](const WindowState& s) { return Json(s.maximizable); }},
    {"is_minimizable", [](const WindowState& s) { return Json(s.minimizable); }},
    {"is_closable", [](const WindowState& s) { return Json(s.closable); }},
    {"is_visible", [](const WindowState& s) { return Json(s.visible); }},
    {"is_enabled", [](const WindowState& s) { return Json(s.enabled); }},
    {"is_always_on_top", [](const WindowState& s) { return Json(s.always_on_top); }},
    {"title", [](const WindowState& s) { return Json(s.title); }},
    {"theme", [](const WindowState& s) { return Json(s.dark ? "dark" : "light"); }},
};

// The window id is captured by value; the backend is reached through app when the question runs.
Result<WindowState> state_of(App& app, platform::WindowId id) {
  return ask<WindowState>(app, [&app, id] { return app.backend().window_state(id); });
}

// Truncation toward zero, clamped to the 32-bit range.
std::int32_t to_pixel(double value) {
  // For example 3.9 gives 3, -3.9 gives -3, NaN gives 0 and 1e10 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::trunc(value));
}

// Every answer is either JSON for resolve_ok or an error text for reject; one call may make
// several loop requests.
Result<Json> run_query(const CommandInvocation& call, App& app) {
  const std::string_view command = call.command;
  // This command needs no target, so it is answered before any argument is read, in the order
  // app.windows() gives.
  if (command == "get_all_windows") {
    Json labels = Json::array();
    for (Window* window : app.windows()) labels.push_back(window->label());
    return labels;
  }

  // Set only for "monitor_from_point", whose later branch relies on it.
  std::optional<std::pair<double, double>> point;
  if (command == "monitor_from_point") {
    // Arguments are read before the target is resolved, "label" first.
    if (auto label = call.args.optional("label", json::read_string); !label) return std::unexpected(label.error());
    auto x = call.args.required("x", json::read_f64);
    if (!x) return std::unexpected(x.error());
    auto y = call.args.required("y", json::read_f64);
    if (!y) return std::unexpected(y.error());
    point.emplace(*x, *y);
  }
  auto target = resolve_target_window(call, app);
  if (!target) return std::unexpected(target.error());
  const platform::WindowId id = (*target)->id();
  platform::Backend& backend = app.backend();

  // A matching state query ends the call here, so the commands below are never compared for it.
  for (const auto& query : state_queries) {
    if (query.command != command) continue;
    auto state = state_of(app, id);
    if (!state) return std::unexpected(state.error());
    // An unknown position fails only the position commands, with the text the state holds; sizes,
    // flags and the title are still answered.
    if (state->position_unknown && command.ends_with("_position")) return fail(*state->position_unknown);
    return query.read(*state);
  }
  if (command == "current_monitor") {
    auto m = ask<std::optional<Monitor>>(app, [&] { return backend.current_monitor(id); });
    if (!m) return std::unexpected(m.error());
    return optional_monitor_json(*m);
  }
  if (command == "primary_monitor") {
    auto m = ask<std::optional<Monitor>>(app, [&] { return backend.primary_monitor(); });
    if (!m) return std::unexpected(m.error());
    return optional_monitor_json(*m);
  }
  if (command == "monitor_from_point") {
    // The point is converted with to_pixel before the request, so fractions and out-of-range
    // values reach the backend as clamped whole pixels.
    const std::int32_t x = to_pixel(point->first), y = to_pixel(point->second);
    auto m = ask<std::optional<Monitor>>(app, [&] { return backend.monitor_from_point(x, y); });
    if (!m) return std::unexpected(m.error());
    return optional_monitor_json(*m);
  }
  if (command == "available_monitors") {
    auto all = ask<std::vector<Monitor>>(app, [&] { return backend.available_monitors(); });
    if (!all) return std::unexpected(all.error());
    Json list = Json::array();
    for (const auto& m : *all) list.push_back(monitor_json(m));
    return list;
  }
  if (command == "cursor_position") {
    auto at = ask<platform::CursorPosition>(app, [&] { return backend.cursor_position(); });
    if (!at) return std::unexpected(at.error());
    return Json{{"x", at->x}, {"y", at->y}};
  }
  if (command == "internal_toggle_maximize") {
    // Maximizing follows the resizable flag, not the maximizable one; each
    // step is its own request, as the window may change in between.
    auto state = state_of(app, id);
    if (!state) return std::unexpected(state.error());
    // A window that cannot be resized answers null with no change.
    if (!state->resizable) return Json(nullptr);
    auto again = state_of(app, id);
    if (!again) return std::unexpected(again.error());
    // The second reading, not the first, decides between maximizing and unmaximizing.
    const bool maximized = again->maximized;
    auto done = ask<std::monostate>(app, [&]() -> Result<std::monostate> {
      auto changed = maximized ? backend.unmaximize_window(id) : backend.maximize_window(id);
      if (!changed) return std::unexpected(changed.error());
      return std::monostate{};
    });
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  }
  // Reached only by a name in the query list that has no branch above.
  return fail("unreachable");
}

// The window is created without a web view and the page is answered with null.
void create(CommandInvocation& call, App& app) {
  auto created = create_from_options(call, app, CreateKind::WindowOnly);
  if (!created) return call.reject(created.error().text());
  call.resolve_ok(nullptr);
}

void set_badge_count(CommandInvocation& call, App& app) {
  // The count stays optional: an absent value is passed on to the backend as empty.
  auto value = call.args.optional("value", json::read_integer<std::int64_t>);
  if (!value) return call.reject(value.error().text());
  auto target = resolve_target_window(call, app);
  if (!target) return call.reject(target.error().text());
  const platform::WindowId id = (*target)->id();
  // The request reaches the window; where the window system shows no badge it
  // is dropped there. What the window system says changes nothing for the page.
  auto count = *value;
  // app_id is captured by reference; on_loop returns only after the task has run or been dropped.
  // Unlike set_overlay_icon, a failure to hand the task over is ignored and the page is still
  // answered.
  std::string app_id = app.config().identifier;
  (void)on_loop(app, [&app, id, count, &app_id]() -> Result<void> {
    if (auto set = app.backend().set_badge_count(id, count, app_id); !set) log::debug(log_target, set.error().text());
    return {};
  });
  call.resolve_ok(nullptr);
}

void set_overlay_icon(CommandInvocation& call, App& app) {
  // The target is resolved before "value" is read, so an unknown window fails before a malformed
  // image.
  auto target = resolve_target_window(call, app);
  if (!target) return call.reject(target.error().text());
  auto value = call.args.optional("value", image::read_js_image);
  if (!value) return call.reject(value.error().text());
  std::optional<Image> icon;
  if (*value) {
    // Resource ids are looked up in the calling web view's table; a caller without a web view gets
    // an empty table, so any resource id fails.
    Webview* caller = app.get_webview(call.webview_label);
    ResourceTable none;
    auto image = rgba_image(**value, caller ? caller->resources() : none);
    if (!image) return call.reject(image.error().text());
    // The check texts get their "runtime error: invalid icon: " prefix here.
    if (auto checked = check_icon_pixels(image->width, image->height, image->pixels.size()); !checked)
      return call.reject("runtime error: invalid icon: " + checked.error().text());
    icon = std::move(*image);
  }
  const platform::WindowId id = (*target)->id();
  // The task bar's answer is not the page's concern: where the platform has no
  // overlay the request is dropped, and the page is answered all the same.
  auto handed = on_loop(app, [&app, id, &icon]() -> Result<void> {
    if (auto set = app.backend().set_overlay_icon(id, icon); !set) log::debug(log_target, set.error().text());
    return {};
  });
  // Only a failure to reach the loop rejects; what the backend answers was already logged.
  if (!handed) return call.reject(runtime(handed.error()).text());
  call.resolve_ok(nullptr);
}

}  // namespace

// The drag region script depends on the name saved by initialize; when none is built for it, no
// page scripts are added.
std::vector<std::string> WindowPlugin::page_scripts() const {
  auto script = scripts::drag_region(os_name_);
  if (!script) return {};
  return {*std::move(script)};
}

Result<void> WindowPlugin::initialize(App& app, const nlohmann::ordered_json*) {
  // Saved for page_scripts, which therefore depends on initialize having run.
  os_name_ = app.backend().scheme_forms(false).os_name;
  return {};
}

bool WindowPlugin::invoke(CommandInvocation& call) {
  static constexpr std::string_view queries[] = {
      "get_all_windows", "inner_position", "outer_position", "inner_size", "outer_size", "scale_factor",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
      "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
      "theme", "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
      "internal_toggle_maximize"};
  using Change = void (*)(CommandInvocation&, App&);
  static constexpr std::pair<std::string_view, Change> changes[] = {
      {"create", create}, {"set_badge_count", set_badge_count}, {"set_overlay_icon", set_overlay_icon}};

  const bool query = std::ranges::find(queries, call.command) != std::end(queries);
  Change change = nullptr;
  // A command found in neither list is left for other services.
  for (const auto& [name, handler] : changes)
    if (call.command == name) change = handler;
  if (!query && !change) return false;

  auto app = app_of(call);
  if (!app) {
    call.reject(app.error().text());
    return true;
  }
  // A change sends its own reply, so nothing more is sent here.
  if (change) {
    change(call, **app);
    return true;
  }
  auto answer = run_query(call, **app);
  if (!answer) call.reject(answer.error().text());
  else call.resolve_ok(*answer);
  return true;
}

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }

}  // namespace sorvik::services::window
