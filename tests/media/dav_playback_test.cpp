// DAV files played through the media engine with the built-in decoder: every frame as the encoder made it, the
// duration, seeks to key and predicted pictures, loops, and a clip channel playing two files in turn.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "media/dav/dav_colour.h"
#include "media/dav/dav_decoder_plugin.h"
#include "platform/clock.h"
#include "tests/dav/dav_file_support.h"
#include "scene/director.h"
#include "scene/event_channel_clip.h"
#include "tests/media/media_test_env.h"
#include "tests/media/wave_file.h"
#include "tests/scene/event_channel_fakes.h"

namespace pomly_test {
namespace {

struct Shown {
  const JEX_Clip* clip;
  int32_t timestamp;
  bool matches;  // the payload equals the expected picture of that time
};

// The renderer's side: takes each frame to show and compares it with the picture the encoder made for its time.
class CheckingUpload {
 public:
  CheckingUpload(JEX_MediaEngine& engine, const std::vector<std::vector<uint8_t>>& expected, int32_t frameMs)
      : m_engine(engine), m_expected(expected), m_frameMs(frameMs) {
    m_thread.Start("Upload", [this] {
      while (m_running) {
        m_engine.Lock();
        for (auto& [clip, item] : m_engine.GetMediaMap()) {
          item->buffers->Lock();
          JEX_IBuffer* frame = m_engine.GetCurrentVideoFrame(item);
          if (frame != nullptr) {
            frame->SetState(kJexBufferInUse);
            const int32_t ts = frame->GetTimestamp();
            const size_t index = static_cast<size_t>(ts / m_frameMs);
            bool matches = ts % m_frameMs == 0 && index < m_expected.size() &&
                           static_cast<size_t>(frame->GetSize()) == m_expected[index].size() &&
                           std::memcmp(frame->GetData(), m_expected[index].data(), m_expected[index].size()) == 0;
            {
              std::lock_guard<std::mutex> hold(m_lock);
              m_shown.push_back({clip.get(), ts, matches});
            }
            frame->SetState(kJexBufferFree);
            item->decoder->Notify(0, 0);
          }
          item->buffers->Unlock();
        }
        m_engine.Unlock();
        platform::SleepMs(3);
      }
    });
  }
  ~CheckingUpload() {
    m_running = false;
    m_thread.Join();
  }
  std::vector<Shown> Of(const JEX_Clip* clip) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Shown> out;
    for (const Shown& s : m_shown)
      if (s.clip == clip) out.push_back(s);
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_shown.clear();
  }

 private:
  JEX_MediaEngine& m_engine;
  const std::vector<std::vector<uint8_t>>& m_expected;
  int32_t m_frameMs;
  std::atomic<bool> m_running{true};
  std::mutex m_lock;
  std::vector<Shown> m_shown;
  platform::Thread m_thread;
};

// What the engine shows for CS_SELECTOR 3: 32-bit frames from the studio-range conversion of the reconstruction.
std::vector<std::vector<uint8_t>> ExpectedFrames(const davtest::DavClip& clip) {
  std::vector<std::vector<uint8_t>> frames;
  const int w = clip.codedWidth, h = clip.codedHeight;
  for (const davenc::DavFrame& r : clip.reconstruction) {
    std::vector<uint8_t> bgrx(static_cast<size_t>(w * h * 4));
    dav::DavYuv420ToBgrx(true, bgrx.data(), r.y.data(), r.u.data(), r.v.data(), w, h, w, w / 2);
    frames.push_back(std::move(bgrx));
  }
  return frames;
}

class DavPlayback : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    engine.SetBuiltinDecoderFactory(MakeDavDecoderPlugin);
  }

  std::shared_ptr<JEX_Clip> DavClip(const std::string& name, const davtest::DavClip& clip) {
    EXPECT_TRUE(WriteFileBytes(folder.File(name), std::string(clip.bytes.begin(), clip.bytes.end())));
    auto c = std::make_shared<JEX_Clip>();
    c->SetPath(folder.File(name));
    c->SetFullPath(1);
    return c;
  }

  // Opens the clip and switches its decoder to turbo (no edge filtering), before anything is decoded.
  void OpenWithTurbo(const std::shared_ptr<JEX_Clip>& clip) {
    engine.CreateMedia(clip, nullptr, false, false);
    engine.Load(clip, -1.0f, -1.0f);
    ASSERT_TRUE(WaitFor([&] { return engine.IsOpen(clip); }, 10000));
    MediaItem* item = Item(clip);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->decoder->Command("turbo_on"), "0");
    EXPECT_STREQ(item->decoder->Command("TURBO_GET"), "1");
  }

  static davtest::DavClip& Clip() {
    static davtest::DavClip clip = davtest::MakeDavClip(davtest::DavClipSpec{});
    return clip;
  }
  static std::vector<std::vector<uint8_t>>& Expected() {
    static std::vector<std::vector<uint8_t>> frames = ExpectedFrames(Clip());
    return frames;
  }
};

