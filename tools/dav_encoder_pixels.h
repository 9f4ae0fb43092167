// Pixel arithmetic of the DAV video encoder's reconstruction: transforms, quantiser and motion compensation.
#pragma once

#include <cstdint>

namespace davenc {

// Orthonormal 8x8 DCT of a block of differences or pixels (row stride 8).
void ForwardDct(const int* in, double* out);
// The format's integer inverse transform, in place (input 16 x the reconstructed coefficients).
void InverseDct(int16_t* block);
// Reconstructed coefficient of a level: (offset + step x |level|) >> 16 with the sign, saturated to -2048..2047.
int Dequantise(int64_t offset, int64_t step, int level);
// The prediction of one 8x8 block at half-pixel position (x, y) of a plane with the given stride.
void PredictBlock(const uint8_t* ref, int stride, int x, int y, int roundDown2, int roundDown4, uint8_t* out8x8);

}  // namespace davenc
