// Tests of the loader context: loading by id in its three modes, sharing within and across builds, the cycle and
// depth guards, the record dispatcher, and the half-float conversion.
#include "loader/loader_context.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/bin_reader.h"
#include "loader/half_float.h"
#include "loader/object_manager.h"
#include "loader/token_dispatch.h"
#include "scene/channel_interpolate.h"
#include "scene/geometry.h"
#include "tests/loader/loader_test_env.h"

namespace {

using T = JEX_TokenType;

constexpr uint32_t kStation = 3;
constexpr uint32_t kScene = 0x5CE0E;

// A scene object of any type that links other objects by id, as a reader would.
class LinkObject final : public JEX_Base {
 public:
  LinkObject(T type, bool shareable) : m_type(type), m_shareable(shareable) {}
  T GetType() const override { return m_type; }
  bool IsFlagClear() const override { return m_shareable; }

  std::vector<std::shared_ptr<JEX_Base>> links;
  // The in-progress set as the reader saw it after each link's load.
  std::vector<std::set<uint32_t>> inProgressAfter;

 private:
  T m_type;
  bool m_shareable;
};

int g_reads = 0;

// Payload: u8 shareable, then u32 ids to load one after the other up to the end.
template <T kType>
std::shared_ptr<JEX_Base> ReadLinks(LoaderContext& context, BinReaderMem& payload) {
  ++g_reads;
  auto object = std::make_shared<LinkObject>(kType, payload.ReadByte() != 0);
  while (payload.GetPosition() + 4 <= payload.GetSize()) {
    object->links.push_back(context.LoadObjectByID(payload.ReadUInt32(), kLoadModeNormal));
    object->inProgressAfter.push_back(context.InProgress());
  }
  return object;
}

// Reads one more word than the payload holds.
std::shared_ptr<JEX_Base> ReadOverrun(LoaderContext&, BinReaderMem& payload) {
  ++g_reads;
  payload.Skip(payload.GetSize());
  payload.ReadUInt32();
  return std::make_shared<LinkObject>(T::EXPERT, false);
}

std::shared_ptr<JEX_Base> ReadChannel(LoaderContext&, BinReaderMem& payload) {
  ++g_reads;
  payload.Skip(payload.GetSize());
  return std::make_shared<JEX_InterpolateChannel<float>>();
}

std::shared_ptr<JEX_Base> ReadNothing(LoaderContext&, BinReaderMem&) {
  ++g_reads;
  return nullptr;
}

std::vector<uint8_t> LinkPayload(bool shareable, const std::vector<uint32_t>& ids) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(shareable ? 1 : 0)};
  for (const uint32_t id : ids) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(id >> shift));
  }
  return bytes;
}

class LoaderContextTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore(1 << 20, 4 << 20);
    g_reads = 0;
    Loader().SetDispatchTable(m_table);
    m_manager.SelectScene(kStation, kScene);
    Loader().BeginBuild();
  }
  void TearDown() override {
    Loader().EndBuild();
    LoaderTest::TearDown();
  }

  LoaderContext& Loader() { return m_manager.Loader(); }

  // Caches the payload under the key as `stored` and registers the id as `registered`.
  void Put(uint32_t id, T registered, int32_t key, T stored, const std::vector<uint8_t>& payload) {
    ASSERT_EQ(m_store->Write(static_cast<uint32_t>(key), stored, payload.data(), static_cast<uint32_t>(payload.size())),
              kCacheWritten);
    m_manager.RegisterObject(id, registered, key);
  }
  void PutLinks(uint32_t id, const std::vector<uint32_t>& links, bool shareable = false) {
    Put(id, T::MATERIAL_F, static_cast<int32_t>(id + 1000), T::MATERIAL_F, LinkPayload(shareable, links));
  }
  std::shared_ptr<LinkObject> Load(uint32_t id, int32_t mode = kLoadModeNormal) {
    return std::dynamic_pointer_cast<LinkObject>(Loader().LoadObjectByID(id, mode));
  }

  TokenDispatchTable m_table{
      {T::MATERIAL_F, ReadLinks<T::MATERIAL_F>},
      {T::COLOR_F, ReadLinks<T::COLOR_F>},
      {T::EXPERT, ReadOverrun},
      {T::FLOATCHANNEL, ReadChannel, TokenReaderKind::Channel},
      {T::INTCHANNEL, ReadChannel},
      {T::LOOKAT, ReadNothing},
  };
  JexObjectManager m_manager;
};

