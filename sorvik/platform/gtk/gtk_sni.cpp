// The StatusNotifierItem protocol and the dbusmenu layout spoken with GDBus
// directly: the tray menu already travels as a description, which maps onto
// the layout one node per entry, so no second menu model is needed.
#include "sorvik/platform/gtk/gtk_sni.hpp"

#include "sorvik/platform/gtk/gtk_menu.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace sorvik::platform::gtk {
namespace {

// The watcher's bus name; the same string also serves as its interface name for
// RegisterStatusNotifierItem, for the property read and for the signal subscription.
constexpr char watcher_name[] = "org.kde.StatusNotifierWatcher";
constexpr char watcher_path[] = "/StatusNotifierWatcher";
constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char item_path[] = "/StatusNotifierItem";
constexpr char menu_interface[] = "com.canonical.dbusmenu";
// The menu's object path, which the item also reports through its Menu property so a panel knows
// where to ask for the layout.
constexpr char menu_path[] = "/MenuBar";
constexpr char launcher_interface[] = "com.canonical.Unity.LauncherEntry";

// Introspection data for the item; every property is read-only, and GDBus checks incoming calls
// against it before dispatching them to item_vtable.
constexpr char item_xml[] = R"xml(<node><interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface></node>)xml";

// Introspection data for the dbusmenu object served by menu_vtable; its signatures fix the shapes
// that GetLayout, GetGroupProperties and EventGroup must return.
constexpr char menu_xml[] = R"xml(<node><interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
    <arg type="as" name="propertyNames" direction="in"/><arg type="u" name="revision" direction="out"/>
    <arg type="(ia{sv}av)" name="layout" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
    <arg type="a(ia{sv})" name="properties" direction="out"/></method>
  <method name="GetProperty"><arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
    <arg type="v" name="value" direction="out"/></method>
  <method name="Event"><arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
    <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
    <arg type="ai" name="idErrors" direction="out"/></method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/></signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  <signal name="ItemActivationRequested"><arg type="i" name="id"/><arg type="u" name="timestamp"/></signal>
</interface></node>)xml";

// The returned interface info points into the parsed node, which is why the node is never
// unreffed.
GDBusInterfaceInfo* interface_info(const char* xml, const char* name) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);  // kept for the process
  return g_dbus_node_info_lookup_interface(node, name);
}

GDBusInterfaceInfo* item_info() {
  // A function-local static, so each XML description is parsed once, on first use, and then shared
  // by every connection that registers the object.
  static GDBusInterfaceInfo* info = interface_info(item_xml, item_interface);
  return info;
}

GDBusInterfaceInfo* menu_info() {
  static GDBusInterfaceInfo* info = interface_info(menu_xml, menu_interface);
  return info;
}

// A question to the watcher, answered for the watcher it was asked of only.
struct HostQuestion {
  // The SessionBus that sent the question; on_host_read only follows this pointer after ruling out
  // cancellation, which means the bus was destroyed.
  SessionBus* bus;
  // The watcher_generation_ at the time of asking; an answer whose generation no longer matches is
  // dropped.
  unsigned generation;
};

// g_error_matches gives false for a null error, so a successful result never counts as cancelled.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The panel's pixmaps: ARGB32 in network byte order, from our RGBA rows.
GVariant* pixmaps(const std::optional<Image>& icon) {
  // An empty array is still a valid pixmap list; hosts take it to mean no pixmap.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Without an icon, or when pixels_fit rejects it, the list stays empty.
  if (icon && pixels_fit(*icon)) {
    std::vector<guint8> argb(icon->pixels.size());
    // Each 4-byte pixel moves alpha to the front: RGBA bytes {10, 20, 30, 255} become {255, 10,
    // 20, 30}. The i + 3 bound stops at the last whole pixel, so trailing bytes of a partial pixel
    // stay zero.
    for (std::size_t i = 0; i + 3 < argb.size(); i += 4) {
      argb[i] = icon->pixels[i + 3];
      argb[i + 1] = icon->pixels[i];
      argb[i + 2] = icon->pixels[i + 1];
      argb[i + 3] = icon->pixels[i + 2];
    }
    // The bytes are copied into the variant, so argb can go when the function returns.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon->width), static_cast<gint32>(icon->height), bytes);
  }
  return g_variant_builder_end(&list);
}

