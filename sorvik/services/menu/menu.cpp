/*
 * Serves the menu commands that pages send. They build menus, submenus and items as resources in
 * the calling web view's table, edit them, show them as popups, and install them on windows or on
 * the application. Every command runs with a Context holding the call, the app, the web view's
 * table and the plugin's MenuState; that state is shared with the menu-item hook that initialize
 * sets up. An item description is read into Members, make_from builds the options for its kind,
 * and make_node creates the node and records its handler channel and, for a check item, the node
 * itself under the menu id. Edits that change what a menu shows end with refresh_shown_menus,
 * which sends each tray and window menu again.
 */
#include "sorvik/services/menu/menu.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/menu.hpp"
#include "sorvik/runtime/tray.hpp"
#include "sorvik/services/image/image.hpp"
#include "sorvik/services/menu/accelerator.hpp"

namespace sorvik::services::menu {
namespace {

using json::Json;

// ---------------------------------------------------------------- readers

struct MenuRef {
  // The rid of a node in the calling web view's table; pages send it with kind as a two-element
  // array.
  ResourceId rid;
  // The kind the page claims for the node; lookup refuses the rid when the stored node's kind
  // differs.
  MenuKind kind;
};

// read_variant gives an index into menu_kind_names that is cast to MenuKind, so the names must
// stay in the enum's order.
Result<MenuKind> read_kind(const Json& value) {
  auto kind = json::read_variant(value, menu_kind_names);
  if (!kind) return std::unexpected(kind.error());
  return static_cast<MenuKind>(*kind);
}

Result<MenuRef> read_menu_ref(const Json& value) {
  // Only an array of exactly two elements is accepted: [5, "Menu"] passes, while [5] and [5,
  // "Menu", 1] fail with a length error.
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a tuple of size 2"));
  if (value.size() != 2) return std::unexpected(json::invalid_length(value.size(), "a tuple of size 2"));
  auto rid = json::read_integer<ResourceId>(value[0]);
  if (!rid) return std::unexpected(rid.error());
  auto kind = read_kind(value[1]);
  if (!kind) return std::unexpected(kind.error());
  return MenuRef{*rid, *kind};
}

// An identity reader, so "options" can be read as any JSON and its shape checked afterwards.
Result<Json> read_any(const Json& value) { return value; }

// Parallel to predefined_texts by index, both with 17 entries; read_predefined relies on "About"
// being index 15.
constexpr std::string_view predefined_kinds[] = {
    "Separator", "Copy",     "Cut",  "Paste",      "SelectAll", "Undo",        "Redo",  "Minimize", "Maximize",
    "Fullscreen", "Hide",    "HideOthers", "ShowAll", "CloseWindow", "Quit", "About", "Services"};
// The default text of each predefined kind, used only when the description gives none; the
// Separator's text is empty.
constexpr std::string_view predefined_texts[] = {
    "",     "&Copy",    "Cu&t",      "&Paste",   "Select &All", "Undo",   "Redo",   "&Minimize", "Ma&ximize",
    "Toggle Full Screen", "&Hide", "Hide Others", "Show All", "Close", "&Exit", "&About", "Services"};

// "Copy", or {"About": metadata-or-null}: the kind's index, and the metadata.
struct Predefined {
  // The index into predefined_kinds and predefined_texts.
  std::size_t kind = 0;
  // Points into the JSON value that was read, so it is valid only while that value lives.
  const Json* about = nullptr;
};

Result<Predefined> read_predefined(const Json& value) {
  // A repeated "About" key is refused first, so it fails as a duplicate and not as an unknown
  // variant.
  if (json::repeats(value, "About")) return std::unexpected(json::duplicate_field("About"));
  // Only an object with the single key "About" is the metadata form; {"About": null} gives About
  // with no metadata.
  if (value.is_object() && value.size() == 1 && value.begin().key() == "About") {
    const Json& about = value.begin().value();
    return Predefined{15, about.is_null() ? nullptr : &about};
  }
  // Any other value is matched by name; the plain string "About" also matches index 15, with no
  // metadata.
  auto kind = json::read_variant(value, predefined_kinds);
  if (!kind) return std::unexpected(kind.error());
  return Predefined{*kind, nullptr};
}

// Names accepted as icon strings; they carry no pixels and read as no image.
constexpr std::string_view native_icons[] = {
    "Add", "Advanced", "Bluetooth", "Bookmarks", "Caution", "ColorPanel", "ColumnView", "Computer",
    "EnterFullScreen", "Everyone", "ExitFullScreen", "FlowView", "Folder", "FolderBurnable", "FolderSmart",
    "FollowLinkFreestanding", "FontPanel", "GoLeft", "GoRight", "Home", "IChatTheater", "IconView", "Info",
    "InvalidDataFreestanding", "LeftFacingTriangle", "ListView", "LockLocked", "LockUnlocked", "MenuMixedState",
    "MenuOnState", "MobileMe", "MultipleDocuments", "Network", "Path", "PreferencesGeneral", "QuickLook",
    "RefreshFreestanding", "Refresh", "Remove", "RevealFreestanding", "RightFacingTriangle", "Share", "Slideshow",
    "SmartBadge", "StatusAvailable", "StatusNone", "StatusPartiallyAvailable", "StatusUnavailable",
    "StopProgressFreestanding", "StopProgress", "TrashEmpty", "TrashFull", "User", "UserAccounts", "UserGroup",
    "UserGuest"};

// A native icon has no picture here: it reads as no image.
struct IconArg {
  // Empty for a native icon name; otherwise the image argument, resolved later against the web
  // view's table.
  std::optional<image::JsImage> image;
};

Result<IconArg> read_icon(const Json& value) {
  // A string found in native_icons gives no image. Any other string goes on to read_js_image as a
  // path, which resolving later refuses.
  if (value.is_string() &&
      std::find(std::begin(native_icons), std::end(native_icons), value.get<std::string>()) != std::end(native_icons))
    return IconArg{};
  auto image = image::read_js_image(value);
  // A duplicate-field error keeps its own text; every other failure becomes the untagged "Icon"
  // failure.
  if (!image && json::is_duplicate_field(image.error())) return std::unexpected(image.error());
  if (!image) return fail(json::untagged_enum("Icon").text());
  return IconArg{*std::move(image)};
}

// The about metadata of an "About" item; its icon is resolved where the item is made.
struct AboutArg {
  // The text fields and authors read here; its icon field is set only when the item is made.
  platform::AboutMetadata metadata;
  // The icon as read but not yet resolved to pixels, since the table is only at hand where the
  // item is made.
  std::optional<IconArg> icon;
};

Result<AboutArg> read_about(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct AboutMetadata"));
  AboutArg about;
  platform::AboutMetadata& m = about.metadata;
  // Each JSON key is paired with the metadata field it fills. A null or absent value leaves the
  // field unset, and a value of the wrong type fails with the key named, as "`name`: …".
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"name", &m.name},         {"version", &m.version}, {"shortVersion", &m.short_version},
      {"comments", &m.comments}, {"copyright", &m.copyright}, {"license", &m.license},
      {"website", &m.website},   {"websiteLabel", &m.website_label}, {"credits", &m.credits}};
  for (const auto& [key, out] : texts) {
    auto found = json::member(value, key);
    if (!found) return std::unexpected(found.error());
    const Json* v = *found;
    if (!v || v->is_null()) continue;
    auto text = json::read_string(*v);
    if (!text) return std::unexpected(Error(std::string("`") + key + "`: " + text.error().text()));
    *out = *std::move(text);
  }
  // Both members are fetched before either is checked, so an error for "authors" is returned ahead
  // of one for "icon".
  auto authors_member = json::member(value, "authors");
  auto icon_member = json::member(value, "icon");
  if (!authors_member) return std::unexpected(authors_member.error());
  if (!icon_member) return std::unexpected(icon_member.error());
  if (const Json* v = *authors_member; v && !v->is_null()) {
    // Every element of "authors" must be a string; the first that is not fails the whole metadata.
    auto authors = json::read_sequence(*v, json::read_string);
    if (!authors) return std::unexpected(Error("`authors`: " + authors.error().text()));
    m.authors = *std::move(authors);
  }
  if (const Json* v = *icon_member; v && !v->is_null()) {
    // Read here, resolved in make_from, so a bad icon shape fails early while a missing resource
    // fails when the item is made.
    auto icon = read_icon(*v);
    if (!icon) return std::unexpected(icon.error());
    about.icon = *std::move(icon);
  }
  return about;
}

