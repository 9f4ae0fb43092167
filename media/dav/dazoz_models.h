// DAZOZ probability models of the arithmetic-coded part: scale models (4 rows of 32 symbols) and magnitude model
// sets (4 sets, one model of 2^q symbols for q = 1..6), as descending cumulative frequencies out of 16384.
#pragma once

#include <array>
#include <cstdint>

namespace dav {

inline constexpr int32_t kDazozTotalFrequency = 16384;
inline constexpr int kDazozScaleSymbols = 32;
inline constexpr int kDazozScaleRows = 4;
inline constexpr int kDazozModelSets = 4;
inline constexpr int kDazozModelSetEntries = 132;  // (2 + 1) + (4 + 1) + ... + (64 + 1)

// Writes the model of `symbols` symbols with shape `shape` (1..4) into out[0..symbols]: symbol j weighs
// max(1, 16384 (shape + 1) / ((j + 1)(j + shape + 1))), scaled to a total of exactly 16384 (the remainder goes to
// symbol 0), written as cumulative frequencies from 16384 down to 0.
template <size_t N>
constexpr void DazozMakeModel(std::array<uint16_t, N>& out, size_t at, int symbols, int shape) {
  int64_t weights[64] = {};
  int64_t sum = 0;
  for (int j = 0; j < symbols; ++j) {
    const int64_t w = kDazozTotalFrequency * (shape + 1) / ((j + 1) * (j + shape + 1));
    weights[j] = w < 1 ? 1 : w;
    sum += weights[j];
  }
  int64_t scaledSum = 0;
  for (int j = 0; j < symbols; ++j) {
    const int64_t w = weights[j] * kDazozTotalFrequency / sum;
    weights[j] = w < 1 ? 1 : w;
    scaledSum += weights[j];
  }
  weights[0] += kDazozTotalFrequency - scaledSum;
  int64_t cumulative = kDazozTotalFrequency;
  out[at] = static_cast<uint16_t>(cumulative);
  for (int j = 0; j < symbols; ++j) {
    cumulative -= weights[j];
    out[at + static_cast<size_t>(j) + 1] = static_cast<uint16_t>(cumulative);
  }
}

constexpr std::array<uint16_t, kDazozScaleRows * (kDazozScaleSymbols + 1)> MakeDazozScaleModels() {
  std::array<uint16_t, kDazozScaleRows*(kDazozScaleSymbols + 1)> t{};
  for (int row = 0; row < kDazozScaleRows; ++row)
    DazozMakeModel(t, static_cast<size_t>(row * (kDazozScaleSymbols + 1)), kDazozScaleSymbols, row + 1);
  return t;
}

constexpr std::array<uint16_t, kDazozModelSets * kDazozModelSetEntries> MakeDazozMagnitudeModels() {
  std::array<uint16_t, kDazozModelSets * kDazozModelSetEntries> t{};
  for (int set = 0; set < kDazozModelSets; ++set) {
    size_t at = static_cast<size_t>(set * kDazozModelSetEntries);
    for (int q = 1; q <= 6; ++q) {
      DazozMakeModel(t, at, 1 << q, set + 1);
      at += static_cast<size_t>((1 << q) + 1);
    }
  }
  return t;
}

inline constexpr auto kDazozScaleModels = MakeDazozScaleModels();
inline constexpr auto kDazozMagnitudeModels = MakeDazozMagnitudeModels();

// The scale model of a bit-rate row, and the magnitude model of a set and quantiser size q (1..6).
inline const uint16_t* DazozScaleModel(int bitRateRow) {
  const int row = bitRateRow / 128 < kDazozScaleRows - 1 ? bitRateRow / 128 : kDazozScaleRows - 1;
  return kDazozScaleModels.data() + row * (kDazozScaleSymbols + 1);
}
inline const uint16_t* DazozMagnitudeModel(int set, int q) {
  size_t at = static_cast<size_t>(set * kDazozModelSetEntries);
  for (int i = 1; i < q; ++i) at += static_cast<size_t>((1 << i) + 1);
  return kDazozMagnitudeModels.data() + at;
}

}  // namespace dav
