// The key a channel takes for a time, by its key times: stepped, command, clip and action channels agree on equal
// times, unsorted and NaN times and edge times; many directors stepping one shared channel of many keys.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/channel_stepped.h"
#include "scene/director.h"
#include "scene/event_channel_action.h"
#include "scene/event_channel_clip.h"
#include "scene/event_channel_command.h"
#include "scene/key_time_runs.h"
#include "tests/scene/event_channel_fakes.h"

namespace {

using pomly_test::FloatBytes;
using pomly_test::Size;
using pomly_test::Words;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kValueField = 1;

class SteppedTarget final : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::NONE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override {
    return code == kValueField ? JEX_PropertyAddress{&value, 1, &changed} : JEX_PropertyAddress{};
  }
  int32_t value = -1;
  uint8_t changed = 0;
};

// Every channel plays once from 0 to 100 s, so the times of the cases reach the key search unfolded.
void ApplyTiming(JEX_ChannelBase& channel, size_t keys) {
  channel.SetKeyCount(static_cast<uint32_t>(keys));
  channel.SetComponentCount(1);
  channel.SetStartTime(0.0f);
  channel.SetEndTime(100.0f);
  channel.SetPostLoopCount(1);
}

// Key i holds the value i; -1 stands for "no key", which a stepped channel shows as its first key.
int32_t SteppedKey(const std::vector<float>& times, float time) {
  auto target = std::make_shared<SteppedTarget>();
  auto channel = std::make_shared<JEX_NonInterpolateChannel<int>>();
  ApplyTiming(*channel, times.size());
  std::vector<int32_t> values;
  for (size_t i = 0; i < times.size(); ++i) values.push_back(static_cast<int32_t>(i));
  EXPECT_TRUE(channel->SetKeys(values.data(), static_cast<uint32_t>(values.size() * sizeof(int32_t))));
  EXPECT_TRUE(channel->SetKeyTimes(times.data(), static_cast<uint32_t>(times.size() * sizeof(float))));
  channel->Bind(target, kValueField);
  channel->SetTarget(target->GetPropertyAddress(kValueField));
  channel->Evaluate(time);
  return target->value;
}

void SetEventTimes(JEX_EventChannel& channel, const std::vector<float>& times) {
  const std::vector<uint8_t> bytes = FloatBytes(times);
  EXPECT_TRUE(channel.SetKeyTimes(bytes.data(), Size(bytes)));
}

int32_t CommandKey(const std::vector<float>& times, float time) {
  auto channel = std::make_shared<JEX_CommandChannel>();
  ApplyTiming(*channel, times.size());
  channel->SetPropertyCode(kEventCommandPlay);
  SetEventTimes(*channel, times);
  channel->Evaluate(time);
  return channel->GetActiveKey();
}

int32_t ClipKey(const std::vector<float>& times, float time) {
  auto channel = std::make_shared<JEX_ClipChannel>();
  ApplyTiming(*channel, times.size());
  const std::vector<uint8_t> lengths = Words(std::vector<uint32_t>(times.size(), 1));
  EXPECT_TRUE(channel->EventChannelSetKeyLengths(Size(lengths), lengths.data()));
  const std::vector<uint8_t> clipTimes = FloatBytes(std::vector<float>(times.size(), 0.0f));
  EXPECT_TRUE(channel->SetKeyClipStarts(Size(clipTimes), clipTimes.data()));
  EXPECT_TRUE(channel->SetKeyClipEnds(Size(clipTimes), clipTimes.data()));
  const std::string data(times.size(), 'x');
  EXPECT_TRUE(channel->EventChannelCopyKeyData(data.data(), static_cast<uint32_t>(data.size())));
  SetEventTimes(*channel, times);
  channel->Evaluate(time);
  return channel->GetActiveKey();
}

std::shared_ptr<JEX_ActionChannel> MakeAction(const std::vector<float>& times) {
  auto channel = std::make_shared<JEX_ActionChannel>();
  ApplyTiming(*channel, times.size());
  SetEventTimes(*channel, times);
  return channel;
}

