// Playing scripted clips through the engine with a thread that takes frames as the renderer does: order, timing,
// loops, seek, pause, resync, reload, close and shut-down while playing, and decoders that fail.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/gcc_false_positive.h"
#include "platform/clock.h"
#include "tests/media/media_test_env.h"

namespace pomly_test {
namespace {

using Playback = MediaTest;

// Frames of one pass, by timestamp.
std::vector<int32_t> Timestamps(const std::vector<ShownFrame>& frames, int32_t pass) {
  std::vector<int32_t> stamps;
  for (const ShownFrame& frame : frames) {
    if (frame.pass == pass) stamps.push_back(frame.timestamp);
  }
  return stamps;
}

void ExpectInOrderAndNeverEarly(const std::vector<ShownFrame>& frames) {
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].written, frames[i].timestamp) << "frame " << i;
    // Never before its time (a float position, compared as the engine compares).
    EXPECT_LE(static_cast<float>(frames[i].timestamp / 1000.0), frames[i].position) << "frame " << i;
    if (i > 0 && frames[i].pass == frames[i - 1].pass) {
      EXPECT_LT(frames[i - 1].timestamp, frames[i].timestamp) << "frame " << i;
    }
  }
}

TEST_F(Playback, EveryFrameInOrderNeverEarlyAndPlayBeforeOpenPlaysOnceOpen) {
  InstallAllModules();
  engine.Init();
  // A pool of one frame: the decoder fills the next only once the upload thread has taken the last, so however
  // late a loaded machine makes that thread, no frame is ever passed over.
  auto clip = ScriptClip("a.avi", "duration=1000\nfps=5\nframecount=1\nopengate=1\n");
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return ModuleStat("libDecoderModuleC.so", 8) == 1; })) << "Open waits at the gate";
  EXPECT_EQ(engine.GetDuration(clip), 0) << "the decoder is still in Open";
  engine.Play(clip);  // before the open: plays as soon as it opens
  EXPECT_FALSE(engine.IsOpen(clip));
  OpenModuleGate("libDecoderModuleC.so");
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(clip.get()).size() >= 5; }));
  EXPECT_TRUE(engine.IsOpen(clip));
  EXPECT_EQ(engine.GetDuration(clip), 1000);
  std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
  EXPECT_EQ(Timestamps(frames, 1), (std::vector<int32_t>{0, 200, 400, 600, 800}));
  ExpectInOrderAndNeverEarly(frames);
  EXPECT_GE(engine.GetPosition(clip), 800);
  // A second Load with the same path does nothing.
  int64_t opens = ModuleStat("libDecoderModuleC.so", 1);
  engine.Load(clip, -1.0f, -1.0f);
  platform::SleepMs(20);
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 1), opens);
}

TEST_F(Playback, ALoopingClipShowsEveryFrameOnEveryPass) {
  InstallAllModules();
  engine.Init();
  // One frame at a time, as above: every frame is shown whenever the upload thread comes.
  auto clip = ScriptClip("loop.avi", "duration=600\nfps=5\nframecount=1\n");
  clip->SetLoops(1);
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
    return !frames.empty() && frames.back().pass >= 4;
  }, 10000));
  std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
  for (int32_t pass = 1; pass <= 3; ++pass) {
    EXPECT_EQ(Timestamps(frames, pass), (std::vector<int32_t>{0, 200, 400})) << "pass " << pass;
  }
  ExpectInOrderAndNeverEarly(frames);
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 5), 0) << "every pass starts from 0";
}

