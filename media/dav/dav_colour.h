// Output filtering of decoded planes and the YUV to RGB converters of the DAV video decoder.
#pragma once

#include <cstdint>

#include "media/dav/dav_routines.h"

namespace dav {

inline constexpr uint32_t kDavFilterTurbo = 0x1000000;  // DavFilterPlane: copy only, no edge filtering

// Builds the colour tables once per process; every converter call makes sure they exist.
void InitYuvToRgbTables();

// Copies `rows` rows (a multiple of 4) of `width` bytes and deblocks the copy's block edges. Source and
// destination rows are `width` bytes apart (the strides are kept for the callers' clarity and must equal width).
void DavFilterPlane(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int rows,
                    int strength, uint32_t flags, const DavRoutineTable& routines);

// Converters: `mmx` picks the studio-range vector converter, otherwise the full-range table converter.
using DavConverter = void (*)(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                              int height, int yStride, int cStride);
void DavYuv420ToRgb24(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      int height, int yStride, int cStride);
void DavYuv422ToRgb24(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      int height, int yStride, int cStride);
void DavYuv420ToBgrx(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride);
void DavYuv422ToBgrx(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride);
void DavYuv420ToXrgb(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride);
void DavYuv422ToXrgb(bool mmx, uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                     int height, int yStride, int cStride);

// Row stride of the 24-bit layout: 3 x width rounded up to a multiple of 4.
inline int DavRgb24Stride(int width) { return (3 * width + 3) & ~3; }

}  // namespace dav
