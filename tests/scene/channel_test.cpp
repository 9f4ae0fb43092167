// Value channels: evaluation of each track kind at key times, between keys and past the end; binding; key data.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scene/channel_interpolate.h"
#include "scene/channel_stepped.h"
#include "tests/scene/visit_recorder.h"

namespace {

// Property codes of the test target (the stepped rotation pair and the two next-key codes are real codes of the
// model, reused here so that the channels treat them as they would on their real targets).
constexpr int32_t kFloats = 1;
// Codes 1 to 4 pick the target's array by element type, so a test can offer a channel a field that
// fits or one that does not.
constexpr int32_t kInts = 2;
constexpr int32_t kUnsigneds = 3;
constexpr int32_t kBytes = 4;
// The same float array as kFloats but announced with one component, too narrow for a track of
// three.
constexpr int32_t kOneFloat = 5;
// Answers with the same address as kFloats. The code alone makes an interpolating float channel
// hold its key instead of blending.
constexpr int32_t kSteppedRotation = 49;
// Likewise the same field as kUnsigneds, but with this code the channel shows the key after the
// current time.
constexpr int32_t kNextKeyUnsigned = 67;

// Stands in for a scene object: one array per element type, reached through property codes, and a
// single change mark shared by them all. The addresses point into the object, so it has to outlive
// the evaluations of a channel bound to it.
class ChannelTestTarget final : public JEX_Base {
 public:
  JEX_TokenType GetType() const override { return JEX_TokenType::NONE; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override {
    switch (code) {
      case kFloats:
      case kSteppedRotation:
        return {floats, 3, &changed};
      case kInts:
        return {ints, 3, &changed};
      case kUnsigneds:
      case kNextKeyUnsigned:
        return {unsigneds, 3, &changed};
      case kBytes:
        return {bytes, 3, &changed};
      case kOneFloat:
        return {floats, 1, &changed};
      default:
        // An empty address has no field, and BindTo then leaves the channel without a place to
        // write.
        return {};
    }
  }

  float floats[3] = {};
  int32_t ints[3] = {};
  uint32_t unsigneds[3] = {};
  uint8_t bytes[3] = {};
  // Raised by channels through the address and lowered by the tests, which play the part of the
  // object that consumes the value.
  uint8_t changed = 0;
};

// By default three keys lie one second apart and fill the range from 0 to 2 s exactly. A post loop
// count of 0 repeats without end, and a count of N finishes after N plays; with swing a play is
// the way there and back.
struct Timing {
  uint32_t keys = 3;
  uint32_t components = 1;
  float interval = 1.0f;
  float start = 0.0f;
  float end = 2.0f;
  uint32_t postLoops = 0;
  bool postSwing = false;
  uint32_t preLoops = 0;
  bool preSwing = false;
};

// Has to run before SetKeys, which checks the block against the key count, the component count,
// the interval and the length set here.
void ApplyTiming(JEX_ChannelBase& channel, const Timing& timing) {
  channel.SetComponentCount(timing.components);
  channel.SetKeyCount(timing.keys);
  channel.SetKeyInterval(timing.interval);
  channel.SetStartTime(timing.start);
  channel.SetEndTime(timing.end);
  channel.SetPreLoopCount(timing.preLoops);
  channel.SetPreSwing(timing.preSwing ? 1 : 0);
  channel.SetPostLoopCount(timing.postLoops);
  channel.SetPostSwing(timing.postSwing ? 1 : 0);
}

// Binds the way scene assembly does: the target, then the field and change mark its property code answers.
void BindTo(JEX_ChannelBase& channel, const std::shared_ptr<ChannelTestTarget>& target, int32_t code) {
  // The code is handed over as well as the address, since two codes with the same address can ask
  // for different blending.
  channel.Bind(target, code);
  const JEX_PropertyAddress address = target->GetPropertyAddress(code);
  if (address.HasField()) {
    channel.SetTarget(address);
    channel.SetChangeFlagAddress(address.ChangeMark());
  }
}

template <typename Channel, typename Value>
std::shared_ptr<Channel> MakeTrack(const Timing& timing, const std::vector<Value>& keys) {
  auto channel = std::make_shared<Channel>();
  ApplyTiming(*channel, timing);
  // The size is given in bytes, as for a block from a file. EXPECT is used because the fatal
  // ASSERT macros cannot stand in a function that returns a value.
  EXPECT_TRUE(channel->SetKeys(keys.data(), static_cast<uint32_t>(keys.size() * sizeof(Value))));
  return channel;
}

template <typename T>
std::shared_ptr<JEX_NonInterpolateChannel<T>> MakeStepped(const Timing& timing,
                                                          const std::vector<typename JEX_NonInterpolateChannel<T>::Value>& keys,
                                                          const std::vector<float>& times) {
  // Values go in first and times second. A refused time block would drop the values too, so both
  // calls have to succeed for a usable track.
  auto channel = MakeTrack<JEX_NonInterpolateChannel<T>>(timing, keys);
  EXPECT_TRUE(channel->SetKeyTimes(times.data(), static_cast<uint32_t>(times.size() * sizeof(float))));
  return channel;
}

// One step of a table: the time asked for, the value that must be in the field afterwards, and
// whether Evaluate still reports the track as running.
struct EvalCase {
  const char* what;
  float time;
  float expected;
  bool playing;
};

// Keys 0, 10, 20 one second apart from 0 to 2 s.
void CheckFloatTrack(const Timing& timing, const std::vector<EvalCase>& cases) {
  auto target = std::make_shared<ChannelTestTarget>();
  auto channel = MakeTrack<JEX_InterpolateChannel<float>>(timing, std::vector<float>{0.0f, 10.0f, 20.0f});
  BindTo(*channel, target, kOneFloat);
  for (const EvalCase& c : cases) {
    // No case expects -1, so a call that writes nothing fails, also for the times after the track
    // has finished.
    target->floats[0] = -1.0f;
    EXPECT_EQ(channel->Evaluate(c.time), c.playing) << c.what;
    EXPECT_NEAR(target->floats[0], c.expected, 1e-3f) << c.what;
  }
}

// At 0.5 s the channel is halfway from key 0 to key 1 and blends 0 + 0.5 x 10 = 5. Once the single
// play is over it still writes the last key on every call and returns false.
TEST(FloatChannel, OnePlayAtKeysBetweenKeysAndPastTheEnd) {
  Timing timing;
  timing.postLoops = 1;
  CheckFloatTrack(timing, {
                              {"first key", 0.0f, 0.0f, true},
                              {"between keys", 0.5f, 5.0f, true},
                              {"on a key", 1.0f, 10.0f, true},
                              {"a hair before a key stands on it", 0.99995f, 10.0f, true},
                              {"last interval", 1.5f, 15.0f, true},
                              {"a hair before the last key stands on it", 1.99995f, 20.0f, true},
                              {"the end shows the last key and finishes", 2.0f, 20.0f, false},
                              {"past the end", 3.0f, 20.0f, false},
                              {"negative times show the value at 0", -1.5f, 0.0f, true},
                          });
}

// 2.5 s folds to 0.5 s and 40.75 s to 0.75 s after 20 whole lengths, which gives 7.5. Exactly 2 s
// is not folded to 0, or the last key would never be seen.
TEST(FloatChannel, RepeatingTrackShowsItsLastKeyAtTheEnd) {
  CheckFloatTrack(Timing{}, {
                                {"the end", 2.0f, 20.0f, true},
                                {"next loop", 2.5f, 5.0f, true},
                                {"far later", 40.75f, 7.5f, true},
                            });
}

// The one play lasts 4 s here. At 3.5 s the track is 1.5 s into its way back, so it reads the keys
// at 2 - 1.5 = 0.5 s and shows 5. It comes to rest on key 0, where the way back ends.
TEST(FloatChannel, PingPongEndsOnTheFirstKey) {
  Timing timing;
  timing.postLoops = 1;
  timing.postSwing = true;
  CheckFloatTrack(timing, {
                              {"mirrored pass", 3.0f, 10.0f, true},
                              {"mirrored pass, later", 3.5f, 5.0f, true},
                              {"round trip over", 4.0f, 0.0f, false},
                              {"long after", 9.0f, 0.0f, false},
                          });
}

// The last key stands at 2 s. It is held while less than one more interval has passed, and from 3
// s on the track counts as finished, although its range runs to 3.5 s and the loop count would
// repeat it.
TEST(FloatChannel, EndBeyondTheLastKeyHoldsItThenFinishes) {
  Timing timing;
  timing.end = 3.5f;
  CheckFloatTrack(timing, {
                              {"between last key and one interval later", 2.5f, 20.0f, true},
                              {"a whole interval beyond the last key", 3.25f, 20.0f, false},
                          });
}

// With one key there is nothing to play: the value is written at every time, before the start too,
// and the result is false even though the loop count stands for endless repeating.
TEST(FloatChannel, SingleKeyShowsItAndHasFinished) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.keys = 1;
  timing.interval = 0.0f;  // a constant track needs neither interval nor length
  timing.end = 0.0f;
  auto channel = MakeTrack<JEX_InterpolateChannel<float>>(timing, std::vector<float>{7.0f});
  BindTo(*channel, target, kOneFloat);
  for (float time : {-1.0f, 0.0f, 0.5f, 100.0f}) {
    target->floats[0] = 0.0f;
    EXPECT_FALSE(channel->Evaluate(time));
    EXPECT_FLOAT_EQ(target->floats[0], 7.0f);
  }
}

TEST(FloatChannel, VectorKeysAndTheSteppedRotationPair) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.keys = 2;
  timing.components = 3;
  timing.end = 1.0f;
  // Keys are stored one after another with their components together: key 0 is (0, 10, 100) and
  // key 1 is (2, 20, 200). At 0.25 s this blends to (0.5, 12.5, 125).
  const std::vector<float> keys{0.0f, 10.0f, 100.0f, 2.0f, 20.0f, 200.0f};
  auto blended = MakeTrack<JEX_InterpolateChannel<float>>(timing, keys);
  BindTo(*blended, target, kFloats);
  EXPECT_TRUE(blended->Evaluate(0.25f));
  EXPECT_FLOAT_EQ(target->floats[0], 0.5f);
  EXPECT_FLOAT_EQ(target->floats[1], 12.5f);
  EXPECT_FLOAT_EQ(target->floats[2], 125.0f);