TEST_F(LoaderContextTest, IdsThatCannotBeLoadedYieldNothing) {
  EXPECT_EQ(Loader().LoadObjectByID(99, kLoadModeNormal), nullptr);
  // Registered, but the payload was evicted or wiped since.
  m_manager.RegisterObject(5, T::MATERIAL_F, 0x555);
  EXPECT_EQ(Loader().LoadObjectByID(5, kLoadModeNormal), nullptr);
  // A reader that builds nothing.
  Put(6, T::LOOKAT, 0x666, T::LOOKAT, {1, 2});
  EXPECT_EQ(Loader().LoadObjectByID(6, kLoadModeNormal), nullptr);
  EXPECT_TRUE(Loader().InProgress().empty());
  EXPECT_TRUE(Loader().BuildObjects().empty());
}

TEST_F(LoaderContextTest, ObjectIsBuiltOncePerBuildAndReaderFollowsTheStoredType) {
  // Registered as a colour, cached as a material: the cached type picks the reader.
  Put(10, T::COLOR_F, 0x10, T::MATERIAL_F, LinkPayload(false, {}));
  const auto first = Load(10);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetType(), T::MATERIAL_F);
  EXPECT_EQ(first->GetId(), 10u);
  EXPECT_EQ(first->GetCacheKey(), 0x10u);
  EXPECT_EQ(Load(10), first);
  EXPECT_EQ(Load(10, kLoadModeLookUpOnly), first);
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(m_manager.SharedObjectCount(), 0u);

  // A new build forgets it.
  Loader().BeginBuild();
  EXPECT_EQ(Load(10, kLoadModeLookUpOnly), nullptr);
  EXPECT_NE(Load(10), first);
}

TEST_F(LoaderContextTest, ShareableObjectsAreKeptByCacheKeyAcrossBuilds) {
  // Two ids on one cached record, whose object says it may be shared.
  Put(20, T::MATERIAL_F, 0x20, T::MATERIAL_F, LinkPayload(true, {}));
  m_manager.RegisterObject(21, T::MATERIAL_F, 0x20);
  const auto first = Load(20);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Load(21), first);
  EXPECT_EQ(first->GetId(), 20u);
  EXPECT_TRUE(Loader().BuildObjects().empty());

  Loader().BeginBuild();
  EXPECT_EQ(Load(21, kLoadModeLookUpOnly), first);
  EXPECT_EQ(Load(20), first);
  EXPECT_EQ(g_reads, 1);
  EXPECT_EQ(m_manager.FindSharedObject(0x20), first);
}