// A menu item's icon as PNG bytes, which is what dbusmenu carries.
std::optional<std::vector<guint8>> png_of(const Image& image) {
  if (!pixels_fit(image)) return std::nullopt;
  // g_bytes_new copies the pixels, and the pixbuf keeps its own reference, so unreffing the bytes
  // right after is fine.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  // Treated as tightly packed 8-bit RGBA: a 16×16 icon has a rowstride of 64 and 1024 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width) * 4);
  g_bytes_unref(bytes);
  gchar* buffer = nullptr;
  gsize size = 0;
  // If encoding fails, png_of returns nothing, and node_properties then leaves icon-data out.
  bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!saved) return std::nullopt;
  std::vector<guint8> png(buffer, buffer + size);
  g_free(buffer);
  return png;
}

// dbusmenu's shortcut: one list of modifier names and the key's name.
GVariant* shortcut_of(const Shortcut& shortcut) {
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  // The modifiers come out in this table's order, whatever order was pressed; Control+Shift with
  // key s gives [["Control","Shift","s"]].
  const std::pair<GdkModifierType, const char*> names[] = {
      {GDK_CONTROL_MASK, "Control"}, {GDK_MOD1_MASK, "Alt"}, {GDK_SHIFT_MASK, "Shift"}, {GDK_SUPER_MASK, "Super"}};
  for (const auto& [mask, name] : names) {
    if (shortcut.modifiers & mask) g_variant_builder_add(&keys, "s", name);
  }
  const char* key = gdk_keyval_name(shortcut.key);
  // gdk_keyval_name returns null for a keyval it does not know; the chord then ends in an empty
  // name.
  g_variant_builder_add(&keys, "s", key ? key : "");
  GVariantBuilder list;
  // dbusmenu's shortcut is a list of chords; this one always holds exactly one.
  g_variant_builder_init(&list, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&list, g_variant_builder_end(&keys));
  return g_variant_builder_end(&list);
}

}  // namespace

// ---------------------------------------------------------------- session bus

SessionBus::SessionBus(std::function<void()> changed)
    : changed_(std::move(changed)), cancellable_(adopt(g_cancellable_new())) {}

// Cancelling first makes pending connect and host-read callbacks finish as cancelled, so they
// return before touching this object.
SessionBus::~SessionBus() {
  g_cancellable_cancel(cancellable_.get());
  if (watch_) g_bus_unwatch_name(watch_);
  if (connection_) {
    if (watcher_signals_) g_dbus_connection_signal_unsubscribe(connection_.get(), watcher_signals_);
    if (closed_handler_) g_signal_handler_disconnect(connection_.get(), closed_handler_);
    // Starts sending any queued launcher Update signals without waiting for the flush to finish.
    g_dbus_connection_flush(connection_.get(), nullptr, nullptr, nullptr);  // the last counts, without waiting
  }
}

void SessionBus::start() {
  // start() is idempotent; a second call neither re-reads the environment nor opens another
  // connection.
  if (started_) return;
  started_ = true;
  // An explicit session bus address wins. Otherwise the conventional runtime-directory socket is
  // used, but only if it exists.
  if (const char* env = g_getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address_ = env;
  } else if (const char* runtime = g_getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    if (g_file_test(socket.c_str(), G_FILE_TEST_EXISTS)) {
      // The path is escaped because characters that are special in D-Bus addresses may occur in
      // it.
      GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
      address_ = std::string("unix:path=") + escaped.get();
    }
  }
  // With no address the bus is Absent straight away, changed_ is not called, and later launcher
  // counts are dropped.
  if (address_.empty()) {
    state_ = State::Absent;
    return;
  }
  // The MESSAGE_BUS flag makes GDBus perform the bus handshake. `this` goes in as the callback
  // data, which the destructor's cancellation keeps from being used after it is gone.
  g_dbus_connection_new_for_address(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_.get(), on_connected, this);
}

