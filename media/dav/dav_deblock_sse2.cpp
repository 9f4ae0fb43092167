// The SSE2 edge filters of the output stage: vertical edges eight at a time, horizontal edges two 8-column
// segments at a time.
#if defined(__x86_64__)
#include <emmintrin.h>

#include <cstring>

#include "media/dav/dav_deblock.h"
#include "media/dav/dav_simd_ops.h"

namespace dav {

namespace {

using simd::Sse2;

// The strengths whose eightfold fits a signed 16-bit lane; others take the plain filters.
constexpr int kMaxVectorStrength = 2047;

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Abs16(__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Transposes eight 8-byte groups. bytes[k] holds byte 2k of every group in its low half and byte 2k + 1 in its
// high half; out[2k], out[2k + 1] are those widened to 16 bits (lane j = group j).
inline void TransposeIn(const uint8_t* groups, __m128i bytes[4], __m128i out[8]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s01 = _mm_unpacklo_epi8(Load8(groups), Load8(groups + 8));
  const __m128i s23 = _mm_unpacklo_epi8(Load8(groups + 16), Load8(groups + 24));
  const __m128i s45 = _mm_unpacklo_epi8(Load8(groups + 32), Load8(groups + 40));
  const __m128i s67 = _mm_unpacklo_epi8(Load8(groups + 48), Load8(groups + 56));
  const __m128i q0 = _mm_unpacklo_epi16(s01, s23), q1 = _mm_unpackhi_epi16(s01, s23);
  const __m128i q2 = _mm_unpacklo_epi16(s45, s67), q3 = _mm_unpackhi_epi16(s45, s67);
  bytes[0] = _mm_unpacklo_epi32(q0, q2);
  bytes[1] = _mm_unpackhi_epi32(q0, q2);
  bytes[2] = _mm_unpacklo_epi32(q1, q3);
  bytes[3] = _mm_unpackhi_epi32(q1, q3);
  for (int k = 0; k < 4; ++k) {
    out[2 * k] = _mm_unpacklo_epi8(bytes[k], zero);
    out[2 * k + 1] = _mm_unpackhi_epi8(bytes[k], zero);
  }
}

// The inverse of TransposeIn, from the byte form.
inline void TransposeOut(const __m128i bytes[4], uint8_t* groups) {
  __m128i s[4];
  for (int k = 0; k < 4; ++k) s[k] = _mm_unpacklo_epi8(bytes[k], _mm_unpackhi_epi64(bytes[k], bytes[k]));
  const __m128i q0 = _mm_unpacklo_epi16(s[0], s[1]), q1 = _mm_unpackhi_epi16(s[0], s[1]);
  const __m128i q2 = _mm_unpacklo_epi16(s[2], s[3]), q3 = _mm_unpackhi_epi16(s[2], s[3]);
  const __m128i r[4] = {_mm_unpacklo_epi32(q0, q2), _mm_unpackhi_epi32(q0, q2), _mm_unpacklo_epi32(q1, q3),
                        _mm_unpackhi_epi32(q1, q3)};
  for (int k = 0; k < 4; ++k) {
    Store8(groups + 16 * k, r[k]);
    Store8(groups + 16 * k + 8, _mm_unpackhi_epi64(r[k], r[k]));
  }
}

// The flat pairs of eight neighbouring edges over the four rows of a group, one count per 16-bit lane, taken from
// the bytes as they lie: neighbouring bytes at p + 1 + k and p + 2 + k, without the pair (v8, v9) of each edge.
inline __m128i FlatPairCounts(const uint8_t* p, int stride) {
  const __m128i zero = _mm_setzero_si128(), oneByte = _mm_set1_epi8(1);
  __m128i counts[4] = {zero, zero, zero, zero};
  for (int r = 0; r < 4; ++r) {
    const uint8_t* v1 = p + r * stride + 1;
    for (int m = 0; m < 4; ++m) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v1 + 16 * m));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v1 + 16 * m + 1));
      const __m128i diff = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
      counts[m] = _mm_sub_epi8(counts[m], _mm_cmpeq_epi8(_mm_subs_epu8(diff, oneByte), zero));
    }
  }
  const __m128i withoutLastPair = _mm_set1_epi64x(0x00FFFFFFFFFFFFFF);
  __m128i sums[4];
  for (int m = 0; m < 4; ++m) sums[m] = _mm_sad_epu8(_mm_and_si128(counts[m], withoutLastPair), zero);
  return _mm_packs_epi32(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
}