  auto stepped = MakeTrack<JEX_InterpolateChannel<float>>(timing, keys);
  BindTo(*stepped, target, kSteppedRotation);
  // Three quarters of the way to key 1 the field still shows key 0, where blending would give
  // 17.5. The step comes at the key's own time.
  EXPECT_TRUE(stepped->Evaluate(0.75f));
  EXPECT_FLOAT_EQ(target->floats[1], 10.0f);
  EXPECT_TRUE(stepped->Evaluate(1.0f));
  EXPECT_FLOAT_EQ(target->floats[1], 20.0f);
}

// Integer tracks blend and then cut off the fraction, so the results can be compared exactly. They
// also differ from float tracks before the start: -0.25 s is folded to 1.75 s instead of being
// held at 0.
TEST(IntChannel, AtKeysBetweenKeysAndPastTheEnd) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.postLoops = 1;
  auto channel = MakeTrack<JEX_InterpolateChannel<int>>(timing, std::vector<int>{0, 10, -20});
  BindTo(*channel, target, kInts);
  struct Case {
    float time;
    int expected;
    bool playing;
  };
  const Case cases[] = {
      {0.0f, 0, true},     {0.55f, 5, true},  // 5.5 truncated
      {1.0f, 10, true},    {1.25f, 2, true},  // 10 + 0.25 x (-30) = 2.5, truncated toward zero
      {1.75f, -12, true},  // -12.5 truncated toward zero
      {2.0f, -20, false},  {5.0f, -20, false},
      // Negative times are folded like any other: 0.25 s before the start is 1.75 s into the range.
      {-0.25f, -12, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel->Evaluate(c.time), c.playing) << c.time;
    EXPECT_EQ(target->ints[0], c.expected) << c.time;
  }
}