void SessionBus::on_connected(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  // On cancellation `data` may already be freed, so the cast waits until cancellation is ruled
  // out.
  if (cancelled(error)) {
    g_error_free(error);
    return;  // the bus object is gone
  }
  auto* self = static_cast<SessionBus*>(data);
  // A failed connection is final: the queued counts can never be sent, so they are discarded along
  // with the attempt.
  if (!connection) {
    g_error_free(error);
    self->state_ = State::Absent;
    self->pending_counts_.clear();
    self->changed_();
    return;
  }
  // adopt takes over the reference the finish call returned.
  self->connection_ = adopt(connection);
  self->closed_handler_ = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
  // Counts queued while connecting go out now, one per app id, each with its latest value.
  for (auto& [app_id, count] : self->pending_counts_) self->emit_launcher_count(app_id, count);
  self->pending_counts_.clear();
  // Listens to every signal the watcher sends from its path; on_watcher_signal picks out host
  // registration and unregistration.
  self->watcher_signals_ = g_dbus_connection_signal_subscribe(connection, watcher_name, watcher_name, nullptr,
                                                               watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                               on_watcher_signal, self, nullptr);
  // GLib reports the watcher's presence or absence soon after the watch starts, so set_watcher
  // runs at least once and moves the state on from there.
  self->watch_ = g_bus_watch_name_on_connection(
      connection, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer me) { static_cast<SessionBus*>(me)->set_watcher(true); },
      [](GDBusConnection*, const gchar*, gpointer me) { static_cast<SessionBus*>(me)->set_watcher(false); }, self,
      nullptr);
}

// After a close, set_watcher and watcher signals see Absent and do nothing, so the bus stays
// Absent.
void SessionBus::on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
  auto* self = static_cast<SessionBus*>(data);
  self->state_ = State::Absent;
  self->watcher_present_ = false;
  self->changed_();
}

void SessionBus::set_watcher(bool present) {
  // A closed or never-opened bus ignores watcher changes.
  if (state_ == State::Absent) return;
  // Bumping the generation makes any host read still in flight for the previous watcher stale.
  ++watcher_generation_;
  watcher_present_ = present;
  // A new watcher starts out with no host until its own read answers.
  host_registered_ = false;
  // With a watcher present, the state stays as it is and changed_ waits for on_host_read; without
  // one, the bus is Ready at once and reports it.
  if (present) return read_host();
  state_ = State::Ready;
  changed_();
}

// Properties.Get with a 2000 ms timeout; the HostQuestion is heap-allocated here and freed by
// on_host_read on every path.
void SessionBus::read_host() {
  g_dbus_connection_call(connection_.get(), watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, cancellable_.get(), on_host_read,
                         new HostQuestion{this, watcher_generation_});
}

void SessionBus::on_host_read(GObject* source, GAsyncResult* result, gpointer data) {
  // unique_ptr frees the question on every return, including the cancelled one.
  std::unique_ptr<HostQuestion> asked(static_cast<HostQuestion*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Cancellation means the SessionBus was destroyed, so asked->bus must not be followed.
  if (cancelled(error)) {
    g_error_free(error);
    return;  // the bus object is gone
  }
  SessionBus* self = asked->bus;
  // A watcher that cannot say is trusted to show its items, as before it was asked.
  bool registered = true;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A reply that is not a boolean leaves the default of true.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) registered = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  // Stale answers are dropped. For example, if a read is asked at generation 3 and the watcher
  // vanishes (generation 4) before the reply, the reply changes nothing.
  if (asked->generation != self->watcher_generation_ || self->state_ == State::Absent || !self->watcher_present_)
    return;
  self->host_registered_ = registered;
  self->state_ = State::Ready;
  // Also when a new watcher replaces the old one: items register again.
  self->changed_();
}

