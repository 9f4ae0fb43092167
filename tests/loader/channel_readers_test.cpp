// Channel record readers: the header, value and stepped tracks, the four event channels, and records whose
// blocks do not fit or disagree with the key count.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "scene/channel_interpolate.h"
#include "scene/channel_stepped.h"
#include "scene/clip.h"
#include "scene/event_channel_action.h"
#include "scene/event_channel_clip.h"
#include "scene/event_channel_command.h"
#include "scene/event_channel_geometry.h"
#include "tests/loader/payload_builder.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

// Values of one channel record header. The defaults describe two keys of one component, so a test
// that leaves them alone has to append two values, and a test with other counts changes the fields
// before it builds.
struct Header {
  uint32_t components = 1;
  uint32_t keys = 2;
  float interval = 1.0f;
  float start = 0.0f;
  float end = 1.0f;
  uint32_t preLoops = 1;
  uint8_t preSwing = 0;
  uint32_t postLoops = 1;
  uint8_t postSwing = 0;
  uint32_t target = 500;
  uint32_t code = 6;

  // Writes the fields packed, in the order the readers take them, and returns a fresh builder on
  // every call. One header can therefore start several records, with the blocks of each channel
  // type appended behind it.
  PayloadBuilder Build() const {
    PayloadBuilder p;
    p.U32(components).U32(keys).F32(interval).F32(start).F32(end).U32(preLoops).U8(preSwing);
    p.U32(postLoops).U8(postSwing).U32(target).U32(code);
    return p;
  }
};

// Turns a string into its bare bytes, with neither a count nor a terminator; ByteBlock or a
// preceding I32 supplies the count.
std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class ChannelReaderTest : public ReaderTest {};

TEST_F(ChannelReaderTest, HeaderFieldsAndKeysOfAFloatTrack) {
  Header h;
  h.components = 1;
  h.keys = 3;
  h.interval = 0.5f;
  h.start = 1.0f;
  h.end = 2.0f;
  h.preLoops = 2;
  h.preSwing = 1;
  h.postLoops = 3;
  h.postSwing = 1;
  // Nine four-byte fields and two single swing bytes give 36 + 2 = 38. Any padding or a field of
  // another width would shift the blocks that follow.
  ASSERT_EQ(h.Build().Size(), 38u);
  auto channel = DispatchAs<JEX_InterpolateChannel<float>>(
      T::FLOATCHANNEL, h.Build().FloatBlock({0.25f, 0.5f, 1.0f}).Bytes());
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetComponentCount(), 1u);
  EXPECT_EQ(channel->GetKeyCount(), 3u);
  EXPECT_FLOAT_EQ(channel->GetKeyInterval(), 0.5f);
  EXPECT_FLOAT_EQ(channel->GetStartTime(), 1.0f);
  EXPECT_FLOAT_EQ(channel->GetEndTime(), 2.0f);
  EXPECT_EQ(channel->GetPreLoopCount(), 2u);
  EXPECT_EQ(channel->GetPreSwing(), 1);
  EXPECT_EQ(channel->GetPostLoopCount(), 3u);
  EXPECT_EQ(channel->GetPostSwing(), 1);
  EXPECT_EQ(channel->GetTargetId(), 500u);
  EXPECT_EQ(channel->GetPropertyCode(), 6);
  EXPECT_EQ(channel->GetKeys(), (std::vector<float>{0.25f, 0.5f, 1.0f}));
  // The dispatcher keeps every channel for binding.
  ASSERT_EQ(Context().Channels().size(), 1u);
  // Compares pointers, so the list has to hold the very object that was returned, not an equal
  // copy.
  EXPECT_EQ(Context().Channels()[0], channel);
}

// Target and code count as a pair: if either is 0, both read back as 0. With target 500 and code 0
// the channel keeps no target, although the record names one, and it is still built.
TEST_F(ChannelReaderTest, BindingIsTakenOnlyWithBothTargetAndCode) {
  const struct {
    uint32_t target, code;
    uint32_t keptTarget;
    int32_t keptCode;
  } cases[] = {{500, 6, 500, 6}, {0, 6, 0, 0}, {500, 0, 0, 0}};
  for (const auto& c : cases) {
    Header h;
    h.target = c.target;
    h.code = c.code;
    auto channel = DispatchAs<JEX_ChannelBase>(T::FLOATCHANNEL, h.Build().FloatBlock({1, 2}).Bytes());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetTargetId(), c.keptTarget) << c.target << "/" << c.code;
    EXPECT_EQ(channel->GetPropertyCode(), c.keptCode) << c.target << "/" << c.code;
  }
}

