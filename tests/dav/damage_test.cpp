// Damaged and hostile units: each one the decoder must refuse with -3 (never read or write outside its buffers),
// and a bounded loop of bit flips over encoder streams.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/dav/dav_code_tables.h"
#include "media/dav/dav_models.h"
#include "tests/dav/dav_test_support.h"
#include "tools/dav_entropy_encoders.h"

namespace {

using davenc::ArithEncoder;
using davenc::BitWriter;
using davenc::RangeEncoder;

std::vector<uint8_t> CodecData(int32_t w, int32_t h, uint32_t word) {
  std::vector<uint8_t> d(28, 0);
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i));
    d[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (8 * i));
    d[24 + i] = static_cast<uint8_t>(word >> (8 * i));
  }
  return d;
}

constexpr uint32_t kProgressive = 1u << 8, kNoRawDc = 1u << 9, kNoLeftMv = 1u << 10, kKindB = 1u << 11;
constexpr uint32_t kRoundDown = 1u << 12, kWide = 1u << 15;
constexpr uint32_t kKindA = kProgressive | kNoRawDc | kNoLeftMv;
constexpr uint32_t kKindBWord = kKindA | kKindB | kRoundDown;

int DecodeUnit(const std::vector<uint8_t>& codec, const std::vector<uint8_t>& unit, std::vector<uint8_t>* out = nullptr) {
  davtest::DecoderHandle h;
  if (dav::DavVideoCreate(codec.data(), codec.size(), &h.d) != 0) return 99;
  std::vector<uint8_t> local;
  std::vector<uint8_t>& o = out ? *out : local;
  o.assign(dav::DavVideoOutputSize(h.d, 0x4008 | 0x2), 0);
  uint32_t pos = 0;
  return dav::DavVideoDecode(h.d, o.data(), &pos, 0x4008 | 0x2, unit.data(), unit.size(), nullptr);
}

// Kind B, 16x16 intra picture, every block coded: `first` writes the first luma block after its not-coded flag;
// every other block is a DC of 128 and one coefficient.
std::vector<uint8_t> KindBIntra(const std::function<void(RangeEncoder&, uint32_t*)>& first) {
  uint32_t models[dav::kModelWords];
  dav::DavResetModels(models);
  uint32_t* set = models + dav::kModelSetBase;
  BitWriter w;
  std::vector<RangeEncoder::Pending> pending;
  w.Write(0x2, 16);
  w.Write(3, 8);
  auto plainBlock = [&](RangeEncoder& rc) {
    rc.Unary(set + dav::kDcClass, 0);
    rc.Unary(set + dav::kIntraCount, 0);
    rc.Unary(set + dav::kIntraRun, 0);
    rc.EvenBit(0);
    rc.Unary(set + dav::kIntraLevel, 0);
  };
  for (int plane = 0; plane < 3; ++plane) {
    const int blocks = plane == 0 ? 4 : 1;
    RangeEncoder rc;
    rc.Start(w);
    rc.EvenBit(0);
    for (int i = 1; i < blocks; ++i) rc.Bit(set[dav::kNotCodedIntraPicture], 0);
    rc.Finish(pending);
    rc.Start(w);
    for (int i = 0; i < blocks; ++i) {
      if (plane == 0 && i == 0) first(rc, set);
      else plainBlock(rc);
    }
    rc.Finish(pending);
  }
  for (int i = 0; i < 3; ++i) w.AppendByte(0);
  std::vector<uint8_t> unit = w.Bytes();
  RangeEncoder::ResolvePending(unit, pending);
  return unit;
}

// One block with a DC size class, then `count` + 1 coefficients of level 1, the first after `run` zeros.
std::function<void(RangeEncoder&, uint32_t*)> Block(int dcClass, int count, int run) {
  return [=](RangeEncoder& rc, uint32_t* set) {
    rc.Unary(set + dav::kDcClass, dcClass);
    if (dcClass > 0) rc.EvenBits(0, dcClass + 1);
    rc.Unary(set + dav::kIntraCount, count);
    for (int k = 0; k <= count; ++k) {
      const int remaining = count - k;
      rc.Unary(set + dav::kIntraRun + 5 * std::min(remaining, dav::kIntraRunCap), k == 0 ? run : 0);
      rc.EvenBit(0);
      rc.Unary(set + dav::kIntraLevel + 5 * std::min(remaining, dav::kIntraLevelCap), 0);
    }
  };
}