TEST_F(Playback, SeekStopsAndTheNextPlayStartsTheDecoderThere) {
  InstallAllModules();
  engine.Init();
  auto clip = ScriptClip("s.avi", "duration=2000\nfps=10\n");
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(clip.get()).size() >= 2; }));

  engine.Seek(clip, 1500);
  EXPECT_FALSE(engine.IsPlaying(clip)) << "seeking stops";
  EXPECT_EQ(engine.GetPosition(clip), 1500);
  upload.Clear();
  engine.Play(clip);
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(clip.get()).size() >= 3; }));
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 5), 1500);
  std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
  EXPECT_EQ(frames.front().timestamp, 1500);
  ExpectInOrderAndNeverEarly(frames);

  // Bounds of a clip that does not loop: past the duration is ignored, exactly the duration is taken.
  engine.Seek(clip, 2001);
  EXPECT_TRUE(engine.IsPlaying(clip));
  engine.Seek(clip, 2000);
  EXPECT_FALSE(engine.IsPlaying(clip));
  EXPECT_EQ(engine.GetPosition(clip), 2000);
}

TEST_F(Playback, ASeekDuringThePrerollIsWherePlayingStartsOrWhereTheItemStops) {
  InstallAllModules();
  engine.Init();
  // Both streams: the pre-roll waits for ready buffers, which the decoder holds back after each Start until the
  // test opens its gate.
  const char* script = "duration=3000\nfps=10\naudiorate=8000\nfirstgate=1\n";
  auto played = ScriptClip("p.avi", script);
  auto shown = ScriptClip("q.avi", script);
  for (auto& clip : {played, shown}) {
    engine.CreateMedia(clip, nullptr, false, false);
    engine.Load(clip, -1.0f, -1.0f);
    ASSERT_TRUE(WaitFor([&] { return engine.IsOpen(clip); }));
  }
  UploadThread upload(engine);
  engine.Play(played);
  engine.Play(shown);
  ASSERT_TRUE(WaitFor([&] { return ModuleStat("libDecoderModuleC.so", 8) == 2; })) << "both pre-roll at the gate";
  EXPECT_FALSE(engine.IsPlaying(played));
  EXPECT_FALSE(engine.IsPlaying(shown));
  // Seek and Play while pre-rolling: the pre-roll starts over from the new position.
  engine.Seek(played, 1200);
  engine.Play(played);
  // Seek alone (a timeline showing a time): the item stays stopped there.
  engine.Seek(shown, 700);
  // The played item's decoder starts again at the new position (its first run stopped), and waits at the gate as
  // the other one does.
  ASSERT_TRUE(WaitFor([&] {
    return ModuleStat("libDecoderModuleC.so", 9) == 3 && ModuleStat("libDecoderModuleC.so", 8) == 2;
  }));
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 5), 1200);
  OpenModuleGate("libDecoderModuleC.so");
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(played.get()).size() >= 4; }));
  // A loaded machine may let the clock pass a frame before it is taken, never show one from before the start.
  EXPECT_GE(upload.FramesOf(played.get()).front().timestamp, 1200);
  // The other pre-roll had its buffers as long as the played item took for four frames.
  EXPECT_FALSE(engine.IsPlaying(shown));
  EXPECT_TRUE(upload.FramesOf(shown.get()).empty());
  EXPECT_EQ(engine.GetPosition(shown), 700);
  engine.Play(shown);
  ASSERT_TRUE(WaitFor([&] { return !upload.FramesOf(shown.get()).empty(); }));
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 5), 700) << "the decoder starts where the seek left the item";
  EXPECT_GE(upload.FramesOf(shown.get()).front().timestamp, 700);
}

TEST_F(Playback, SeekOnALoopingClipWrapsWithoutTrapping) {
  InstallAllModules();
  engine.Init();
  struct Case {
    const char* script;
    int32_t seek;
    int64_t position;
  } cases[] = {
      {"duration=1000\nfps=10\n", 2500, 500},
      {"duration=1000\nfps=10\n", -2500, -500},  // a negative position stays negative
      {"duration=1000\nfps=10\n", INT32_MIN, INT32_MIN % 1000},
      // A module that answers -1 for its duration: no wrap, and no trap on the lowest position.
      {"duration=-1\nfps=10\n", INT32_MIN, INT32_MIN},
      {"duration=0\nfps=10\n", 777, 777},
  };
  int n = 0;
  for (const Case& c : cases) {
    // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
    // temporary string (GCC bug 105329); the two never overlap.
    POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
    auto clip = ScriptClip("w" + std::to_string(n++) + ".avi", c.script);
    POMLY_GCC_FALSE_POSITIVE_END
    clip->SetLoops(1);
    engine.CreateMedia(clip, nullptr, false, false);
    engine.Load(clip, -1.0f, -1.0f);
    ASSERT_TRUE(WaitFor([&] { return engine.IsOpen(clip); }));
    engine.Seek(clip, c.seek);
    EXPECT_EQ(Item(clip)->startPosition.load(), c.position) << c.script << c.seek;
  }
}

