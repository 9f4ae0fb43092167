// Pixel pictures of the drawing calls: fills, frames, copies and blended pixels, all clipped.
#include "platform/gdi_canvas.h"

#include <algorithm>

namespace platform {

Canvas::Canvas(int32_t w, int32_t h)
    : width(std::clamp(w, 0, kMaxCanvasDimension)),
      height(std::clamp(h, 0, kMaxCanvasDimension)),
      pixels(static_cast<size_t>(width) * static_cast<size_t>(height), kOpaqueBlack) {}

RECT ClipToCanvas(const Canvas& canvas, const RECT& rect) {
  RECT clipped;
  clipped.left = std::clamp(rect.left, 0, canvas.width);
  clipped.top = std::clamp(rect.top, 0, canvas.height);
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
  if (rect.right <= rect.left || rect.bottom <= rect.top) return;
  FillCanvas(canvas, RECT{rect.left, rect.top, rect.right, rect.top + 1}, colour);
  FillCanvas(canvas, RECT{rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
  FillCanvas(canvas, RECT{rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
  FillCanvas(canvas, RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
}

void CopyCanvas(Canvas& target, int32_t x, int32_t y, int32_t width, int32_t height, const Canvas& source, int32_t sx,
                int32_t sy) {
  if (width <= 0 || height <= 0) return;
  // Trim the left and top edges where either picture starts later, then the right and bottom where either ends.
  const int32_t skipX = std::max({0, -x, -sx});
  const int32_t skipY = std::max({0, -y, -sy});
  x += skipX, sx += skipX, width -= skipX;
  y += skipY, sy += skipY, height -= skipY;
  width = std::min({width, target.width - x, source.width - sx});
  height = std::min({height, target.height - y, source.height - sy});
  if (width <= 0 || height <= 0) return;
  for (int32_t row = 0; row < height; ++row) {
    const uint32_t* from = source.pixels.data() + static_cast<size_t>(sy + row) * source.width + sx;
    std::copy(from, from + width, target.pixels.data() + static_cast<size_t>(y + row) * target.width + x);
  }
}

void BlendCanvasPixel(Canvas& canvas, int32_t x, int32_t y, uint32_t colour, uint8_t coverage) {
  if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height || coverage == 0) return;
  uint32_t& pixel = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t under = (pixel >> shift) & 0xFF;
    const uint32_t over = (colour >> shift) & 0xFF;
    out |= ((over * coverage + under * (255 - coverage) + 127) / 255) << shift;
  }
  pixel = out;
}

}  // namespace platform
