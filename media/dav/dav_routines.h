// The table of processor-dependent pixel routines of the DAV video decoder and the choice among its four sets.
#pragma once

#include <cstdint>

#include "platform/cpu_info.h"

namespace dav {

// Every block routine works on 8x8 byte blocks with one stride for source and destination; coefficient blocks are
// 64 signed 16-bit values, 16-byte aligned.
struct DavRoutineTable {
  void (*Idct8x8)(int16_t* blocks, int count);
  void (*FillDc)(const int16_t* block, uint8_t* dst, int stride);
  void (*PutBlock)(const int16_t* block, uint8_t* dst, int stride);
  void (*CopyBlock)(const uint8_t* src, uint8_t* dst, int stride);
  void (*Avg2Block)(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int roundDown2);
  void (*Avg4Block)(const uint8_t* src, uint8_t* dst, int stride, int roundDown2, int roundDown4);
  void (*CopyAddBlock)(const uint8_t* src, uint8_t* dst, const int16_t* residual, int stride);
  void (*Avg2AddBlock)(const uint8_t* first, const uint8_t* second, uint8_t* dst, const int16_t* residual,
                       int stride, int roundDown2);
  void (*Avg4AddBlock)(const uint8_t* src, uint8_t* dst, const int16_t* residual, int stride, int roundDown2,
                       int roundDown4);
  void (*CopyRows)(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int rowLength, int rowCount);
  void (*CopyFourRows)(const uint8_t* src, uint8_t* dst, int width);
  void (*DeblockVerticalEdges)(uint8_t* firstRow, int width, int stride, int strength);
  void (*DeblockHorizontalEdges)(uint8_t* rowBelowEdge, int width, int stride, int strength);
  // The three predictions without residual over a 16x16 block (a predicted macroblock whose four luma blocks are
  // not coded): the 8x8 routine's result on each quarter.
  void (*CopyBlock16)(const uint8_t* src, uint8_t* dst, int stride);
  void (*Avg2Block16)(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int roundDown2);
  void (*Avg4Block16)(const uint8_t* src, uint8_t* dst, int stride, int roundDown2, int roundDown4);
};

// A 16x16 routine made of four calls of an 8x8 one, for sets without a wider form.
template <void (*Copy)(const uint8_t*, uint8_t*, int)>
void CopyQuarters(const uint8_t* src, uint8_t* dst, int stride) {
  for (int q = 0; q < 4; ++q) {
    const int o = (q >> 1) * 8 * stride + (q & 1) * 8;
    Copy(src + o, dst + o, stride);
  }
}
template <void (*Avg2)(const uint8_t*, const uint8_t*, uint8_t*, int, int)>
void Avg2Quarters(const uint8_t* first, const uint8_t* second, uint8_t* dst, int stride, int roundDown2) {
  for (int q = 0; q < 4; ++q) {
    const int o = (q >> 1) * 8 * stride + (q & 1) * 8;
    Avg2(first + o, second + o, dst + o, stride, roundDown2);
  }
}
template <void (*Avg4)(const uint8_t*, uint8_t*, int, int, int)>
void Avg4Quarters(const uint8_t* src, uint8_t* dst, int stride, int roundDown2, int roundDown4) {
  for (int q = 0; q < 4; ++q) {
    const int o = (q >> 1) * 8 * stride + (q & 1) * 8;
    Avg4(src + o, dst + o, stride, roundDown2, roundDown4);
  }
}

enum class DavSimdLevel { Plain = 0, Mmx = 1, Sse = 2, Sse2 = 3 };

// The level the processor's identification allows; a pure function of the CPUID answers.
DavSimdLevel ChooseSimdLevel(const platform::CpuIdInfo& cpu);

// The routine set of one level; levels this build has no vector code for give the plain set.
const DavRoutineTable& RoutinesForLevel(DavSimdLevel level);

// The set chosen once per process from this processor's identification.
const DavRoutineTable& SelectSimdRoutines();

// True when the processor reports MMX (function 1 EDX bit 23); chooses the studio-range colour converter.
bool ProcessorHasMmx();

// The four sets (the vector ones exist on x86-64 only).
extern const DavRoutineTable kPlainRoutines;
#if defined(__x86_64__)
extern const DavRoutineTable kMmxRoutines;
extern const DavRoutineTable kSseRoutines;
extern const DavRoutineTable kSse2Routines;
#endif

}  // namespace dav
