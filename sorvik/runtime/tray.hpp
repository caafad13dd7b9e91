// Tray icons: the builder, the icon the application's resource table owns, the
// lookups by identifier over the application's tray list, and the delivery of
// the backend's tray and menu events to the application's registries.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sorvik/platform/tray.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/core/image.hpp"
#include "sorvik/runtime/menu.hpp"
#include "sorvik/runtime/resources.hpp"
#include "sorvik/runtime/tray_registry.hpp"

namespace sorvik {

class App;
struct TrayBuilder;

// The identifier of a tray icon built without one: the decimal text of a
// process-wide counter of its own.
std::string next_tray_id();

class TrayIcon final : public Resource {
 public:
  ~TrayIcon() override;  // takes the icon out of the notification area

  const std::string& id() const { return id_; }
  App& app() const { return app_; }
  platform::TrayHandle handle() const { return handle_; }
  std::shared_ptr<Menu> menu() const;

  // Changes to the native icon happen on the main thread: at once there,
  // posted from any other (the result then says whether posting worked).
  Result<void> set_icon(std::optional<Image> icon);
  Result<void> set_tooltip(std::optional<std::string> tooltip);
  Result<void> set_title(std::optional<std::string> title);
  Result<void> set_menu(std::shared_ptr<Menu> menu);
  Result<void> set_visible(bool visible);
  Result<void> set_show_menu_on_left_click(bool on_left);

 private:
  friend Result<std::shared_ptr<TrayIcon>> build_tray(TrayBuilder&&, App&);
  TrayIcon(App& app, std::string id, platform::TrayHandle handle) : app_(app), id_(std::move(id)), handle_(handle) {}
  Result<void> on_main(std::function<Result<void>(platform::TrayHost&, platform::TrayHandle)> change);

  App& app_;
  std::string id_;
  platform::TrayHandle handle_;
  mutable std::mutex mutex_;
  std::shared_ptr<Menu> menu_;
};

// Everything a tray icon starts with; fields not set keep these defaults.
struct TrayBuilder {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<std::string> temp_dir_path;
  std::shared_ptr<Menu> menu;
  bool show_menu_on_left_click = true;
  bool icon_as_template = false;
  MenuEventListener menu_handler;
  TrayIconEventHandler tray_handler;
};

// A builder with a fresh identifier from `next_tray_id`.
TrayBuilder new_tray_builder();
void set_tray_id(TrayBuilder& builder, std::string id);
void set_tray_icon(TrayBuilder& builder, Image icon);
void set_tray_tooltip(TrayBuilder& builder, std::string tooltip);
void set_tray_title(TrayBuilder& builder, std::string title);
void set_tray_temp_dir_path(TrayBuilder& builder, std::string path);
void set_tray_menu(TrayBuilder& builder, std::shared_ptr<Menu> menu);
void set_show_menu_on_left_click(TrayBuilder& builder, bool on_left);
void set_icon_as_template(TrayBuilder& builder, bool as_template);
// Each replaces (and releases) a handler set before.
void set_menu_event_handler(TrayBuilder& builder, MenuEventListener handler);
void set_tray_icon_event_handler(TrayBuilder& builder, TrayIconEventHandler handler);

// On the main thread: creates the native icon, appends the menu handler to the
// application's menu listeners, stores the tray-icon handler under the
// identifier, adds the icon to the application's resource table and appends
// (identifier, resource id) to the tray list.
Result<std::shared_ptr<TrayIcon>> build_tray(TrayBuilder&& builder, App& app);

// Exact, case-sensitive lookups over the application's tray list.
std::optional<ResourceId> tray_resource_id(App& app, std::string_view id);
std::shared_ptr<TrayIcon> tray_by_id(App& app, std::string_view id);

// The event as pages receive it: "type", "id", "position", "rect", and
// "button" / "buttonState" where the kind has them.
nlohmann::ordered_json tray_event_json(const TrayIconEvent& event);

// What the application does with the backend's events (on the loop thread).
void deliver_backend_tray_event(App& app, platform::TrayHandle handle, const platform::TrayEvent& event);
void deliver_backend_menu_event(App& app, const std::string& item_id);

}  // namespace sorvik
