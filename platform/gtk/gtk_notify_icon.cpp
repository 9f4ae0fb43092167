// Notification icons through a StatusNotifierItem or the XEmbed tray, re-added when their host comes back.
#include "platform/gtk/gtk_notify_icon.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "platform/gtk/gtk_boxes.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"

namespace platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct NativeIcon {
  NOTIFYICONDATA data;
  AppIndicator* indicator = nullptr;
  GtkStatusIcon* trayIcon = nullptr;
  bool docked = false;
};

struct Icons {
  std::map<std::pair<HWND, UINT>, NativeIcon> icons;
  // Kept while the icon is out of the area, for when it is added again.
  std::map<std::pair<HWND, UINT>, std::vector<MenuEntry>> menus;
  GDBusConnection* bus = nullptr;
  guint watch = 0;
  bool watcherPresent = false;
  bool watcherSeen = false;
  bool loggedNoHost = false;
  bool trayLost = false;
  std::string builtInFile;  // the built-in picture as a file, while written
};

Icons& TheIcons() {
  static Icons icons;
  return icons;
}

// Owners add their icons again from their own thread: the restart sends to their windows, which must never wait
// on this thread.
void RestartAreaLater() {
  std::thread([] { RestartNotificationArea(); }).detach();
}

void PostCommand(HWND hwnd, UINT command) { PostMessage(hwnd, WM_COMMAND, command, 0); }

GtkWidget* IndicatorMenu(const NativeIcon& icon) {
  const HWND hwnd = icon.data.hWnd;
  // A host shows the popup that the menu's first item opens, as the owner's own popup would.
  std::vector<MenuEntry> shown = TheIcons().menus[{hwnd, icon.data.uID}];
  if (shown.size() == 1 && (shown[0].flags & MF_POPUP) != 0) shown = shown[0].items;
  return BuildMenu(shown, [hwnd](UINT command) { PostCommand(hwnd, command); });
}

bool TrayHostPresent() {
  GdkScreen* screen = gdk_screen_get_default();
  Display* display = gdk_x11_get_default_xdisplay();
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

void OnTrayEmbedded(GObject* object, GParamSpec*, gpointer) {
  Icons& icons = TheIcons();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool embedded = gtk_status_icon_is_embedded(GTK_STATUS_ICON(object));
  G_GNUC_END_IGNORE_DEPRECATIONS
  for (auto& [key, icon] : icons.icons) {
    if (icon.trayIcon != GTK_STATUS_ICON(object)) continue;
    if (embedded && !icon.docked && icons.trayLost) {
      // A new tray took the selection: the area restarts, and the owner's add finds this icon docked again.
      icon.docked = true;
      icons.trayLost = false;
      RestartAreaLater();
      return;
    }
    if (!embedded && icon.docked) {
      // Every docked icon hears it; the tray went away once.
      if (!icons.trayLost) PlatformLog("desktop: the system tray went away");
      icon.docked = false;
      icons.trayLost = true;
      NotificationAreaLost();
      return;
    }
    icon.docked = embedded;
  }
}

void OnTrayPopup(GtkStatusIcon*, guint button, guint activateTime, gpointer data) {
  const auto* key = static_cast<std::pair<HWND, UINT>*>(data);
  // The owner opens its menu when told of the click; the menu takes over from this press.
  SetNextMenuTrigger(button, activateTime);
  NativeIcon& icon = TheIcons().icons[*key];
  gint x = 0, y = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
  SetCursorPos(x, y);
  PostMessage(icon.data.hWnd, icon.data.uCallbackMessage, icon.data.uID, WM_RBUTTONUP);
}

gboolean OnTrayButton(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_2BUTTON_PRESS || event->button != 1) return FALSE;
  const auto* key = static_cast<std::pair<HWND, UINT>*>(data);
  const NativeIcon& icon = TheIcons().icons[*key];
  PostMessage(icon.data.hWnd, icon.data.uCallbackMessage, icon.data.uID, WM_LBUTTONDBLCLK);
  return TRUE;
}

