// Command channels: media commands once per key change, key clips found by id, refused key data, transport calls.
#include "scene/event_channel_command.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/event_channel_fakes.h"

namespace {

using pomly_test::FakeObjectLookup;
using pomly_test::FloatBytes;
using pomly_test::MakeClip;
using pomly_test::RecordingMediaEngine;
using pomly_test::Size;
using pomly_test::Words;
using Calls = std::vector<std::string>;

class CommandChannelTest : public ::testing::Test {
 protected:
  // Clips the lookup finds as already built.
  void Build(const std::vector<uint32_t>& ids) {
    for (const uint32_t id : ids) lookup.objects[id] = MakeClip(id);
  }

  // A channel over keys at `times`, key i commanding the clip with id clipIds[i]. Timing 0 to 10 s, one play.
  std::shared_ptr<JEX_CommandChannel> Make(const std::vector<float>& times, const std::vector<uint32_t>& clipIds,
                                           int32_t code) {
    auto channel = std::make_shared<JEX_CommandChannel>();
    channel->SetKeyCount(static_cast<uint32_t>(times.size()));
    channel->SetStartTime(0.0f);
    channel->SetEndTime(10.0f);
    channel->SetPostLoopCount(1);
    channel->SetPropertyCode(code);
    const std::vector<uint8_t> lengths = Words(std::vector<uint32_t>(times.size(), 4));
    EXPECT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
    channel->AllocKeyData();
    const std::vector<uint8_t> data = Words(clipIds);
    EXPECT_TRUE(channel->SetKeyData(data.data(), Size(data), &lookup));
    const std::vector<uint8_t> keyTimes = FloatBytes(times);
    EXPECT_TRUE(channel->SetKeyTimes(keyTimes.data(), Size(keyTimes)));
    return channel;
  }