TEST_F(Playback, PauseHoldsThePositionAndResumeWithoutKeptDataResyncs) {
  InstallAllModules();
  engine.Init();
  auto kept = ScriptClip("kept.avi", "duration=3000\nfps=20\n");
  auto lost = ScriptClip("lost.avi", "duration=3000\nfps=20\nkeeps=0\n");
  for (auto& clip : {kept, lost}) {
    clip->SetAutoPlay(1);
    engine.CreateMedia(clip, nullptr, false, false);
    engine.Load(clip, -1.0f, -1.0f);
  }
  UploadThread upload(engine);
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(lost.get()).size() >= 3 && upload.FramesOf(kept.get()).size() >= 3; }));
  engine.Pause(kept);
  engine.Pause(lost);
  EXPECT_FALSE(engine.IsPlaying(kept));
  int64_t held = engine.GetPosition(kept);
  platform::SleepMs(120);
  EXPECT_EQ(engine.GetPosition(kept), held) << "a paused item's clock stands";
  int64_t lostAt = engine.GetPosition(lost);
  upload.Clear();
  engine.Play(kept);
  engine.Play(lost);
  EXPECT_TRUE(engine.IsPlaying(kept));
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(lost.get()).size() >= 2 && upload.FramesOf(kept.get()).size() >= 2; }));
  // Kept data: playback goes on from the held position with the frames already decoded.
  std::vector<ShownFrame> keptFrames = upload.FramesOf(kept.get());
  EXPECT_GE(keptFrames.front().timestamp, held - 50);
  ExpectInOrderAndNeverEarly(keptFrames);
  // Lost data: the pools were emptied; the decoder refills from where it was and the position jumps to its
  // first frame instead of waiting for the clock to get there.
  std::vector<ShownFrame> lostFrames = upload.FramesOf(lost.get());
  EXPECT_GT(lostFrames.front().timestamp, lostAt);
  EXPECT_GE(lostFrames.front().position, lostFrames.front().timestamp / 1000.0f);
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 3), 2) << "resuming starts no decoder";
}

TEST_F(Playback, LoadAndPlaySeeksToTheWholeSecondsOfTheStart) {
  InstallAllModules();
  engine.Init();
  auto clip = ScriptClip("lp.avi", "duration=5000\nfps=10\nopenms=30\n");
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.LoadAndPlay(clip, "ignored", 2.7f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return !upload.FramesOf(clip.get()).empty(); }));
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 5), 2000);
  EXPECT_EQ(upload.FramesOf(clip.get()).front().timestamp, 2000);

  // An empty clip path takes the given one.
  auto empty = std::make_shared<JEX_Clip>();
  engine.CreateMedia(empty, nullptr, false, false);
  engine.LoadAndPlay(empty, folder.File("lp.avi"), 0.0f, -1.0f);
  EXPECT_EQ(empty->GetPath(), folder.File("lp.avi"));
}