// Runs for any signal the watcher emits on its path; other signals fall through untouched.
void SessionBus::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                   GVariant*, gpointer data) {
  auto* self = static_cast<SessionBus*>(data);
  // Signals arriving after a close, or while no watcher is known, are ignored.
  if (self->state_ == State::Absent || !self->watcher_present_) return;
  std::string_view name = signal;
  if (name == "StatusNotifierHostRegistered") {
    // A repeated registration signal does not notify twice.
    if (self->host_registered_) return;
    self->host_registered_ = true;
    // If the state is not yet Ready, the host read still in flight sets it and notifies instead.
    if (self->state_ == State::Ready) self->changed_();
  } else if (name == "StatusNotifierHostUnregistered") {
    // Another host may still be there: the watcher knows.
    ++self->watcher_generation_;
    // The bump discards any earlier read still pending, so only this fresh answer decides whether
    // a host remains.
    self->read_host();
  }
}

// Counts sent before the connection exists are queued per app id, and a later value replaces an
// earlier one: 3 then 5 sends only 5.
void SessionBus::send_launcher_count(std::string_view app_id, std::optional<std::int64_t> count) {
  // Once Absent the bus never connects, so counts are dropped rather than queued.
  if (state_ == State::Absent) return;
  if (!connection_) {
    pending_counts_[std::string(app_id)] = count;
    return;
  }
  emit_launcher_count(std::string(app_id), count);
}

void SessionBus::emit_launcher_count(const std::string& app_id, std::optional<std::int64_t> count) {
  std::string uri = "application://" + app_id + ".desktop";
  std::string path = "/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri.c_str()));
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // A launcher shows no badge for nothing or for zero.
  g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  // nullopt sends count 0 with visible false; -2 sends count -2, also with visible false; 4 sends
  // 4 with visible true.
  g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count && *count > 0));
  // A null destination broadcasts the signal to every launcher listening on the bus.
  g_dbus_connection_emit_signal(connection_.get(), nullptr, path.c_str(), launcher_interface, "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &properties), nullptr);
}

// ---------------------------------------------------------------- item

struct SniItem::State {
  // The bus address this item's own connection is opened on.
  std::string address;
  // Sets this item's bus name apart from other items of the same process.
  unsigned serial = 0;
  Look look;
  Handlers handlers;
  // Cancelled in ~SniItem, so the connect, registration and name callbacks still pending return
  // without touching the freed State.
  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  // Null until on_item_connected succeeds; emit checks it, so setters called before then only
  // update the look.
  GObjectPtr<GDBusConnection> connection;
  std::string bus_name;
  // Registration ids; zero means not registered, and the destructor only unregisters non-zero ids.
  guint item_object = 0;
  guint menu_object = 0;
  // Name-ownership id from g_bus_own_name_on_connection; zero until the connection is up.
  guint own = 0;
  // True only after the watcher accepted the registration.
  bool registered = false;
  // Ensures the registered handler hears at most one answer, whichever of success, rejection or
  // name loss comes first.
  bool answered = false;

  // The exported layout: node 0 is the root, every entry a node numbered in
  // depth-first order.
  struct Node {
    // Points into look.menu, so these pointers are valid only until the menu is replaced; set_menu
    // renumbers right after replacing it. The root's entry is null.
    const MenuEntry* entry = nullptr;
    // The dbusmenu ids of this node's children, in menu order.
    std::vector<gint32> children;
  };
  // A node's index is its dbusmenu id.
  std::vector<Node> nodes;
  // Reported with every layout, and bumped on each set_menu so hosts can tell stale layouts apart.
  guint32 revision = 1;