// Cache keys are the scene files' choice: another file may write other bytes under a key after an id was
// registered on it. The id still loads its own write, from the copy the store kept for it while the id's entry
// waits; an object shared from one write of a key is not handed to an id registered on another. The same bytes
// written again (the same file) change nothing. Without a kept copy the id loads nothing and the build is marked.
TEST_F(LoaderContextTest, AKeyRewrittenWithOtherBytesStillLoadsTheRegisteredRecord) {
  const std::vector<uint8_t> own = LinkPayload(true, {});
  const std::vector<uint8_t> other = LinkPayload(true, {7});
  const auto write = [&](const std::vector<uint8_t>& payload) {
    ASSERT_EQ(m_store->Write(0x30, T::MATERIAL_F, payload.data(), static_cast<uint32_t>(payload.size())),
              kCacheWritten);
  };
  Put(30, T::MATERIAL_F, 0x30, T::MATERIAL_F, own);
  write(own);
  EXPECT_EQ(m_store->KeptReplacedCount(), 0u);
  const auto first = Load(30);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(Loader().SawReplacedRecord());

  const uint64_t ownWrite = m_store->WriteOf(0x30);
  write(other);
  EXPECT_EQ(m_store->KeptReplacedCount(), 1u);
  const int reads = g_reads;
  Loader().BeginBuild();
  EXPECT_EQ(Load(30, kLoadModeLookUpOnly), first);
  EXPECT_EQ(Load(30), first);
  EXPECT_FALSE(Loader().SawReplacedRecord());
  // The entry goes (its scene was built): so do the copy and the object shared from it.
  Loader().BeginBuild();
  m_manager.RemoveSceneTable(kScene, m_manager.GetSceneTable(kStation));
  m_manager.SelectScene(kStation, kScene);
  EXPECT_EQ(m_store->KeptReplacedCount(), 0u);
  EXPECT_EQ(m_manager.FindSharedObject(0x30, ownWrite), nullptr);

  // The other file's id, registered on its write, gets that record, not the object shared from the first.
  m_manager.RegisterObject(31, T::MATERIAL_F, 0x30);
  const auto theirs = Load(31);
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, first);
  EXPECT_EQ(theirs->links.size(), 1u);
  EXPECT_EQ(g_reads, reads + 1);
  EXPECT_FALSE(Loader().SawReplacedRecord());

  // Its key rewritten once more, with nothing kept: the build is marked.
  m_store->Wipe();
  write(own);
  Loader().BeginBuild();
  EXPECT_EQ(Load(31), nullptr);
  EXPECT_TRUE(Loader().SawReplacedRecord());
}

TEST_F(LoaderContextTest, NeverSharedTypesAreBuiltForEveryNormalLoad) {
  for (const T type : {T::VDOIMAGE, T::VDOCLIP, T::AUDIOCLIP, T::PARTICLE, T::TEXT_EFFECT_SCALE,
                       T::TEXT_EFFECT_ARRANGE, T::TEXT_EFFECT_SLIDE}) {
    SCOPED_TRACE(TypeName(static_cast<int32_t>(type)));
    Loader().BeginBuild();
    g_reads = 0;
    // Even an object that calls itself shareable.
    Put(30, type, 0x30, T::MATERIAL_F, LinkPayload(true, {}));
    const auto first = Load(30);
    const auto second = Load(30);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->GetId(), 30u);
    EXPECT_EQ(g_reads, 2);
    EXPECT_EQ(Load(30, kLoadModeLookUpOnly), first);
    EXPECT_EQ(m_manager.SharedObjectCount(), 0u);
  }
  // Types beside the never-shared ones are shared as usual.
  Loader().BeginBuild();
  Put(31, T::TEXT_EFFECT_ALPHA, 0x31, T::MATERIAL_F, LinkPayload(false, {}));
  EXPECT_EQ(Load(31), Load(31));
}

TEST_F(LoaderContextTest, LookUpOnlyNeverReadsTheCache) {
  PutLinks(40, {});
  EXPECT_EQ(Load(40, kLoadModeLookUpOnly), nullptr);
  EXPECT_EQ(g_reads, 0);
  EXPECT_TRUE(Loader().InProgress().empty());
}

TEST_F(LoaderContextTest, SceneModeLoadsTheRootOfTheExternalId) {
  Put(50, T::SCENE, 0x50, T::MATERIAL_F, LinkPayload(false, {}));
  m_manager.RegisterSceneRoot(kScene, 50, T::SCENE, 0x50);
  const auto root = Load(kScene, kLoadModeScene);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetId(), kScene);
  // A scene is its build's result, never handed out again by id.
  EXPECT_TRUE(Loader().BuildObjects().empty());

  m_manager.SelectScene(kStation, 0xBADu);
  EXPECT_EQ(Load(0xBADu, kLoadModeScene), nullptr);
  EXPECT_TRUE(ConsoleHas("Scene ID information does not exist"));
}

