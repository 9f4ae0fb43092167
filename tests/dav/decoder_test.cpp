// The decoder's creation, call flags, quantiser, motion bounds and the damage it must refuse with -3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "media/dav/dav_models.h"
#include "tests/dav/dav_test_support.h"
#include "tools/dav_entropy_encoders.h"

namespace {

using davenc::BitWriter;

// Builds the 28 bytes that creation expects: width at byte 0, height at byte 4 and the
// configuration word at byte 24, each low byte first, with zeros between. A negative size goes
// through uint32_t, so -16 is stored as F0 FF FF FF.
std::vector<uint8_t> CodecData(int32_t w, int32_t h, uint32_t word) {
  std::vector<uint8_t> d(28, 0);
  for (int i = 0; i < 4; ++i) {
    d[i] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i));
    d[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (8 * i));
    d[24 + i] = static_cast<uint8_t>(word >> (8 * i));
  }
  return d;
}

// Configuration words: progressive, kind A, and the bits the tests switch on.
constexpr uint32_t kProgressive = 1u << 8, kNoRawDc = 1u << 9, kNoLeftMv = 1u << 10, kKindB = 1u << 11;
constexpr uint32_t kRoundDown = 1u << 12, k422 = 1u << 13, kWide = 1u << 15;
// The value is 0x700, so byte 25 of the codec data is 0x07. Bit 11 stays clear, which selects kind
// A, and bit 13 stays clear, which selects 4:2:0.
constexpr uint32_t kKindAWord = kProgressive | kNoRawDc | kNoLeftMv;

int Create(const std::vector<uint8_t>& codec, davtest::DecoderHandle& h) {
  return dav::DavVideoCreate(codec.data(), codec.size(), &h.d);
}

// Decodes one unit and returns only the result code; the pixels are dropped. The buffer size is
// asked of the decoder, so h must hold a successfully created one. The default flags suit both
// chroma formats.
int Decode(davtest::DecoderHandle& h, const std::vector<uint8_t>& unit, uint32_t flags = 0x4008) {
  std::vector<uint8_t> out(dav::DavVideoOutputSize(h.d, flags) + 16);
  uint32_t pos = 0;
  return dav::DavVideoDecode(h.d, out.data(), &pos, flags, unit.data(), unit.size(), nullptr);
}

TEST(DavDecoder, CreationRefusesBadCodecData) {
  struct Row {
    std::vector<uint8_t> codec;
    int result;
  } rows[] = {
      {std::vector<uint8_t>(27, 0), -3},
      {CodecData(0, 16, kKindAWord), -3},
      {CodecData(16, 0, kKindAWord), -3},
      {CodecData(-16, 16, kKindAWord), -3},
      {CodecData(4097, 16, kKindAWord), -3},
      {CodecData(16, 5000, kKindAWord), -3},
      {CodecData(16, 16, kProgressive | kKindB | k422), -3},  // kind B, rounding up, 4:2:2
      {CodecData(16, 16, kProgressive | kKindB | k422 | kRoundDown), 0},
      {CodecData(4096, 16, kKindAWord), 0},
  };
  for (const Row& r : rows) {
    davtest::DecoderHandle h;
    EXPECT_EQ(Create(r.codec, h), r.result);
    // A refused creation must leave the handle null, and a successful one must fill it.
    EXPECT_EQ(h.d == nullptr, r.result != 0);
  }
}