  // For a menu [A, Sub[B, C], D], A=1, Sub=2, B=3, C=4, D=5; the root's children are {1, 2, 5} and
  // Sub's are {3, 4}.
  void number_menu() {
    nodes.assign(1, Node{});
    if (look.menu) add_children(0, look.menu->entries);
  }
  void add_children(std::size_t parent, const std::vector<MenuEntry>& entries) {
    for (const auto& entry : entries) {
      // Taken before push_back, so the number is the new node's index.
      auto number = static_cast<gint32>(nodes.size());
      nodes.push_back(Node{&entry, {}});
      // The parent is looked up by index after push_back, because push_back may reallocate and a
      // reference taken earlier would dangle.
      nodes[parent].children.push_back(number);
      if (entry.kind == MenuEntry::Kind::Submenu) add_children(static_cast<std::size_t>(number), entry.children);
    }
  }
  // Negative or out-of-range ids give null, which callers turn into an error or skip.
  const Node* node(gint32 id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= nodes.size()) return nullptr;
    return &nodes[static_cast<std::size_t>(id)];
  }

  // registered and answered are set before the handler runs, so the item reads consistently even
  // from inside the handler.
  void answer(bool accepted) {
    if (answered) return;
    answered = true;
    registered = accepted;
    auto report = handlers.registered;  // may end this item
    if (report) report(accepted);
  }

  // Without a connection, the floating parameters are sunk and released so they do not leak; with
  // one, emit_signal consumes them.
  void emit(const char* interface, const char* path, const char* signal, GVariant* parameters = nullptr) {
    if (!connection) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return;
    }
    g_dbus_connection_emit_signal(connection.get(), nullptr, path, interface, signal, parameters, nullptr);
  }
  // Sends the single changed property with an empty invalidated list.
  void properties_changed(const char* name, GVariant* value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", name, value);
    emit("org.freedesktop.DBus.Properties", item_path, "PropertiesChanged",
         g_variant_new("(sa{sv}as)", item_interface, &changed, nullptr));
  }

  GVariant* item_property(const gchar* name) const;
  GVariant* node_properties(const Node& node) const;
  GVariant* layout(const Node& node, gint32 number, gint32 depth) const;
};

GVariant* SniItem::State::item_property(const gchar* name) const {
  std::string_view n = name;
  // The category and status are fixed; only the title, tooltip, pixmap, menu and ItemIsMenu follow
  // the look.
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(look.id.c_str());
  // A missing title is sent as an empty string, since the property must always have a value.
  if (n == "Title") return g_variant_new_string(look.title ? look.title->c_str() : "");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return pixmaps(look.icon);
  // These names get an empty pixmap list, meaning none.
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(std::nullopt);
  if (n == "ToolTip") {
    std::string text = look.tooltip ? tray_tooltip_shown(*look.tooltip) : "";
    // The tooltip text goes in the title slot; the icon name and description are empty and there
    // is no pixmap.
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps(std::nullopt), text.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(look.item_is_menu);
  if (n == "Menu") return g_variant_new_object_path(menu_path);
  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName, IconThemePath.
  return g_variant_new_string("");
}

GVariant* SniItem::State::node_properties(const Node& node) const {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  // The root has no entry, so it gets at most children-display.
  if (const MenuEntry* entry = node.entry) {
    if (entry->kind == MenuEntry::Kind::Separator) {
      g_variant_builder_add(&properties, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&properties, "{sv}", "label", g_variant_new_string(gtk_mnemonic(entry->text).c_str()));
      g_variant_builder_add(&properties, "{sv}", "enabled", g_variant_new_boolean(entry->enabled));
      if (entry->kind == MenuEntry::Kind::Check) {
        g_variant_builder_add(&properties, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        // dbusmenu's toggle state: 1 for checked, 0 for unchecked.
        g_variant_builder_add(&properties, "{sv}", "toggle-state", g_variant_new_int32(entry->checked ? 1 : 0));
      }
      if (auto shortcut = entry_shortcut(*entry))
        g_variant_builder_add(&properties, "{sv}", "shortcut", shortcut_of(*shortcut));
      if (entry->icon) {
        // If PNG encoding fails, the entry is shown without an icon.
        if (auto png = png_of(*entry->icon)) {
          g_variant_builder_add(&properties, "{sv}", "icon-data",
                                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png->data(), png->size(), 1));
        }
      }
    }
  }
  // Any node with children, including the root, is marked as opening a submenu.
  if (!node.children.empty())
    g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&properties);
}

