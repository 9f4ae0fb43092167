// Round trips through the test encoder: the decoder's unfiltered planar output equals the encoder's reconstruction.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/dav/dav_test_support.h"

namespace {

using davenc::DavEncoderConfig;
using davenc::DavPictureOptions;

struct Case {
  std::string name;
  DavEncoderConfig config;
  std::function<void(int t, DavPictureOptions&)> options;  // on top of intra every 6th frame at quantiser 3
  // Lowest luma PSNR accepted against the source. It guards picture quality, which the exact
  // comparison with the encoder cannot show.
  double minPsnr;
};

DavEncoderConfig Config(int w, int h, bool kindA) {
  DavEncoderConfig c;
  c.width = w;
  c.height = h;
  c.kindA = kindA;
  return c;
}

// The configurations and picture options the format has, each in at least one case.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto none = [](int, DavPictureOptions&) {};
  // The first size is a whole number of macroblocks; the second is not, so it also covers padding,
  // with 100x60 coded as 112x64.
  for (auto [w, h] : {std::pair{176, 144}, std::pair{100, 60}}) {
    for (bool kindA : {true, false}) {
      const std::string tag = std::to_string(w) + "x" + std::to_string(h) + (kindA ? " A" : " B");
      cases.push_back({"q3 " + tag, Config(w, h, kindA), none, 36});
      DavEncoderConfig wide = Config(w, h, kindA);
      wide.wideQuantiser = true;
      // 256 is a quantiser of 1.0, usable as such only with the wide range, hence the higher floor
      // of 42.
      cases.push_back({"wide q1 " + tag, wide, [](int, DavPictureOptions& o) { o.quantQ88 = 256; }, 42});
      DavEncoderConfig fields = Config(w, h, kindA);
      fields.interlaced = true;
      cases.push_back({"fields " + tag, fields, none, 30});
    }
  }
  // The configuration is taken by value, so the loop below can go on changing c without affecting
  // cases already stored.
  auto add = [&](std::string name, DavEncoderConfig c, std::function<void(int, DavPictureOptions&)> f) {
    cases.push_back({std::move(name), c, std::move(f), 30});
  };
  for (bool kindA : {true, false}) {
    const std::string k = kindA ? " A" : " B";
    DavEncoderConfig c = Config(176, 144, kindA);
    c.rawIntraDc = true;
    c.leftMvPrediction = true;
    add("raw dc, left mv" + k, c, none);
    c = Config(176, 144, kindA);
    // Kind B refuses 4:2:2 with chroma rounding up, so rounding is switched off along with the
    // format change.
    c.chromaRoundUp = false;
    c.chroma422 = true;
    c.separateChromaModels = true;
    add("4:2:2, round down, own chroma models" + k, c, none);
    c = Config(176, 144, kindA);
    c.roundingControl = true;
    add("rounding control" + k, c, [](int t, DavPictureOptions& o) { o.roundBit = t % 2; });
    add("nine-bit dc, fraction, offsets, long flags, size" + k, Config(176, 144, kindA), [](int t, DavPictureOptions& o) {
      o.nineBitDc = t % 3 != 1;
      // 3 * 256 + 128 is 3.5, which needs the fraction byte.
      o.quantQ88 = 3 * 256 + 128;
      o.intraFactor = 100;
      o.interFactor = 160;
      o.longFlags = true;
      o.sizeField = t % 2 == 0;
    });
    add("no map, kind-A blocks, far motion, skipped" + k, Config(100, 60, kindA), [](int t, DavPictureOptions& o) {
      // The options take turns over the frames: no map in 1, 4 and 7, kind-A blocks in 2 and 5.
      // Frame 4 is also the skipped one.
      o.noMap = t % 3 == 1;
      o.kindABlocks = t % 3 == 2;
      o.searchRange = 24;
      o.skipped = t == 4;
    });
    c = Config(176, 144, kindA);
    c.interlaced = true;
    add("fields: parity, bottom first, single, skipped second" + k, c, [](int t, DavPictureOptions& o) {
      o.sameParity = t % 2 == 1;
      o.bottomFirst = t >= 3;
      // Single fields come in frames 2 and 3, on either side of the change to bottom first, so
      // both field orders meet a lone field.
      o.singleField = t == 2 || t == 3;
      o.skipSecondField = t == 5;
      o.sizeField = t == 1;
    });
    // c is still interlaced from the case before; this only adds 4:2:2.
    c.chroma422 = true;
    c.chromaRoundUp = false;
    add("fields 4:2:2" + k, c, none);
  }
  return cases;
}