TEST_F(Playback, ReloadClosesTheOldDecoderFirstAndPlaysTheNewFile) {
  InstallAllModules();
  engine.Init();
  WriteFileBytes(folder.File("second.avi"), "duration=2000\nfps=20\naudiorate=8000\nmark=2\n");
  auto clip = ScriptClip("first.avi", "duration=2000\nfps=20\naudiorate=8000\nmark=1\n");
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(clip.get()).size() >= 3; }));
  for (int round = 0; round < 3; ++round) {
    // The clip channel rewrites the clip's path; each Load opens what it was given.
    clip->SetPath(folder.File(round % 2 == 0 ? "second.avi" : "first.avi"));
    engine.Load(clip, -1.0f, -1.0f);
    upload.Clear();
    const int32_t mark = round % 2 == 0 ? 2 : 1;
    ASSERT_TRUE(WaitFor([&] {
      std::vector<ShownFrame> frames = upload.FramesOf(clip.get());
      return frames.size() >= 3 && frames.back().mark == mark;
    })) << "round " << round;
  }
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 1), 4);
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 2), 3) << "every reopen closes first";
  // Two Loads in a row while the first is still opening end on the second path.
  auto quick = ScriptClip("q1.avi", "duration=2000\nfps=20\nopenms=80\nmark=7\n");
  WriteFileBytes(folder.File("q2.avi"), "duration=2000\nfps=20\nmark=8\n");
  quick->SetAutoPlay(1);
  engine.CreateMedia(quick, nullptr, false, false);
  engine.Load(quick, -1.0f, -1.0f);
  quick->SetPath(folder.File("q2.avi"));
  engine.Load(quick, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] {
    std::vector<ShownFrame> frames = upload.FramesOf(quick.get());
    return !frames.empty() && frames.back().mark == 8;
  }));
}

TEST_F(Playback, CloseAndShutdownWhilePlayingLeaveNothingRunning) {
  InstallAllModules();
  engine.Init();
  std::vector<std::shared_ptr<JEX_Clip>> clips;
  for (int i = 0; i < 4; ++i) {
    POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")  // as above
    auto clip = ScriptClip("c" + std::to_string(i) + ".avi", "duration=5000\nfps=25\naudiorate=8000\nsidedata=s\n");
    POMLY_GCC_FALSE_POSITIVE_END
    clip->SetAutoPlay(1);
    clip->SetLoops(static_cast<uint8_t>(i % 2));
    engine.CreateMedia(clip, nullptr, false, false);
    engine.Load(clip, -1.0f, -1.0f);
    clips.push_back(clip);
  }
  UploadThread upload(engine);
  ASSERT_TRUE(WaitFor([&] { return upload.Frames().size() >= 8; }));
  engine.CloseMedia(clips[0]);
  engine.CloseMedia(clips[1]);
  EXPECT_EQ(Item(clips[0]), nullptr);
  EXPECT_FALSE(engine.IsPlaying(clips[0]));
  engine.CloseMedia(clips[0]);  // a second close finds nothing
  // Closing an item that is still opening.
  auto opening = ScriptClip("slow.avi", "duration=5000\nfps=25\nopenms=100\n");
  engine.CreateMedia(opening, nullptr, false, false);
  engine.Load(opening, -1.0f, -1.0f);
  engine.CloseMedia(opening);
  EXPECT_GE(ModuleStat("libDecoderModuleC.so", 0), 5);  // keeps the module's counters past the shut-down
  upload.Stop();
  engine.Shutdown();
  EXPECT_TRUE(engine.GetMediaMap().empty());
  EXPECT_EQ(engine.ClosingThreadCount(), 0u);
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 2), 5) << "every item's decoder was closed";
  for (auto& clip : clips) EXPECT_EQ(clip.use_count(), 1) << "the engine keeps no clip";
}

