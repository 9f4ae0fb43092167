// Message boxes and popup menus drawn with GTK; UI thread only.
#pragma once

#include <gtk/gtk.h>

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

// Opens a modal box (transient for parent when given) that gives the pressed button's id to the answer; closing
// it gives Cancel for OK/Cancel, No for Yes/No, OK for OK.
void OpenMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption, UINT type,
                    std::shared_ptr<UiAnswer> answer);

// A GtkMenu of the entries; each command item calls chosen with its id.
GtkWidget* BuildMenu(const std::vector<MenuEntry>& entries, const std::function<void(UINT)>& chosen);
// Pops the menu up at the screen point; the chosen command, or 0 when it closes without one, goes to the answer.
void OpenPopupMenu(const std::vector<MenuEntry>& entries, int x, int y, std::shared_ptr<UiAnswer> answer);

}  // namespace platform::gtk
