// Clip channels: archive files loaded and played once per key change, the clip's paused flag, refused key data.
#include "scene/event_channel_clip.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "tests/scene/event_channel_fakes.h"

namespace {

using pomly_test::FloatBytes;
using pomly_test::MakeClip;
using pomly_test::RecordingMediaEngine;
using pomly_test::Size;
using pomly_test::Words;
using Calls = std::vector<std::string>;

// Expected paths are compared as whole strings, so this join has to match the one the channel
// makes, character for character.
std::string Archive(const std::string& name) { return DataDirectory() + "archives/" + name; }

class ClipChannelTest : public ::testing::Test {
 protected:
  // Keys at 0, 1 and 2 s playing a.dav, b.dav and c.dav; one play from 0 to 3 s.
  void SetUp() override {
    // The count comes before Fill because the per-key arrays are checked against it: two start
    // times are refused on a three-key channel.
    channel->SetKeyCount(3);
    channel->SetEndTime(3.0f);
    channel->SetPostLoopCount(1);
    channel->SetPropertyCode(kEventClipPlay);
    Fill({"a.dav", "b.dav", "c.dav"});
    channel->SetClip(clip);
  }

  // Takes exactly three names, since the start, end and time arrays below hold three values each.
  // A failed ASSERT leaves only this function, so the calling test carries on.
  void Fill(const std::vector<std::string>& names) {
    std::vector<uint32_t> lengths;
    std::string data;
    for (const std::string& name : names) {
      lengths.push_back(static_cast<uint32_t>(name.size()));
      data += name;
    }
    const std::vector<uint8_t> lengthBytes = Words(lengths);
    // Lengths go in before the text, which is one run without separators: 5, 5 and 5 cut
    // "a.davb.davc.dav" into three names.
    ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(lengthBytes), lengthBytes.data()));
    const std::vector<uint8_t> starts = FloatBytes({0.5f, 1.7f, 2.0f});
    const std::vector<uint8_t> ends = FloatBytes({3.9f, 4.0f, 5.0f});
    ASSERT_TRUE(channel->SetKeyClipStarts(Size(starts), starts.data()));
    ASSERT_TRUE(channel->SetKeyClipEnds(Size(ends), ends.data()));
    ASSERT_TRUE(channel->EventChannelCopyKeyData(data.data(), static_cast<uint32_t>(data.size())));
    const std::vector<uint8_t> times = FloatBytes({0.0f, 1.0f, 2.0f});
    ASSERT_TRUE(channel->SetKeyTimes(times.data(), Size(times)));
  }

  // Declared before services, which holds its address, so the engine is built first and destroyed
  // last.
  RecordingMediaEngine media;
  pomly_test::InstalledServices services{&media};
  std::shared_ptr<JEX_Clip> clip = MakeClip(5);
  std::shared_ptr<JEX_ClipChannel> channel = std::make_shared<JEX_ClipChannel>();
};

TEST_F(ClipChannelTest, FirstKeyPlaysOnTheFirstStepAfterZero) {
  EXPECT_TRUE(channel->Evaluate(0.0f));
  // Time zero does not yet reach the key at 0 s: the step succeeds, but no key is active and
  // nothing loads.
  EXPECT_TRUE(media.Take().empty());
  EXPECT_EQ(channel->GetActiveKey(), -1);

  EXPECT_TRUE(channel->Evaluate(0.25f));
  EXPECT_EQ(media.Take(), Calls{"LoadAndPlay #5 " + Archive("a.dav") + " 0.5 3.9"});
  EXPECT_EQ(clip->GetPath(), Archive("a.dav"));
  EXPECT_EQ(clip->GetFullPath(), 1);
  // The engine gets the exact 0.5 and 3.9, while the clip keeps whole seconds, cut rather than
  // rounded: 3.9 becomes 3.
  EXPECT_EQ(clip->GetStartValue(), 0);
  EXPECT_EQ(clip->GetEndValue(), 3);
  EXPECT_EQ(clip->GetPaused(), 0);
}

