// S3TC blocks from the format: 5-6-5 end points with every texel on the first one, and the alpha block before
// them for DXT3 (explicit 4-bit) and DXT5 (two end points, every texel on the first).
#include "tools/dxt_writer.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t To565(const DxtColour& c) {
  return static_cast<uint16_t>(((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3));
}

}  // namespace

std::vector<uint8_t> MakeDxtImage(int32_t code, uint32_t width, uint32_t height,
                                  const std::function<DxtColour(uint32_t, uint32_t)>& blockColour) {
  if (code < 20 || code > 23) return {};
  std::vector<uint8_t> out;
  for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
    for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
      const DxtColour c = blockColour(bx, by);
      if (code == 22) {
        const uint8_t nibble = c.a >> 4;
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(nibble | (nibble << 4)));
      } else if (code == 23) {
        out.push_back(c.a);  // alpha 0
        out.push_back(0);    // alpha 1; eight-value mode since alpha 0 > alpha 1 unless alpha is 0
        for (int i = 0; i < 6; ++i) out.push_back(0);
      }
      const uint16_t colour = To565(c);
      if (code == 21 && c.a < 128) {
        // Three-colour mode (first end point not above the second): index 3 is transparent black.
        Put16(out, 0);
        Put16(out, 0);
        for (int i = 0; i < 4; ++i) out.push_back(0xFF);
        continue;
      }
      // Four-colour mode needs the first end point above the second; index 0 on every texel picks the first.
      Put16(out, colour == 0 ? 1 : colour);
      Put16(out, colour == 0 ? 0 : static_cast<uint16_t>(colour - 1));
      if (colour == 0) {
        // 0x0001 vs 0x0000: index 1 is the second end point, pure black.
        for (int i = 0; i < 4; ++i) out.push_back(0x55);
      } else {
        for (int i = 0; i < 4; ++i) out.push_back(0);
      }
    }
  }
  return out;
}