// depth -1 keeps decrementing and never reaches zero, so the whole subtree is sent; depth 0 gives
// the node alone, depth 1 the node and its direct children.
GVariant* SniItem::State::layout(const Node& node, gint32 number, gint32 depth) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0) {
    // Child ids come from add_children, so indexing nodes here needs no bounds check.
    for (gint32 child : node.children)
      g_variant_builder_add(&children, "v", layout(nodes[static_cast<std::size_t>(child)], child, depth - 1));
  }
  return g_variant_new("(i@a{sv}av)", number, node_properties(node), &children);
}

namespace {

using ItemState = SniItem::State;

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<ItemState*>(data);
  std::string_view name = method;
  gint32 x = 0, y = 0;
  // Only these three methods carry x and y; for Scroll and ProvideXdgActivationToken the position
  // stays (0, 0).
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") g_variant_get(parameters, "(ii)", &x, &y);
  // The reply goes out before any handler runs, so the caller is answered even if a handler takes
  // this item down.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Copies: a handler may take this item down.
  auto report = state->handlers.tray_event;
  auto context_menu = state->handlers.context_menu;
  TrayEvent event;
  event.kind = TrayEvent::Kind::Click;
  event.state = TrayEvent::State::Up;
  event.position = {static_cast<double>(x), static_cast<double>(y)};
  // Activate gives Left/Up, SecondaryActivate gives Middle/Up, and ContextMenu gives a Right Down,
  // the menu request, then a Right Up.
  if (name == "Activate") {
    // The panel reports a finished primary click: the release.
    event.button = TrayEvent::Button::Left;
    if (report) report(event);
  } else if (name == "SecondaryActivate") {
    event.button = TrayEvent::Button::Middle;
    if (report) report(event);
  } else if (name == "ContextMenu") {
    event.button = TrayEvent::Button::Right;
    event.state = TrayEvent::State::Down;
    if (report) report(event);
    // The menu request sits between the down and the up, at the panel's coordinates.
    if (context_menu) context_menu(x, y);
    event.state = TrayEvent::State::Up;
    if (report) report(event);
  }
  // Scroll and activation tokens have no tray event.
}

// GDBus calls this for Get and GetAll on the item interface.
GVariant* item_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError**, gpointer data) {
  return static_cast<ItemState*>(data)->item_property(property);
}

