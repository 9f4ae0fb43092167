// Lane operations shared by the vector routine sets, on __m64 (four 16-bit lanes) and __m128i (eight).
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstdint>

namespace dav::simd {

// MMX only: saturating tricks stand in for the SSE minimum and maximum.
struct Mmx {
  using V = __m64;
  static constexpr int kLanes = 4;
  static V Zero() { return _mm_setzero_si64(); }
  static V Set(int16_t v) { return _mm_set1_pi16(v); }
  static V Add(V a, V b) { return _mm_add_pi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_pi16(a, b); }
  static V Adds(V a, V b) { return _mm_adds_pi16(a, b); }
  static V Subs(V a, V b) { return _mm_subs_pi16(a, b); }
  static V And(V a, V b) { return _mm_and_si64(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si64(a, b); }
  static V Or(V a, V b) { return _mm_or_si64(a, b); }
  static V Sra(V a, int n) { return _mm_srai_pi16(a, n); }
  static V Sll(V a, int n) { return _mm_slli_pi16(a, n); }
  static V Gt(V a, V b) { return _mm_cmpgt_pi16(a, b); }
  static V Select(V mask, V a, V b) { return Or(And(mask, a), AndNot(mask, b)); }
  static V Min(V a, V b) { return Select(Gt(a, b), b, a); }
  static V Max(V a, V b) { return Select(Gt(a, b), a, b); }
  // Clamp to -16384..16383 by saturating at the ends of the 16-bit range.
  static V Clamp14(V a) {
    a = _mm_subs_pi16(_mm_adds_pi16(a, Set(16384)), Set(16384));
    return _mm_adds_pi16(_mm_subs_pi16(a, Set(16384)), Set(16384));
  }
  // r(ca a + cb b) = (ca a + cb b + 16384) >> 15 per lane, exact (the results fit 16 bits).
  static V Round2(V a, V b, int16_t ca, int16_t cb) {
    const V k = _mm_set_pi16(cb, ca, cb, ca);
    const V bias = _mm_set1_pi32(16384);
    const V lo = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpacklo_pi16(a, b), k), bias), 15);
    const V hi = _mm_srai_pi32(_mm_add_pi32(_mm_madd_pi16(_mm_unpackhi_pi16(a, b), k), bias), 15);
    return _mm_packs_pi32(lo, hi);
  }
};

// The SSE integer extensions on __m64: minimum and maximum of signed words.
struct Sse : Mmx {
  static V Min(V a, V b) { return _mm_min_pi16(a, b); }
  static V Max(V a, V b) { return _mm_max_pi16(a, b); }
  static V Clamp14(V a) { return Max(Min(a, Set(16383)), Set(-16384)); }
};

struct Sse2 {
  using V = __m128i;
  static constexpr int kLanes = 8;
  static V Zero() { return _mm_setzero_si128(); }
  static V Set(int16_t v) { return _mm_set1_epi16(v); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V Adds(V a, V b) { return _mm_adds_epi16(a, b); }
  static V Subs(V a, V b) { return _mm_subs_epi16(a, b); }
  static V And(V a, V b) { return _mm_and_si128(a, b); }
  static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V Or(V a, V b) { return _mm_or_si128(a, b); }
  static V Sra(V a, int n) { return _mm_srai_epi16(a, n); }
  static V Sll(V a, int n) { return _mm_slli_epi16(a, n); }
  static V Gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V Select(V mask, V a, V b) { return Or(And(mask, a), AndNot(mask, b)); }
  static V Min(V a, V b) { return _mm_min_epi16(a, b); }
  static V Max(V a, V b) { return _mm_max_epi16(a, b); }
  static V Clamp14(V a) { return Max(Min(a, Set(16383)), Set(-16384)); }
  static V Round2(V a, V b, int16_t ca, int16_t cb) {
    const V k = _mm_set_epi16(cb, ca, cb, ca, cb, ca, cb, ca);
    const V bias = _mm_set1_epi32(16384);
    const V lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), bias), 15);
    const V hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), bias), 15);
    return _mm_packs_epi32(lo, hi);
  }
};

// One transform pass over eight vectors (lanes are independent columns), wrapping as the plain pass does.
template <class O>
inline void IdctPass(typename O::V* x, bool rowPass) {
  using V = typename O::V;
  const V a = O::Round2(x[1], x[7], 22725, 4520);
  const V b = O::Round2(x[1], x[7], 4520, -22725);
  const V c = O::Round2(x[3], x[5], 19266, 12873);
  const V d = O::Round2(x[3], x[5], -12873, 19266);
  const V o0 = O::Add(a, c), o3 = O::Add(b, d);
  const V p = O::Sub(a, c), q = O::Sub(b, d);
  const V o1 = O::Round2(O::Add(p, q), O::Zero(), 23170, 0);
  const V o2 = O::Round2(O::Sub(p, q), O::Zero(), 23170, 0);
  // (x0 + x4 + 1) >> 1 and (x0 - x4) >> 1 exactly, without leaving 16 bits.
  const V one = O::Set(1);
  const V h0 = O::Sra(x[0], 1), h4 = O::Sra(x[4], 1);
  V e = O::Add(O::Add(h0, h4), O::And(O::Or(x[0], x[4]), one));
  V dd = O::Sub(O::Sub(h0, h4), O::And(O::AndNot(x[0], x[4]), one));
  if (rowPass) {
    e = O::Add(e, O::Set(15));
    dd = O::Add(dd, O::Set(16));
  }
  const V t = O::Round2(x[2], x[6], 21407, 8867);
  const V u = O::Round2(x[2], x[6], 8867, -21407);
  const V e0 = O::Add(e, t), e3 = O::Sub(e, t), e1 = O::Add(dd, u), e2 = O::Sub(dd, u);
  x[0] = O::Add(e0, o0);
  x[7] = O::Sub(e0, o0);
  x[1] = O::Add(e1, o1);
  x[6] = O::Sub(e1, o1);
  x[2] = O::Add(e2, o2);
  x[5] = O::Sub(e2, o2);
  x[3] = O::Add(e3, o3);
  x[4] = O::Sub(e3, o3);
  if (rowPass)
    for (int i = 0; i < 8; ++i) x[i] = O::Sra(O::Clamp14(O::Add(x[i], x[i])), 6);
}