std::vector<int32_t> Stamps(const std::vector<Shown>& shown) {
  std::vector<int32_t> out;
  for (const Shown& s : shown) out.push_back(s.timestamp);
  return out;
}

std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step) {
  std::vector<int32_t> out;
  for (int32_t t = from; t < to; t += step) out.push_back(t);
  return out;
}

TEST_F(DavPlayback, EveryFrameOfEveryLoopPassIsTheEncodersPicture) {
  engine.Init();
  auto clip = DavClip("clip.dav", Clip());
  clip->SetLoops(1);
  CheckingUpload upload(engine, Expected(), 40);
  OpenWithTurbo(clip);
  EXPECT_EQ(engine.GetDuration(clip), 4000);
  MediaItem* item = Item(clip);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->buffers->VideoInfo().GetFormat(), kJexVideoRgb32Alt);
  EXPECT_EQ(item->buffers->VideoInfo().GetWidth(), 176);
  EXPECT_EQ(item->buffers->AudioInfo().GetFormat(), kJexAudioStereo16);
  EXPECT_EQ(item->buffers->AudioInfo().GetBlockBytes(), 10240);
  engine.Play(clip);
  // Two whole passes: the second pass begins once a timestamp goes back.
  ASSERT_TRUE(WaitFor([&] {
    std::vector<Shown> shown = upload.Of(clip.get());
    int passes = 0;
    for (size_t i = 1; i < shown.size(); ++i)
      if (shown[i].timestamp < shown[i - 1].timestamp) ++passes;
    return passes >= 2;
  }, 30000));
  std::vector<Shown> shown = upload.Of(clip.get());
  std::vector<std::vector<Shown>> passes(1);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0 && shown[i].timestamp < shown[i - 1].timestamp) passes.emplace_back();
    passes.back().push_back(shown[i]);
  }
  // At 25 frames per second a loaded machine passes frames over (a busy CI runner drops a dozen of the hundred);
  // every frame shown is the right one, in order, and each pass runs to its end.
  for (size_t p = 0; p < 2; ++p) {
    EXPECT_GE(passes[p].size(), 50u) << "pass " << p;
    EXPECT_GE(passes[p].back().timestamp, 3880) << "pass " << p;
    for (size_t i = 0; i < passes[p].size(); ++i) {
      EXPECT_TRUE(passes[p][i].matches) << "pass " << p << " frame " << passes[p][i].timestamp;
      if (i > 0) {
        EXPECT_GT(passes[p][i].timestamp, passes[p][i - 1].timestamp);
      }
    }
  }
}

TEST_F(DavPlayback, ASlowLoopingClipShowsEveryFrameOnEveryPass) {
  engine.Init();
  davtest::DavClipSpec spec;
  spec.frames = 8;
  spec.frameMs = 200;  // a loaded machine may delay the renderer's thread, but not by a whole frame
  spec.keyEvery = 4;
  spec.channels = 1;
  spec.sampleRate = 16000;
  const davtest::DavClip slow = davtest::MakeDavClip(spec);
  const std::vector<std::vector<uint8_t>> expected = ExpectedFrames(slow);
  auto clip = DavClip("slow.dav", slow);
  clip->SetLoops(1);
  CheckingUpload upload(engine, expected, 200);
  OpenWithTurbo(clip);
  EXPECT_EQ(engine.GetDuration(clip), 1600);
  engine.Play(clip);
  auto passes = [&] {
    std::vector<std::vector<Shown>> out(1);
    std::vector<Shown> shown = upload.Of(clip.get());
    for (size_t i = 0; i < shown.size(); ++i) {
      if (i > 0 && shown[i].timestamp < shown[i - 1].timestamp) out.emplace_back();
      out.back().push_back(shown[i]);
    }
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return passes().size() >= 4; }, 30000));
  const std::vector<std::vector<Shown>> all = passes();
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(Stamps(all[p]), Range(0, 1600, 200)) << "pass " << p;
    for (const Shown& s : all[p]) EXPECT_TRUE(s.matches) << "pass " << p << " frame " << s.timestamp;
  }
}

