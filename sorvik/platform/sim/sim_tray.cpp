// The simulated notification area: tray icons by handle, their menus, and the
// user's input on them.
#include <string>

#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {
namespace {

// Returned by change_tray for a handle that was never created or whose tray is marked removed.
constexpr char no_tray_text[] = "the tray icon no longer exists";

// Gives the button word used in the recorded input lines; the return after the switch only serves
// a value outside the three enumerators.
const char* button_name(TrayEvent::Button button) {
  switch (button) {
    case TrayEvent::Button::Left: return "Left";
    case TrayEvent::Button::Right: return "Right";
    case TrayEvent::Button::Middle: return "Middle";
  }
  return "Left";
}

// Position, rectangle position and size stay at their zero defaults, so simulated input carries no
// coordinates.
TrayEvent input(TrayEvent::Kind kind, TrayEvent::Button button, TrayEvent::State state) {
  TrayEvent event;
  event.kind = kind;
  event.button = button;
  event.state = state;
  return event;
}

}  // namespace

// If take_failure yields a failure for this kind, the call records the attempt with " failed" and
// returns that failure; otherwise it only records the item's id, as no native object is kept.
Result<void> SimBackend::create_menu_item(const MenuEntry& entry) {
  if (auto failure = take_failure(Failure::MenuItemCreate)) {
    record("create_menu_item " + entry.id + " failed");
    return fail(*failure);
  }
  record("create_menu_item " + entry.id);
  return {};
}

Result<void> SimBackend::create_menu(const MenuSpec& menu) {
  if (auto failure = take_failure(Failure::MenuCreate)) {
    record("create_menu failed");
    return fail(*failure);
  }
  // The record lists the entries as menu_entry_ids renders them.
  record("create_menu " + menu_entry_ids(menu.entries));
  return {};
}

// The new handle is read from next_tray_ and incremented under mutex_, so each tray created on
// this backend gets a distinct handle; the record is written after the lock is released.
Result<TrayHandle> SimBackend::create_tray(const TraySpec& outline) {
  if (auto failure = take_failure(Failure::TrayCreate)) {
    record("create_tray " + outline.id + " failed");
    return fail(*failure);
  }
  TrayHandle handle;
  {
    std::lock_guard lock(mutex_);
    SimTray tray;
    tray.handle = handle = next_tray_++;
    tray.id = outline.id;
    if (outline.icon) tray.icon = outline.icon->to_owned();
    tray.tooltip = outline.tooltip;
    // The shown tooltip is cut to tray_tooltip_units UTF-16 units by tray_tooltip_shown, e.g. a
    // 130-character ASCII tooltip is stored whole in `tooltip` but shows its first 127.
    tray.tooltip_shown = outline.tooltip ? tray_tooltip_shown(*outline.tooltip) : "";
    tray.menu = outline.menu;
    tray.show_menu_on_left_click = outline.show_menu_on_left_click;
    tray.visible = outline.visible;
    trays_.push_back(std::move(tray));
  }
  record("create_tray " + outline.id);
  return handle;
}

// Linear search that skips removed trays; it does not lock, so callers hold mutex_ while using it
// and the returned pointer.
SimTray* SimBackend::find_tray(TrayHandle handle) {
  for (auto& tray : trays_) {
    if (tray.handle == handle && !tray.removed) return &tray;
  }
  return nullptr;
}

// Applies `change` and copies the id under mutex_, then records "<what> <id>" outside it; an
// unknown or removed handle returns no_tray_text with nothing changed and nothing recorded.
Result<void> SimBackend::change_tray(TrayHandle handle, const std::string& what,
                                     const std::function<void(SimTray&)>& change) {
  std::string id;
  {
    std::lock_guard lock(mutex_);
    SimTray* tray = find_tray(handle);
    if (!tray) return fail(no_tray_text);
    change(*tray);
    id = tray->id;
  }
  record(what + " " + id);
  return {};
}

Result<void> SimBackend::set_tray_icon(TrayHandle handle, const std::optional<Image>& icon) {
  return change_tray(handle, "tray_icon", [&](SimTray& tray) {
    // Reset first so that passing no icon clears the stored one.
    tray.icon.reset();
    if (icon) tray.icon = icon->to_owned();
  });
}

Result<void> SimBackend::set_tray_tooltip(TrayHandle handle, const std::optional<std::string>& tooltip) {
  return change_tray(handle, "tray_tooltip", [&](SimTray& tray) {
    tray.tooltip = tooltip;
    tray.tooltip_shown = tooltip ? tray_tooltip_shown(*tooltip) : "";
  });
}

Result<void> SimBackend::set_tray_menu(TrayHandle handle, const std::optional<MenuSpec>& menu) {
  return change_tray(handle, "tray_menu", [&](SimTray& tray) { tray.menu = menu; });
}

