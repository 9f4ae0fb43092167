// DAZOZ analysis for the test encoder: final-stage analysis, group signals by second-stage synthesis, first-stage
// analysis; each the transpose of the decoder's stage.
#include "tools/dazoz_analysis.h"

#include <cmath>

namespace davenc {

namespace {

double Kernel(int n, int i, int k) { return std::cos(2.0 * M_PI / n * (i + 0.5 + n / 4.0) * (k + 0.5)); }

}  // namespace

double SineWindow(int n, int i) { return std::sin(M_PI * (i + 0.5) / n); }

int SubBlockLength(int mode) { return mode == 0 ? 64 : mode == 1 ? 128 : mode == 2 ? 256 : 320; }

std::vector<double> ForwardTransform(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  std::vector<double> y(static_cast<size_t>(n / 2), 0.0);
  const double gain = std::sqrt(4.0 / n);
  for (int k = 0; k < n / 2; ++k) {
    double acc = 0;
    for (int i = 0; i < n; ++i) acc += x[static_cast<size_t>(i)] * Kernel(n, i, k);
    y[static_cast<size_t>(k)] = acc * gain;
  }
  return y;
}

std::vector<double> InverseTransform(const std::vector<double>& x) {
  const int n = static_cast<int>(x.size()) * 2;
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  const double gain = std::sqrt(4.0 / n);
  for (int i = 0; i < n; ++i) {
    double acc = 0;
    for (int k = 0; k < n / 2; ++k) acc += x[static_cast<size_t>(k)] * Kernel(n, i, k);
    y[static_cast<size_t>(i)] = acc * gain;
  }
  return y;
}

std::vector<std::vector<std::vector<double>>> AnalyseChannel(const std::vector<double>& x, int mode, int groups) {
  const int s = SubBlockLength(mode), n = 2 * s;
  const int total = static_cast<int>(x.size());
  const int subBlocks = total / s;
  auto at = [&](int i) { return i >= 0 && i < total ? x[static_cast<size_t>(i)] : 0.0; };
  // Final-stage analysis: frame j covers x[s (j - 1), s (j + 1)); each group takes 64 bins with two guard bins
  // on either side of its 62.
  const int frames = subBlocks + 2;
  std::vector<std::vector<double>> group(static_cast<size_t>(groups),
                                         std::vector<double>(static_cast<size_t>(64 * (frames + 1)), 0.0));
  const double headroom = 1.0 / 16.0;
  for (int j = 0; j < frames; ++j) {
    std::vector<double> frame(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) frame[static_cast<size_t>(i)] = at(s * (j - 1) + i) * SineWindow(n, i);
    const std::vector<double> bins = ForwardTransform(frame);
    for (int g = 0; g < groups; ++g) {
      std::vector<double> values(64, 0.0);
      for (int k = 0; k < 64; ++k) {
        const int bin = g == 0 ? k : 62 * g - 2 + k;
        if (bin < s) values[static_cast<size_t>(k)] = bins[static_cast<size_t>(bin)] * headroom;
      }
      // Second-stage synthesis: the 128-point frame j lies on the group's signal at [64 j, 64 j + 128).
      const std::vector<double> t = InverseTransform(values);
      for (int i = 0; i < 128; ++i)
        group[static_cast<size_t>(g)][static_cast<size_t>(64 * j + i)] += t[static_cast<size_t>(i)] * SineWindow(128, i);
    }
  }
  // First-stage analysis: block b covers the group's signal at [256 (b - 1), 256 (b + 1)).
  const int frameCount = total / (8 * s);
  std::vector<std::vector<std::vector<double>>> out(
      static_cast<size_t>(frameCount),
      std::vector<std::vector<double>>(static_cast<size_t>(groups), std::vector<double>(512, 0.0)));
  for (int g = 0; g < groups; ++g) {
    const std::vector<double>& y = group[static_cast<size_t>(g)];
    for (int b = 0; b < 2 * frameCount; ++b) {
      std::vector<double> block(512);
      for (int i = 0; i < 512; ++i) {
        const int p = 256 * (b - 1) + i;
        block[static_cast<size_t>(i)] =
            (p >= 0 && p < static_cast<int>(y.size()) ? y[static_cast<size_t>(p)] : 0.0) * SineWindow(512, i);
      }
      const std::vector<double> c = ForwardTransform(block);
      for (int k = 0; k < 256; ++k)
        out[static_cast<size_t>(b / 2)][static_cast<size_t>(g)][static_cast<size_t>((b % 2) * 256 + k)] =
            c[static_cast<size_t>(k)];
    }
  }
  return out;
}

}  // namespace davenc
