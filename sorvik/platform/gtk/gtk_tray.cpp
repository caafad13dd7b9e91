// Trays: exported as StatusNotifierItems where a watcher is on the session bus
// (gtk_sni.cpp), else as a GtkStatusIcon for an XEmbed tray, which reports
// button presses and releases itself. GTK marks the status icon deprecated,
// hence the pragma around this file.
#include "sorvik/platform/gtk/gtk_backend.hpp"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace sorvik::platform::gtk {
namespace {

constexpr char no_tray_text[] = "the tray icon no longer exists";

struct TrayLink {
  GtkBackend* backend;
  TrayHandle tray;
};

gboolean on_tray_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* link = static_cast<TrayLink*>(data);
  link->backend->tray_button(link->tray, event);
  return TRUE;  // the backend pops the menu itself, by its own rule
}

GObjectPtr<GtkMenu> build_menu(GtkBackend* backend, const MenuSpec& outline) {
  // A tray's menu shows over no window of ours: window actions have nothing to act on.
  return build_native_menu(backend, outline, std::nullopt, nullptr);
}

}  // namespace

Result<GtkBackend::Tray*> GtkBackend::find_tray(TrayHandle tray) {
  auto found = trays_.find(tray);
  if (found == trays_.end()) return fail(no_tray_text);
  return &found->second;
}

void GtkBackend::make_status_icon(TrayHandle handle, Tray& tray) {
  const TraySpec& outline = tray.outline;
  GObjectPtr<GdkPixbuf> pixbuf;
  if (outline.icon) {
    if (auto made = pixbuf_from_image(*outline.icon)) pixbuf = std::move(*made);
  }
  tray.icon = adopt(pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get()) : gtk_status_icon_new());
  gtk_status_icon_set_title(tray.icon.get(), outline.title ? outline.title->c_str() : outline.id.c_str());
  if (outline.tooltip) gtk_status_icon_set_tooltip_text(tray.icon.get(), tray_tooltip_shown(*outline.tooltip).c_str());
  gtk_status_icon_set_visible(tray.icon.get(), outline.visible);
  // Docked in a tray, or out of it when the tray goes.
  g_signal_connect(tray.icon.get(), "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                     static_cast<GtkBackend*>(self)->report_tray_shown();
                   }), this);
  for (const char* signal : {"button-press-event", "button-release-event"}) {
    g_signal_connect_data(tray.icon.get(), signal, G_CALLBACK(on_tray_button), new TrayLink{this, handle},
                          [](gpointer data, GClosure*) { delete static_cast<TrayLink*>(data); }, GConnectFlags{});
  }
}

void GtkBackend::make_item(TrayHandle handle, Tray& tray) {
  const TraySpec& outline = tray.outline;
  unsigned serial = tray.item_serial = next_item_serial_++;
  // The item's Id names the application to the panel; a second tray of the
  // same application adds its own id.
  std::string item_id = outline.id;
  if (!identifier_.empty())
    item_id = trays_.empty() || trays_.begin()->first == handle ? identifier_ : identifier_ + "-" + outline.id;
  SniItem::Look look{.id = std::move(item_id),
                     .icon = outline.icon,
                     .tooltip = outline.tooltip,
                     .title = outline.title,
                     .menu = outline.menu,
                     .item_is_menu = outline.show_menu_on_left_click};
  SniItem::Handlers handlers;
  handlers.tray_event = [this, handle](const TrayEvent& event) { item_event(handle, event); };
  handlers.menu_chosen = [this](const MenuEntry& entry) {
    // As in the status icon's menu: a predefined item acts, over no window.
    if (!entry.predefined.empty()) predefined_activated(entry.predefined, entry.about, std::nullopt);
    else menu_activated(entry.id);
  };
  handlers.context_menu = [this, handle](int, int) {
    // The panel leaves the menu to us: the same menu the status icon pops up.
    if (GtkMenu* menu = tray_menu(handle)) gtk_menu_popup_at_pointer(menu, nullptr);
  };
  handlers.registered = [this, handle, serial](bool accepted) {
    if (accepted) return report_tray_shown();
    // Refused or unreachable: shown as a status icon instead, once out of the
    // item's own callback.
    (void)post([this, handle, serial] {
      auto found = trays_.find(handle);
      if (found == trays_.end() || found->second.item_serial != serial || !found->second.item) return;
      found->second.item_refused = true;
      present_tray(handle, found->second);
    });
  };
  tray.item = std::make_unique<SniItem>(session_bus_.address(), serial, std::move(look), std::move(handlers));
}

