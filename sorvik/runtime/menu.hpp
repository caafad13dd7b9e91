// Menu items and menus of the application. They are descriptions the backend
// turns into native menus; the menu id is what a chosen item reports.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik/platform/tray.hpp"
#include "sorvik/runtime/error.hpp"
#include "sorvik/runtime/resources.hpp"

namespace sorvik {

class App;

// The menu id of a menu object made without one: the decimal text of the one
// process-wide counter (first value 1000) that every such object advances,
// whether the tray's menu or a menu a page builds.
std::string next_menu_id();

class MenuItem final : public Resource {
 public:
  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  bool enabled() const { return enabled_; }
  const std::optional<std::string>& accelerator() const { return accelerator_; }
  platform::MenuEntry entry() const;

 private:
  friend Result<std::shared_ptr<MenuItem>> create_menu_item(App&, std::optional<std::string>, std::string, bool,
                                                            std::optional<std::string>);
  std::string id_;
  std::string text_;
  bool enabled_ = true;
  std::optional<std::string> accelerator_;
};

class Menu final : public Resource {
 public:
  const std::string& id() const { return id_; }
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  platform::MenuSpec spec() const;

 private:
  friend Result<std::shared_ptr<Menu>> create_menu(App&, std::vector<std::shared_ptr<MenuItem>>);
  std::string id_;
  std::vector<std::shared_ptr<MenuItem>> items_;
};

// Both run on the main thread only (native menus belong to it); `id` absent
// draws from the counter above.
Result<std::shared_ptr<MenuItem>> create_menu_item(App& app, std::optional<std::string> id, std::string text,
                                                   bool enabled, std::optional<std::string> accelerator);
Result<std::shared_ptr<Menu>> create_menu(App& app, std::vector<std::shared_ptr<MenuItem>> items);

// The failure of a menu or tray made off the main thread.
inline constexpr char main_thread_only_text[] = "menus and tray icons can only be created on the main thread";

}  // namespace sorvik
