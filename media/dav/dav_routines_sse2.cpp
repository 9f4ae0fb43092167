// The SSE2 routine set: 128-bit transform, row copies and horizontal-edge filter; block stores and motion
// averages come from the MMX and SSE sets.
#if defined(__x86_64__)
#include <algorithm>
#include <cstring>

#include "media/dav/dav_deblock.h"
#include "media/dav/dav_routines.h"
#include "media/dav/dav_simd_ops.h"

namespace dav {

void FillDcMmxShared(const int16_t* block, uint8_t* dst, int stride);
void PutBlockMmxShared(const int16_t* block, uint8_t* dst, int stride);
void CopyBlockMmxShared(const uint8_t* src, uint8_t* dst, int stride);
void Avg2BlockSseShared(const uint8_t* a, const uint8_t* b, uint8_t* dst, int stride, int r2);
void Avg4BlockSseShared(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4);
void CopyAddBlockSseShared(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride);
void Avg2AddBlockSseShared(const uint8_t* a, const uint8_t* b, uint8_t* dst, const int16_t* res, int stride, int r2);
void Avg4AddBlockSseShared(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride, int r2, int r4);

namespace {

using simd::Sse2;

void Transpose8x8(__m128i* r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

void Idct8x8Sse2(int16_t* blocks, int count) {
  for (int n = 0; n < count; ++n) {
    __m128i* b = reinterpret_cast<__m128i*>(blocks + 64 * n);
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm_load_si128(b + i);
    simd::IdctPass<Sse2>(x, false);
    Transpose8x8(x);
    simd::IdctPass<Sse2>(x, true);
    Transpose8x8(x);
    for (int i = 0; i < 8; ++i) _mm_store_si128(b + i, x[i]);
  }
}

void CopyRowsSse2(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int len, int rows) {
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<size_t>(y) * dstStride;
    int x = 0;
    for (; x + 16 <= len; x += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
    for (; x < len; x += 8)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)));
  }
}

void CopyFourRowsSse2(const uint8_t* src, uint8_t* dst, int width) {
  const int bytes = 4 * width;
  int i = 0;
  for (; i + 16 <= bytes; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  if (i < bytes) std::memcpy(dst + i, src + i, static_cast<size_t>(bytes - i));
}

// Ten pixels v0..v9 around the edge at column e of four rows, as 16-bit vectors whose lanes 0..3 are the rows. One
// 16-byte load per row from e - 8 (inside the row: edges lie at most at width - 8) and a byte transpose.
void GatherEdge(const uint8_t* rowStart, int stride, int e, __m128i v[10]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i r[4];
  for (int i = 0; i < 4; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowStart + i * stride + e - 8));
  const __m128i t01 = _mm_unpacklo_epi8(r[0], r[1]), t01h = _mm_unpackhi_epi8(r[0], r[1]);
  const __m128i t23 = _mm_unpacklo_epi8(r[2], r[3]), t23h = _mm_unpackhi_epi8(r[2], r[3]);
  // Groups of four bytes (one column, rows 0..3): columns 0-3, 4-7, 8-11, 12-15 of the load.
  const __m128i g[4] = {_mm_unpacklo_epi16(t01, t23), _mm_unpackhi_epi16(t01, t23), _mm_unpacklo_epi16(t01h, t23h),
                        _mm_unpackhi_epi16(t01h, t23h)};
  __m128i columns[16];
  for (int k = 0; k < 4; ++k) {
    const __m128i lo = _mm_unpacklo_epi8(g[k], zero), hi = _mm_unpackhi_epi8(g[k], zero);
    columns[4 * k] = lo;
    columns[4 * k + 1] = _mm_srli_si128(lo, 8);
    columns[4 * k + 2] = hi;
    columns[4 * k + 3] = _mm_srli_si128(hi, 8);
  }
  for (int i = 0; i < 10; ++i) v[i] = columns[i + 3];
}

