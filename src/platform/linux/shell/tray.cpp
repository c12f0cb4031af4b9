// The tray icon as a StatusNotifierItem of our own: the panel's tray host reads the icon, the
// tooltip and the menu over D-Bus and calls Activate on a left click. Where no tray host runs,
// nothing is shown and the program runs on; the icon appears when a host starts later.
#include <vector>

#include "platform/linux/shell/gtk_shell.h"

namespace platform {
namespace {

// Exports two D-Bus objects, the tray item and its menu, and answers the host's property reads and
// method calls from one shared `TrayIcon`. `make_tray_icon` fills that `TrayIcon`, registers both
// objects, then watches for a host, and `register_with_host` announces the item to it. A menu
// click comes back as an event with a number, which `choose` turns into the item's own string id
// for `on_item`; the GTK popup reaches the same callback through `activate_item`. GDBus runs these
// handlers in the main context of the thread that registered the objects, so they share the
// `TrayIcon` without a lock.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves both as the bus name that is watched and as the interface of the registration call.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description before a handler runs, so the handlers can
// unpack arguments without testing their types. A changed signature here needs the matching format
// string changed in its handler. The order of the two interfaces counts as well: `interface_info`
// picks them by position.
constexpr const char* kInterfaces = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="SecondaryActivate">
      <arg type="i" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
    <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
      <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" direction="in"/><arg type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="u" direction="in"/>
    </method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup">
      <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
    </method>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
  </interface>
</node>)xml";

// Index 0 is the item and 1 the menu, in the order of the XML. The description is parsed on the
// first call and kept until the process ends, so the pointers stay valid for every registration.
GDBusInterfaceInfo* interface_info(int index) {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  return node->interfaces[index];
}

// IconPixmap: the picture as width, height and ARGB32 pixels in network byte order.
GVariant* icon_pixmap(GdkPixbuf* picture) {
  // Gives a new picture with four bytes a pixel whether or not the source had alpha, so the loop
  // below can step by 4.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::vector<guchar> argb;
  argb.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // A row may be padded, so each one starts at `y * stride` while only `width * 4` bytes of it
    // are read. The alpha byte moves to the front: the bytes 10, 20, 30, 255 become 255, 10, 20,
    // 30.
    for (const guchar* p = pixels + y * stride; p < pixels + y * stride + width * 4; p += 4) {
      argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  g_object_unref(rgba);
  // The bytes are copied into the variant, so the vector may go when the function returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
  // Sinking the floating reference makes the caller the owner; `TrayIcon` keeps the value for
  // repeated reads and its destructor gives it up.
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

// ---- The item ----

GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                        GError** error, gpointer data) {
  // GDBus takes over one reference to whatever is returned. The freshly made values are floating
  // and need nothing more, but the stored pixmap must get an extra reference for each read, or the
  // first read would use up the one `TrayIcon` holds.
  const auto& tray = *static_cast<TrayIcon*>(data);
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(tray.id.c_str());
  if (property == "Title") return g_variant_new_string(tray.title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "IconName") return g_variant_new_string("");
  if (property == "IconPixmap") return g_variant_ref(tray.pixmap);
  if (property == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "",
                         g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         tray.menu.tooltip.c_str(), "");
  }
  if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
  return nullptr;
}

// For a host that shows no menu of its own: the menu opens where the host says, as after a
// right click there (GTK wants the click that opened it).
void pop_up_menu(GtkMenu* menu, int x, int y) {
  GdkWindow* screen = gdk_get_default_root_window();
  GdkEvent* click = gdk_event_new(GDK_BUTTON_PRESS);
  // Freeing the event also drops its reference to the window, so the event needs one of its own.
  click->button.window = GDK_WINDOW(g_object_ref(screen));
  click->button.button = GDK_BUTTON_SECONDARY;
  click->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(
      click, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(screen))));
  // A rectangle of one pixel stands for the point, and the menu's top left corner is put on it.
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(menu, screen, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, click);
  gdk_event_free(click);
}

