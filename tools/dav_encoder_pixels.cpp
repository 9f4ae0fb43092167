// Pixel arithmetic of the DAV video encoder: the format's transform, quantiser and motion-compensation formulas.
#include "tools/dav_encoder_pixels.h"

#include <algorithm>
#include <cmath>

namespace davenc {

// Holds both directions of the 8x8 transform, the level reconstruction and the half-pixel
// prediction. The forward transform works in floating point, rows first and then columns, while
// InverseDct runs Pass over columns and then rows in wrapped 16-bit integers. That order and the
// rounding decide the exact pixels, so neither can be rearranged freely.
void ForwardDct(const int* in, double* out) {
  struct Basis {
    double b[8][8];
    Basis() {
      for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) b[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
    }
  };
  static const Basis table;  // built once, also when encoders run on several threads
  const auto& basis = table.b;
  double tmp[64];
  for (int y = 0; y < 8; ++y)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int x = 0; x < 8; ++x) s += basis[u][x] * in[y * 8 + x];
      tmp[y * 8 + u] = s;
    }
  for (int v = 0; v < 8; ++v)
    for (int u = 0; u < 8; ++u) {
      double s = 0;
      for (int y = 0; y < 8; ++y) s += basis[v][y] * tmp[y * 8 + u];
      out[v * 8 + u] = s;
    }
}

namespace {
int Wrap(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
int Round15(int v) { return Wrap((v + 16384) >> 15); }

// One 8-point pass, in place, over values `step` apart. The second pass adds its rounding bias
// before the final shift and limits results to -256..255. A block with only block[0] = 1280 (16 x
// 80) has 640 down its first column after the first pass and 10 in all 64 places after the second.
void Pass(int16_t* v, int step, bool second) {
  int x[8];
  for (int i = 0; i < 8; ++i) x[i] = v[i * step];
  const int a = Round15(22725 * x[1] + 4520 * x[7]), b = Round15(4520 * x[1] - 22725 * x[7]);
  const int c = Round15(19266 * x[3] + 12873 * x[5]), d = Round15(19266 * x[5] - 12873 * x[3]);
  const int odd0 = Wrap(a + c), odd3 = Wrap(b + d);
  const int p = Wrap(a - c), q = Wrap(b - d);
  const int odd1 = Round15(23170 * Wrap(p + q)), odd2 = Round15(23170 * Wrap(p - q));
  int even = Wrap((x[0] + x[4] + 1) >> 1), diff = Wrap((x[0] - x[4]) >> 1);
  if (second) {
    even = Wrap(even + 15);
    diff = Wrap(diff + 16);
  }
  const int t = Round15(21407 * x[2] + 8867 * x[6]), u = Round15(8867 * x[2] - 21407 * x[6]);
  const int e0 = Wrap(even + t), e3 = Wrap(even - t), e1 = Wrap(diff + u), e2 = Wrap(diff - u);
  const int y[8] = {e0 + odd0, e1 + odd1, e2 + odd2, e3 + odd3, e3 - odd3, e2 - odd2, e1 - odd1, e0 - odd0};
  for (int i = 0; i < 8; ++i) {
    int r = Wrap(y[i]);
    if (second) r = std::clamp(Wrap(2 * r), -16384, 16383) >> 6;
    v[i * step] = static_cast<int16_t>(r);
  }
}
}  // namespace

void InverseDct(int16_t* block) {
  for (int c = 0; c < 8; ++c) Pass(block + c, 8, false);
  for (int r = 0; r < 8; ++r) Pass(block + 8 * r, 1, true);
}

// Shifting the magnitude rounds both signs toward zero: offset 0, step 98304 and level -3 give
// 294912 >> 16 = 4, so -4. Level 0 yields offset >> 16.
int Dequantise(int64_t offset, int64_t step, int level) {
  const int64_t magnitude = (offset + step * std::abs(level)) >> 16;
  return static_cast<int>(level < 0 ? -std::min<int64_t>(magnitude, 2048) : std::min<int64_t>(magnitude, 2047));
}

// The low bits of x and y select averaging with the right and lower neighbour, so a half position
// reads a ninth column or row of ref. A rounding argument of 1 turns the average of 4 and 5 from 5
// into 4; a zero sample is not lowered.
void PredictBlock(const uint8_t* ref, int stride, int x, int y, int r2, int r4, uint8_t* out) {
  auto lower = [](int v, int r) { return v > 0 ? v - r : 0; };
  const uint8_t* s = ref + (y >> 1) * stride + (x >> 1);
  const bool hx = x & 1, hy = y & 1;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const uint8_t* p = s + j * stride + i;
      int v;
      if (hx && hy) {
        const int top = (lower(p[0], r2) + p[1] + 1) >> 1;
        const int bottom = (lower(p[stride], r2) + p[stride + 1] + 1) >> 1;
        v = (lower(top, r4) + bottom + 1) >> 1;
      } else if (hx) {
        v = (lower(p[0], r2) + p[1] + 1) >> 1;
      } else if (hy) {
        v = (lower(p[0], r2) + p[stride] + 1) >> 1;
      } else {
        v = p[0];
      }
      out[j * 8 + i] = static_cast<uint8_t>(v);
    }
}

}  // namespace davenc