TEST_F(DavPlayback, SeeksShowTheRightPicturesAtKeyAndPredictedTimes) {
  engine.Init();
  auto clip = DavClip("seek.dav", Clip());
  CheckingUpload upload(engine, Expected(), 40);
  OpenWithTurbo(clip);
  engine.Play(clip);
  ASSERT_TRUE(WaitFor([&] { return upload.Of(clip.get()).size() >= 5; }, 10000));
  // Forward to a predicted picture (the key picture before it is decoded, not shown), back to one, then to a key.
  // The seek's picture may be shown before Seek returns, so what was shown is cleared before it; a picture of the
  // old place shown meanwhile comes before the target's.
  const auto fromTarget = [&](int32_t target) {
    std::vector<Shown> shown = upload.Of(clip.get());
    const auto at = std::find_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.timestamp == target; });
    return std::vector<Shown>(at, shown.end());
  };
  for (int32_t target : {2520, 600, 2000, 1040}) {
    upload.Clear();
    engine.Seek(clip, target);
    engine.Play(clip);
    ASSERT_TRUE(WaitFor([&] { return fromTarget(target).size() >= 6; }, 10000)) << target;
    std::vector<Shown> shown = fromTarget(target);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(shown[i].matches) << "seek " << target << " frame " << shown[i].timestamp;
      if (i > 0) {
        EXPECT_GT(shown[i].timestamp, shown[i - 1].timestamp);
      }
    }
  }
}