// Writes v1..v8 (lanes 0..3 = rows) back to the four rows.
void ScatterEdge(uint8_t* rowStart, int stride, int e, const __m128i v[10]) {
  const __m128i zero = _mm_setzero_si128();
  __m128i b[8];
  for (int i = 0; i < 8; ++i) b[i] = _mm_packus_epi16(v[i + 1], zero);
  const __m128i p12 = _mm_unpacklo_epi8(b[0], b[1]), p34 = _mm_unpacklo_epi8(b[2], b[3]);
  const __m128i p56 = _mm_unpacklo_epi8(b[4], b[5]), p78 = _mm_unpacklo_epi8(b[6], b[7]);
  const __m128i first = _mm_unpacklo_epi16(p12, p34), second = _mm_unpacklo_epi16(p56, p78);
  const __m128i rows01 = _mm_unpacklo_epi32(first, second), rows23 = _mm_unpackhi_epi32(first, second);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rowStart + e - 4), rows01);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rowStart + stride + e - 4), _mm_srli_si128(rows01, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rowStart + 2 * stride + e - 4), rows23);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(rowStart + 3 * stride + e - 4), _mm_srli_si128(rows23, 8));
}

void DeblockVerticalSse2(uint8_t* row, int width, int stride, int qp) {
  const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  const __m128i rows = _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1);
  const __m128i vqp = _mm_set1_epi16(static_cast<int16_t>(qp));
  for (int e = 8; e < width; e += 8) {
    __m128i v[10];
    GatherEdge(row, stride, e, v);
    __m128i notFlat = zero;
    for (int i = 1; i < 8; ++i) {
      const __m128i d = _mm_sub_epi16(v[i], v[i + 1]);
      const __m128i far = _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, d)), one);
      notFlat = _mm_sub_epi16(notFlat, _mm_and_si128(far, rows));
    }
    __m128i sum = _mm_madd_epi16(notFlat, one);
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    const int flat = 28 - _mm_cvtsi128_si32(sum);
    uint8_t* start = row + e - 5;
    // The range test and the default filter across a vertical edge are the plain steps.
    if (flat > 15) {
      int lo = 255, hi = 0;
      for (int i = 1; i <= 8; ++i) {
        lo = std::min<int>(lo, start[i]);
        hi = std::max<int>(hi, start[i]);
      }
      if (hi - lo > 2 * qp) continue;
      simd::LowPassLanes<Sse2>(v, vqp);
      ScatterEdge(row, stride, e, v);
    } else {
      for (int r = 0; r < 4; ++r) DeblockDefault(start + r * stride, 1, qp, true);
    }
  }
}

void DeblockHorizontalSse2(uint8_t* rowBelow, int width, int stride, int qp) {
  uint8_t* top = rowBelow - 5 * stride;
  const __m128i zero = _mm_setzero_si128();
  const __m128i vqp = _mm_set1_epi16(static_cast<int16_t>(qp));
  const __m128i one = _mm_set1_epi16(1), twoQp = _mm_set1_epi16(static_cast<int16_t>(2 * qp));
  for (int x0 = 0; x0 + 8 <= width; x0 += 8) {
    __m128i v[10];
    for (int i = 0; i < 10; ++i)
      v[i] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + i * stride + x0)), zero);
    __m128i notFlat = zero, lo = v[1], hi = v[1];
    for (int i = 1; i < 8; ++i) {
      const __m128i d = _mm_sub_epi16(v[i], v[i + 1]);
      notFlat = _mm_sub_epi16(notFlat, _mm_cmpgt_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, d)), one));
    }
    for (int i = 2; i <= 8; ++i) {
      lo = _mm_min_epi16(lo, v[i]);
      hi = _mm_max_epi16(hi, v[i]);
    }
    // Horizontal sum of the eight lane counts.
    __m128i sum = _mm_madd_epi16(notFlat, one);
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    const int flat = 56 - _mm_cvtsi128_si32(sum);
    if (flat > 32) {
      if (_mm_movemask_epi8(_mm_cmpgt_epi16(_mm_sub_epi16(hi, lo), twoQp)) != 0) continue;
      simd::LowPassLanes<Sse2>(v, vqp);
    } else {
      simd::DefaultLanes<Sse2>(v, vqp);
    }
    for (int i = 1; i <= 8; ++i)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(top + i * stride + x0), _mm_packus_epi16(v[i], zero));
  }
}

}  // namespace

const DavRoutineTable kSse2Routines = {
    Idct8x8Sse2,        FillDcMmxShared,       PutBlockMmxShared,     CopyBlockMmxShared,
    Avg2BlockSseShared, Avg4BlockSseShared,    CopyAddBlockSseShared, Avg2AddBlockSseShared,
    Avg4AddBlockSseShared, CopyRowsSse2,       CopyFourRowsSse2,      DeblockVerticalSse2,
    DeblockHorizontalSse2,
};

}  // namespace dav
#endif