TEST(DavDecoder, CodedSizesAndQueries) {
  davtest::DecoderHandle h;
  // Neither side is a multiple of 16, so both are raised: 100 to 112 and 60 to 64.
  ASSERT_EQ(Create(CodecData(100, 60, kKindAWord), h), 0);
  dav::DavVideoInfo info;
  dav::DavVideoGetInfo(h.d, &info);
  EXPECT_EQ(info.codedWidth, 112);
  EXPECT_EQ(info.codedFrameHeight, 64);
  uintptr_t value = 0;
  EXPECT_EQ(dav::DavVideoQuery(h.d, 70, &value, 0), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(dav::DavVideoQuery(h.d, 1, &value, 0), 0);
  EXPECT_EQ(dav::DavVideoQuery(h.d, 2, &value, 0), -1);

  davtest::DecoderHandle fields;
  // Leaving out kProgressive makes the stream interlaced. The height of 144 is a multiple of 16
  // but not of 32, and must stay as it is.
  ASSERT_EQ(Create(CodecData(176, 144, kNoRawDc | kNoLeftMv | k422), fields), 0);
  dav::DavVideoGetInfo(fields.d, &info);
  EXPECT_TRUE(info.interlaced);
  EXPECT_EQ(info.codedFrameHeight, 144);
  EXPECT_EQ(dav::DavVideoQuery(fields.d, 70, &value, 0), 0);
  EXPECT_EQ(value, 6u);
}

// An intra picture of a 16x16 kind-A stream: header, then zero bits (which decode as some picture).
std::vector<uint8_t> IntraHeader(std::initializer_list<uint8_t> quantiser, uint16_t flags = 0x2) {
  // Two flag bytes, the quantiser bytes, then 64 zero bytes for the decoder to read as picture
  // data.
  std::vector<uint8_t> u(2 + quantiser.size() + 64, 0);
  u[0] = static_cast<uint8_t>(flags);
  u[1] = static_cast<uint8_t>(flags >> 8);
  std::copy(quantiser.begin(), quantiser.end(), u.begin() + 2);
  return u;
}

// A quantiser byte below 0x80 is a whole number. With the top bit set, the low seven bits are the
// whole part and the next byte counts 256ths, so 0x81 0x40 is 1 + 64/256 = 1.25. The accepted rows
// reach 31 in the normal range and exactly 127.0 in the wide one; 0xFF 0x01, one 256th more, is
// refused.
TEST(DavDecoder, QuantiserRanges) {
  struct Row {
    uint32_t word;
    std::vector<uint8_t> unit;
    int result;
  } rows[] = {
      {kKindAWord, IntraHeader({0x20}), -3},         // 32.0 needs the wide range
      {kKindAWord | kWide, IntraHeader({0x20}), 0},
      {kKindAWord, IntraHeader({0x80, 0x40}), -3},   // 0.25 is below both ranges
      {kKindAWord | kWide, IntraHeader({0x80, 0x40}), -3},
      {kKindAWord, IntraHeader({0x81, 0x40}), 0},    // 1.25
      {kKindAWord | kWide, IntraHeader({0x81, 0x40}), 0},
      {kKindAWord, IntraHeader({0x00}), -3},
      {kKindAWord, IntraHeader({0x1F}), 0},
      {kKindAWord | kWide, IntraHeader({0xFF, 0x00}), 0},   // 127.0
      {kKindAWord | kWide, IntraHeader({0xFF, 0x01}), -3},
      {kKindAWord, IntraHeader({0x03}, 0x40), -3},   // bit 6 in a predicted picture
      {kKindAWord, IntraHeader({0x03}, 0x42), 0},    // allowed in an intra picture
  };
  for (const Row& r : rows) {
    davtest::DecoderHandle h;
    // Creation must succeed for each row, so the result compared below comes from the picture
    // header alone.
    ASSERT_EQ(Create(CodecData(16, 16, r.word), h), 0);
    EXPECT_EQ(Decode(h, r.unit), r.result);
  }
}

TEST(DavDecoder, SmallQuantisersDecodeAsThreeWithoutTheWideRange) {
  // The encoder mirrors the raise: round trips at 1.25 and 2.0 stay exact only if the decoder raises them too.
  for (int q : {320, 512}) {
    for (bool wide : {false, true}) {
      davenc::DavEncoderConfig c;
      c.width = 32;
      c.height = 32;
      c.wideQuantiser = wide;
      davenc::DavVideoEncoder enc(c);
      const std::vector<uint8_t> codec = enc.CodecData();
      davtest::DecoderHandle h;
      ASSERT_EQ(Create(codec, h), 0);
      davenc::DavPictureOptions o;
      o.intra = true;
      // The quantiser is in 256ths: 320 is 1.25 and 512 is 2.0.
      o.quantQ88 = q;
      const auto unit = enc.Encode(davtest::MovingFrame(32, 32, false, 0), o);
      // 4:2:0 output: 1024 luma bytes and two chroma planes of 256, 1536 in all.
      std::vector<uint8_t> out(32 * 32 * 3 / 2);
      uint32_t pos = 0;
      ASSERT_EQ(dav::DavVideoDecode(h.d, out.data(), &pos, 0x4008 | 0x2, unit.data(), unit.size(), nullptr), 0);
      EXPECT_EQ(std::memcmp(out.data(), enc.Reconstruction().y.data(), 32 * 32), 0) << q << " " << wide;
    }
  }
}

TEST(DavDecoder, CallFlagNormalisation) {
  davtest::DecoderHandle h420, h422;
  ASSERT_EQ(Create(CodecData(16, 16, kKindAWord), h420), 0);
  ASSERT_EQ(Create(CodecData(16, 16, kKindAWord | k422), h422), 0);
  const auto unit = IntraHeader({0x03});
  // For 4:2:2, 0x10 or 0x8 alone is refused with -1, a wrong call rather than the -3 of a damaged
  // stream. Adding 0x4000 makes the call valid, and the same decoder must still work after the two
  // refusals. A 4:2:0 stream accepts 0x10 alone.
  EXPECT_EQ(Decode(h422, unit, 0x10), -1);
  EXPECT_EQ(Decode(h422, unit, 0x8), -1);
  EXPECT_EQ(Decode(h422, unit, 0x4010), 0);
  EXPECT_EQ(Decode(h420, unit, 0x10), 0);

  // Y, V, U on a 4:2:0 stream: the same picture with the chroma planes exchanged.
  davenc::DavEncoderConfig c;
  c.width = 32;
  c.height = 32;
  davenc::DavVideoEncoder enc(c);
  davtest::DecoderHandle h;
  ASSERT_EQ(Create(enc.CodecData(), h), 0);
  davenc::DavPictureOptions o;
  o.intra = true;
  const auto coded = enc.Encode(davtest::MovingFrame(32, 32, false, 0), o);
  std::vector<uint8_t> out(32 * 32 * 3 / 2);
  uint32_t pos = 0;
  ASSERT_EQ(dav::DavVideoDecode(h.d, out.data(), &pos, 0x10 | 0x2, coded.data(), coded.size(), nullptr), 0);
  const auto rec = enc.Reconstruction();
  // V comes first here, straight after the 32 x 32 = 1024 luma bytes, and U follows at 1024 + 256
  // = 1280.
  EXPECT_EQ(std::memcmp(out.data() + 1024, rec.v.data(), 256), 0);
  EXPECT_EQ(std::memcmp(out.data() + 1280, rec.u.data(), 256), 0);
}

// A predicted kind-A picture of a 32x16 stream without a map whose two macroblocks carry escaped vectors.
std::vector<uint8_t> PredictedWithVectors(int x0, int x1) {
  BitWriter w;
  // The flag word leaves bit 1 clear, the bit that marks the intra pictures above, so this picture
  // is predicted.
  w.Write(0x400, 16);
  w.Write(3, 8);
  davenc::ArithEncoder modes;
  modes.Start(w);
  modes.EvenBit(0);           // first macroblock: mode 0 (vector coded)
  modes.Decide(961, 0);       // second: class 0 (all neighbours 0), bit 0 keeps mode 0
  // The coded modes must be finished before the vectors are written, because both go into the same
  // bit writer.
  modes.Finish();
  for (int v : {x0, 0, x1, 0}) {
    w.Write(5120, 13);  // the motion escape
    // Each component has its own escape and a ten-bit two's complement value, x before y. For
    // example, -33 is written as 0x3DF.
    w.Write(static_cast<uint32_t>(v) & 0x3FF, 10);
  }
  std::vector<uint8_t> u = w.Bytes();
  u.resize(u.size() + 64, 0);
  return u;
}

TEST(DavDecoder, MotionPositionsMustStayInsideTheReference) {
  // Absolute positions in half pixels may reach 2 x width - 32 = 32 and no further.
  struct Row {
    // The second macroblock starts at pixel 16, which is 32 half pixels, so x1 = -32 lands on 0
    // and is allowed while -33 lands on -1. For the first macroblock, 32 puts its right edge
    // exactly at the picture's edge, and 33 would need a pixel beyond it.
    int x0, x1, result;
  } rows[] = {{32, 0, 0}, {33, 0, -3}, {0, -32, 0}, {0, -33, -3}, {-1, 0, -3}};
  for (const Row& r : rows) {
    davtest::DecoderHandle h;
    ASSERT_EQ(Create(CodecData(32, 16, kKindAWord), h), 0);
    EXPECT_EQ(Decode(h, PredictedWithVectors(r.x0, r.x1)), r.result) << r.x0 << " " << r.x1;
  }
}

TEST(DavDecoder, FirstPredictedPictureRefersToTheBlackBuffer) {
  // A predicted picture with zero vectors and nothing coded copies its reference.
  davenc::DavEncoderConfig c;
  c.width = 32;
  c.height = 16;
  davenc::DavVideoEncoder enc(c);
  davtest::DecoderHandle h2;
  ASSERT_EQ(Create(enc.CodecData(), h2), 0);
  davenc::DavFrame black;
  black.Allocate(32, 16, false);
  davenc::DavPictureOptions o;
  o.noMap = true;
  const auto unit = enc.Encode(black, o);
  // The fill value 7 is neither of the expected values, so bytes the decoder failed to write would
  // be noticed.
  std::vector<uint8_t> out(32 * 16 * 3 / 2, 7);
  uint32_t pos = 0;
  ASSERT_EQ(dav::DavVideoDecode(h2.d, out.data(), &pos, 0x4008 | 0x2, unit.data(), unit.size(), nullptr), 0);
  // Nothing has been decoded before this picture, so the output shows the decoder's initial
  // reference: luma 0 and chroma 128.
  for (int i = 0; i < 32 * 16; ++i) ASSERT_EQ(out[i], 0);
  for (size_t i = 32 * 16; i < out.size(); ++i) ASSERT_EQ(out[i], 128);
}

}  // namespace

