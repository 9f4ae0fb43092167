// A dialog template laid out at the current text size: its places and sizes scaled with the text, and scaled
// further along an axis where a control's text needs more room, so that the controls keep their places relative to
// each other and the margins keep their proportions.
#pragma once

#include <vector>

#include "platform/dialog_window.h"

namespace platform {

// The room a control's text needs, in pixels at the current text size; 0 where it needs none.
struct ControlNeed {
  int width = 0, height = 0;
};

struct DialogLayout {
  double scaleX = 1, scaleY = 1;  // the template's pixels to the screen's
  int width = 0, height = 0;       // client area
  std::vector<DialogControl> controls;  // in the template's order
};

// The scale never goes beyond this, whatever a text asks for: a window stays within what a screen can show.
inline constexpr double kMaxDialogScale = 8.0;

// textScaleX/Y: the current text size over the one the template was drawn for, along each axis; the layout is
// never smaller. needs: one per control of the template, in its order (missing ones need nothing).
DialogLayout LayOutDialog(const DialogTemplate& dialog, const std::vector<ControlNeed>& needs, double textScaleX,
                          double textScaleY);

}  // namespace platform