namespace {

// XEmbed trays exist on X11 only; elsewhere (Wayland) a status icon would
// show nowhere.
bool xembed_possible() {
  GdkDisplay* display = gdk_display_get_default();
  return display && g_strcmp0(G_OBJECT_TYPE_NAME(display), "GdkX11Display") == 0;
}

}  // namespace

void GtkBackend::present_tray(TrayHandle handle, Tray& tray) {
  if (session_bus_.state() == SessionBus::State::Connecting) return;  // decided once the bus answers
  if (session_bus_.host_present() && !tray.item_refused) {
    tray.icon.reset();
    // Hidden means off the bus: the panel drops the item.
    if (!tray.outline.visible) tray.item.reset();
    else if (!tray.item) make_item(handle, tray);
    return;
  }
  tray.item.reset();
  if (!tray.icon && xembed_possible()) make_status_icon(handle, tray);
}

void GtkBackend::present_trays() {
  // A watcher that comes, goes or is replaced: every item registers anew.
  for (auto& [handle, tray] : trays_) {
    tray.item.reset();
    tray.item_refused = false;
    present_tray(handle, tray);
  }
  report_tray_shown();
}

void GtkBackend::report_tray_shown() {
  const bool shown = tray_icon_shown();
  if (shown == tray_shown_reported_) return;
  tray_shown_reported_ = shown;
  if (sink_) sink_->on_tray_shown_changed(shown);
}

void GtkBackend::item_event(TrayHandle handle, const TrayEvent& event) {
  if (!find_tray(handle) || !sink_) return;
  sink_->on_tray_event(handle, event);
}

Result<TrayHandle> GtkBackend::create_tray(const TraySpec& outline) {
  if (outline.icon) {
    auto checked = pixbuf_from_image(*outline.icon);
    if (!checked) return std::unexpected(checked.error());
  }
  session_bus_.start();
  TrayHandle handle = next_tray_++;
  Tray tray;
  tray.outline = outline;
  if (tray.outline.icon) tray.outline.icon = tray.outline.icon->to_owned();
  if (outline.menu) tray.menu = build_menu(this, *outline.menu);
  auto& stored = trays_.emplace(handle, std::move(tray)).first->second;
  present_tray(handle, stored);
  return handle;
}

Result<void> GtkBackend::set_tray_icon(TrayHandle handle, const std::optional<Image>& icon) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  Tray& t = **tray;
  GObjectPtr<GdkPixbuf> pixbuf;
  if (icon) {
    auto made = pixbuf_from_image(*icon);
    if (!made) return std::unexpected(made.error());  // the tray keeps its image
    pixbuf = std::move(*made);
  }
  t.outline.icon = icon ? std::optional<Image>(icon->to_owned()) : std::nullopt;
  if (t.icon) gtk_status_icon_set_from_pixbuf(t.icon.get(), pixbuf.get());
  if (t.item) t.item->set_icon(t.outline.icon);
  return {};
}

Result<void> GtkBackend::set_tray_tooltip(TrayHandle handle, const std::optional<std::string>& tooltip) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  Tray& t = **tray;
  t.outline.tooltip = tooltip;
  if (t.icon) gtk_status_icon_set_tooltip_text(t.icon.get(), tooltip ? tray_tooltip_shown(*tooltip).c_str() : nullptr);
  if (t.item) t.item->set_tooltip(tooltip);
  return {};
}

Result<void> GtkBackend::set_tray_title(TrayHandle handle, const std::optional<std::string>& title) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  Tray& t = **tray;
  t.outline.title = title;
  if (t.icon) gtk_status_icon_set_title(t.icon.get(), title ? title->c_str() : t.outline.id.c_str());
  if (t.item) t.item->set_title(title);
  return {};
}

Result<void> GtkBackend::set_tray_menu(TrayHandle handle, const std::optional<MenuSpec>& menu) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  Tray& t = **tray;
  if (t.menu) gtk_widget_destroy(GTK_WIDGET(t.menu.get()));
  t.menu = menu ? build_menu(this, *menu) : nullptr;
  t.outline.menu = menu;
  if (t.item) t.item->set_menu(menu);
  return {};
}