Result<void> SimBackend::set_tray_visible(TrayHandle handle, bool visible) {
  return change_tray(handle, visible ? "tray_visible" : "tray_hidden", [&](SimTray& tray) { tray.visible = visible; });
}

Result<void> SimBackend::set_tray_show_menu_on_left_click(TrayHandle handle, bool on_left) {
  return change_tray(handle, on_left ? "tray_menu_on_left" : "tray_menu_on_right",
                     [&](SimTray& tray) { tray.show_menu_on_left_click = on_left; });
}

// The tray is only marked removed, not erased: its handle is never handed out again, tray() and
// trays() still return it, and a second remove of the same handle fails through find_tray.
Result<void> SimBackend::remove_tray(TrayHandle handle) {
  return change_tray(handle, "remove_tray", [&](SimTray& tray) {
    tray.removed = true;
    // An open menu is tracked by tray id, so removing this tray also closes that menu.
    if (open_tray_menu_ == tray.id) open_tray_menu_.reset();
  });
}

void SimBackend::tray_input(const std::string& id, TrayEvent event) {
  // Queued like real input, so it arrives between other tasks, not inside one.
  (void)post([this, id, event] {
    std::optional<TrayHandle> handle;
    bool opens_menu = false;
    {
      std::lock_guard lock(mutex_);
      // Searched newest first, so when several trays share an id, the latest one that is neither
      // removed nor hidden takes the input; a hidden or removed tray gets none, and nothing is
      // recorded for it.
      for (auto it = trays_.rbegin(); it != trays_.rend(); ++it) {
        if (it->id != id || it->removed || !it->visible) continue;
        handle = it->handle;
        bool press = event.kind == TrayEvent::Kind::Click && event.state == TrayEvent::State::Down;
        bool right = event.button == TrayEvent::Button::Right;
        bool left = event.button == TrayEvent::Button::Left;
        // Only a click press opens a menu, and only on a tray that has one: the right button
        // always, the left button when show_menu_on_left_click is set; a left press with that flag
        // off is still delivered but opens nothing, and releases and double clicks never open it.
        opens_menu = press && it->menu && (right || (left && it->show_menu_on_left_click));
        break;
      }
    }
    if (!handle) return;
    // Double click is checked first because its state is Down too; otherwise Down reads "press"
    // and Up "release".
    std::string what = event.kind == TrayEvent::Kind::DoubleClick       ? "double click"
                       : event.state == TrayEvent::State::Down ? "press"
                                                               : "release";
    record("tray " + what + " " + id + " " + button_name(event.button));
    // The sink is called with mutex_ released, so it may call the tray setters, which take that
    // lock; the menu is marked open only after the sink has seen the press.
    if (sink_) sink_->on_tray_event(*handle, event);
    if (opens_menu) {
      {
        std::lock_guard lock(mutex_);
        open_tray_menu_ = id;
      }
      record("tray menu open " + id);
    }
  });
}

void SimBackend::tray_press(const std::string& id, TrayEvent::Button button) {
  tray_input(id, input(TrayEvent::Kind::Click, button, TrayEvent::State::Down));
}

void SimBackend::tray_release(const std::string& id, TrayEvent::Button button) {
  tray_input(id, input(TrayEvent::Kind::Click, button, TrayEvent::State::Up));
}

// Press and release are posted as two separate tasks, so other queued work can run between them.
void SimBackend::tray_click(const std::string& id, TrayEvent::Button button) {
  tray_press(id, button);
  tray_release(id, button);
}

void SimBackend::tray_double_click(const std::string& id, TrayEvent::Button button) {
  // As the desktop reports it: press, release, double click, release.
  tray_click(id, button);
  // For the right button on a tray with a menu, the first press opens the menu and the double
  // click leaves it as is, since it is not a click press.
  tray_input(id, input(TrayEvent::Kind::DoubleClick, button, TrayEvent::State::Down));
  tray_release(id, button);
}

void SimBackend::choose_menu_item(const std::string& item_id) {
  (void)post([this, item_id] {
    {
      std::lock_guard lock(mutex_);
      // Any choice closes the open menu, whether or not the item is predefined.
      open_tray_menu_.reset();
    }
    record("menu item chosen " + item_id);
    // A predefined item acts by itself and reports nothing.
    if (act_predefined(item_id)) return;
    if (sink_) sink_->on_menu_event(item_id);
  });
}

// Unlike tray_input, this also returns a removed or hidden tray, newest first by id, as a copy
// taken under the lock.
std::optional<SimTray> SimBackend::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (auto it = trays_.rbegin(); it != trays_.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

// A snapshot copy, removed trays included.
std::vector<SimTray> SimBackend::trays() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::optional<std::string> SimBackend::open_tray_menu() const {
  std::lock_guard lock(mutex_);
  return open_tray_menu_;
}

}  // namespace sorvik::platform::sim