// The accelerator's text as given. It is parsed where the item is made, so a
// text that cannot be read fails the command with the parser's own words, not
// as a malformed argument.
Result<std::optional<std::string>> read_accelerator_text(const Json& value) {
  // A null accelerator gives an empty optional, which means no shortcut, and is not an error.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(*std::move(text));
}

// No text gives no accelerator. A text is parsed to its normal spelling, and a text the parser
// refuses fails with the parser's message.
Result<std::optional<std::string>> parse_optional_accelerator(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  auto parsed = parse_accelerator(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<std::string>(*std::move(parsed));
}

// ---------------------------------------------------------------- state

// Handler channels by menu id, the check items (which flip their own mark when
// chosen), the application menu and the menus set on windows.
struct MenuState {
  // Guards all the maps and app_menu for both the commands and the menu-item hook. It is held only
  // around map access, never across backend calls.
  std::mutex mutex;
  // One channel per menu id; insert_or_assign means a later node with the same id replaces the
  // earlier channel.
  std::map<std::string, ipc::Channel, std::less<>> handlers;
  // Several check items may share an id. The entries are weak so this state does not keep removed
  // nodes alive, and expired entries are skipped by the hook, not erased.
  std::multimap<std::string, std::weak_ptr<MenuNode>, std::less<>> check_items;
  // The menu last set with set_as_app_menu; set_as_app_menu compares window slots against it to
  // tell which windows still show the app menu.
  std::shared_ptr<Menu> app_menu;
  // The menu set on each window, by window label. refresh_shown_menus resends these after edits.
  std::map<std::string, std::shared_ptr<Menu>, std::less<>> window_menus;
};

struct Context {
  // All four references are valid only for the one invoke that built the Context.
  CommandInvocation& call;
  App& app;
  // The calling web view's table, where every rid a command reads or returns lives.
  ResourceTable& table;
  MenuState& state;
};

template <class T>
bool reject_on(const Context& c, const Result<T>& value) {
  if (value) return false;
  c.call.reject(value.error().text());
  return true;
}

// A node that exists but has another kind is reported with the table's invalid-id text, the same
// way as a missing rid.
Result<std::shared_ptr<MenuNode>> lookup(const ResourceTable& table, const MenuRef& ref) {
  auto node = table.get_as<MenuNode>(ref.rid);
  if (!node) return std::unexpected(node.error());
  if ((*node)->kind() != ref.kind) return fail(ResourceTable::invalid_text(ref.rid));
  return node;
}

// "rid" and "kind", limited to the kinds the command handles.
Result<std::shared_ptr<MenuNode>> target(const Context& c, std::initializer_list<MenuKind> kinds) {
  auto rid = c.call.args.required("rid", json::read_integer<ResourceId>);
  if (!rid) return std::unexpected(rid.error());
  auto kind = c.call.args.required("kind", read_kind);
  if (!kind) return std::unexpected(kind.error());
  // A kind outside the command's allowed list is refused before any lookup in the table.
  if (std::find(kinds.begin(), kinds.end(), *kind) == kinds.end()) return fail(unexpected_menu_kind_text);
  return lookup(c.table, MenuRef{*rid, *kind});
}

Result<std::shared_ptr<Menu>> target_menu(const Context& c) {
  auto node = target(c, {MenuKind::Menu, MenuKind::Submenu});
  if (!node) return std::unexpected(node.error());
  // The cast relies on nodes of kind Menu or Submenu being Menu objects, which lookup's kind check
  // has confirmed.
  return std::static_pointer_cast<Menu>(*node);
}

// A menu given by "rid" alone.
Result<std::shared_ptr<Menu>> rid_menu(const Context& c) {
  // Only a top-level Menu is accepted here, so the rid of a submenu fails the lookup.
  auto rid = c.call.args.required("rid", json::read_integer<ResourceId>);
  if (!rid) return std::unexpected(rid.error());
  auto node = lookup(c.table, MenuRef{*rid, MenuKind::Menu});
  if (!node) return std::unexpected(node.error());
  return std::static_pointer_cast<Menu>(*node);
}

Json handed_back(const Context& c, const std::shared_ptr<MenuNode>& node, bool with_kind) {
  // The node is added to the table each time it is handed back, and the page receives the rid that
  // add gives.
  ResourceId rid = c.table.add(node);
  // The page receives [rid, id], with the kind name appended as a third element when with_kind is
  // set.
  Json out = Json::array({rid, node->id()});
  if (with_kind) out.push_back(menu_kind_name(node->kind()));
  return out;
}

// Native menus are descriptions: whoever shows a menu gets the new one after
// every change, so a tray or window menu a page edits follows at once.
void refresh_shown_menus(App& app, MenuState& state) {
  // Iterates a copy of the tray list, so the loop never walks the app's live list while set_menu
  // runs.
  for (const auto& [id, rid] : std::vector(app.tray_list())) {
    auto tray = app.resources().get_as<TrayIcon>(rid);
    if (!tray) continue;
    // Sets each tray's current menu again so it shows the latest description; failures are
    // ignored, and a tray with no menu is left alone.
    if (auto menu = (*tray)->menu()) (void)(*tray)->set_menu(menu);
  }
  std::map<std::string, std::shared_ptr<Menu>, std::less<>> shown;
  {
    std::lock_guard lock(state.mutex);
    shown = state.window_menus;
  }
  for (const auto& [label, menu] : shown) {
    // Labels of windows that no longer exist are skipped, though they stay in window_menus.
    if (Window* window = app.get_window(label)) (void)app.backend().set_window_menu(window->id(), menu->outline());
  }
}

// Every edit that changes a shown menu resends all shown menus before resolving null.
void finish_change(const Context& c) {
  refresh_shown_menus(c.app, c.state);
  c.call.resolve_ok(nullptr);
}

// ---------------------------------------------------------------- making objects

Result<std::shared_ptr<MenuNode>> make_node(const Context& c, MenuNodeOptions options,
                                            std::optional<ipc::CallbackId> handler) {
  // The kind is saved before options is moved into create_menu_node.
  MenuKind kind = options.kind;
  auto node = create_menu_node(c.app, std::move(options));
  // A node that could not be created returns at once, so no handler or check item is recorded for
  // it.
  if (!node) return node;
  std::lock_guard lock(c.state.mutex);
  // Records the channel under the node's menu id, the id the menu-item hook looks up when an item
  // is chosen.
  if (handler) c.state.handlers.insert_or_assign((*node)->id(), c.call.indexed_channel(*handler));
  // Check items are recorded so the hook can flip their mark when chosen.
  if (kind == MenuKind::Check) c.state.check_items.emplace((*node)->id(), *node);
  return node;
}

Result<std::optional<Image>> resolve_icon(const Context& c, const IconArg& icon) {
  // No image gives no icon, which covers native icon names and leaves the item with no pixels.
  if (!icon.image) return std::optional<Image>{};
  auto pixels = image::resolve_js_image(*icon.image, c.table);
  if (!pixels) return std::unexpected(pixels.error());
  return std::optional<Image>(*std::move(pixels));
}

// Declared ahead because make_items and make_item call each other for nested submenus.
Result<std::shared_ptr<MenuNode>> make_item(const Context& c, const Json& description, std::size_t depth);

// Submenus described inside one another; the builder recurses once per level,
// so the page's nesting is bounded here, far above any real menu.
constexpr std::size_t max_description_depth = 32;

// "items": each description made in order, `depth` levels below the top.
Result<std::vector<std::shared_ptr<MenuNode>>> make_items(const Context& c, const Json& items, std::size_t depth) {
  // A non-array is refused before depth is checked. The top list is read at depth 0 and each
  // nested "items" array one level deeper, so depths 0 to 31 are built and depth 32 fails.
  if (!items.is_array()) return std::unexpected(json::invalid_type(items, "a sequence"));
  if (depth >= max_description_depth)
    return fail("menu items nest deeper than " + std::to_string(max_description_depth) + " levels");
  std::vector<std::shared_ptr<MenuNode>> made;
  // Descriptions are made in order and the first failure ends the list with its error.
  for (const auto& description : items) {
    auto node = make_item(c, description, depth + 1);
    if (!node) return std::unexpected(node.error());
    made.push_back(*std::move(node));
  }
  return made;
}

// The members an options object or an item description may carry. Values of
// the wrong type fail the whole description.
struct Members {
  // Text members; a missing text later means the description fits no item kind.
  std::optional<std::string> id, text;
  std::optional<bool> enabled, checked;
  // The outer optional tells whether "accelerator" was given; the inner one is empty when it was
  // null.
  std::optional<std::optional<std::string>> accelerator;
  std::optional<IconArg> icon;
  // The index of the predefined kind read from "item".
  std::optional<std::size_t> predefined;
  std::optional<AboutArg> about;
  // Points into the description; the nested items are built later, by make_from.
  const Json* items = nullptr;
  // The handler id; for create it is replaced by the call's top-level "handler" argument.
  std::optional<ipc::CallbackId> handler;
  // Set whenever "item" is present and not null; make_item checks it first, so it decides the
  // Predefined kind.
  bool has_item = false;
};

// The members of an options object or item description that a reader reads;
// any of them given twice fails the whole description.
constexpr std::string_view member_names[] = {"id",   "text", "enabled", "checked", "accelerator",
                                             "icon", "item", "items",   "handler"};

// Checks every member a reader reads, so a repeated key fails even when it would otherwise be
// ignored.
Result<void> refuse_repeated_members(const Json& object) {
  for (auto name : member_names)
    if (json::repeats(object, name)) return std::unexpected(json::duplicate_field(name));
  return {};
}

Result<Members> read_members(const Json& object) {
  Members m;
  if (auto once = refuse_repeated_members(object); !once) return std::unexpected(once.error());
  // An error from json::member is turned into null here, so such a member reads as absent.
  auto at = [&](const char* key) { return json::member(object, key).value_or(nullptr); };
  auto text_of = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    const Json* v = at(key);
    if (!v || v->is_null()) return {};
    auto t = json::read_string(*v);
    if (!t) return std::unexpected(Error(std::string("`") + key + "`: " + t.error().text()));
    out = *std::move(t);
    return {};
  };
  auto flag_of = [&](const char* key, std::optional<bool>& out) -> Result<void> {
    const Json* v = at(key);
    if (!v || v->is_null()) return {};
    auto b = json::read_bool(*v);
    if (!b) return std::unexpected(Error(std::string("`") + key + "`: " + b.error().text()));
    out = *b;
    return {};
  };
  // All four readers run before any result is checked; the first failure in the order id, text,
  // enabled, checked is returned.
  for (auto step : {text_of("id", m.id), text_of("text", m.text), flag_of("enabled", m.enabled),
                    flag_of("checked", m.checked)}) {
    if (!step) return std::unexpected(step.error());
  }
  // A null accelerator is stored as given-but-empty, which make_from treats the same as absent.
  if (const Json* v = at("accelerator"); v) {
    auto a = read_accelerator_text(*v);
    if (!a) return std::unexpected(a.error());
    m.accelerator = *std::move(a);
  }
  if (const Json* v = at("icon"); v && !v->is_null()) {
    auto icon = read_icon(*v);
    if (!icon) return std::unexpected(icon.error());
    m.icon = *std::move(icon);
  }
  // A present "item" reads the predefined kind and, for "About" with metadata, the about box.
  if (const Json* v = at("item"); v && !v->is_null()) {
    auto kind = read_predefined(*v);
    if (!kind) return std::unexpected(kind.error());
    m.predefined = kind->kind;
    if (kind->about) {
      auto about = read_about(*kind->about);
      if (!about) return std::unexpected(about.error());
      m.about = *std::move(about);
    }
    m.has_item = true;
  }
  // A null "items" is treated as absent.
  if (const Json* v = at("items"); v && !v->is_null()) m.items = v;
  // A null handler is treated as absent; any other value must parse as a channel or the
  // description fails.
  if (const Json* v = at("handler"); v && !v->is_null()) {
    auto handler = ipc::parse_channel_value(*v);
    if (!handler) return std::unexpected(handler.error());
    m.handler = *handler;
  }
  return m;
}