TEST_F(ChannelReaderTest, ValueBlockKeepsWholeValuesAndSkipsTheRemainder) {
  // Ten bytes hold two floats; the two left over belong to the block and are passed over with it.
  PayloadBuilder p = Header().Build();
  // A value block starts with its size in bytes, not in values: 10 covers two four-byte floats and
  // two spare bytes.
  p.I32(10).F32(3.0f).F32(4.0f).U16(0xFFFF);
  uint64_t end = 0;
  // Calls the reader directly instead of through the dispatcher, because the position where it
  // stopped is needed below.
  auto object = Run(LoadFloatChannel, p.Bytes(), &end);
  auto channel = std::dynamic_pointer_cast<JEX_InterpolateChannel<float>>(object);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetKeys(), (std::vector<float>{3.0f, 4.0f}));
  // The reader has to advance by the announced size. Stopping after the last whole float would
  // leave it two bytes short, and a block behind this one would be read from the wrong place.
  EXPECT_EQ(end, p.Size());
}

TEST_F(ChannelReaderTest, IntegerAndSteppedTracks) {
  // The same bits are read once as signed and once as unsigned: 0xFFFFFFFF becomes -1 here and
  // stays 4294967295 in the next track.
  auto ints = DispatchAs<JEX_InterpolateChannel<int>>(T::INTCHANNEL, Header().Build().U32Block({0xFFFFFFFFu, 7}).Bytes());
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->GetKeys(), (std::vector<int>{-1, 7}));

  auto uints = DispatchAs<JEX_InterpolateChannel<unsigned>>(T::UNSIGNEDINTCHANNEL,
                                                            Header().Build().U32Block({0xFFFFFFFFu, 7}).Bytes());
  ASSERT_NE(uints, nullptr);
  EXPECT_EQ(uints->GetKeys(), (std::vector<unsigned>{0xFFFFFFFFu, 7}));

  // A stepped track carries a second block with one time per key behind its values, whereas the
  // interpolated tracks above have only the value block and take their spacing from the header's
  // interval.
  auto stepped = DispatchAs<JEX_NonInterpolateChannel<int>>(
      T::INTCHANNELNOINTERPOLATION, Header().Build().U32Block({5, 0xFFFFFFFEu}).FloatBlock({0.0f, 0.75f}).Bytes());
  ASSERT_NE(stepped, nullptr);
  EXPECT_EQ(stepped->GetKeys(), (std::vector<int32_t>{5, -2}));
  EXPECT_EQ(stepped->GetKeyTimes(), (std::vector<float>{0.0f, 0.75f}));

  // Bool values are single bytes, their times four-byte floats.
  Header three;
  three.keys = 3;
  auto bools = DispatchAs<JEX_NonInterpolateChannel<bool>>(
      T::BOOLCHANNEL, three.Build().ByteBlock({1, 0, 5}).FloatBlock({0.0f, 0.25f, 0.5f}).Bytes());
  ASSERT_NE(bools, nullptr);
  // Any nonzero byte is stored as 1, so the 5 in the record comes back as 1.
  EXPECT_EQ(bools->GetKeys(), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(bools->GetKeyTimes(), (std::vector<float>{0.0f, 0.25f, 0.5f}));
  EXPECT_FALSE(Wiped());
}

TEST_F(ChannelReaderTest, KeysTheChannelItselfRefusesAreNoDamage) {
  // Four components are more than a track evaluates: the channel stays, without keys.
  Header wide;
  wide.components = 4;
  // One key of four components needs four floats, and the block holds exactly four. The record
  // agrees with itself, so the refusal comes from the channel and not from the reader's size
  // checks, and the store is not wiped.
  wide.keys = 1;
  auto channel = DispatchAs<JEX_InterpolateChannel<float>>(T::FLOATCHANNEL,
                                                           wide.Build().FloatBlock({1, 2, 3, 4}).Bytes());
  ASSERT_NE(channel, nullptr);
  EXPECT_TRUE(channel->GetKeys().empty());
  EXPECT_FALSE(Wiped());
}

// A clip channel of two keys named "a.x" and "bb.y".
PayloadBuilder ClipRecord() {
  Header h;
  h.end = 10.0f;
  h.code = 61;
  PayloadBuilder p = h.Build();
  // Block order matters: name lengths, clip starts, clip ends, then the names run together.
  // Nothing separates the names, so only the lengths 3 and 4 tell that the seven bytes split after
  // "a.x".
  p.U32Block({3, 4}).FloatBlock({0.0f, 1.5f}).FloatBlock({2.0f, 3.0f}).ByteBlock(Text("a.xbb.y"));
  // The key times come last, so cutting four bytes off the end of this record damages the time
  // block alone; a damage case below relies on that.
  p.FloatBlock({0.0f, 5.0f});
  return p;
}

