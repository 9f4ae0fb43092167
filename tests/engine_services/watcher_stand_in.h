// A private session bus (dbus-daemon) with a stand-in StatusNotifierWatcher written from the protocol: it owns the
// watcher's name, says a host is registered, and records the items that register. Helpers read an item's menu
// (com.canonical.dbusmenu) and click an entry as a host would.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"

namespace pomly_test {

class WatcherStandIn {
 public:
  // Starts the bus in the folder and the watcher on it; DBUS_SESSION_BUS_ADDRESS names the bus afterwards.
  bool Start(const std::string& folder) {
    const std::string socket = folder + "/bus";
    m_address = "unix:path=" + socket;
    if (!platform::SpawnProcess("/usr/bin/dbus-daemon",
                                {"--session", "--nofork", "--nopidfile", "--address=" + m_address}, &m_pid)) {
      return false;
    }
    for (int i = 0; i < 2000 && !platform::FileExists(socket); ++i) platform::SleepMs(10);
    setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
    // The accessibility bus would be started on it for nothing.
    setenv("NO_AT_BRIDGE", "1", 1);
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    std::mutex ready;
    bool owned = false;
    m_thread = std::thread([this, &owned, &ready] {
      g_main_context_push_thread_default(m_context);
      m_bus = g_dbus_connection_new_for_address_sync(
          m_address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (m_bus != nullptr) Serve();
      GVariant* reply = m_bus == nullptr ? nullptr
                                         : g_dbus_connection_call_sync(
                                               m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "RequestName",
                                               g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
      {
        std::lock_guard<std::mutex> hold(ready);
        owned = reply != nullptr;
      }
      if (reply != nullptr) g_variant_unref(reply);
      m_started = true;
      g_main_loop_run(m_loop);
      g_main_context_pop_thread_default(m_context);
    });
    for (int i = 0; i < 2000 && !m_started; ++i) platform::SleepMs(10);
    std::lock_guard<std::mutex> hold(ready);
    return owned;
  }

  ~WatcherStandIn() {
    // Asked through the loop's own context, so the request is seen even when the thread has not reached the
    // loop yet (a quit before the loop runs would be lost).
    if (m_loop != nullptr) {
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          m_loop, nullptr);
      g_source_attach(quit, m_context);
      g_source_unref(quit);
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_bus != nullptr) g_object_unref(m_bus);
    if (m_loop != nullptr) g_main_loop_unref(m_loop);
    if (m_context != nullptr) g_main_context_unref(m_context);
    if (m_pid != 0) {
      int code = 0;
      platform::AskProcessToEnd(m_pid);
      platform::WaitProcess(m_pid, 5000, &code);
    }
  }

  // The items registered so far: (bus name, object path).
  std::vector<std::pair<std::string, std::string>> Items() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_items;
  }

  // An entry of an item's menu as a host reads it: its id, label, toggle type ("checkmark", "radio" or "" for a
  // plain entry) and toggle state (1 ticked, 0 not, -1 not given).
  struct MenuEntryShown {
    int id = 0;
    std::string label;
    std::string toggleType;
    int toggleState = -1;
  };

  // The entries of the item's menu, submenus' entries after their parent's, as a host reads them; empty when the
  // menu cannot be read.
  std::vector<MenuEntryShown> MenuEntries(const std::pair<std::string, std::string>& item) {
    std::vector<MenuEntryShown> entries;
    GDBusConnection* bus = Connect();
    if (bus == nullptr) return entries;
    const std::string path = MenuPath(bus, item);
    GVariant* layout = path.empty() ? nullptr
                                    : g_dbus_connection_call_sync(
                                          bus, item.first.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                          g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (layout != nullptr) {
      GVariant* root = g_variant_get_child_value(layout, 1);
      Collect(root, 0, entries);
      g_variant_unref(root);
      g_variant_unref(layout);
    }
    g_object_unref(bus);
    return entries;
  }

  // Clicks the entry with the label in the item's menu, as a host does; false when there is no such entry.
  bool ClickMenuEntry(const std::pair<std::string, std::string>& item, const std::string& label) {
    int id = 0;
    for (const MenuEntryShown& entry : MenuEntries(item)) {
      if (id == 0 && entry.label == label) id = entry.id;
    }
    if (id <= 0) return false;
    GDBusConnection* bus = Connect();
    if (bus == nullptr) return false;
    const std::string path = MenuPath(bus, item);
    GVariant* done = path.empty() ? nullptr
                                  : g_dbus_connection_call_sync(
                                        bus, item.first.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                                        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    const bool clicked = done != nullptr;
    if (done != nullptr) g_variant_unref(done);
    g_object_unref(bus);
    return clicked;
  }

 private:
  GDBusConnection* Connect() {
    return g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

  // The object path of the item's menu, from its "Menu" property; "" when it cannot be read.
  static std::string MenuPath(GDBusConnection* bus, const std::pair<std::string, std::string>& item) {
    GVariant* menu = g_dbus_connection_call_sync(bus, item.first.c_str(), item.second.c_str(),
                                                 "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    if (menu == nullptr) return "";
    GVariant* boxed = nullptr;
    g_variant_get(menu, "(v)", &boxed);
    const std::string path = g_variant_get_string(boxed, nullptr);
    g_variant_unref(boxed);
    g_variant_unref(menu);
    return path;
  }

  // A layout node is (id, properties, children); the root itself has no label and is left out.
  static void Collect(GVariant* node, int depth, std::vector<MenuEntryShown>& out) {
    if (depth > 8) return;
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    const gchar* text = nullptr;
    if (depth > 0) {
      MenuEntryShown entry;
      entry.id = id;
      if (g_variant_lookup(properties, "label", "&s", &text) && text != nullptr) entry.label = text;
      const gchar* toggle = nullptr;
      if (g_variant_lookup(properties, "toggle-type", "&s", &toggle) && toggle != nullptr) entry.toggleType = toggle;
      gint32 state = -1;
      if (g_variant_lookup(properties, "toggle-state", "i", &state)) entry.toggleState = state;
      out.push_back(entry);
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      Collect(child, depth + 1, out);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
  }

  void Serve() {
    static const char* kInterface =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "</interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, OnGet, nullptr, {}};
    g_dbus_connection_register_object(m_bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(info);
  }

  static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<WatcherStandIn*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* given = nullptr;
      g_variant_get(parameters, "(&s)", &given);
      // An item names its object path (on the sender's connection) or its bus name.
      std::pair<std::string, std::string> item{sender, "/StatusNotifierItem"};
      if (given != nullptr && given[0] == '/') item.second = given;
      if (given != nullptr && given[0] != '/') item.first = given;
      std::lock_guard<std::mutex> hold(self->m_lock);
      self->m_items.push_back(item);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                         gpointer data) {
    auto* self = static_cast<WatcherStandIn*>(data);
    const std::string name(property);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<std::string> items;
    {
      std::lock_guard<std::mutex> hold(self->m_lock);
      for (const auto& [bus, path] : self->m_items) items.push_back(bus + path);
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string& entry : items) g_variant_builder_add(&builder, "s", entry.c_str());
    return g_variant_builder_end(&builder);
  }

  std::string m_address;
  platform::ProcessId m_pid = 0;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_started{false};
  std::mutex m_lock;
  std::vector<std::pair<std::string, std::string>> m_items;
};

}  // namespace pomly_test