// depth counts how far this node sits below the top list, so nested items are built one level
// deeper.
Result<std::shared_ptr<MenuNode>> make_from(const Context& c, MenuKind kind, const Members& m, std::size_t depth = 0) {
  MenuNodeOptions options;
  options.kind = kind;
  options.id = m.id;
  // A missing text gives "", which create allows; make_item refuses a description with no text
  // before it gets here.
  options.text = m.text.value_or("");
  options.enabled = m.enabled.value_or(true);
  // Only a Check item can start checked; "checked" on any other kind is ignored.
  options.checked = kind == MenuKind::Check && m.checked.value_or(false);
  // Only these three kinds take a shortcut, and a shortcut on any other kind is dropped without
  // being parsed. A text the parser refuses fails the item.
  if (kind == MenuKind::MenuItem || kind == MenuKind::Check || kind == MenuKind::Icon) {
    auto accelerator = parse_optional_accelerator(m.accelerator.value_or(std::nullopt));
    if (!accelerator) return std::unexpected(accelerator.error());
    options.accelerator = *std::move(accelerator);
  }
  // Only Icon and Submenu kinds take an icon, and it is resolved against the calling web view's
  // table here.
  if ((kind == MenuKind::Icon || kind == MenuKind::Submenu) && m.icon) {
    auto pixels = resolve_icon(c, *m.icon);
    if (!pixels) return std::unexpected(pixels.error());
    options.icon = *std::move(pixels);
  }
  if (kind == MenuKind::Predefined) {
    if (!m.predefined) return fail("a predefined menu item needs its `item` kind");
    // The index must be below 17; it comes from read_predefined or from a name in create_default's
    // fixed list.
    options.predefined = std::string(predefined_kinds[*m.predefined]);
    // Predefined items always drop any given id and are always enabled, whatever the description
    // says.
    options.id.reset();
    options.enabled = true;
    // A given text replaces the kind's default text, so {"item": "Copy", "text": "Duplicate"} is
    // shown as "Duplicate".
    options.text = m.text.value_or(std::string(predefined_texts[*m.predefined]));
    if (m.about) {
      options.about = m.about->metadata;
      // The about icon is resolved here, now that the table is at hand.
      if (m.about->icon) {
        auto pixels = resolve_icon(c, *m.about->icon);
        if (!pixels) return std::unexpected(pixels.error());
        options.about->icon = *std::move(pixels);
      }
    }
  }
  // Only Menu and Submenu kinds build nested items; "items" on any other kind is ignored.
  if ((kind == MenuKind::Menu || kind == MenuKind::Submenu) && m.items) {
    auto items = make_items(c, *m.items, depth);
    if (!items) return std::unexpected(items.error());
    options.items = *std::move(items);
  }
  // Predefined items and top-level menus get no handler channel, even when one was given.
  return make_node(c, std::move(options), kind == MenuKind::Predefined || kind == MenuKind::Menu ? std::nullopt : m.handler);
}