// The plays of a track that starts later are over at start + N x length, as for the float track; a finish at
// end x N would keep it "playing" on its held end for another two seconds here.
TEST(IntChannel, PlaysOfAnOffsetTrackEndWhereTheFoldHoldsTheEnd) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.start = 2.0f;
  timing.end = 4.0f;
  timing.postLoops = 2;
  auto channel = MakeTrack<JEX_InterpolateChannel<int>>(timing, std::vector<int>{0, 10, 20});
  BindTo(*channel, target, kInts);
  // Two plays of 2 s starting at 2 s end at 2 + 2 x 2 = 6 s. At 5 s, 3 s have passed since the
  // start, which is 1 s into the second play and so on the middle key.
  EXPECT_TRUE(channel->Evaluate(5.0f));  // second play, 1 s in
  EXPECT_EQ(target->ints[0], 10);
  EXPECT_TRUE(channel->Evaluate(5.875f));
  EXPECT_FALSE(channel->Evaluate(6.0f));
  EXPECT_EQ(target->ints[0], 20);
  EXPECT_FALSE(channel->Evaluate(7.0f));

  // Key times are on the same clock as the start and end times, not counted from the start, hence
  // 2 to 4 and not 0 to 2.
  auto stepped = MakeStepped<int>(timing, {1, 2, 3}, {2.0f, 3.0f, 4.0f});
  BindTo(*stepped, target, kInts);
  EXPECT_TRUE(stepped->Evaluate(5.875f));
  EXPECT_FALSE(stepped->Evaluate(6.0f));
  EXPECT_EQ(target->ints[0], 3);
}

