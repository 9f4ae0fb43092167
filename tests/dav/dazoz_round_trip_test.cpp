// DAZOZ through the test encoder and the decoder: the decoder rebuilds exactly the coefficients the encoder meant
// (noise and joint stereo included), and tones come back out at the encoder's delay.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "media/dav/dazoz.h"
#include "media/dav/dazoz_state.h"
#include "tools/dazoz_encoder.h"

namespace {

using namespace dav;

// Sends generated tones through the encoder and the decoder and checks the outcome at two depths.
// One test goes frame by frame and wants the decoder's coefficients to equal the encoder's
// reconstruction exactly; the other decodes a whole stream in one call and measures the SNR of the
// samples after allowing for the encoder's delay. A Case gives the format, from which the helpers
// make the encoder settings, the input and a decoder. The tests own the decoder they get and
// release it with DazozFree.
struct Case {
  const char* name;
  int channels;
  uint32_t rate;
  int bitRate;
  int jointFromGroup;
};

// Two tones per channel (different ones on the right), with a little noise when asked.
std::vector<int16_t> Tones(const Case& c, int samples, double noise) {
  // A fixed seed makes the input the same on each run.
  std::mt19937 rng(7);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<int16_t> pcm(static_cast<size_t>(samples * c.channels));
  for (int i = 0; i < samples; ++i)
    for (int ch = 0; ch < c.channels; ++ch) {
      const double t = static_cast<double>(i) / c.rate;
      // The highest tone, 3100 Hz, stays below half of the lowest rate used, 8000 Hz, so it does
      // not alias.
      const double v = ch == 0 ? 9000 * std::sin(2 * M_PI * 440 * t) + 5000 * std::sin(2 * M_PI * 2500 * t)
                               : 7000 * std::sin(2 * M_PI * 660 * t) + 4000 * std::sin(2 * M_PI * 3100 * t);
      // The tones together stay within 14000, and at a noise of 1500 it would take more than 12
      // standard deviations to leave the 16-bit range.
      pcm[static_cast<size_t>(i * c.channels + ch)] = static_cast<int16_t>(std::lround(v + noise * n(rng)));
    }
  return pcm;
}

// A failed EXPECT does not stop the test, so callers check the returned pointer with ASSERT before
// they use it.
DazozDecoder* Open(davenc::DazozEncoder& enc, DazozPcmFormat* pcm) {
  std::vector<uint8_t> codec = enc.CodecData();
  int status = -1;
  DazozDecoder* d = DazozOpen(codec.data(), codec.size(), pcm, &status);
  EXPECT_EQ(status, kDazozOk);
  return d;
}

davenc::DazozEncoderConfig Config(const Case& c) {
  davenc::DazozEncoderConfig config;
  config.channels = c.channels;
  config.sampleRate = c.rate;
  config.bitRate = c.bitRate;
  config.jointFromGroup = c.jointFromGroup;
  // Six frames then hold key frames at 0 and 4 with non-key frames between them, so both kinds are
  // compared.
  config.keySpacing = 4;
  return config;
}

// Every frame's coefficients, as the decoder rebuilds them, equal the encoder's own reconstruction; at the lowest
// rates quantisation, dropped bands and noise fill most of the spectrum.
TEST(DazozRoundTrip, DecodedCoefficientsEqualTheEncoders) {
  const Case cases[] = {
      {"44.1 kHz stereo, top rate, joint from group 3", 2, 44100, 8192, 3},
      {"44.1 kHz stereo, lowest rate", 2, 44100, 320, 0},
      {"32 kHz stereo, joint from group 1", 2, 32000, 1024, 1},
      {"16 kHz mono", 1, 16000, 2048, 0},
      {"8 kHz mono", 1, 8000, 640, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    davenc::DazozEncoder enc(Config(c));
    DazozPcmFormat format;
    DazozDecoder* d = Open(enc, &format);
    ASSERT_NE(d, nullptr);
    const int frames = 6, length = enc.FrameLength();
    const std::vector<int16_t> pcm = Tones(c, frames * length, 1500);
    std::vector<int16_t> out(static_cast<size_t>(length * c.channels));
    for (int f = 0; f < frames; ++f) {
      const std::vector<uint8_t> frame = enc.EncodeFrame(pcm.data() + f * length * c.channels);
      // Both counts are in bytes and go both ways: available input and room on entry, consumed and
      // written on return. They are therefore set afresh for each frame.
      uint32_t in = static_cast<uint32_t>(frame.size()), written = static_cast<uint32_t>(out.size() * 2);
      ASSERT_EQ(DazozDecode(d, frame.data(), &in, out.data(), &written, nullptr), kDazozOk);
      ASSERT_EQ(written, out.size() * 2) << "frame " << f;
      for (int ch = 0; ch < c.channels; ++ch) {
        // Both sides hold the coefficients of the latest frame, so they are compared before the
        // next one is coded.
        const int32_t* decoded = DazozCoefficients(*d, ch);
        const std::vector<int32_t>& expected = enc.Reconstruction(ch);
        ASSERT_EQ(std::vector<int32_t>(decoded, decoded + kDazozCoefficients), expected) << "frame " << f << " ch " << ch;
      }
    }
    DazozFree(d);
  }
}

// Compares input sample i with output sample i + delay, for one channel of interleaved data. An
// exact match has no noise to divide by and is given as 200 dB.
double SnrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& output, int channels, int delay,
             int channel) {
  double signal = 0, noise = 0;
  const size_t samples = input.size() / static_cast<size_t>(channels);
  // The delay is added on the left because subtracting it from an unsigned count could wrap
  // around. The last input samples, whose output would lie past the end, are left out.
  for (size_t i = 0; i + static_cast<size_t>(delay) < samples; ++i) {
    const double x = input[i * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    const double y = output[(i + static_cast<size_t>(delay)) * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    signal += x * x;
    noise += (x - y) * (x - y);
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// Tones at the top rate come back after the encoder's delay with at least 20 dB SNR in every mode.
TEST(DazozRoundTrip, TonesComeBackAtTheTopRate) {
  const Case cases[] = {
      {"44.1 kHz stereo", 2, 44100, 8192, 0},
      {"16 kHz mono", 1, 16000, 8192, 0},
      {"32 kHz stereo", 2, 32000, 8192, 0},
      {"8 kHz mono", 1, 8000, 8192, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    davenc::DazozEncoder enc(Config(c));
    DazozPcmFormat format;
    DazozDecoder* d = Open(enc, &format);
    ASSERT_NE(d, nullptr);
    // About half a second, rounded down to whole frames but at least 6: 44100 Hz gives 22050 /
    // 2560 = 8 frames.
    const int length = enc.FrameLength(), frames = std::max(6, static_cast<int>(c.rate) / 2 / length);
    const std::vector<int16_t> pcm = Tones(c, frames * length, 0);
    std::vector<uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
      const std::vector<uint8_t> frame = enc.EncodeFrame(pcm.data() + f * length * c.channels);
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // As long as the input, since each coded frame gives one frame of samples; the delay shifts
    // the tones within it.
    std::vector<int16_t> out(pcm.size());
    uint32_t in = static_cast<uint32_t>(stream.size()), written = static_cast<uint32_t>(out.size() * 2);
    ASSERT_EQ(DazozDecode(d, stream.data(), &in, out.data(), &written, nullptr), kDazozOk);
    ASSERT_EQ(written, out.size() * 2);
    for (int ch = 0; ch < c.channels; ++ch) {
      const double snr = SnrDb(pcm, out, c.channels, enc.Delay(), ch);
      EXPECT_GE(snr, 20.0) << "channel " << ch;
    }
    DazozFree(d);
  }
}

}  // namespace
