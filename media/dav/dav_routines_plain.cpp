// The plain routine set: the definition every vector set must equal.
#include <algorithm>
#include <cstring>

#include "media/dav/dav_deblock.h"
#include "media/dav/dav_routines.h"

namespace dav {

namespace {

// Every intermediate of the transform is kept 16-bit (wrapping), as the vector sets keep it.
inline int W16(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Rounds a product with a 15-bit fraction to the nearest integer: 23170 * 100 gives 71. The
// coefficient pairs used here sum to at most 32139, so with 16-bit inputs the 32-bit sum cannot
// overflow.
inline int R15(int v) { return W16((v + 16384) >> 15); }

// One pass over eight values at stride `step`; the row pass adds the rounding bias and the final scaling.
void IdctPass(int16_t* v, int step, bool rowPass) {
  // All eight inputs are read first because the results go back into the same places.
  const int x0 = v[0], x1 = v[step], x2 = v[2 * step], x3 = v[3 * step];
  const int x4 = v[4 * step], x5 = v[5 * step], x6 = v[6 * step], x7 = v[7 * step];
  const int a = R15(22725 * x1 + 4520 * x7);
  const int b = R15(4520 * x1 - 22725 * x7);
  const int c = R15(19266 * x3 + 12873 * x5);
  const int d = R15(19266 * x5 - 12873 * x3);
  const int o0 = W16(a + c), o3 = W16(b + d);
  const int p = W16(a - c), q = W16(b - d);
  const int o1 = R15(23170 * W16(p + q));
  const int o2 = R15(23170 * W16(p - q));
  // Here e rounds up and dd rounds down, and the row pass evens this out with 15 and 16: for x0 =
  // 101 and x4 = 0 they are 51 and 50, and both become 66.
  int e = W16((x0 + x4 + 1) >> 1);
  int dd = W16((x0 - x4) >> 1);
  if (rowPass) {
    e = W16(e + 15);
    dd = W16(dd + 16);
  }
  const int t = R15(21407 * x2 + 8867 * x6);
  const int u = R15(8867 * x2 - 21407 * x6);
  const int e0 = W16(e + t), e3 = W16(e - t), e1 = W16(dd + u), e2 = W16(dd - u);
  int y[8] = {W16(e0 + o0), W16(e1 + o1), W16(e2 + o2), W16(e3 + o3),
              W16(e3 - o3), W16(e2 - o2), W16(e1 - o1), W16(e0 - o0)};
  for (int i = 0; i < 8; ++i) {
    int out = y[i];
    // Doubling and shifting by 6 divides by 32, so 66 gives 2. The clamp limits the result to
    // -256..255, and the doubling wraps before it, as the vector addition does.
    if (rowPass) out = std::clamp(W16(out * 2), -16384, 16383) >> 6;
    v[i * step] = static_cast<int16_t>(out);
  }
}

// Columns go first, since the second pass carries the bias and scaling; both passes round, so
// swapping them could change the pixels.
void Idct8x8Plain(int16_t* blocks, int count) {
  for (int n = 0; n < count; ++n) {
    int16_t* b = blocks + 64 * n;
    for (int col = 0; col < 8; ++col) IdctPass(b + col, 8, false);
    for (int row = 0; row < 8; ++row) IdctPass(b + 8 * row, 1, true);
  }
}

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
// Saturating byte subtraction of a rounding control (0 or 1).
inline int Sat(int x, int r) { return x > 0 ? x - r : 0; }

void FillDcPlain(const int16_t* block, uint8_t* dst, int stride) {
  // In int: a nine-bit DC of 511 gives 256 here and must stay white, not wrap to black.
  const uint8_t v = Clamp255((block[0] + 64) >> 7);
  for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, v, 8);
}

// Coefficient rows are always eight values apart, while stride applies to dst alone.
void PutBlockPlain(const int16_t* block, uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clamp255(block[y * 8 + x]);
}

void CopyBlockPlain(const uint8_t* src, uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y) std::memcpy(dst + y * stride, src + y * stride, 8);
}

// The operands are not interchangeable when r2 is 1. For 4 and 5 the result falls from 5 to 4, but
// a first operand of 0 cannot be lowered, so 0 and 5 give 3 either way.
inline int Avg2(int first, int second, int r2) { return (Sat(first, r2) + second + 1) >> 1; }
// Rounds in two stages, which differs from one division by four: pixels 1, 0 over 0, 0 give 1 with
// both controls 0, where (1 + 2) >> 2 would give 0. Vector sets must keep these stages.
inline int Avg4(const uint8_t* s, int stride, int r2, int r4) {
  const int top = (Sat(s[0], r2) + s[1] + 1) >> 1;
  const int bottom = (Sat(s[stride], r2) + s[stride + 1] + 1) >> 1;
  return (Sat(top, r4) + bottom + 1) >> 1;
}

void Avg2BlockPlain(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int r2) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = static_cast<uint8_t>(Avg2(first[y * stride + x], second[y * stride + x], r2));
}

// Reads nine rows of nine pixels to produce the eight by eight block.
void Avg4BlockPlain(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = static_cast<uint8_t>(Avg4(src + y * stride + x, stride, r2, r4));
}

void CopyAddBlockPlain(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) dst[y * stride + x] = Clamp255(src[y * stride + x] + res[y * 8 + x]);
}

// The average is rounded to a whole pixel before the residual is added, and only the sum is
// clamped.
void Avg2AddBlockPlain(const uint8_t* first, const uint8_t* second, uint8_t* dst, const int16_t* res, int stride,
                       int r2) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      dst[y * stride + x] = Clamp255(Avg2(first[y * stride + x], second[y * stride + x], r2) + res[y * 8 + x]);
}

void Avg4AddBlockPlain(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride, int r2, int r4) {
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      dst[y * stride + x] = Clamp255(Avg4(src + y * stride + x, stride, r2, r4) + res[y * 8 + x]);
}

// Copies exactly len bytes per row and leaves the rest of each destination row alone.
void CopyRowsPlain(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int len, int rows) {
  for (int y = 0; y < rows; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(len));
}

// A single copy suffices because the rows lie width bytes apart with no padding; the cast makes
// the multiplication happen in size_t.
void CopyFourRowsPlain(const uint8_t* src, uint8_t* dst, int width) {
  std::memcpy(dst, src, static_cast<size_t>(width) * 4);
}

}  // namespace

// The 16x16 entries are built from the 8x8 functions of this set, so a change to one of those
// carries over to its larger form.
const DavRoutineTable kPlainRoutines = {
    Idct8x8Plain,     FillDcPlain,       PutBlockPlain,     CopyBlockPlain,        Avg2BlockPlain,
    Avg4BlockPlain,   CopyAddBlockPlain, Avg2AddBlockPlain, Avg4AddBlockPlain,     CopyRowsPlain,
    CopyFourRowsPlain, DeblockVerticalEdgesPlain, DeblockHorizontalEdgesPlain,
    CopyQuarters<CopyBlockPlain>, Avg2Quarters<Avg2BlockPlain>, Avg4Quarters<Avg4BlockPlain>,
};

}  // namespace dav