TEST(UnsignedChannel, FallingBlendAndNextKeyProperties) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.keys = 2;
  timing.end = 1.0f;
  auto falling = MakeTrack<JEX_InterpolateChannel<unsigned>>(timing, std::vector<unsigned>{10u, 0u});
  BindTo(*falling, target, kUnsigneds);
  // From 10 down to 0 the unsigned difference would wrap to over four billion, so the blend must
  // treat the step as negative to arrive at 5.
  EXPECT_TRUE(falling->Evaluate(0.5f));
  EXPECT_EQ(target->unsigneds[0], 5u);

  // Values beyond float precision blend exactly.
  auto wide = MakeTrack<JEX_InterpolateChannel<unsigned>>(timing, std::vector<unsigned>{0xFFFFFF00u, 0xFFFFFFFEu});
  BindTo(*wide, target, kUnsigneds);
  EXPECT_TRUE(wide->Evaluate(0.5f));
  // Half of the distance 0xFE is 0x7F, added to 0xFFFFFF00. Floats of this size lie 256 apart and
  // could not hold the result.
  EXPECT_EQ(target->unsigneds[0], 0xFFFFFF7Fu);

  auto nextKey = MakeTrack<JEX_InterpolateChannel<unsigned>>(timing, std::vector<unsigned>{10u, 0x11223344u});
  BindTo(*nextKey, target, kNextKeyUnsigned);
  // At a quarter of the interval neither key 0 nor a blend appears but key 1 whole. A mix would
  // make no sense for a value like this, whose bytes are separate parts.
  EXPECT_TRUE(nextKey->Evaluate(0.25f));
  EXPECT_EQ(target->unsigneds[0], 0x11223344u);
}

TEST(SteppedChannel, IntTrackAtKeyTimesBetweenThemAndPastTheEnd) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.components = 3;
  timing.postLoops = 1;
  // A stepped track has one value per key whatever its component count, so three values are enough
  // for three keys. The channel copies the value into all three components of the field.
  auto channel = MakeStepped<int>(timing, {1, 2, 3}, {0.25f, 0.5f, 1.5f});
  BindTo(*channel, target, kInts);
  struct Case {
    float time;
    int expected;
    bool playing;
  };
  // The key shown is the last one whose time has been reached: at 1.0 s that is the key at 0.5 s.
  // The uneven key times show that the interval plays no part in the choice.
  const Case cases[] = {
      {0.0f, 1, true},  // before the first key time: key 0
      {0.5f, 2, true},  // exactly at a key time: that key
      {1.0f, 2, true},  {1.5f, 3, true},  {1.75f, 3, true},
      {2.0f, 3, false}, {9.0f, 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(channel->Evaluate(c.time), c.playing) << c.time;
    for (int32_t value : target->ints) EXPECT_EQ(value, c.expected) << c.time;
  }
}

