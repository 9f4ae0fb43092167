// Pixel pictures that drawing contexts draw into: a BGRA picture (0xAARRGGBB per pixel, top row first) with the
// rectangle fills, frames and copies of the drawing calls, every rectangle clipped to the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/messages.h"

namespace platform {

struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // width * height, top row first

  Canvas() = default;
  // A picture of the size (each side clipped to 0 … kMaxCanvasDimension), all black.
  Canvas(int32_t w, int32_t h);
  uint32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

constexpr int32_t kMaxCanvasDimension = 4096;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// a + b, held at the ends of the 32-bit range instead of wrapping.
int32_t SaturatedAdd(int32_t a, int32_t b);

// The rectangle clipped to the picture; empty (right <= left or bottom <= top) when nothing is left.
RECT ClipToCanvas(const Canvas& canvas, const RECT& rect);
void FillCanvas(Canvas& canvas, const RECT& rect, uint32_t colour);
// A one-pixel border along the inside of the rectangle.
void FrameCanvas(Canvas& canvas, const RECT& rect, uint32_t colour);
// Copies width x height pixels from (sx, sy) of source to (x, y) of target; parts outside either are left out.
void CopyCanvas(Canvas& target, int32_t x, int32_t y, int32_t width, int32_t height, const Canvas& source, int32_t sx,
                int32_t sy);
// Lays colour over the pixel with coverage 0 … 255.
void BlendCanvasPixel(Canvas& canvas, int32_t x, int32_t y, uint32_t colour, uint8_t coverage);

}  // namespace platform
