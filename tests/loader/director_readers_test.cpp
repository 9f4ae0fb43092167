// Director record readers: the three tag layouts, channels and tree links loaded through the context, the
// optional reverse flag, refused links and damaged records.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene/director.h"
#include "tests/loader/payload_builder.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

// Builds director payloads with sensible defaults, so that each test changes just the part it is
// about, and checks what the three director tokens make of them. The layouts differ in the tag
// part alone: DIRECTOR_F holds a block of times, DIRECTOR_F2 full tag records, and DIRECTOR_OBJECT
// the same records with a data text each. Channels, children and siblings are ids, so their
// records must be stored before the director is dispatched. Well-formed records with unsuitable
// links leave the cache alone, while damaged ones wipe it.
struct DirectorRecord {
  std::vector<uint32_t> channels;
  uint8_t autoStart = 0;
  uint8_t enabled = 1;
  // The tag part as the layout has it; no tags by default.
  PayloadBuilder tags = PayloadBuilder().I32(0);
  std::string name = "Main";
  uint32_t child = 0;
  uint32_t sibling = 0;
  std::optional<uint8_t> reverse;

  std::vector<uint8_t> Bytes() const {
    PayloadBuilder p;
    p.I32(static_cast<int32_t>(channels.size()));
    // Channel, child and sibling ids each take two words; the second is filler that the reader has
    // to skip.
    for (uint32_t id : channels) p.U32(id).U32(0xDEADBEEF);
    // The tags go in raw, so the caller must pick the layout that fits the token it dispatches.
    p.U8(autoStart).U8(enabled).Raw(tags.Bytes()).Text(name);
    p.U32(child).U32(0xDEADBEEF).U32(sibling).U32(0xDEADBEEF);
    // Without a value the record simply ends after the sibling pair, which is how a record lacking
    // the flag looks.
    if (reverse) p.U8(*reverse);
    return p.Bytes();
  }
};

// A float channel of two keys that ends at 4 s.
std::vector<uint8_t> ChannelRecord() {
  PayloadBuilder p;
  // One component and two keys at 0 s and 4 s need two values, which FloatBlock supplies. No test
  // stores the target id 500, and the channel loads all the same.
  p.U32(1).U32(2).F32(4.0f).F32(0.0f).F32(4.0f).U32(1).U8(0).U32(1).U8(0).U32(500).U32(6).FloatBlock({0, 1});
  return p.Bytes();
}

// One DIRECTOR_F2 / type-94 tag record.
void AddTag(PayloadBuilder& p, const std::string& name, float time, uint32_t type, float param, uint32_t direction) {
  // For DIRECTOR_OBJECT the caller has to append the data text after every call.
  p.Text(name).F32(time).U32(type).F32(param).U32(direction);
}

class DirectorReaderTest : public ReaderTest {};

TEST_F(DirectorReaderTest, DirectorFLoadsItsChannelsAndMakesOneStopTagPerTime) {
  Store(101, T::FLOATCHANNEL, ChannelRecord());
  Store(102, T::FLOATCHANNEL, ChannelRecord());
  DirectorRecord record;
  record.channels = {101, 102};
  record.autoStart = 1;
  record.enabled = 0;
  record.tags = PayloadBuilder().I32(3).FloatBlock({0.5f, 1.0f, 2.0f});
  record.name = "Intro";

  auto director = DispatchAs<JEX_DirectorF>(T::DIRECTOR_F, record.Bytes());
  ASSERT_NE(director, nullptr);
  EXPECT_EQ(director->GetName(), "Intro");
  EXPECT_TRUE(director->IsAutoStart());
  EXPECT_FALSE(director->IsEnabled());
  EXPECT_FALSE(director->IsReversed());
  ASSERT_EQ(director->GetChannels().size(), 2u);
  // The director holds the very objects the context built under these ids, not copies.
  EXPECT_EQ(director->GetChannels()[0], Context().BuildObjects().at(101));
  EXPECT_EQ(director->GetChannels()[1], Context().BuildObjects().at(102));
  // The length walk ran over the new channels.
  EXPECT_FLOAT_EQ(director->GetEndTime(), 4.0f);

  ASSERT_EQ(director->GetTagCount(), 3u);
  const float times[] = {0.5f, 1.0f, 2.0f};
  // This layout stores times only, so name, type, parameter and direction are filled in by the
  // loader.
  for (size_t i = 0; i < 3; ++i) {
    const JEX_DirectorTag* tag = director->GetTag(i);
    EXPECT_EQ(tag->name, "");
    EXPECT_EQ(tag->type, JEX_TagType::Stop);
    EXPECT_FLOAT_EQ(tag->time, times[i]);
    EXPECT_FLOAT_EQ(tag->param, 0.0f);
    EXPECT_EQ(tag->direction, JEX_TagDirection::Both);
  }
}

