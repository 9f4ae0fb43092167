// The MMX and SSE routine sets, on 64-bit vectors; every routine leaves the MMX state empty for x87 code.
#if defined(__x86_64__)
#include <algorithm>
#include <cstring>

#include "media/dav/dav_deblock.h"
#include "media/dav/dav_routines.h"
#include "media/dav/dav_simd_ops.h"

namespace dav {

namespace {

using simd::Mmx;
using simd::Sse;

// The memcpy allows any address and breaks no aliasing rule, which matters because predictions are
// read at arbitrary pixel offsets such as s + 1.
inline __m64 Load8(const uint8_t* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t* p, __m64 v) { std::memcpy(p, &v, 8); }
inline __m64 Load4x16(const int16_t* p) {
  __m64 v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store4x16(int16_t* p, __m64 v) { std::memcpy(p, &v, 8); }

// Transposes the 4x4 block of 16-bit values held in four vectors.
inline void Transpose4(__m64& a, __m64& b, __m64& c, __m64& d) {
  const __m64 ab0 = _mm_unpacklo_pi16(a, b), ab1 = _mm_unpackhi_pi16(a, b);
  const __m64 cd0 = _mm_unpacklo_pi16(c, d), cd1 = _mm_unpackhi_pi16(c, d);
  a = _mm_unpacklo_pi32(ab0, cd0);
  b = _mm_unpackhi_pi32(ab0, cd0);
  c = _mm_unpacklo_pi32(ab1, cd1);
  d = _mm_unpackhi_pi32(ab1, cd1);
}

// Works in place: all four 4x4 quarters are loaded and transposed before the first store, since
// the upper right and lower left quarters change places and an earlier store would overwrite one
// not yet read.
void Transpose8x8(int16_t* m) {
  __m64 q[4][4][4];  // [block row][block column][row]
  for (int br = 0; br < 2; ++br)
    for (int bc = 0; bc < 2; ++bc) {
      for (int r = 0; r < 4; ++r) q[br][bc][r] = Load4x16(m + (4 * br + r) * 8 + 4 * bc);
      Transpose4(q[br][bc][0], q[br][bc][1], q[br][bc][2], q[br][bc][3]);
    }
  for (int br = 0; br < 2; ++br)
    for (int bc = 0; bc < 2; ++bc)
      for (int r = 0; r < 4; ++r) Store4x16(m + (4 * bc + r) * 8 + 4 * br, q[br][bc][r]);
}

// A vector holds four 16-bit lanes, so the eight columns take two rounds: columns 0 to 3, then 4
// to 7.
template <class O>
void ColumnPasses(int16_t* b, bool rowPass) {
  for (int half = 0; half < 2; ++half) {
    __m64 x[8];
    for (int i = 0; i < 8; ++i) x[i] = Load4x16(b + 8 * i + 4 * half);
    simd::IdctPass<O>(x, rowPass);
    for (int i = 0; i < 8; ++i) Store4x16(b + 8 * i + 4 * half, x[i]);
  }
}

// IdctPass works down columns only, so the block is transposed to run the row pass as a column
// pass and transposed back afterwards. The row pass must come second because it adds the bias and
// the final scaling.
template <class O>
void Idct8x8Vec(int16_t* blocks, int count) {
  for (int n = 0; n < count; ++n) {
    int16_t* b = blocks + 64 * n;
    ColumnPasses<O>(b, false);
    Transpose8x8(b);
    ColumnPasses<O>(b, true);
    Transpose8x8(b);
  }
  _mm_empty();
}

void FillDcMmx(const int16_t* block, uint8_t* dst, int stride) {
  // The clamp comes before the narrowing to a byte: a coefficient of 1000 gives 1064 >> 7 = 8,
  // while 32767 gives 256, which the cast alone would turn into 0.
  const int v = std::clamp((block[0] + 64) >> 7, 0, 255);
  const __m64 fill = _mm_set1_pi8(static_cast<char>(v));
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, fill);
  _mm_empty();
}

// The pack saturates signed words to unsigned bytes, so -5 is stored as 0 and 300 as 255 without a
// separate clamp.
void PutBlockMmx(const int16_t* block, uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y)
    Store8(dst + y * stride, _mm_packs_pu16(Load4x16(block + 8 * y), Load4x16(block + 8 * y + 4)));
  _mm_empty();
}

void CopyBlockMmx(const uint8_t* src, uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Load8(src + y * stride));
  _mm_empty();
}

