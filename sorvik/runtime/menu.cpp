#include "sorvik/runtime/menu.hpp"

#include <atomic>
#include <cstdint>

#include "sorvik/runtime/app.hpp"

namespace sorvik {

std::string next_menu_id() {
  static std::atomic<std::uint64_t> counter{1000};
  return std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

platform::MenuEntry MenuItem::entry() const {
  platform::MenuEntry entry;
  entry.kind = platform::MenuEntry::Kind::Item;
  entry.id = id_;
  entry.text = text_;
  entry.enabled = enabled_;
  entry.accelerator = accelerator_;
  return entry;
}

platform::MenuSpec Menu::spec() const {
  platform::MenuSpec spec;
  for (const auto& item : items_) spec.entries.push_back(item->entry());
  return spec;
}

Result<std::shared_ptr<MenuItem>> create_menu_item(App& app, std::optional<std::string> id, std::string text,
                                                   bool enabled, std::optional<std::string> accelerator) {
  if (!app.on_main_thread()) return fail(main_thread_only_text);
  auto item = std::make_shared<MenuItem>();
  item->id_ = id ? std::move(*id) : next_menu_id();
  item->text_ = std::move(text);
  item->enabled_ = enabled;
  item->accelerator_ = std::move(accelerator);
  if (auto made = app.backend().create_menu_item(item->entry()); !made) return std::unexpected(made.error());
  return item;
}

Result<std::shared_ptr<Menu>> create_menu(App& app, std::vector<std::shared_ptr<MenuItem>> items) {
  if (!app.on_main_thread()) return fail(main_thread_only_text);
  auto menu = std::make_shared<Menu>();
  menu->id_ = next_menu_id();
  std::erase(items, nullptr);
  menu->items_ = std::move(items);
  if (auto made = app.backend().create_menu(menu->spec()); !made) return std::unexpected(made.error());
  return menu;
}

}  // namespace sorvik
