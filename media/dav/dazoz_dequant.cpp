// DAZOZ dequantisation, noise levels, the noise generator and placement, joint stereo weights.
#include "media/dav/dazoz_dequant.h"

#include "media/dav/dazoz_synthesis.h"
#include "media/dav/dazoz_tables.h"

namespace dav {

// Turns decoded magnitudes into 16-bit coefficients, fills gaps with noise and weights stereo
// pairs, all in integer arithmetic. The noise table must be built from the frame's peak before the
// filler indexes it, and the generator state carries over between calls.
int32_t DazozDequantise(int32_t c, int scale, int q) {
  if (scale < 0 || scale > 31 || q < 0 || q > 6) return 0;
  const int64_t product = static_cast<int64_t>(c) * kDazozStepQ15[static_cast<size_t>(scale)];
  return DazozSaturate16(((product << (6 - q)) + 32) >> 6);
}

void DazozNoiseTable(int32_t level, int32_t table[32]) {
  for (int i = 0; i < 32; ++i) {
    const int32_t v = static_cast<int32_t>((static_cast<int64_t>(level) * kDazozNoiseCurve[static_cast<size_t>(i)]) >> 14);
    // Equal steps are pushed apart by one: a level of 0 gives 0, 1, 2 up to 31.
    table[i] = i == 0 ? v : (v > table[i - 1] ? v : table[i - 1] + 1);
  }
}

bool DazozNoiseSign(uint16_t* state) {
  const bool odd = (*state & 1u) != 0;
  *state = static_cast<uint16_t>((*state >> 1) ^ (odd ? 0x4039u : 0u));
  return odd;
}

void DazozFillNoise(int32_t* half, int segments, DazozBitReader& bits, const int32_t table[32], uint16_t* state) {
  // Marks are fixed before filling, so new noise doesn't mark its own neighbours.
  uint8_t marked[256] = {};
  for (int i = 0; i < 256; ++i) {
    if (half[i] == 0) continue;
    for (int j = i - 2; j <= i + 2; ++j)
      if (j >= 0 && j < 256) marked[j] = 1;
  }
  int unmarked = 0;
  for (uint8_t m : marked) unmarked += m ? 0 : 1;
  // Without segments there is nothing to divide the unmarked positions by: the half gets no noise.
  if (unmarked == 0 || segments <= 0) return;
  // Ten positions in four segments give runs of 3, 3, 2 and 2.
  const int each = unmarked / segments, extra = unmarked % segments;
  int position = 0;
  for (int s = 0; s < segments; ++s) {
    const int32_t level = table[bits.Read(5)];
    for (int n = each + (s < extra ? 1 : 0); n > 0; --n) {
      while (marked[position]) ++position;
      half[position++] = DazozNoiseSign(state) ? level : -level;
    }
  }
}

void DazozJointWeight(int32_t* first, int32_t* second, int count, int k) {
  // k = 14 gives g = 16384, which doubles the first channel and silences the second.
  const int64_t g = (16384 * k + 7) / 14;
  for (int i = 0; i < count; ++i) {
    first[i] = DazozSaturate16((g * first[i] + 4096) >> 13);
    second[i] = DazozSaturate16(((16384 - g) * second[i] + 4096) >> 13);
  }
}

}  // namespace dav
