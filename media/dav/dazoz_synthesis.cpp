// DAZOZ synthesis: the sine windows and the three synthesis stages (the transforms are in dazoz_transform.cpp).
#include "media/dav/dazoz_synthesis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace dav {

namespace {

// Turns a channel's coefficients into 16-bit PCM in three stages that share one set of sine
// windows, built on first use. The first stage makes 512 samples per group; the second takes them
// 64 at a time into spectral values with one common shift, which the final stage needs to restore
// the level. Each stage reads and updates a history kept by the caller, so blocks must come in
// time order with the same arrays.
constexpr int kSizes[] = {128, 256, 512, 640};

// Sine windows per transform size, Q14.
struct WindowTable {
  int n = 0;
  int16_t window[640];
};

WindowTable g_windows[4];
std::once_flag g_once;

void BuildWindows() {
  for (int s = 0; s < 4; ++s) {
    WindowTable& t = g_windows[s];
    t.n = kSizes[s];
    // The half-sample offset makes the window symmetric, and the squares of points i and i + n/2
    // add up to unity, as overlapping halves need. For n = 128 the first point is 201.
    for (int i = 0; i < t.n; ++i)
      t.window[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(M_PI * (i + 0.5) / t.n)));
  }
}

}  // namespace

int32_t DazozSaturate16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767)); }

int32_t DazozRoundShift(int64_t v, int shift) {
  if (shift <= 0) return static_cast<int32_t>(v);
  // Adding half the divisor rounds to nearest with ties upwards: shifted by 1, 3 gives 2 and -3
  // gives -1.
  return static_cast<int32_t>((v + (int64_t{1} << (shift - 1))) >> shift);
}

const int16_t* DazozSineWindow(int n) {
  std::call_once(g_once, BuildWindows);
  for (const WindowTable& t : g_windows)
    if (t.n == n) return t.window;
  return nullptr;
}

int DazozFinalSize(int mode) {
  static constexpr int kFinal[] = {0, 256, 512, 640};
  return mode >= 0 && mode <= 3 ? kFinal[mode] : 0;
}

void DazozFirstStage(const int32_t* coefficients, int scale, int32_t* history, int32_t* out) {
  DazozFirstStage(coefficients, scale, nullptr, history, nullptr, out);
}

namespace {

// The gain curve of a record at sample i of its half (Q14).
int32_t GainAt(int position, int32_t gain, int i) {
  // With position 256 and gain 1024 the ramp covers samples 240 to 255: the first gets 1984 and
  // the last exactly 16384, so the curve meets unity without a step.
  const int rampStart = position - 16;
  if (i < rampStart) return gain;
  if (i >= position) return 16384;
  return gain + (16384 - gain) * (i - rampStart + 1) / 16;
}

int32_t Q14(int64_t v, int32_t factor) { return DazozRoundShift(v * factor, 14); }

}  // namespace

void DazozFirstStage(const int32_t* coefficients, int scale, const DazozGainRecord* records, int32_t* history,
                     int32_t* carry, int32_t* out) {
  const int16_t* w = DazozSineWindow(512);
  int32_t x[256];
  int32_t y[512];
  for (int half = 0; half < 2; ++half) {
    for (int k = 0; k < 256; ++k) x[k] = DazozRoundShift(coefficients[half * 256 + k], scale);
    DazozInverseTransform(512, x, y);
    for (int i = 0; i < 512; ++i) y[i] = DazozSaturate16(y[i]);
    // What the last record owes this half's first samples.
    if (carry && carry[0] != 0) {
      // Applied before the window, as the curve was to the stored history, so both overlapping
      // parts carry the same gain.
      for (int i = 0; i < 256; ++i) y[i] = Q14(y[i], carry[i]);
      for (int i = 0; i < 256; ++i) carry[i] = 0;
    }
    const DazozGainRecord* r = records ? &records[half] : nullptr;
    if (r && r->position >= 0) {
      int32_t gain = r->gain;
      if (half == 1) {
        // The level factor: how loud the first half ended against how this half begins.
        int64_t factor = 16384;
        if (r->release >= 0) {
          int64_t before = 0, now = 0;
          for (int i = 0; i < 128; ++i) {
            // The first half is already finished in out; its end is compared with a trial
            // overlap-add of this half, before this half's own curve.
            before += std::abs(out[128 + i]);
            now += std::abs(static_cast<int64_t>(Q14(y[i], w[i])) + history[i]);
          }
          // A silent start counts as unity, which also avoids a division by zero. With before 1000
          // and now 4000 the ratio is 4096; a release of 1024 makes it 256, or with the attack
          // flag 65536, capped at 16384 below.
          const int64_t ratio = now == 0 ? 16384 : std::min<int64_t>(16384, before * 16384 / now);
          factor = r->attack ? ratio * 16384 / r->release : ratio * r->release / 16384;
          factor = std::min<int64_t>(factor, 16384);
        }
        // Never 0: a zero curve would read as "nothing carried" in the next half.
        gain = static_cast<int32_t>(std::clamp<int64_t>(factor, 1, gain));
      }
      for (int i = 0; i < 512; ++i) y[i] = Q14(y[i], GainAt(r->position, gain, i));
      for (int i = 0; i < 256; ++i) history[i] = Q14(history[i], GainAt(r->position, gain, i));
      // The curve spans 512 samples but a half outputs 256, so the rest waits for the next half,
      // which may be in the next call. Position 264 with gain 1024 leaves 9664 in carry[0];
      // position 256 leaves nothing.
      if (carry && GainAt(r->position, gain, 256) != 16384)
        for (int i = 0; i < 256; ++i) carry[i] = GainAt(r->position, gain, 256 + i);
    }
    for (int i = 0; i < 512; ++i) y[i] = Q14(y[i], w[i]);
    for (int i = 0; i < 256; ++i) {
      out[half * 256 + i] = DazozSaturate16(static_cast<int64_t>(y[i]) + history[i]);
      history[i] = y[256 + i];
    }
  }
}