// Up to eight neighbouring vertical edges of a four-row group, one per 16-bit lane. `p` points at v0 of the first
// edge in row 0 (five columns left of it); the edges lie 8 columns apart, so v1..v8 of edge j are the 8 bytes at
// p + 1 + 8 j and its v9 is the first of those of edge j + 1. Lanes at `count` and above are left alone.
//
// The steps of one edge read only its own v1..v8 and the v0, v9 shared with its neighbours; the only value an edge
// reads after another edge wrote it is its v0, which a low-pass filter of the edge to its left has replaced by that
// edge's new v8. The new v8 does not depend on that edge's own v0, so all lanes are filtered at once. The
// flatness comes from the bytes of all four rows first, so each row is then transposed, filtered and written back
// on its own; the filtered lanes are chosen on the packed bytes.
void VerticalEdgeGroup(uint8_t* p, int stride, int count, int qp) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i laneIndex = _mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i live = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count)), laneIndex);
  const __m128i vqp = _mm_set1_epi16(static_cast<int16_t>(qp));
  const __m128i lane0 = _mm_set_epi16(0, 0, 0, 0, 0, 0, 0, -1);

  // Flat: more than 15 of the 28 pairs differ by at most 1.
  const __m128i flat = _mm_cmpgt_epi16(FlatPairCounts(p, stride), _mm_set1_epi16(15));
  __m128i lowPass = zero, lowPassBytes = zero, deflt = zero;
  bool anyLowPass = false, anyDefault = false;
  for (int r = 0; r < 4; ++r) {
    uint8_t* row = p + r * stride;
    __m128i x[10], bytes[4];
    TransposeIn(row + 1, bytes, &x[1]);
    if (r == 0) {
      // In range: v1..v8 of the first row within 2 QP.
      __m128i lo = x[1], hi = x[1];
      for (int i = 2; i <= 8; ++i) {
        lo = _mm_min_epi16(lo, x[i]);
        hi = _mm_max_epi16(hi, x[i]);
      }
      const __m128i inRange = _mm_cmpgt_epi16(_mm_add_epi16(_mm_add_epi16(vqp, vqp), one), _mm_sub_epi16(hi, lo));
      lowPass = _mm_and_si128(_mm_and_si128(flat, inRange), live);
      lowPassBytes = _mm_packs_epi16(lowPass, lowPass);
      deflt = _mm_andnot_si128(flat, live);
      anyLowPass = _mm_movemask_epi8(lowPass) != 0;
      anyDefault = _mm_movemask_epi8(deflt) != 0;
      if (!anyLowPass && !anyDefault) return;
    }
    x[0] = _mm_insert_epi16(_mm_slli_si128(x[8], 2), row[0], 0);
    x[9] = _mm_insert_epi16(_mm_srli_si128(x[1], 2), row[65], 7);
    if (anyDefault) {
      const __m128i correction = _mm_and_si128(simd::DefaultCorrection<Sse2>(x, vqp, true), deflt);
      bytes[1] = _mm_packus_epi16(x[3], _mm_sub_epi16(x[4], correction));
      bytes[2] = _mm_packus_epi16(_mm_add_epi16(x[5], correction), x[6]);
    }
    if (anyLowPass) {
      // v0 of lane j is the v8 that lane j - 1 leaves behind; lane 0's comes from memory (the previous call).
      const __m128i last = simd::LowPassLast<Sse2>(x, vqp);
      const __m128i newV8 = simd::LowPassV8<Sse2>(x, last);
      const __m128i leftV8 = Select(lowPass, newV8, x[8]);
      x[0] = _mm_or_si128(_mm_slli_si128(leftV8, 2), _mm_and_si128(x[0], lane0));
      __m128i out[8];
      simd::LowPassOutputs<Sse2>(x, vqp, last, out);
      for (int k = 0; k < 4; ++k)
        bytes[k] = Select(lowPassBytes, _mm_packus_epi16(out[2 * k], out[2 * k + 1]), bytes[k]);
    }
    if (count == 8) {
      TransposeOut(bytes, row + 1);
    } else {
      alignas(16) uint8_t groups[64];
      TransposeOut(bytes, groups);
      std::memcpy(row + 1, groups, static_cast<size_t>(8 * count));
    }
  }
}

}  // namespace

void DeblockVerticalSse2(uint8_t* row, int width, int stride, int qp) {
  if (qp < 0 || qp > kMaxVectorStrength || width % 8 != 0) {
    DeblockVerticalEdgesPlain(row, width, stride, qp);
    return;
  }
  const int edges = width / 8 - 1;
  for (int first = 0; first < edges; first += 8) {
    const int count = edges - first < 8 ? edges - first : 8;
    uint8_t* p = row + 8 * (first + 1) - 5;
    if (count == 8) {
      VerticalEdgeGroup(p, stride, 8, qp);
      continue;
    }
    // The last edges of the row: a copy wide enough for the group's full-width loads.
    const int bytes = 8 * count + 2;
    alignas(16) uint8_t copy[4][80] = {};
    for (int r = 0; r < 4; ++r) std::memcpy(copy[r], p + r * stride, static_cast<size_t>(bytes));
    VerticalEdgeGroup(copy[0], 80, count, qp);
    for (int r = 0; r < 4; ++r) std::memcpy(p + r * stride, copy[r], static_cast<size_t>(bytes));
  }
}