Result<std::shared_ptr<MenuNode>> make_item(const Context& c, const Json& description, std::size_t depth) {
  const auto no_variant = [] { return fail("data did not match any variant of untagged enum MenuItemPayloadKind"); };
  // An array is a reference to an existing node by [rid, kind]; nothing new is made.
  if (description.is_array()) {
    auto ref = read_menu_ref(description);
    // A malformed reference gives the generic no-variant text, and its own error is dropped.
    if (!ref) return no_variant();
    return lookup(c.table, *ref);
  }
  if (!description.is_object()) return no_variant();
  auto members = read_members(description);
  // A duplicate keeps its own error; any other member error becomes the no-variant failure.
  if (!members && json::is_duplicate_field(members.error())) return std::unexpected(members.error());
  if (!members) return no_variant();
  const Members& m = *members;
  auto has = [&](const char* key) { return json::member(description, key).value_or(nullptr) != nullptr; };
  // The kind is chosen by the first rule that fits: item gives Predefined, a missing text fails,
  // then checked, icon, items, and finally a plain item.
  if (m.has_item) return make_from(c, MenuKind::Predefined, m, depth);
  if (!m.text) return no_variant();
  // m.checked is engaged even for false, so {"text": "x", "checked": false} still makes a Check
  // item.
  if (has("checked") && m.checked) return make_from(c, MenuKind::Check, m, depth);
  if (m.icon) return make_from(c, MenuKind::Icon, m, depth);
  if (m.items) return make_from(c, MenuKind::Submenu, m, depth);
  return make_from(c, MenuKind::MenuItem, m, depth);
}