TEST_F(LoaderContextTest, CycleEndsOnlyTheRepeatedRequest) {
  // A -> B -> A, and A -> C after it.
  PutLinks(1, {2, 3});
  PutLinks(2, {1});
  PutLinks(3, {});
  const auto a = Load(1);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(ConsoleHas("Cyclic reference detected."));
  const auto b = std::dynamic_pointer_cast<LinkObject>(a->links[0]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->links[0], nullptr);
  // The refused request left the set as it was: A and B still loading.
  EXPECT_EQ(b->inProgressAfter[0], (std::set<uint32_t>{1, 2}));
  // B took only its own id out; C still loads under A.
  EXPECT_EQ(a->inProgressAfter[0], (std::set<uint32_t>{1}));
  EXPECT_NE(a->links[1], nullptr);
  EXPECT_TRUE(Loader().InProgress().empty());

  // A record naming itself.
  PutLinks(4, {4});
  const auto self = Load(4);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->links[0], nullptr);
}

TEST_F(LoaderContextTest, FailedLoadKeepsTheOuterLoadsGoing) {
  // A -> missing, then A -> B: the failure does not disturb A's own mark.
  PutLinks(1, {77, 2});
  PutLinks(2, {});
  const auto a = Load(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->links[0], nullptr);
  EXPECT_EQ(a->inProgressAfter[0], (std::set<uint32_t>{1}));
  EXPECT_NE(a->links[1], nullptr);
}

TEST_F(LoaderContextTest, DeepChainsStopAtTheDepthBound) {
  // Record i links record i + 1; the chain is longer than the bound.
  const uint32_t length = static_cast<uint32_t>(kMaxLoadDepth) + 50;
  for (uint32_t i = 1; i <= length; ++i) PutLinks(i, {i + 1});
  const auto top = Load(1);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(ConsoleHas("Objects are nested too deeply."));
  // The record loaded at the bound's depth finds its link empty; everything above it is complete.
  std::shared_ptr<LinkObject> node = top;
  uint32_t depth = 1;
  while (node->links[0] != nullptr) {
    node = std::dynamic_pointer_cast<LinkObject>(node->links[0]);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxLoadDepth);
  EXPECT_TRUE(Loader().InProgress().empty());

  // A chain exactly at the bound loads whole (its last record links an id nobody registered).
  Loader().BeginBuild();
  const uint32_t base = 100000;
  for (uint32_t i = 0; i < kMaxLoadDepth; ++i) PutLinks(base + i, {base + i + 1});
  node = Load(base);
  depth = 1;
  while (node->links[0] != nullptr) {
    node = std::dynamic_pointer_cast<LinkObject>(node->links[0]);
    ++depth;
  }
  EXPECT_EQ(depth, kMaxLoadDepth);
}

TEST_F(LoaderContextTest, DispatcherReadsOnlyWhatItCanTrust) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const size_t linesBefore = ConsoleLines().size();
  // An empty payload never reaches a reader; nor do types without a reader, named or not.
  EXPECT_EQ(Loader().ReadTokenPayload(T::MATERIAL_F, 1, bytes, 0), nullptr);
  EXPECT_EQ(Loader().ReadTokenPayload(T::CONTAINER, 1, bytes, 8), nullptr);
  EXPECT_EQ(Loader().ReadTokenPayload(T::ROOT_CONTAINER, 1, bytes, 8), nullptr);
  EXPECT_EQ(Loader().ReadTokenPayload(static_cast<T>(500), 1, bytes, 8), nullptr);
  EXPECT_EQ(Loader().ReadTokenPayload(static_cast<T>(0xFFFF), 1, bytes, 8), nullptr);
  EXPECT_EQ(g_reads, 0);
  EXPECT_EQ(ConsoleLines().size(), linesBefore);

  // A reader that read past the end built its object from bytes that were not there.
  EXPECT_EQ(Loader().ReadTokenPayload(T::EXPERT, 1, bytes, 8), nullptr);
  EXPECT_EQ(g_reads, 1);

  // Read to the end exactly: kept and stamped with the key.
  const auto object = Loader().ReadTokenPayload(T::MATERIAL_F, 0xC0FFEE, bytes, 1);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetCacheKey(), 0xC0FFEEu);
}