TEST_F(ClipChannelTest, PlaysOncePerKeyChangeForwardBackwardAndAcrossKeys) {
  EXPECT_TRUE(channel->Evaluate(0.25f));
  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_TRUE(channel->Evaluate(1.0f));  // exactly at key 1
  EXPECT_TRUE(channel->Evaluate(1.5f));
  // Four steps give two loads, because 0.5 s stays in key 0 and 1.5 s stays in key 1.
  EXPECT_EQ(media.Take(), (Calls{"LoadAndPlay #5 " + Archive("a.dav") + " 0.5 3.9",
                                 "LoadAndPlay #5 " + Archive("b.dav") + " 1.7 4"}));

  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_EQ(media.Take(), Calls{"LoadAndPlay #5 " + Archive("a.dav") + " 0.5 3.9"});

  // From key 0 straight past the end: the last key once, and the channel has finished.
  EXPECT_FALSE(channel->Evaluate(7.0f));
  EXPECT_FALSE(channel->Evaluate(8.0f));
  // b.dav is absent: a key jumped over is not played, and the second step past the end adds
  // nothing.
  EXPECT_EQ(media.Take(), Calls{"LoadAndPlay #5 " + Archive("c.dav") + " 2 5"});
  EXPECT_EQ(clip->GetStartValue(), 2);
  EXPECT_EQ(clip->GetEndValue(), 5);

  // Key 2 was the last one played, so 2.5 s alone would be no key change; Start makes it count as
  // new.
  channel->Start();
  EXPECT_TRUE(channel->Evaluate(2.5f));
  EXPECT_EQ(media.Take().size(), 1u);
}

TEST_F(ClipChannelTest, OnlyTheClipPropertyWithABoundClipPlays) {
  channel->SetPropertyCode(60);
  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_EQ(channel->GetActiveKey(), 0);

  auto unbound = std::make_shared<JEX_ClipChannel>();
  unbound->SetKeyCount(1);
  unbound->SetPropertyCode(kEventClipPlay);
  // The key data is complete, so only the lack of a real clip can keep this channel silent.
  const std::vector<uint8_t> one = Words({1});
  const std::vector<uint8_t> time = FloatBytes({0.0f});
  ASSERT_TRUE(unbound->EventChannelSetKeyLengths(Size(one), one.data()));
  ASSERT_TRUE(unbound->SetKeyClipStarts(Size(time), time.data()));
  ASSERT_TRUE(unbound->SetKeyClipEnds(Size(time), time.data()));
  ASSERT_TRUE(unbound->EventChannelCopyKeyData("x", 1));
  ASSERT_TRUE(unbound->SetKeyTimes(time.data(), Size(time)));
  unbound->SetClip(std::make_shared<JEX_ClipChannel>());  // not a clip
  EXPECT_TRUE(unbound->Evaluate(0.5f));
  EXPECT_EQ(unbound->GetActiveKey(), 0);

  EXPECT_TRUE(media.Take().empty());
}

TEST_F(ClipChannelTest, StopAndContinuePauseAndResumeOnceEach) {
  ASSERT_TRUE(channel->Evaluate(0.5f));
  // Take empties the record, which drops the load call and leaves only what follows.
  media.Take();
  channel->Stop();
  channel->Stop();
  EXPECT_EQ(media.Take(), Calls{"Pause #5"});
  EXPECT_EQ(clip->GetPaused(), 1);
  channel->Continue();
  channel->Continue();
  EXPECT_EQ(media.Take(), Calls{"Play #5"});
  EXPECT_EQ(clip->GetPaused(), 0);
}

TEST_F(ClipChannelTest, ResetAndShowPauseTheClipWithPositionsInMilliseconds) {
  ASSERT_TRUE(channel->Evaluate(0.5f));
  media.Take();
  channel->Reset();
  EXPECT_EQ(media.Take(), (Calls{"Pause #5", "Seek #5 0"}));
  EXPECT_EQ(clip->GetPaused(), 1);

  // Clears the flag Reset left set, so the value checked below must come from Show.
  clip->SetPaused(0);
  channel->Show(1.5f);
  EXPECT_EQ(media.Take(), (Calls{"Pause #5", "Seek #5 1500"}));
  EXPECT_EQ(clip->GetPaused(), 1);
}

