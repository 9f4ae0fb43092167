// Colour conversion and output filtering of the DAV video decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/dav/dav_colour.h"
#include "media/dav/dav_routines.h"

namespace {

struct Rgb {
  int r, g, b;
};

// Converts one 16x2 picture of one colour with the BGRX converter.
Rgb Convert(bool mmx, int y, int u, int v) {
  std::vector<uint8_t> yy(32, static_cast<uint8_t>(y)), uu(8, static_cast<uint8_t>(u)), vv(8, static_cast<uint8_t>(v));
  std::vector<uint8_t> out(16 * 2 * 4);
  dav::DavYuv420ToBgrx(mmx, out.data(), yy.data(), uu.data(), vv.data(), 16, 2, 16, 8);
  return {out[2], out[1], out[0]};
}

TEST(DavColour, StudioAndFullRangeConverters) {
  struct Row {
    bool mmx;
    int y, u, v;
    Rgb rgb;
  } rows[] = {
      {true, 16, 128, 128, {0, 0, 0}},     {false, 16, 128, 128, {16, 15, 16}},
      {true, 255, 128, 128, {255, 255, 255}}, {false, 255, 128, 128, {255, 254, 255}},
      {true, 235, 128, 128, {255, 255, 255}}, {false, 0, 0, 255, {178, 0, 0}},
  };
  for (const Row& r : rows) {
    const Rgb c = Convert(r.mmx, r.y, r.u, r.v);
    EXPECT_EQ(c.r, r.rgb.r) << r.mmx << " " << r.y;
    EXPECT_EQ(c.g, r.rgb.g) << r.mmx << " " << r.y;
    EXPECT_EQ(c.b, r.rgb.b) << r.mmx << " " << r.y;
  }
}

TEST(DavColour, LayoutsStridesAndVectorRowsAgreeWithScalarTails) {
  EXPECT_EQ(dav::DavRgb24Stride(10), 32);
  std::mt19937 rng(5);
  const int w = 24, h = 4;
  std::vector<uint8_t> y(w * h), u(w / 2 * h), v(w / 2 * h);
  for (auto* p : {&y, &u, &v})
    for (auto& b : *p) b = static_cast<uint8_t>(rng());
  // The studio converter's eight-pixel steps and its scalar tail compute the same pixels: convert the picture
  // whole, and its last 8 columns as a row tail (width 8 + offset columns never reach the vector path twice).
  std::vector<uint8_t> whole(w * h * 4), xrgb(w * h * 4), rgb24(dav::DavRgb24Stride(w) * h);
  dav::DavYuv422ToBgrx(true, whole.data(), y.data(), u.data(), v.data(), w, h, w, w / 2);
  dav::DavYuv422ToXrgb(true, xrgb.data(), y.data(), u.data(), v.data(), w, h, w, w / 2);
  dav::DavYuv422ToRgb24(true, rgb24.data(), y.data(), u.data(), v.data(), w, h, w, w / 2);
  for (int row = 0; row < h; ++row) {
    std::vector<uint8_t> tail(7 * 4);
    // Width 7: no eight-pixel step at all, only the scalar form.
    dav::DavYuv422ToBgrx(true, tail.data(), &y[row * w + 16], &u[row * w / 2 + 8], &v[row * w / 2 + 8], 7, 1, 7, 4);
    EXPECT_EQ(std::memcmp(tail.data(), &whole[(row * w + 16) * 4], 7 * 4), 0) << row;
    for (int x = 0; x < w; ++x) {
      const uint8_t* b = &whole[(row * w + x) * 4];
      const uint8_t* x4 = &xrgb[(row * w + x) * 4];
      const uint8_t* x3 = &rgb24[row * dav::DavRgb24Stride(w) + 3 * x];
      ASSERT_EQ(b[3], 0);
      ASSERT_EQ(x4[0], 0);
      ASSERT_EQ(x4[1], b[2]);
      ASSERT_EQ(x4[2], b[1]);
      ASSERT_EQ(x4[3], b[0]);
      ASSERT_EQ(std::memcmp(x3, b, 3), 0);
    }
  }
}

// A plane of rows holding 100 above row 8 and 104 from row 8 on: a soft horizontal block edge at row 8.
std::vector<uint8_t> StepPlane(int width, int rows) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * rows);
  for (int r = 0; r < rows; ++r) std::memset(&p[r * width], r < 8 ? 100 : 104, width);
  return p;
}

TEST(DavFilter, HorizontalEdgesNeedFourRowsBelowThem) {
  const int width = 16;
  for (int rows : {8, 12, 16}) {
    const std::vector<uint8_t> src = StepPlane(width, rows);
    std::vector<uint8_t> dst(src.size());
    dav::DavFilterPlane(src.data(), width, dst.data(), width, width, rows, 7, 0, dav::kPlainRoutines);
    EXPECT_EQ(dst == src, rows != 16) << rows;
    std::vector<uint8_t> turbo(src.size());
    dav::DavFilterPlane(src.data(), width, turbo.data(), width, width, rows, 7, dav::kDavFilterTurbo,
                        dav::kPlainRoutines);
    EXPECT_EQ(turbo, src);
  }
}

TEST(DavFilter, FlatSegmentWithOneWideColumnIsLeftAlone) {
  // Every column flat across the edge except that column 3 spans 40 > 2 QP: the segment stays as it is.
  const int width = 8, stride = 8;
  std::vector<uint8_t> p(10 * stride);
  for (int r = 0; r < 10; ++r) std::memset(&p[r * stride], r < 5 ? 100 : 104, width);
  p[1 * stride + 3] = 60;
  const std::vector<uint8_t> before = p;
  dav::kPlainRoutines.DeblockHorizontalEdges(&p[5 * stride], width, stride, 4);
  EXPECT_EQ(p, before);
  // Without the wide column the low-pass filter smooths the step.
  p[1 * stride + 3] = 100;
  dav::kPlainRoutines.DeblockHorizontalEdges(&p[5 * stride], width, stride, 4);
  EXPECT_NE(p[4 * stride], 100);
}

}  // namespace
