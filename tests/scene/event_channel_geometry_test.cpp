// Geometry channels: key arrays swapped into the geometry per key change, element sizes, refusal, detaching.
#include "scene/event_channel_geometry.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/scene/event_channel_fakes.h"

namespace {

using pomly_test::FloatBytes;
using pomly_test::Size;
using pomly_test::Words;

// Three keys of positions (key k: k + 1 vertices, every value 10 k), interval 1 s, from 0 to 2 s, one play.
std::shared_ptr<JEX_GeometryChannel> MakePositions() {
  auto channel = std::make_shared<JEX_GeometryChannel>();
  channel->SetKeyCount(3);
  channel->SetKeyInterval(1.0f);
  channel->SetEndTime(2.0f);
  channel->SetPostLoopCount(1);
  channel->SetPropertyCode(kEventPositions);
  // The lengths count vertices, not bytes: 1 + 2 + 3 = 6 vertices of three floats each, so
  // SetKeyData below needs 72 bytes.
  const std::vector<uint8_t> counts = Words({1, 2, 3});
  EXPECT_TRUE(channel->EventChannelSetKeyLengths(Size(counts), counts.data()));
  channel->AllocKeyData();
  std::vector<float> values;
  // Key 0 adds 3 floats of 0, key 1 adds 6 of 10 and key 2 adds 9 of 20, end to end in key order.
  for (int key = 0; key < 3; ++key) values.insert(values.end(), (key + 1) * 3, 10.0f * key);
  const std::vector<uint8_t> data = FloatBytes(values);
  EXPECT_TRUE(channel->SetKeyData(data.data(), Size(data)));
  return channel;
}

TEST(GeometryChannel, BindingShowsKeyZeroAndMarksTheGeometryChanged) {
  auto channel = MakePositions();
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  // Raised first, so the cleared mark expected below comes from binding.
  geometry->SetUploaded(true);
  channel->SetGeometry(geometry);
  EXPECT_EQ(geometry->GetFlag(), 1);
  EXPECT_FALSE(geometry->IsFlagClear());
  EXPECT_FALSE(geometry->IsUploaded());
  // Comparing addresses, not values, shows that the geometry points at the channel's own key array
  // and not at a copy.
  EXPECT_EQ(geometry->GetPositions().Data(), channel->GetFloatKeys()[0].get());
  EXPECT_EQ(geometry->GetPositions().Count(), 1u);

  channel->SetGeometry(nullptr);
  EXPECT_EQ(channel->GetGeometry(), nullptr);
}

TEST(GeometryChannel, SwapsArraysOncePerKeyChange) {
  auto channel = MakePositions();
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  channel->SetGeometry(geometry);
  // The steps run in order on one channel, so each starts from the key the previous one left.
  // Going from 1.5 s to 1.0 s stays on key 1 and must not swap, while 0.0 s goes back to key 0. At
  // 2.0 s the single play is over: Evaluate returns false but still shows key 2, and 7.0 s holds
  // it.
  const struct {
    float time;
    int32_t key;
    bool playing;
  } steps[] = {
      {0.5f, 0, true}, {1.5f, 1, true}, {1.0f, 1, true}, {0.0f, 0, true}, {2.0f, 2, false}, {7.0f, 2, false},
      // Before the start the track repeats for ever: -1 s shows 1 s.
      {-1.0f, 1, true},
  };
  for (const auto& s : steps) {
    // Raised again before each step, so a cleared mark afterwards belongs to this Evaluate and not
    // to an earlier one.
    geometry->SetUploaded(true);
    const int32_t before = channel->GetActiveKey();
    EXPECT_EQ(channel->Evaluate(s.time), s.playing) << "at " << s.time;
    EXPECT_EQ(channel->GetActiveKey(), s.key) << "at " << s.time;
    EXPECT_EQ(geometry->GetPositions().Data(), channel->GetFloatKeys()[s.key].get()) << "at " << s.time;
    EXPECT_EQ(geometry->GetPositions().Count(), static_cast<uint32_t>(s.key + 1));
    // Only a change has the renderer rebuild its buffers.
    EXPECT_EQ(geometry->IsUploaded(), before == s.key) << "at " << s.time;
  }
}

TEST(GeometryChannel, EachCodeTakesItsElementSizeAndRefusesShortData) {
  const struct {
    int32_t code;
    uint32_t elementBytes;
  } cases[] = {{kEventIndexData, 2}, {kEventPositions, 12}, {kEventTexCoords, 8}, {kEventNormals, 12}};
  for (const auto& c : cases) {
    auto channel = std::make_shared<JEX_GeometryChannel>();
    channel->SetKeyCount(2);
    channel->SetKeyInterval(1.0f);
    channel->SetEndTime(1.0f);
    channel->SetPropertyCode(c.code);
    // Two elements for key 0 and one for key 1 make the three in the data below: 6 bytes of
    // indices, 24 of texture coordinates, 36 of positions or normals.
    const std::vector<uint8_t> counts = Words({2, 1});
    ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(counts), counts.data()));
    channel->AllocKeyData();
    const std::vector<uint8_t> data(3 * c.elementBytes, 0x11);

