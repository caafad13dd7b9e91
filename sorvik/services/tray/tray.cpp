/*
 * Serves the tray commands, which are routed by name through a fixed table. Each command first
 * needs the calling web view, whose resource table supplies the images and menus the page refers
 * to. "new" reads an options object field by field, refuses an identifier already in the
 * application's tray list, resolves the icon and menu, and builds the icon with a handler that
 * forwards its events over the page's channel. The setters find an icon by resource id in the
 * application's table, while "get_by_id" and "remove_by_id" go by identifier through the tray
 * list. Each handler rejects with the text of the first failure it meets.
 */
#include "sorvik/services/tray/tray.hpp"

#include <algorithm>
#include <array>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/tray.hpp"
#include "sorvik/services/image/image.hpp"

namespace sorvik::services::tray {
namespace {

using image::JsImage;

// A menu reference as the page sends it: a pair of resource id and kind, where the kind is one of
// menu_kinds.
struct MenuRef {
  ResourceId rid;
  std::string kind;
};

// read_variant yields an index into this array, and read_menu_ref turns that index back into the
// name.
constexpr std::array<std::string_view, 6> menu_kinds = {"Menu", "MenuItem", "Predefined", "Submenu", "Check", "Icon"};

// For example, [5, "Menu"] gives {5, "Menu"}, [5] fails with the length error, and [5, "Other"]
// fails with read_variant's error.
Result<MenuRef> read_menu_ref(const json::Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
  if (value.size() != 2) return std::unexpected(json::invalid_length(value.size(), "a tuple of size 2"));
  auto rid = json::read_integer<ResourceId>(value[0]);
  if (!rid) return std::unexpected(rid.error());
  auto kind = json::read_variant(value[1], menu_kinds);
  if (!kind) return std::unexpected(kind.error());
  return MenuRef{*rid, std::string(menu_kinds[*kind])};
}

// Only a whole menu can hang from a tray icon; this build keeps submenus as menus.
Result<std::shared_ptr<Menu>> find_menu(const MenuRef& ref, const ResourceTable& table) {
  // "Menu" and "Submenu" are both looked up as a Menu, and the other kinds are refused before the
  // table is consulted.
  if (ref.kind != "Menu" && ref.kind != "Submenu") return fail("unexpected menu item kind");
  return table.get_as<Menu>(ref.rid);
}

// Holds what every handler needs: the call to answer, the running application, and the calling web
// view's table. All members are references, so a Context lives only for one invoke.
struct Context {
  CommandInvocation& call;
  App& app;
  ResourceTable& webview_table;
};

// Rejects the call with the error's text when the value failed. Callers return on true, so the
// call is not answered a second time.
template <class T>
bool reject_on(const Context& c, const Result<T>& value) {
  if (value) return false;
  c.call.reject(value.error().text());
  return true;
}

// Icons are looked up in the application's table, not the web view's, even though images and menus
// come from the web view's.
Result<std::shared_ptr<TrayIcon>> find_tray(const Context& c) {
  auto rid = c.call.args.required("rid", json::read_integer<ResourceId>);
  if (!rid) return std::unexpected(rid.error());
  return c.app.resources().get_as<TrayIcon>(*rid);
}

// Turns a setter's outcome into the reply: the error's text, or null on success.
void finish(const Context& c, const Result<void>& done) {
  if (!done) return c.call.reject(done.error().text());
  c.call.resolve_ok(nullptr);
}

// ---------------------------------------------------------------- commands

constexpr json::Field new_fields[] = {{"id"},           {"icon"},           {"menu"},
                                      {"tooltip"},      {"title"},          {"tempDirPath"},
                                      {"iconAsTemplate"}, {"menuOnLeftClick"}, {"showMenuOnLeftClick"}};
// The position of each name in new_fields is its case number in create's field callback, so
// reordering the array means reordering those cases.
constexpr json::StructShape new_shape{"struct TrayIconOptions", new_fields};

// The steps run in a fixed order: options, the left-click default, the identifier check, icon,
// menu, handler. A refused image or menu therefore returns before anything is built.
void create(const Context& c) {
  auto handler = c.call.args.required("handler", ipc::parse_channel_value);
  if (reject_on(c, handler)) return;
  // The options are taken as raw JSON here and read below, so field errors are reported under the
  // "options" argument.
  auto options_value = c.call.args.required("options", [](const json::Json& v) -> Result<json::Json> { return v; });
  if (reject_on(c, options_value)) return;

  TrayBuilder builder = new_tray_builder();
  std::optional<JsImage> icon;
  std::optional<MenuRef> menu;
  // "menuOnLeftClick" is the older name of the same setting; where both are
  // given, "showMenuOnLeftClick" decides.
  std::optional<bool> menu_on_left_click, show_menu_on_left_click;
  auto read = json::read_struct(*options_value, new_shape, [&](std::size_t field, const json::Json& v) -> Result<void> {
    // A null field counts as absent and leaves the builder's default in place.
    if (v.is_null()) return {};
    auto text = [&](auto assign) -> Result<void> {
      auto t = json::read_string(v);
      if (!t) return std::unexpected(t.error());
      assign(*std::move(t));
      return {};
    };
    auto flag = [&](auto& out) -> Result<void> {
      auto b = json::read_bool(v);
      if (!b) return std::unexpected(b.error());
      out = *b;
      return {};
    };
    switch (field) {
      case 0: return text([&](std::string t) { builder.id = std::move(t); });
      case 1: {
        auto image = image::read_js_image(v);
        if (!image) return std::unexpected(image.error());
        icon = *std::move(image);
        return {};
      }
      case 2: {
        auto ref = read_menu_ref(v);
        if (!ref) return std::unexpected(ref.error());
        menu = *std::move(ref);
        return {};
      }
      case 3: return text([&](std::string t) { builder.tooltip = std::move(t); });
      case 4: return text([&](std::string t) { builder.title = std::move(t); });
      case 5: return text([&](std::string t) { builder.temp_dir_path = std::move(t); });
      case 6: return flag(builder.icon_as_template);
      case 7: return flag(menu_on_left_click);
      // Index 8, "showMenuOnLeftClick".
      default: return flag(show_menu_on_left_click);
    }
  });
  if (!read) return c.call.reject(c.call.args.invalid("options", read.error().text()).text());
  // For example, {"menuOnLeftClick": false} alone gives false, adding "showMenuOnLeftClick": true
  // gives true, and neither field gives true.
  builder.show_menu_on_left_click = show_menu_on_left_click.value_or(menu_on_left_click.value_or(true));

  // A second icon under a taken identifier would take over that icon's
  // handler, such as the one that restores the main window.
  const auto& trays = c.app.tray_list();
  if (std::any_of(trays.begin(), trays.end(), [&](const auto& entry) { return entry.first == builder.id; }))
    return c.call.reject("a tray icon with the id `" + builder.id + "` already exists");

  if (icon) {
    // The icon is resolved against the calling web view's table, not the application's.
    auto pixels = image::resolve_js_image(*icon, c.webview_table);
    if (reject_on(c, pixels)) return;
    builder.icon = *std::move(pixels);
  }
  if (menu) {
    auto found = find_menu(*menu, c.webview_table);
    if (reject_on(c, found)) return;
    builder.menu = *std::move(found);
  }
  // The channel is copied into the handler, which outlives this call, and each event is sent as
  // JSON text.
  ipc::Channel channel = c.call.indexed_channel(*handler);
  builder.tray_handler = [channel](TrayIcon&, const TrayIconEvent& event) {
    channel.send_json(tray_event_json(event).dump());
  };
  // The identifier is copied before the builder is moved away, because the lookup and the reply
  // still need it.
  std::string id = builder.id;
  auto tray = build_tray(std::move(builder), c.app);
  if (reject_on(c, tray)) return;
  // The reply is [rid, id], where rid is null when no resource id is found for the new identifier.
  auto rid = tray_resource_id(c.app, id);
  c.call.resolve_ok(json::Json::array({rid ? json::Json(*rid) : json::Json(nullptr), id}));
}

void get_by_id(const Context& c) {
  auto id = c.call.args.required("id", json::read_string);
  if (reject_on(c, id)) return;
  // An id whose icon was released elsewhere finds nothing.
  auto rid = tray_resource_id(c.app, *id);
  // Both lookups must succeed. An identifier with a resource id but no icon answers null rather
  // than an error.
  if (!rid || !tray_by_id(c.app, *id)) return c.call.resolve_ok(nullptr);
  c.call.resolve_ok(*rid);
}

void remove_by_id(const Context& c) {
  auto id = c.call.args.required("id", json::read_string);
  if (reject_on(c, id)) return;
  // This is a mutable reference: the entry is erased from the application's own list.
  auto& trays = c.app.tray_list();
  auto found = std::find_if(trays.begin(), trays.end(), [&](const auto& entry) { return entry.first == *id; });
  if (found == trays.end()) return c.call.reject("Can't find a tray associated with this id: " + *id);
  // The rid is copied before erase invalidates found.
  ResourceId rid = found->second;
  trays.erase(found);
  // The icon leaves the notification area when its last holder lets go.
  { auto released = c.app.resources().take(rid); }
  // Success is reported even if take finds nothing, since the list entry is already gone.
  c.call.resolve_ok(nullptr);
}

void set_icon(const Context& c) {
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  // An absent icon leaves an empty optional, which reaches set_icon as no image.
  auto icon = c.call.args.optional("icon", image::read_js_image);
  if (reject_on(c, icon)) return;
  std::optional<Image> pixels;
  if (*icon) {
    // Checked before the icon is touched, so a refused image changes nothing.
    auto resolved = image::resolve_js_image(**icon, c.webview_table);
    if (reject_on(c, resolved)) return;
    pixels = *std::move(resolved);
  }
  finish(c, (*tray)->set_icon(std::move(pixels)));
}

void set_menu(const Context& c) {
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  auto ref = c.call.args.optional("menu", read_menu_ref);
  if (reject_on(c, ref)) return;
  // When "menu" is absent, the pointer stays empty and set_menu receives no menu.
  std::shared_ptr<Menu> menu;
  if (*ref) {
    auto found = find_menu(**ref, c.webview_table);
    if (reject_on(c, found)) return;
    menu = *std::move(found);
  }
  finish(c, (*tray)->set_menu(std::move(menu)));
}

void set_tooltip(const Context& c) {
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  auto tooltip = c.call.args.optional("tooltip", json::read_string);
  if (reject_on(c, tooltip)) return;
  // An absent tooltip reaches set_tooltip as an empty optional, and set_title below works the same
  // way.
  finish(c, (*tray)->set_tooltip(*std::move(tooltip)));
}

void set_title(const Context& c) {
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  auto title = c.call.args.optional("title", json::read_string);
  if (reject_on(c, title)) return;
  finish(c, (*tray)->set_title(*std::move(title)));
}

void set_visible(const Context& c) {
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  auto visible = c.call.args.required("visible", json::read_bool);
  if (reject_on(c, visible)) return;
  finish(c, (*tray)->set_visible(*visible));
}

void set_show_menu_on_left_click(const Context& c) {
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  auto on_left = c.call.args.required("onLeft", json::read_bool);
  if (reject_on(c, on_left)) return;
  finish(c, (*tray)->set_show_menu_on_left_click(*on_left));
}

// The temporary folder and template images have no counterpart in these
// notification areas: the arguments are checked and the call succeeds.
template <auto Reader>
void accept_only(const Context& c, std::string_view argument, bool required) {
  // The icon is looked up first, so an unknown rid fails here just as it does for the real
  // setters.
  auto tray = find_tray(c);
  if (reject_on(c, tray)) return;
  // required decides whether a missing argument is an error: "asTemplate" must be given, while
  // "path" may be left out.
  if (required) {
    auto value = c.call.args.required(argument, Reader);
    if (reject_on(c, value)) return;
  } else {
    auto value = c.call.args.optional(argument, Reader);
    if (reject_on(c, value)) return;
  }
  c.call.resolve_ok(nullptr);
}

class TrayPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }

