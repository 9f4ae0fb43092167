// Dialog templates laid out at a text size: edges scaled alike, the least growth that fits every text, a bound.
#include "platform/dialog_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using platform::ControlNeed;
using platform::DialogControl;
using platform::DialogControlKind;
using platform::DialogTemplate;
using platform::LayOutDialog;

// A panel over the whole window, a label and two buttons side by side that meet, margins of 7 on either side.
DialogTemplate Form() {
  DialogTemplate form;
  form.width = 156;
  form.height = 46;
  form.controls = {
      DialogControl{0, DialogControlKind::Panel, "", 0, 0, 156, 46},
      DialogControl{1, DialogControlKind::Static, "text", 29, 11, 120, 13},
      DialogControl{2, DialogControlKind::DefaultButton, "one", 7, 25, 71, 14},
      DialogControl{3, DialogControlKind::Button, "two", 78, 25, 71, 14},
  };
  return form;
}

TEST(DialogLayoutTest, EdgesScaleAlikeSoThatPanelsSpanAndNeighboursMeet) {
  for (const double scale : {1.0, 1.25, 1.33, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    const platform::DialogLayout layout = LayOutDialog(Form(), {}, scale, scale);
    EXPECT_EQ(layout.scaleX, scale);
    EXPECT_EQ(layout.width, std::lround(156 * scale));
    const DialogControl& panel = layout.controls[0];
    EXPECT_EQ(panel.x + panel.width, layout.width);
    EXPECT_EQ(panel.y + panel.height, layout.height);
    const DialogControl &one = layout.controls[2], &two = layout.controls[3];
    EXPECT_EQ(one.x + one.width, two.x) << "the buttons meet";
    EXPECT_LE(std::abs(one.x - (layout.width - two.x - two.width)), 1) << "margins alike";
    if (scale == 1.0) {
      for (size_t i = 0; i < layout.controls.size(); ++i) {
        EXPECT_EQ(layout.controls[i].x, Form().controls[i].x);
        EXPECT_EQ(layout.controls[i].width, Form().controls[i].width);
      }
    }
  }
}

// A text that needs more than the text scale gives grows that axis to the least scale at which it fits, rounding
// included, and every control with it; the other axis keeps the text scale.
TEST(DialogLayoutTest, ATextThatNeedsMoreGrowsItsAxisJustEnough) {
  const struct {
    double textScale;
    ControlNeed need;  // the second button's
  } cases[] = {
      {1.0, {72, 0}}, {1.0, {100, 14}}, {1.25, {89, 0}}, {1.5, {140, 30}}, {1.0, {0, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.textScale << ": " << c.need.width << "x" << c.need.height);
    const platform::DialogLayout layout = LayOutDialog(Form(), {{}, {}, {}, c.need}, c.textScale, c.textScale);
    const DialogControl& two = layout.controls[3];
    EXPECT_GE(two.width, c.need.width);
    EXPECT_GE(two.height, c.need.height);
    EXPECT_LE(two.width, std::max<int>(c.need.width + 2, std::lround(71 * c.textScale) + 1)) << "just enough";
    EXPECT_LE(two.height, std::max<int>(c.need.height + 2, std::lround(14 * c.textScale) + 1)) << "just enough";
    EXPECT_LE(std::abs(layout.controls[2].width - two.width), 1) << "its neighbour grows alike";
    EXPECT_EQ(layout.controls[0].x + layout.controls[0].width, layout.width) << "the panel grows with the window";
    if (c.need.height == 0) {
      EXPECT_EQ(layout.scaleY, c.textScale);
    }
  }
}

TEST(DialogLayoutTest, AbsurdNeedsAndScalesStayBounded) {
  const platform::DialogLayout huge = LayOutDialog(Form(), {{}, {1 << 30, 1 << 30}}, 1.0, 1.0);
  EXPECT_EQ(huge.scaleX, platform::kMaxDialogScale);
  EXPECT_EQ(huge.width, std::lround(156 * platform::kMaxDialogScale));
  for (const double bad : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    const platform::DialogLayout layout = LayOutDialog(Form(), {}, bad, bad);
    EXPECT_EQ(layout.scaleX, 1.0) << bad;
    EXPECT_EQ(layout.width, 156) << bad;
  }
}

}  // namespace
