// The DAZOZ frame layer: formats from codec data, key frames, check bytes with resynchronisation, too many damaged
// frames, and refused formats.
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dazoz.h"
#include "tools/dazoz_encoder.h"

namespace {

using namespace dav;

struct Opened {
  DazozDecoder* d = nullptr;
  DazozPcmFormat pcm;
  int status = -1;
  std::vector<uint8_t> codec;
  explicit Opened(std::vector<uint8_t> data) : codec(std::move(data)) {
    d = DazozOpen(codec.data(), codec.size(), &pcm, &status);
  }
  ~Opened() {
    if (d) DazozFree(d);
  }
  uint16_t Word(int i) const { return static_cast<uint16_t>(codec[36 + 2 * i] | codec[37 + 2 * i] << 8); }
};

std::vector<uint8_t> Codec(int channels, uint32_t rate, int bitRate) {
  davenc::DazozEncoderConfig c;
  c.channels = channels;
  c.sampleRate = rate;
  c.bitRate = bitRate;
  return davenc::DazozEncoder(c).CodecData();
}

TEST(DazozFrames, FormatsFromCodecData) {
  Opened stereo(Codec(2, 44100, 8192));
  ASSERT_NE(stereo.d, nullptr);
  EXPECT_EQ(stereo.pcm.samplesPerBlock, 2u * 2560) << "above 38049 Hz: mode 3";
  EXPECT_EQ(DazozPcmBytes(stereo.d), 10240u);
  EXPECT_EQ(stereo.Word(3), 10240);
  EXPECT_EQ(DazozFrameBytes(stereo.d), 2048u);
  EXPECT_EQ(stereo.pcm.blockAlign, 4);
  EXPECT_EQ(stereo.pcm.bytesPerSecond, 44100u * 4);
  const struct {
    uint32_t rate;
    uint32_t length;
  } modes[] = {{13511, 512}, {13512, 1024}, {27024, 1024}, {27025, 2048}, {38049, 2048}, {38050, 2560}};
  for (const auto& m : modes) {
    Opened mono(Codec(1, m.rate, 320));
    ASSERT_NE(mono.d, nullptr);
    EXPECT_EQ(mono.pcm.samplesPerBlock, m.length) << m.rate;
  }
  const struct {
    int word0;
    int rate;
  } rows[] = {{1000, 992}, {100, 320}, {320, 320}, {9000, 8192}, {335, 320}, {336, 336}};
  for (const auto& r : rows) {
    Opened o(Codec(1, 16000, r.word0));
    ASSERT_NE(o.d, nullptr);
    EXPECT_EQ(o.Word(0), r.rate) << r.word0;
  }
  // Refusals: channels 0 and 3, another tag, 8 bits, an unknown name.
  std::vector<std::vector<uint8_t>> refused(5, Codec(2, 44100, 8192));
  refused[0][2] = 0;
  refused[1][2] = 3;
  refused[2][0] = 1;
  refused[3][14] = 8;
  refused[4][18] = 'X';
  for (auto& data : refused) {
    Opened o(data);
    EXPECT_EQ(o.d, nullptr);
    EXPECT_EQ(o.status, kDazozUnsupported);
  }
  uint32_t in = 0, out = 0;
  EXPECT_EQ(DazozDecode(nullptr, nullptr, &in, nullptr, &out, nullptr), kDazozNoDecoder);
  EXPECT_EQ(DazozReset(nullptr), kDazozNoDecoder);
}

// Decodes a stream in one call; answers the status, with the frames of samples written and the bytes consumed.
int DecodeAll(DazozDecoder* d, const std::vector<uint8_t>& stream, uint32_t pcmBytes, int* frames,
              uint32_t* consumed) {
  std::vector<int16_t> out(pcmBytes * 8);
  uint32_t in = static_cast<uint32_t>(stream.size()), written = pcmBytes * 16;
  const int status = DazozDecode(d, stream.data(), &in, out.data(), &written, nullptr);
  *frames = static_cast<int>(written / pcmBytes);
  *consumed = in;
  return status;
}

TEST(DazozFrames, KeyFramesDamageAndResynchronisation) {
  davenc::DazozEncoderConfig c;
  c.channels = 2;
  c.sampleRate = 16000;
  c.bitRate = 512;  // 128-byte frames
  c.keySpacing = 2;
  std::vector<int16_t> pcm(2 * 1024, 0);
  auto stream = [&](davenc::DazozEncoderConfig config, int count, int broken) {
    davenc::DazozEncoder enc(config);
    std::vector<uint8_t> bytes;
    for (int f = 0; f < count; ++f) {
      std::vector<uint8_t> frame = enc.EncodeFrame(pcm.data());
      if (f == broken) davenc::DazozEncoder::BreakCheckByte(frame);
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
  };
  int frames = 0;
  uint32_t consumed = 0;
  {
    Opened o(davenc::DazozEncoder(c).CodecData());
    ASSERT_NE(o.d, nullptr);
    EXPECT_EQ(DecodeAll(o.d, stream(c, 6, -1), 4096, &frames, &consumed), kDazozOk);
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(consumed, 6u * 128);
  }
  {
    // Frame 1's check byte is wrong: it is passed over byte by byte; frame 2 (a key frame) decodes again.
    Opened o(davenc::DazozEncoder(c).CodecData());
    EXPECT_EQ(DecodeAll(o.d, stream(c, 6, 1), 4096, &frames, &consumed), kDazozOk);
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(consumed, 6u * 128);
  }
  {
    // A stream that starts with non-key frames gives nothing until its first key frame (frame 2).
    davenc::DazozEncoderConfig late = c;
    late.startWithKey = false;
    Opened o(davenc::DazozEncoder(c).CodecData());
    EXPECT_EQ(DecodeAll(o.d, stream(late, 6, -1), 4096, &frames, &consumed), kDazozOk);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(consumed, 6u * 128);
  }
  {
    // Nothing but damage: after 2048 damaged frames in a row the call answers 5 and writes nothing.
    Opened o(davenc::DazozEncoder(c).CodecData());
    EXPECT_EQ(DecodeAll(o.d, std::vector<uint8_t>(6000, 0x33), 4096, &frames, &consumed), kDazozTooManyDamaged);
    EXPECT_EQ(frames, 0);
    // Fewer damaged positions than that: the call stops for more input with status 0.
    EXPECT_EQ(DecodeAll(o.d, std::vector<uint8_t>(600, 0x33), 4096, &frames, &consumed), kDazozOk);
  }
}

}  // namespace
