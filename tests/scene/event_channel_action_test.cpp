// Action channels: the active key follows the folded time in both directions; short texts are refused.
#include "scene/event_channel_action.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/event_channel_fakes.h"

namespace {

using pomly_test::FloatBytes;
using pomly_test::Size;
using pomly_test::Words;

// Keys "k0" to "k3" at 0, 1, 2 and 3 s, repeating every 4 s for ever.
std::shared_ptr<JEX_ActionChannel> MakeLooping() {
  auto channel = std::make_shared<JEX_ActionChannel>();
  channel->SetKeyCount(4);
  channel->SetEndTime(4.0f);
  const std::vector<uint8_t> lengths = Words({2, 2, 2, 2});
  EXPECT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
  EXPECT_TRUE(channel->EventChannelCopyKeyData("k0k1k2k3", 8));
  const std::vector<uint8_t> times = FloatBytes({0.0f, 1.0f, 2.0f, 3.0f});
  EXPECT_TRUE(channel->SetKeyTimes(times.data(), Size(times)));
  return channel;
}

TEST(ActionChannel, ActiveKeyFollowsTheTimeForwardBackwardAndAcrossTheLoop) {
  auto channel = MakeLooping();
  EXPECT_EQ(channel->GetKeyData()[2], (std::vector<uint8_t>{'k', '2'}));
  const struct {
    float time;
    int32_t key;
  } steps[] = {
      {0.5f, 0}, {1.0f, 1}, {1.5f, 1}, {3.5f, 3},
      // The loop wraps back to 1.5 s: the key there, not the first one.
      {5.5f, 1}, {6.0f, 2}, {2.0f, 2}, {0.2f, 0}, {2.9f, 2},
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(channel->Evaluate(s.time));
    EXPECT_EQ(channel->GetActiveKey(), s.key) << "at " << s.time;
  }
}

TEST(ActionChannel, BeforeTheFirstKeyAndAfterItsPlays) {
  auto channel = std::make_shared<JEX_ActionChannel>();
  channel->SetKeyCount(2);
  channel->SetStartTime(1.0f);
  channel->SetEndTime(5.0f);
  channel->SetPostLoopCount(1);
  channel->SetPreLoopCount(1);
  const std::vector<uint8_t> times = FloatBytes({1.0f, 2.0f});
  ASSERT_TRUE(channel->SetKeyTimes(times.data(), Size(times)));

  // Times count from the channel's start: at 1.5 s the channel is 0.5 s in, before its first key.
  EXPECT_TRUE(channel->Evaluate(1.5f));
  EXPECT_EQ(channel->GetActiveKey(), -1);
  EXPECT_TRUE(channel->Evaluate(2.0f));
  EXPECT_EQ(channel->GetActiveKey(), 0);
  EXPECT_FALSE(channel->Evaluate(5.0f));
  EXPECT_EQ(channel->GetActiveKey(), 1);
}

TEST(ActionChannel, ShortTextsAreRefused) {
  auto channel = MakeLooping();
  EXPECT_FALSE(channel->EventChannelCopyKeyData("k0k1k2k", 7));
  EXPECT_TRUE(channel->GetKeyData().empty());

  // New lengths drop texts split by the old ones.
  ASSERT_TRUE(channel->EventChannelCopyKeyData("k0k1k2k3", 8));
  const std::vector<uint8_t> lengths = Words({1, 1, 1, 1});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
  EXPECT_TRUE(channel->GetKeyData().empty());

  auto empty = std::make_shared<JEX_ActionChannel>();
  EXPECT_FALSE(empty->Evaluate(1.0f));
}

}  // namespace