TEST_F(LoaderContextTest, ChannelReadersFeedTheChannelList) {
  const uint8_t bytes[4] = {0, 0, 0, 0};
  ASSERT_NE(Loader().ReadTokenPayload(T::FLOATCHANNEL, 1, bytes, 4), nullptr);
  // The same class through an entry that is not marked as a channel stays out of the list.
  ASSERT_NE(Loader().ReadTokenPayload(T::INTCHANNEL, 2, bytes, 4), nullptr);
  ASSERT_EQ(Loader().Channels().size(), 1u);
  EXPECT_EQ(Loader().Channels()[0]->GetCacheKey(), 1u);
  Loader().EndBuild();
  EXPECT_TRUE(Loader().Channels().empty());
}

TEST_F(LoaderContextTest, EngineTableHasNoReaderForRolesOrBrackets) {
  const TokenDispatchTable& table = DefaultTokenDispatch();
  for (const T type : {T::CONTAINER, T::CHILD_CONTAINER, T::ROOT_CONTAINER, T::SCENETREE_END, T::CAMERA,
                       T::DIRECTOR, T::CONTROLBASE, static_cast<T>(95), static_cast<T>(0xFFFF)}) {
    EXPECT_EQ(table.Find(type), nullptr) << static_cast<int>(type);
  }
  for (const T type : {T::SCENE, T::SCENETREE_START, T::CHARACTER_CONTAINER, T::CAMERA_FGL, T::DIRECTOR_OBJECT}) {
    EXPECT_NE(table.Find(type), nullptr) << static_cast<int>(type);
  }
  const T channels[] = {T::BOOLCHANNEL, T::FLOATCHANNEL, T::INTCHANNEL, T::UNSIGNEDINTCHANNEL,
                        T::INTCHANNELNOINTERPOLATION, T::CLIPCHANNEL, T::COMMANDCHANNEL, T::GEOMCHANNEL,
                        T::ACTIONCHANNEL};
  for (const T type : channels) {
    ASSERT_NE(table.Find(type), nullptr);
    EXPECT_EQ(table.Find(type)->kind, TokenReaderKind::Channel);
  }
  EXPECT_EQ(table.Find(T::CAMERA_FGL)->kind, TokenReaderKind::Object);
}

// The value of a binary16 number computed the slow way.
float ReferenceHalf(uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  const float sign = (half & 0x8000) != 0 ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  if (exponent == 31) {
    return mantissa == 0 ? sign * std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  }
  return sign * std::ldexp(static_cast<float>(mantissa + 1024), exponent - 25);
}

TEST(HalfFloatTest, EveryHalfConvertsExactly) {
  for (uint32_t half = 0; half <= 0xFFFF; ++half) {
    const float value = HalfToFloat(static_cast<uint16_t>(half));
    const float expected = ReferenceHalf(static_cast<uint16_t>(half));
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    if (std::isnan(expected)) {
      ASSERT_TRUE(std::isnan(value)) << half;
      // The payload survives in the top mantissa bits, with the sign.
      EXPECT_EQ(bits, ((half & 0x8000u) << 16) | 0x7F800000u | ((half & 0x3FFu) << 13)) << half;
    } else {
      ASSERT_EQ(value, expected) << half;
      ASSERT_EQ(std::signbit(value), (half & 0x8000u) != 0) << half;
    }
  }
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x7C00), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)) && HalfToFloat(0x8000) == 0.0f);
}

TEST(HalfFloatTest, CountLeadingZeros) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 32}, {1, 31}, {0x3FF, 22}, {0x400, 21}, {0x7FFFFFFF, 1}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& [value, zeros] : cases) EXPECT_EQ(CountLeadingZeros(value), zeros) << value;
}

}  // namespace