// The program's own picture for an icon whose file is missing or unreadable: a round orange badge with a white
// play mark, 32 x 32.
GdkPixbuf* BuiltInPicture() {
  constexpr int kSize = 32;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_arc(cr, kSize / 2.0, kSize / 2.0, kSize / 2.0 - 1, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0xE8 / 255.0, 0x6A / 255.0, 0x1E / 255.0);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0x8A / 255.0, 0x32 / 255.0, 0x08 / 255.0);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  cairo_move_to(cr, 12, 8);
  cairo_line_to(cr, 24, 16);
  cairo_line_to(cr, 12, 24);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* picture = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize);
  cairo_surface_destroy(surface);
  return picture;
}

// The icon's picture: its file when that reads, else the built-in one. A new reference.
GdkPixbuf* PictureOf(const std::string& file) {
  GdkPixbuf* picture = nullptr;
  if (!file.empty()) {
    GError* error = nullptr;
    picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
    g_clear_error(&error);
  }
  return picture != nullptr ? picture : BuiltInPicture();
}

// A host on the session bus takes a picture by its path: the built-in one is written into the runtime folder for
// that while the icons are up. Empty when it cannot be written.
std::string BuiltInPictureFile() {
  Icons& icons = TheIcons();
  if (!icons.builtInFile.empty() && FileExists(icons.builtInFile)) return icons.builtInFile;
  const std::string folder = PrivateRuntimeFolder("icons");
  if (folder.empty()) return std::string();
  const std::string file = folder + "/notify-icon-" + std::to_string(CurrentProcessId()) + ".png";
  GdkPixbuf* picture = BuiltInPicture();
  const bool saved = picture != nullptr && gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr);
  if (picture != nullptr) g_object_unref(picture);
  if (!saved) {
    PlatformLog("desktop: the built-in icon could not be written to " + file);
    return std::string();
  }
  icons.builtInFile = file;
  return file;
}

