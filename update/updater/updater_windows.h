// The installation programs' windows as dialog templates: the updater's main window with its progress dialog, the
// reboot dialog, the uninstaller's window, and the banner shown when the install folder has none.
#pragma once

#include <string>

#include "platform/dialog_window.h"

namespace update {

// The main window "PomlyUpdate 1.0.9.7" holding the progress dialog's controls; hidden when not visible.
platform::DialogTemplate UpdaterMainWindow(bool visible, const std::string& iconFile);
// The modal "Pomly Update" dialog with "Install Now" (1011) and "Install after reboot" (1010).
platform::DialogTemplate RebootDialog();
// "Uninstall Pomly 1.4.1.9": a plain white window that exists, never shown, while the removal runs.
platform::DialogTemplate UninstallerWindow();
// The banner's built-in picture, 288 x 118.
platform::DialogPicture BuiltInBanner();

inline constexpr const char* kBannerFile = "pomly_update_banner.bmp";

}  // namespace update
