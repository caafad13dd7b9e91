/*
 * Creates tray icons from a builder on the main thread and registers each one in three places: the
 * application's resource table, its tray list of (identifier, resource id) pairs, and the tray
 * registry. Every later change to a native icon goes through on_main. That call runs the change at
 * once on the main thread, or posts it to the backend from any other thread. Backend input is
 * matched back to an icon by its native handle through the tray list and handed to the registry.
 * tray_event_json gives the form that pages see.
 */
#include "sorvik/runtime/tray.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

#include "sorvik/runtime/app.hpp"

namespace sorvik {

std::string next_tray_id() {
  // Relaxed ordering is enough because only distinct values matter, not their order against other
  // memory. The first call yields "0", then "1", and so on.
  static std::atomic<std::uint64_t> counter{0};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// ---------------------------------------------------------------- icon

TrayIcon::~TrayIcon() {
  platform::Backend& backend = app_.backend();
  // On the main thread the icon is removed at once; elsewhere the removal is posted. Neither
  // result is checked, since a destructor has no way to report it.
  if (app_.on_main_thread()) {
    (void)backend.remove_tray(handle_);
    return;
  }
  // The handle is copied so that the posted task holds no reference to this object, which is gone
  // by the time the task runs.
  platform::TrayHandle handle = handle_;
  (void)backend.post([&backend, handle] { (void)backend.remove_tray(handle); });
}

std::shared_ptr<Menu> TrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

Result<void> TrayIcon::on_main(std::function<Result<void>(platform::TrayHost&, platform::TrayHandle)> change) {
  platform::Backend& backend = app_.backend();
  // On the main thread the caller gets the change's own result.
  if (app_.on_main_thread()) return change(backend, handle_);
  // Only the handle is captured, not this, so the task refers to nothing in the icon. The returned
  // result then reports posting alone, and the change's own result is discarded.
  platform::TrayHandle handle = handle_;
  return backend.post([&backend, handle, change = std::move(change)] { (void)change(backend, handle); });
}

Result<void> TrayIcon::set_icon(std::optional<Image> icon) {
  if (icon) *icon = icon->to_owned();  // the change may run after the caller's pixels are gone
  return on_main([icon = std::move(icon)](platform::TrayHost& backend, platform::TrayHandle handle) {
    return backend.set_tray_icon(handle, icon);
  });
}

Result<void> TrayIcon::set_tooltip(std::optional<std::string> tooltip) {
  return on_main([tooltip = std::move(tooltip)](platform::TrayHost& backend, platform::TrayHandle handle) {
    return backend.set_tray_tooltip(handle, tooltip);
  });
}

Result<void> TrayIcon::set_title(std::optional<std::string> title) {
  return on_main([title = std::move(title)](platform::TrayHost& backend, platform::TrayHandle handle) {
    return backend.set_tray_title(handle, title);
  });
}

Result<void> TrayIcon::set_menu(std::shared_ptr<Menu> menu) {
  std::optional<platform::MenuSpec> outline;
  // The outline is taken now, on the calling thread. A null menu leaves it empty, and
  // set_tray_menu receives nullopt.
  if (menu) outline = menu->outline();
  auto changed = on_main([outline = std::move(outline)](platform::TrayHost& backend, platform::TrayHandle handle) {
    return backend.set_tray_menu(handle, outline);
  });
  // menu_ is replaced only when on_main succeeded. From another thread that means the change was
  // posted, so menu() can already return the new menu before the native one changes.
  if (changed) {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
  }
  return changed;
}

Result<void> TrayIcon::set_visible(bool visible) {
  return on_main([visible](platform::TrayHost& backend, platform::TrayHandle handle) {
    return backend.set_tray_visible(handle, visible);
  });
}

Result<void> TrayIcon::set_show_menu_on_left_click(bool on_left) {
  return on_main([on_left](platform::TrayHost& backend, platform::TrayHandle handle) {
    return backend.set_tray_show_menu_on_left_click(handle, on_left);
  });
}

// ---------------------------------------------------------------- builder

TrayBuilder new_tray_builder() {
  TrayBuilder builder;
  builder.id = next_tray_id();
  return builder;
}

void set_tray_id(TrayBuilder& builder, std::string id) { builder.id = std::move(id); }
void set_tray_icon(TrayBuilder& builder, Image icon) { builder.icon = icon.to_owned(); }
void set_tray_tooltip(TrayBuilder& builder, std::string tooltip) { builder.tooltip = std::move(tooltip); }
void set_tray_title(TrayBuilder& builder, std::string title) { builder.title = std::move(title); }
void set_tray_temp_dir_path(TrayBuilder& builder, std::string path) { builder.temp_dir_path = std::move(path); }
void set_tray_menu(TrayBuilder& builder, std::shared_ptr<Menu> menu) { builder.menu = std::move(menu); }
void set_show_menu_on_left_click(TrayBuilder& builder, bool on_left) { builder.show_menu_on_left_click = on_left; }
void set_icon_as_template(TrayBuilder& builder, bool as_template) { builder.icon_as_template = as_template; }

void set_menu_event_handler(TrayBuilder& builder, MenuEventListener handler) {
  builder.menu_handler = std::move(handler);
}

void set_tray_icon_event_handler(TrayBuilder& builder, TrayIconEventHandler handler) {
  builder.tray_handler = std::move(handler);
}

Result<std::shared_ptr<TrayIcon>> build_tray(TrayBuilder&& builder, App& app) {
  // Refused off the main thread before anything is created, so there is nothing to undo.
  if (!app.on_main_thread()) return fail(main_thread_only_text);
  platform::TraySpec outline;
  outline.id = builder.id;
  outline.icon = builder.icon;
  outline.tooltip = builder.tooltip;
  outline.title = builder.title;
  // Only the menu's outline goes to the backend; the menu object itself is kept by the icon below.
  if (builder.menu) outline.menu = builder.menu->outline();
  outline.show_menu_on_left_click = builder.show_menu_on_left_click;
  auto handle = app.backend().create_tray(outline);
  // A failed native creation returns before any registration, leaving the registry, resource table
  // and tray list unchanged.
  if (!handle) return std::unexpected(handle.error());

  std::shared_ptr<TrayIcon> tray(new TrayIcon(app, builder.id, *handle));
  tray->menu_ = std::move(builder.menu);
  TrayRegistry& registry = app.tray_registry();
  // The menu handler joins the application-wide listeners, so it hears the chosen items of every
  // menu, not only this icon's.
  if (builder.menu_handler) registry.add_menu_listener(std::move(builder.menu_handler));
  // The tray handler is keyed by identifier, so a later icon with the same identifier replaces it.
  if (builder.tray_handler) registry.set_tray_handler(builder.id, std::move(builder.tray_handler));
  ResourceId rid = app.resources().add(tray);
  // Lookups and event delivery walk the tray list, so the icon is reachable by identifier or
  // handle only after this append.
  app.tray_list().emplace_back(builder.id, rid);
  return tray;
}

// ---------------------------------------------------------------- lookups

std::optional<ResourceId> tray_resource_id(App& app, std::string_view id) {
  // Linear scan; with duplicate identifiers the earliest entry wins.
  for (const auto& [tray_id, rid] : app.tray_list()) {
    if (tray_id == id) return rid;
  }
  return std::nullopt;
}

std::shared_ptr<TrayIcon> tray_by_id(App& app, std::string_view id) {
  auto rid = tray_resource_id(app, id);
  if (!rid) return nullptr;
  // Yields nullptr when the identifier is unknown or when get_as gives nothing for the resource
  // id.
  auto tray = app.resources().get_as<TrayIcon>(*rid);
  return tray ? *tray : nullptr;
}

// ---------------------------------------------------------------- events

namespace {

const char* kind_name(platform::TrayEvent::Kind kind) {
  using Kind = platform::TrayEvent::Kind;
  switch (kind) {
    case Kind::Click: return "Click";
    case Kind::DoubleClick: return "DoubleClick";
    case Kind::Enter: return "Enter";
    case Kind::Move: return "Move";
    case Kind::Leave: return "Leave";
  }
  // Reached only for a value outside the listed kinds, which is then reported as a click.
  return "Click";
}

const char* button_name(platform::TrayEvent::Button button) {
  using Button = platform::TrayEvent::Button;
  switch (button) {
    case Button::Left: return "Left";
    case Button::Right: return "Right";
    case Button::Middle: return "Middle";
  }
  // Reached only for a value outside the listed buttons, which is then reported as the left
  // button.
  return "Left";
}

nlohmann::ordered_json point(const platform::PhysicalPoint& p) { return {{"x", p.x}, {"y", p.y}}; }

}  // namespace

nlohmann::ordered_json tray_event_json(const TrayIconEvent& event) {
  using Kind = platform::TrayEvent::Kind;
  const platform::TrayEvent& e = event.event;
  nlohmann::ordered_json json;
  json["type"] = kind_name(e.kind);
  json["id"] = event.id;
  json["position"] = point(e.position);
  // The rect's size is held as a point, and its x and y become width and height.
  json["rect"] = {{"position", point(e.rect_position)},
                  {"size", {{"width", e.rect_size.x}, {"height", e.rect_size.y}}}};
  // Example: a released left-button Click gives type "Click", button "Left" and buttonState "Up".
  // A DoubleClick gets a button but no buttonState, and Enter, Move and Leave carry neither.
  if (e.kind == Kind::Click || e.kind == Kind::DoubleClick) json["button"] = button_name(e.button);
  if (e.kind == Kind::Click) json["buttonState"] = e.state == platform::TrayEvent::State::Up ? "Up" : "Down";
  return json;
}

void deliver_backend_tray_event(App& app, platform::TrayHandle handle, const platform::TrayEvent& event) {
  // Only icons still on the tray list hear their input; one removed (or
  // released by the exit clean-up) is silent.
  std::vector<std::pair<std::string, ResourceId>> trays = app.tray_list();
  // The list is copied first so that a handler may add or remove icons without disturbing this
  // loop. The icon is found by its native handle, and only the first match is delivered to.
  for (const auto& [id, rid] : trays) {
    auto tray = app.resources().get_as<TrayIcon>(rid);
    if (!tray || (*tray)->handle() != handle) continue;
    app.tray_registry().deliver_tray_event(**tray, TrayIconEvent{id, event});
    return;
  }
}

void deliver_backend_menu_event(App& app, const std::string& item_id) {
  // Menu events carry no handle: the item id goes to the registry, which passes it to the hook and
  // then to every listener.
  app.tray_registry().deliver_menu_event(app, MenuEvent{item_id});
}

}  // namespace sorvik