    // One byte short refuses the whole load: no key is kept, not even key 0, whose own block would
    // fit.
    EXPECT_FALSE(channel->SetKeyData(data.data(), Size(data) - 1)) << c.code;
    EXPECT_TRUE(channel->GetIndexKeys().empty() && channel->GetFloatKeys().empty()) << c.code;

    // The same channel then takes the full data, so a refusal does not spoil it for a later call.
    ASSERT_TRUE(channel->SetKeyData(data.data(), Size(data))) << c.code;
    auto geometry = std::make_shared<JEX_GeometryFGL>();
    channel->SetGeometry(geometry);
    // With an interval of 1 s this time falls on key 1. It is also the end time, yet the result is
    // true because no number of plays is set, unlike in MakePositions.
    ASSERT_TRUE(channel->Evaluate(1.0f));
    switch (c.code) {
      case kEventIndexData:
        EXPECT_EQ(geometry->GetIndexData().Data(), channel->GetIndexKeys()[1].get());
        EXPECT_EQ(geometry->GetIndexData().Count(), 1u);
        // With every byte 0x11 the 16-bit value reads the same in either byte order.
        EXPECT_EQ(geometry->GetIndexData().Data()[0], 0x1111);
        break;
      case kEventPositions:
        EXPECT_EQ(geometry->GetPositions().Data(), channel->GetFloatKeys()[1].get());
        break;
      case kEventTexCoords:
        EXPECT_EQ(geometry->GetTexCoords().Data(), channel->GetFloatKeys()[1].get());
        EXPECT_EQ(geometry->GetTexCoords().Components(), 2u);
        break;
      case kEventNormals:
        EXPECT_EQ(geometry->GetNormals().Data(), channel->GetFloatKeys()[1].get());
        break;
    }
  }
}

TEST(GeometryChannel, OtherCodesCopyNothingButStillFollowTheKey) {
  auto channel = std::make_shared<JEX_GeometryChannel>();
  channel->SetKeyCount(2);
  channel->SetKeyInterval(1.0f);
  channel->SetEndTime(1.0f);
  channel->SetPropertyCode(42);
  const std::vector<uint8_t> counts = Words({1, 1});
  ASSERT_TRUE(channel->EventChannelSetKeyLengths(Size(counts), counts.data()));
  // Nothing is copied for this code, so a null source of zero bytes is enough although the lengths
  // promise two elements.
  EXPECT_TRUE(channel->SetKeyData(nullptr, 0));
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  channel->SetGeometry(geometry);
  geometry->SetUploaded(true);
  EXPECT_TRUE(channel->Evaluate(1.0f));
  EXPECT_EQ(channel->GetActiveKey(), 1);
  // The key change alone clears the mark, even with no array to swap.
  EXPECT_FALSE(geometry->IsUploaded());
}

TEST(GeometryChannel, UnusableTimingOrKeysDoNothing) {
  auto channel = MakePositions();
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  channel->SetGeometry(geometry);
  // Without an interval a time cannot be turned into a key. At 1 s per key, 1.5 s would have shown
  // key 1; now the geometry must stay as it was.
  channel->SetKeyInterval(0.0f);
  geometry->SetUploaded(true);
  EXPECT_FALSE(channel->Evaluate(1.5f));
  EXPECT_EQ(channel->GetActiveKey(), -1);
  EXPECT_TRUE(geometry->IsUploaded());

  // Key times are not a geometry channel's to keep.
  const std::vector<uint8_t> times = FloatBytes({0.0f, 1.0f, 2.0f});
  EXPECT_FALSE(channel->SetKeyTimes(times.data(), Size(times)));

  auto empty = std::make_shared<JEX_GeometryChannel>();
  // A geometry is bound here, so it is the lack of keys that makes Evaluate return false.
  empty->SetGeometry(std::make_shared<JEX_GeometryFGL>());
  EXPECT_FALSE(empty->Evaluate(0.5f));
}

TEST(GeometryChannel, DestroyingTheChannelTakesItsArrayOutOfTheGeometry) {
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  {
    // The channel lives only inside this block while the geometry outlives it, so the channel has
    // to withdraw its array as it goes.
    auto channel = MakePositions();
    channel->SetGeometry(geometry);
    ASSERT_TRUE(channel->Evaluate(1.5f));
  }
  EXPECT_EQ(geometry->GetPositions().Data(), nullptr);
  EXPECT_EQ(geometry->GetPositions().Count(), 0u);

  // An array the geometry took from elsewhere since stays.
  std::shared_ptr<const float[]> own = std::make_shared<float[]>(3);
  {
    auto channel = MakePositions();
    channel->SetGeometry(geometry);
    // This replaces the channel's array while the channel is still bound. Its destructor may clear
    // only an array that is still its own; clearing regardless would lose this one.
    geometry->SetPositions(own, 1);
  }
  EXPECT_EQ(geometry->GetPositions().Data(), own.get());
}

}  // namespace