TEST_F(DirectorReaderTest, TagRecordsReadNameTimeTypeParamDirectionAndTheirData) {
  PayloadBuilder records;
  records.I32(2);
  // Type 3 reads as Pause and direction 1 as Forward; in the next tag 101 is Trigger and 2 is
  // Reverse.
  AddTag(records, "pause", 1.5f, 3, 2.0f, 1);
  AddTag(records, "", 3.0f, 101, 0.0f, 2);
  DirectorRecord f2;
  f2.tags = records;
  auto director = DispatchAs<JEX_DirectorF>(T::DIRECTOR_F2, f2.Bytes());
  ASSERT_NE(director, nullptr);
  ASSERT_EQ(director->GetTagCount(), 2u);
  const JEX_DirectorTag* pause = director->GetTag(0);
  EXPECT_EQ(pause->name, "pause");
  EXPECT_FLOAT_EQ(pause->time, 1.5f);
  EXPECT_EQ(pause->type, JEX_TagType::Pause);
  EXPECT_FLOAT_EQ(pause->param, 2.0f);
  EXPECT_EQ(pause->direction, JEX_TagDirection::Forward);
  EXPECT_EQ(pause->data, "");
  EXPECT_EQ(director->GetTag(1)->type, JEX_TagType::Trigger);
  EXPECT_EQ(director->GetTag(1)->direction, JEX_TagDirection::Reverse);

  // Type 94 adds the data text after the direction.
  PayloadBuilder withData;
  withData.I32(2);
  AddTag(withData, "go", 1.0f, 101, 0.0f, 0);
  withData.Text("payload=1");
  AddTag(withData, "end", 2.0f, 0, 0.0f, 0);
  // An empty data text still needs its length. Without it the reader would take the director's
  // name "Main" as the data of "end".
  withData.I32(0);
  DirectorRecord f3;
  f3.tags = withData;
  auto third = DispatchAs<JEX_DirectorF>(T::DIRECTOR_OBJECT, f3.Bytes());
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(third->GetTagCount(), 2u);
  EXPECT_EQ(third->GetTag(0)->name, "go");
  EXPECT_EQ(third->GetTag(0)->data, "payload=1");
  EXPECT_EQ(third->GetTag(1)->name, "end");
  EXPECT_EQ(third->GetTag(1)->data, "");
}

TEST_F(DirectorReaderTest, ReverseFlagIsReadOnlyWhenTheRecordHoldsIt) {
  DirectorRecord without;
  auto plain = DispatchAs<JEX_DirectorF>(T::DIRECTOR_F2, without.Bytes());
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->IsReversed());

  DirectorRecord with;
  with.reverse = 1;
  auto reversed = DispatchAs<JEX_DirectorF>(T::DIRECTOR_F2, with.Bytes());
  ASSERT_NE(reversed, nullptr);
  EXPECT_TRUE(reversed->IsReversed());
}

TEST_F(DirectorReaderTest, ChildAndSiblingAreLoadedThroughTheContext) {
  DirectorRecord child;
  child.name = "Child";
  Store(201, T::DIRECTOR_F2, child.Bytes());
  DirectorRecord sibling;
  sibling.name = "Next";
  sibling.channels = {101};
  Store(101, T::FLOATCHANNEL, ChannelRecord());
  // The default tag part is a bare count of 0, which suits DIRECTOR_F as well: no time block has
  // to follow. It also shows that linked directors may use different layouts.
  Store(202, T::DIRECTOR_F, sibling.Bytes());

  DirectorRecord root;
  root.child = 201;
  root.sibling = 202;
  // Ids that load nothing are no links: 0 is none, 999 is not registered.
  root.channels = {999};
  auto director = DispatchAs<JEX_DirectorF>(T::DIRECTOR_F2, root.Bytes());
  ASSERT_NE(director, nullptr);
  // The unknown channel is dropped without a gap in the list, and the root still loads.
  EXPECT_TRUE(director->GetChannels().empty());
  ASSERT_NE(director->GetFirstChild(), nullptr);
  EXPECT_EQ(director->GetFirstChild()->GetName(), "Child");
  ASSERT_NE(director->GetNextSibling(), nullptr);
  EXPECT_EQ(director->GetNextSibling()->GetName(), "Next");
  EXPECT_EQ(director->GetNextSibling()->GetChannels().size(), 1u);
  EXPECT_EQ(director->GetNextSibling()->GetEndTime(), 4.0f);
  EXPECT_FALSE(Wiped());
}

TEST_F(DirectorReaderTest, DirectorThatLinksItselfLosesOnlyThatLink) {
  DirectorRecord self;
  self.name = "Loop";
  self.child = 301;
  Store(301, T::DIRECTOR_F2, self.Bytes());
  // Loaded by id instead of dispatched as a bare payload, so that the child link to 301 is met
  // while 301 itself is still being loaded.
  auto director = std::dynamic_pointer_cast<JEX_DirectorF>(Context().LoadObjectByID(301, kLoadModeNormal));
  ASSERT_NE(director, nullptr);
  EXPECT_EQ(director->GetFirstChild(), nullptr);
  EXPECT_TRUE(ConsoleHas("Cyclic reference detected."));
}

