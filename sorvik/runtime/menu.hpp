// Menu items and menus of the application. They are descriptions the backend
// turns into native menus; the menu id is what a chosen item reports.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/platform/tray.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/core/image.hpp"
#include "sorvik/runtime/resources.hpp"

namespace sorvik {

class App;
struct MenuNodeOptions;

// The menu id of a menu object made without one: the decimal text of the one
// process-wide counter (first value 1000) that every such object advances,
// whether the tray's menu or a menu a page builds.
std::string next_menu_id();

// The kinds of menu object, as pages name them.
enum class MenuKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };
inline constexpr std::array<std::string_view, 6> menu_kind_names = {"Menu",    "MenuItem", "Predefined",
                                                                    "Submenu", "Check",    "Icon"};
inline std::string_view menu_kind_name(MenuKind kind) { return menu_kind_names[static_cast<std::size_t>(kind)]; }

// What every menu object shares. The attributes a kind does not use stay at
// their defaults. Attributes may change after creation (pages edit menus that
// are already shown), so they sit behind the node's lock.
class MenuNode : public Resource {
 public:
  MenuKind kind() const { return kind_; }
  const std::string& id() const { return id_; }

  std::string text() const;
  bool enabled() const;
  bool checked() const;
  std::optional<std::string> accelerator() const;
  std::optional<Image> icon() const;
  // The standard action of a predefined item ("Copy", "Separator", ...).
  const std::string& predefined() const { return predefined_; }
  // What an "About" item shows.
  const std::optional<platform::AboutMetadata>& about() const { return about_; }

  void set_text(std::string text);
  void set_enabled(bool enabled);
  void set_checked(bool checked);
  void set_accelerator(std::optional<std::string> accelerator);
  void set_icon(std::optional<Image> icon);

  virtual platform::MenuEntry entry() const;

 protected:
  MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

  mutable std::mutex mutex_;

 private:
  friend Result<std::shared_ptr<MenuNode>> create_menu_node(App&, MenuNodeOptions);
  MenuKind kind_;
  std::string id_;
  std::string text_;
  bool enabled_ = true;
  bool checked_ = false;
  std::optional<std::string> accelerator_;
  std::optional<Image> icon_;
  std::string predefined_;
  std::optional<platform::AboutMetadata> about_;
};

// Plain, predefined, check and icon items.
class MenuItem final : public MenuNode {
 public:
  MenuItem(MenuKind kind, std::string id) : MenuNode(kind, std::move(id)) {}
};

// A menu, or a submenu: an item that opens a menu of its own. A menu never
// holds a menu, and no menu holds itself, however deep.
class Menu final : public MenuNode {
 public:
  Menu(MenuKind kind, std::string id) : MenuNode(kind, std::move(id)) {}
  ~Menu() override;

  std::vector<std::shared_ptr<MenuNode>> items() const;
  platform::MenuSpec outline() const;
  platform::MenuEntry entry() const override;

  // `position` past the end adds at the end.
  Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& nodes);
  Result<void> append(const std::vector<std::shared_ptr<MenuNode>>& nodes);
  // Fails with "This menu item is not a child of this `Menu` or `Submenu`".
  Result<void> remove(const std::shared_ptr<MenuNode>& node);
  // Null when there is nothing at `position`.
  std::shared_ptr<MenuNode> remove_at(std::size_t position);
  // A direct child whose menu id is exactly `id`.
  std::shared_ptr<MenuNode> get(std::string_view id) const;
  // Whether `node` is this menu or sits anywhere below it.
  bool contains(const MenuNode& node) const;

 private:
  Result<void> check_children(const std::vector<std::shared_ptr<MenuNode>>& nodes) const;
  void adopt(const std::shared_ptr<MenuNode>& node);
  void release(const std::shared_ptr<MenuNode>& node);
  // Menus on the longest way up to a menu that nothing holds, this one included.
  std::size_t levels_above() const;
  // Whether every outline that shows this menu stays within
  // `max_menu_entries` with `added` more entries here.
  bool outlines_fit(std::size_t added) const;
  std::vector<std::shared_ptr<MenuNode>> items_;
  // The menus holding this one, once per time it was added: a page may chain
  // submenus with one call each, so the height of every tree is checked.
  std::vector<const Menu*> parents_;
};

// How many menus may sit one inside another (every walk of a menu tree
// recurses once per level).
inline constexpr std::size_t max_menu_levels = 40;

// How many entries a menu's outline may hold, a submenu counted each time it
// is listed: the backend gets (and rebuilds after every change) the outline
// in full, so one submenu listed twice per level must not double it call by
// call. Real menus hold tens of entries, a large menu bar a few hundred.
inline constexpr std::size_t max_menu_entries = 10000;

// Everything a new menu object starts with; `id` absent draws from the counter.
struct MenuNodeOptions {
  MenuKind kind = MenuKind::MenuItem;
  std::optional<std::string> id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<Image> icon;
  std::string predefined;                       // Predefined only
  std::optional<platform::AboutMetadata> about;  // a predefined "About" only
  std::vector<std::shared_ptr<MenuNode>> items;  // Menu and Submenu only
};

// All run on the main thread only (native menus belong to it).
Result<std::shared_ptr<MenuNode>> create_menu_node(App& app, MenuNodeOptions options);
Result<std::shared_ptr<MenuItem>> create_menu_item(App& app, std::optional<std::string> id, std::string text,
                                                   bool enabled, std::optional<std::string> accelerator);
Result<std::shared_ptr<Menu>> create_menu(App& app, std::vector<std::shared_ptr<MenuNode>> items);

// The failure of a menu or tray made off the main thread.
inline constexpr char main_thread_only_text[] = "menus and tray icons can only be created on the main thread";
inline constexpr char unexpected_menu_kind_text[] = "unexpected menu item kind";
inline constexpr char not_a_child_text[] = "This menu item is not a child of this `Menu` or `Submenu`";

}  // namespace sorvik
