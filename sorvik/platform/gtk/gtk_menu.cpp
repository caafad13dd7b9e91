// Native menus: pop-up menus over a window, a window's menu bar above its web
// view, and the tray's menu, all built from the same description. Predefined
// items act here by themselves and report nothing.
#include "sorvik/platform/gtk/gtk_menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "sorvik/platform/menu.hpp"

namespace sorvik::platform::gtk {
namespace {

// Menu icons are scaled to this many pixels square.
constexpr int menu_icon_size = 16;

// Data for one item's activate handler, copied out of the description so it outlives it; the
// signal connection owns it and deletes it when the handler is dropped.
struct ItemLink {
  GtkBackend* backend;
  std::string id;
  std::string predefined;
  std::optional<AboutMetadata> about;
  std::optional<WindowId> window;
};

// Predefined items go to the backend and never reach menu_activated; all others report their id.
void on_item_activated(GtkMenuItem*, gpointer data) {
  auto* link = static_cast<ItemLink*>(data);
  if (!link->predefined.empty()) {
    link->backend->predefined_activated(link->predefined, link->about, link->window);
    return;
  }
  link->backend->menu_activated(link->id);
}

// An item showing an icon before its text; the label still takes the mnemonic
// and shows the accelerator.
GtkWidget* item_with_icon(const std::string& text, const Image& icon, GtkWidget*& label_out) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (auto pixbuf = pixbuf_from_image(icon)) {
    GObjectPtr<GdkPixbuf> scaled = adopt(
        gdk_pixbuf_scale_simple(pixbuf->get(), menu_icon_size, menu_icon_size, GDK_INTERP_BILINEAR));
    // If scaling fails the icon is shown at its own size.
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(scaled ? scaled.get() : pixbuf->get()), FALSE, FALSE, 0);
  }
  GtkWidget* label = gtk_accel_label_new("");
  gtk_label_set_text_with_mnemonic(GTK_LABEL(label), gtk_mnemonic(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // The label follows the item for both its accelerator and its mnemonic, so the underlined key
  // activates the item.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), item);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  // Handed back because the item's child is the box, so the caller cannot reach the label through
  // the item.
  label_out = label;
  gtk_container_add(GTK_CONTAINER(item), box);
  gtk_widget_show_all(box);
  return item;
}

// Appends one GTK item per entry, recursing into submenus with the same accelerator group and
// window so every level behaves alike.
void fill(GtkBackend* backend, GtkMenuShell* shell, const std::vector<MenuEntry>& entries,
          std::optional<WindowId> window, GtkAccelGroup* accelerators) {
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    GtkWidget* label = nullptr;  // an icon item's own label
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        item = gtk_separator_menu_item_new();
        break;
      case MenuEntry::Kind::Check:
        item = gtk_check_menu_item_new_with_mnemonic(gtk_mnemonic(entry.text).c_str());
        // Set before connecting: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      case MenuEntry::Kind::Submenu: {
        item = entry.icon ? item_with_icon(entry.text, *entry.icon, label)
                          : gtk_menu_item_new_with_mnemonic(gtk_mnemonic(entry.text).c_str());
        GtkWidget* submenu = gtk_menu_new();
        if (accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
        // Children are built before the submenu is attached; the recursion stops at entries with
        // no children.
        fill(backend, GTK_MENU_SHELL(submenu), entry.children, window, accelerators);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        break;
      }
      case MenuEntry::Kind::Item:
        item = entry.icon ? item_with_icon(entry.text, *entry.icon, label)
                          : gtk_menu_item_new_with_mnemonic(gtk_mnemonic(entry.text).c_str());
        break;
    }
    // A disabled item is still built and shown, only greyed.
    gtk_widget_set_sensitive(item, entry.enabled);
    if (auto shortcut = entry_shortcut(entry)) {
      // A shortcut fires only with an accelerator group, which popup_menu never passes, and only
      // if the entry allows it; the predefined edit shortcuts never do.
      if (accelerators && shortcut->fires) {
        gtk_widget_add_accelerator(item, "activate", accelerators, shortcut->key, shortcut->modifiers,
                                   GTK_ACCEL_VISIBLE);
      } else {
        // Shown only: a menu over no window of its own has nothing to fire it
        // in, and an edit key belongs to the web view.
        if (!label) label = gtk_bin_get_child(GTK_BIN(item));
        if (label && GTK_IS_ACCEL_LABEL(label))
          gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shortcut->key, shortcut->modifiers);
      }
    }
    // Only plain and check items report activation; a submenu item opens its menu and a separator
    // does nothing.
    if (entry.kind == MenuEntry::Kind::Item || entry.kind == MenuEntry::Kind::Check) {
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activated),
                            new ItemLink{backend, entry.id, entry.predefined, entry.about, window},
                            [](gpointer data, GClosure*) { delete static_cast<ItemLink*>(data); }, GConnectFlags{});
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
  }
}

