// DAZOZ lapped transforms in fixed point: each size's DCT-IV through a pre-rotation, a complex FFT of a quarter of
// the size (radix 2, or five 32-point FFTs joined by 5-point transforms for 640) and a post-rotation.
#include <cmath>
#include <cstdint>
#include <mutex>

#include "media/dav/dazoz_synthesis.h"

namespace dav {

namespace {

constexpr int kSizes[] = {128, 256, 512, 640};
constexpr int kMaxQuarter = 160;
// Extra fraction bits carried through the FFT, so that its roundings stay far below the result's own.
constexpr int kGuardBits = 6;

// Per size N (M = N/2 coefficients, H = N/4 points of FFT), all Q14: the pre-rotation exp(-i pi (n + 1/4) / M),
// the post-rotation exp(-i pi k / M), the FFT's factors exp(-2 pi i j / H), and the gain sqrt(4 / N).
struct TransformTables {
  int n = 0;
  int16_t preCos[kMaxQuarter], preSin[kMaxQuarter];
  int16_t postCos[kMaxQuarter], postSin[kMaxQuarter];
  int16_t fftCos[kMaxQuarter], fftSin[kMaxQuarter];
  int32_t gain = 0;
};

TransformTables g_tables[4];
std::once_flag g_once;

int16_t Q14(double v) { return static_cast<int16_t>(std::lround(16384.0 * v)); }

void BuildTables() {
  for (int s = 0; s < 4; ++s) {
    TransformTables& t = g_tables[s];
    t.n = kSizes[s];
    const int m = t.n / 2, h = t.n / 4;
    for (int j = 0; j < h; ++j) {
      t.preCos[j] = Q14(std::cos(M_PI * (j + 0.25) / m));
      t.preSin[j] = Q14(-std::sin(M_PI * (j + 0.25) / m));
      t.postCos[j] = Q14(std::cos(M_PI * j / m));
      t.postSin[j] = Q14(-std::sin(M_PI * j / m));
      t.fftCos[j] = Q14(std::cos(2.0 * M_PI * j / h));
      t.fftSin[j] = Q14(-std::sin(2.0 * M_PI * j / h));
    }
    t.gain = Q14(std::sqrt(4.0 / t.n));
  }
}

const TransformTables* TablesFor(int n) {
  std::call_once(g_once, BuildTables);
  for (const TransformTables& t : g_tables)
    if (t.n == n) return &t;
  return nullptr;
}

inline int64_t MulQ14(int64_t a, int32_t c) { return (a * c + 8192) >> 14; }

// (re, im) *= (c + i s), Q14.
inline void Rotate(int64_t& re, int64_t& im, int32_t c, int32_t s) {
  const int64_t r = re * c - im * s, i = re * s + im * c;
  re = (r + 8192) >> 14;
  im = (i + 8192) >> 14;
}

// In-place radix-2 FFT of n points (a power of two) at re[j * step], im[j * step]; factor exp(-2 pi i j / n) is
// the table's entry j * factorStride.
void Radix2(int64_t* re, int64_t* im, int n, int step, const TransformTables& t, int factorStride) {
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i * step], re[j * step]);
      std::swap(im[i * step], im[j * step]);
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len / 2, stride = n / len * factorStride;
    for (int start = 0; start < n; start += len)
      for (int j = 0; j < half; ++j) {
        const int a = (start + j) * step, b = (start + j + half) * step;
        int64_t br = re[b], bi = im[b];
        Rotate(br, bi, t.fftCos[j * stride], t.fftSin[j * stride]);
        re[b] = re[a] - br;
        im[b] = im[a] - bi;
        re[a] += br;
        im[a] += bi;
      }
  }
}

