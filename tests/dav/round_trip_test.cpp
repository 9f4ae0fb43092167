// Round trips through the test encoder: the decoder's unfiltered planar output equals the encoder's reconstruction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/dav/dav_test_support.h"

namespace {

using davenc::DavEncoderConfig;
using davenc::DavPictureOptions;

struct Case {
  std::string name;
  DavEncoderConfig config;
  DavPictureOptions options;  // for every picture; intra spacing below
  int intraEvery;
  double minPsnr;
};

DavEncoderConfig Config(int w, int h, bool kindA) {
  DavEncoderConfig c;
  c.width = w;
  c.height = h;
  c.kindA = kindA;
  return c;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (auto [w, h] : {std::pair{176, 144}, std::pair{100, 60}}) {
    for (bool kindA : {true, false}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h) + (kindA ? " A" : " B");
      DavPictureOptions q3;
      q3.quantQ88 = 3 * 256;
      cases.push_back({"plain " + size, Config(w, h, kindA), q3, 6, 36});
      DavEncoderConfig wide = Config(w, h, kindA);
      wide.wideQuantiser = true;
      DavPictureOptions q1;
      q1.quantQ88 = 256;
      cases.push_back({"wide q1 " + size, wide, q1, 6, 42});
    }
  }
  return cases;
}

void RunCase(const Case& c, int frames) {
  davenc::DavVideoEncoder enc(c.config);
  const std::vector<uint8_t> codec = enc.CodecData();
  davtest::DecoderHandle h;
  ASSERT_EQ(dav::DavVideoCreate(codec.data(), codec.size(), &h.d), 0);
  const int w = enc.CodedWidth(), fh = enc.CodedFrameHeight();
  std::vector<uint8_t> out(dav::DavVideoOutputSize(h.d, 0x4008 | 0x2));
  for (int t = 0; t < frames; ++t) {
    const davenc::DavFrame src = davtest::MovingFrame(w, fh, c.config.chroma422, t);
    DavPictureOptions o = c.options;
    o.intra = t % c.intraEvery == 0;
    const std::vector<uint8_t> unit = enc.Encode(src, o);
    uint32_t pos = 0, flags = 0;
    ASSERT_EQ(dav::DavVideoDecode(h.d, out.data(), &pos, 0x4008 | 0x2, unit.data(), unit.size(), &flags), 0)
        << c.name << " frame " << t;
    EXPECT_EQ(pos, unit.size()) << c.name << " frame " << t;
    const davenc::DavFrame rec = enc.Reconstruction();
    const size_t ySize = rec.y.size(), cSize = rec.u.size();
    ASSERT_EQ(std::memcmp(out.data(), rec.y.data(), ySize), 0) << c.name << " Y frame " << t;
    ASSERT_EQ(std::memcmp(out.data() + ySize, rec.u.data(), cSize), 0) << c.name << " U frame " << t;
    ASSERT_EQ(std::memcmp(out.data() + ySize + cSize, rec.v.data(), cSize), 0) << c.name << " V frame " << t;
    const double psnr = davtest::LumaPsnr(out.data(), src.y.data(), w, c.config.width, c.config.height);
    EXPECT_GE(psnr, c.minPsnr) << c.name << " frame " << t;
  }
}

TEST(DavRoundTrip, PlanarOutputEqualsEncoderReconstruction) {
  for (const Case& c : Cases()) RunCase(c, 8);
}

}  // namespace
