// The demo's pixel checks: a check with further points passes when any of its points shows the colour, and its
// failure names what each point showed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/demo_scene.h"

namespace {

TEST(DemoChecks, ACheckOfSeveralPointsPassesWhenAnyShowsTheColour) {
  // A 10 x 10 dark blue picture (BGRA) with green pixels where each case puts them.
  constexpr int32_t kSide = 10;
  constexpr uint32_t kBlue = 0xFF000040, kGreen = 0xFF00FF00;
  const pomly_demo::PixelCheck check{"green", 0.15f, 0.15f, 0, 255, 0, 4, {{0.55f, 0.55f}, {0.95f, 0.95f}}};
  const struct {
    const char* name;
    std::vector<int> greenAt;  // pixel indices
    bool passes;
  } cases[] = {
      {"at the first point", {11}, true},
      {"at the last further point only", {99}, true},
      {"beside every point", {0, 12, 56, 98}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> pixels(kSide * kSide, kBlue);
    for (const int at : c.greenAt) pixels[at] = kGreen;
    const std::vector<std::string> failures = pomly_demo::CheckPicture(pixels, kSide, kSide, {check});
    if (c.passes) {
      EXPECT_TRUE(failures.empty()) << failures.front();
      continue;
    }
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "green at (1, 1): 0,0,64, (5, 5): 0,0,64, (9, 9): 0,0,64, expected 0,255,0");
  }
}

}  // namespace