namespace {

// One 8-column segment of a horizontal edge in 16-bit lanes: the low-pass filter, the default filter or nothing.
enum class SegmentMode { Skip, LowPass, Default };

inline void FilterSegment(__m128i v[10], SegmentMode mode, __m128i vqp) {
  if (mode == SegmentMode::LowPass) simd::LowPassLanes<Sse2>(v, vqp);
  else if (mode == SegmentMode::Default) simd::DefaultLanes<Sse2>(v, vqp);
}

// The decisions of one segment in 16-bit lanes (a row whose width leaves a single segment at the end).
SegmentMode DecideSegment(const __m128i v[10], int qp) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  __m128i notFlat = zero, lo = v[1], hi = v[1];
  for (int i = 1; i < 8; ++i)
    notFlat = _mm_sub_epi16(notFlat, _mm_cmpgt_epi16(Abs16(_mm_sub_epi16(v[i], v[i + 1])), one));
  for (int i = 2; i <= 8; ++i) {
    lo = _mm_min_epi16(lo, v[i]);
    hi = _mm_max_epi16(hi, v[i]);
  }
  __m128i sum = _mm_madd_epi16(notFlat, one);
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  if (56 - _mm_cvtsi128_si32(sum) <= 32) return SegmentMode::Default;
  const __m128i wide = _mm_cmpgt_epi16(_mm_sub_epi16(hi, lo), _mm_set1_epi16(static_cast<int16_t>(2 * qp)));
  return _mm_movemask_epi8(wide) != 0 ? SegmentMode::Skip : SegmentMode::LowPass;
}

}  // namespace

// Two segments per step: the flatness counts and the range test on bytes (16 columns at once), the filters on
// 16-bit lanes, one segment each.
void DeblockHorizontalSse2(uint8_t* rowBelow, int width, int stride, int qp) {
  if (qp < 0 || qp > kMaxVectorStrength) {
    DeblockHorizontalEdgesPlain(rowBelow, width, stride, qp);
    return;
  }
  uint8_t* top = rowBelow - 5 * stride;
  const __m128i zero = _mm_setzero_si128(), oneByte = _mm_set1_epi8(1);
  const __m128i vqp = _mm_set1_epi16(static_cast<int16_t>(qp));
  // max - min <= 2 QP holds for every byte once 2 QP reaches 255.
  const bool rangeAlwaysHolds = 2 * qp >= 255;
  const __m128i twoQp = _mm_set1_epi8(static_cast<char>(rangeAlwaysHolds ? 255 : 2 * qp));
  int x0 = 0;
  for (; x0 + 16 <= width; x0 += 16) {
    __m128i b[10];
    for (int i = 0; i < 10; ++i) b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i * stride + x0));
    __m128i flatPairs = zero, lo = b[1], hi = b[1];
    for (int i = 1; i < 8; ++i) {
      const __m128i diff = _mm_or_si128(_mm_subs_epu8(b[i], b[i + 1]), _mm_subs_epu8(b[i + 1], b[i]));
      flatPairs = _mm_sub_epi8(flatPairs, _mm_cmpeq_epi8(_mm_subs_epu8(diff, oneByte), zero));
    }
    for (int i = 2; i <= 8; ++i) {
      lo = _mm_min_epu8(lo, b[i]);
      hi = _mm_max_epu8(hi, b[i]);
    }
    const __m128i counts = _mm_sad_epu8(flatPairs, zero);  // one per segment
    const int inRange = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(_mm_subs_epu8(hi, lo), twoQp), zero));
    SegmentMode mode[2];
    for (int s = 0; s < 2; ++s) {
      const int flat = s == 0 ? _mm_extract_epi16(counts, 0) : _mm_extract_epi16(counts, 4);
      const bool allInRange = rangeAlwaysHolds || ((inRange >> (8 * s)) & 0xFF) == 0xFF;
      mode[s] = flat <= 32 ? SegmentMode::Default : (allInRange ? SegmentMode::LowPass : SegmentMode::Skip);
    }
    if (mode[0] == SegmentMode::Skip && mode[1] == SegmentMode::Skip) continue;
    __m128i v[2][10];
    for (int i = 0; i < 10; ++i) {
      v[0][i] = _mm_unpacklo_epi8(b[i], zero);
      v[1][i] = _mm_unpackhi_epi8(b[i], zero);
    }
    FilterSegment(v[0], mode[0], vqp);
    FilterSegment(v[1], mode[1], vqp);
    // The default filter changes v4 and v5 only.
    const int firstChanged = mode[0] == SegmentMode::LowPass || mode[1] == SegmentMode::LowPass ? 1 : 4;
    for (int i = 1; i <= 8; ++i)
      if (i >= firstChanged && i <= 9 - firstChanged)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(top + i * stride + x0), _mm_packus_epi16(v[0][i], v[1][i]));
  }
  if (x0 + 8 <= width) {
    __m128i v[10];
    for (int i = 0; i < 10; ++i) v[i] = _mm_unpacklo_epi8(Load8(top + i * stride + x0), zero);
    const SegmentMode mode = DecideSegment(v, qp);
    if (mode == SegmentMode::Skip) return;
    FilterSegment(v, mode, vqp);
    for (int i = 1; i <= 8; ++i) Store8(top + i * stride + x0, _mm_packus_epi16(v[i], zero));
  }
}

}  // namespace dav
#endif
