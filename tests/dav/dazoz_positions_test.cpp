// DAZOZ positions: reference sets, random position sets through the test encoder and the decoder (ending where the
// encoder ended), and damaged counts and indexes.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dazoz_positions.h"
#include "tools/dazoz_encoder.h"

namespace {

using namespace dav;

// Checks how a frame's non-zero positions are coded against a reference set derived from the
// previous frame's positions. Encoder and decoder must be given the same reference set, since the
// coded counts and indexes refer to it. Random sets have to come back exactly with the reader on
// the bit where the writer stopped, and bit fields written by hand show which counts and indexes
// are refused.
TEST(DazozPositions, ReferenceSetsAndBinomials) {
  std::vector<uint8_t> previous(16, 0), reference(16, 0);
  previous[0] = previous[7] = previous[15] = 1;
  // Without the flag, a previous position also brings in its direct neighbours, cut off at the
  // ends: 7 gives 6, 7 and 8, while 0 gives 0 and 1. With the flag, the expected set is simply the
  // first 4 of the 16.
  DazozReferenceSet(previous.data(), 16, false, reference.data());
  EXPECT_EQ(reference, (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1}));
  DazozReferenceSet(previous.data(), 16, true, reference.data());
  EXPECT_EQ(reference, (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(DazozBinomial(31, 15), 300540195u);
  EXPECT_EQ(DazozBinomial(5, 6), 0u);
  // The width needed for an index below the argument: one choice needs no bits, 32 choices need 5
  // and 33 need 6.
  EXPECT_EQ(DazozBitsFor(1), 0);
  EXPECT_EQ(DazozBitsFor(32), 5);
  EXPECT_EQ(DazozBitsFor(33), 6);
}

TEST(DazozPositions, RandomSetsRoundTrip) {
  std::mt19937 rng(107);
  for (int trial = 0; trial < 200; ++trial) {
    const int range = 512 * (1 + static_cast<int>(rng() % 5));
    std::vector<uint8_t> previous(static_cast<size_t>(range)), reference(static_cast<size_t>(range)),
        nonZero(static_cast<size_t>(range)), decoded(static_cast<size_t>(range));
    const unsigned density = 1 + rng() % 60;
    for (auto& p : previous) p = rng() % 100 < density ? 1 : 0;
    DazozReferenceSet(previous.data(), range, trial % 4 == 0, reference.data());
    // Mostly near last frame's positions, some far away; now and then none or all.
    for (int i = 0; i < range; ++i) {
      // Reference positions are filled at 60 percent and the rest at 0 to 15 percent, so both the
      // reference part and the leftover part of the code get used.
      const unsigned chance = reference[static_cast<size_t>(i)] ? 60 : density / 4;
      nonZero[static_cast<size_t>(i)] = rng() % 100 < chance ? 1 : 0;
    }
    if (trial % 50 == 1) std::fill(nonZero.begin(), nonZero.end(), 0);
    if (trial % 50 == 2) std::fill(nonZero.begin(), nonZero.end(), 1);
    davenc::DazozBitWriter writer(static_cast<size_t>(range) * 2 + 64);
    davenc::EncodePositions(writer, range, reference.data(), nonZero.data());
    const size_t end = writer.Position();
    writer.Put(0x15, 5);
    DazozBitReader reader(writer.Bytes().data(), writer.Bytes().size());
    ASSERT_TRUE(DazozDecodePositions(reader, range, reference.data(), decoded.data())) << trial;
    EXPECT_EQ(decoded, nonZero) << trial;
    EXPECT_EQ(reader.Position(), end) << trial;
    EXPECT_EQ(reader.Read(5), 0x15u) << trial;
  }
}

TEST(DazozPositions, DamagedCountsAndIndexesAreRefused) {
  const int range = 64;
  std::vector<uint8_t> reference(range, 0), decoded(range);
  for (int i = 0; i < 10; ++i) reference[static_cast<size_t>(i)] = 1;  // one chunk of 10 reference positions
  struct Case {
    const char* name;
    // Value and width pairs in stream order. With these sizes the total takes 7 bits (0 to 64), a
    // chunk's count 4 bits (0 to 10) and the index of a pair 6 bits (45 choices).
    std::vector<std::pair<uint32_t, int>> fields;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"two in the reference set", {{2, 7}, {2, 4}, {1, 6}}, true},  // index 1 of binom(10, 2): positions 0, 2
      {"more positions than the range", {{65, 7}}, false},
      {"count above the chunk", {{2, 7}, {11, 4}}, false},
      {"count above the total", {{1, 7}, {2, 4}, {1, 6}}, false},
      {"index past binom(10, 2) = 45", {{2, 7}, {2, 4}, {45, 6}}, false},
      {"one left over and no data", {{3, 7}, {2, 4}, {1, 6}}, false},
      {"run past the chunk", {{1, 7}, {0, 4}, {7, 3}, {1, 1}, {127, 7}, {1, 1}, {127, 7}}, false},
  };
  for (const Case& c : cases) {
    davenc::DazozBitWriter writer(64);
    for (const auto& [value, width] : c.fields) writer.Put(value, width);
    DazozBitReader reader(writer.Bytes().data(), writer.Bytes().size());
    EXPECT_EQ(DazozDecodePositions(reader, range, reference.data(), decoded.data()), c.ok) << c.name;
  }
  // The accepted case once more, now looking at the positions themselves. The buffer was used by
  // the calls above, so a count of exactly 2 also means that nothing of theirs is left in it.
  davenc::DazozBitWriter writer(64);
  writer.Put(2, 7);
  writer.Put(2, 4);
  writer.Put(1, 6);
  DazozBitReader reader(writer.Bytes().data(), writer.Bytes().size());
  ASSERT_TRUE(DazozDecodePositions(reader, range, reference.data(), decoded.data()));
  EXPECT_EQ(decoded[0], 1);
  EXPECT_EQ(decoded[2], 1);
  EXPECT_EQ(std::count(decoded.begin(), decoded.end(), 1), 2);
}

}  // namespace