// Named key tokens and their GDK key values, searched in order by gtk_accelerator.
constexpr std::array<std::pair<std::string_view, guint>, 35> named_keys = {{
    {"Space", GDK_KEY_space},         {"Enter", GDK_KEY_Return},          {"Tab", GDK_KEY_Tab},
    {"Backspace", GDK_KEY_BackSpace}, {"Escape", GDK_KEY_Escape},         {"Delete", GDK_KEY_Delete},
    {"Insert", GDK_KEY_Insert},       {"Home", GDK_KEY_Home},             {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up},      {"PageDown", GDK_KEY_Page_Down},    {"ArrowUp", GDK_KEY_Up},
    {"ArrowDown", GDK_KEY_Down},      {"ArrowLeft", GDK_KEY_Left},        {"ArrowRight", GDK_KEY_Right},
    {"Plus", GDK_KEY_plus},           {"Minus", GDK_KEY_minus},           {"Equal", GDK_KEY_equal},
    {"Comma", GDK_KEY_comma},         {"Period", GDK_KEY_period},         {"Slash", GDK_KEY_slash},
    {"Backslash", GDK_KEY_backslash}, {"Semicolon", GDK_KEY_semicolon},   {"Quote", GDK_KEY_apostrophe},
    {"Backquote", GDK_KEY_grave},     {"BracketLeft", GDK_KEY_bracketleft}, {"BracketRight", GDK_KEY_bracketright},
    {"CapsLock", GDK_KEY_Caps_Lock},  {"NumLock", GDK_KEY_Num_Lock},      {"ScrollLock", GDK_KEY_Scroll_Lock},
    {"PrintScreen", GDK_KEY_Print},   {"Pause", GDK_KEY_Pause},           {"ContextMenu", GDK_KEY_Menu},
    {"AltGr", GDK_KEY_ISO_Level3_Shift}, {"Super", GDK_KEY_Super_L},
}};

// Clears the pointer too, so a second call does nothing.
void destroy_widget(GtkWidget*& widget) {
  if (widget) gtk_widget_destroy(widget);
  widget = nullptr;
}

}  // namespace

// "&File" gives "_File", "Save && Quit" gives "Save & Quit", a literal "a_b" gives "a__b", and a
// '&' at the very end is kept as it is.
std::string gtk_mnemonic(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out += "__";
    } else if (c == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] == '&') out += '&';
      else if (text[i] == '_') out += "__";  // "_" cannot be a mnemonic of its own
      else out += '_', out += text[i];
    } else {
      out += c;
    }
  }
  return out;
}

// Splits on '+': every token before a '+' must be a modifier and the last is the key.
// "Ctrl+Shift+S" gives control and shift with the key for 's'; "F5" gives F1 plus 4. An unknown
// modifier fails at once; an unknown or empty key leaves key 0 and fails.
bool gtk_accelerator(std::string_view accelerator, guint& key, GdkModifierType& modifiers) {
  unsigned mask = 0;
  key = 0;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t plus = accelerator.find('+', start);
    // "Ctrl++" never comes here: the parser refuses empty tokens.
    std::string_view token = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // After the last token, start passes the end and the loop stops.
    start = plus == std::string_view::npos ? accelerator.size() + 1 : plus + 1;
    if (plus != std::string_view::npos) {
      if (token == "Shift") mask |= GDK_SHIFT_MASK;
      else if (token == "Alt") mask |= GDK_MOD1_MASK;
      else if (token == "Ctrl" || token == "CmdOrCtrl") mask |= GDK_CONTROL_MASK;
      else if (token == "Super") mask |= GDK_SUPER_MASK;
      else if (token == "AltGr") mask |= GDK_MOD5_MASK;
      else return false;
      continue;
    }
    if (token.size() == 1) {
      // Lowered so "S" names the same key as "s"; Shift has to be written as a modifier.
      key = gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(token[0]))));
    } else if (token.size() >= 2 && token[0] == 'F' && std::isdigit(static_cast<unsigned char>(token[1]))) {
      // The F keys are consecutive from F1, so "F12" gives F1 + 11.
      key = GDK_KEY_F1 + static_cast<guint>(std::stoi(std::string(token.substr(1))) - 1);
    } else {
      // An unmatched name leaves key at 0.
      for (const auto& [name, value] : named_keys) {
        if (name == token) key = value;
      }
    }
  }
  modifiers = static_cast<GdkModifierType>(mask);
  return key != 0;
}

