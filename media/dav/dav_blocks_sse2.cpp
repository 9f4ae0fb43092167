// The SSE2 block stores and motion-compensation averages: two 8-byte rows per 128-bit register.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

namespace dav {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// Rows y and y + 1 of a block: the first in the low half.
inline __m128i LoadRows(const uint8_t* p, int stride) {
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(Load8(p)), reinterpret_cast<const double*>(p + stride)));
}
inline void StoreRows(uint8_t* p, int stride, __m128i v) {
  Store8(p, v);
  _mm_storeh_pd(reinterpret_cast<double*>(p + stride), _mm_castsi128_pd(v));
}
inline __m128i Residual(const int16_t* res, int row) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(res + 8 * row));
}
// Prediction of two rows plus their residual (-256..255), clamped to 0..255.
inline __m128i AddResidual(__m128i pred, const int16_t* res, int row) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(pred, zero), Residual(res, row));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(pred, zero), Residual(res, row + 1));
  return _mm_packus_epi16(lo, hi);
}
// (sat(a, r) + b + 1) >> 1 per byte, sat being the saturating subtraction of the rounding control.
inline __m128i Avg(__m128i a, __m128i b, __m128i r) { return _mm_avg_epu8(_mm_subs_epu8(a, r), b); }
inline __m128i Byte(int v) { return _mm_set1_epi8(static_cast<char>(v)); }

// Avg4's rows: each output row averages the horizontal averages of its own source row and the row below, so the
// nine horizontal averages are formed once. h[k] holds those of rows 2k and 2k + 1 (h[4]: row 8 only).
inline void Avg4Rows(const uint8_t* src, int stride, int r2, int r4, __m128i out[4]) {
  const __m128i vr2 = Byte(r2), vr4 = Byte(r4);
  __m128i h[5];
  for (int k = 0; k < 4; ++k) {
    const uint8_t* s = src + 2 * k * stride;
    h[k] = Avg(LoadRows(s, stride), LoadRows(s + 1, stride), vr2);
  }
  h[4] = Avg(Load8(src + 8 * stride), Load8(src + 8 * stride + 1), vr2);
  for (int k = 0; k < 4; ++k) {
    const __m128i below = _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(h[k]), _mm_castsi128_pd(h[k + 1]), 1));
    out[k] = Avg(h[k], below, vr4);
  }
}

}  // namespace

void FillDcSse2(const int16_t* block, uint8_t* dst, int stride) {
  const __m128i fill = Byte(std::clamp((block[0] + 64) >> 7, 0, 255));
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, fill);
}

void PutBlockSse2(const int16_t* block, uint8_t* dst, int stride) {
  for (int y = 0; y < 8; y += 2)
    StoreRows(dst + y * stride, stride, _mm_packus_epi16(Residual(block, y), Residual(block, y + 1)));
}

void CopyBlockSse2(const uint8_t* src, uint8_t* dst, int stride) {
  for (int y = 0; y < 8; ++y) Store8(dst + y * stride, Load8(src + y * stride));
}

void Avg2BlockSse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int r2) {
  const __m128i vr2 = Byte(r2);
  for (int y = 0; y < 8; y += 2) {
    const int o = y * stride;
    StoreRows(dst + o, stride, Avg(LoadRows(first + o, stride), LoadRows(second + o, stride), vr2));
  }
}

void Avg4BlockSse2(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4) {
  __m128i out[4];
  Avg4Rows(src, stride, r2, r4, out);
  for (int k = 0; k < 4; ++k) StoreRows(dst + 2 * k * stride, stride, out[k]);
}

void CopyAddBlockSse2(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride) {
  for (int y = 0; y < 8; y += 2)
    StoreRows(dst + y * stride, stride, AddResidual(LoadRows(src + y * stride, stride), res, y));
}

void Avg2AddBlockSse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, const int16_t* res, int stride,
                      int r2) {
  const __m128i vr2 = Byte(r2);
  for (int y = 0; y < 8; y += 2) {
    const int o = y * stride;
    const __m128i pred = Avg(LoadRows(first + o, stride), LoadRows(second + o, stride), vr2);
    StoreRows(dst + o, stride, AddResidual(pred, res, y));
  }
}

void Avg4AddBlockSse2(const uint8_t* src, uint8_t* dst, const int16_t* res, int stride, int r2, int r4) {
  __m128i out[4];
  Avg4Rows(src, stride, r2, r4, out);
  for (int k = 0; k < 4; ++k) StoreRows(dst + 2 * k * stride, stride, AddResidual(out[k], res, 2 * k));
}

// 16x16 predictions: one row per register.
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void CopyBlock16Sse2(const uint8_t* src, uint8_t* dst, int stride) {
  for (int y = 0; y < 16; ++y) Store16(dst + y * stride, Load16(src + y * stride));
}

void Avg2Block16Sse2(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int r2) {
  const __m128i vr2 = Byte(r2);
  for (int y = 0; y < 16; ++y) {
    const int o = y * stride;
    Store16(dst + o, Avg(Load16(first + o), Load16(second + o), vr2));
  }
}

void Avg4Block16Sse2(const uint8_t* src, uint8_t* dst, int stride, int r2, int r4) {
  const __m128i vr2 = Byte(r2), vr4 = Byte(r4);
  // Each source row's horizontal averages serve the output row above and its own.
  __m128i above = Avg(Load16(src), Load16(src + 1), vr2);
  for (int y = 0; y < 16; ++y) {
    const uint8_t* s = src + (y + 1) * stride;
    const __m128i below = Avg(Load16(s), Load16(s + 1), vr2);
    Store16(dst + y * stride, Avg(above, below, vr4));
    above = below;
  }
}

}  // namespace dav
#endif