void call_item(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& tray = *static_cast<TrayIcon*>(data);
  // The reply goes out before the action, so the host does not wait for whatever `on_click` does
  // or for the menu to open.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const std::string_view name = method;
  if (name == "Activate") {
    if (tray.menu.on_click) tray.menu.on_click();
  } else if (name == "ContextMenu") {
    int x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    pop_up_menu(tray.popup, x, y);
  }
  // The middle button and the wheel do nothing.
}

// ---- The menu: the root (id 0) holds the items, id n being item n - 1 ----

const TrayItem* menu_item(const TrayIcon& tray, int id) {
  // The lower bound is tested first because a negative id cast to `size_t` would become a huge
  // number. With three items, ids 1 to 3 give items 0 to 2, while 0 and 4 give null. The root
  // therefore gives null too, and callers that accept it test for it through `known`.
  if (id < 1 || static_cast<std::size_t>(id) > tray.menu.items.size()) return nullptr;
  return &tray.menu.items[static_cast<std::size_t>(id) - 1];
}

// An underscore marks an access key in a menu label; ours have none, so each is doubled.
std::string menu_label(const std::string& label) {
  // "a_b" becomes "a__b", which the host shows with a single underscore.
  std::string text;
  for (char c : label) text += c == '_' ? std::string("__") : std::string(1, c);
  return text;
}

// The id must have passed `known`: for anything but the root the item is used without a null test.
// The result is floating, so the caller either hands it to another variant or sinks it.
GVariant* menu_properties(const TrayIcon& tray, int id) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    g_variant_builder_add(&properties, "{sv}", "label",
                          g_variant_new_string(menu_label(menu_item(tray, id)->label).c_str()));
  }
  return g_variant_builder_end(&properties);
}

GVariant* menu_layout(const TrayIcon& tray, int id, bool with_children) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children, and they are built with `with_children` false, so the recursion
  // ends one level down. For two items the loop adds ids 1 and 2 and stops at 3, where `menu_item`
  // gives null.
  for (int child = 1; id == 0 && with_children && menu_item(tray, child) != nullptr; ++child) {
    g_variant_builder_add(&children, "v", menu_layout(tray, child, false));
  }
  return g_variant_new("(i@a{sv}av)", id, menu_properties(tray, id), &children);
}

bool known(const TrayIcon& tray, int id) {
  return id == 0 || menu_item(tray, id) != nullptr;
}

void return_unknown(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "No menu item %d", id);
}

// Other events, such as a menu opening or closing, and clicks on the root are ignored. The
// callback gets the item's string id, not its number in the menu.
void choose(TrayIcon& tray, int id, std::string_view event) {
  if (event == "clicked" && menu_item(tray, id) != nullptr && tray.menu.on_item) {
    tray.menu.on_item(menu_item(tray, id)->id);
  }
}

void get_layout(TrayIcon& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  int id = 0, depth = 0;
  g_variant_get(parameters, "(ii@as)", &id, &depth, nullptr);
  if (!known(tray, id)) return return_unknown(invocation, id);
  // Any depth but 0, including the negative one that asks for all levels, brings the children,
  // since there is only one level below the root. The revision is a constant 1 because the menu
  // stays as it was built.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u@(ia{sv}av))", 1u, menu_layout(tray, id, depth != 0)));
}

// No ids asks for every item.
void get_group_properties(TrayIcon& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  GVariant* ids = g_variant_get_child_value(parameters, 0);
  gsize count = 0;
  const auto* wanted = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
  // The array belongs to `ids`, so it is copied before that reference is dropped.
  std::vector<int> chosen(wanted, wanted + count);
  g_variant_unref(ids);
  if (chosen.empty()) {
    // Counts up from the root until the first unknown id: two items give 0, 1 and 2.
    for (int id = 0; known(tray, id); ++id) chosen.push_back(id);
  }
  GVariantBuilder found;
  g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
  for (int id : chosen) {
    // Unknown ids are left out of the answer instead of failing the whole call. The list of wanted
    // property names is not read; each item comes with all it has.
    if (known(tray, id)) g_variant_builder_add(&found, "(i@a{sv})", id, menu_properties(tray, id));
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
}

void get_property(TrayIcon& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  int id = 0;
  const char* name = nullptr;
  g_variant_get(parameters, "(i&s)", &id, &name);
  if (!known(tray, id)) return return_unknown(invocation, id);
  GVariant* properties = menu_properties(tray, id);
  // The dictionary is floating and has to be sunk before it can be released. The value found
  // carries a reference of its own, so it outlives the dictionary.
  GVariant* value = g_variant_lookup_value(g_variant_ref_sink(properties), name, nullptr);
  g_variant_unref(properties);
  if (value == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "No property %s", name);
    return;
  }
  // The reply takes its own reference to `value`, which is why ours is dropped afterwards.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  g_variant_unref(value);
}

