// Trays as GtkStatusIcon: unlike an application indicator it reports button
// presses and releases, which a left-click restore needs. GTK marks it
// deprecated, hence the pragma around this file.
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

Result<TrayHandle> GtkBackend::create_tray(const TraySpec& outline) {
  GObjectPtr<GdkPixbuf> pixbuf;
  if (outline.icon) {
    auto made = pixbuf_from_image(*outline.icon);
    if (!made) return std::unexpected(made.error());
    pixbuf = std::move(*made);
  }
  TrayHandle handle = next_tray_++;
  Tray tray;
  tray.icon = adopt(pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get()) : gtk_status_icon_new());
  gtk_status_icon_set_title(tray.icon.get(), outline.id.c_str());
  if (outline.tooltip) gtk_status_icon_set_tooltip_text(tray.icon.get(), outline.tooltip->c_str());
  if (outline.menu) tray.menu = build_menu(this, *outline.menu);
  tray.show_menu_on_left_click = outline.show_menu_on_left_click;
  gtk_status_icon_set_visible(tray.icon.get(), outline.visible);
  for (const char* signal : {"button-press-event", "button-release-event"}) {
    g_signal_connect_data(tray.icon.get(), signal, G_CALLBACK(on_tray_button), new TrayLink{this, handle},
                          [](gpointer data, GClosure*) { delete static_cast<TrayLink*>(data); }, GConnectFlags{});
  }
  trays_.emplace(handle, std::move(tray));
  return handle;
}

Result<void> GtkBackend::set_tray_icon(TrayHandle handle, const std::optional<Image>& icon) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  if (!icon) {
    gtk_status_icon_set_from_pixbuf((*tray)->icon.get(), nullptr);
    return {};
  }
  auto pixbuf = pixbuf_from_image(*icon);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  gtk_status_icon_set_from_pixbuf((*tray)->icon.get(), pixbuf->get());
  return {};
}

Result<void> GtkBackend::set_tray_tooltip(TrayHandle handle, const std::optional<std::string>& tooltip) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  gtk_status_icon_set_tooltip_text((*tray)->icon.get(), tooltip ? tooltip->c_str() : nullptr);
  return {};
}

Result<void> GtkBackend::set_tray_menu(TrayHandle handle, const std::optional<MenuSpec>& menu) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  if ((*tray)->menu) gtk_widget_destroy(GTK_WIDGET((*tray)->menu.get()));
  (*tray)->menu = menu ? build_menu(this, *menu) : nullptr;
  return {};
}

Result<void> GtkBackend::set_tray_visible(TrayHandle handle, bool visible) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  gtk_status_icon_set_visible((*tray)->icon.get(), visible);
  return {};
}

Result<void> GtkBackend::set_tray_show_menu_on_left_click(TrayHandle handle, bool show) {
  auto tray = find_tray(handle);
  if (!tray) return std::unexpected(tray.error());
  (*tray)->show_menu_on_left_click = show;
  return {};
}

Result<void> GtkBackend::remove_tray(TrayHandle handle) {
  auto found = trays_.find(handle);
  if (found == trays_.end()) return fail(no_tray_text);
  gtk_status_icon_set_visible(found->second.icon.get(), FALSE);
  if (found->second.menu) gtk_widget_destroy(GTK_WIDGET(found->second.menu.get()));
  trays_.erase(found);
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
  if (gtk_status_icon_get_geometry((*tray)->icon.get(), nullptr, &area, nullptr)) {
    out.rect_position = {static_cast<double>(area.x), static_cast<double>(area.y)};
    out.rect_size = {static_cast<double>(area.width), static_cast<double>(area.height)};
  }
  // The menu opens on the press: of the right button always, of the left one
  // only when the tray asks for it.
  bool opens = out.kind == TrayEvent::Kind::Click && out.state == TrayEvent::State::Down &&
               (out.button == TrayEvent::Button::Right ||
                (out.button == TrayEvent::Button::Left && (*tray)->show_menu_on_left_click));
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