// An explicit accelerator wins, and one that does not parse gives no shortcut at all, not the
// predefined one.
std::optional<Shortcut> entry_shortcut(const MenuEntry& entry) {
  Shortcut shortcut;
  if (entry.accelerator) {
    if (!gtk_accelerator(*entry.accelerator, shortcut.key, shortcut.modifiers)) return std::nullopt;
    return shortcut;
  }
  switch (predefined_action(entry.predefined)) {
    case PredefinedAction::Cut: shortcut.key = GDK_KEY_x; break;
    case PredefinedAction::Copy: shortcut.key = GDK_KEY_c; break;
    case PredefinedAction::Paste: shortcut.key = GDK_KEY_v; break;
    case PredefinedAction::SelectAll: shortcut.key = GDK_KEY_a; break;
    default: return std::nullopt;
  }
  // Edit actions show Ctrl with their letter but never fire it from the menu.
  shortcut.modifiers = GDK_CONTROL_MASK;
  shortcut.fires = false;
  return shortcut;
}

// The menu and every submenu share the group, so their shortcuts fire in any window the group is
// added to.
GObjectPtr<GtkMenu> build_native_menu(GtkBackend* backend, const MenuSpec& outline, std::optional<WindowId> window,
                                      GtkAccelGroup* accelerators) {
  auto menu = retain(GTK_MENU(gtk_menu_new()));
  if (accelerators) gtk_menu_set_accel_group(menu.get(), accelerators);
  fill(backend, GTK_MENU_SHELL(menu.get()), outline.entries, window, accelerators);
  return menu;
}

// Pops a menu up over a window's client area, at a given point or at the pointer, and keeps it as
// the window's pop-up.
Result<void> GtkBackend::popup_menu(WindowId id, const MenuSpec& outline, std::optional<MenuPosition> at) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  NativeWindow& native = **window;
  // Over the web view, or over a bare window itself.
  GtkWidget* view = native.view ? GTK_WIDGET(native.view.get()) : GTK_WIDGET(native.window.get());
  GdkWindow* area = gtk_widget_get_window(view);
  // GTK needs a shown GdkWindow to place the menu over.
  if (!area || !gtk_widget_get_mapped(view)) return fail("the window is not shown, so no menu can pop up over it");
  // Built without an accelerator group, so its shortcuts are only shown.
  auto menu = build_native_menu(this, outline, id, nullptr);
  // A window holds one pop-up; the previous one is destroyed before being replaced.
  if (native.popup) gtk_widget_destroy(GTK_WIDGET(native.popup.get()));
  native.popup = std::move(menu);
  GtkMenu* popup = native.popup.get();
  gtk_menu_set_screen(popup, gtk_widget_get_screen(view));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(area));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Positions count from the web view's corner, the client area's; without a
  // window of its own the view sits at its allocation within `area`.
  GdkRectangle rect{0, 0, 1, 1};
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    rect.x = allocation.x;
    rect.y = allocation.y;
  }
  if (at) {
    // A physical point is divided by the view's scale: (200, 100) at scale 2 gives (100, 50),
    // added to the allocation offset.
    const double scale = at->unit == MenuPosition::Unit::Physical ? gtk_widget_get_scale_factor(view) : 1;
    // The page's numbers may be anything; no screen is this large.
    auto logical = [&](double value) { return static_cast<int>(std::clamp(value / scale, -1e6, 1e6)); };
    rect.x += logical(at->x);
    rect.y += logical(at->y);
  } else {
    int x = 0, y = 0;
    // The pointer position is already relative to area, so it replaces the rectangle, allocation
    // offset included.
    if (pointer) gdk_window_get_device_position(area, pointer, &x, &y, nullptr);
    rect.x = x;
    rect.y = y;
  }
  // The menu takes its grab from the pointer's press that asked for it; a
  // command has none, so it gets one made for the pointer now.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The event holds this reference, and gdk_event_free releases it with the event.
  trigger->button.window = GDK_WINDOW(g_object_ref(area));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = 1;
  trigger->button.x = rect.x;
  trigger->button.y = rect.y;
  if (pointer) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(popup, area, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return {};
}