// Rounded-up byte averages: pavgb with SSE, (a | b) - ((a ^ b) >> 1) with MMX alone.
struct MmxBytes {
  static __m64 Avg(__m64 a, __m64 b) {
    // MMX has no byte shift, and the 16-bit shift moves the lowest bit of each upper byte into the
    // top of the byte below; the 0x7F mask removes it. For 5 and 8: the OR is 13, half the XOR is
    // 6, and 13 - 6 = 7, which is 6.5 rounded up.
    const __m64 half = _mm_and_si64(_mm_srli_pi16(_mm_xor_si64(a, b), 1), _mm_set1_pi8(0x7F));
    return _mm_sub_pi8(_mm_or_si64(a, b), half);
  }
};
struct SseBytes {
  static __m64 Avg(__m64 a, __m64 b) { return _mm_avg_pu8(a, b); }
};

// Taking r2 (0 or 1 in each byte) from the first operand cancels the upward rounding of the
// average. The subtraction saturates because a plain one would wrap a black pixel from 0 to 255.
template <class B>
inline __m64 Avg2Row(const uint8_t* first, const uint8_t* second, __m64 r2) {
  return B::Avg(_mm_subs_pu8(Load8(first), r2), Load8(second));
}
// Averages each of two neighbouring rows horizontally, then the two results vertically; r4 lowers
// only the upper one. The loads reach one byte to the right and one row below the eight pixels
// produced.
template <class B>
inline __m64 Avg4Row(const uint8_t* s, int stride, __m64 r2, __m64 r4) {
  const __m64 top = B::Avg(_mm_subs_pu8(Load8(s), r2), Load8(s + 1));
  const __m64 bottom = B::Avg(_mm_subs_pu8(Load8(s + stride), r2), Load8(s + stride + 1));
  return B::Avg(_mm_subs_pu8(top, r4), bottom);
}
// The prediction is widened with zeros so that it stays positive as a signed word. The addition
// saturates: 255 + 32767 stays at 32767 and packs to 255, where a wrapped sum would be negative
// and pack to 0.
inline __m64 AddResidual(__m64 pred, const int16_t* res) {
  const __m64 zero = _mm_setzero_si64();
  const __m64 lo = _mm_adds_pi16(_mm_unpacklo_pi8(pred, zero), Load4x16(res));
  const __m64 hi = _mm_adds_pi16(_mm_unpackhi_pi8(pred, zero), Load4x16(res + 4));
  return _mm_packs_pu16(lo, hi);
}
inline __m64 Byte(int v) { return _mm_set1_pi8(static_cast<char>(v)); }

template <class B>
void Avg2BlockVec(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int r2) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Avg2Row<B>(first + y * stride, second + y * stride, Byte(r2)));
  _mm_empty();
}
template <class B>
void Avg4BlockVec(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Avg4Row<B>(src + y * stride, stride, Byte(r2), Byte(r4)));
  _mm_empty();
}
// Residual rows lie eight values apart whatever the picture stride is.
void CopyAddBlockVec(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, AddResidual(Load8(src + y * stride), res + 8 * y));
  _mm_empty();
}
template <class B>
void Avg2AddBlockVec(const uint8_t* first, const uint8_t* second, uint8_t* dst, const int16_t* res, int stride,
                     int r2) {
  for (int y = 0; y < 8; ++y)
    Store8(dst + y * stride, AddResidual(Avg2Row<B>(first + y * stride, second + y * stride, Byte(r2)), res + 8 * y));
  _mm_empty();
}
template <class B>
void Avg4AddBlockVec(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride, int r2, int r4) {
  for (int y = 0; y < 8; ++y)
    Store8(dst + y * stride, AddResidual(Avg4Row<B>(src + y * stride, stride, Byte(r2), Byte(r4)), res + 8 * y));
  _mm_empty();
}

