// Dialog templates scaled to the text: one factor per axis, the least at which every control's text fits.
#include "platform/dialog_layout.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Edges are scaled, not sizes: controls that meet in the template meet on the screen, and a control that spans
// the window spans it still.
int Scaled(int value, double scale) { return static_cast<int>(std::lround(value * scale)); }

struct Span {
  int start, length, need;
};

double Sane(double scale) { return std::isfinite(scale) && scale > 0 ? std::min(scale, kMaxDialogScale) : 1.0; }

// The least scale from `scale` up at which every span is at least its need. A span that asks for (need + 1/2) /
// length is long enough at that scale and at every larger one (its scaled edges are each off by at most half a
// pixel), so each pass settles at least one more span and the passes end.
double AxisScale(const std::vector<Span>& spans, double scale) {
  for (size_t pass = 0; pass <= spans.size(); ++pass) {
    bool grown = false;
    for (const Span& span : spans) {
      if (span.need <= 0 || span.length <= 0) continue;
      if (Scaled(span.start + span.length, scale) - Scaled(span.start, scale) >= span.need) continue;
      scale = std::max(scale, (span.need + 0.5) / span.length);
      grown = true;
    }
    if (!grown || scale >= kMaxDialogScale) break;
  }
  return std::min(scale, kMaxDialogScale);
}

}  // namespace

DialogLayout LayOutDialog(const DialogTemplate& dialog, const std::vector<ControlNeed>& needs, double textScaleX,
                          double textScaleY) {
  std::vector<Span> across, down;
  for (size_t i = 0; i < dialog.controls.size(); ++i) {
    const DialogControl& control = dialog.controls[i];
    const ControlNeed need = i < needs.size() ? needs[i] : ControlNeed();
    across.push_back(Span{control.x, control.width, need.width});
    down.push_back(Span{control.y, control.height, need.height});
  }
  DialogLayout layout;
  layout.scaleX = AxisScale(across, Sane(textScaleX));
  layout.scaleY = AxisScale(down, Sane(textScaleY));
  layout.width = Scaled(dialog.width, layout.scaleX);
  layout.height = Scaled(dialog.height, layout.scaleY);
  for (const DialogControl& control : dialog.controls) {
    DialogControl placed = control;
    placed.x = Scaled(control.x, layout.scaleX);
    placed.y = Scaled(control.y, layout.scaleY);
    placed.width = Scaled(control.x + control.width, layout.scaleX) - placed.x;
    placed.height = Scaled(control.y + control.height, layout.scaleY) - placed.y;
    layout.controls.push_back(placed);
  }
  return layout;
}

}  // namespace platform
