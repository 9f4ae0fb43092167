// Message boxes and popup menus drawn with GTK; UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

// The box's layout at the base text size (larger text scales it): buttons of this size in a row at the bottom
// right, the rightmost last in the button order; the same margin on every side.
inline constexpr int kBoxButtonWidth = 88;
inline constexpr int kBoxButtonSpacing = 8;
inline constexpr int kBoxMargin = 12;
inline constexpr int kBoxMinimumWidth = 320;
// What a window manager's frame may take of the work area, across and down; the box keeps clear of it.
inline constexpr int kBoxFrameAllowance = 64;
// The longest text a box shows (bytes); a longer one is cut there, whole in the log.
inline constexpr size_t kBoxTextLimit = 8192;

// The work area of the monitor the window shows on (the primary monitor's when there is no window yet).
GdkRectangle ScreenWorkArea(GtkWindow* near);

// Opens a modal box (transient for parent when given), no larger than the work area of its monitor: a long text
// scrolls, the buttons stay in view that gives the pressed button's id to the answer; closing
// it gives Cancel for OK/Cancel, No for Yes/No, OK for OK.
void OpenMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption, UINT type,
                    std::shared_ptr<UiAnswer> answer);

// A GtkMenu of the entries; each command item calls chosen with its id.
GtkWidget* BuildMenu(const std::vector<MenuEntry>& entries, const std::function<void(UINT)>& chosen);
// Pops the menu up at the screen point; the chosen command, or 0 when it closes without one, goes to the answer.
// The menu takes the pointer as the press that asked for it left it (see SetNextMenuTrigger): a release soon after
// that press leaves the menu open, a release on an item after a drag chooses it.
void OpenPopupMenu(const std::vector<MenuEntry>& entries, int x, int y, std::shared_ptr<UiAnswer> answer);

// The press that asks for the next popup menu (a notification icon's, by its button and server time). Its owner
// opens the menu later, from another thread: without the press's own time GTK takes the press's release for a
// click outside the menu and closes it again. Used by the next OpenPopupMenu only.
void SetNextMenuTrigger(guint button, guint32 time);

}  // namespace platform::gtk