TEST_F(ChannelReaderTest, ClipChannelSplitsItsFileNamesByTheKeyLengths) {
  auto channel = DispatchAs<JEX_ClipChannel>(T::CLIPCHANNEL, ClipRecord().Bytes());
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetKeyLengths(), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(channel->GetKeyClipStarts(), (std::vector<float>{0.0f, 1.5f}));
  EXPECT_EQ(channel->GetKeyClipEnds(), (std::vector<float>{2.0f, 3.0f}));
  ASSERT_EQ(channel->GetKeyData().size(), 2u);
  EXPECT_EQ(channel->GetKeyData()[0], Text("a.x"));
  EXPECT_EQ(channel->GetKeyData()[1], Text("bb.y"));
  EXPECT_EQ(channel->GetKeyTimes(), (std::vector<float>{0.0f, 5.0f}));
}

TEST_F(ChannelReaderTest, EventChannelsWithoutKeyBytesYieldNothingWithoutWiping) {
  // Clip keys whose lengths are all 0 (no data follows a count of 0).
  PayloadBuilder clip = Header().Build();
  // Lengths of 0 + 0 agree with a data size of 0, which makes this record empty rather than
  // damaged. The same zero size with lengths 3 and 4 is damage, as the case table at the end
  // shows.
  clip.U32Block({0, 0}).FloatBlock({0, 0}).FloatBlock({1, 1}).I32(0).FloatBlock({0, 1});
  EXPECT_EQ(Dispatch(T::CLIPCHANNEL, clip.Bytes()), nullptr);

  Header none;
  none.keys = 0;
  PayloadBuilder action = none.Build();
  // Three zero sizes stand for the empty length, data and time blocks, which match a key count of
  // 0.
  action.I32(0).I32(0).I32(0);
  EXPECT_EQ(Dispatch(T::ACTIONCHANNEL, action.Bytes()), nullptr);

  Header geometry;
  // Here the key exists but has length 0, so there is a length block to read and still no data
  // behind it.
  geometry.keys = 1;
  geometry.code = kEventIndexData;
  EXPECT_EQ(Dispatch(T::GEOMCHANNEL, geometry.Build().U32Block({0}).I32(0).Bytes()), nullptr);

  // A command channel is kept even without keys.
  EXPECT_NE(Dispatch(T::COMMANDCHANNEL, none.Build().I32(0).I32(0).I32(0).Bytes()), nullptr);
  EXPECT_FALSE(Wiped());
}

TEST_F(ChannelReaderTest, ActionChannelKeepsOneTextPerKey) {
  PayloadBuilder p = Header().Build();
  // Lengths 2 and 3 cut "goend" into "go" and "end"; their sum equals the five data bytes.
  p.U32Block({2, 3}).ByteBlock(Text("goend")).FloatBlock({0.0f, 0.5f});
  auto channel = DispatchAs<JEX_ActionChannel>(T::ACTIONCHANNEL, p.Bytes());
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->GetKeyData().size(), 2u);
  EXPECT_EQ(channel->GetKeyData()[0], Text("go"));
  EXPECT_EQ(channel->GetKeyData()[1], Text("end"));
  EXPECT_EQ(channel->GetKeyTimes(), (std::vector<float>{0.0f, 0.5f}));
}

TEST_F(ChannelReaderTest, CommandChannelFindsOnlyClipsAlreadyBuilt) {
  auto clip = std::make_shared<JEX_Clip>();
  // The clip is stored under key 9000, while records refer to it by id 500. The registration on
  // the next line connects the two, so without it the channel could not reach the clip from the
  // id.
  Manager().StoreSharedObject(9000, clip);
  Manager().RegisterObject(500, T::EXTERNALVDO, 9000);
  // Id 501 is registered but not built: look-up-only never reads its record.
  Store(501, T::COLOR_F, PayloadBuilder().Vec3(1, 1, 1).F32(1).Bytes());

  Header h;
  h.code = 55;
  PayloadBuilder p = h.Build();
  // The lengths 4 and 6 add up to the 10 data bytes. The first key is the id 500 alone; the second
  // is the id 501 followed by two more bytes, which shows that a key's id sits in its first four
  // bytes and that a key may be longer.
  p.U32Block({4, 6}).I32(10).U32(500).U32(501).U16(0).FloatBlock({0.0f, 2.0f});
  auto channel = DispatchAs<JEX_CommandChannel>(T::COMMANDCHANNEL, p.Bytes());
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(channel->GetKeyClips().size(), 2u);
  EXPECT_EQ(channel->GetKeyClips()[0], clip);
  // A clip that is not found leaves a null entry instead of being dropped, so clips and key times
  // keep the same indices. Users of the list have to expect null.
  EXPECT_EQ(channel->GetKeyClips()[1], nullptr);
  EXPECT_EQ(channel->GetKeyTimes(), (std::vector<float>{0.0f, 2.0f}));
  EXPECT_EQ(Context().BuildObjects().count(501), 0u);
}

