// Deblocking of block edges in the output copy (the DC-offset and default modes of the MPEG-4 Annex F filter).
#include "media/dav/dav_deblock.h"

#include <algorithm>
#include <cstdlib>

namespace dav {

// Smooths the edges of 8-pixel blocks in place, deciding once per group of four rows or eight
// columns. A group in which over half the neighbouring pairs are nearly equal gets the low-pass
// filter, or nothing if its values spread too far; other groups get the default filter, which
// changes at most the two pixels at the edge. A step of 1 runs a filter along a row, a step of the
// stride down a column. Vertical edges go left to right because one edge's v8 is the next edge's
// v0.
void DeblockLowPass(uint8_t* p, int step, int qp) {
  int v[10];
  for (int i = 0; i < 10; ++i) v[i] = p[i * step];
  const int first = std::abs(v[1] - v[0]) < qp ? v[0] : v[1];
  const int last = std::abs(v[9] - v[8]) < qp ? v[9] : v[8];
  const int out[8] = {
      (6 * first + 4 * v[1] + 2 * v[2] + 2 * v[3] + v[4] + v[5] + 8) >> 4,
      (4 * first + 2 * v[1] + 4 * v[2] + 2 * v[3] + 2 * v[4] + v[5] + v[6] + 8) >> 4,
      (2 * first + 2 * v[1] + 2 * v[2] + 4 * v[3] + 2 * v[4] + 2 * v[5] + v[6] + v[7] + 8) >> 4,
      (first + v[1] + 2 * v[2] + 2 * v[3] + 4 * v[4] + 2 * v[5] + 2 * v[6] + v[7] + v[8] + 8) >> 4,
      (v[1] + v[2] + 2 * v[3] + 2 * v[4] + 4 * v[5] + 2 * v[6] + 2 * v[7] + v[8] + last + 8) >> 4,
      (v[2] + v[3] + 2 * v[4] + 2 * v[5] + 4 * v[6] + 2 * v[7] + 2 * v[8] + 2 * last + 8) >> 4,
      (v[3] + v[4] + 2 * v[5] + 2 * v[6] + 4 * v[7] + 2 * v[8] + 4 * last + 8) >> 4,
      (v[4] + v[5] + 2 * v[6] + 2 * v[7] + 4 * v[8] + 6 * last + 8) >> 4,
  };
  for (int i = 0; i < 8; ++i) p[(i + 1) * step] = static_cast<uint8_t>(out[i]);
}

void DeblockDefault(uint8_t* p, int step, int qp, bool verticalEdge) {
  const int v1 = p[step], v2 = p[2 * step], v3 = p[3 * step], v4 = p[4 * step];
  const int v5 = p[5 * step], v6 = p[6 * step], v7 = p[7 * step], v8 = p[8 * step];
  const int a0 = 2 * v3 - 5 * v4 + 5 * v5 - 2 * v6;
  // A clean step of s gives a0 = 3s, so at qp 4 a step of 10 (30 < 32) is filtered and one of 11
  // is kept as picture detail.
  if (std::abs(a0) >= 8 * qp) return;
  const int a1 = 2 * v1 - 5 * v2 + 5 * v3 - 2 * v4;
  const int a2 = 2 * v5 - 5 * v6 + 5 * v7 - 2 * v8;
  const int m = std::min(std::abs(a1), std::abs(a2));
  const int excess = std::max(std::abs(a0) - m, 0);
  // Only an excess of 7 is affected: it would round to d = 1, while 6 and below already give 0.
  if (verticalEdge && excess < 8) return;
  int d = (excess * 5 + 32) >> 6;
  if (a0 > 0) d = -d;
  const int h = (v4 - v5) / 2;
  if (h == 0 || (d > 0) != (h > 0) || d == 0) return;
  // Stopping at half the step keeps v4 and v5 from crossing, so the casts cannot wrap. With 100
  // before the edge and 108 after, d = -2 and h = -4, giving 102 and 106.
  d = h > 0 ? std::min(d, h) : std::max(d, h);
  p[4 * step] = static_cast<uint8_t>(v4 - d);
  p[5 * step] = static_cast<uint8_t>(v5 + d);
}

namespace {
// Pairs (v1,v2)..(v7,v8) across one line that differ by at most 1.
int FlatPairs(const uint8_t* p, int step) {
  int count = 0;
  for (int i = 1; i < 8; ++i) count += std::abs(p[i * step] - p[(i + 1) * step]) <= 1;
  return count;
}
// max - min of v1..v8 within 2 QP.
bool InRange(const uint8_t* p, int step, int qp) {
  int lo = 255, hi = 0;
  for (int i = 1; i <= 8; ++i) {
    lo = std::min<int>(lo, p[i * step]);
    hi = std::max<int>(hi, p[i * step]);
  }
  return hi - lo <= 2 * qp;
}
}  // namespace

void DeblockVerticalEdgesPlain(uint8_t* row, int width, int stride, int qp) {
  for (int e = 8; e < width; e += 8) {
    uint8_t* start = row + e - 5;
    int flat = 0;
    for (int r = 0; r < 4; ++r) flat += FlatPairs(start + r * stride, 1);
    if (flat > 15) {
      // One row decides for the group of four.
      if (!InRange(start, 1, qp)) continue;
      for (int r = 0; r < 4; ++r) DeblockLowPass(start + r * stride, 1, qp);
    } else {
      for (int r = 0; r < 4; ++r) DeblockDefault(start + r * stride, 1, qp, true);
    }
  }
}

void DeblockHorizontalEdgesPlain(uint8_t* rowBelow, int width, int stride, int qp) {
  uint8_t* top = rowBelow - 5 * stride;
  for (int x0 = 0; x0 + 8 <= width; x0 += 8) {
    int flat = 0;
    for (int c = 0; c < 8; ++c) flat += FlatPairs(top + x0 + c, stride);
    if (flat > 32) {
      bool all = true;
      // Unlike the vertical case, one column out of range leaves the whole segment untouched.
      for (int c = 0; c < 8 && all; ++c) all = InRange(top + x0 + c, stride, qp);
      if (!all) continue;
      for (int c = 0; c < 8; ++c) DeblockLowPass(top + x0 + c, stride, qp);
    } else {
      for (int c = 0; c < 8; ++c) DeblockDefault(top + x0 + c, stride, qp, false);
    }
  }
}

}  // namespace dav