int32_t ActionKey(const std::vector<float>& times, float time) {
  auto channel = MakeAction(times);
  channel->Evaluate(time);
  return channel->GetActiveKey();
}

// The first keys at 0 and the last far beyond: every key but the last is at or before any time in between.
std::vector<float> FlatThenFar(size_t keys) {
  std::vector<float> times(keys, 0.0f);
  times.back() = 1e6f;
  return times;
}

TEST(KeySearch, EveryChannelKindTakesTheSameKeyForATime) {
  const struct {
    const char* what;
    std::vector<float> times;
    float time;
    int32_t key;  // -1: before every key
  } cases[] = {
      {"equal first times: the last of them", {0, 0, 0, 5}, 0.0f, 2},
      {"between equal first times and the next", {0, 0, 0, 5}, 3.0f, 2},
      {"on the last time", {0, 0, 0, 5}, 5.0f, 3},
      {"past the last time", {0, 0, 0, 5}, 50.0f, 3},
      {"before the first time", {1, 2, 3}, 0.5f, -1},
      {"on a run of equal times: the last of the run", {1, 2, 2, 2, 3}, 2.0f, 3},
      {"within a run of equal times", {1, 2, 2, 2, 3}, 2.5f, 3},
      {"between the first two", {1, 2, 2, 2, 3}, 1.5f, 0},
      {"equal last times: the last key", {0, 1, 1, 1}, 1.0f, 3},
      {"a hair before a key", {0, 1, 2}, std::nextafter(1.0f, 0.0f), 0},
      // Times out of order: the first run of keys at or before the time counts, from the first key.
      {"unsorted: the run ends at the first later key", {0, 5, 1, 2, 9}, 1.5f, 0},
      {"unsorted: a later time takes a longer run", {0, 5, 1, 2, 9}, 6.0f, 3},
      {"unsorted: first key later than the time", {3, 1, 2, 9}, 2.0f, -1},
      {"unsorted: at or past a smaller last time, the last key", {0, 5, 9, 2}, 7.0f, 3},
      // A NaN time matches nothing: before a match it is passed over, after one it ends the run.
      {"NaN first time is passed over", {kNaN, 1, 5, 2, 9}, 3.0f, 1},
      {"NaN first time and nothing at or before", {kNaN, 1, 5}, 0.5f, -1},
      {"NaN ends a run", {0, 1, kNaN, 2, 9}, 3.0f, 1},
      {"NaN last time ends the run before it", {0, 1, 2, kNaN}, 50.0f, 2},
      {"infinite times", {-kInf, 0, kInf}, 1.0f, 1},
      {"minus zero equals zero", {0.0f, -0.0f, 1}, -0.0f, 1},
      {"one key before its time", {2}, 1.0f, -1},
      {"one key at its time", {2}, 2.0f, 0},
      {"many keys at 0 and the last far on", FlatThenFar(1000), 1.0f, 998},
      {"many unsorted keys", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
       1.0f, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SteppedKey(c.times, c.time), c.key < 0 ? 0 : c.key);
    EXPECT_EQ(CommandKey(c.times, c.time), c.key);
    EXPECT_EQ(ActionKey(c.times, c.time), c.key);
    // A clip channel takes no key at time 0, where its director starts.
    if (c.time != 0.0f) {
      EXPECT_EQ(ClipKey(c.times, c.time), c.key);
    }
  }
}

// A running action channel searches from its active key when that key's time is at or before the new time, so
// with times out of order the key it takes depends on where it came from.
TEST(KeySearch, ActionChannelSearchesOnFromItsActiveKey) {
  auto channel = MakeAction({0, 1, 5, 2, 3, 9});
  const struct {
    float time;
    int32_t key;
  } steps[] = {{1.0f, 1}, {2.5f, 1}, {6.0f, 4}, {4.0f, 4}, {0.5f, 0}, {4.0f, 1}};
  for (const auto& s : steps) {
    channel->Evaluate(s.time);
    EXPECT_EQ(channel->GetActiveKey(), s.key) << "at " << s.time;
  }
}