// FFT of the table's quarter size H: radix 2, or for 160 five interleaved 32-point FFTs joined by 5-point ones.
void Fft(int64_t* re, int64_t* im, const TransformTables& t) {
  const int h = t.n / 4;
  if (h != 160) {
    Radix2(re, im, h, 1, t, 1);
    return;
  }
  // x[5 m + r] for r < 5 is the r-th 32-point sequence (step 5); X[k + 32 q] = sum_r W160^(r k) F_r[k] W5^(r q).
  for (int r = 0; r < 5; ++r) Radix2(re + r, im + r, 32, 5, t, 5);
  int64_t outRe[160], outIm[160];
  for (int k = 0; k < 32; ++k) {
    int64_t gRe[5], gIm[5];
    for (int r = 0; r < 5; ++r) {
      gRe[r] = re[5 * k + r];
      gIm[r] = im[5 * k + r];
      if (r > 0) Rotate(gRe[r], gIm[r], t.fftCos[(r * k) % 160], t.fftSin[(r * k) % 160]);
    }
    for (int q = 0; q < 5; ++q) {
      int64_t sRe = gRe[0], sIm = gIm[0];
      for (int r = 1; r < 5; ++r) {
        int64_t a = gRe[r], b = gIm[r];
        const int j = (32 * r * q) % 160;
        Rotate(a, b, t.fftCos[j], t.fftSin[j]);
        sRe += a;
        sIm += b;
      }
      outRe[k + 32 * q] = sRe;
      outIm[k + 32 * q] = sIm;
    }
  }
  for (int i = 0; i < 160; ++i) {
    re[i] = outRe[i];
    im[i] = outIm[i];
  }
}

// u[m] = sum_k x[k] cos(pi / M (m + 1/2)(k + 1/2)), M = N/2, both carrying kGuardBits.
void DctIv(const TransformTables& t, const int64_t* x, int64_t* u) {
  const int m = t.n / 2, h = t.n / 4;
  int64_t re[kMaxQuarter], im[kMaxQuarter];
  for (int j = 0; j < h; ++j) {
    re[j] = x[2 * j];
    im[j] = x[m - 1 - 2 * j];
    Rotate(re[j], im[j], t.preCos[j], t.preSin[j]);
  }
  Fft(re, im, t);
  for (int k = 0; k < h; ++k) {
    Rotate(re[k], im[k], t.postCos[k], t.postSin[k]);
    u[2 * k] = re[k];
    u[m - 1 - 2 * k] = -im[k];
  }
}

int32_t Scale(int64_t v, int32_t gain, int fraction) {
  return static_cast<int32_t>((MulQ14(v, gain) + (int64_t{1} << (fraction - 1))) >> fraction);
}

}  // namespace

bool DazozInverseTransform(int n, const int32_t* x, int32_t* y, bool halfGain) {
  const TransformTables* t = TablesFor(n);
  if (!t) return false;
  const int m = n / 2;
  int64_t in[320] = {}, u[320];
  for (int k = 0; k < m; ++k) in[k] = int64_t{x[k]} << kGuardBits;
  DctIv(*t, in, u);
  // y[i] = U(i + M/2) with U(j) = u[j], -u[2M - 1 - j] and -u[j - 2M] over the three quarters it reaches.
  // Half the gain is one more bit of shift, not a halved (and truncated) gain.
  const int fraction = kGuardBits + (halfGain ? 1 : 0);
  for (int i = 0; i < n; ++i) {
    const int j = i + m / 2;
    const int64_t v = j < m ? u[j] : j < 2 * m ? -u[2 * m - 1 - j] : -u[j - 2 * m];
    y[i] = Scale(v, t->gain, fraction);
  }
  return true;
}

bool DazozForwardTransform(int n, const int32_t* x, int32_t* y) {
  const TransformTables* t = TablesFor(n);
  if (!t) return false;
  const int m = n / 2;
  // The transpose: fold the N samples onto the DCT-IV's M inputs with the same three quarters.
  int64_t folded[320] = {}, u[320];
  for (int i = 0; i < n; ++i) {
    const int j = i + m / 2;
    const int64_t v = int64_t{x[i]} << kGuardBits;
    if (j < m)
      folded[j] += v;
    else if (j < 2 * m)
      folded[2 * m - 1 - j] -= v;
    else
      folded[j - 2 * m] -= v;
  }
  DctIv(*t, folded, u);
  for (int k = 0; k < m; ++k) y[k] = Scale(u[k], t->gain, kGuardBits);
  return true;
}

}  // namespace dav