void event(TrayIcon& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  int id = 0;
  const char* kind = nullptr;
  g_variant_get(parameters, "(i&svu)", &id, &kind, nullptr, nullptr);
  if (!known(tray, id)) return return_unknown(invocation, id);
  // `kind` only points into the call's parameters, so the text is copied before the invocation is
  // given up with the reply.
  const std::string chosen = kind;
  g_dbus_method_invocation_return_value(invocation, nullptr);
  choose(tray, id, chosen);
}

void event_group(TrayIcon& tray, GVariant* parameters, GDBusMethodInvocation* invocation) {
  // Known events are collected first and carried out only after the reply, in the order they came.
  // Unknown ids go back to the host in the answer and do not stop the rest: with two items, clicks
  // on 1 and 7 return [7] and still choose item 1.
  std::vector<std::pair<int, std::string>> events;
  GVariantBuilder unknown;
  g_variant_builder_init(&unknown, G_VARIANT_TYPE("ai"));
  GVariantIter* iter = nullptr;
  g_variant_get(parameters, "(a(isvu))", &iter);
  int id = 0;
  const char* kind = nullptr;
  while (g_variant_iter_next(iter, "(i&svu)", &id, &kind, nullptr, nullptr)) {
    if (known(tray, id)) {
      events.emplace_back(id, kind);
    } else {
      g_variant_builder_add(&unknown, "i", id);
    }
  }
  g_variant_iter_free(iter);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &unknown));
  for (const auto& [chosen, what] : events) choose(tray, chosen, what);
}

void call_menu(GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& tray = *static_cast<TrayIcon*>(data);
  const std::string_view name = method;
  if (name == "GetLayout") return get_layout(tray, parameters, invocation);
  if (name == "GetGroupProperties") return get_group_properties(tray, parameters, invocation);
  if (name == "GetProperty") return get_property(tray, parameters, invocation);
  if (name == "Event") return event(tray, parameters, invocation);
  if (name == "EventGroup") return event_group(tray, parameters, invocation);
  // The menu never changes: nothing to update before it shows.
  if (name == "AboutToShow") {
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  }
  // What remains is `AboutToShowGroup`, since GDBus refuses methods the XML does not declare. Null
  // for an array means an empty one: no item needs an update and no id is reported as unknown.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
}

GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                        GError**, gpointer) {
  const std::string_view property = name;
  if (property == "Version") return g_variant_new_uint32(3);
  if (property == "TextDirection") return g_variant_new_string("ltr");
  // The last declared property, `Status`, needs no test of its own for the same reason.
  return g_variant_new_string("normal");
}

// ---- Registration ----

