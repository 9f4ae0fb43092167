// Shared fixtures of the DAV video tests: a synthetic moving sequence and decoding helpers.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "media/dav/dav_video_decoder.h"
#include "tools/dav_video_encoder.h"

namespace davtest {

// A textured picture that moves by a fraction of a pixel per frame, with a block that moves faster.
inline davenc::DavFrame MovingFrame(int width, int height, bool chroma422, int t) {
  davenc::DavFrame f;
  f.Allocate(width, height, chroma422);
  const double dx = 0.75 * t, dy = 0.5 * t;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double fx = x + dx, fy = y + dy;
      double v = 128 + 50 * std::sin(fx * 0.21) * std::cos(fy * 0.17) + 30 * std::sin((fx + fy) * 0.05);
      const int bx = 20 + 3 * t, by = 12 + 2 * t;
      if (x >= bx && x < bx + 24 && y >= by && y < by + 20) v = 40 + ((x - bx) * 5 + (y - by) * 3) % 60;
      f.y[y * width + x] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(v, 0), 255)));
    }
  const int cw = width / 2, ch = chroma422 ? height : height / 2;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      f.u[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::sin((x + dx / 2) * 0.3));
      f.v[y * cw + x] = static_cast<uint8_t>(128 + 40 * std::cos((y + dy / 2) * 0.25));
    }
  return f;
}

struct DecoderHandle {
  dav::DavVideoDecoder* d = nullptr;
  ~DecoderHandle() { dav::DavVideoFree(d); }
};

// Luma PSNR over the top-left width x height area.
inline double LumaPsnr(const uint8_t* a, const uint8_t* b, int stride, int width, int height) {
  double se = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double d = static_cast<double>(a[y * stride + x]) - b[y * stride + x];
      se += d * d;
    }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * width * height / se);
}

}  // namespace davtest