TEST(MediaMilliseconds, SecondsTruncateToWholeMillisecondsWithinRange) {
  const struct {
    float seconds;
    int32_t ms;
  } cases[] = {
      {0.0f, 0},
      {2.7f, 2700},
      {1.5f, 1500},
      {0.0015f, 1},
      {-0.5f, -500},
      {3.0e6f, 2147483647},
      {-3.0e6f, -2147483647 - 1},
      {std::numeric_limits<float>::infinity(), 2147483647},
      {std::nanf(""), 0},
  };
  // 3.0e6 s would be 3.0e9 ms, beyond int32, so it stops at the limit; 0.0015 s is 1.5 ms and
  // becomes 1.
  for (const auto& c : cases) EXPECT_EQ(SecondsToMediaMilliseconds(c.seconds), c.ms) << c.seconds;
  EXPECT_EQ(TruncateToInt32(3.9f), 3);
  // Truncation goes towards zero, where rounding down would give -4.
  EXPECT_EQ(TruncateToInt32(-3.9f), -3);
  EXPECT_EQ(TruncateToInt32(1.0e20f), 2147483647);
  EXPECT_EQ(TruncateToInt32(std::nanf("")), 0);
}

TEST_F(ClipChannelTest, NamesThatCannotBeAnArchivePathAreNotPlayed) {
  // "x/../../y" goes down one folder and up two, so it ends outside. The last name passes its
  // length because a plain literal would stop at the null byte.
  for (const std::string& bad : {std::string(300, 'n'), std::string("../../secret.dav"), std::string("x/../../y"),
                                 std::string("a\0b", 3)}) {
    Fill({bad, bad, bad});
    // The previous pass left key 0 active. Without a restart, silence could mean just an unchanged
    // key, not a refused name.
    channel->Start();
    // A marker value: a refused name must leave the clip's path untouched too.
    clip->SetPath("before");
    EXPECT_TRUE(channel->Evaluate(0.5f));
    EXPECT_EQ(channel->GetActiveKey(), 0);
    EXPECT_TRUE(media.Take().empty()) << bad;
    EXPECT_EQ(clip->GetPath(), "before");
  }
  // A dotted name that stays inside the folder plays.
  Fill({"..clip.dav", "sub/b.dav", "c"});
  channel->Start();
  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_TRUE(channel->Evaluate(1.5f));
  EXPECT_EQ(media.Take().size(), 2u);
}

TEST_F(ClipChannelTest, ShortKeyDataIsRefusedAndLeavesNoPlayableKeys) {
  const std::string names = "a.davb.dav";  // 10 bytes for lengths 5 + 5 + 5
  // A refused text also drops the names SetUp stored, so the next Evaluate fails instead of
  // playing old data.
  EXPECT_FALSE(channel->EventChannelCopyKeyData(names.data(), static_cast<uint32_t>(names.size())));
  EXPECT_TRUE(channel->GetKeyData().empty());
  EXPECT_FALSE(channel->Evaluate(0.5f));
  EXPECT_TRUE(media.Take().empty());

  // Restores a full set of keys, so the next failure comes from the start times alone.
  Fill({"a.dav", "b.dav", "c.dav"});
  const std::vector<uint8_t> twoStarts = FloatBytes({0.0f, 1.0f});
  EXPECT_FALSE(channel->SetKeyClipStarts(Size(twoStarts), twoStarts.data()));
  EXPECT_TRUE(channel->GetKeyClipStarts().empty());
  EXPECT_FALSE(channel->Evaluate(0.5f));
  EXPECT_FALSE(channel->SetKeyClipEnds(Size(twoStarts), twoStarts.data()));
  EXPECT_TRUE(channel->GetKeyClipEnds().empty());
  EXPECT_TRUE(media.Take().empty());
}

TEST_F(ClipChannelTest, TotalKeyDataLengthSumsTheKeysWithoutWrapping) {
  EXPECT_EQ(channel->TotalKeyDataLength(), 15u);

  // The true sum is 0x200000000, which wraps to 0 in 32 bits. A total of 0 would let the three
  // bytes below pass as enough; held at the maximum, it refuses them.
  const std::vector<uint8_t> huge = Words({0xFFFFFFFFu, 0xFFFFFFFFu, 2});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(huge), huge.data()));
  EXPECT_EQ(channel->TotalKeyDataLength(), 0xFFFFFFFFu);
  EXPECT_FALSE(channel->EventChannelCopyKeyData("abc", 3));

  auto none = std::make_shared<JEX_ClipChannel>();
  EXPECT_EQ(none->TotalKeyDataLength(), 0u);
}

}  // namespace