  FakeObjectLookup lookup;
  RecordingMediaEngine media;
  pomly_test::InstalledServices services{&media};
};

TEST_F(CommandChannelTest, EachPropertyCodeSendsItsCommandsOnce) {
  const struct {
    int32_t code;
    Calls calls;
  } cases[] = {
      {52, {"Load #7 -1 -1"}},
      {53, {"Pause #7", "Seek #7 0"}},
      {54, {}},
      {55, {"Play #7"}},
      {56, {"Pause #7"}},
      {57, {"Seek #7 0", "Play #7"}},
      {58, {}},
      {61, {}},
  };
  for (const auto& c : cases) {
    Build({7});
    auto channel = Make({0.0f}, {7}, c.code);
    EXPECT_TRUE(channel->Evaluate(0.5f));
    EXPECT_TRUE(channel->Evaluate(0.6f));
    EXPECT_EQ(media.Take(), c.calls) << "code " << c.code;
    EXPECT_EQ(channel->GetCurrentClip()->GetId(), 7u);
  }
}

TEST_F(CommandChannelTest, ActsOncePerKeyChangeForwardBackwardAndAcrossKeys) {
  Build({1, 2, 3, 4});
  auto channel = Make({0.0f, 2.0f, 4.0f, 6.0f}, {1, 2, 3, 4}, 55);
  channel->Start();

  // Forward: the key at 0 acts when the director first passes 0, then nothing until the next key's exact time.
  for (const float t : {0.0f, 0.5f, 1.0f, 1.99f}) EXPECT_TRUE(channel->Evaluate(t));
  EXPECT_EQ(media.Take(), Calls{"Play #1"});
  EXPECT_TRUE(channel->Evaluate(2.0f));
  EXPECT_TRUE(channel->Evaluate(3.0f));
  EXPECT_EQ(media.Take(), Calls{"Play #2"});

  // A jump over several keys acts on the one it lands on only.
  EXPECT_TRUE(channel->Evaluate(6.5f));
  EXPECT_EQ(media.Take(), Calls{"Play #4"});
  EXPECT_EQ(channel->GetActiveKey(), 3);

  // Backward.
  EXPECT_TRUE(channel->Evaluate(2.5f));
  EXPECT_TRUE(channel->Evaluate(2.0f));
  EXPECT_EQ(media.Take(), Calls{"Play #2"});

  // Start forgets the active key, so the same key acts again.
  channel->Start();
  EXPECT_TRUE(channel->Evaluate(2.0f));
  EXPECT_EQ(media.Take(), Calls{"Play #2"});
}

TEST_F(CommandChannelTest, BeforeTheFirstKeyNothingHappens) {
  Build({1, 2});
  auto channel = Make({1.0f, 2.0f}, {1, 2}, 55);
  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_EQ(channel->GetActiveKey(), -1);
  EXPECT_TRUE(media.Take().empty());
}

TEST_F(CommandChannelTest, PastItsPlaysActsOnTheLastKeyOnceAndReportsFinished) {
  Build({1, 2});
  auto channel = Make({0.0f, 2.0f}, {1, 2}, 56);
  EXPECT_TRUE(channel->Evaluate(0.5f));
  media.Take();
  EXPECT_FALSE(channel->Evaluate(10.0f));
  EXPECT_FALSE(channel->Evaluate(12.0f));
  EXPECT_EQ(media.Take(), Calls{"Pause #2"});
}

TEST_F(CommandChannelTest, KeyClipsAreLookedUpOnlyAmongBuiltObjects) {
  Build({1, 3});
  lookup.objects[9] = std::make_shared<JEX_CommandChannel>();  // not a clip
  auto channel = Make({0.0f, 1.0f, 2.0f, 3.0f}, {1, 5, 9, 3}, 55);
  for (const auto& [id, mode] : lookup.requests) EXPECT_EQ(mode, kLoadModeLookUpOnly) << id;
  EXPECT_EQ(lookup.requests.size(), 4u);

  const auto& clips = channel->GetKeyClips();
  ASSERT_EQ(clips.size(), 4u);
  EXPECT_EQ(clips[0]->GetId(), 1u);
  EXPECT_EQ(clips[1], nullptr);  // id 5 was never built
  EXPECT_EQ(clips[2], nullptr);  // id 9 is not a clip
  EXPECT_EQ(clips[3]->GetId(), 3u);

  // A key without a clip empties the current clip: nothing is sent until a key brings one again.
  for (const float t : {0.5f, 1.5f, 2.5f, 3.5f}) EXPECT_TRUE(channel->Evaluate(t));
  EXPECT_EQ(media.Take(), (Calls{"Play #1", "Play #3"}));
  EXPECT_EQ(channel->GetCurrentClip()->GetId(), 3u);
}

TEST_F(CommandChannelTest, KeysWithoutBlocksCommandTheBoundClip) {
  auto channel = std::make_shared<JEX_CommandChannel>();
  channel->SetKeyCount(2);
  channel->SetEndTime(10.0f);
  channel->SetPropertyCode(55);
  const std::vector<uint8_t> times = FloatBytes({0.0f, 1.0f});
  ASSERT_TRUE(channel->SetKeyTimes(times.data(), Size(times)));
  channel->SetClip(MakeClip(4));

  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_TRUE(channel->Evaluate(1.5f));
  EXPECT_EQ(media.Take(), (Calls{"Play #4", "Play #4"}));

  // A target that is not a clip leaves the channel without one.
  channel->SetClip(std::make_shared<JEX_CommandChannel>());
  EXPECT_EQ(channel->GetCurrentClip(), nullptr);
  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_TRUE(media.Take().empty());
}

TEST_F(CommandChannelTest, ShortKeyDataIsRefusedWithoutReadingIt) {
  lookup.objects[1] = MakeClip(1);
  auto channel = std::make_shared<JEX_CommandChannel>();
  channel->SetKeyCount(2);

  // Fewer lengths than keys.
  const std::vector<uint8_t> oneLength = Words({4});
  EXPECT_FALSE(channel->EventChannelSetKeyLengths(Size(oneLength), oneLength.data()));
  EXPECT_TRUE(channel->GetKeyLengths().empty());
  EXPECT_FALSE(channel->SetKeyData(Words({1, 1}).data(), 8, &lookup));

  // Blocks of 4 + 4 bytes from a source of 6.
  const std::vector<uint8_t> lengths = Words({4, 4});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
  channel->AllocKeyData();
  const std::vector<uint8_t> data = Words({1, 1});
  EXPECT_FALSE(channel->SetKeyData(data.data(), 6, &lookup));
  EXPECT_TRUE(channel->GetKeyData().empty());
  EXPECT_TRUE(channel->GetKeyClips().empty());
  EXPECT_TRUE(lookup.requests.empty());

  // Lengths that wrap a 32-bit sum are no smaller for it.
  const std::vector<uint8_t> huge = Words({0xFFFFFFFFu, 2});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(huge), huge.data()));
  EXPECT_FALSE(channel->SetKeyData(data.data(), Size(data), &lookup));

  // Fewer times than keys.
  const std::vector<uint8_t> oneTime = FloatBytes({0.0f});
  EXPECT_FALSE(channel->SetKeyTimes(oneTime.data(), Size(oneTime)));
  EXPECT_TRUE(channel->GetKeyTimes().empty());
  channel->SetClip(MakeClip(1));
  channel->SetPropertyCode(55);
  EXPECT_FALSE(channel->Evaluate(1.0f));
  EXPECT_TRUE(media.Take().empty());
}

