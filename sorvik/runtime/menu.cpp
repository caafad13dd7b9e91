/*
 * Builds and edits the menu trees that pages and the tray hand to the backend, and keeps every
 * tree within fixed bounds. Each node guards its attributes with its own lock and gives the
 * backend a flat entry; a menu adds its children's entries to make an outline. Every menu keeps a
 * list of the menus that hold it, so a change can be checked against every tree that shows it:
 * cycles, depth and total expanded size are all measured before any child is added. Nodes are made
 * through create_menu_node on the main thread, which also registers them with the backend.
 */
#include "sorvik/runtime/menu.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "sorvik/runtime/app.hpp"

namespace sorvik {

// Relaxed ordering is enough because only distinct values matter, not their order against other
// memory; the first call returns "1000" and the next "1001".
std::string next_menu_id() {
  static std::atomic<std::uint64_t> counter{1000};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

// ---------------------------------------------------------------- node

std::string MenuNode::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool MenuNode::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

bool MenuNode::checked() const {
  std::lock_guard lock(mutex_);
  return checked_;
}

std::optional<std::string> MenuNode::accelerator() const {
  std::lock_guard lock(mutex_);
  return accelerator_;
}

std::optional<Image> MenuNode::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

void MenuNode::set_text(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

void MenuNode::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void MenuNode::set_checked(bool checked) {
  std::lock_guard lock(mutex_);
  checked_ = checked;
}

void MenuNode::set_accelerator(std::optional<std::string> accelerator) {
  std::lock_guard lock(mutex_);
  accelerator_ = std::move(accelerator);
}

void MenuNode::set_icon(std::optional<Image> icon) {
  if (icon) *icon = icon->to_owned();  // the caller's pixels may be gone before the menu is shown
  std::lock_guard lock(mutex_);
  icon_ = std::move(icon);
}

platform::MenuEntry MenuNode::entry() const {
  std::lock_guard lock(mutex_);
  platform::MenuEntry entry;
  using Kind = platform::MenuEntry::Kind;
  // A predefined item maps to a separator only when its action is exactly "Separator"; other
  // predefined actions, plain items and Icon items all become Kind::Item.
  entry.kind = kind_ == MenuKind::Check                                         ? Kind::Check
               : kind_ == MenuKind::Predefined && predefined_ == "Separator" ? Kind::Separator
               : kind_ == MenuKind::Submenu                                    ? Kind::Submenu
                                                                               : Kind::Item;
  entry.id = id_;
  entry.text = text_;
  entry.enabled = enabled_;
  entry.checked = checked_;
  entry.accelerator = accelerator_;
  entry.icon = icon_;
  entry.predefined = predefined_;
  entry.about = about_;
  return entry;
}

// ---------------------------------------------------------------- menu

std::vector<std::shared_ptr<MenuNode>> Menu::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

// Works from a snapshot of the children, so this menu's lock is already released before each
// child's entry() takes that child's lock.
platform::MenuSpec Menu::outline() const {
  platform::MenuSpec outline;
  for (const auto& item : items()) outline.entries.push_back(item->entry());
  return outline;
}

platform::MenuEntry Menu::entry() const {
  platform::MenuEntry entry = MenuNode::entry();
  // Children are read after the node's own lock is released: no two node
  // locks are ever held at once.
  entry.children = outline().entries;
  return entry;
}

namespace {

// Menus on the longest way down from `menu`, itself included; each menu is
// measured once, so shared submenus cost nothing more.
std::size_t levels_below(const Menu& menu, std::unordered_map<const Menu*, std::size_t>& known) {
  // Memoized per menu: a menu with no submenus measures 1, and a menu holding it measures 2.
  if (auto found = known.find(&menu); found != known.end()) return found->second;
  std::size_t deepest = 0;
  for (const auto& item : menu.items())
    if (const auto* submenu = dynamic_cast<const Menu*>(item.get())) deepest = std::max(deepest, levels_below(*submenu, known));
  return known[&menu] = deepest + 1;
}

// Saturating sums and products, so that a count past the bound stays past it.
constexpr std::size_t entries_cap = max_menu_entries + 1;
// entries_cap is one past the bound, so any sum that reaches it reads as too large and never
// wraps.
std::size_t capped_sum(std::size_t a, std::size_t b) { return std::min(entries_cap, a + b); }
std::size_t capped_product(std::size_t a, std::size_t b) {
  // Compares a against cap / b before multiplying, so a * b cannot overflow: with a = 3 and b =
  // 5000, 10001 / 5000 = 2 and 3 > 2, so the result is the cap, 10001.
  return a == 0 || b == 0 ? 0 : a > entries_cap / b ? entries_cap : std::min(entries_cap, a * b);
}

// Entries of `menu`'s outline, each submenu counted every time it is listed;
// each menu is measured once.
std::size_t expanded_entries(const Menu& menu, std::unordered_map<const Menu*, std::size_t>& known) {
  if (auto found = known.find(&menu); found != known.end()) return found->second;
  std::size_t total = 0;
  for (const auto& item : menu.items()) {
    // Each child counts once, and a submenu adds its own expanded count on top.
    total = capped_sum(total, 1);
    if (const auto* submenu = dynamic_cast<const Menu*>(item.get())) total = capped_sum(total, expanded_entries(*submenu, known));
  }
  return known[&menu] = total;
}

// How many times `target` is listed in `menu`'s outline (1 for itself).
std::size_t times_listed(const Menu& menu, const Menu& target, std::unordered_map<const Menu*, std::size_t>& known) {
  // The count is summed over children, reusing each child's memoized count: a top that lists
  // submenu S twice, where S lists the target once, gets 2.
  if (&menu == &target) return 1;
  if (auto found = known.find(&menu); found != known.end()) return found->second;
  std::size_t total = 0;
  for (const auto& item : menu.items())
    if (const auto* submenu = dynamic_cast<const Menu*>(item.get())) total = capped_sum(total, times_listed(*submenu, target, known));
  return known[&menu] = total;
}

}  // namespace

// First collects the top menus by walking parents_ upward, visiting each menu once, then adds
// `added` entries to each top once per time this menu is listed below it. For example, a top
// expanding to 9990 entries that lists this menu twice, with added = 6, gives 9990 + 12 = 10002
// and fails.
bool Menu::outlines_fit(std::size_t added) const {
  // The menus that nothing holds above this one: their outlines are the largest.
  std::vector<const Menu*> tops;
  std::unordered_set<const Menu*> seen{this};
  std::vector<const Menu*> pending{this};
  while (!pending.empty()) {
    const Menu* menu = pending.back();
    pending.pop_back();
    std::vector<const Menu*> parents;
    {
      // Parents are copied under this menu's lock, and that lock is dropped before any other lock
      // is taken.
      std::lock_guard lock(menu->mutex_);
      parents = menu->parents_;
    }
    if (parents.empty()) tops.push_back(menu);
    for (const Menu* parent : parents)
      if (seen.insert(parent).second) pending.push_back(parent);
  }
  std::unordered_map<const Menu*, std::size_t> sizes, listed;
  for (const Menu* top : tops) {
    std::size_t grown = capped_sum(expanded_entries(*top, sizes), capped_product(times_listed(*top, *this, listed), added));
    if (grown > max_menu_entries) return false;
  }
  return true;
}

// Removes one entry for this menu from each direct submenu's parents_, so later upward walks from
// those submenus never reach this menu.
Menu::~Menu() {
  for (const auto& item : items_)
    if (auto* submenu = dynamic_cast<Menu*>(item.get())) {
      std::lock_guard lock(submenu->mutex_);
      if (auto found = std::find(submenu->parents_.begin(), submenu->parents_.end(), this); found != submenu->parents_.end())
        submenu->parents_.erase(found);
    }
}

void Menu::adopt(const std::shared_ptr<MenuNode>& node) {
  // One parents_ entry is added per addition, so a submenu added twice to one menu lists it twice,
  // and each release removes only one entry.
  if (auto* submenu = dynamic_cast<Menu*>(node.get())) {
    std::lock_guard lock(submenu->mutex_);
    submenu->parents_.push_back(this);
  }
}

void Menu::release(const std::shared_ptr<MenuNode>& node) {
  if (auto* submenu = dynamic_cast<Menu*>(node.get())) {
    std::lock_guard lock(submenu->mutex_);
    if (auto found = std::find(submenu->parents_.begin(), submenu->parents_.end(), this); found != submenu->parents_.end())
      submenu->parents_.erase(found);
  }
}

std::size_t Menu::levels_above() const {
  // Longest way up, each menu measured once (walked without recursion: the
  // holders of one menu may be many).
  std::unordered_map<const Menu*, std::size_t> known;
  // Each menu is first pushed unexpanded; that pass pushes it back as expanded, then pushes its
  // unmeasured parents above it, so they are measured first. With A holding B and B holding C, C
  // gets 3.
  std::vector<std::pair<const Menu*, bool>> stack{{this, false}};
  while (!stack.empty()) {
    auto [menu, expanded] = stack.back();
    stack.pop_back();
    if (known.contains(menu)) continue;
    std::vector<const Menu*> parents;
    {
      std::lock_guard lock(menu->mutex_);
      parents = menu->parents_;
    }
    if (!expanded) {
      stack.emplace_back(menu, true);
      for (const Menu* parent : parents)
        if (!known.contains(parent)) stack.emplace_back(parent, false);
      continue;
    }
    std::size_t deepest = 0;
    for (const Menu* parent : parents)
      if (auto found = known.find(parent); found != known.end()) deepest = std::max(deepest, found->second);
    known[menu] = deepest + 1;
  }
  return known[this];
}

bool Menu::contains(const MenuNode& node) const {
  // Each menu is looked into once: a page may share one submenu many times.
  std::unordered_set<const Menu*> seen{this};
  std::vector<const Menu*> pending{this};
  // A node counts as contained in itself, which lets check_children reject a menu added into its
  // own items.
  if (&node == this) return true;
  while (!pending.empty()) {
    const Menu* menu = pending.back();
    pending.pop_back();
    for (const auto& item : menu->items()) {
      if (item.get() == &node) return true;
      if (const auto* submenu = dynamic_cast<const Menu*>(item.get()); submenu && seen.insert(submenu).second)
        pending.push_back(submenu);
    }
  }
  return false;
}

// All checks run before any change, so a failed insert leaves the menu untouched. It rejects null
// nodes and Menu-kind nodes, and for each submenu it refuses cycles and depth past
// max_menu_levels; levels_above is computed at most once.
Result<void> Menu::check_children(const std::vector<std::shared_ptr<MenuNode>>& nodes) const {
  std::unordered_map<const Menu*, std::size_t> below;
  std::optional<std::size_t> above;
  for (const auto& node : nodes) {
    if (!node || node->kind() == MenuKind::Menu) return fail(unexpected_menu_kind_text);
    const auto* submenu = dynamic_cast<const Menu*>(node.get());
    if (!submenu) continue;
    // A submenu that holds this menu would make the tree endless.
    if (submenu->contains(*this)) return fail("a submenu cannot be added inside itself");
    if (!above) above = levels_above();
    // Both counts include their own menu, so the sum is the number of menus on the longest chain:
    // above = 39 with a one-level submenu gives 40 and passes, while a two-level submenu gives 41
    // and fails.
    if (*above + levels_below(*submenu, below) > max_menu_levels)
      return fail("menus nest deeper than " + std::to_string(max_menu_levels) + " levels");
  }
  std::unordered_map<const Menu*, std::size_t> sizes;
  std::size_t added = 0;
  // added is the full expanded count of the new children: one entry for each node, plus everything
  // under each submenu.
  for (const auto& node : nodes) {
    added = capped_sum(added, 1);
    if (const auto* submenu = dynamic_cast<const Menu*>(node.get())) added = capped_sum(added, expanded_entries(*submenu, sizes));
  }
  if (!outlines_fit(added))
    return fail("menus expand to more than " + std::to_string(max_menu_entries) + " entries");
  return {};
}

Result<void> Menu::insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& nodes) {
  if (auto checked = check_children(nodes); !checked) return checked;
  // Children are adopted before this menu's lock is taken, because adopt locks each submenu and
  // two node locks are never held at once.
  for (const auto& node : nodes) adopt(node);
  std::lock_guard lock(mutex_);
  // Clamping turns any position past the end, including the size_t maximum that append passes,
  // into an append.
  position = std::min(position, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), nodes.begin(), nodes.end());
  return {};
}

Result<void> Menu::append(const std::vector<std::shared_ptr<MenuNode>>& nodes) {
  return insert(static_cast<std::size_t>(-1), nodes);
}

Result<void> Menu::remove(const std::shared_ptr<MenuNode>& node) {
  {
    // The child is erased under this menu's lock, and its parents_ entry is released only after
    // that lock is gone; only the first matching child is removed.
    std::lock_guard lock(mutex_);
    auto found = std::find(items_.begin(), items_.end(), node);
    if (found == items_.end()) return fail(not_a_child_text);
    items_.erase(found);
  }
  release(node);
  return {};
}

std::shared_ptr<MenuNode> Menu::remove_at(std::size_t position) {
  std::shared_ptr<MenuNode> node;
  {
    std::lock_guard lock(mutex_);
    if (position >= items_.size()) return nullptr;
    node = items_[position];
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  }
  release(node);
  return node;
}

std::shared_ptr<MenuNode> Menu::get(std::string_view id) const {
  // Scans a snapshot of the direct children only and returns the first one with that id.
  for (const auto& item : items()) {
    if (item->id() == id) return item;
  }
  return nullptr;
}

// ---------------------------------------------------------------- creation

Result<std::shared_ptr<MenuNode>> create_menu_node(App& app, MenuNodeOptions options) {
  // The thread check comes before any id is drawn, so a refused call uses no counter value.
  if (!app.on_main_thread()) return fail(main_thread_only_text);
  std::string id = options.id ? std::move(*options.id) : next_menu_id();
  std::shared_ptr<MenuNode> node;
  bool is_menu = options.kind == MenuKind::Menu || options.kind == MenuKind::Submenu;
  if (is_menu) {
    auto menu = std::make_shared<Menu>(options.kind, std::move(id));
    // A menu's initial children go through append, so the same checks apply at creation as on
    // later edits.
    if (auto added = menu->append(options.items); !added) return std::unexpected(added.error());
    node = menu;
  } else {
    node = std::make_shared<MenuItem>(options.kind, std::move(id));
  }
  node->set_text(std::move(options.text));
  node->set_enabled(options.enabled);
  node->set_checked(options.checked);
  node->set_accelerator(std::move(options.accelerator));
  node->set_icon(std::move(options.icon));
  {
    // predefined and about have no setters and are written here directly under the node's lock; an
    // about icon is copied into owned pixels, as set_icon does.
    std::lock_guard lock(node->mutex_);
    node->predefined_ = std::move(options.predefined);
    node->about_ = std::move(options.about);
    if (node->about_ && node->about_->icon) *node->about_->icon = node->about_->icon->to_owned();
  }
  // A Menu goes to the backend as a whole outline; a submenu or an item goes as one entry, and a
  // submenu's entry carries its children.
  Result<void> made = is_menu && options.kind == MenuKind::Menu
                          ? app.backend().create_menu(static_cast<const Menu&>(*node).outline())
                          : app.backend().create_menu_item(node->entry());
  if (!made) return std::unexpected(made.error());
  return node;
}

Result<std::shared_ptr<MenuItem>> create_menu_item(App& app, std::optional<std::string> id, std::string text,
                                                   bool enabled, std::optional<std::string> accelerator) {
  MenuNodeOptions options;
  options.id = std::move(id);
  options.text = std::move(text);
  options.enabled = enabled;
  options.accelerator = std::move(accelerator);
  auto node = create_menu_node(app, std::move(options));
  if (!node) return std::unexpected(node.error());
  // The cast holds because options.kind stays MenuItem, and only the Menu and Submenu kinds build
  // a Menu.
  return std::static_pointer_cast<MenuItem>(*node);
}

Result<std::shared_ptr<Menu>> create_menu(App& app, std::vector<std::shared_ptr<MenuNode>> items) {
  // Null items are dropped first, because check_children fails on any null node.
  std::erase(items, nullptr);
  MenuNodeOptions options;
  options.kind = MenuKind::Menu;
  options.items = std::move(items);
  auto node = create_menu_node(app, std::move(options));
  if (!node) return std::unexpected(node.error());
  return std::static_pointer_cast<Menu>(*node);
}

}  // namespace sorvik
