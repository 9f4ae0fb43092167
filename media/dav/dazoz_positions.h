// DAZOZ positions of the non-zero coefficients: coded against a reference set (combinations in chunks of 31) and
// by runs outside it (chunks of 256).
#pragma once

#include <cstdint>

#include "media/dav/dazoz_state.h"

namespace dav {

inline constexpr int kDazozReferenceChunk = 31;
inline constexpr int kDazozRunChunk = 256;

// binom(n, k) for n <= 31.
uint32_t DazozBinomial(int n, int k);
// Bits of a field that holds values below `count` (0 for count <= 1).
int DazozBitsFor(uint64_t count);

// The reference set of a frame: the previous frame's non-zero positions widened by one on each side, or the lowest
// quarter of the range after a key frame. Flags per position, `range` of them.
void DazozReferenceSet(const uint8_t* previousNonZero, int range, bool keyFrame, uint8_t* reference);

// Reads the positions of one channel into nonZero (flags per position). false: the data is damaged (counts that do
// not add up, an index out of its range).
bool DazozDecodePositions(DazozBitReader& bits, int range, const uint8_t* reference, uint8_t* nonZero);

}  // namespace dav