// ---------------------------------------------------------------- commands

void create(const Context& c) {
  // The kind is given explicitly here, so the description rules of make_item do not pick it.
  auto kind = c.call.args.required("kind", read_kind);
  if (reject_on(c, kind)) return;
  auto options = c.call.args.optional("options", read_any);
  if (reject_on(c, options)) return;
  auto handler = c.call.args.optional("handler", ipc::parse_channel_value);
  if (reject_on(c, handler)) return;
  // Absent options become an empty object, so {"kind": "MenuItem"} makes an item with empty text.
  Json object = options->value_or(Json::object());
  // Non-object options are refused and reported as an invalid "options" argument.
  if (!object.is_object()) return c.call.reject(c.call.args.invalid("options", json::invalid_type(object, "struct NewOptions").text()).text());
  auto members = read_members(object);
  if (!members) return c.call.reject(c.call.args.invalid("options", members.error().text()).text());
  // The call's top-level handler always replaces any handler inside options, and an absent one
  // clears it.
  members->handler = *handler;
  auto node = make_from(c, *kind, *members);
  if (reject_on(c, node)) return;
  // The new node is returned as [rid, id], without its kind.
  c.call.resolve_ok(handed_back(c, *node, false));
}

Result<std::vector<std::shared_ptr<MenuNode>>> read_items(const Context& c) {
  // Each element of "items" must be a [rid, kind] pair.
  auto refs = c.call.args.required("items", [](const Json& v) { return json::read_sequence(v, read_menu_ref); });
  if (!refs) return std::unexpected(refs.error());
  std::vector<std::shared_ptr<MenuNode>> nodes;
  for (const auto& ref : *refs) {
    // The first reference that fails lookup rejects the whole call, and no item is inserted.
    auto node = lookup(c.table, ref);
    if (!node) return std::unexpected(node.error());
    nodes.push_back(*std::move(node));
  }
  return nodes;
}

