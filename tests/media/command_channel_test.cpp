// Scene timelines driving the real media engine: a director running command channels, and a two-key clip channel
// that loads one file after the other into the same clip.
#include <memory>
#include <string>
#include <vector>

#include <filesystem>
#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "platform/clock.h"
#include "scene/director.h"
#include "scene/event_channel_clip.h"
#include "scene/event_channel_command.h"
#include "tests/media/media_test_env.h"
#include "tests/scene/event_channel_fakes.h"

namespace pomly_test {
namespace {

// Property codes of a command channel: load, play, pause.
constexpr int32_t kCommandLoad = 52;
constexpr int32_t kCommandPlay = 55;
constexpr int32_t kCommandPause = 56;

// Runs directors against the inherited media engine and supplies the lookup through which command
// keys find their clip.
class Timelines : public MediaTest {
 protected:
  // Builds a channel with a single key: at the given time it applies the command to the clip with
  // this id. The clip must be in the lookup before the call, because the lookup is handed over
  // together with the key data. The checks are EXPECT, not ASSERT, as a fatal assertion cannot be
  // used in a function that returns a value.
  std::shared_ptr<JEX_CommandChannel> Command(int32_t code, float time, uint32_t clipId) {
    auto channel = std::make_shared<JEX_CommandChannel>();
    channel->SetKeyCount(1);
    channel->SetStartTime(0.0f);
    channel->SetEndTime(10.0f);
    channel->SetPostLoopCount(1);
    channel->SetPropertyCode(code);
    // One key of four bytes, the size of the clip id written below.
    const std::vector<uint8_t> lengths = Words({4});
    EXPECT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
    channel->AllocKeyData();
    const std::vector<uint8_t> data = Words({clipId});
    EXPECT_TRUE(channel->SetKeyData(data.data(), Size(data), &lookup));
    const std::vector<uint8_t> times = FloatBytes({time});
    EXPECT_TRUE(channel->SetKeyTimes(times.data(), Size(times)));
    return channel;
  }

  // Steps the director through the given seconds in 10 ms steps, sleeping 10 ms per step so the media engine
  // runs beside it. The director's time is exact however slow the machine is, so a key is never skipped past.
  void Run(JEX_Director& director, float seconds) {
    // Adding 0.5 rounds to the nearest step, so a product that lands just below a whole number,
    // such as 29.99999, still gives 30 steps.
    const int steps = static_cast<int>(seconds * 100.0f + 0.5f);
    for (int i = 0; i < steps; ++i) {
      platform::SleepMs(10);
      director.Update(0.01f, nullptr);
    }
  }

  FakeObjectLookup lookup;
  // The engine belongs to the base class, so it exists before this member is built and outlives
  // it.
  InstalledServices services{&engine};
};

// The director stops at 0.1, 0.4 and 1.0 seconds, each time between two keys or past the last one
// (0.0, 0.2 and 0.8), so each command is seen on its own. The engine answers in its own time,
// hence the waits.
TEST_F(Timelines, ADirectorsCommandChannelsLoadPlayAndPauseAClip) {
  InstallAllModules();
  engine.Init();
  auto clip = ScriptClip("cmd.avi", "duration=3000\nfps=10\nmark=5\n");
  clip->SetId(7);
  lookup.objects[7] = clip;
  engine.CreateMedia(clip, nullptr, false, false);
  auto director = std::make_shared<JEX_DirectorF>();
  director->SetDirectorName("Main");
  ASSERT_TRUE(director->AddChannel(Command(kCommandLoad, 0.0f, 7)));
  ASSERT_TRUE(director->AddChannel(Command(kCommandPlay, 0.2f, 7)));
  ASSERT_TRUE(director->AddChannel(Command(kCommandPause, 0.8f, 7)));
  director->UpdateLengthTree();
  director->Start("Main");
  UploadThread upload(engine);

  Run(*director, 0.1f);
  EXPECT_TRUE(WaitFor([&] { return engine.IsOpen(clip); }));
  // The director stands at 0.1 and the play key is at 0.2, so an open clip must not be running
  // yet.
  EXPECT_FALSE(engine.IsPlaying(clip));
  Run(*director, 0.3f);
  EXPECT_TRUE(WaitFor([&] { return engine.IsPlaying(clip); }));
  Run(*director, 0.6f);
  EXPECT_TRUE(WaitFor([&] { return !engine.IsPlaying(clip); })) << "paused by the third channel";
  std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
  // Between the keys at 0.2 and 0.8 the clip runs for about 0.6 seconds, some six frames at 10
  // fps; asking for three leaves room for a slow machine.
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().timestamp, 0);
  EXPECT_EQ(frames.back().mark, 5);
}

// The two files differ in their mark, so the mark of the last shown frame tells which one the clip
// is playing.
TEST_F(Timelines, ATwoKeyClipChannelReloadsItsClip) {
  InitDataDirectory();
  const std::string archives = DataDirectory() + "archives/";
  std::filesystem::create_directories(archives);
  ASSERT_TRUE(WriteFileBytes(archives + "first.avi", "duration=3000\nfps=10\nmark=1\n"));
  ASSERT_TRUE(WriteFileBytes(archives + "second.avi", "duration=3000\nfps=10\nmark=2\n"));
  InstallAllModules();
  engine.Init();
  auto clip = std::make_shared<JEX_Clip>();
  // No file of this name is written here; the first key replaces the path.
  clip->SetPath("start.avi");
  engine.CreateMedia(clip, nullptr, false, false);

  auto channel = std::make_shared<JEX_ClipChannel>();
  channel->SetKeyCount(2);
  channel->SetEndTime(10.0f);
  channel->SetPostLoopCount(1);
  channel->SetPropertyCode(kEventClipPlay);
  // The names are joined without a separator, and the lengths 9 and 10 below are what splits them.
  // Changing a name means changing its length too.
  const std::string names = "first.avisecond.avi";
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
  UploadThread upload(engine);

  // Stops at 0.4, before the second key at 0.6; the next run goes on to 0.8 and passes it.
  Run(*director, 0.4f);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
    return !frames.empty() && frames.back().mark == 1;
  }));
  // The key holds a bare file name, and the clip ends up with the full path in the archives
  // directory.
  EXPECT_EQ(clip->GetPath(), archives + "first.avi");
  Run(*director, 0.4f);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
    return !frames.empty() && frames.back().mark == 2;
  }));
  EXPECT_EQ(clip->GetPath(), archives + "second.avi");
  EXPECT_TRUE(engine.IsPlaying(clip));
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 2), 1) << "the first file was closed before the second opened";
}

}  // namespace
}  // namespace pomly_test