Result<void> GtkBackend::set_tray_visible(TrayHandle handle, bool visible) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  Tray& t = **tray;
  t.outline.visible = visible;
  if (t.icon) gtk_status_icon_set_visible(t.icon.get(), visible);
  present_tray(handle, t);
  report_tray_shown();
  return {};
}

Result<void> GtkBackend::set_tray_show_menu_on_left_click(TrayHandle handle, bool show) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  Tray& t = **tray;
  t.outline.show_menu_on_left_click = show;
  if (t.item) t.item->set_item_is_menu(show);
  return {};
}

Result<void> GtkBackend::remove_tray(TrayHandle handle) {
  auto found = trays_.find(handle);
  if (found == trays_.end()) return fail(no_tray_text);
  if (found->second.icon) gtk_status_icon_set_visible(found->second.icon.get(), FALSE);
  if (found->second.menu) gtk_widget_destroy(GTK_WIDGET(found->second.menu.get()));
  trays_.erase(found);  // an exported item leaves the bus with it
  report_tray_shown();
  return {};
}

bool GtkBackend::tray_icon_shown() {
  for (const auto& [handle, tray] : trays_) {
    if (!tray.outline.visible) continue;
    if (tray.item && tray.item->registered()) return true;
    if (tray.icon && gtk_status_icon_is_embedded(tray.icon.get())) return true;
  }
  return false;
}

Result<void> GtkBackend::set_badge_count(WindowId window, std::optional<std::int64_t> count, std::string_view app_id) {
  if (!find(window)) return fail("window not found");
  session_bus_.start();
  if (session_bus_.state() == SessionBus::State::Absent) return fail("no session bus to carry the launcher count");
  session_bus_.send_launcher_count(app_id, count);
  return {};
}

void GtkBackend::tray_button(TrayHandle handle, GdkEventButton* event) {
  auto tray = find_tray(handle);
  if (!tray) return;
  TrayEvent out;
  switch (event->type) {
    case GDK_BUTTON_PRESS: out.kind = TrayEvent::Kind::Click; out.state = TrayEvent::State::Down; break;
    case GDK_BUTTON_RELEASE: out.kind = TrayEvent::Kind::Click; out.state = TrayEvent::State::Up; break;
    case GDK_2BUTTON_PRESS: out.kind = TrayEvent::Kind::DoubleClick; out.state = TrayEvent::State::Down; break;
    default: return;  // the third press of a triple click adds nothing
  }
  switch (event->button) {
    case 1: out.button = TrayEvent::Button::Left; break;
    case 2: out.button = TrayEvent::Button::Middle; break;
    case 3: out.button = TrayEvent::Button::Right; break;
    default: return;
  }
  out.position = {event->x_root, event->y_root};
  GdkRectangle area{};
  if ((*tray)->icon && gtk_status_icon_get_geometry((*tray)->icon.get(), nullptr, &area, nullptr)) {
    out.rect_position = {static_cast<double>(area.x), static_cast<double>(area.y)};
    out.rect_size = {static_cast<double>(area.width), static_cast<double>(area.height)};
  }
  // The menu opens on the press: of the right button always, of the left one
  // only when the tray asks for it.
  bool opens = out.kind == TrayEvent::Kind::Click && out.state == TrayEvent::State::Down &&
               (out.button == TrayEvent::Button::Right ||
                (out.button == TrayEvent::Button::Left && (*tray)->outline.show_menu_on_left_click));
  if (sink_) sink_->on_tray_event(handle, out);
  // A handler may have removed the tray or replaced its menu meanwhile.
  if (GtkMenu* menu = tray_menu(handle); opens && menu)
    gtk_menu_popup_at_pointer(menu, reinterpret_cast<GdkEvent*>(event));
}

void GtkBackend::menu_activated(const std::string& item_id) {
  if (sink_) sink_->on_menu_event(item_id);
}

GtkStatusIcon* GtkBackend::tray_status_icon(TrayHandle handle) {
  auto tray = find_tray(handle);
  return tray ? (*tray)->icon.get() : nullptr;
}

GtkMenu* GtkBackend::tray_menu(TrayHandle handle) {
  auto tray = find_tray(handle);
  return tray ? (*tray)->menu.get() : nullptr;
}

}  // namespace sorvik::platform::gtk
