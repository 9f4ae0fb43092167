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
#include "tests/media/wave_file.h"

namespace pomly_test {
namespace {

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
