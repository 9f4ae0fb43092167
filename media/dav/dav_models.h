// The adaptive probabilities of the DAV video format's kind-B coding: layout and initial values.
#pragma once

#include <cstdint>

namespace dav {

// Word 0 is the range decoder's own slot; models are 13-bit probabilities of a 1.
inline constexpr int kModelWords = 560;
inline constexpr int kMapModels = 1;      // 16 contexts: 1 + A + 2 AL + 4 L + 8 P
inline constexpr int kMotionModels = 17;  // 17-19 first bit, 20 short class zeros, 21 long class zeros, 22 sign
inline constexpr int kModelSetBase = 23;
inline constexpr int kModelSetWords = 179;

// Offsets inside one model set.
inline constexpr int kIntraLevel = 0;   // 6 groups of 5
inline constexpr int kInterLevel = 30;  // 4 groups of 5
inline constexpr int kIntraRun = 50;    // 8 groups of 5
inline constexpr int kInterRun = 90;    // 10 groups of 5
inline constexpr int kDcClass = 140;
inline constexpr int kInterCount = 145;
inline constexpr int kIntraCount = 150;
inline constexpr int kNotCodedIntraMb = 155;
inline constexpr int kNotCodedPredictedMb = 163;
inline constexpr int kNotCodedIntraPicture = 171;

inline constexpr int kIntraLevelCap = 5, kIntraRunCap = 7, kInterLevelCap = 3, kInterRunCap = 9;

// Initial values. The map, motion, DC class, coefficient count and intra-picture flag rows are the format's own;
// the others were chosen once from how often each event occurs (short runs and level 1 dominate) and are part of
// the format from here on.
inline constexpr uint16_t kMapInit[16] = {322,  1452, 1105, 1911, 2400, 4000, 3300, 5200,
                                          2600, 4400, 3900, 5600, 5000, 6600, 6000, 7600};
inline constexpr uint16_t kMotionInit[6] = {6424, 1569, 3285, 2048, 4327, 4628};
inline constexpr uint16_t kLevelInit[5] = {4500, 4000, 3800, 3600, 3400};
inline constexpr uint16_t kRunInit[5] = {3500, 3000, 2800, 2600, 2400};
inline constexpr uint16_t kDcClassInit[5] = {1214, 2509, 2886, 3359, 5261};
inline constexpr uint16_t kInterCountInit[5] = {4005, 3182, 2869, 2780, 2818};
inline constexpr uint16_t kIntraCountInit[5] = {2027, 2037, 1830, 1740, 1934};
inline constexpr uint16_t kNotCodedIntraMbInit[8] = {2000, 3000, 3000, 4000, 3500, 4500, 4500, 6000};
inline constexpr uint16_t kNotCodedPredictedMbInit[8] = {3000, 5000, 5000, 6500, 5000, 6500, 6500, 7600};
inline constexpr uint16_t kNotCodedIntraPictureInit[8] = {609, 2906, 1554, 2346, 5322, 6264, 4772, 7578};

// Sets every model to its initial value (at creation and before every intra picture).
inline void DavResetModels(uint32_t* m) {
  m[0] = 0;
  for (int i = 0; i < 16; ++i) m[kMapModels + i] = kMapInit[i];
  for (int i = 0; i < 6; ++i) m[kMotionModels + i] = kMotionInit[i];
  for (int s = 0; s < 3; ++s) {
    uint32_t* set = m + kModelSetBase + s * kModelSetWords;
    for (int i = 0; i < 30; ++i) set[kIntraLevel + i] = kLevelInit[i % 5];
    for (int i = 0; i < 20; ++i) set[kInterLevel + i] = kLevelInit[i % 5];
    for (int i = 0; i < 40; ++i) set[kIntraRun + i] = kRunInit[i % 5];
    for (int i = 0; i < 50; ++i) set[kInterRun + i] = kRunInit[i % 5];
    for (int i = 0; i < 5; ++i) {
      set[kDcClass + i] = kDcClassInit[i];
      set[kInterCount + i] = kInterCountInit[i];
      set[kIntraCount + i] = kIntraCountInit[i];
    }
    for (int i = 0; i < 8; ++i) {
      set[kNotCodedIntraMb + i] = kNotCodedIntraMbInit[i];
      set[kNotCodedPredictedMb + i] = kNotCodedPredictedMbInit[i];
      set[kNotCodedIntraPicture + i] = kNotCodedIntraPictureInit[i];
    }
  }
}

}  // namespace dav
