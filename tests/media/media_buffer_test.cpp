// Buffer pools: defaults, bounds on what a decoder reports, the free-buffer cursor, index checks, side data.
#include "media/media_buffer.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "media/media_clock.h"
#include "platform/clock.h"

namespace {

// The cases fill this by position: format, width, height, frame bytes, frame count, block bytes,
// block count. So {0, 0, 0, 64, 3, 64, 2} asks for three frames and two audio blocks of 64 bytes
// each. All fields share one type, so a changed order would still compile and quietly alter the
// cases.
struct Infos {
  int32_t format = 0, width = 0, height = 0, frameBytes = 0, frameCount = 0;
  int32_t blockBytes = 0, blockCount = 0;
};

// Plays the part of a decoder reporting its stream infos and answers what Allocate says. Both
// infos must be in place before Allocate, which reads them to size the pools. The pools lock is
// held until the return, after the answer is known.
bool AllocateWith(JEX_MediaBuffer& pools, const Infos& in) {
  JEX_VideoBufferInfo video;
  video.SetFormat(in.format);
  video.SetWidth(in.width);
  video.SetHeight(in.height);
  video.SetFrameBytes(in.frameBytes);
  video.SetCount(in.frameCount);
  JEX_AudioBufferInfo audio;
  audio.SetBlockBytes(in.blockBytes);
  audio.SetCount(in.blockCount);
  pools.SetVideoInfo(video);
  pools.SetAudioInfo(audio);
  PoolLock hold(pools);
  return pools.Allocate();
}

TEST(MediaBuffer, ZerosGiveTheDefaultPoolsAndEveryBufferStartsFreeAndFull) {
  JEX_MediaBuffer pools;
  EXPECT_FALSE(pools.IsAllocated());
  JEX_IBuffer* out = nullptr;
  EXPECT_EQ(pools.GetVideo(0, &out), kJexNoSuchBuffer);
  EXPECT_EQ(pools.GetAudio(0, &out), kJexNoSuchBuffer);
  EXPECT_EQ(out, nullptr);

  // Every field is zero here, so the counts and capacities expected below are the ones Allocate
  // chooses for itself.
  ASSERT_TRUE(AllocateWith(pools, {}));
  EXPECT_TRUE(pools.IsAllocated());
  EXPECT_EQ(pools.GetVideoCount(), 20);
  EXPECT_EQ(pools.GetAudioCount(), 20);
  EXPECT_EQ(pools.CountVideo(kJexBufferFree), 20);
  EXPECT_EQ(pools.CountAudio(kJexBufferFree), 20);
  // Index 19 is the last of the 20 frames, which shows that the pool is filled to its end.
  ASSERT_EQ(pools.GetVideo(19, &out), 0);
  EXPECT_EQ(out->GetCapacity(), 49152);
  EXPECT_EQ(out->GetSize(), 49152);
  ASSERT_EQ(pools.GetAudio(0, &out), 0);
  EXPECT_EQ(out->GetCapacity(), 288000);

  pools.FreePools();
  EXPECT_FALSE(pools.IsAllocated());
  EXPECT_EQ(pools.GetVideoCount(), 0);
  EXPECT_EQ(pools.GetAudioCount(), 0);
}

TEST(MediaBuffer, IndicesAreCheckedAtBothEnds) {
  JEX_MediaBuffer pools;
  ASSERT_TRUE(AllocateWith(pools, {0, 0, 0, 64, 3, 64, 2}));
  // An address that belongs to no buffer and is only compared, not followed. It tells an out value
  // left alone from one set to null, which a null start value could not do.
  JEX_IBuffer* sentinel = reinterpret_cast<JEX_IBuffer*>(&pools);
  // With three frames, 3 is the first index past the end. The two extremes would expose a check
  // that does arithmetic on the index before comparing it.
  for (int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
    JEX_IBuffer* video = sentinel;
    EXPECT_EQ(pools.GetVideo(index, &video), kJexNoSuchBuffer) << index;
    EXPECT_EQ(video, sentinel) << "GetVideo leaves the out value alone";
  }
  for (int32_t index : {-1, 2}) {
    JEX_IBuffer* audio = sentinel;
    EXPECT_EQ(pools.GetAudio(index, &audio), kJexNoSuchBuffer) << index;
    EXPECT_EQ(audio, nullptr) << "GetAudio clears the out value";
  }
}

TEST(MediaBuffer, HostileInfosAreBoundedOrRefused) {
  struct Case {
    const char* what;
    Infos infos;
    bool allocates;
    int32_t frameCapacity;  // when it allocates
  } cases[] = {
      {"negative count", {0, 0, 0, 0, -1, 0, 0}, false, 0},
      {"negative frame bytes", {0, 0, 0, -5, 0, 0, 0}, false, 0},
      {"negative block bytes", {0, 0, 0, 0, 0, -5, 0}, false, 0},
      {"negative width", {kJexVideoRgb32, -4, 4, 0, 0, 0, 0}, false, 0},
      {"65 frames", {0, 0, 0, 16, 65, 0, 0}, false, 0},
      {"64 frames", {0, 0, 0, 16, 64, 16, 64}, true, 16},
      {"65 audio blocks", {0, 0, 0, 0, 0, 16, 65}, false, 0},
      {"pools over 1 GiB", {0, 0, 0, 0x7fffffff, 2, 0, 0}, false, 0},
      {"sum over 1 GiB in 64 bits", {0, 0, 0, 20000000, 64, 0, 0}, false, 0},
      // The renderer reads width x height of the format from every frame: too small a frame grows to that.
      {"frames too small for RGB32", {kJexVideoRgb32, 16, 8, 100, 2, 16, 2}, true, 16 * 8 * 4},
      {"frames too small for YUV 4:2:0", {kJexVideoYuv420, 16, 8, 10, 2, 16, 2}, true, 16 * 8 * 3 / 2},
      {"frames larger than needed stay", {kJexVideoRgb24, 4, 4, 1000, 2, 16, 2}, true, 1000},
      {"a picture over 1 GiB", {kJexVideoRgb32, 100000, 100000, 0, 1, 16, 1}, false, 0},
  };
  // The limit of 1 GiB is 1073741824 bytes. Two frames of 0x7fffffff bytes are 4294967294, too
  // much for 32 bits, while 64 frames of 20000000 are 1280000000, which would fit an int32_t and
  // still must be refused. An RGB32 picture of 100000 x 100000 needs 40000000000 bytes. Where
  // pools are made, 16 x 8 gives frames of 512 bytes in RGB32 and 192 in YUV 4:2:0.
  for (const Case& c : cases) {
    JEX_MediaBuffer pools;
    EXPECT_EQ(AllocateWith(pools, c.infos), c.allocates) << c.what;
    EXPECT_EQ(pools.IsAllocated(), c.allocates) << c.what;
    if (c.allocates) {
      EXPECT_EQ(pools.Video(0)->GetCapacity(), c.frameCapacity) << c.what;
    } else {
      // A refusal must leave both pools empty, even when only the video or only the audio numbers
      // were bad.
      EXPECT_EQ(pools.GetVideoCount(), 0) << c.what;
      EXPECT_EQ(pools.GetAudioCount(), 0) << c.what;
    }
  }
}

TEST(MediaBuffer, CursorStaysOnTheBufferItReturnsAndComesBackAfterAFullRound) {
  JEX_MediaBuffer pools;
  ASSERT_TRUE(AllocateWith(pools, {0, 0, 0, 16, 3, 16, 3}));
  JEX_IBuffer* first = nullptr;
  ASSERT_TRUE(pools.NextFreeVideo(&first, false));
  JEX_IBuffer* again = nullptr;
  ASSERT_TRUE(pools.NextFreeVideo(&again, false));
  EXPECT_EQ(first, again) << "the decoder marks a buffer before it looks for the next";
  // Changing the state is what makes the next search move on: buffer 0 is no longer free, so the
  // cursor goes to buffer 1.
  first->SetState(kJexBufferFilling);
  JEX_IBuffer* second = nullptr;
  ASSERT_TRUE(pools.NextFreeVideo(&second, false));
  EXPECT_EQ(second, pools.Video(1));
  second->SetState(kJexBufferReady);
  pools.Video(2)->SetState(kJexBufferInUse);

  // Starts as a real buffer, so the null expected below proves that a failed search clears the out
  // value.
  JEX_IBuffer* none = first;
  EXPECT_FALSE(pools.NextFreeVideo(&none, false));
  EXPECT_EQ(none, nullptr);
  // A full round without success ends where it began: "any" answers the buffer under the cursor.
  JEX_IBuffer* any = nullptr;
  // The states are now filling, ready and in use. The failed search went round all three and left
  // the cursor on buffer 1, so that one is answered although it is not free.
  ASSERT_TRUE(pools.NextFreeVideo(&any, true));
  EXPECT_EQ(any, pools.Video(1));
  EXPECT_EQ(pools.CountVideo(kJexBufferReady), 1);
  // The reset has to free buffers in each of the three other states, not just the ready one.
  EXPECT_EQ(pools.ResetVideo(), 1);
  EXPECT_EQ(pools.CountVideo(kJexBufferFree), 3);

  // Audio has a cursor of its own: it starts at block 0 although the video cursor stands at 1.
  JEX_IBuffer* block = nullptr;
  ASSERT_TRUE(pools.NextFreeAudio(&block, false));
  EXPECT_EQ(block, pools.Audio(0));
}

TEST(Buffer, SideDataIsCopiedBoundedAndCleared) {
  JEX_Buffer buffer(32);
  EXPECT_EQ(buffer.SetSideData(7, "first text", 10), 0);
  // A shorter text over a longer one: without a new terminator, the rest of the first text would
  // still follow "2nd".
  EXPECT_EQ(buffer.SetSideData(9, "2nd", 3), 0);
  EXPECT_STREQ(buffer.GetSideDataText(), "2nd");
  EXPECT_EQ(buffer.GetSideDataLength(), 3u);
  EXPECT_EQ(buffer.GetSideDataTag(), 9u);
  EXPECT_EQ(buffer.SetSideData(10, "a longer text than before", 25), 0);
  EXPECT_STREQ(buffer.GetSideDataText(), "a longer text than before");

  // The limit itself is allowed: one byte more is refused here, and exactly the limit is accepted
  // further down.
  std::string huge(kJexMaxSideDataBytes + 1, 'x');
  EXPECT_EQ(buffer.SetSideData(1, huge.c_str(), static_cast<uint32_t>(huge.size())), kJexSideDataRefused);
  EXPECT_EQ(buffer.SetSideData(1, nullptr, 3), kJexSideDataRefused);
  EXPECT_STREQ(buffer.GetSideDataText(), "a longer text than before") << "a refusal keeps what was there";
  std::string most(kJexMaxSideDataBytes, 'y');
  EXPECT_EQ(buffer.SetSideData(1, most.c_str(), static_cast<uint32_t>(most.size())), 0);

  EXPECT_EQ(buffer.ClearSideData(), 0);
  EXPECT_EQ(buffer.GetSideDataText(), nullptr);
  EXPECT_EQ(buffer.GetSideDataTag(), 0u);
  EXPECT_EQ(buffer.GetSideDataLength(), 0u);

  // The size a decoder sets is held within the payload the audio thread hands on.
  buffer.SetSize(1000);
  // The capacity is 32, so 1000 is cut to 32, and -1 is raised to 0.
  EXPECT_EQ(buffer.GetSize(), 32);
  buffer.SetSize(-1);
  EXPECT_EQ(buffer.GetSize(), 0);
}

TEST(MediaClock, AdvanceCountsOnlyRunningTimeAndNeverALapTwice) {
  MediaClock clock;
  EXPECT_TRUE(clock.IsStopped());
  clock.Stop();  // stopping a stopped clock changes nothing
  EXPECT_EQ(clock.LapTime(), 0.0);
  clock.Start();
  platform::SleepMs(20);
  clock.Stop();
  const double lap = clock.LapTime();
  // Times are in seconds. The bound is 1 ms under the sleep, to allow for rounding between the
  // sleep and the clock.
  EXPECT_GE(lap, 0.019);
  platform::SleepMs(20);
  // A stopped clock starts and counts nothing: the lap that ended at Stop is not added again.
  EXPECT_EQ(clock.Advance(), 0.0);
  EXPECT_FALSE(clock.IsStopped());
  platform::SleepMs(10);
  // The call to Advance above started the clock, so this one measures the 10 ms sleep. The wide
  // upper bound leaves room for a loaded machine.
  double advanced = clock.Advance();
  EXPECT_GE(advanced, 0.009);
  EXPECT_LT(advanced, 1.0);
}

}  // namespace