// The low-pass and default filters across edges, one edge per lane; v[0..9] are the ten pixels of each lane.
template <class O>
inline typename O::V Abs(typename O::V a) {
  return O::Max(a, O::Sub(O::Zero(), a));
}

// v9 when |v9 - v8| < QP, else v8.
template <class O>
inline typename O::V LowPassLast(const typename O::V* v, typename O::V qp) {
  return O::Select(O::Gt(qp, Abs<O>(O::Sub(v[9], v[8]))), v[9], v[8]);
}

// The new v8 (v4 + v5 + 2 v6 + 2 v7 + 4 v8 + 6 last + 8) >> 4; it does not depend on v0.
template <class O>
inline typename O::V LowPassV8(const typename O::V* v, typename O::V last) {
  using V = typename O::V;
  const V l3 = O::Add(O::Add(last, last), last);
  const V sum = O::Add(O::Add(O::Add(v[4], v[5]), O::Set(8)),
                       O::Add(O::Sll(O::Add(O::Add(v[6], v[7]), l3), 1), O::Sll(v[8], 2)));
  return O::Sra(sum, 4);
}

// The eight outputs v1'..v8'. Output n is (c(n) + 2 v(n) + 8) >> 4 with c(n) the sum of the nine pixels centred on
// v(n) plus the five centred on it (weights 1 1 2 2 4 2 2 1 1), where `first` stands left of v1 and `last` right of
// v8; c slides one pixel per output by the pixels entering and leaving both sums.
template <class O>
inline void LowPassOutputs(const typename O::V* v, typename O::V qp, typename O::V last, typename O::V* out) {
  using V = typename O::V;
  const V f = O::Select(O::Gt(qp, Abs<O>(O::Sub(v[1], v[0]))), v[0], v[1]);
  const V l = last;
  const V f2 = O::Add(f, f), l2 = O::Add(l, l);
  const V s123 = O::Add(O::Add(v[1], v[2]), v[3]);
  V c = O::Add(O::Add(O::Add(f2, O::Add(f2, f2)), O::Add(s123, s123)), O::Add(O::Add(v[4], v[5]), O::Set(8)));
  const V step[7] = {
      O::Sub(O::Add(v[4], v[6]), f2),                 O::Sub(O::Add(v[5], v[7]), f2),
      O::Add(O::Sub(v[8], f), O::Sub(v[6], v[1])),    O::Add(O::Sub(l, f), O::Sub(v[7], v[2])),
      O::Add(O::Sub(l, v[1]), O::Sub(v[8], v[3])),    O::Sub(l2, O::Add(v[2], v[4])),
      O::Sub(l2, O::Add(v[3], v[5])),
  };
  for (int n = 0; n < 8; ++n) {
    if (n > 0) c = O::Add(c, step[n - 1]);
    out[n] = O::Sra(O::Add(c, O::Add(v[n + 1], v[n + 1])), 4);
  }
}

template <class O>
inline void LowPassLanes(typename O::V* v, typename O::V qp) {
  typename O::V out[8];
  LowPassOutputs<O>(v, qp, LowPassLast<O>(v, qp), out);
  for (int k = 0; k < 8; ++k) v[k + 1] = out[k];
}

// The default filter's correction d (v4 - d, v5 + d), zero where the filter does not act. Across a vertical edge a
// difference |A0| - m below 8 does not act either.
template <class O>
inline typename O::V DefaultCorrection(const typename O::V* v, typename O::V qp, bool verticalEdge) {
  using V = typename O::V;
  auto k25 = [](V a, V b, V c, V d) {  // 2a - 5b + 5c - 2d
    const V ad = O::Sub(a, d), cb = O::Sub(c, b);
    return O::Add(O::Add(ad, ad), O::Add(O::Sll(cb, 2), cb));
  };
  const V a0 = k25(v[3], v[4], v[5], v[6]);
  const V a1 = k25(v[1], v[2], v[3], v[4]);
  const V a2 = k25(v[5], v[6], v[7], v[8]);
  V active = O::Gt(O::Sll(qp, 3), Abs<O>(a0));
  const V m = O::Min(Abs<O>(a1), Abs<O>(a2));
  const V excess = O::Max(O::Sub(Abs<O>(a0), m), O::Zero());
  if (verticalEdge) active = O::And(active, O::Gt(excess, O::Set(7)));
  V d = O::Sra(O::Add(O::Add(O::Sll(excess, 2), excess), O::Set(32)), 6);
  d = O::Select(O::Gt(a0, O::Zero()), O::Sub(O::Zero(), d), d);
  const V diff = O::Sub(v[4], v[5]);
  const V h = O::Sra(O::Add(diff, O::And(O::Gt(O::Zero(), diff), O::Set(1))), 1);  // toward zero
  d = O::Max(O::Min(d, O::Max(h, O::Zero())), O::Min(h, O::Zero()));
  return O::And(d, active);
}

template <class O>
inline void DefaultLanes(typename O::V* v, typename O::V qp) {
  const typename O::V d = DefaultCorrection<O>(v, qp, false);
  v[4] = O::Sub(v[4], d);
  v[5] = O::Add(v[5], d);
}

}  // namespace dav::simd
#endif