TEST(SteppedChannel, BoolTrackWritesBytesAndEndsOnKeyZeroWithSwing) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.postLoops = 1;
  timing.postSwing = true;
  // Any non-zero byte of the file is true.
  auto channel = MakeStepped<bool>(timing, {0, 5, 0}, {0.0f, 1.0f, 2.0f});
  BindTo(*channel, target, kBytes);
  // The file's byte 5 must arrive as 1, so targets see a normalised truth value and not the raw
  // byte.
  EXPECT_TRUE(channel->Evaluate(1.0f));
  EXPECT_EQ(target->bytes[0], 1);
  EXPECT_TRUE(channel->Evaluate(3.0f));  // mirrored pass back at 1 s
  EXPECT_EQ(target->bytes[0], 1);
  // There and back takes 4 s, and the rest position is key 0, not the last key.
  EXPECT_FALSE(channel->Evaluate(4.0f));
  EXPECT_EQ(target->bytes[0], 0);
}

// The mark tells the target to rebuild what depends on the field, as JEX_Camera does with its
// matrices. Raising it for an unchanged value would cost that rebuild in every frame.
TEST(ChannelBinding, ChangeFlagRisesOnlyOnAChange) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  auto channel = MakeTrack<JEX_InterpolateChannel<float>>(timing, std::vector<float>{0.0f, 10.0f, 20.0f});
  BindTo(*channel, target, kOneFloat);
  channel->Evaluate(0.5f);
  EXPECT_EQ(target->changed, 1);
  target->changed = 0;  // as the target does once it has used the value
  channel->Evaluate(0.5f);
  // The same time gives the same 5, so the channel finds the value already in place and leaves the
  // mark down.
  EXPECT_EQ(target->changed, 0);
  channel->Evaluate(0.75f);
  EXPECT_EQ(target->changed, 1);
  EXPECT_EQ(channel->GetTarget(), target);
  EXPECT_EQ(channel->GetPropertyCode(), kOneFloat);
}

// A field of another element type, or with fewer values than the channel's components, leaves it unbound.
TEST(ChannelBinding, UnfitFieldLeavesTheChannelUnbound) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  timing.components = 3;
  // Three keys of three components, so the key block itself is accepted and the binding is the one
  // thing that can fail.
  const std::vector<float> keys(9, 4.0f);
  auto narrow = MakeTrack<JEX_InterpolateChannel<float>>(timing, keys);
  BindTo(*narrow, target, kOneFloat);
  auto wrongType = MakeTrack<JEX_InterpolateChannel<float>>(timing, keys);
  BindTo(*wrongType, target, kInts);
  auto unknown = MakeTrack<JEX_InterpolateChannel<float>>(timing, keys);
  BindTo(*unknown, target, 77);
  // An unbound channel reports false, the same answer as for a finished one, so a caller cannot
  // tell the two apart by the result.
  for (auto* channel : {narrow.get(), wrongType.get(), unknown.get()}) EXPECT_FALSE(channel->Evaluate(0.5f));
  EXPECT_FLOAT_EQ(target->floats[0], 0.0f);
  EXPECT_EQ(target->ints[0], 0);
  EXPECT_EQ(target->changed, 0);

  timing.components = 1;
  // Stepped bool tracks write single bytes and need a byte field. The component count is 1 here,
  // so the element type is the sole reason for the refusal.
  auto boolOnInts = MakeStepped<bool>(timing, {1, 1, 1}, {0.0f, 1.0f, 2.0f});
  BindTo(*boolOnInts, target, kInts);
  EXPECT_FALSE(boolOnInts->Evaluate(0.5f));
  EXPECT_EQ(target->ints[0], 0);
}

// ---- Key data from the file ----

struct RefusalCase {
  const char* what;
  Timing timing;
  uint32_t values;
};

Timing With(uint32_t keys, uint32_t components, float interval, float start, float end) {
  Timing timing;
  timing.keys = keys;
  timing.components = components;
  timing.interval = interval;
  timing.start = start;
  timing.end = end;
  return timing;
}