// The clip's DAZOZ audio reaches OpenAL Soft's wave writer: its 440 Hz tone on the left, its 1 kHz tone on the
// right, each 40 dB above the other channel's tone and 20 dB above the frequencies beside it for a second.
TEST_F(DavPlayback, TheClipsTonesReachTheWaveWritersFile) {
  const std::string output = folder.File("out.wav");
  ASSERT_TRUE(WriteFileBytes(folder.File("alsoft.conf"), "[general]\ndrivers=wave\n\n[wave]\nfile=" + output + "\n"));
  setenv("ALSOFT_CONF", folder.File("alsoft.conf").c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
  engine.Init();
  setenv("ALSOFT_DRIVERS", "null", 1);
  ASSERT_TRUE(engine.IsAudioAvailable());
  if (!std::filesystem::exists(output)) GTEST_SKIP() << "OpenAL was configured earlier in this process";
  auto clip = DavClip("tones.dav", Clip());
  CheckingUpload upload(engine, Expected(), 40);
  OpenWithTurbo(clip);
  engine.Play(clip);
  platform::SleepMs(2500);
  engine.Shutdown();  // closes the device, which completes the file

  Wave wave;
  ASSERT_TRUE(ReadWave(ReadFileBytes(output), wave));
  ASSERT_GT(wave.rate, 0u);
  ASSERT_EQ(wave.second.size(), wave.samples.size()) << "a stereo output";
  const size_t window = wave.rate / 20;  // 50 ms
  struct Side {
    const std::vector<double>& samples;
    double tone, other;
  };
  for (const Side& side : {Side{wave.samples, 440.0, 1000.0}, Side{wave.second, 1000.0, 440.0}}) {
    std::vector<double> tone, other, beside;
    for (size_t first = 0; first + window <= side.samples.size(); first += window) {
      tone.push_back(Magnitude(side.samples, first, window, side.tone, wave.rate));
      other.push_back(Magnitude(side.samples, first, window, side.other, wave.rate));
      beside.push_back(std::max(Magnitude(side.samples, first, window, side.tone * 0.7, wave.rate),
                                Magnitude(side.samples, first, window, side.tone * 1.4, wave.rate)));
    }
    ASSERT_FALSE(tone.empty());
    const double loudest = *std::max_element(tone.begin(), tone.end());
    EXPECT_GT(loudest, 0.02) << side.tone << " Hz reached the output";
    // A window in which a busy machine starved the mixer holds a gap, whose edges spread over every frequency:
    // such windows are passed over, but a second of steady tone must come through clean of the other channel's
    // tone and of the frequencies beside it.
    int loud = 0, clean = 0;
    for (size_t i = 0; i < tone.size(); ++i) {
      if (tone[i] < 0.85 * loudest) continue;
      ++loud;
      if (other[i] < tone[i] / 100 && beside[i] < tone[i] / 10) ++clean;
    }
    EXPECT_GE(clean, 20) << side.tone << " Hz: " << clean << " clean windows of " << loud << " with the tone";
  }
}

TEST_F(DavPlayback, AClipChannelOfTwoKeysPlaysTwoFilesInTurn) {
  InstalledServices services(&engine);
  InitDataDirectory();
  const std::string archives = DataDirectory() + "archives/";
  std::filesystem::create_directories(archives);
  davtest::DavClipSpec spec;
  spec.frames = 30;
  spec.audio = false;
  const davtest::DavClip first = davtest::MakeDavClip(spec);
  spec.width = 96;
  spec.height = 64;
  spec.frames = 50;
  const davtest::DavClip second = davtest::MakeDavClip(spec);
  ASSERT_TRUE(WriteFileBytes(archives + "first.dav", std::string(first.bytes.begin(), first.bytes.end())));
  ASSERT_TRUE(WriteFileBytes(archives + "second.dav", std::string(second.bytes.begin(), second.bytes.end())));
  engine.Init();
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetPath("start.dav");
  engine.CreateMedia(clip, nullptr, false, false);

  auto channel = std::make_shared<JEX_ClipChannel>();
  channel->SetKeyCount(2);
  channel->SetEndTime(10.0f);
  channel->SetPostLoopCount(1);
  channel->SetPropertyCode(kEventClipPlay);
  const std::string names = "first.davsecond.dav";
  const std::vector<uint8_t> lengths = Words({9, 10});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
  const std::vector<uint8_t> starts = FloatBytes({0.0f, 0.0f});
  const std::vector<uint8_t> ends = FloatBytes({-1.0f, -1.0f});
  ASSERT_TRUE(channel->SetKeyClipStarts(Size(starts), starts.data()));
  ASSERT_TRUE(channel->SetKeyClipEnds(Size(ends), ends.data()));
  ASSERT_TRUE(channel->EventChannelCopyKeyData(names.data(), static_cast<uint32_t>(names.size())));
  const std::vector<uint8_t> times = FloatBytes({0.0f, 0.6f});
  ASSERT_TRUE(channel->SetKeyTimes(times.data(), Size(times)));
  channel->SetClip(clip);
  auto director = std::make_shared<JEX_DirectorF>();
  director->SetDirectorName("Clips");
  ASSERT_TRUE(director->AddChannel(channel));
  director->UpdateLengthTree();
  director->Start("Clips");
  std::vector<std::vector<uint8_t>> none;
  CheckingUpload upload(engine, none, 40);

  auto run = [&](float seconds) {
    const double begin = platform::MonotonicSeconds();
    double last = begin;
    while (last - begin < seconds) {
      platform::SleepMs(10);
      const double now = platform::MonotonicSeconds();
      director->Update(static_cast<float>(now - last), nullptr);
      last = now;
    }
  };
  auto width = [&] {
    MediaItem* item = Item(clip);
    return item != nullptr && engine.IsOpen(clip) ? item->buffers->VideoInfo().GetWidth() : 0;
  };
  run(0.4f);
  ASSERT_TRUE(WaitFor([&] { return width() == 176 && !upload.Of(clip.get()).empty(); }, 10000));
  EXPECT_EQ(clip->GetPath(), archives + "first.dav");
  EXPECT_EQ(engine.GetDuration(clip), 1200);
  run(0.4f);
  ASSERT_TRUE(WaitFor([&] { return width() == 96; }, 10000));
  EXPECT_EQ(clip->GetPath(), archives + "second.dav");
  EXPECT_EQ(engine.GetDuration(clip), 2000);
  upload.Clear();
  ASSERT_TRUE(WaitFor([&] { return upload.Of(clip.get()).size() >= 3; }, 10000));
  EXPECT_TRUE(engine.IsPlaying(clip));
}

}  // namespace
}  // namespace pomly_test
