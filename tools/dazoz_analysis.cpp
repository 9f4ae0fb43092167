// DAZOZ analysis for the test encoder: final-stage analysis, group signals by second-stage synthesis, first-stage
// analysis; each the transpose of the decoder's stage.
#include "tools/dazoz_analysis.h"

#include <cmath>
#include <cstddef>

namespace davenc {

namespace {

constexpr double kHeadroom = 1.0 / 16.0;  // the groups' signals run 4 bits below the output

// cos(2 pi j / 4N) for j < 4N, per transform size.
const std::vector<double>& Cosines(int n) {
  static const std::vector<std::vector<double>> tables = [] {
    std::vector<std::vector<double>> t;
    for (int size : {128, 256, 512, 640}) {
      std::vector<double> c(static_cast<size_t>(4 * size));
      for (int j = 0; j < 4 * size; ++j) c[static_cast<size_t>(j)] = std::cos(2.0 * M_PI * j / (4.0 * size));
      t.push_back(std::move(c));
    }
    return t;
  }();
  return tables[n == 128 ? 0 : n == 256 ? 1 : n == 512 ? 2 : 3];
}

// cos(2 pi / N (i + 1/2 + N/4)(k + 1/2)) from the table.
inline double Kernel(const std::vector<double>& cosines, int n, int i, int k) {
  return cosines[static_cast<size_t>((static_cast<long>(2 * i + 1 + n / 2) * (2 * k + 1)) % (4 * n))];
}

}  // namespace

double SineWindow(int n, int i) { return std::sin(M_PI * (i + 0.5) / n); }

int SubBlockLength(int mode) { return mode == 0 ? 64 : mode == 1 ? 128 : mode == 2 ? 256 : 320; }

int AnalysisDelay(int mode) { return mode == 0 ? 256 : 6 * SubBlockLength(mode); }

std::vector<double> ForwardTransform(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  const std::vector<double>& cosines = Cosines(n);
  std::vector<double> y(static_cast<size_t>(n / 2), 0.0);
  const double gain = std::sqrt(4.0 / n);
  for (int k = 0; k < n / 2; ++k) {
    double acc = 0;
    for (int i = 0; i < n; ++i) acc += x[static_cast<size_t>(i)] * Kernel(cosines, n, i, k);
    y[static_cast<size_t>(k)] = acc * gain;
  }
  return y;
}

std::vector<double> InverseTransform(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size()) * 2;
  const std::vector<double>& cosines = Cosines(n);
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  const double gain = std::sqrt(4.0 / n);
  for (int i = 0; i < n; ++i) {
    double acc = 0;
    for (int k = 0; k < n / 2; ++k) acc += x[static_cast<size_t>(k)] * Kernel(cosines, n, i, k);
    y[static_cast<size_t>(i)] = acc * gain;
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