TEST(ChannelKeyData, UnfitKeyBlocksAreRefusedAndNothingIsEverWritten) {
  // Apart from the fault its name tells, a row is meant to be in order: with four components, for
  // instance, 2 x 4 = 8 values are really there, so the refusal comes from the limit of three
  // components. The short block needs 3 x 3 = 9 values and has 8.
  const RefusalCase cases[] = {
      {"four components", With(2, 4, 1, 0, 1), 8},
      {"no components", With(2, 0, 1, 0, 1), 8},
      {"block shorter than keys x components", With(3, 3, 1, 0, 2), 8},
      {"key count far beyond the block", With(0xFFFFFFFFu, 3, 1, 0, 2), 9},
      {"zero interval", With(3, 1, 0, 0, 2), 3},
      {"negative interval", With(3, 1, -1, 0, 2), 3},
      {"zero length", With(3, 1, 1, 2, 2), 3},
      {"end before start", With(3, 1, 1, 2, 0), 3},
  };
  for (const RefusalCase& c : cases) {
    auto target = std::make_shared<ChannelTestTarget>();
    auto channel = std::make_shared<JEX_InterpolateChannel<float>>();
    ApplyTiming(*channel, c.timing);
    const std::vector<float> keys(c.values, 3.0f);
    EXPECT_FALSE(channel->SetKeys(keys.data(), static_cast<uint32_t>(keys.size() * sizeof(float)))) << c.what;
    // A refusal leaves no keys behind, so a later Evaluate has nothing half-loaded to work with.
    EXPECT_TRUE(channel->GetKeys().empty()) << c.what;
    BindTo(*channel, target, kFloats);
    for (float time : {0.0f, 0.5f, 1.0f, 5.0f}) EXPECT_FALSE(channel->Evaluate(time)) << c.what;
    EXPECT_FLOAT_EQ(target->floats[0], 0.0f) << c.what;
  }
}

TEST(ChannelKeyData, SteppedTracksRefuseShortValueOrTimeBlocks) {
  Timing timing;
  auto channel = std::make_shared<JEX_NonInterpolateChannel<int>>();
  ApplyTiming(*channel, timing);
  const int32_t values[3] = {1, 2, 3};
  const float times[3] = {0.0f, 1.0f, 2.0f};
  // Three keys need three values, and two are offered.
  EXPECT_FALSE(channel->SetKeys(values, 2 * sizeof(int32_t)));
  EXPECT_TRUE(channel->GetKeys().empty());

  EXPECT_TRUE(channel->SetKeys(values, sizeof(values)));
  EXPECT_FALSE(channel->SetKeyTimes(times, 2 * sizeof(float)));
  EXPECT_TRUE(channel->GetKeys().empty()) << "a refused block drops the whole track";
  EXPECT_TRUE(channel->GetKeyTimes().empty());

  // Bytes beyond whole values are ignored.
  uint8_t raw[sizeof(values) + 3] = {};
  // The block is 15 bytes long: three whole integers and three bytes over, which are not enough
  // for a fourth.
  std::memcpy(raw, values, sizeof(values));
  EXPECT_TRUE(channel->SetKeys(raw, sizeof(raw)));
  EXPECT_EQ(channel->GetKeys().size(), 3u);

  auto flat = std::make_shared<JEX_NonInterpolateChannel<bool>>();
  // Start and end are both 1, so the range has no length. A single key may have that, as the
  // constant float track does, but three keys may not.
  ApplyTiming(*flat, With(3, 1, 1, 1, 1));
  const uint8_t bytes[3] = {1, 0, 1};
  EXPECT_FALSE(flat->SetKeys(bytes, sizeof(bytes))) << "several keys need a length to fold into";
}

// The timing may change after the keys were accepted; evaluation checks again and never reads past them.
TEST(ChannelKeyData, TimingChangedAfterTheKeysIsNotReadPastThem) {
  auto target = std::make_shared<ChannelTestTarget>();
  Timing timing;
  auto channel = MakeTrack<JEX_InterpolateChannel<float>>(timing, std::vector<float>{0.0f, 10.0f, 20.0f});
  BindTo(*channel, target, kFloats);
  // Only three keys are stored, so trusting the new count would let the channel read beyond them.
  channel->SetKeyCount(50);
  EXPECT_FALSE(channel->Evaluate(1.5f));
  // The count is put right again first, so the second refusal is due to the zero interval, which
  // could not be divided by.
  channel->SetKeyCount(3);
  channel->SetKeyInterval(0.0f);
  EXPECT_FALSE(channel->Evaluate(1.5f));
  EXPECT_FLOAT_EQ(target->floats[0], 0.0f);

  auto stepped = MakeStepped<int>(timing, {1, 2, 3}, {0.0f, 1.0f, 2.0f});
  BindTo(*stepped, target, kInts);
  stepped->SetKeyCount(4);
  EXPECT_FALSE(stepped->Evaluate(1.5f));
  EXPECT_EQ(target->ints[0], 0);
}