TEST_F(CommandChannelTest, BlockShorterThanAnIdFindsNoClip) {
  lookup.objects[1] = MakeClip(1);
  auto channel = std::make_shared<JEX_CommandChannel>();
  channel->SetKeyCount(2);
  const std::vector<uint8_t> lengths = Words({2, 4});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
  channel->AllocKeyData();
  const std::vector<uint8_t> data = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  ASSERT_TRUE(channel->SetKeyData(data.data(), Size(data), &lookup));
  EXPECT_EQ(lookup.requests, (std::vector<std::pair<uint32_t, int32_t>>{{1, kLoadModeLookUpOnly}}));
  EXPECT_EQ(channel->GetKeyClips()[0], nullptr);
  EXPECT_EQ(channel->GetKeyClips()[1]->GetId(), 1u);
}

TEST_F(CommandChannelTest, TransportCallsGoToTheCurrentClip) {
  Build({7});
  auto channel = Make({0.0f}, {7}, 55);
  // Without a current clip nothing is sent.
  channel->Reset();
  channel->Stop();
  channel->Continue();
  channel->Show(1.0f);
  EXPECT_TRUE(media.Take().empty());

  ASSERT_TRUE(channel->Evaluate(0.0f));
  media.Take();
  channel->GetCurrentClip()->SetStartValue(1500);
  channel->Reset();
  EXPECT_EQ(media.Take(), (Calls{"Seek #7 1500", "Pause #7"}));
  channel->Stop();
  channel->Continue();
  EXPECT_EQ(media.Take(), (Calls{"Pause #7", "Play #7"}));
  // The director's time in seconds reaches the media engine in milliseconds.
  channel->Show(2.5f);
  EXPECT_EQ(media.Take(), Calls{"Seek #7 2500"});
}

TEST_F(CommandChannelTest, WithoutKeysOrMediaEngineNothingIsSent) {
  auto empty = std::make_shared<JEX_CommandChannel>();
  empty->SetClip(MakeClip(1));
  empty->SetPropertyCode(55);
  EXPECT_FALSE(empty->Evaluate(1.0f));

  Build({7});
  auto channel = Make({0.0f}, {7}, 55);
  SetEngineServices(nullptr);
  EXPECT_TRUE(channel->Evaluate(0.5f));
  channel->Reset();
  channel->Show(1.0f);
  EXPECT_EQ(channel->GetActiveKey(), 0);

  JEX_MediaEngineNULL nullEngine;
  pomly_test::InstalledServices nullServices(&nullEngine);
  channel->Start();
  EXPECT_TRUE(channel->Evaluate(0.5f));
  EXPECT_TRUE(media.Take().empty());
}

}  // namespace
