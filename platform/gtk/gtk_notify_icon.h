// The notification icons on a display: a StatusNotifierItem (ayatana appindicator) while a watcher owns its name on
// the session bus, else an icon docked in the XEmbed system tray. A host that goes away takes the icons out of the
// desktop's record; one that comes back restarts the notification area, so owners add their icons again. UI thread.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/desktop.h"

namespace platform::gtk {

// Watches the session bus (when DBUS_SESSION_BUS_ADDRESS names one) and the tray selection of the screen.
void StartNotifyIcons();
void StopNotifyIcons();
void ChangeNotifyIcon(UINT message, const NOTIFYICONDATA& icon);
void SetNotifyIconEntries(HWND hwnd, UINT id, const std::vector<MenuEntry>& menu);
// How many icons the system tray holds docked, as their embedding has been seen here.
size_t DockedTrayIcons();

}  // namespace platform::gtk
