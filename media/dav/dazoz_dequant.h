// DAZOZ dequantisation, noise filling and joint stereo weighting of a channel's coefficients.
#pragma once

#include <cstdint>

#include "media/dav/dazoz_state.h"

namespace dav {

// A coded coefficient (signed magnitude c, 1..2^q) of a band with the given scale (0..31) and quantiser size q
// (0..6): ((c * step(scale)) << (6 - q)) + 32 >> 6, saturated to 16 bits.
int32_t DazozDequantise(int32_t c, int scale, int q);

// The frame's 32 noise levels from its largest magnitude: level * curve[i] (Q14), made strictly increasing.
void DazozNoiseTable(int32_t level, int32_t table[32]);

// The noise generator of a channel: the sign of the next sample (positive when the state is odd), then one step.
bool DazozNoiseSign(uint16_t* state);

// Fills the unmarked positions of one half-group (256 coefficients) with noise: positions within two of a non-zero
// coefficient are marked; the U unmarked ones are split in order into `segments` runs (U div d each, one more for
// the first U mod d), each at the level of a 5-bit index read from `bits`. No noise when U or `segments` is 0.
void DazozFillNoise(int32_t* half, int segments, DazozBitReader& bits, const int32_t table[32], uint16_t* state);

// Joint stereo weighting of one band: k = 0..14, g = round(16384 k / 14); the first channel's samples become
// (g s + 4096) >> 13, the second's ((16384 - g) s + 4096) >> 13, saturated (k = 7 keeps both).
void DazozJointWeight(int32_t* first, int32_t* second, int count, int k);

}  // namespace dav
