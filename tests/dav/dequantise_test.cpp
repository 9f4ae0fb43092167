// Inverse quantisation of coefficient levels: the kind-A arithmetic and a kind-B block decoded from a range-coded
// fixture, against fixed expected values at and beyond the 16-bit edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "media/dav/dav_bitstream.h"
#include "media/dav/dav_decoder_state.h"
#include "media/dav/dav_models.h"
#include "tests/dav/dav_test_support.h"
#include "tools/dav_entropy_encoders.h"

namespace {

// One inter block of a single coefficient at zig-zag position 0 with the given signed level, range-coded from
// fresh models and decoded through the kind-B block decoder; the stored coefficient.
int DecodeInterCoefficient(dav::DavVideoDecoder& d, int level) {
  uint32_t encoderModels[dav::kModelWords];
  dav::DavResetModels(encoderModels);
  uint32_t* set = encoderModels + dav::kModelSetBase;
  davenc::BitWriter w;
  davenc::RangeEncoder encoder;
  encoder.Start(w);
  encoder.Unary(set + dav::kInterCount, 0);  // one coefficient
  encoder.Unary(set + dav::kInterRun, 0);
  encoder.EvenBit(level < 0 ? 1 : 0);
  encoder.Unary(set + dav::kInterLevel, std::abs(level) - 1);
  std::vector<davenc::RangeEncoder::Pending> pending;
  encoder.Finish(pending);
  std::vector<uint8_t> bytes = w.Bytes();
  davenc::RangeEncoder::ResolvePending(bytes, pending);

  uint32_t models[dav::kModelWords];
  dav::DavResetModels(models);
  const dav::DavPlaneJob job{0, 2, 2, models + dav::kModelSetBase};
  dav::DavBitReader reader;
  reader.data = bytes.data();
  reader.size = bytes.size();
  dav::DavRangeDecoder decoder;
  decoder.Start(reader);
  std::fill(d.coeffs, d.coeffs + 64, int16_t{0});
  EXPECT_TRUE(dav::DavDecodeInterBlockRange(d, decoder, job)) << level;
  return d.coeffs[0];
}

TEST(DavDequantise, LevelsSaturateToTheWholeRangeOfBothSigns) {
  // Step 2.0 in 16.16; offsets 0 and 0.5.
  constexpr int64_t kStep = 2 << 16;
  struct Row {
    int64_t offset;
    int level;
    int value;
  } rows[] = {
      {0x8000, 3, 6},      {0x8000, -3, -6},     {0, 1023, 2046},   {0, -1023, -2046}, {0, 1024, 2047},
      {0, -1024, -2048},   {0, 1100, 2047},      {0, -1100, -2048}, {0, 2048, 2047},   {0, -2048, -2048},
  };
  std::vector<uint8_t> codec(28, 0);
  codec[0] = 16;
  codec[4] = 16;
  codec[25] = 0x07;  // progressive, DC prediction, median motion prediction
  davtest::DecoderHandle h;
  ASSERT_EQ(dav::DavVideoCreate(codec.data(), codec.size(), &h.d), 0);
  ASSERT_NE(h.d->coeffs, nullptr);
  h.d->step = kStep;
  for (const Row& r : rows) {
    EXPECT_EQ(dav::DavDequantise(r.offset, kStep, r.level), r.value) << "kind A, level " << r.level;
    h.d->interOffset = r.offset;
    EXPECT_EQ(DecodeInterCoefficient(*h.d, r.level), r.value * 16) << "kind B, level " << r.level;
  }
  // The long escape of the wide quantiser: the product passes 32 bits.
  EXPECT_EQ(dav::DavDequantise(0, 127 << 16, -200000), -2048);
  EXPECT_EQ(dav::DavDequantise(0, 127 << 16, 200000), 2047);
}

}  // namespace