// Rows move in whole groups of 8 bytes, so a len of 20 transfers 24; source and destination rows
// need room up to the next multiple of 8.
void CopyRowsMmx(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int len, int rows) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < len; x += 8) Store8(dst + y * dstStride + x, Load8(src + y * srcStride + x));
  _mm_empty();
}

// Treats the four rows as one run, so they must lie width bytes apart in both buffers. A width of
// 5 gives 20 bytes: two vector moves and a tail of 4.
void CopyFourRowsMmx(const uint8_t* src, uint8_t* dst, int width) {
  const int bytes = 4 * width;
  int i = 0;
  for (; i + 8 <= bytes; i += 8) Store8(dst + i, Load8(src + i));
  if (i < bytes) std::memcpy(dst + i, src + i, static_cast<size_t>(bytes - i));
  _mm_empty();
}

// Pairs differing by at most 1 among (v1,v2)..(v7,v8) of one line of ten bytes, `step` apart.
inline int FlatPairsVec(const uint8_t* v0, int step) {
  if (step != 1) {
    int count = 0;
    for (int i = 1; i < 8; ++i) count += std::abs(v0[i * step] - v0[(i + 1) * step]) <= 1;
    return count;
  }
  // |a - b| <= 1 per byte: both saturating differences at most 1.
  const __m64 a = Load8(v0 + 1), b = Load8(v0 + 2);
  const __m64 diff = _mm_or_si64(_mm_subs_pu8(a, b), _mm_subs_pu8(b, a));
  // Despite its name, a set byte marks a pair that is close: a difference of 1 drops to 0 and
  // compares equal, a difference of 2 leaves 1 and does not.
  const __m64 big = _mm_cmpeq_pi8(_mm_subs_pu8(diff, _mm_set1_pi8(1)), _mm_setzero_si64());
  alignas(8) uint8_t flags[8];
  Store8(flags, big);
  int count = 0;
  // The eighth flag compares v8 with v9, which is outside the measure, so only seven are counted.
  for (int i = 0; i < 7; ++i) count += flags[i] != 0;
  return count;
}

// Handles four rows at each multiple of 8 inside the width. The ten pixels start five left of the
// edge, which puts the edge between v4 and v5. Four rows give 28 pairs, and 16 or more close ones
// select the low-pass filter.
template <class O>
void DeblockVerticalVec(uint8_t* row, int width, int stride, int qp) {
  for (int e = 8; e < width; e += 8) {
    uint8_t* start = row + e - 5;
    int flat = 0;
    for (int r = 0; r < 4; ++r) flat += FlatPairsVec(start + r * stride, 1);
    // The range test and the filters across a vertical edge work along rows: the plain steps.
    if (flat > 15) {
      int lo = 255, hi = 0;
      for (int i = 1; i <= 8; ++i) {
        lo = std::min<int>(lo, start[i]);
        hi = std::max<int>(hi, start[i]);
      }
      // A larger range is taken as picture detail and neither filter runs: with qp 4 a range of 8
      // is still smoothed, 9 is left alone.
      if (hi - lo > 2 * qp) continue;
      for (int r = 0; r < 4; ++r) DeblockLowPass(start + r * stride, 1, qp);
    } else {
      for (int r = 0; r < 4; ++r) DeblockDefault(start + r * stride, 1, qp, true);
    }
  }
  _mm_empty();
}

