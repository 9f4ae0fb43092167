// What reaches the output: OpenAL Soft's wave writer captures the mix, in which the module's 1 kHz tone is found,
// 6 dB lower once the level is -5000.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/media/media_test_env.h"

namespace pomly_test {
namespace {

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The first channel of a RIFF wave file in 16-bit integer or 32-bit float samples, scaled to -1 .. 1.
struct Wave {
  uint32_t rate = 0;
  std::vector<double> samples;
};

bool ReadWave(const std::string& bytes, Wave& wave) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
  uint16_t format = 0, channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    std::string id = bytes.substr(at, 4);
    size_t size = Le32(bytes, at + 4);
    size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      format = Le16(bytes, body);
      channels = Le16(bytes, body + 2);
      wave.rate = Le32(bytes, body + 4);
      bits = Le16(bytes, body + 14);
      if (format == 0xFFFE && body + 26 <= bytes.size()) format = Le16(bytes, body + 24);  // extensible
    } else if (id == "data") {
      if (channels == 0 || (bits != 16 && bits != 32)) return false;
      // The writer may leave the size unset until it closes: read what the file holds.
      size_t end = size == 0 || body + size > bytes.size() ? bytes.size() : body + size;
      size_t frame = static_cast<size_t>(channels) * bits / 8;
      for (size_t p = body; p + frame <= end; p += frame) {
        if (bits == 16) {
          wave.samples.push_back(static_cast<int16_t>(Le16(bytes, p)) / 32768.0);
        } else if (format == 3) {
          float f;
          uint32_t raw = Le32(bytes, p);
          std::memcpy(&f, &raw, 4);
          wave.samples.push_back(f);
        } else {
          wave.samples.push_back(static_cast<int32_t>(Le32(bytes, p)) / 2147483648.0);
        }
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  return false;
}

// Strength of one frequency in a window (Goertzel).
double Magnitude(const std::vector<double>& samples, size_t first, size_t count, double hertz, uint32_t rate) {
  const double w = 2.0 * M_PI * hertz / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = first; i < first + count; ++i) {
    double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(count);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

using WaveWriter = MediaTest;

TEST_F(WaveWriter, TheToneReachesTheOutputAndIsSixDecibelsLowerAtMinus5000) {
  const std::string output = folder.File("out.wav");
  ASSERT_TRUE(WriteFileBytes(folder.File("alsoft.conf"), "[general]\ndrivers=wave\n\n[wave]\nfile=" + output + "\n"));
  setenv("ALSOFT_CONF", folder.File("alsoft.conf").c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
  InstallAllModules();
  engine.Init();
  setenv("ALSOFT_DRIVERS", "null", 1);
  ASSERT_TRUE(engine.IsAudioAvailable());
  // The writer makes its file when the device opens; without it, OpenAL read its configuration earlier in this
  // process (the tests ran in one process) and plays to another output.
  if (!std::filesystem::exists(output)) GTEST_SKIP() << "OpenAL was configured earlier in this process";
  auto clip = ScriptClip("tone.mp3", "duration=4000\nfps=0\naudiorate=22050\ntone=1000\nblockms=50\n");
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return engine.IsPlaying(clip); }));
  platform::SleepMs(900);
  engine.SetVolume(clip, -5000);
  platform::SleepMs(900);
  upload.Stop();
  engine.Shutdown();  // closes the device, which completes the file

  Wave wave;
  ASSERT_TRUE(ReadWave(ReadFileBytes(output), wave));
  ASSERT_GT(wave.rate, 0u);
  const size_t window = wave.rate / 20;  // 50 ms
  std::vector<double> tone;
  std::vector<double> beside;
  for (size_t first = 0; first + window <= wave.samples.size(); first += window) {
    tone.push_back(Magnitude(wave.samples, first, window, 1000.0, wave.rate));
    beside.push_back(std::max(Magnitude(wave.samples, first, window, 600.0, wave.rate),
                              Magnitude(wave.samples, first, window, 1500.0, wave.rate)));
  }
  const double loudest = *std::max_element(tone.begin(), tone.end());
  ASSERT_GT(loudest, 0.01) << "the tone reached the output";
  // Loud windows are those near the top; quiet ones sit clearly below them but well above silence. Windows at the
  // edges (fades, the level change) fall between and are left out.
  std::vector<double> loud, quiet;
  for (size_t i = 0; i < tone.size(); ++i) {
    if (tone[i] > 0.85 * loudest) {
      loud.push_back(tone[i]);
      EXPECT_LT(beside[i], tone[i] / 10) << "window " << i << " holds more than the tone";
    } else if (tone[i] > 0.3 * loudest && tone[i] < 0.65 * loudest) {
      quiet.push_back(tone[i]);
    }
  }
  ASSERT_GE(loud.size(), 8u);
  ASSERT_GE(quiet.size(), 8u);
  const double decibels = 20.0 * std::log10(Median(quiet) / Median(loud));
  EXPECT_NEAR(decibels, -6.02, 1.0);
}

}  // namespace
}  // namespace pomly_test
