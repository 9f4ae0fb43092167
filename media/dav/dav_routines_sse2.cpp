// The SSE2 routine set: 128-bit transform and row copies, and the table of the set; block stores and motion
// averages are in dav_blocks_sse2.cpp, the edge filters in dav_deblock_sse2.cpp.
#if defined(__x86_64__)
#include <algorithm>
#include <cstring>

#include "media/dav/dav_deblock.h"
#include "media/dav/dav_routines.h"
#include "media/dav/dav_simd_ops.h"

namespace dav {

void FillDcSse2(const int16_t* block, uint8_t* dst, int stride);
void PutBlockSse2(const int16_t* block, uint8_t* dst, int stride);
void CopyBlockSse2(const uint8_t* src, uint8_t* dst, int stride);
void Avg2BlockSse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int r2);
void Avg4BlockSse2(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4);
void CopyBlock16Sse2(const uint8_t* src, uint8_t* dst, int stride);
void Avg2Block16Sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int r2);
void Avg4Block16Sse2(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4);
void CopyAddBlockSse2(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride);
void Avg2AddBlockSse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, const int16_t* res, int stride,
                      int r2);
void Avg4AddBlockSse2(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride, int r2, int r4);
void DeblockVerticalSse2(uint8_t* row, int width, int stride, int qp);
void DeblockHorizontalSse2(uint8_t* rowBelow, int width, int stride, int qp);

namespace {

using simd::Sse2;

[[gnu::always_inline]] inline void Transpose8x8(__m128i* r) {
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

// The rows of a block whose column pass left row E in rows 0, 3, 4, 7 and row D in the others.
inline void StoreEdgeRows(__m128i* b, __m128i rowE, __m128i rowD) {
  _mm_store_si128(b + 0, rowE);
  _mm_store_si128(b + 1, rowD);
  _mm_store_si128(b + 2, rowD);
  _mm_store_si128(b + 3, rowE);
  _mm_store_si128(b + 4, rowE);
  _mm_store_si128(b + 5, rowD);
  _mm_store_si128(b + 6, rowD);
  _mm_store_si128(b + 7, rowE);
}

// A block whose coefficients sit in its first row: the column pass leaves E = (x0 + 1) >> 1 in rows 0, 3, 4, 7 and
// D = x0 >> 1 in rows 1, 2, 5, 6 (exactly the full pass's values), so the row pass has two distinct rows to
// transform. Lane pair 0 of vector c carries (E, D) of column c; the other lanes compute values nobody reads.
inline void FirstRowOnlyBlock(__m128i* b, __m128i x0) {
  const __m128i d = _mm_srai_epi16(x0, 1);
  const __m128i e = _mm_add_epi16(d, _mm_and_si128(x0, _mm_set1_epi16(1)));
  const __m128i lo = _mm_unpacklo_epi16(e, d), hi = _mm_unpackhi_epi16(e, d);
  __m128i y[8] = {lo, _mm_srli_si128(lo, 4), _mm_srli_si128(lo, 8), _mm_srli_si128(lo, 12),
                  hi, _mm_srli_si128(hi, 4), _mm_srli_si128(hi, 8), _mm_srli_si128(hi, 12)};
  simd::IdctPass<Sse2>(y, true);
  // (E0, D0, E1, D1, E2, D2, E3, D3) and the same for columns 4..7, then split into the two rows.
  const __m128i c03 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(y[0], y[1]), _mm_unpacklo_epi32(y[2], y[3]));
  const __m128i c47 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(y[4], y[5]), _mm_unpacklo_epi32(y[6], y[7]));
  auto split = [](__m128i v) {  // (E.., E.., D.., D..) per half, then E four, D four
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
  };
  const __m128i s03 = split(c03), s47 = split(c47);
  const __m128i rowE = _mm_unpacklo_epi64(s03, s47), rowD = _mm_unpackhi_epi64(s03, s47);
  StoreEdgeRows(b, rowE, rowD);
}

// A block holding its DC alone (most coded blocks): the column pass leaves E = (x0 + 1) >> 1 in rows 0, 3, 4, 7 and
// D = x0 >> 1 in the others, column 0 only; the row pass of a row holding v alone gives ((v + 1) >> 1) + 15 in
// columns 0, 3, 4, 7 and (v >> 1) + 16 in the others before its final scaling, all as the full passes compute them.
inline void DcOnlyBlock(__m128i* b, __m128i x0) {
  const __m128i one = _mm_set1_epi16(1);
  const __m128i dc = _mm_shuffle_epi32(_mm_shufflelo_epi16(x0, 0), 0);
  const __m128i h = _mm_srai_epi16(dc, 1);
  const __m128i v = _mm_unpacklo_epi64(_mm_add_epi16(h, _mm_and_si128(dc, one)), h);  // E in lanes 0-3, D in 4-7
  const __m128i hv = _mm_srai_epi16(v, 1);
  auto scale = [](__m128i a) { return Sse2::Sra(Sse2::Clamp14(Sse2::Add(a, a)), 6); };
  const __m128i outer = scale(_mm_add_epi16(_mm_add_epi16(hv, _mm_and_si128(v, one)), _mm_set1_epi16(15)));
  const __m128i inner = scale(_mm_add_epi16(hv, _mm_set1_epi16(16)));
  const __m128i columns = _mm_setr_epi16(-1, 0, 0, -1, -1, 0, 0, -1);
  const __m128i rowE = _mm_or_si128(_mm_and_si128(columns, _mm_unpacklo_epi64(outer, outer)),
                                    _mm_andnot_si128(columns, _mm_unpacklo_epi64(inner, inner)));
  const __m128i rowD = _mm_or_si128(_mm_and_si128(columns, _mm_unpackhi_epi64(outer, outer)),
                                    _mm_andnot_si128(columns, _mm_unpackhi_epi64(inner, inner)));
  StoreEdgeRows(b, rowE, rowD);
}

void Idct8x8Sse2(int16_t* blocks, int count) {
  for (int n = 0; n < count; ++n) {
    __m128i* b = reinterpret_cast<__m128i*>(blocks + 64 * n);
    __m128i x[8];
    for (int i = 0; i < 8; ++i) x[i] = _mm_load_si128(b + i);
    // Most coded blocks hold their DC alone, and most others coefficients in their first row only.
    __m128i upper = x[1];
    for (int i = 2; i < 8; ++i) upper = _mm_or_si128(upper, x[i]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(upper, _mm_setzero_si128())) == 0xFFFF) {
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_srli_si128(x[0], 2), _mm_setzero_si128())) == 0xFFFF)
        DcOnlyBlock(b, x[0]);
      else
        FirstRowOnlyBlock(b, x[0]);
      continue;
    }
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

// The four rows are one run of bytes; the C library's copy moves it faster than a loop of 16-byte moves (it uses
// the widest moves the processor has, and SSE2 ones at worst).
void CopyFourRowsSse2(const uint8_t* src, uint8_t* dst, int width) {
  std::memcpy(dst, src, static_cast<size_t>(4) * width);
}

}  // namespace

const DavRoutineTable kSse2Routines = {
    Idct8x8Sse2,      FillDcSse2,       PutBlockSse2,       CopyBlockSse2,       Avg2BlockSse2,
    Avg4BlockSse2,    CopyAddBlockSse2, Avg2AddBlockSse2,   Avg4AddBlockSse2,    CopyRowsSse2,
    CopyFourRowsSse2, DeblockVerticalSse2, DeblockHorizontalSse2, CopyBlock16Sse2,     Avg2Block16Sse2,
    Avg4Block16Sse2,
};

}  // namespace dav
#endif