// append passes the largest size_t, prepend passes 0, and insert reads "position"; items are read
// before position, so bad items are reported first.
void add_items(const Context& c, std::optional<std::size_t> fixed_position) {
  auto menu = target_menu(c);
  if (reject_on(c, menu)) return;
  auto items = read_items(c);
  if (reject_on(c, items)) return;
  std::size_t position = fixed_position.value_or(0);
  if (!fixed_position) {
    auto at = c.call.args.required("position", json::read_integer<std::size_t>);
    if (reject_on(c, at)) return;
    position = *at;
  }
  // The menu's insert can itself refuse, and its error rejects the call without refreshing the
  // shown menus.
  if (reject_on(c, (*menu)->insert(position, *items))) return;
  finish_change(c);
}

void remove(const Context& c) {
  auto menu = target_menu(c);
  if (reject_on(c, menu)) return;
  auto ref = c.call.args.required("item", read_menu_ref);
  if (reject_on(c, ref)) return;
  auto node = lookup(c.table, *ref);
  if (reject_on(c, node)) return;
  // The menu's remove can itself refuse, and its error rejects the call without refreshing the
  // shown menus.
  if (reject_on(c, (*menu)->remove(*node))) return;
  finish_change(c);
}

void remove_at(const Context& c) {
  auto menu = target_menu(c);
  if (reject_on(c, menu)) return;
  auto position = c.call.args.required("position", json::read_integer<std::size_t>);
  if (reject_on(c, position)) return;
  auto node = (*menu)->remove_at(*position);
  // A position that removes nothing resolves null and skips the refresh.
  if (!node) return c.call.resolve_ok(nullptr);
  refresh_shown_menus(c.app, c.state);
  // The removed node is handed back with a new rid and its kind.
  c.call.resolve_ok(handed_back(c, node, true));
}

void items(const Context& c) {
  auto menu = target_menu(c);
  if (reject_on(c, menu)) return;
  Json out = Json::array();
  // Each child is added to the table again and returned with its kind.
  for (const auto& node : (*menu)->items()) out.push_back(handed_back(c, node, true));
  c.call.resolve_ok(out);
}

void get(const Context& c) {
  auto menu = target_menu(c);
  if (reject_on(c, menu)) return;
  auto id = c.call.args.required("id", json::read_string);
  if (reject_on(c, id)) return;
  // A menu with no node of that id resolves null.
  auto node = (*menu)->get(*id);
  c.call.resolve_ok(node ? handed_back(c, node, true) : Json(nullptr));
}

// "window" names a window exactly; absent, null or unknown: the calling one.
Window* window_arg(const Context& c, bool& failed) {
  auto label = c.call.args.optional("window", json::read_string);
  failed = !label;
  if (failed) {
    c.call.reject(label.error().text());
    return nullptr;
  }
  // A given label that matches no window falls back to the calling window, so it is not reported.
  Window* window = *label ? c.app.get_window(**label) : nullptr;
  if (!window) window = c.app.get_window(c.call.window_label);
  return window;
}

Result<platform::MenuPosition> read_position(const Json& value) {
  const auto no_variant = [] { return fail(json::untagged_enum("Position").text()); };
  // Exactly one key, "Physical" or "Logical", with a point inside it, as {"Logical": {"x": 10,
  // "y": 20}}.
  if (!value.is_object() || value.size() != 1) return no_variant();
  platform::MenuPosition at;
  const std::string& unit = value.begin().key();
  if (unit == "Physical") at.unit = platform::MenuPosition::Unit::Physical;
  else if (unit == "Logical") at.unit = platform::MenuPosition::Unit::Logical;
  else return no_variant();
  const Json& point = value.begin().value();
  auto found_x = json::member(point, "x");
  auto found_y = json::member(point, "y");
  if (!found_x) return std::unexpected(found_x.error());
  if (!found_y) return std::unexpected(found_y.error());
  const Json *x = *found_x, *y = *found_y;
  // A point with x or y missing or not a number is the no-variant failure too.
  if (!x || !y || !x->is_number() || !y->is_number()) return no_variant();
  at.x = x->get<double>();
  at.y = y->get<double>();
  return at;
}

void popup(const Context& c) {
  auto menu = target_menu(c);
  if (reject_on(c, menu)) return;
  bool failed = false;
  Window* window = window_arg(c, failed);
  if (failed) return;
  // The menu, window and position are each read, in that order, before a missing window is
  // reported.
  auto at = c.call.args.optional("at", read_position);
  if (reject_on(c, at)) return;
  if (!window) return c.call.reject("window not found");
  // An absent position is passed on as an empty optional; a backend failure rejects the call.
  if (reject_on(c, c.app.backend().popup_menu(window->id(), (*menu)->outline(), *at))) return;
  c.call.resolve_ok(nullptr);
}

