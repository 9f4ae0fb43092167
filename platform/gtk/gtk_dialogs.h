// Dialog windows drawn with GTK from their templates: controls at fixed places, scaled with the desktop's text size
// and grown where a text needs more; a progress bar and pictures drawn here, so that what is on screen is exactly
// what was set. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/dialog_window.h"

namespace platform::gtk {

DialogId OpenDialog(const DialogTemplate& dialog, DialogEvents events);
void CloseDialog(DialogId dialog);
void ShowDialogWindow(DialogId dialog, bool shown);
void SetDialogText(DialogId dialog, int control, const std::string& text);
void EnableDialogControl(DialogId dialog, int control, bool enabled);
void SetDialogProgress(DialogId dialog, int control, int low, int high, int position);
bool SetDialogPicture(DialogId dialog, int control, const std::string& file, const DialogPicture& fallback);
void SetDialogRows(DialogId dialog, int control, const std::vector<std::string>& rows);
GtkWindow* DialogWindow(DialogId dialog);
// The GTK window of the dialog that shows the platform window (null when none).
GtkWindow* WindowShowing(HWND window);

}  // namespace platform::gtk