// Each tray host that starts (or restarts) learns of the item; the bus forgets the item with
// the process.
void register_with_host(GDBusConnection* bus, const char*, const char* host, gpointer) {
  // `host` is the unique name of the watcher's present owner, so the call reaches the very process
  // that appeared. No callback is given, so a failed registration goes unnoticed and the next host
  // to appear gets a new call.
  g_dbus_connection_call(bus, host, "/StatusNotifierWatcher", kWatcher,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", g_dbus_connection_get_unique_name(bus)), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void activate_item(GtkMenuItem* item, gpointer menu_data) {
  const auto& menu = *static_cast<TrayMenu*>(menu_data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kv-id"));
  if (menu.on_item && id != nullptr) menu.on_item(id);
}

// The handlers keep the address of `menu`, so it must stay in place as long as the popup lives;
// callers pass the one inside the heap-allocated `TrayIcon`, not a local that is moved later.
GtkMenu* make_popup(TrayMenu& menu) {
  GtkMenu* popup = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(popup);
  for (const auto& item : menu.items) {
    // This constructor takes the label literally, so underscores are not doubled here as they are
    // for the host.
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    // The widget owns this copy of the id and frees it when it is finalized.
    g_object_set_data_full(G_OBJECT(widget), "kv-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(activate_item), &menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
  }
  gtk_widget_show_all(GTK_WIDGET(popup));
  return popup;
}

}  // namespace

// Zero or null marks a step that was never reached, so an icon that was only partly made is torn
// down correctly too. The watch ends first, so that no host is told of an item about to vanish.
// `bus` is left alone because no reference to it was taken.
TrayIcon::~TrayIcon() {
  if (watch != 0) g_bus_unwatch_name(watch);
  if (item_object != 0) g_dbus_connection_unregister_object(bus, item_object);
  if (menu_object != 0) g_dbus_connection_unregister_object(bus, menu_object);
  if (popup != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(popup));
    g_object_unref(popup);
  }
  if (pixmap != nullptr) g_variant_unref(pixmap);
}

std::expected<std::unique_ptr<TrayIcon>, std::string> make_tray_icon(GDBusConnection* bus,
                                                                     TrayMenu menu, std::string id,
                                                                     std::string title,
                                                                     const std::string& png) {
  if (png.empty()) return std::unexpected("Нет значка для трея.");
  GdkPixbuf* picture = pixbuf_from_png(png);
  if (picture == nullptr) return std::unexpected("Не удалось прочитать значок трея.");
  auto tray = std::make_unique<TrayIcon>();
  tray->pixmap = icon_pixmap(picture);
  g_object_unref(picture);
  tray->menu = std::move(menu);
  tray->id = std::move(id);
  tray->title = std::move(title);
  // Must come after the move into `tray->menu`, whose address the popup's handlers keep.
  tray->popup = make_popup(tray->menu);
  // Without a bus the icon is still returned with its popup, but nothing is exported and the
  // destructor has no ids to undo.
  if (bus == nullptr) return tray;

  static const GDBusInterfaceVTable item{call_item, item_property, nullptr, {}};
  static const GDBusInterfaceVTable menu_calls{call_menu, menu_property, nullptr, {}};
  GError* error = nullptr;
  tray->bus = bus;
  tray->item_object = g_dbus_connection_register_object(bus, kItemPath, interface_info(0), &item,
                                                        tray.get(), nullptr, &error);
  // The menu is registered only if the item was, so `error` is still null when it is passed a
  // second time.
  if (tray->item_object != 0) {
    tray->menu_object = g_dbus_connection_register_object(bus, kMenuPath, interface_info(1),
                                                          &menu_calls, tray.get(), nullptr, &error);
  }
  if (error != nullptr) {
    std::string text = std::string("Не удалось создать значок в трее: ") + error->message;
    g_error_free(error);
    // Leaving here destroys `tray`, which takes back the item if only the menu failed.
    return std::unexpected(text);
  }
  // Comes last, so that a host told of the item finds both objects already exported. The callback
  // runs for a host that is already there as well as for later ones.
  tray->watch = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               register_with_host, nullptr, nullptr, nullptr);
  return tray;
}

// One icon per shell: a second call is refused while the first icon exists, but after a failure
// `tray_` is still empty and the call may be repeated. The title and picture are taken from
// `options_` as they are at the time of the call.
std::expected<void, std::string> GtkShell::set_tray(TrayMenu menu) {
  if (tray_) return std::unexpected("Значок в трее уже создан.");
  auto tray = make_tray_icon(g_application_get_dbus_connection(G_APPLICATION(app_)),
                             std::move(menu), g_application_get_application_id(G_APPLICATION(app_)),
                             options_.window.title, options_.icon_png);
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

}  // namespace platform