void RunCase(const Case& c, int frames) {
  SCOPED_TRACE(c.name);
  davenc::DavVideoEncoder enc(c.config);
  const std::vector<uint8_t> codec = enc.CodecData();
  davtest::DecoderHandle h;
  ASSERT_EQ(dav::DavVideoCreate(codec.data(), codec.size(), &h.d), 0);
  const int w = enc.CodedWidth(), fh = enc.CodedFrameHeight();
  const uint32_t flags = dav::kDavPlanar | dav::kDavYuvOrder | dav::kDavTurbo;
  std::vector<uint8_t> out(dav::DavVideoOutputSize(h.d, flags));
  for (int t = 0; t < frames; ++t) {
    SCOPED_TRACE("frame " + std::to_string(t));
    // The source covers the whole coded size, padding included, while the PSNR below is measured
    // over the visible size only.
    const davenc::DavFrame src = davtest::MovingFrame(w, fh, c.config.chroma422, t);
    DavPictureOptions o;
    o.intra = t % 6 == 0;
    // The options run after the intra choice and may override it or any default.
    c.options(t, o);
    const std::vector<uint8_t> unit = enc.Encode(src, o);
    uint32_t pos = 0, pictureFlags = 0;
    ASSERT_EQ(dav::DavVideoDecode(h.d, out.data(), &pos, flags, unit.data(), unit.size(), &pictureFlags), 0);
    // The position starts at 0 and must end at the unit's end, so the decoder has consumed the
    // unit exactly.
    EXPECT_EQ(pos, unit.size());
    EXPECT_EQ(pictureFlags & dav::kDavProgressivePicture, c.config.interlaced ? 0u : dav::kDavProgressivePicture);
    const davenc::DavFrame rec = enc.Reconstruction();
    const size_t ySize = rec.y.size(), cSize = rec.u.size();
    ASSERT_EQ(out.size(), ySize + 2 * cSize);
    // A mismatch ends the case, since later predicted frames would repeat the error. The remaining
    // cases still run.
    ASSERT_EQ(std::memcmp(out.data(), rec.y.data(), ySize), 0) << "Y";
    ASSERT_EQ(std::memcmp(out.data() + ySize, rec.u.data(), cSize), 0) << "U";
    ASSERT_EQ(std::memcmp(out.data() + ySize + cSize, rec.v.data(), cSize), 0) << "V";
    // A skipped picture or a missing field does not carry this source frame, so comparing with the
    // source would mean nothing. The exact comparison above still holds for it.
    if (!o.skipped && !o.singleField && !o.skipSecondField) {
      const double psnr = davtest::LumaPsnr(out.data(), src.y.data(), w, c.config.width, c.config.height);
      EXPECT_GE(psnr, c.minPsnr);
    }
  }
}

TEST(DavRoundTrip, PlanarOutputEqualsEncoderReconstruction) {
  // Eight frames give intra pictures at 0 and 6 and reach every frame number that the options test
  // for.
  for (const Case& c : Cases()) RunCase(c, 8);
}

}  // namespace

namespace {

#if defined(__x86_64__)
TEST(DavRoundTrip, EveryRoutineSetDecodesTheSameFrames) {
  for (bool interlaced : {false, true}) {
    davenc::DavEncoderConfig c;
    // Two streams cover both kinds and both scan types: progressive with kind B, interlaced with
    // kind A.
    c.kindA = interlaced;
    c.interlaced = interlaced;
    c.roundingControl = true;
    davenc::DavVideoEncoder enc(c);
    const auto codec = enc.CodecData();
    const dav::DavRoutineTable* sets[] = {&dav::kPlainRoutines, &dav::kMmxRoutines, &dav::kSseRoutines,
                                          &dav::kSse2Routines};
    constexpr uint32_t kFlags[3] = {0x4008u, 0x200u, 0x1000u | 0x4008u};
    // One decoder for each pair of output flags and routine set, because each keeps its own
    // reference pictures and must see every unit in order.
    davtest::DecoderHandle h[3][4];
    for (auto& row : h)
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(dav::DavVideoCreate(codec.data(), codec.size(), &row[i].d), 0);
        // The set is replaced before the first picture, so all of the stream is decoded with it.
        dav::DavVideoSetRoutines(row[i].d, sets[i]);
      }
    for (int t = 0; t < 6; ++t) {
      davenc::DavPictureOptions o;
      // Only the first frame is intra, so a small difference in one set would carry on into the
      // later frames.
      o.intra = t == 0;
      o.roundBit = t % 2;
      const auto unit = enc.Encode(davtest::MovingFrame(enc.CodedWidth(), enc.CodedFrameHeight(), false, t), o);
      for (int f = 0; f < 3; ++f) {
        std::vector<uint8_t> outs[4];
        for (int i = 0; i < 4; ++i) {
          // All buffers start as zeros, so bytes that a decode leaves alone compare equal.
          outs[i].assign(dav::DavVideoOutputSize(h[f][i].d, kFlags[f]), 0);
          uint32_t pos = 0;
          ASSERT_EQ(dav::DavVideoDecode(h[f][i].d, outs[i].data(), &pos, kFlags[f], unit.data(), unit.size(), nullptr),
                    0);
        }
        for (int i = 1; i < 4; ++i) EXPECT_EQ(outs[i], outs[0]) << "set " << i << " frame " << t << " flags " << kFlags[f];
      }
    }
  }
}
#endif

}  // namespace
