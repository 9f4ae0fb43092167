// What the four event channels share: type codes, visits, and the value-channel setters they ignore.
#include "scene/event_channel.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/event_channel_action.h"
#include "scene/event_channel_clip.h"
#include "scene/event_channel_command.h"
#include "scene/event_channel_geometry.h"
#include "tests/scene/event_channel_fakes.h"
#include "tests/scene/visit_recorder.h"

namespace {

TEST(EventChannels, TypeVisitAndIgnoredValueSetters) {
  const struct {
    std::string name;
    std::shared_ptr<JEX_EventChannel> channel;
    JEX_TokenType type;
    // The number the recorder notes for the visitor method that Accept reaches; it has to differ
    // between the four channels.
    int slot;
  } cases[] = {
      {"clip", std::make_shared<JEX_ClipChannel>(), JEX_TokenType::CLIPCHANNEL, 19},
      {"command", std::make_shared<JEX_CommandChannel>(), JEX_TokenType::COMMANDCHANNEL, 20},
      {"geometry", std::make_shared<JEX_GeometryChannel>(), JEX_TokenType::GEOMCHANNEL, 21},
      {"action", std::make_shared<JEX_ActionChannel>(), JEX_TokenType::ACTIONCHANNEL, 23},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.channel->GetType(), c.type) << c.name;
    pomly_test::VisitRecorder recorder;
    c.channel->Accept(recorder);
    // Comparing whole lists also fails if Accept visits twice or not at all.
    EXPECT_EQ(recorder.slots, std::vector<int>{c.slot}) << c.name;
    EXPECT_EQ(recorder.objects, std::vector<const void*>{c.channel.get()}) << c.name;

    const int32_t value = 1;
    // With one key, index 0 is in range, so the refusals below are not caused by a bad index.
    c.channel->SetKeyCount(1);
    EXPECT_FALSE(c.channel->SetKey(0, &value)) << c.name;
    EXPECT_FALSE(c.channel->SetKeys(&value, 4)) << c.name;
    // Without a key time there is no slot to set.
    const float time = 1.0f;
    EXPECT_FALSE(c.channel->SetKeyTime(0, &time)) << c.name;
  }
}

TEST(EventChannels, OneKeyTimeReplacesItsSlot) {
  auto channel = std::make_shared<JEX_ActionChannel>();
  channel->SetKeyCount(2);
  channel->SetEndTime(10.0f);
  const std::vector<uint8_t> times = pomly_test::FloatBytes({0.0f, 1.0f});
  ASSERT_TRUE(channel->SetKeyTimes(times.data(), pomly_test::Size(times)));
  const float later = 3.0f;
  // Key 1 moves from 1 s to 3 s.
  EXPECT_TRUE(channel->SetKeyTime(1, &later));
  // Two keys leave 0 and 1 as the valid indices, so 2 is one past the end and must be refused.
  EXPECT_FALSE(channel->SetKeyTime(2, &later));
  // Tells the new time from the old: with key 1 still at 1 s, 2 s would give key 1, but with it at
  // 3 s key 0 is still active.
  EXPECT_TRUE(channel->Evaluate(2.0f));
  EXPECT_EQ(channel->GetActiveKey(), 0);
}

}  // namespace
