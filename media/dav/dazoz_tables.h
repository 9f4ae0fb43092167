// DAZOZ constants shared by the decoder and the test encoder: bands and groups, base steps, the step table, the
// noise curve and segment counts, gain records, and the sizes of the synthesis transforms.
#pragma once

#include <array>
#include <cstdint>

namespace dav {

inline constexpr int kDazozBandCount = 19;
inline constexpr std::array<int, kDazozBandCount> kDazozBandSizes = {32, 32, 48, 72, 72, 72, 88, 96, 96, 96,
                                                                    96, 112, 112, 256, 256, 256, 256, 256, 256};
inline constexpr std::array<int, kDazozBandCount> kDazozBandGroup = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                    1, 1, 1, 2, 2, 3, 3, 4, 4};
inline constexpr int kDazozGroupCoefficients = 512;
inline constexpr int kDazozHalfCoefficients = 256;

// First coefficient of each band (and the end of the last one).
constexpr std::array<int, kDazozBandCount + 1> MakeDazozBandStarts() {
  std::array<int, kDazozBandCount + 1> starts{};
  for (int b = 0; b < kDazozBandCount; ++b) starts[b + 1] = starts[b] + kDazozBandSizes[b];
  return starts;
}
inline constexpr auto kDazozBandStart = MakeDazozBandStarts();

// The bit-rate row (0..492) of a rate in bits per channel per frame.
constexpr int DazozBitRateRow(int bitRate) { return (bitRate - 320) / 16; }

// A band's base quantiser size: higher rates quantise finer, higher bands coarser.
constexpr int DazozBaseStep(int row, int band) {
  const int v = 1 + (6 * row) / 492 - band / 7;
  return v < 0 ? 0 : v > 6 ? 6 : v;
}
// Step adjustments are 3-bit two's complement fields: -4..3.
constexpr int DazozAdjustment(uint32_t field) { return field >= 4 ? static_cast<int>(field) - 8 : static_cast<int>(field); }
inline constexpr int kDazozMaxQ = 6;

// Dequantisation steps (Q15) by scale.
inline constexpr std::array<int32_t, 32> kDazozStepQ15 = {32767, 16384, 10922, 6553, 4681, 3641, 2979, 2341,
                                                         1927,  1638,  1365,  1092, 910,  728,  585,  468,
                                                         345,   298,   234,   172,  131,  126,  78,   63,
                                                         48,    30,    18,    14,   11,   7,    4,    3};

// Noise curve (Q14), strictly increasing, and the base noise segments of each group's halves.
inline constexpr std::array<int32_t, 32> kDazozNoiseCurve = {0,   1,   2,   3,   5,    8,    12,   17,
                                                            24,  33,  45,  60,  79,   103,  133,  170,
                                                            215, 270, 337, 418, 516,  634,  776,  946,
                                                            1149, 1391, 1679, 2021, 2427, 3232, 4552, 6144};
inline constexpr std::array<int, 5> kDazozBaseSegments = {2, 2, 1, 1, 1};
// A noise segment costs 5 bits per unit: 1 unit in a shared group, 2 otherwise. No half takes more segments than
// this (more would only split 256 positions finer than the levels can tell apart).
inline constexpr int kDazozSegmentBits = 5;
inline constexpr int kDazozMaxSegments = 32;
// The bits kept back from the segment budget at the end of a frame.
inline constexpr int kDazozSegmentReserve = 8;

// Shares a frame's noise segments over its halves: `cost[i]` units per segment of half i, `base[i]` its base count.
// Each half first gets its base count; the units left buy one more segment per half in turn, in order, while any
// half can afford one. false when the base counts alone cost more than `units`.
inline bool DazozShareSegments(int units, const int* cost, const int* base, int halves, int* segments) {
  for (int i = 0; i < halves; ++i) {
    segments[i] = base[i];
    units -= base[i] * cost[i];
  }
  if (units < 0) return false;
  for (bool given = true; given;) {
    given = false;
    for (int i = 0; i < halves; ++i) {
      if (units < cost[i] || segments[i] >= kDazozMaxSegments) continue;
      ++segments[i];
      units -= cost[i];
      given = true;
    }
  }
  return true;
}

// A half-group's gain-control record (position -1: none) from its 5-, 4- and 4-bit fields.
struct DazozGainRecord {
  int position = -1;  // in the 512 samples of the half's inverse transform
  int gain = 16384;   // Q14
  int release = -1;   // Q14, or -1: none
  bool attack = false;
};
constexpr DazozGainRecord DazozMakeGainRecord(uint32_t a, uint32_t b, uint32_t c) {
  DazozGainRecord r;
  r.position = static_cast<int>(a) * 8 + 256;
  r.gain = static_cast<int>(b) * 834 + 1024;
  r.release = c == 8 ? -1 : static_cast<int>(c & 7u) * 2194 + 1024;
  r.attack = (c & 8u) != 0;
  return r;
}

// Values of the second stage per group and sub-block, and how many of them the final stage takes.
inline constexpr int kDazozSubBlockValues = 64;
inline constexpr int kDazozValuesTaken = 62;
inline constexpr int kDazozSubBlocks = 8;
// The groups' signals between the first and the final stage are 2^-4 of the output's scale, so that the
// coefficients of loud tones stay within 16 bits.
inline constexpr int kDazozGroupHeadroom = 4;

}  // namespace dav
