// DAZOZ constants shared by the decoder and the test encoder: bands and groups, the step table, the noise curve and
// segment counts, and the sizes of the synthesis transforms.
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

// Values of the second stage per group and sub-block, and how many of them the final stage takes.
inline constexpr int kDazozSubBlockValues = 64;
inline constexpr int kDazozValuesTaken = 62;
inline constexpr int kDazozSubBlocks = 8;
// The groups' signals between the first and the final stage are 2^-4 of the output's scale, so that the
// coefficients of loud tones stay within 16 bits.
inline constexpr int kDazozGroupHeadroom = 4;

}  // namespace dav
