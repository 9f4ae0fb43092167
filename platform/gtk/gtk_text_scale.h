// How much larger the desktop's text is than the text that window layouts are drawn for (96 dots per inch): a
// widget's font measured at both sizes. UI thread.
#pragma once

#include <gtk/gtk.h>

namespace platform::gtk {

// Across: the average character's width; down: the line's height. Exactly 1 at the base size.
struct TextScale {
  double x = 1, y = 1;
};

TextScale CurrentTextScale(GtkWidget* widget);

// A length of the base size at the current one.
int ScaledLength(int length, double scale);

}  // namespace platform::gtk