// Kind A, 16x16 intra picture: luma not-coded flags all `flag`, then `blocks` writes the blocks.
std::vector<uint8_t> KindAIntra(uint16_t flags, int flag, const std::function<void(BitWriter&)>& blocks,
                                std::initializer_list<uint8_t> quantiser = {3}) {
  BitWriter w;
  w.Write(flags, 16);
  for (uint8_t q : quantiser) w.Write(q, 8);
  ArithEncoder ac;
  ac.Start(w);
  ac.Uniform(static_cast<uint32_t>(flag), 2);
  ac.Decide(flag ? 11295 : 1545, 0);  // same flag as the one before
  // Second block row: left = above-left = the first flag; an intra block's bit is the flag XOR (L AND A).
  for (int i = 0; i < 2; ++i) ac.Decide(flag ? 11295 : 1545, flag ^ (flag & flag));
  ac.Finish();
  w.AlignToByte();
  blocks(w);
  for (int i = 0; i < 8; ++i) w.AppendByte(0);
  return w.Bytes();
}

TEST(DavDamage, EachMendRefusesWithMalformed) {
  const auto kindB = CodecData(16, 16, kKindBWord);
  const auto kindA = CodecData(16, 16, kKindA);
  // Each damaged block beside the largest value its field can carry, which decodes.
  struct Row {
    int dcClass, count, run, result;
  } rows[] = {
      {0, 0, 62, 0}, {0, 0, 63, -3},    // a run to zig-zag index 63, and one past it
      {0, 62, 0, 0}, {0, 63, 0, -3},    // 63 AC coefficients, and one more
      {9, 0, 0, 0},  {11, 0, 0, -3},    // a DC size class beyond any DC difference
  };
  for (const Row& r : rows)
    EXPECT_EQ(DecodeUnit(kindB, KindBIntra(Block(r.dcClass, r.count, r.run))), r.result)
        << r.dcClass << " " << r.count << " " << r.run;
  // A unit that ends after its header: past the end every read is zero and the counts would never stop.
  EXPECT_EQ(DecodeUnit(kindB, {0x02, 0x00, 0x03}), -3);
  // A motion class beyond any position the picture allows.
  {
    uint32_t models[dav::kModelWords];
    dav::DavResetModels(models);
    uint32_t* m = models + dav::kMotionModels;
    BitWriter w;
    std::vector<RangeEncoder::Pending> pending;
    w.Write(0x0, 16);
    w.Write(3, 8);
    RangeEncoder rc;
    rc.Start(w);
    rc.EvenBit(0);  // the only macroblock is predicted
    rc.Finish(pending);
    rc.Start(w);
    rc.Bit(m[0], 0);
    for (int i = 0; i < 4; ++i) rc.Bit(m[3], 0);
    for (int i = 0; i < 11; ++i) rc.Bit(m[4], 0);
    rc.Bit(m[4], 1);
    rc.Bit(m[5], 0);
    rc.Finish(pending);
    for (int i = 0; i < 8; ++i) w.AppendByte(0);
    std::vector<uint8_t> unit = w.Bytes();
    RangeEncoder::ResolvePending(unit, pending);
    EXPECT_EQ(DecodeUnit(kindB, unit), -3);
  }
  // A run past 63 in kind A: the escape after the DC, with run 62 (to index 63) and 63.
  for (int run : {62, 63}) {
    EXPECT_EQ(DecodeUnit(kindA, KindAIntra(0x2, 0, [run](BitWriter& w) {
                w.Write(dav::kDcValueCodes[128].code, dav::kDcValueCodes[128].length);
                w.Write(dav::kIntraAcCodes[dav::kEscapeEvent].code, dav::kIntraAcCodes[dav::kEscapeEvent].length);
                w.Write(128, 8);
                w.Write(static_cast<uint32_t>(run), 6);
                w.Write(1, 1);
              })),
              run == 62 ? 0 : -3);
  }
  // A size field in a progressive stream must give the stream's own size.
  EXPECT_EQ(DecodeUnit(kindA, {0x22, 0x00, 0x03, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -3);
  EXPECT_EQ(DecodeUnit(kindA, {0x22, 0x00, 0x03, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  // An interlaced size field larger than the buffers.
  const auto fields = CodecData(32, 32, kNoRawDc | kNoLeftMv);
  EXPECT_EQ(DecodeUnit(fields, {0x22, 0x00, 0x03, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -3);
  EXPECT_EQ(DecodeUnit(fields, {0x22, 0x00, 0x03, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), -3);
  // A second field that would start past the unit's end.
  {
    davenc::DavEncoderConfig c;
    c.width = 32;
    c.height = 32;
    c.interlaced = true;
    davenc::DavVideoEncoder enc(c);
    davenc::DavPictureOptions o;
    o.intra = true;
    o.skipSecondField = true;
    std::vector<uint8_t> unit = enc.Encode(davtest::MovingFrame(32, 32, false, 0), o);
    EXPECT_EQ(DecodeUnit(enc.CodecData(), unit), 0);
    unit.resize(unit.size() - 2);  // drop the skipped second field's header
    EXPECT_EQ(DecodeUnit(enc.CodecData(), unit), -3);
  }
}

TEST(DavDamage, NineBitWhiteDcStaysWhite) {
  // Raw nine-bit DC values of 511 in blocks without coefficients: 511 x 64 + 64 passes 16 bits.
  const auto raw = CodecData(16, 16, kProgressive | kNoLeftMv);
  const auto unit = KindAIntra(0x2 | 0x8, 1, [](BitWriter& w) {
    for (int i = 0; i < 4; ++i) w.Write(511, 9);
    w.AlignToByte();
    for (int plane = 0; plane < 2; ++plane) {
      ArithEncoder ac;
      ac.Start(w);
      ac.Uniform(1, 2);
      ac.Finish();
      w.AlignToByte();
      w.Write(256, 9);
      w.AlignToByte();
    }
  });
  std::vector<uint8_t> out;
  ASSERT_EQ(DecodeUnit(raw, unit, &out), 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 255) << i;
  for (int i = 256; i < 384; ++i) ASSERT_EQ(out[i], 128) << i;
}

TEST(DavDamage, WideEscapeLevelsSaturate) {
  // Quantiser 127 and the longest wide escape: the product passes 32 bits and must saturate, not wrap.
  const auto wide = CodecData(16, 16, kKindA | kWide);
  const auto unit = KindAIntra(0x2, 0, [](BitWriter& w) {
    w.Write(dav::kDcValueCodes[128].code, dav::kDcValueCodes[128].length);
    w.Write(dav::kIntraAcCodes[dav::kEscapeEvent].code, dav::kIntraAcCodes[dav::kEscapeEvent].length);
    w.Write(253, 8);  // +127
    w.Write(0, 6);
    w.Write(1, 1);
    w.Write(15, 4);
    w.Write(0x7FFF, 15);
  }, {0xFF, 0x00});  // quantiser 127.0
  EXPECT_EQ(DecodeUnit(wide, unit), 0);
}

TEST(DavDamage, BitFlipsOverEncoderStreamsRunClean) {
  std::vector<davenc::DavEncoderConfig> configs(4);
  for (auto& c : configs) {
    c.width = 48;
    c.height = 32;
  }
  configs[1].kindA = false;
  configs[2].kindA = false;
  configs[2].interlaced = true;
  configs[3].wideQuantiser = true;
  configs[3].chroma422 = true;
  std::mt19937 rng(28);
  for (const auto& c : configs) {
    davenc::DavVideoEncoder enc(c);
    std::vector<std::vector<uint8_t>> units;
    for (int t = 0; t < 6; ++t) {
      davenc::DavPictureOptions o;
      o.intra = t == 0;
      o.quantQ88 = c.wideQuantiser ? 384 : 768;
      units.push_back(enc.Encode(davtest::MovingFrame(enc.CodedWidth(), enc.CodedFrameHeight(), c.chroma422, t), o));
    }
    const auto codec = enc.CodecData();
    davtest::DecoderHandle h;
    ASSERT_EQ(dav::DavVideoCreate(codec.data(), codec.size(), &h.d), 0);
    std::vector<uint8_t> out(dav::DavVideoOutputSize(h.d, 0x8000));
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> unit = units[rng() % units.size()];
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int f = 0; f < flips; ++f) unit[rng() % unit.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (rng() % 4 == 0) unit.resize(rng() % unit.size());
      const uint32_t flags = (i % 3 == 0) ? 0x8000 : (i % 3 == 1 ? 0x4008 : 0x200);
      uint32_t pos = 0;
      const int r = dav::DavVideoDecode(h.d, out.data(), &pos, flags, unit.data(), unit.size(), nullptr);
      ASSERT_TRUE(r == 0 || r == -3) << r;
    }
  }
}

}  // namespace