TEST_F(DirectorReaderTest, LinksToObjectsOfTheWrongKindRefuseTheDirectorWithoutWiping) {
  // Both stored records have to load properly, since an id that loads nothing would count as no
  // link and the director would be accepted.
  Store(401, T::COLOR_F, PayloadBuilder().Vec3(1, 0, 0).F32(1).Bytes());
  Store(402, T::FLOATCHANNEL, ChannelRecord());
  DirectorRecord notAChannel;
  notAChannel.channels = {401};
  DirectorRecord channelAsChild;
  channelAsChild.child = 402;
  DirectorRecord colourAsSibling;
  colourAsSibling.sibling = 401;
  // One wrong kind for each place a link can stand: channel, child and sibling.
  for (const DirectorRecord& record : {notAChannel, channelAsChild, colourAsSibling}) {
    EXPECT_EQ(Dispatch(T::DIRECTOR_F2, record.Bytes()), nullptr);
  }
  EXPECT_FALSE(Wiped());
}

TEST_F(DirectorReaderTest, TagCountWithAnEmptyTimeBlockMakesNoTags) {
  DirectorRecord record;
  // Three tags, then a time block of 0 bytes. This is accepted, while a block that is merely too
  // short counts as damage.
  record.tags = PayloadBuilder().I32(3).I32(0);
  auto director = DispatchAs<JEX_DirectorF>(T::DIRECTOR_F, record.Bytes());
  ASSERT_NE(director, nullptr);
  EXPECT_EQ(director->GetTagCount(), 0u);
  // The right name shows that reading went on directly behind the empty block.
  EXPECT_EQ(director->GetName(), "Main");
}

TEST_F(DirectorReaderTest, DamagedRecordsWipeTheCacheAndYieldNoDirector) {
  struct Case {
    const char* what;
    T type;
    std::vector<uint8_t> payload;
  };
  DirectorRecord unnamed;
  // A director must have a name, whereas a tag may go without one.
  unnamed.name = "";
  DirectorRecord fewerTimes;
  // Three tags need 12 bytes of times, but the block holds 8.
  fewerTimes.tags = PayloadBuilder().I32(3).FloatBlock({0.5f, 1.0f});
  DirectorRecord timesPastEnd;
  // Count and block size agree, 100 x 4 = 400 bytes, so only a comparison with the bytes left in
  // the payload can catch this.
  timesPastEnd.tags = PayloadBuilder().I32(100).I32(400);
  DirectorRecord hugeTagCount;
  // The largest positive 32-bit value, which a check for negative counts does not stop.
  hugeTagCount.tags = PayloadBuilder().I32(0x7FFFFFFF);
  PayloadBuilder longName;
  longName.I32(1);
  // The tag's name claims 5000 bytes; the fields behind it are present, so the length alone is at
  // fault.
  longName.I32(5000).F32(0).U32(0).F32(0).U32(0);
  DirectorRecord tagNamePastEnd;
  tagNamePastEnd.tags = longName;
  PayloadBuilder longData;
  longData.I32(1);
  AddTag(longData, "t", 0, 0, 0, 0);
  // The tag itself is sound and only the length of its data text is too large.
  longData.I32(5000);
  DirectorRecord tagDataPastEnd;
  tagDataPastEnd.tags = longData;
  PayloadBuilder manyChannels;
  // A million channels at 8 bytes each would take 8,000,000 bytes, and a single pair follows. The
  // rest of the record is well formed.
  manyChannels.I32(1000000).U32(101).U32(0).U8(0).U8(1).I32(0).Text("Main");
  PayloadBuilder namePastEnd;
  // The name claims 64 bytes and the payload ends after two.
  namePastEnd.I32(0).U8(0).U8(1).I32(0).I32(64).Raw(std::string("Ma"));

  const Case cases[] = {
      {"empty name", T::DIRECTOR_F2, unnamed.Bytes()},
      {"name past the payload", T::DIRECTOR_F2, namePastEnd.Bytes()},
      {"fewer tag times than tags", T::DIRECTOR_F, fewerTimes.Bytes()},
      {"tag times past the payload", T::DIRECTOR_F, timesPastEnd.Bytes()},
      {"tag count beyond the payload", T::DIRECTOR_F2, hugeTagCount.Bytes()},
      {"tag count beyond the payload (with data)", T::DIRECTOR_OBJECT, hugeTagCount.Bytes()},
      {"tag name past the payload", T::DIRECTOR_F2, tagNamePastEnd.Bytes()},
      {"tag data past the payload", T::DIRECTOR_OBJECT, tagDataPastEnd.Bytes()},
      {"channel count beyond the payload", T::DIRECTOR_F, manyChannels.Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case needs a fresh store, or the wipe from the case before could satisfy the check for
    // this one.
    RenewStore();
    EXPECT_EQ(Dispatch(c.type, c.payload), nullptr);
    EXPECT_TRUE(Wiped());
  }
}

}  // namespace
}  // namespace loader_test
