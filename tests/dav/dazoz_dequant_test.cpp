// DAZOZ dequantisation, noise levels and placement, the noise generator and joint stereo weights, by hand.
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dazoz_dequant.h"
#include "tools/dazoz_encoder.h"

namespace {

using namespace dav;

// Checks dequantisation, noise and joint stereo weighting against exact integers worked out by
// hand. Noise placement draws its levels from a bit reader, its amplitudes from a table and its
// signs from a 16-bit state, so the noise test first checks the table and the sign generator alone
// and then puts them together.
TEST(DazozDequant, StepsAndRounding) {
  const struct {
    int32_t c;
    int scale, q;
    int32_t value;
  } cases[] = {
      {1, 0, 0, 32767},     {3, 3, 2, 4915},   // 3 * 6553 / 4 = 4914.75
      {-3, 3, 2, -4915},    {64, 0, 6, 32767}, // largest magnitude of q = 6 at the largest step
      {2, 31, 1, 3},        {5, 10, 3, 853},   // 5 * 1365 / 8 = 853.1
      {1, 32, 0, 0},        {1, 0, 7, 0},      // out of range
  };
  for (const auto& c : cases) EXPECT_EQ(DazozDequantise(c.c, c.scale, c.q), c.value) << c.c << " " << c.scale;
}

TEST(DazozDequant, NoiseTableGeneratorAndPlacement) {
  int32_t table[32];
  DazozNoiseTable(0, table);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(table[i], i) << "level 0 still gives 32 distinct levels";
  DazozNoiseTable(16384, table);
  EXPECT_EQ(table[31], 6144);
  EXPECT_EQ(table[30], 4552);
  for (int i = 1; i < 32; ++i) EXPECT_GT(table[i], table[i - 1]);

  // An odd state gives a true sign; the state is then shifted right and, after an odd value,
  // combined with 0x4039. From 1 that leaves 0 ^ 0x4039.
  uint16_t state = 1;
  EXPECT_TRUE(DazozNoiseSign(&state));
  EXPECT_EQ(state, 0x4039);
  EXPECT_TRUE(DazozNoiseSign(&state));
  EXPECT_EQ(state, (0x4039 >> 1) ^ 0x4039);

  // Non-zero at 10 and 255: 8 positions marked (8..12 and 253..255), 248 unmarked in 3 segments of 83,
  // 83, 82 with levels 5, 6, 7.
  std::vector<int32_t> half(256, 0);
  half[10] = 900;
  half[255] = -900;
  davenc::DazozBitWriter writer(8);
  writer.Put(5, 5);
  writer.Put(6, 5);
  writer.Put(7, 5);
  DazozBitReader bits(writer.Bytes().data(), writer.Bytes().size());
  // Amplitudes that name their level: level 5 shows up as 105, so the counts below tell the
  // segments apart.
  for (int i = 0; i < 32; ++i) table[i] = 100 + i;
  state = 0x1234;
  DazozFillNoise(half.data(), 3, bits, table, &state);
  EXPECT_EQ(half[10], 900);
  for (int i : {8, 9, 11, 12, 253, 254}) EXPECT_EQ(half[static_cast<size_t>(i)], 0) << i;
  int counts[3] = {};
  for (int i = 0; i < 256; ++i) {
    const int32_t v = half[static_cast<size_t>(i)] < 0 ? -half[static_cast<size_t>(i)] : half[static_cast<size_t>(i)];
    if (v >= 105 && v <= 107) ++counts[v - 105];
  }
  EXPECT_EQ(counts[0], 83);
  EXPECT_EQ(counts[1], 83);
  EXPECT_EQ(counts[2], 82);
  // Position 0 is the first unmarked one, so it takes the first level and the first sign. 0x1234
  // is even, which makes it -105.
  EXPECT_EQ(half[0], 105 * (0x1234 & 1 ? 1 : -1));

  // No segments (and a half without unmarked positions) get no noise; nothing is read.
  std::vector<int32_t> quiet(256, 0);
  DazozBitReader none(writer.Bytes().data(), writer.Bytes().size());
  DazozFillNoise(quiet.data(), 0, none, table, &state);
  EXPECT_EQ(quiet, std::vector<int32_t>(256, 0));
  EXPECT_EQ(none.Position(), 0u);
  std::vector<int32_t> full(256, 0);
  // Multiples of 5, each marking two neighbours on both sides, cover all 256 positions.
  for (int i = 0; i < 256; i += 5) full[static_cast<size_t>(i)] = 1;
  const std::vector<int32_t> before = full;
  DazozFillNoise(full.data(), 4, none, table, &state);
  EXPECT_EQ(full, before);
}

TEST(DazozDequant, JointWeights) {
  std::vector<int32_t> a = {1000, -1000, 32767}, b = {1000, -1000, 32767};
  // Weight 7 of 14 gives g = 8192, and (8192 * 1000 + 4096) >> 13 is 1000 again, so an even split
  // changes nothing.
  DazozJointWeight(a.data(), b.data(), 3, 7);
  EXPECT_EQ(a, (std::vector<int32_t>{1000, -1000, 32767}));
  EXPECT_EQ(b, (std::vector<int32_t>{1000, -1000, 32767}));
  DazozJointWeight(a.data(), b.data(), 3, 14);  // all to the first channel, doubled and saturated
  EXPECT_EQ(a, (std::vector<int32_t>{2000, -2000, 32767}));
  EXPECT_EQ(b, (std::vector<int32_t>{0, 0, 0}));
  std::vector<int32_t> c = {700}, d = {700};
  // The shares come to 300 and 1100, together twice the input of 700.
  DazozJointWeight(c.data(), d.data(), 1, 3);  // g = round(16384 * 3 / 14) = 3511
  EXPECT_EQ(c[0], (3511 * 700 + 4096) >> 13);
  EXPECT_EQ(d[0], ((16384 - 3511) * 700 + 4096) >> 13);
}

}  // namespace