void ApplyLook(NativeIcon& icon) {
  const std::string file = IconFile(icon.data.hIcon);
  if (icon.indicator != nullptr) {
    const bool readable = !file.empty() && gdk_pixbuf_get_file_info(file.c_str(), nullptr, nullptr) != nullptr;
    const std::string shown = readable ? file : BuiltInPictureFile();
    app_indicator_set_icon_full(icon.indicator, shown.empty() ? "application-x-executable" : shown.c_str(),
                                icon.data.szTip.c_str());
    app_indicator_set_title(icon.indicator, icon.data.szTip.c_str());
  }
  if (icon.trayIcon != nullptr) {
    GdkPixbuf* picture = PictureOf(file);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_from_pixbuf(icon.trayIcon, picture);
    gtk_status_icon_set_tooltip_text(icon.trayIcon, icon.data.szTip.c_str());
    gtk_status_icon_set_title(icon.trayIcon, icon.data.szTip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (picture != nullptr) g_object_unref(picture);
  }
}

void MakeNative(const std::pair<HWND, UINT>& key, NativeIcon& icon) {
  Icons& icons = TheIcons();
  if (icons.watcherPresent) {
    const std::string id = "pomly-" + std::to_string(key.first) + "-" + std::to_string(key.second);
    icon.indicator = app_indicator_new(id.c_str(), "application-x-executable", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_menu(icon.indicator, GTK_MENU(IndicatorMenu(icon)));
    app_indicator_set_status(icon.indicator, APP_INDICATOR_STATUS_ACTIVE);
  } else {
    if (!TrayHostPresent() && !icons.loggedNoHost) {
      icons.loggedNoHost = true;
      PlatformLog("desktop: no notification area host answers yet; the icon waits for one");
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    icon.trayIcon = gtk_status_icon_new();
    G_GNUC_END_IGNORE_DEPRECATIONS
    auto* held = new std::pair<HWND, UINT>(key);
    g_object_set_data_full(G_OBJECT(icon.trayIcon), "pomly-key", held,
                           [](gpointer data) { delete static_cast<std::pair<HWND, UINT>*>(data); });
    g_signal_connect(icon.trayIcon, "notify::embedded", G_CALLBACK(OnTrayEmbedded), nullptr);
    g_signal_connect(icon.trayIcon, "popup-menu", G_CALLBACK(OnTrayPopup), held);
    g_signal_connect(icon.trayIcon, "button-press-event", G_CALLBACK(OnTrayButton), held);
  }
  ApplyLook(icon);
}

void DropNative(NativeIcon& icon) {
  if (icon.indicator != nullptr) {
    app_indicator_set_status(icon.indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(icon.indicator);
    icon.indicator = nullptr;
  }
  if (icon.trayIcon != nullptr) {
    // Hiding the icon undocks it: that is no tray leaving, and must not be heard as one.
    g_signal_handlers_disconnect_by_func(icon.trayIcon, reinterpret_cast<gpointer>(OnTrayEmbedded), nullptr);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon.trayIcon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(icon.trayIcon);
    icon.trayIcon = nullptr;
  }
}

void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  Icons& icons = TheIcons();
  const bool again = icons.watcherSeen;
  icons.watcherPresent = true;
  icons.watcherSeen = true;
  if (!again && icons.icons.empty()) return;
  // A watcher that (re)appears: icons move onto it, as a restarted notification area.
  for (auto& [key, icon] : icons.icons) DropNative(icon);
  icons.icons.clear();
  NotificationAreaLost();
  RestartAreaLater();
}

void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer) {
  Icons& icons = TheIcons();
  if (!icons.watcherPresent) return;
  icons.watcherPresent = false;
  PlatformLog("desktop: the notification item watcher went away");
  for (auto& [key, icon] : icons.icons) DropNative(icon);
  icons.icons.clear();
  NotificationAreaLost();
  // Without a watcher the icon goes to the system tray, where there is one.
  RestartAreaLater();
}

}  // namespace

void StartNotifyIcons() {
  Icons& icons = TheIcons();
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without a named session bus there is no watcher to find (and no bus is started for one).
  if (address == nullptr || *address == '\0') return;
  GError* error = nullptr;
  icons.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (icons.bus == nullptr) {
    PlatformLog(std::string("desktop: no session bus: ") + (error != nullptr ? error->message : "?"));
    g_clear_error(&error);
    return;
  }
  // A session bus that goes away takes the icons' watcher with it, never the program.
  g_dbus_connection_set_exit_on_close(icons.bus, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(icons.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply != nullptr) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    icons.watcherPresent = owned;
    icons.watcherSeen = owned;
    g_variant_unref(reply);
  }
  icons.watch = g_bus_watch_name_on_connection(icons.bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               OnWatcherAppeared, OnWatcherVanished, nullptr, nullptr);
}

void StopNotifyIcons() {
  Icons& icons = TheIcons();
  for (auto& [key, icon] : icons.icons) DropNative(icon);
  icons.icons.clear();
  if (icons.watch != 0) g_bus_unwatch_name(icons.watch);
  icons.watch = 0;
  if (icons.bus != nullptr) g_object_unref(icons.bus);
  icons.bus = nullptr;
  if (!icons.builtInFile.empty()) std::remove(icons.builtInFile.c_str());
  icons.builtInFile.clear();
}

void ChangeNotifyIcon(UINT message, const NOTIFYICONDATA& data) {
  Icons& icons = TheIcons();
  const std::pair<HWND, UINT> key{data.hWnd, data.uID};
  const auto found = icons.icons.find(key);
  if (message == NIM_DELETE) {
    if (found == icons.icons.end()) return;
    DropNative(found->second);
    icons.icons.erase(found);
    icons.menus.erase(key);
    return;
  }
  if (found != icons.icons.end()) {
    // An add for an icon still shown (a tray that docked it again by itself) only refreshes it.
    found->second.data = data;
    ApplyLook(found->second);
    return;
  }
  if (message != NIM_ADD) return;
  NativeIcon& icon = icons.icons[key];
  icon.data = data;
  MakeNative(key, icon);
}

void SetNotifyIconEntries(HWND hwnd, UINT id, const std::vector<MenuEntry>& menu) {
  Icons& icons = TheIcons();
  icons.menus[{hwnd, id}] = menu;
  const auto found = icons.icons.find({hwnd, id});
  if (found == icons.icons.end()) return;
  if (found->second.indicator != nullptr) {
    app_indicator_set_menu(found->second.indicator, GTK_MENU(IndicatorMenu(found->second)));
  }
}

size_t DockedTrayIcons() {
  size_t docked = 0;
  for (const auto& [key, icon] : TheIcons().icons) docked += icon.docked ? 1 : 0;
  return docked;
}

}  // namespace platform::gtk
