// DAZOZ analysis for the test encoder: final-stage analysis, group signals by second-stage synthesis, first-stage
// analysis; each the transpose of the decoder's stage.
#include "tools/dazoz_analysis.h"

#include <cmath>
#include <complex>
#include <cstddef>

namespace davenc {

namespace {

constexpr double kHeadroom = 1.0 / 16.0;  // the groups' signals run 4 bits below the output

// Complex FFT of a size made of factors 2 and 5 (exp(-2 pi i j k / n)), by splitting off the smallest factor.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  if (n == 1) return;
  const size_t p = n % 2 == 0 ? 2 : 5, m = n / p;
  std::vector<std::vector<std::complex<double>>> parts(p, std::vector<std::complex<double>>(m));
  for (size_t j = 0; j < m; ++j)
    for (size_t r = 0; r < p; ++r) parts[r][j] = a[j * p + r];
  for (auto& part : parts) Fft(part);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0;
    for (size_t r = 0; r < p; ++r) sum += parts[r][k % m] * std::polar(1.0, -2.0 * M_PI * static_cast<double>(r * k) / n);
    a[k] = sum;
  }
}

// u[m] = sum_k x[k] cos(pi / M (m + 1/2)(k + 1/2)) through an FFT of M/2 points.
std::vector<double> DctIv(const std::vector<double>& x) {
  const size_t m = x.size(), h = m / 2;
  std::vector<std::complex<double>> z(h);
  for (size_t j = 0; j < h; ++j)
    z[j] = std::complex<double>(x[2 * j], x[m - 1 - 2 * j]) * std::polar(1.0, -M_PI * (static_cast<double>(j) + 0.25) / m);
  Fft(z);
  std::vector<double> u(m);
  for (size_t k = 0; k < h; ++k) {
    const std::complex<double> w = z[k] * std::polar(1.0, -M_PI * static_cast<double>(k) / m);
    u[2 * k] = w.real();
    u[m - 1 - 2 * k] = -w.imag();
  }
  return u;
}

}  // namespace

double SineWindow(int n, int i) { return std::sin(M_PI * (i + 0.5) / n); }

int SubBlockLength(int mode) { return mode == 0 ? 64 : mode == 1 ? 128 : mode == 2 ? 256 : 320; }

int AnalysisDelay(int mode) { return mode == 0 ? 256 : 6 * SubBlockLength(mode); }

// The kernel cos(2 pi / N (i + 1/2 + N/4)(k + 1/2)) is the DCT-IV's of M = N/2 points at index i + M/2, which
// reaches three quarters: U(j) = u[j], -u[2M - 1 - j], -u[j - 2M].
std::vector<double> ForwardTransform(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size()), m = n / 2;
  std::vector<double> folded(static_cast<size_t>(m), 0.0);
  for (int i = 0; i < n; ++i) {
    const int j = i + m / 2;
    const double v = x[static_cast<size_t>(i)];
    if (j < m)
      folded[static_cast<size_t>(j)] += v;
    else if (j < 2 * m)
      folded[static_cast<size_t>(2 * m - 1 - j)] -= v;
    else
      folded[static_cast<size_t>(j - 2 * m)] -= v;
  }
  std::vector<double> y = DctIv(folded);
  for (double& v : y) v *= std::sqrt(4.0 / n);
  return y;
}

std::vector<double> InverseTransform(const std::vector<double>& x) {
  const int m = static_cast<int>(x.size()), n = 2 * m;
  const std::vector<double> u = DctIv(x);
  std::vector<double> y(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int j = i + m / 2;
    const double v = j < m ? u[static_cast<size_t>(j)] : j < 2 * m ? -u[static_cast<size_t>(2 * m - 1 - j)] : -u[static_cast<size_t>(j - 2 * m)];
    y[static_cast<size_t>(i)] = v * std::sqrt(4.0 / n);
  }
  return y;
}

DazozAnalyser::DazozAnalyser(int mode, int groups)
    : m_mode(mode), m_groups(groups), m_subBlock(SubBlockLength(mode)), m_signal(static_cast<size_t>(groups)) {}

std::vector<std::vector<double>> DazozAnalyser::Frame(const double* samples) {
  const int s = m_subBlock, n = 2 * s;
  m_input.insert(m_input.end(), samples, samples + 8 * s);
  const int total = static_cast<int>(m_input.size());
  if (m_mode == 0) {
    // No final stage: the one group's signal is the output, below it by the headroom.
    for (int i = total - 8 * s; i < total; ++i) m_signal[0].push_back(m_input[static_cast<size_t>(i)] * kHeadroom);
  } else {
    // Final-stage analysis: block j covers the input at [s (j - 1), s (j + 1)); each group takes 64 bins, with two
    // guard bins on either side of its 62; second-stage synthesis lays them on the group's signal at [64 j, 64 j +
    // 128).
    for (; s * (m_nextFinal + 1) <= total; ++m_nextFinal) {
      const int j = m_nextFinal;
      std::vector<double> frame(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        const int p = s * (j - 1) + i;
        frame[static_cast<size_t>(i)] = (p >= 0 ? m_input[static_cast<size_t>(p)] : 0.0) * SineWindow(n, i);
      }
      const std::vector<double> bins = ForwardTransform(frame);
      for (int g = 0; g < m_groups; ++g) {
        std::vector<double> values(64, 0.0);
        for (int k = 0; k < 64; ++k) {
          const int bin = g == 0 ? k : 62 * g - 2 + k;
          if (bin < s) values[static_cast<size_t>(k)] = bins[static_cast<size_t>(bin)] * kHeadroom;
        }
        const std::vector<double> t = InverseTransform(values);
        std::vector<double>& y = m_signal[static_cast<size_t>(g)];
        if (y.size() < static_cast<size_t>(64 * j + 128)) y.resize(static_cast<size_t>(64 * j + 128), 0.0);
        for (int i = 0; i < 128; ++i) y[static_cast<size_t>(64 * j + i)] += t[static_cast<size_t>(i)] * SineWindow(128, i);
      }
    }
  }
  // First-stage analysis: block b covers the group's signal at [256 (b - 1), 256 (b + 1)); this frame's are 2f, 2f+1.
  std::vector<std::vector<double>> out(static_cast<size_t>(m_groups), std::vector<double>(512, 0.0));
  for (int g = 0; g < m_groups; ++g) {
    const std::vector<double>& y = m_signal[static_cast<size_t>(g)];
    for (int h = 0; h < 2; ++h) {
      const int b = 2 * m_frame + h;
      std::vector<double> block(512);
      for (int i = 0; i < 512; ++i) {
        const int p = 256 * (b - 1) + i;
        block[static_cast<size_t>(i)] =
            (p >= 0 && p < static_cast<int>(y.size()) ? y[static_cast<size_t>(p)] : 0.0) * SineWindow(512, i);
      }
      const std::vector<double> c = ForwardTransform(block);
      for (int k = 0; k < 256; ++k) out[static_cast<size_t>(g)][static_cast<size_t>(h * 256 + k)] = c[static_cast<size_t>(k)];
    }
  }
  ++m_frame;
  return out;
}

std::vector<std::vector<std::vector<double>>> AnalyseChannel(const std::vector<double>& x, int mode, int groups) {
  DazozAnalyser analyser(mode, groups);
  const size_t frameLength = static_cast<size_t>(8 * SubBlockLength(mode));
  std::vector<std::vector<std::vector<double>>> out;
  for (size_t at = 0; at + frameLength <= x.size(); at += frameLength) out.push_back(analyser.Frame(x.data() + at));
  return out;
}

}  // namespace davenc