// The entry a dbusmenu event chooses, copied (a handler may change the menu);
// none for anything that is not a choosable entry.
std::optional<MenuEntry> chosen_entry(const ItemState& state, gint32 id, const gchar* event_id) {
  const ItemState::Node* node = state.node(id);
  // Only "clicked" events choose anything; hover and open events, unknown ids and the root are
  // rejected.
  if (!node || !node->entry || std::string_view(event_id) != "clicked") return std::nullopt;
  const MenuEntry& entry = *node->entry;
  // Disabled entries, separators and submenus cannot be chosen.
  if (!entry.enabled || (entry.kind != MenuEntry::Kind::Item && entry.kind != MenuEntry::Kind::Check)) return std::nullopt;
  // An entry with neither an id nor a predefined role would give the handler nothing to act on.
  if (entry.id.empty() && entry.predefined.empty()) return std::nullopt;
  return entry;
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<ItemState*>(data);
  std::string_view name = method;
  if (name == "GetLayout") {
    // Defaults matter only if unpacking fails: the root and unlimited depth.
    gint32 parent = 0, depth = -1;
    // The requested property names are ignored; every node is sent with all its properties.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    const ItemState::Node* node = state->node(parent);
    if (!node) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no menu item %d", parent);
    }
    // Any negative depth becomes -1, so the whole subtree is sent.
    GVariant* tree = state->layout(*node, parent, depth < 0 ? -1 : depth);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", state->revision, tree));
  }
  if (name == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(aias)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    auto add = [&](gint32 id) {
      if (const ItemState::Node* node = state->node(id))
        g_variant_builder_add(&out, "(i@a{sv})", id, state->node_properties(*node));
    };
    // An empty id list asks for every node, the root included; ids that are not known are skipped
    // silently.
    if (g_variant_iter_n_children(ids) == 0) {
      for (std::size_t i = 0; i < state->nodes.size(); ++i) add(static_cast<gint32>(i));
    } else {
      gint32 id = 0;
      while (g_variant_iter_next(ids, "i", &id)) add(id);
    }
    g_variant_iter_free(ids);
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  }
  if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    const ItemState::Node* node = state->node(id);
    GVariant* value = nullptr;
    if (node) {
      GVariant* all = state->node_properties(*node);
      // A property the node does not set (say, toggle-state on a plain item) yields null and turns
      // into InvalidArgs below.
      value = g_variant_lookup_value(all, property, nullptr);
      // The dictionary is floating; sinking then unreffing it frees it, while value keeps its own
      // reference.
      g_variant_unref(g_variant_ref_sink(all));
    }
    if (!value) {
      return g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                   "no such menu item property");
    }
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(@v)", g_variant_new_variant(value)));
  }
  if (name == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // The event data and timestamp are skipped; only the id and event name matter.
    g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
    auto chosen = chosen_entry(*state, id, event_id);
    // The reply goes out first, and the entry is a copy, so a handler that ends the item or
    // changes the menu leaves this call valid.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto report = state->handlers.menu_chosen;  // may take this item down
    if (chosen && report) report(*chosen);
    return;
  }
  if (name == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    std::vector<MenuEntry> chosen;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* event_data = nullptr;
    guint32 timestamp = 0;
    // Unknown ids are reported back in idErrors; known ids that are not choosable are skipped
    // without error.
    while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &event_data, &timestamp)) {
      if (!state->node(id)) g_variant_builder_add(&errors, "i", id);
      else if (auto entry = chosen_entry(*state, id, event_id)) chosen.push_back(std::move(*entry));
      // g_variant_iter_next hands out a new reference for the v field, so each one is released.
      g_variant_unref(event_data);
    }
    g_variant_iter_free(events);
    // Handlers run only after the reply, in event order, using the local copies of the entries and
    // the handler.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    auto report = state->handlers.menu_chosen;
    for (const auto& entry : chosen) {
      if (report) report(entry);
    }
    return;
  }
  // The layout held here is always current, since changes are announced through LayoutUpdated, so
  // no update is ever needed before showing.
  if (name == "AboutToShow") return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  // Neither any updates nor any id errors to report.
  if (name == "AboutToShowGroup") {
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                           g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  }
  // Any name not handled above gets an UnknownMethod error.
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
}

GVariant* menu_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                            gpointer) {
  std::string_view name = property;
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  // IconThemePath, the only property left, is sent as an empty string array.
  return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

// Neither interface has writable properties, so there is no set_property handler.
const GDBusInterfaceVTable item_vtable{item_method, item_get_property, nullptr, {}};
const GDBusInterfaceVTable menu_vtable{menu_method, menu_get_property, nullptr, {}};

// Answers the RegisterStatusNotifierItem call; on cancellation the State is already gone and is
// not touched.
void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* state = static_cast<ItemState*>(data);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
  // Any reply counts as accepted, and any error as rejected.
  state->answer(reply != nullptr);
}

// Once the bus name is owned, it is handed to the watcher, which then reads the item's properties
// from it.
void on_name_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  auto* state = static_cast<ItemState*>(data);
  g_dbus_connection_call(connection, watcher_name, watcher_path, watcher_name, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable.get(),
                         on_registered, state);
}

// Losing the name, or never getting it, before an answer counts as rejection; after an answer it
// is ignored.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto* state = static_cast<ItemState*>(data);
  if (!state->answered) state->answer(false);
}