// Each lane is one pixel column, and rowBelow becomes v5, so five rows above the edge and five
// from it downward must be readable. Columns go in groups of eight that share one filter decision;
// a remainder narrower than eight is left untouched.
template <class O>
void DeblockHorizontalVec(uint8_t* rowBelow, int width, int stride, int qp) {
  uint8_t* top = rowBelow - 5 * stride;
  const __m64 zero = _mm_setzero_si64();
  const __m64 vqp = O::Set(static_cast<int16_t>(qp));
  const __m64 one = O::Set(1), twoQp = O::Set(static_cast<int16_t>(2 * qp));
  for (int x0 = 0; x0 + 8 <= width; x0 += 8) {
    __m64 v[2][10];
    for (int i = 0; i < 10; ++i) {
      const __m64 bytes = Load8(top + i * stride + x0);
      v[0][i] = _mm_unpacklo_pi8(bytes, zero);
      v[1][i] = _mm_unpackhi_pi8(bytes, zero);
    }
    __m64 notFlat = zero, wide = zero;
    for (int h = 0; h < 2; ++h) {
      __m64 lo = v[h][1], hi = v[h][1];
      for (int i = 1; i < 8; ++i) {
        const __m64 d = O::Sub(v[h][i], v[h][i + 1]);
        // A true comparison is -1 in its lane, so subtracting it counts one pair that is not flat.
        notFlat = O::Sub(notFlat, O::Gt(O::Max(d, O::Sub(zero, d)), one));
      }
      for (int i = 2; i <= 8; ++i) {
        lo = O::Min(lo, v[h][i]);
        hi = O::Max(hi, v[h][i]);
      }
      wide = O::Or(wide, O::Gt(O::Sub(hi, lo), twoQp));
    }
    alignas(8) int16_t lanes[4];
    std::memcpy(lanes, &notFlat, 8);
    // Eight columns of seven pairs make 56; with 20 pairs not flat, 36 remain and the low-pass
    // branch is taken.
    const int flat = 56 - (lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    if (flat > 32) {
      // Folding the upper half onto the lower lets one 32-bit read test all four lanes, so a
      // single wide column leaves the whole group unfiltered.
      if (_mm_cvtsi64_si32(_mm_or_si64(wide, _mm_srli_si64(wide, 32))) != 0) continue;
      for (int h = 0; h < 2; ++h) simd::LowPassLanes<O>(v[h], vqp);
    } else {
      for (int h = 0; h < 2; ++h) simd::DefaultLanes<O>(v[h], vqp);
    }
    // Rows 0 and 9 are only read. After the default filter just v4 and v5 differ, and the other
    // rows are written back with their old values.
    for (int i = 1; i <= 8; ++i) Store8(top + i * stride + x0, _mm_packs_pu16(v[0][i], v[1][i]));
  }
  _mm_empty();
}

}  // namespace

// The entries are positional and must follow the field order of DavRoutineTable. Several
// neighbours share a signature, such as the two deblocking routines, so the compiler would accept
// them swapped.
const DavRoutineTable kMmxRoutines = {
    Idct8x8Vec<Mmx>,         FillDcMmx,         PutBlockMmx,
    CopyBlockMmx,            Avg2BlockVec<MmxBytes>, Avg4BlockVec<MmxBytes>,
    CopyAddBlockVec,         Avg2AddBlockVec<MmxBytes>, Avg4AddBlockVec<MmxBytes>,
    CopyRowsMmx,             CopyFourRowsMmx,   DeblockVerticalVec<Mmx>,
    DeblockHorizontalVec<Mmx>,
    CopyQuarters<CopyBlockMmx>, Avg2Quarters<Avg2BlockVec<MmxBytes>>, Avg4Quarters<Avg4BlockVec<MmxBytes>>,
};

// Differs from the MMX set in the byte averages and in the word minimum, maximum and clamp; the
// routines that need none of these are shared.
const DavRoutineTable kSseRoutines = {
    Idct8x8Vec<Sse>,         FillDcMmx,         PutBlockMmx,
    CopyBlockMmx,            Avg2BlockVec<SseBytes>, Avg4BlockVec<SseBytes>,
    CopyAddBlockVec,         Avg2AddBlockVec<SseBytes>, Avg4AddBlockVec<SseBytes>,
    CopyRowsMmx,             CopyFourRowsMmx,   DeblockVerticalVec<Sse>,
    DeblockHorizontalVec<Sse>,
    CopyQuarters<CopyBlockMmx>, Avg2Quarters<Avg2BlockVec<SseBytes>>, Avg4Quarters<Avg4BlockVec<SseBytes>>,
};

}  // namespace dav
#endif