int DazozSecondStage(int groups, const int32_t* const* groupSignal, int subBlock, int32_t history[][64],
                     int32_t values[][64]) {
  const int16_t* w = DazozSineWindow(128);
  int shifts[5] = {};
  int common = 14;
  for (int g = 0; g < groups; ++g) {
    int32_t block[128];
    int32_t peak = 0;
    for (int i = 0; i < 64; ++i) {
      block[i] = history[g][i];
      block[64 + i] = groupSignal[g][subBlock * 64 + i];
      history[g][i] = block[64 + i];
    }
    for (int i = 0; i < 128; ++i) peak = std::max(peak, std::abs(block[i]));
    int bits = 0;
    while (bits < 31 && (peak >> bits) != 0) ++bits;
    // A peak of 1000 has 10 bits, so the shift is 4 and the scaled peak 16000. Silence gives 14
    // and cannot lower the common shift.
    shifts[g] = std::clamp(14 - bits, 0, 14);
    // Normalised before the window, so that the window's rounding falls below the block's own precision.
    for (int i = 0; i < 128; ++i)
      block[i] = DazozRoundShift((static_cast<int64_t>(block[i]) << shifts[g]) * w[i], 14);
    DazozForwardTransform(128, block, values[g]);
    common = std::min(common, shifts[g]);
  }
  for (int g = 0; g < groups; ++g)
    for (int k = 0; k < 64; ++k) values[g][k] = DazozRoundShift(values[g][k], shifts[g] - common);
  return common;
}

void DazozFinalStage(int mode, int groups, const int32_t values[][64], int shift, int32_t* history, int16_t* out,
                     int stride) {
  const int n = DazozFinalSize(mode);
  if (n == 0) return;
  const int16_t* w = DazozSineWindow(n);
  int32_t spectrum[320] = {};
  int at = 0;
  for (int g = 0; g < groups && at < n / 2; ++g) {
    // Group 0 gives values 0 to 61, later groups 2 to 63. Five groups in mode 3 fill 310 of 320
    // places and the last ten stay zero.
    const int from = g == 0 ? 0 : 2;
    for (int k = from; k < from + kDazozValuesTaken && at < n / 2; ++k) spectrum[at++] = values[g][k];
  }
  int32_t y[640];
  DazozInverseTransform(n, spectrum, y, true);
  // The groups' signals run kDazozGroupHeadroom bits below the output; the final stage gives them back.
  for (int i = 0; i < n; ++i)
    y[i] = DazozRoundShift(static_cast<int64_t>(y[i]) * w[i], 14 + shift - kDazozGroupHeadroom);
  for (int i = 0; i < n / 2; ++i) {
    // The inverse transform ran at half gain, so the sum is doubled here; the history stays at
    // half scale.
    out[i * stride] = static_cast<int16_t>(DazozSaturate16(2 * (static_cast<int64_t>(y[i]) + history[i])));
    history[i] = y[n / 2 + i];
  }
}

}  // namespace dav