TEST(ChannelKeyData, SingleKeysAndIndexedSetters) {
  Timing timing;
  timing.components = 2;
  // Built for 3 keys of 2 components, the channel starts with six zeros, so single keys can be set
  // without a block.
  auto channel = std::make_shared<JEX_InterpolateChannel<int>>(3, 2);
  ApplyTiming(*channel, timing);
  const int32_t key[2] = {7, 8};
  // Key 2 covers the values 2 x 2 = 4 and 5. Key 3 would start at 6, just past the end, and is
  // refused.
  EXPECT_TRUE(channel->SetKey(2, key));
  EXPECT_FALSE(channel->SetKey(3, key));
  EXPECT_EQ(channel->GetKeys(), (std::vector<int>{0, 0, 0, 0, 7, 8}));
  EXPECT_FALSE(channel->SetKeyTime(0, nullptr));

  auto stepped = MakeStepped<int>(Timing{}, {1, 2, 3}, {0.0f, 1.0f, 2.0f});
  const float time = 1.5f;
  EXPECT_TRUE(stepped->SetKeyTime(1, &time));
  // Valid indices run from 0 to 2 here too; a refused time leaves the list as it was.
  EXPECT_FALSE(stepped->SetKeyTime(3, &time));
  EXPECT_FLOAT_EQ(stepped->GetKeyTimes()[1], 1.5f);
}

TEST(ChannelKeyData, BuiltTracksAllocateOnlyWhatTheyCanEvaluate) {
  EXPECT_EQ(JEX_InterpolateChannel<float>(4, 2).GetKeys().size(), 8u);
  EXPECT_TRUE(JEX_InterpolateChannel<float>(0, 3).GetKeys().empty());
  // 2^30 values of four bytes are 2^32 bytes, one more than a 32-bit size can express, so the
  // constructor must not allocate from a wrapped product.
  EXPECT_TRUE(JEX_InterpolateChannel<float>(1u << 29, 2).GetKeys().empty());  // 2^30 values
  // Four components are over the limit that SetKeys applies as well, so no storage is made for a
  // track that could not be evaluated.
  EXPECT_TRUE(JEX_InterpolateChannel<int>(4, 4).GetKeys().empty());
}

TEST(ChannelTypes, CodesAndVisitorSlots) {
  pomly_test::VisitRecorder recorder;
  // The order matters: the expected types and slots below are listed in the same sequence.
  std::vector<std::shared_ptr<JEX_ChannelBase>> channels{
      std::make_shared<JEX_NonInterpolateChannel<bool>>(), std::make_shared<JEX_InterpolateChannel<float>>(),
      std::make_shared<JEX_InterpolateChannel<int>>(), std::make_shared<JEX_InterpolateChannel<unsigned>>(),
      std::make_shared<JEX_NonInterpolateChannel<int>>()};
  std::vector<JEX_TokenType> types;
  for (const auto& channel : channels) {
    types.push_back(channel->GetType());
    channel->Accept(recorder);
  }
  EXPECT_EQ(types, (std::vector<JEX_TokenType>{JEX_TokenType::BOOLCHANNEL, JEX_TokenType::FLOATCHANNEL,
                                               JEX_TokenType::INTCHANNEL, JEX_TokenType::UNSIGNEDINTCHANNEL,
                                               JEX_TokenType::INTCHANNELNOINTERPOLATION}));
  // Five different slots show that stepped and interpolating tracks of the same element type reach
  // different visitor methods, 17 and 16 for int.
  EXPECT_EQ(recorder.slots, (std::vector<int>{18, 15, 16, 22, 17}));
  for (size_t i = 0; i < channels.size(); ++i) EXPECT_EQ(recorder.objects[i], channels[i].get());
}

}  // namespace