TEST_F(Playback, DecodersReachTheEngineAndEveryCallback) {
  InstallAllModules();
  engine.Init();
  auto clip = ScriptClip("cb.avi", "duration=1000\nfps=10\nsidedata=meta\n");
  clip->SetAutoPlay(1);
  engine.CreateMedia(clip, nullptr, false, false);
  MediaItem* item = Item(clip);
  ASSERT_NE(item, nullptr);
  const uint32_t id = item->decoderId;
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 6), id);
  EXPECT_EQ(engine.FindMediaItemById(id), item);
  EXPECT_EQ(engine.FindMediaItemById(0), nullptr);
  EXPECT_EQ(engine.FindClipByDecoderId(id), clip);
  UploadThread upload(engine);
  engine.Load(clip, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(clip.get()).size() >= 3; }));
  EXPECT_EQ(ModuleStat("libDecoderModuleC.so", 7), 2) << "Log and ShowStreamingIndicator";
  EXPECT_EQ(host.Indicators(), 1);
  std::vector<std::string> logs = host.Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "TestDecoder: open " + folder.File("cb.avi"));
  std::vector<std::string> metadata = host.Metadata();
  const std::string prefix = std::to_string(id) + "|";
  // The event callback at Start, with the clock callback's answer; then the side data of each frame shown.
  ASSERT_GE(metadata.size(), 4u);
  EXPECT_EQ(metadata[0], prefix + "start=0 clock=0.000000");
  EXPECT_EQ(metadata[1], prefix + "meta:0");
  EXPECT_EQ(metadata[2], prefix + "meta:100");
  EXPECT_EQ(DecoderClockCallback(id), static_cast<long double>(item->position.load()));
  EXPECT_EQ(DecoderClockCallback(id + 1000), 0.0L);
  DecoderEventCallback(id, nullptr);  // a null text is dropped
  DecoderEventCallback(id, "direct");
  EXPECT_EQ(host.Metadata().back(), prefix + "direct");
}

TEST_F(Playback, FailingDecodersFailTheirItemAndNothingElse) {
  InstallAllModules();
  engine.Init();
  struct Case {
    const char* name;
    const char* script;
    bool opens;
    bool plays;
  } cases[] = {
      {"open0.avi", "open=0\n", false, false},
      {"throws.avi", "throw=open\n", false, false},
      {"toomany.avi", "fps=10\nframecount=65\n", false, false},
      {"hugeblock.avi", "fps=0\naudiorate=8000\nblockbytes=2000000000\n", false, false},
      {"negative.avi", "fps=10\nsize=-4x4\n", false, false},
      {"missing.avi", nullptr, false, false},
      {"start0.avi", "fps=10\nstart=0\n", true, false},
      // Only an answer of 1 means a stream: this clip has neither, opens, and plays after one pre-roll step.
      {"info2.avi", "fps=10\naudiorate=8000\nvideoinfo=2\naudioinfo=2\n", true, true},
  };
  UploadThread upload(engine);
  for (const Case& c : cases) {
    std::shared_ptr<JEX_Clip> clip;
    if (c.script != nullptr) {
      clip = ScriptClip(c.name, c.script);
    } else {
      clip = std::make_shared<JEX_Clip>();
      clip->SetPath(folder.File(c.name));
      clip->SetFullPath(1);
    }
    engine.CreateMedia(clip, nullptr, false, false);
    engine.Load(clip, -1.0f, -1.0f);
    ASSERT_TRUE(WaitFor([&] { return Item(clip)->state != kItemLoading; })) << c.name;
    EXPECT_EQ(engine.IsOpen(clip), c.opens) << c.name;
    EXPECT_EQ(Item(clip)->state.load(), c.opens ? kItemOpen : kItemFailed) << c.name;
    engine.Play(clip);
    if (c.plays) {
      EXPECT_TRUE(WaitFor([&] { return engine.IsPlaying(clip); })) << c.name;
    } else {
      platform::SleepMs(30);
      EXPECT_FALSE(engine.IsPlaying(clip)) << c.name;
    }
    if (std::string(c.name) == "info2.avi") {
      EXPECT_FALSE(Item(clip)->buffers->HasVideo());
      EXPECT_FALSE(Item(clip)->buffers->HasAudio());
    }
  }
  // The engine goes on playing others.
  auto good = ScriptClip("good.avi", "duration=500\nfps=10\n");
  good->SetAutoPlay(1);
  engine.CreateMedia(good, nullptr, false, false);
  engine.Load(good, -1.0f, -1.0f);
  ASSERT_TRUE(WaitFor([&] { return upload.FramesOf(good.get()).size() >= 2; }));
}

}  // namespace
}  // namespace pomly_test