void create_default(const Context& c) {
  // Makes one predefined item by name, and for "About" fills the about box from the package name
  // and version.
  auto predefined = [&](std::string_view kind) -> Result<std::shared_ptr<MenuNode>> {
    Members m;
    // Every name passed below is in predefined_kinds; a name not in it would give index 17.
    m.predefined = std::find(std::begin(predefined_kinds), std::end(predefined_kinds), kind) - std::begin(predefined_kinds);
    if (kind == "About") {
      // The application's own about box: its package name and version.
      AboutArg about;
      about.metadata.name = c.app.package_info().name;
      about.metadata.version = to_string(c.app.package_info().version);
      m.about = std::move(about);
    }
    return make_from(c, MenuKind::Predefined, m);
  };
  // Makes a submenu of predefined items, with no handler channel.
  auto submenu = [&](std::string text, std::optional<std::string> id,
                     std::initializer_list<std::string_view> kinds) -> Result<std::shared_ptr<MenuNode>> {
    MenuNodeOptions options;
    options.kind = MenuKind::Submenu;
    options.id = std::move(id);
    options.text = std::move(text);
    for (auto kind : kinds) {
      auto item = predefined(kind);
      // The first item that fails ends the submenu with its error.
      if (!item) return item;
      options.items.push_back(*std::move(item));
    }
    return make_node(c, std::move(options), std::nullopt);
  };
  // All four submenus are built before any is checked, then the first failure rejects the call.
  std::vector<Result<std::shared_ptr<MenuNode>>> parts;
  parts.push_back(submenu("File", std::nullopt, {"CloseWindow", "Quit"}));
  parts.push_back(submenu("Edit", std::nullopt, {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}));
  // The Window and Help submenus carry fixed ids.
  parts.push_back(submenu("Window", "__sorvik_window_menu__", {"Minimize", "Maximize", "CloseWindow"}));
  parts.push_back(submenu("Help", "__sorvik_help_menu__", {"About"}));
  MenuNodeOptions options;
  options.kind = MenuKind::Menu;
  for (auto& part : parts) {
    if (reject_on(c, part)) return;
    options.items.push_back(*std::move(part));
  }
  // The top menu has no handler and is returned as [rid, id].
  auto menu = make_node(c, std::move(options), std::nullopt);
  if (reject_on(c, menu)) return;
  c.call.resolve_ok(handed_back(c, *menu, false));
}

void set_as_window_menu(const Context& c) {
  // Only a top-level Menu may be set on a window.
  auto menu = rid_menu(c);
  if (reject_on(c, menu)) return;
  bool failed = false;
  Window* window = window_arg(c, failed);
  if (failed) return;
  if (!window) return c.call.reject("window not found");
  // The backend is told first, so a backend failure leaves window_menus unchanged.
  if (reject_on(c, c.app.backend().set_window_menu(window->id(), (*menu)->outline()))) return;
  std::shared_ptr<Menu> previous;
  {
    std::lock_guard lock(c.state.mutex);
    auto& slot = c.state.window_menus[window->label()];
    // exchange records the new menu and gives the window's previous one, or null if there was
    // none.
    previous = std::exchange(slot, *menu);
  }
  // The previous menu, if any, is handed back with a new rid and without its kind.
  c.call.resolve_ok(previous ? handed_back(c, previous, false) : Json(nullptr));
}

void set_as_app_menu(const Context& c) {
  auto menu = rid_menu(c);
  if (reject_on(c, menu)) return;
  std::shared_ptr<Menu> previous;
  {
    std::lock_guard lock(c.state.mutex);
    // The previous app menu is kept so windows still showing it can be told apart from windows
    // with their own menus.
    previous = std::exchange(c.state.app_menu, *menu);
  }
  for (Window* window : c.app.windows()) {
    bool takes_it = false;
    {
      std::lock_guard lock(c.state.mutex);
      auto& slot = c.state.window_menus[window->label()];
      // A window takes the new app menu if it has none or still shows the previous app menu; a
      // window given its own menu keeps it.
      takes_it = !slot || slot == previous;
      if (takes_it) slot = *menu;
    }
    // Backend failures are ignored for each window, and the slot is already updated.
    if (takes_it) (void)c.app.backend().set_window_menu(window->id(), (*menu)->outline());
  }
  c.call.resolve_ok(previous ? handed_back(c, previous, false) : Json(nullptr));
}

// Predefined items have readable and settable text.
constexpr auto text_kinds = {MenuKind::MenuItem, MenuKind::Predefined, MenuKind::Submenu, MenuKind::Check,
                             MenuKind::Icon};
// Predefined items are left out, so their enabled state cannot be read or changed here.
constexpr auto enabled_kinds = {MenuKind::MenuItem, MenuKind::Submenu, MenuKind::Check, MenuKind::Icon};

void text(const Context& c) {
  auto node = target(c, text_kinds);
  if (reject_on(c, node)) return;
  c.call.resolve_ok((*node)->text());
}

void set_text(const Context& c) {
  auto node = target(c, text_kinds);
  if (reject_on(c, node)) return;
  auto text = c.call.args.required("text", json::read_string);
  if (reject_on(c, text)) return;
  (*node)->set_text(*std::move(text));
  // Ends like the other edits: the shown menus are resent and the call resolves null.
  finish_change(c);
}

void is_enabled(const Context& c) {
  auto node = target(c, enabled_kinds);
  if (reject_on(c, node)) return;
  c.call.resolve_ok((*node)->enabled());
}

void set_enabled(const Context& c) {
  auto node = target(c, enabled_kinds);
  if (reject_on(c, node)) return;
  auto enabled = c.call.args.required("enabled", json::read_bool);
  if (reject_on(c, enabled)) return;
  (*node)->set_enabled(*enabled);
  // Ends like the other edits: the shown menus are resent and the call resolves null.
  finish_change(c);
}

void set_accelerator(const Context& c) {
  auto node = target(c, {MenuKind::MenuItem, MenuKind::Check, MenuKind::Icon});
  if (reject_on(c, node)) return;
  auto text = c.call.args.optional("accelerator", read_accelerator_text);
  if (reject_on(c, text)) return;
  // An absent or null accelerator clears the shortcut; a text the parser refuses rejects the call
  // and changes nothing.
  auto accelerator = parse_optional_accelerator(text->value_or(std::nullopt));
  if (reject_on(c, accelerator)) return;
  (*node)->set_accelerator(*std::move(accelerator));
  finish_change(c);
}

