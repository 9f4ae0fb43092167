// Dialog templates of the installation programs, placed from their dialog-unit layouts.
#include "update/updater/updater_windows.h"

#include "update/updater/updater.h"
#include "update/updater/updater_ui.h"

namespace update {

namespace {

using platform::DialogControl;
using platform::DialogControlKind;

// Dialog units to pixels of a dialog's client area, which starts `edge` pixels inside the window's.
struct Scale {
  int xNum, xDen, yNum, yDen;
  int edge = 0;
};
// The main window's size (324 x 272) is its outer size: a fixed frame of 3 pixels on every side and a caption of
// 19 leave the client area below. The progress dialog, 207 x 142 units inside its border and static edge (one
// pixel each), fills that area, which sets its units.
constexpr int kMainOuterWidth = 324, kMainOuterHeight = 272;
constexpr int kFrame = 3, kCaption = 19, kDialogEdge = 2;
constexpr int kMainClientWidth = kMainOuterWidth - 2 * kFrame;
constexpr int kMainClientHeight = kMainOuterHeight - 2 * kFrame - kCaption;
constexpr Scale kProgressScale{kMainClientWidth - 2 * kDialogEdge, 207, kMainClientHeight - 2 * kDialogEdge, 142,
                               kDialogEdge};
// The 8-point dialog font's units; the reboot dialog's buttons get more width for their labels.
constexpr Scale kRebootScale{7, 4, 13, 8};

// A length in dialog units to the nearest pixel.
int Pixels(int units, int num, int den) { return (units * num + den / 2) / den; }

// Edges are converted, not sizes: a control's two edges each land on the nearest pixel, so that margins alike in
// dialog units stay alike in pixels (cutting the size short as well left one pixel more on the right).
DialogControl Placed(int id, DialogControlKind kind, const std::string& text, int x, int y, int w, int h, Scale s) {
  const int left = Pixels(x, s.xNum, s.xDen), top = Pixels(y, s.yNum, s.yDen);
  return DialogControl{id, kind, text, s.edge + left, s.edge + top, Pixels(x + w, s.xNum, s.xDen) - left,
                       Pixels(y + h, s.yNum, s.yDen) - top};
}

}  // namespace

platform::DialogTemplate UpdaterMainWindow(bool visible, const std::string& iconFile) {
  platform::DialogTemplate window;
  window.title = std::string("PomlyUpdate ") + kUpdaterVersion;
  window.width = kMainClientWidth;
  window.height = kMainClientHeight;
  window.solidBackground = true;
  window.background = 0x000000;
  window.visible = visible;
  window.iconFile = iconFile;
  const Scale s = kProgressScale;
  window.controls = {
      DialogControl{0, DialogControlKind::Panel, "", 0, 0, kMainClientWidth, kMainClientHeight},
      Placed(kCtlTitle, DialogControlKind::Static, "PomlyUpdate 1.0", 8, 8, 192, 8, s),
      // The banner is drawn at (12, 34) of the dialog's client area, 288 x 118, inside its black frame.
      DialogControl{kCtlBanner, DialogControlKind::Picture, "", s.edge + 12, s.edge + 34, 288, 118},
      Placed(kCtlProgress, DialogControlKind::Progress, "", 7, 98, 193, 16, s),
      Placed(kCtlStatus, DialogControlKind::CentredStatic, "Connecting...", 7, 116, 145, 8, s),
      Placed(kCtlFinal, DialogControlKind::Static, "", 14, 128, 129, 8, s),
      // The window's one button is its default: Return presses the final OK.
      Placed(kCtlButton, DialogControlKind::DefaultButton, "OK", 150, 124, 50, 14, s),
      Placed(kCtlCounter, DialogControlKind::Static, "", 157, 115, 37, 8, s),
  };
  return window;
}

platform::DialogTemplate RebootDialog() {
  platform::DialogTemplate dialog;
  dialog.title = "Pomly Update";
  const Scale s = kRebootScale;
  dialog.width = Pixels(156, s.xNum, s.xDen);
  dialog.height = Pixels(46, s.yNum, s.yDen);
  dialog.closable = false;
  dialog.controls = {
      Placed(0, DialogControlKind::Static, "New Pomly Version is available.", 29, 11, 120, 8, s),
      Placed(kIdInstallNow, DialogControlKind::DefaultButton, "Install Now", 7, 25, 69, 14, s),
      Placed(kIdInstallAfterReboot, DialogControlKind::Button, "Install after reboot", 80, 25, 69, 14, s),
  };
  return dialog;
}

platform::DialogTemplate UninstallerWindow() {
  platform::DialogTemplate window;
  window.title = "Uninstall Pomly 1.4.1.9";
  window.width = 320;
  window.height = 240;
  window.solidBackground = true;
  window.background = 0xFFFFFF;
  window.closable = false;
  // The removal runs while the window is being made and it is destroyed at the end: it is never shown.
  window.visible = false;
  return window;
}

platform::DialogPicture BuiltInBanner() {
  // A dark blue field brightening to the right, with a light band across its middle.
  platform::DialogPicture banner;
  banner.width = 288;
  banner.height = 118;
  banner.pixels.resize(static_cast<size_t>(banner.width) * banner.height * 4);
  for (int y = 0; y < banner.height; ++y) {
    for (int x = 0; x < banner.width; ++x) {
      uint8_t* pixel = &banner.pixels[(static_cast<size_t>(y) * banner.width + x) * 4];
      const bool band = y >= 52 && y < 66;
      pixel[0] = static_cast<uint8_t>(band ? 0xF0 : 0x60 + x * 0x80 / banner.width);  // blue
      pixel[1] = static_cast<uint8_t>(band ? 0xE0 : 0x20 + x * 0x40 / banner.width);  // green
      pixel[2] = static_cast<uint8_t>(band ? 0xE0 : 0x10);                             // red
      pixel[3] = 0xFF;
    }
  }
  return banner;
}

}  // namespace update
