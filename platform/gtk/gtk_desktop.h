// The desktop on a display: GTK on its own UI thread behind the desktop layer's boxes, menus, notification icons
// and dialog windows.
#pragma once

#include <cstddef>

namespace platform::gtk {

// When DISPLAY names a display that opens: starts the UI thread and installs the shells, so that boxes, menus,
// icons and dialogs are shown. Otherwise changes nothing (headless). True when the desktop is shown.
bool StartDesktop();
// Takes the shells out (headless again) and ends the UI thread.
void StopDesktop();
bool DesktopShown();
// How many notification icons the system tray holds docked, as the desktop has seen them embedded; 0 when the
// desktop is not shown.
size_t TrayIconsDocked();

}  // namespace platform::gtk