// Each item opens its own connection, so closing it in ~SniItem takes exactly this item off the
// bus.
void on_item_connected(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* state = static_cast<ItemState*>(data);
  if (!connection) {
    g_error_free(error);
    state->answer(false);
    return;
  }
  state->connection = adopt(connection);
  state->item_object =
      g_dbus_connection_register_object(connection, item_path, item_info(), &item_vtable, state, nullptr, nullptr);
  state->menu_object =
      g_dbus_connection_register_object(connection, menu_path, menu_info(), &menu_vtable, state, nullptr, nullptr);
  // If either object cannot be exported, registration fails at once, before any name is requested.
  if (!state->item_object || !state->menu_object) return state->answer(false);
  // Unique per process and item: pid 4242 with serial 2 gives org.kde.StatusNotifierItem-4242-2.
  state->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(state->serial);
  // DO_NOT_QUEUE makes a name that is already taken go straight to on_name_lost instead of waiting
  // in line.
  state->own = g_bus_own_name_on_connection(connection, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                            on_name_acquired, on_name_lost, state, nullptr);
}

}  // namespace

// state_ is handed to every GDBus callback as raw data and lives until the destructor frees it.
SniItem::SniItem(const std::string& bus_address, unsigned serial, Look look, Handlers handlers)
    : state_(new State) {
  state_->address = bus_address;
  state_->serial = serial;
  state_->look = std::move(look);
  state_->handlers = std::move(handlers);
  // The menu is numbered before connecting, so the very first GetLayout is answered from the
  // current menu.
  state_->number_menu();
  g_dbus_connection_new_for_address(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, state_->cancellable.get(), on_item_connected, state_);
}

SniItem::~SniItem() {
  // Pending steps finish as cancelled and touch nothing.
  g_cancellable_cancel(state_->cancellable.get());
  // Releases the bus name before the objects and connection go.
  if (state_->own) g_bus_unown_name(state_->own);
  if (GDBusConnection* connection = state_->connection.get()) {
    if (state_->item_object) g_dbus_connection_unregister_object(connection, state_->item_object);
    if (state_->menu_object) g_dbus_connection_unregister_object(connection, state_->menu_object);
    // Leaving the bus is what takes the item off the panels.
    g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
  }
  // Freed last, after the cancellation, so callbacks that arrive later see cancellation and return
  // before touching State.
  delete state_;
}

// False until the watcher accepts, and false again if it refused or the name was lost.
bool SniItem::registered() const { return state_->registered; }

// NewIcon and PropertiesChanged are both sent, so hosts learn of the change whichever one they
// listen for.
void SniItem::set_icon(const std::optional<Image>& icon) {
  state_->look.icon = icon ? std::optional<Image>(icon->to_owned()) : std::nullopt;
  state_->emit(item_interface, item_path, "NewIcon");
  state_->properties_changed("IconPixmap", pixmaps(state_->look.icon));
}

void SniItem::set_tooltip(const std::optional<std::string>& tooltip) {
  state_->look.tooltip = tooltip;
  state_->emit(item_interface, item_path, "NewToolTip");
  // The tooltip is rebuilt through item_property, so the signal carries exactly what a Get would
  // return.
  state_->properties_changed("ToolTip", state_->item_property("ToolTip"));
}

void SniItem::set_title(const std::optional<std::string>& title) {
  state_->look.title = title;
  state_->emit(item_interface, item_path, "NewTitle");
  state_->properties_changed("Title", state_->item_property("Title"));
}

// Renumbering happens before anything else, since the old node pointers point into the replaced
// menu.
void SniItem::set_menu(const std::optional<MenuSpec>& menu) {
  state_->look.menu = menu;
  state_->number_menu();
  ++state_->revision;
  // Parent 0 tells hosts that the whole tree changed and should be fetched again at the new
  // revision.
  state_->emit(menu_interface, menu_path, "LayoutUpdated", g_variant_new("(ui)", state_->revision, 0));
}

// No StatusNotifierItem signal exists for this property, so only PropertiesChanged is sent.
void SniItem::set_item_is_menu(bool item_is_menu) {
  state_->look.item_is_menu = item_is_menu;
  state_->properties_changed("ItemIsMenu", g_variant_new_boolean(item_is_menu));
}

}  // namespace sorvik::platform::gtk
