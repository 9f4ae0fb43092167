// DAZOZ synthesis: the lapped transforms and the three stages that turn a channel's coefficients into PCM.
#pragma once

#include <cstdint>

#include "media/dav/dazoz_tables.h"

namespace dav {

// Transform sizes: 128 (second stage), 256, 512 (first stage and mode 2), 640.
// Inverse: N/2 coefficients to N samples, y[n] = g(N) * sum X[k] cos(2 pi / N (n + 1/2 + N/4)(k + 1/2)), with
// g(N) = sqrt(4 / N) (in Q14), rounded; `halfGain` halves g. Answers false for a size it does not know.
bool DazozInverseTransform(int n, const int32_t* coefficients, int32_t* samples, bool halfGain = false);
// Forward: N samples to N/2 coefficients with the same kernel and gain (the transpose of the inverse).
bool DazozForwardTransform(int n, const int32_t* samples, int32_t* coefficients);
// Sine window of N points, Q14: w[i] = round(16384 sin(pi (i + 1/2) / N)).
const int16_t* DazozSineWindow(int n);

int32_t DazozSaturate16(int64_t v);
// Rounded arithmetic right shift (shift >= 0).
int32_t DazozRoundShift(int64_t v, int shift);

// Histories of one channel across frames.
struct DazozSynthesisState {
  int32_t first[5][256];   // second halves of the last first-stage blocks, windowed
  int32_t carry[5][256];   // gain curve (Q14) still owed to the next half's first 256 samples; 0: none
  int32_t second[5][64];   // the last 64 samples of each group's signal
  int32_t final[320];      // second half of the last final-stage block, windowed
};

// First stage of one group: two halves of 256 coefficients, each shifted right by `scale` (rounded), inverse
// transformed (512 points), windowed and overlap-added: 512 samples of the group's signal.
void DazozFirstStage(const int32_t* coefficients, int scale, int32_t* history, int32_t* out);
// The same with gain control: records[0..1] (one per half; position -1: none) lay a gain curve over each half's 512
// samples before the window: the gain up to 16 samples before the position, a ramp back to unity over those 16, unity
// from the position on. The curve multiplies the half, the history it overlaps (the previous half's end) and, through
// `carry`, the next half's first 256 samples, so that every sample of the signal is scaled once by the same curve.
// The second half's gain is at most its level factor: the last 128 output samples of the first half over the first
// 128 of the second, times the release (divided by it with the attack flag), at most unity (unity without a release).
void DazozFirstStage(const int32_t* coefficients, int scale, const DazozGainRecord* records, int32_t* history,
                     int32_t* carry, int32_t* out);
// Second stage of one sub-block: for each group, the 64 samples before the sub-block and its 64 samples, windowed,
// normalised by the peak (shift e = 14 - bit length of the peak, 0..14) and forward transformed (128 points) into
// 64 values; the groups are brought to the smallest shift, which is answered.
int DazozSecondStage(int groups, const int32_t* const* groupSignal, int subBlock, int32_t history[][64],
                     int32_t values[][64]);
// Final stage of mode 1 to 3 for one sub-block: the groups' values laid end to end (62 of each), padded, inverse
// transformed (N points), windowed, shifted back by the second stage's shift and overlap-added.
void DazozFinalStage(int mode, int groups, const int32_t values[][64], int shift, int32_t* history, int16_t* out,
                     int stride);

// The transform size of the final stage of a mode (0 for mode 0, whose sub-blocks are copied).
int DazozFinalSize(int mode);

}  // namespace dav