// Copies the first index key so that it can be compared as a vector. The key is a bare array
// without a size, so the caller passes the count, which must not exceed the length given in the
// record; at(0) throws if the channel has no index keys.
std::vector<uint16_t> IndexKey(const JEX_GeometryChannel& channel, size_t count) {
  const uint16_t* data = channel.GetIndexKeys().at(0).get();
  return std::vector<uint16_t>(data, data + count);
}

TEST_F(ChannelReaderTest, GeometryIndexKeysSwapTriangleWindingOnlyForDirect3D) {
  Header h;
  h.keys = 1;
  h.code = kEventIndexData;
  const std::vector<uint8_t> six = h.Build().U32Block({6}).U16Block({0, 1, 2, 3, 4, 5}).Bytes();
  // A last incomplete triple stays as it is.
  const std::vector<uint8_t> seven = h.Build().U32Block({7}).U16Block({0, 1, 2, 3, 4, 5, 6}).Bytes();

  // The reader is not handed this object, yet its useDirectX setting decides the result, so the
  // config has to stay alive across the dispatches below.
  JEX_Config config;
  config.useDirectX = true;
  auto swapped = DispatchAs<JEX_GeometryChannel>(T::GEOMCHANNEL, six);
  ASSERT_NE(swapped, nullptr);
  // The second and third index of a triple change places and the first stays: 0, 1, 2 becomes 0,
  // 2, 1, and 3, 4, 5 becomes 3, 5, 4.
  EXPECT_EQ(IndexKey(*swapped, 6), (std::vector<uint16_t>{0, 2, 1, 3, 5, 4}));
  auto partial = DispatchAs<JEX_GeometryChannel>(T::GEOMCHANNEL, seven);
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(IndexKey(*partial, 7), (std::vector<uint16_t>{0, 2, 1, 3, 5, 4, 6}));

  // The payload is the one already used above, so a changed result can only come from the setting.
  // It also shows that reading left the stored order alone.
  config.useDirectX = false;
  auto kept = DispatchAs<JEX_GeometryChannel>(T::GEOMCHANNEL, six);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(IndexKey(*kept, 6), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ChannelReaderTest, GeometryFloatKeysAndCodesWithoutAnArray) {
  Header h;
  h.keys = 2;
  h.code = kEventPositions;
  // Lengths count elements: one position per key, three floats each.
  auto positions = DispatchAs<JEX_GeometryChannel>(
      T::GEOMCHANNEL, h.Build().U32Block({1, 1}).FloatBlock({1, 2, 3, 4, 5, 6}).Bytes());
  ASSERT_NE(positions, nullptr);
  ASSERT_EQ(positions->GetFloatKeys().size(), 2u);
  // Key 1 begins at the fourth float, so its third component is the sixth value of the block.
  // Treating the length 1 as one float instead of one position would miss it.
  EXPECT_FLOAT_EQ(positions->GetFloatKeys()[1][2], 6.0f);

  // Code 42 names no array: the data count is read and its bytes are left unread.
  h.code = 42;
  PayloadBuilder p = h.Build();
  // The size 8 announces two words, and both are present so that the end position can tell whether
  // they were passed over.
  p.U32Block({1, 1}).I32(8).U32(0).U32(0);
  uint64_t end = 0;
  auto other = std::dynamic_pointer_cast<JEX_GeometryChannel>(Run(LoadGeomChannel, p.Bytes(), &end));
  ASSERT_NE(other, nullptr);
  // The reader stops right behind the size field, 8 bytes before the end. This differs from a
  // float track, where the leftover bytes of a block are skipped.
  EXPECT_EQ(end, p.Size() - 8);
  // An empty list and a null first entry both mean that no float keys were stored, so either is
  // accepted.
  EXPECT_TRUE(other->GetFloatKeys().empty() || other->GetFloatKeys()[0] == nullptr);
}

TEST_F(ChannelReaderTest, BlocksThatDoNotFitOrDisagreeWithTheKeyCountAreDamage) {
  struct Case {
    const char* what;
    T type;
    std::vector<uint8_t> payload;
  };
  Header three;
  three.keys = 3;
  Header wide;
  // Two components times three keys call for six values; the case built from this header supplies
  // five.
  wide.components = 2;
  wide.keys = 3;
  Header index;
  index.keys = 1;
  index.code = kEventIndexData;
  PayloadBuilder pastEnd = Header().Build();
  // Announces 400 bytes with only four behind them, so the size has to be checked against what is
  // left of the payload before the block is read.
  pastEnd.I32(400).F32(1);
  const Case cases[] = {
      {"value block past the payload", T::FLOATCHANNEL, pastEnd.Bytes()},
      {"negative value count", T::FLOATCHANNEL, Header().Build().I32(-4).Bytes()},
      {"header cut short", T::FLOATCHANNEL, Header().Build().Cut(10)},
      {"fewer values than keys x components", T::FLOATCHANNEL, wide.Build().FloatBlock({1, 2, 3, 4, 5}).Bytes()},
      {"fewer int values than keys", T::INTCHANNEL, three.Build().U32Block({1, 2}).Bytes()},
      {"fewer stepped values than keys", T::BOOLCHANNEL, three.Build().ByteBlock({1, 0}).FloatBlock({0, 1, 2}).Bytes()},
      {"fewer stepped times than keys", T::INTCHANNELNOINTERPOLATION,
       three.Build().U32Block({1, 2, 3}).FloatBlock({0, 1}).Bytes()},
      {"stepped times missing", T::BOOLCHANNEL, three.Build().ByteBlock({1, 0, 1}).Bytes()},
      {"fewer key lengths than keys", T::CLIPCHANNEL, three.Build().U32Block({1, 1}).Bytes()},
      {"clip data shorter than the lengths", T::CLIPCHANNEL,
       Header().Build().U32Block({3, 4}).FloatBlock({0, 0}).FloatBlock({1, 1}).ByteBlock(Text("a.xbb")).FloatBlock({0, 1}).Bytes()},
      {"clip lengths without data", T::CLIPCHANNEL,
       Header().Build().U32Block({3, 4}).FloatBlock({0, 0}).FloatBlock({1, 1}).I32(0).FloatBlock({0, 1}).Bytes()},
      {"fewer clip starts than keys", T::CLIPCHANNEL, Header().Build().U32Block({3, 4}).FloatBlock({0}).Bytes()},
      {"clip times past the payload", T::CLIPCHANNEL, ClipRecord().Cut(4)},
      {"action data past the payload", T::ACTIONCHANNEL, Header().Build().U32Block({2, 3}).I32(5).Raw(Text("go")).Bytes()},
      {"action times missing", T::ACTIONCHANNEL, Header().Build().U32Block({2, 3}).ByteBlock(Text("goend")).Bytes()},
      {"command data missing", T::COMMANDCHANNEL, Header().Build().U32Block({4, 4}).Bytes()},
      {"command data shorter than the lengths", T::COMMANDCHANNEL,
       Header().Build().U32Block({4, 4}).ByteBlock({1, 0, 0, 0}).FloatBlock({0, 1}).Bytes()},
      {"geometry data shorter than the lengths", T::GEOMCHANNEL, index.Build().U32Block({4}).U16Block({0, 1, 2}).Bytes()},
      {"geometry data past the payload", T::GEOMCHANNEL, index.Build().U32Block({3}).I32(6).U16(0).Bytes()},
      {"huge key count", T::GEOMCHANNEL,
       [] {
         // The key count is the largest a 32-bit field can hold, against a single length and a
         // single index. The record has to be refused by its mismatch, like the smaller ones,
         // without needing room for that many keys.
         Header h;
         h.keys = 0xFFFFFFFFu;
         h.code = kEventIndexData;
         return h.Build().U32Block({1}).U16Block({0}).Bytes();
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from a renewed store, so that the wipe checked below belongs to this record
    // and not to the one before.
    RenewStore();
    EXPECT_EQ(Dispatch(c.type, c.payload), nullptr);
    // A null result alone is not enough, since empty event channels also give null. The wipe is
    // what tells damage from a record that merely has no keys.
    EXPECT_TRUE(Wiped());
  }
  // A refused record must not leave a half-read channel in the list kept for binding.
  EXPECT_TRUE(Context().Channels().empty());
}

}  // namespace
}  // namespace loader_test
