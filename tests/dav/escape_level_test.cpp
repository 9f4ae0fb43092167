// The kind-A escape's level byte, read back through a decoded block.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "media/dav/dav_code_tables.h"
#include "media/dav/dav_routines.h"
#include "tests/dav/dav_test_support.h"
#include "tools/dav_entropy_encoders.h"

namespace {

// 16x16 kind-A intra picture at quantiser 3; the first block is DC 128 and one escaped coefficient at zig-zag
// index 1 (the coefficient right of the DC). The other blocks decode from zero bits.
std::vector<uint8_t> Picture(int levelByte) {
  davenc::BitWriter w;
  w.Write(0x2, 16);
  w.Write(3, 8);
  davenc::ArithEncoder ac;
  ac.Start(w);
  ac.Uniform(0, 2);
  for (int i = 0; i < 3; ++i) ac.Decide(1545, 0);
  ac.Finish();
  w.AlignToByte();
  w.Write(dav::kDcValueCodes[128].code, dav::kDcValueCodes[128].length);
  w.Write(dav::kIntraAcCodes[dav::kEscapeEvent].code, dav::kIntraAcCodes[dav::kEscapeEvent].length);
  w.Write(static_cast<uint32_t>(levelByte), 8);
  w.Write(0, 6);
  w.Write(1, 1);
  std::vector<uint8_t> unit = w.Bytes();
  unit.resize(unit.size() + 64, 0);
  return unit;
}

TEST(DavEscape, LevelByteGivesTheSignedLevel) {
  // Quantiser 3: a level L reconstructs as 3 + 6 |L| with L's sign.
  struct Row {
    int byte, level;
  } rows[] = {{127, 1}, {126, -1}, {0, -127}, {128, 2}, {253, 127}};
  for (const Row& r : rows) {
    std::vector<uint8_t> codec(28, 0);
    codec[0] = 16;
    codec[4] = 16;
    codec[25] = 0x07;  // progressive, DC prediction, median motion prediction, kind A
    davtest::DecoderHandle h;
    ASSERT_EQ(dav::DavVideoCreate(codec.data(), codec.size(), &h.d), 0);
    std::vector<uint8_t> out(16 * 16 * 3 / 2);
    const std::vector<uint8_t> unit = Picture(r.byte);
    uint32_t pos = 0;
    ASSERT_EQ(dav::DavVideoDecode(h.d, out.data(), &pos, 0x4008 | 0x2, unit.data(), unit.size(), nullptr), 0);
    alignas(16) int16_t block[64] = {};
    block[0] = 128 * 128;
    const int magnitude = 3 + 6 * std::abs(r.level);
    block[1] = static_cast<int16_t>((r.level < 0 ? -magnitude : magnitude) * 16);
    dav::kPlainRoutines.Idct8x8(block, 1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(out[y * 16 + x], std::clamp<int>(block[y * 8 + x], 0, 255)) << r.byte << " at " << x << "," << y;
  }
}

}  // namespace