Result<void> GtkBackend::set_window_menu(WindowId id, const std::optional<MenuSpec>& outline) {
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  NativeWindow& native = **window;
  // The old bar and accelerator group go first, so an empty outline just removes the menu.
  destroy_widget(native.menu_bar);
  if (native.accelerators) gtk_window_remove_accel_group(native.window.get(), native.accelerators.get());
  native.accelerators.reset();
  if (!outline) return {};
  native.accelerators = adopt(gtk_accel_group_new());
  // The bar's shortcuts fire while this window has focus.
  gtk_window_add_accel_group(native.window.get(), native.accelerators.get());
  // The bar holds the top-level entries; each submenu opens from it.
  GtkWidget* bar = gtk_menu_bar_new();
  fill(this, GTK_MENU_SHELL(bar), outline->entries, id, native.accelerators.get());
  gtk_box_pack_start(GTK_BOX(native.box), bar, FALSE, FALSE, 0);
  // Moved to the front of the box so it sits above the rest of the window.
  gtk_box_reorder_child(GTK_BOX(native.box), bar, 0);
  gtk_widget_show(bar);
  native.menu_bar = bar;
  return {};
}

// Actions that need a window do nothing when the id is absent or no longer names one.
void GtkBackend::predefined_activated(const std::string& kind, const std::optional<AboutMetadata>& about,
                                      std::optional<WindowId> window_id) {
  NativeWindow* window = nullptr;
  if (window_id) {
    if (auto found = find(*window_id)) window = *found;
  }
  auto edit = [&](const char* command) {
    // Edit commands go to the web view and are dropped for a bare window.
    if (window && window->view) webkit_web_view_execute_editing_command(window->view.get(), command);
  };
  switch (predefined_action(kind)) {
    case PredefinedAction::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case PredefinedAction::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case PredefinedAction::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case PredefinedAction::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case PredefinedAction::Minimize:
      if (window) gtk_window_iconify(window->window.get());
      break;
    case PredefinedAction::Maximize:
      if (window) gtk_window_maximize(window->window.get());
      break;
    case PredefinedAction::Hide:
      if (window) gtk_widget_hide(GTK_WIDGET(window->window.get()));
      break;
    case PredefinedAction::CloseWindow:
      // The result is dropped, as predefined items report nothing.
      if (window_id && window) (void)close_window(*window_id);
      break;
    case PredefinedAction::Quit: (void)request_exit(0); break;
    case PredefinedAction::About: {
      const AboutMetadata metadata = about.value_or(AboutMetadata{});
      // One about box at a time: an open one is destroyed first, and its destroy handler clears
      // the pointer.
      if (about_dialog_) gtk_widget_destroy(GTK_WIDGET(about_dialog_));
      auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
      gtk_window_set_title(GTK_WINDOW(dialog), about_box(metadata).title.c_str());
      if (metadata.name) gtk_about_dialog_set_program_name(dialog, metadata.name->c_str());
      if (metadata.version) gtk_about_dialog_set_version(dialog, metadata.version->c_str());
      if (metadata.comments) gtk_about_dialog_set_comments(dialog, metadata.comments->c_str());
      if (metadata.copyright) gtk_about_dialog_set_copyright(dialog, metadata.copyright->c_str());
      if (metadata.license) gtk_about_dialog_set_license(dialog, metadata.license->c_str());
      if (metadata.website) gtk_about_dialog_set_website(dialog, metadata.website->c_str());
      if (metadata.website_label) gtk_about_dialog_set_website_label(dialog, metadata.website_label->c_str());
      if (!metadata.authors.empty()) {
        // GTK takes a null-terminated array; the strings stay alive in metadata throughout the
        // call.
        std::vector<const char*> authors;
        for (const auto& author : metadata.authors) authors.push_back(author.c_str());
        authors.push_back(nullptr);
        gtk_about_dialog_set_authors(dialog, authors.data());
      }
      if (metadata.icon) {
        if (auto pixbuf = pixbuf_from_image(*metadata.icon)) gtk_about_dialog_set_logo(dialog, pixbuf->get());
      }
      if (window) gtk_window_set_transient_for(GTK_WINDOW(dialog), window->window.get());
      // Not modal: the application goes on while the box is open.
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         // Clears the pointer so a later About never destroys a freed dialog.
                         static_cast<GtkBackend*>(self)->about_dialog_ = nullptr;
                       }), this);
      about_dialog_ = dialog;
      gtk_widget_show(GTK_WIDGET(dialog));
      break;
    }
    case PredefinedAction::None: break;
  }
}

// Null when the window is unknown or has no pop-up yet.
GtkMenu* GtkBackend::popup_of(WindowId id) {
  auto window = find(id);
  return window ? (*window)->popup.get() : nullptr;
}

GtkMenuBar* GtkBackend::menu_bar_of(WindowId id) {
  auto window = find(id);
  // Null when the window is unknown or has no menu bar.
  return window && (*window)->menu_bar ? GTK_MENU_BAR((*window)->menu_bar) : nullptr;
}

}  // namespace sorvik::platform::gtk