Result<std::shared_ptr<MenuNode>> check_item(const Context& c) {
  auto rid = c.call.args.required("rid", json::read_integer<ResourceId>);
  if (!rid) return std::unexpected(rid.error());
  // Only nodes whose kind is Check can be found here.
  return lookup(c.table, MenuRef{*rid, MenuKind::Check});
}

void is_checked(const Context& c) {
  auto node = check_item(c);
  if (reject_on(c, node)) return;
  c.call.resolve_ok((*node)->checked());
}

void set_checked(const Context& c) {
  auto node = check_item(c);
  if (reject_on(c, node)) return;
  auto checked = c.call.args.required("checked", json::read_bool);
  if (reject_on(c, checked)) return;
  (*node)->set_checked(*checked);
  // Ends like the other edits: the shown menus are resent and the call resolves null.
  finish_change(c);
}

void set_icon(const Context& c) {
  auto node = target(c, {MenuKind::Submenu, MenuKind::Icon});
  if (reject_on(c, node)) return;
  auto icon = c.call.args.optional("icon", read_icon);
  if (reject_on(c, icon)) return;
  std::optional<Image> pixels;
  // An absent or null icon, or a native icon name, leaves pixels empty, so set_icon clears the
  // icon.
  if (*icon) {
    auto resolved = resolve_icon(c, **icon);  // checked first: a refused icon changes nothing
    if (reject_on(c, resolved)) return;
    pixels = *std::move(resolved);
  }
  (*node)->set_icon(std::move(pixels));
  finish_change(c);
}

// Menu roles of another desktop: the id must be a number, nothing more.
void accept_rid(const Context& c) {
  // Only checks that "rid" is an integer; the rid is never looked up.
  auto rid = c.call.args.required("rid", json::read_integer<ResourceId>);
  if (reject_on(c, rid)) return;
  c.call.resolve_ok(nullptr);
}

class MenuPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }

  // The hook holds a weak pointer, so once the plugin's state is gone the hook does nothing.
  Result<void> initialize(App& app, const nlohmann::ordered_json*) override {
    // A page's handler hears a chosen item before the application's menu
    // listeners (the shell's among them) do.
    std::weak_ptr<MenuState> weak = state_;
    app.tray_registry().set_menu_item_hook([weak](App&, const MenuEvent& event) {
      auto state = weak.lock();
      if (!state) return;
      std::optional<ipc::Channel> channel;
      std::vector<std::shared_ptr<MenuNode>> checks;
      {
        std::lock_guard lock(state->mutex);
        // The channel and the live check nodes are copied under the lock, and are acted on after
        // it is released.
        if (auto found = state->handlers.find(event.id); found != state->handlers.end()) channel = found->second;
        auto [begin, end] = state->check_items.equal_range(event.id);
        for (auto it = begin; it != end; ++it) {
          if (auto node = it->second.lock()) checks.push_back(std::move(node));
        }
      }
      // A check item flips its own mark before its event goes out.
      for (const auto& node : checks) node->set_checked(!node->checked());
      // Sends the chosen item's id, serialized as a JSON string, to the page's handler.
      if (channel) channel->send_json(Json(event.id).dump());
    });
    return {};
  }

  bool invoke(CommandInvocation& call) override {
    using Handler = void (*)(const Context&);
    // Each command name is paired with a function taking a Context; append, prepend and insert
    // share add_items.
    static constexpr std::pair<std::string_view, Handler> commands[] = {
        {"new", create},
        {"append", [](const Context& c) { add_items(c, static_cast<std::size_t>(-1)); }},
        {"prepend", [](const Context& c) { add_items(c, std::size_t{0}); }},
        {"insert", [](const Context& c) { add_items(c, std::nullopt); }},
        {"remove", remove},
        {"remove_at", remove_at},
        {"items", items},
        {"get", get},
        {"popup", popup},
        {"create_default", create_default},
        {"set_as_app_menu", set_as_app_menu},
        {"set_as_window_menu", set_as_window_menu},
        {"text", text},
        {"set_text", set_text},
        {"is_enabled", is_enabled},
        {"set_enabled", set_enabled},
        {"set_accelerator", set_accelerator},
        {"is_checked", is_checked},
        {"set_checked", set_checked},
        {"set_icon", set_icon},
        {"set_as_windows_menu_for_nsapp", accept_rid},
        {"set_as_help_menu_for_nsapp", accept_rid},
    };
    for (const auto& [command, handler] : commands) {
      if (call.command != command) continue;
      App* app = call.host.app();
      Webview* view = app ? app->get_webview(call.webview_label) : nullptr;
      // Every menu command needs the calling web view, and the call is claimed (true) even when it
      // is rejected here.
      if (!view) return call.reject("failed to acquire webview reference"), true;
      // The Context is built fresh for each call from the app, the web view's table and the shared
      // state.
      handler(Context{call, *app, view->resources(), *state_});
      return true;
    }
    return false;
  }

 private:
  // Held through a shared pointer so the menu-item hook can keep a weak reference to it.
  std::shared_ptr<MenuState> state_ = std::make_shared<MenuState>();
};

}  // namespace

// Each call makes a new plugin with its own menu state.
std::unique_ptr<Plugin> make_menu_plugin() { return std::make_unique<MenuPlugin>(); }

}  // namespace sorvik::services::menu
