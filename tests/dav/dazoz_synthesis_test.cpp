// DAZOZ synthesis: each transform and each stage against a double-precision model on random input, and the three
// stages after the test encoder's analysis giving back the input, delayed by six sub-blocks.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dazoz_synthesis.h"
#include "tools/dazoz_analysis.h"

namespace {

using namespace dav;

// Measures the integer synthesis stages against a double-precision model, with agreement given as
// an SNR in decibels. The tests build on one another: the model's fast transforms are checked
// against a direct sum, the integer transforms against the model, then the overlapping stages,
// gain control, and finally all three stages behind the encoder's analysis. Stages keep history
// between calls, and the model keeps its own beside it, so both sides must go through frames and
// sub-blocks in the same order.
double SnrDb(const std::vector<double>& reference, const std::vector<double>& measured) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < reference.size(); ++i) {
    signal += reference[i] * reference[i];
    noise += (reference[i] - measured[i]) * (reference[i] - measured[i]);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// Uniform values from -limit to limit, both included; the same seed gives the same values.
std::vector<int32_t> RandomInts(size_t count, int32_t limit, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> d(-limit, limit);
  std::vector<int32_t> v(count);
  for (int32_t& x : v) x = d(rng);
  return v;
}

std::vector<double> ToDouble(const std::vector<int32_t>& v) { return std::vector<double>(v.begin(), v.end()); }

// The model itself: the encoder's fast transforms against the kernel summed directly.
std::vector<double> DirectInverse(const std::vector<double>& x) {
  // n / 2 coefficients give n samples, so 64 become 128. With the factor sqrt(4 / n) and a sine
  // window the transform is orthonormal, so forward and inverse share one kernel and need no
  // further scaling.
  const int n = static_cast<int>(x.size()) * 2;
  std::vector<double> y(static_cast<size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n / 2; ++k)
      y[static_cast<size_t>(i)] += x[static_cast<size_t>(k)] * std::sqrt(4.0 / n) *
                                   std::cos(2 * M_PI / n * (i + 0.5 + n / 4.0) * (k + 0.5));
  return y;
}

// The limits differ by purpose. 200 dB allows a relative error of 1e-10, which holds the model to
// nearly full double precision; 60 dB allows one part in a thousand, which leaves room for the
// rounding of the integer code.
TEST(DazozSynthesis, TransformsMatchTheDoubleModel) {
  // The first stage works with length 512, the second with 128 and the final stage of mode 3 with
  // 640.
  for (int n : {128, 256, 512, 640}) {
    const std::vector<double> random = ToDouble(RandomInts(static_cast<size_t>(n / 2), 20000, static_cast<uint32_t>(n + 7)));
    EXPECT_GE(SnrDb(DirectInverse(random), davenc::InverseTransform(random)), 200.0) << "model inverse " << n;
    // The forward transform is the transpose: <inverse(a), b> = <a, forward(b)>.
    const std::vector<double> b = ToDouble(RandomInts(static_cast<size_t>(n), 20000, static_cast<uint32_t>(n + 8)));
    const std::vector<double> ia = davenc::InverseTransform(random), fb = davenc::ForwardTransform(b);
    double left = 0, right = 0;
    for (size_t i = 0; i < b.size(); ++i) left += ia[i] * b[i];
    for (size_t k = 0; k < random.size(); ++k) right += random[k] * fb[k];
    // The products are very large, so their ratio is compared instead of their difference.
    EXPECT_NEAR(left / right, 1.0, 1e-9) << "model forward " << n;
    const std::vector<int32_t> x = RandomInts(static_cast<size_t>(n / 2), 20000, static_cast<uint32_t>(n));
    std::vector<int32_t> y(static_cast<size_t>(n));
    ASSERT_TRUE(DazozInverseTransform(n, x.data(), y.data()));
    EXPECT_GE(SnrDb(davenc::InverseTransform(ToDouble(x)), ToDouble(y)), 60.0) << "inverse " << n;
    const std::vector<int32_t> s = RandomInts(static_cast<size_t>(n), 20000, static_cast<uint32_t>(n + 1));
    std::vector<int32_t> c(static_cast<size_t>(n / 2));
    ASSERT_TRUE(DazozForwardTransform(n, s.data(), c.data()));
    EXPECT_GE(SnrDb(davenc::ForwardTransform(ToDouble(s)), ToDouble(c)), 60.0) << "forward " << n;
  }
  // 100 is not a supported length. The call has to refuse it before touching the data, as the
  // buffer has just 4 entries.
  int32_t dummy[4] = {};
  EXPECT_FALSE(DazozInverseTransform(100, dummy, dummy));
  // The window is scaled by 16384: sin(pi * 0.5 / 512) gives 50.3 for the first entry, and the
  // middle one rounds up to the full 16384.
  EXPECT_EQ(DazozSineWindow(512)[0], 50);
  EXPECT_EQ(DazozSineWindow(512)[255], 16384);
}

// A frame is two halves of 256 coefficients. Each half turns into 512 samples, of which the first
// 256 are added to the tail of the half before and the rest wait in the history. Three frames test
// the overlap within a frame and across frames.
TEST(DazozSynthesis, FirstStageMatchesTheDoubleModel) {
  int32_t history[256] = {};
  std::vector<double> model(256, 0.0), modelOut, fixedOut;
  for (int frame = 0; frame < 3; ++frame) {
    const std::vector<int32_t> c = RandomInts(512, 12000, 10u + static_cast<uint32_t>(frame));
    std::vector<int32_t> out(512);
    // The 2 is a right shift that divides the coefficients by 4; the model divides by 4.0 below to
    // match.
    DazozFirstStage(c.data(), 2, history, out.data());
    fixedOut.insert(fixedOut.end(), out.begin(), out.end());
    for (int half = 0; half < 2; ++half) {
      std::vector<double> x(256);
      for (int k = 0; k < 256; ++k) x[static_cast<size_t>(k)] = c[static_cast<size_t>(half * 256 + k)] / 4.0;
      const std::vector<double> y = davenc::InverseTransform(x);
      for (int i = 0; i < 256; ++i) {
        modelOut.push_back(y[static_cast<size_t>(i)] * davenc::SineWindow(512, i) + model[static_cast<size_t>(i)]);
        // Stored after the line above has used the old tail; in the other order the overlap would
        // add the wrong half.
        model[static_cast<size_t>(i)] = y[static_cast<size_t>(256 + i)] * davenc::SineWindow(512, 256 + i);
      }
    }
  }
  EXPECT_GE(SnrDb(modelOut, fixedOut), 60.0);
}

// Runs eight sub-blocks through both stages. The second stage turns 64 new samples per group, with
// the 64 before them, into 64 values, and the final stage joins the values of all groups into 320
// output samples. The model takes its own unrounded values into the final stage, so errors of both
// integer stages count there.
TEST(DazozSynthesis, SecondAndFinalStagesMatchTheDoubleModel) {
  const int groups = 5, mode = 3, n = 640;
  std::vector<std::vector<int32_t>> signal;
  for (int g = 0; g < groups; ++g) signal.push_back(RandomInts(512, 1000 >> g, 40u + static_cast<uint32_t>(g)));  // x16 stays in 16 bits
  const int32_t* rows[5];
  for (int g = 0; g < groups; ++g) rows[g] = signal[static_cast<size_t>(g)].data();
  int32_t history[5][64] = {};
  int32_t finalHistory[320] = {};
  std::vector<double> modelValues, fixedValues, modelOut, fixedOut;
  std::vector<double> modelFinal(320, 0.0);
  for (int sb = 0; sb < 8; ++sb) {
    int32_t values[5][64];
    // The values come back multiplied by 2^shift, one shift for all groups of the sub-block. The
    // comparison undoes it with ldexp, and the final stage is told the same shift; with a shift of
    // 3, a stored 800 means 100.
    const int shift = DazozSecondStage(groups, rows, sb, history, values);
    std::vector<double> spectrum(320, 0.0);
    int at = 0;
    for (int g = 0; g < groups; ++g) {
      std::vector<double> block(128);
      for (int i = 0; i < 128; ++i) {
        // The window starts one sub-block early. For sub-block 0, p runs from -64 to 63, and the
        // negative positions count as silence, like the zeroed history.
        const int p = sb * 64 - 64 + i;
        block[static_cast<size_t>(i)] = (p >= 0 ? rows[g][p] : 0.0) * davenc::SineWindow(128, i);
      }
      const std::vector<double> v = davenc::ForwardTransform(block);
      for (int k = 0; k < 64; ++k) {
        modelValues.push_back(v[static_cast<size_t>(k)]);
        fixedValues.push_back(std::ldexp(values[g][k], -shift));
      }
      // Neighbouring groups overlap, so group 0 gives up its last two values and the others their
      // first two. Five groups of 62 fill 310 of the 320 places, and the top 10 stay zero.
      for (int k = g == 0 ? 0 : 2; k < (g == 0 ? 62 : 64); ++k) spectrum[static_cast<size_t>(at++)] = v[static_cast<size_t>(k)];
    }
    int16_t out[320];
    DazozFinalStage(mode, groups, values, shift, finalHistory, out, 1);
    const std::vector<double> y = davenc::InverseTransform(spectrum);
    for (int i = 0; i < 320; ++i) {
      // The final stage raises the level by 16. The saved tail already includes that factor, so it
      // is added outside the product.
      modelOut.push_back(16.0 * (y[static_cast<size_t>(i)] * davenc::SineWindow(n, i)) + modelFinal[static_cast<size_t>(i)]);
      modelFinal[static_cast<size_t>(i)] = 16.0 * y[static_cast<size_t>(320 + i)] * davenc::SineWindow(n, 320 + i);
      fixedOut.push_back(out[i]);
    }
  }
  EXPECT_GE(SnrDb(modelValues, fixedValues), 60.0) << "second stage";
  EXPECT_GE(SnrDb(modelOut, fixedOut), 60.0) << "final stage";
}

// Gain control scales the group's signal by one curve, sample by sample: the block's own samples, the history it
// overlaps and, when the curve reaches past the block's middle, the next block's first half, so no aliasing is left.
TEST(DazozSynthesis, GainControlScalesTheSignalByItsCurve) {
  struct Case {
    const char* name;
    int half;
    uint32_t a, b, c;  // the record's fields
  };
  const Case cases[] = {
      {"first half, ramp at 320", 0, 8, 3, 0},
      {"first half, ramp reaching the next block", 0, 30, 0, 1},
      {"second half, no release: its gain as coded", 1, 20, 5, 8},
      {"first half, ramp ending at the middle", 0, 0, 7, 0},
      {"second half, a low release: the level factor", 1, 4, 15, 1},
  };
  std::vector<std::vector<int32_t>> frames;
  for (int f = 0; f < 3; ++f) frames.push_back(RandomInts(512, 3000, 40u + static_cast<uint32_t>(f)));
  // Runs three frames with the record applied to the middle one: frame 0 supplies history for it
  // to overlap, and frame 2 shows how far the curve reaches. A null pointer gives the plain
  // output. History and carry start at zero on each run, so two runs differ through the record
  // alone.
  auto run = [&](const DazozGainRecord* recordsOfFrame1) {
    int32_t history[256] = {}, carry[256] = {};
    std::vector<int32_t> out;
    for (int f = 0; f < 3; ++f) {
      std::vector<int32_t> o(512);
      const DazozGainRecord none[2];
      DazozFirstStage(frames[static_cast<size_t>(f)].data(), 0, f == 1 ? recordsOfFrame1 : none, history, carry,
                      o.data());
      out.insert(out.end(), o.begin(), o.end());
    }
    return out;
  };
  const std::vector<int32_t> plain = run(nullptr);
  for (const Case& c : cases) {
    DazozGainRecord records[2];
    records[c.half] = DazozMakeGainRecord(c.a, c.b, c.c);
    const DazozGainRecord& r = records[c.half];
    // Gains are fractions of 16384, which stands for 1.0.
    double gain = r.gain;
    if (c.half == 1 && r.release >= 0) {
      // The last 128 samples of the first half against the first 128 of the second, times or over the release.
      double before = 0, now = 0;
      for (int i = 0; i < 128; ++i) before += std::abs(plain[static_cast<size_t>(512 + 128 + i)]);
      for (int i = 0; i < 128; ++i) now += std::abs(plain[static_cast<size_t>(512 + 256 + i)]);
      const double ratio = std::min(1.0, before / now);
      // With a ratio of 0.25 and a release of 8192, an attack gives 0.5 and the other case 0.125.
      // The cap at 1 means that this factor can lower the coded gain but not raise it.
      const double factor = std::min(1.0, r.attack ? ratio * 16384 / r.release : ratio * r.release / 16384);
      gain = std::min(gain, 16384 * factor);
    }
    const std::vector<int32_t> scaled = run(records);
    // The block of frame 1's half `half` starts with that half's output and ends with the next half's.
    const int blockStart = 512 + 256 * c.half;
    int worst = 0;
    for (int t = 0; t < static_cast<int>(plain.size()); ++t) {
      const int i = t - blockStart;
      double curve = 1.0;
      if (i >= 0 && i < 512) {
        // The gain holds until 16 samples before the position, then rises in 16 equal steps. From
        // a gain of 4096 the first step gives 4864, and the sample just before the position is
        // back at 16384.
        if (i < r.position - 16) curve = gain / 16384;
        else if (i < r.position) curve = (gain + (16384 - gain) * (i - r.position + 17) / 16) / 16384;
      }
      worst = std::max(worst, static_cast<int>(std::abs(scaled[static_cast<size_t>(t)] - plain[static_cast<size_t>(t)] * curve)));
    }
    EXPECT_LE(worst, 3) << c.name;
    // Without this, a gain of exactly 1.0 would pass the comparison above and test nothing.
    EXPECT_NE(scaled, plain) << c.name;
  }
}

// The decoder's three stages after the encoder's analysis: the input comes back six sub-blocks later.
TEST(DazozSynthesis, TheStagesInvertTheEncodersAnalysis) {
  for (int mode : {1, 2, 3}) {
    // A frame is 8 sub-blocks of s samples, whatever the mode; the number of groups grows with the
    // mode.
    const int s = davenc::SubBlockLength(mode), groups = mode == 1 ? 2 : mode == 2 ? 4 : 5, frames = 6;
    const double rate = mode == 1 ? 16000 : mode == 2 ? 32000 : 44100;
    std::vector<double> x(static_cast<size_t>(8 * s * frames));
    for (size_t i = 0; i < x.size(); ++i)
      x[i] = 6000 * std::sin(2 * M_PI * 440 * i / rate) + 3000 * std::sin(2 * M_PI * 3000 * i / rate);
    const auto coefficients = davenc::AnalyseChannel(x, mode, groups);
    // One state serves all frames of a mode, because each stage overlaps with what it kept from
    // the call before.
    DazozSynthesisState state{};
    std::vector<double> out;
    for (int f = 0; f < frames; ++f) {
      std::vector<std::vector<int32_t>> signal(static_cast<size_t>(groups), std::vector<int32_t>(512));
      const int32_t* rows[5];
      for (int g = 0; g < groups; ++g) {
        std::vector<int32_t> c(512);
        for (int k = 0; k < 512; ++k)
          c[static_cast<size_t>(k)] = static_cast<int32_t>(std::lround(coefficients[static_cast<size_t>(f)][static_cast<size_t>(g)][static_cast<size_t>(k)]));
        DazozFirstStage(c.data(), 0, state.first[g], signal[static_cast<size_t>(g)].data());
        rows[g] = signal[static_cast<size_t>(g)].data();
      }
      // The first stage has to finish all groups of the frame before this loop, since a sub-block
      // draws on each group's row.
      for (int sb = 0; sb < 8; ++sb) {
        int32_t values[5][64];
        const int shift = DazozSecondStage(groups, rows, sb, state.second, values);
        std::vector<int16_t> pcm(static_cast<size_t>(s));
        DazozFinalStage(mode, groups, values, shift, state.final, pcm.data(), 1);
        out.insert(out.end(), pcm.begin(), pcm.end());
      }
    }
    const size_t delay = static_cast<size_t>(6 * s);
    // The input loses its last six sub-blocks and the output its first six, which leaves two equal
    // lengths that line up. In mode 3 that is 1920 samples.
    std::vector<double> reference(x.begin(), x.end() - static_cast<long>(delay));
    std::vector<double> delayed(out.begin() + static_cast<long>(delay), out.end());
    EXPECT_GE(SnrDb(reference, delayed), 40.0) << "mode " << mode;
  }
}

}  // namespace