// The search over block summaries answers as reading every key from the first would, across block edges, for
// times drawn from a few values (many equal), NaN among them, and any first key; also after single times change.
TEST(KeySearch, SummarisedSearchAnswersAsTheScanOverRandomTimes) {
  const auto scan = [](const std::vector<float>& times, float d, uint32_t first, uint32_t count) {
    int32_t key = -1;
    for (uint32_t i = first; i < count; ++i) {
      if (times[i] <= d) {
        key = static_cast<int32_t>(i);
      } else if (key >= 0) {
        break;
      }
    }
    return key;
  };
  const float values[] = {0.0f, 1.0f, 1.0f, 2.0f, 3.0f, kNaN, -kInf, kInf};
  std::mt19937 random(60);
  int mismatches = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<float> times(1 + random() % 300);
    // Mostly one value, so that long runs of equal times span blocks.
    const float common = values[random() % 8];
    for (float& t : times) t = random() % 4 == 0 ? values[random() % 8] : common;
    JEX_KeyTimeRuns runs;
    runs.Build(times);
    for (int change = 0; change < 2; ++change) {
      for (int query = 0; query < 20; ++query) {
        const float d = values[random() % 8] + (random() % 2 == 0 ? 0.5f : 0.0f);
        const uint32_t count = static_cast<uint32_t>(random() % (times.size() + 1));
        const uint32_t first = static_cast<uint32_t>(random() % (times.size() + 1));
        if (runs.LastOfRun(times, d, first, count) != scan(times, d, first, count)) ++mismatches;
      }
      const size_t index = random() % times.size();
      times[index] = values[random() % 8];
      runs.Update(times, index);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// A running director over a stepped channel that plays for ever, with marker tags (which only stop the step on
// their time) and tags that do not count.
std::shared_ptr<JEX_DirectorF> MakeTagged(const std::vector<JEX_DirectorTag>& tags,
                                          const std::shared_ptr<SteppedTarget>& target) {
  auto channel = std::make_shared<JEX_NonInterpolateChannel<int>>();
  channel->SetKeyCount(1);
  channel->SetComponentCount(1);
  channel->SetEndTime(100.0f);
  const int32_t value = 1;
  const float time = 0.0f;
  EXPECT_TRUE(channel->SetKeys(&value, sizeof value));
  EXPECT_TRUE(channel->SetKeyTimes(&time, sizeof time));
  channel->Bind(target, kValueField);
  channel->SetTarget(target->GetPropertyAddress(kValueField));
  auto director = std::make_shared<JEX_DirectorF>();
  EXPECT_TRUE(director->AddChannel(channel));
  for (const JEX_DirectorTag& tag : tags) director->AddTag(tag);
  director->UpdateLengthTree();
  return director;
}

// The step stops on the first counting tag beyond the current time in list order (the last, playing backward),
// whatever order the tag times are in; tags at or behind the current time, tags that do not act and tags of the
// other direction are passed over, and a NaN tag time is beyond every time.
TEST(KeySearch, DirectorStepsStopOnTheTagsTheListOrderGives) {
  using Type = JEX_TagType;
  using Dir = JEX_TagDirection;
  const auto tag = [](float time, Type type = Type::Marker, Dir direction = Dir::Both) {
    return JEX_DirectorTag("t", type, time, 0.0f, direction);
  };
  const struct {
    const char* what;
    std::vector<JEX_DirectorTag> tags;
    bool reverse;
    std::vector<float> times;  // after each one-second step from 0 (from 10 backward)
  } cases[] = {
      {"sorted", {tag(0.5f), tag(1.0f), tag(1.2f)}, false, {0.5f, 1.0f, 1.2f, 2.2f}},
      {"a smaller time after a larger one is never reached", {tag(0.5f), tag(0.2f), tag(3.0f)}, false,
       {0.5f, 1.5f, 2.5f, 3.0f}},
      {"a larger time first hides the ones after it", {tag(2.5f), tag(0.3f), tag(0.6f)}, false, {1.0f, 2.0f, 2.5f}},
      {"equal times: the step stands on them once", {tag(0.5f), tag(0.5f), tag(1.0f)}, false, {0.5f, 1.0f, 2.0f}},
      {"tags that do not act or face the other way", {tag(0.3f, static_cast<Type>(7)), tag(0.4f, Type::Marker,
       Dir::Reverse), tag(0.8f, Type::Marker, Dir::Forward)}, false, {0.8f, 1.8f}},
      {"a NaN time is reached at once and holds the time", {tag(kNaN), tag(0.5f)}, false, {kNaN, kNaN}},
      {"backward: the last tag behind the time", {tag(9.5f), tag(9.8f), tag(8.2f)}, true, {9.0f, 8.2f, 7.2f}},
      {"backward: the last tag first, then the one before it", {tag(8.5f), tag(9.2f)}, true, {9.2f, 8.5f, 7.5f}},
      {"backward: a smaller time last hides the ones before it", {tag(9.5f), tag(8.5f)}, true, {9.0f, 8.5f, 7.5f}},
      {"backward: forward-only tags are passed over", {tag(9.5f, Type::Marker, Dir::Forward), tag(8.5f,
       Type::Marker, Dir::Reverse)}, true, {9.0f, 8.5f, 7.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto target = std::make_shared<SteppedTarget>();
    auto director = MakeTagged(c.tags, target);
    director->SetReverse(c.reverse);
    if (c.reverse) {
      director->Show(10.0f, "*");
      director->Continue("*");
    } else {
      director->Start("*");
    }
    for (const float time : c.times) {
      director->Update(1.0f, nullptr);
      if (std::isnan(time)) {
        EXPECT_TRUE(std::isnan(director->GetTime()));
      } else {
        EXPECT_FLOAT_EQ(director->GetTime(), time);
      }
    }
  }
}

// Directors that all list one channel of many keys at 0 (and the last far on) step it every frame: each
// evaluation finds its key without reading the keys before it. The time is printed, not judged.
TEST(KeySearch, ManyDirectorsSharingOneChannelOfManyKeysStepQuickly) {
  constexpr size_t kDirectors = 2000;
  constexpr size_t kKeys = 200000;
  constexpr int kFrames = 3;
  auto target = std::make_shared<SteppedTarget>();
  auto channel = std::make_shared<JEX_NonInterpolateChannel<int>>();
  channel->SetKeyCount(kKeys);
  channel->SetComponentCount(1);
  channel->SetStartTime(0.0f);
  channel->SetEndTime(2e6f);
  const std::vector<int32_t> values(kKeys, 1);
  ASSERT_TRUE(channel->SetKeys(values.data(), static_cast<uint32_t>(values.size() * sizeof(int32_t))));
  const std::vector<float> times = FlatThenFar(kKeys);
  ASSERT_TRUE(channel->SetKeyTimes(times.data(), static_cast<uint32_t>(times.size() * sizeof(float))));
  channel->Bind(target, kValueField);
  channel->SetTarget(target->GetPropertyAddress(kValueField));

  std::vector<std::shared_ptr<JEX_DirectorF>> directors;
  for (size_t i = 0; i < kDirectors; ++i) {
    auto director = std::make_shared<JEX_DirectorF>();
    ASSERT_TRUE(director->AddChannel(channel));
    director->Start("*");
    directors.push_back(director);
  }
  const auto begin = std::chrono::steady_clock::now();
  for (int frame = 0; frame < kFrames; ++frame) {
    for (const auto& director : directors) director->Update(0.02f, nullptr);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  std::printf("%zu directors x %zu keys: %d frames in %.3f s (%.3f ms a frame)\n", kDirectors, kKeys, kFrames,
              seconds, seconds * 1000.0 / kFrames);
  for (const auto& director : directors) EXPECT_TRUE(director->IsActive());
  EXPECT_EQ(target->value, 1);
}

}  // namespace