namespace {

TEST(DavDecoder, DecodersOnSeveralThreadsShareTheTablesSafely) {
  // The first creations race to build the process-wide tables; every thread must decode the same pictures.
  davenc::DavEncoderConfig c;
  c.width = 48;
  c.height = 32;
  c.kindA = true;
  davenc::DavVideoEncoder enc(c);
  std::vector<std::vector<uint8_t>> units;
  for (int t = 0; t < 3; ++t) {
    davenc::DavPictureOptions o;
    // Only the first picture is intra, so each thread has to decode the units in order with its
    // own decoder.
    o.intra = t == 0;
    units.push_back(enc.Encode(davtest::MovingFrame(48, 32, false, t), o));
  }
  const auto codec = enc.CodecData();
  // The four results exist before the threads start, and each thread assigns only its own element,
  // so no lock is needed.
  std::vector<std::vector<uint8_t>> outs(4);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while the threads run.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      davtest::DecoderHandle h;
      if (dav::DavVideoCreate(codec.data(), codec.size(), &h.d) != 0) return;
      std::vector<uint8_t> out(dav::DavVideoOutputSize(h.d, 0x8000));
      for (const auto& unit : units) {
        uint32_t pos = 0;
        dav::DavVideoDecode(h.d, out.data(), &pos, 0x8000, unit.data(), unit.size(), nullptr);
      }
      // Every unit is decoded into the same buffer, so this keeps the last picture, which depends
      // on the earlier ones through prediction.
      outs[i] = out;
    });
  for (auto& t : threads) t.join();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(outs[i], outs[0]);
  // If creation failed in every thread, all results would be empty and equal; this check rules
  // that out.
  EXPECT_FALSE(outs[0].empty());
}

}  // namespace
