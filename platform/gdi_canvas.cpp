// Pixel pictures of the drawing calls: fills, frames, copies and blended pixels, all clipped.
#include "platform/gdi_canvas.h"

#include <algorithm>
#include <cstdint>

namespace platform {

// Keeps a picture as one row-after-row array and draws into it with plain loops. The fills and
// frames first cut their rectangle to the picture through ClipToCanvas, while the copy trims
// against both pictures and the blend tests its single pixel. Callers may therefore pass
// coordinates outside the picture. The constructor sizes the array from the clamped members, so
// width and height must stay declared before pixels.
Canvas::Canvas(int32_t w, int32_t h)
    : width(std::clamp(w, 0, kMaxCanvasDimension)),
      height(std::clamp(h, 0, kMaxCanvasDimension)),
      pixels(static_cast<size_t>(width) * static_cast<size_t>(height), kOpaqueBlack) {}

int32_t SaturatedAdd(int32_t a, int32_t b) {
  // The sum is taken in 64 bits, because signed overflow in 32 bits is undefined.
  const int64_t sum = static_cast<int64_t>(a) + b;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

RECT ClipToCanvas(const Canvas& canvas, const RECT& rect) {
  RECT clipped;
  clipped.left = std::clamp(rect.left, 0, canvas.width);
  clipped.top = std::clamp(rect.top, 0, canvas.height);
  // Clamping from the clipped left keeps right from falling below it, so a reversed rectangle
  // comes out empty and the fill loops never run.
  clipped.right = std::clamp(rect.right, clipped.left, canvas.width);
  clipped.bottom = std::clamp(rect.bottom, clipped.top, canvas.height);
  return clipped;
}

void FillCanvas(Canvas& canvas, const RECT& rect, uint32_t colour) {
  const RECT area = ClipToCanvas(canvas, rect);
  for (int32_t y = area.top; y < area.bottom; ++y) {
    uint32_t* row = canvas.pixels.data() + static_cast<size_t>(y) * canvas.width;
    std::fill(row + area.left, row + area.right, colour);
  }
}

void FrameCanvas(Canvas& canvas, const RECT& rect, uint32_t colour) {
  // An empty rectangle must stop here, as the one-pixel strips below would still paint. It also
  // means the + 1 and - 1 cannot overflow.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  FillCanvas(canvas, RECT{rect.left, rect.top, rect.right, rect.top + 1}, colour);
  FillCanvas(canvas, RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
  FillCanvas(canvas, RECT{rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
  FillCanvas(canvas, RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
}

void CopyCanvas(Canvas& target, int32_t x, int32_t y, int32_t width, int32_t height, const Canvas& source, int32_t sx,
                int32_t sy) {
  if (width <= 0 || height <= 0) return;
  // In 64 bits: the host's coordinates may lie anywhere in the 32-bit range. Trim the left and top edges where
  // either picture starts later, then the right and bottom where either ends.
  int64_t toX = x, toY = y, fromX = sx, fromY = sy, wide = width, high = height;
  // One skip moves both start points, keeping source and target aligned: x = -3, sx = 2, width =
  // 10 skips 3 and copies 7 pixels from column 5 to column 0.
  const int64_t skipX = std::max<int64_t>({0, -toX, -fromX});
  const int64_t skipY = std::max<int64_t>({0, -toY, -fromY});
  toX += skipX, fromX += skipX, wide -= skipX;
  toY += skipY, fromY += skipY, high -= skipY;
  wide = std::min<int64_t>({wide, target.width - toX, source.width - fromX});
  high = std::min<int64_t>({high, target.height - toY, source.height - fromY});
  if (wide <= 0 || high <= 0) return;
  for (int64_t row = 0; row < high; ++row) {
    const uint32_t* from =
        source.pixels.data() + static_cast<size_t>(fromY + row) * source.width + static_cast<size_t>(fromX);
    std::copy(from, from + wide,
              target.pixels.data() + static_cast<size_t>(toY + row) * target.width + static_cast<size_t>(toX));
  }
}

void BlendCanvasPixel(Canvas& canvas, int32_t x, int32_t y, uint32_t colour, uint8_t coverage) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height || coverage == 0) return;
  uint32_t& pixel = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t under = (pixel >> shift) & 0xFF;
    const uint32_t over = (colour >> shift) & 0xFF;
    // Adding 127 rounds to nearest: 200 over 100 at coverage 150 is 158.8 and gives 159.
    out |= ((over * coverage + under * (255 - coverage) + 127) / 255) << shift;
  }
  pixel = out;
}

}  // namespace platform