  bool invoke(CommandInvocation& call) override {
    using Handler = void (*)(const Context&);
    // The first entry whose name equals the command handles it. An unmatched name returns false
    // and leaves the call unanswered by this plugin.
    static constexpr std::pair<std::string_view, Handler> commands[] = {
        {"new", create},
        {"get_by_id", get_by_id},
        {"remove_by_id", remove_by_id},
        {"set_icon", set_icon},
        {"set_menu", set_menu},
        {"set_tooltip", set_tooltip},
        {"set_visible", set_visible},
        {"set_show_menu_on_left_click", set_show_menu_on_left_click},
        {"set_title", set_title},
        {"set_temp_dir_path", [](const Context& c) { accept_only<json::read_string>(c, "path", false); }},
        {"set_icon_as_template", [](const Context& c) { accept_only<json::read_bool>(c, "asTemplate", true); }},
    };
    for (const auto& [command, handler] : commands) {
      if (call.command != command) continue;
      App* app = call.host.app();
      Webview* view = app ? app->get_webview(call.webview_label) : nullptr;
      // Every tray command needs the calling web view, even the ones that touch only application
      // state.
      if (!view) return call.reject("failed to acquire webview reference"), true;
      handler(Context{call, *app, view->resources()});
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_tray_plugin() { return std::make_unique<TrayPlugin>(); }

}  // namespace sorvik::services::tray
