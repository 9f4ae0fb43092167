// Tests of the SCENE, scene-tree and container records and of scene assembly: slots, link resolution, the
// followed marks, channel and control binding, clips handed to the media engine, and damaged records.
#include "loader/scene_assembly.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/bin_reader.h"
#include "core/config.h"
#include "loader/object_manager.h"
#include "loader/scene_readers.h"
#include "loader/token_dispatch.h"
#include "scene/camera.h"
#include "scene/channel_base.h"
#include "scene/clip.h"
#include "scene/clip_dve_container.h"
#include "scene/container.h"
#include "scene/director.h"
#include "scene/functions.h"
#include "scene/control_base.h"
#include "scene/engine_services.h"
#include "scene/event_channel.h"
#include "scene/event_channel_geometry.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/light.h"
#include "scene/mask.h"
#include "scene/media_engine.h"
#include "scene/scene.h"
#include "scene/texture.h"
#include "scene/transformation.h"
#include "tests/loader/loader_test_env.h"

namespace {

using T = JEX_TokenType;

constexpr uint32_t kStation = 21;
constexpr uint32_t kScene = 0x5EE;
constexpr uint32_t kSceneRecord = 1;
constexpr uint32_t kTree = 2;

// Little-endian payload bytes.
struct Rec {
  std::vector<uint8_t> bytes;

  Rec& U8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Rec& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  Rec& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  Rec& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  Rec& Vec3(float x, float y, float z) { return F32(x).F32(y).F32(z); }
  Rec& Link(uint16_t tag, uint32_t id) { return U16(tag).U32(id); }
  Rec& Link(T tag, uint32_t id) { return Link(static_cast<uint16_t>(tag), id); }
  Rec& Wide(const std::u16string& text) {
    U32(static_cast<uint32_t>(text.size() * 2));
    for (const char16_t c : text) U16(static_cast<uint16_t>(c));
    return *this;
  }
};

// One container record of a tree: id, cache key, links, end.
struct ContainerRec {
  uint32_t id;
  std::vector<std::pair<uint16_t, uint32_t>> links;
};

Rec ContainerRecord(const ContainerRec& container) {
  Rec rec;
  rec.U32(container.id).U32(container.id + 0x100000);
  for (const auto& [tag, id] : container.links) rec.Link(tag, id);
  return rec.U16(static_cast<uint16_t>(T::CONTAINER_END));
}

Rec Tree(const std::vector<ContainerRec>& containers) {
  Rec rec;
  for (const ContainerRec& container : containers) {
    rec.U16(static_cast<uint16_t>(T::CONTAINER));
    const Rec body = ContainerRecord(container);
    rec.bytes.insert(rec.bytes.end(), body.bytes.begin(), body.bytes.end());
  }
  return rec.U16(static_cast<uint16_t>(T::SCENETREE_END));
}

constexpr uint16_t kChild = static_cast<uint16_t>(T::CHILD_CONTAINER);
constexpr uint16_t kNext = static_cast<uint16_t>(T::NEXT_CONTAINER);

Rec LocalLight(uint32_t firstContainer, uint32_t secondContainer) {
  return Rec().Vec3(1, 1, 1).Vec3(0, 0, 0).U32(secondContainer).U32(firstContainer);
}

Rec Camera(uint32_t firstContainer, uint32_t secondContainer) {
  return Rec().Vec3(0, 0, 0).Vec3(0, 0, -5).F32(1.5f).F32(100).F32(0.1f).F32(45).U32(1).U32(secondContainer).U32(
      firstContainer);
}

// DIRECTOR_F2: channels, auto-start off, enabled, no tags, the name, no child, no sibling.
Rec Director(const std::string& name, const std::vector<uint32_t>& channels) {
  Rec rec;
  rec.U32(static_cast<uint32_t>(channels.size()));
  for (const uint32_t id : channels) rec.U32(id).U32(0);
  rec.U8(0).U8(1).U32(0).U32(static_cast<uint32_t>(name.size()));
  for (const char c : name) rec.U8(static_cast<uint8_t>(c));
  return rec.U32(0).U32(0).U32(0).U32(0);
}

// DIRECTOR_F2 without channels or tags, auto-start off, enabled, linked to its first child and next sibling.
Rec LinkedDirector(const std::string& name, uint32_t child, uint32_t sibling) {
  Rec rec;
  rec.U32(0).U8(0).U8(1).U32(0).U32(static_cast<uint32_t>(name.size()));
  for (const char c : name) rec.U8(static_cast<uint8_t>(c));
  return rec.U32(child).U32(0).U32(sibling).U32(0);
}

// A one-key, one-component channel bound to (target, property); the key is a float or an int32.
template <typename V>
Rec ValueChannel(uint32_t targetId, uint32_t property, V key) {
  Rec rec;
  rec.U32(1).U32(1).F32(0).F32(0).F32(1).U32(1).U8(0).U32(1).U8(0).U32(targetId).U32(property).U32(4);
  if constexpr (std::is_same_v<V, float>) {
    return rec.F32(key);
  } else {
    return rec.U32(static_cast<uint32_t>(key));
  }
}

// Records every media call with its arguments; clips by object id.
class RecordingMedia final : public JEX_IMediaEngine {
 public:
  std::vector<std::string> calls;

  void Init() override {}
  void Shutdown() override {}
  void CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image> image, bool mipmapped,
                   bool videoInput) override {
    calls.push_back("CreateMedia #" + std::to_string(clip->GetId()) + (image ? " image" : " -") +
                    (mipmapped ? " mip" : " flat") + (videoInput ? " input" : ""));
  }
  void CloseMedia(std::shared_ptr<JEX_Clip>) override {}
  bool IsAudioAvailable() override { return false; }
  void Load(std::shared_ptr<JEX_Clip> clip, float start, float end) override {
    calls.push_back("Load #" + std::to_string(clip->GetId()) + " " + std::to_string(static_cast<int>(start)) + " " +
                    std::to_string(static_cast<int>(end)));
  }
  void Play(std::shared_ptr<JEX_Clip>) override {}
  void Pause(std::shared_ptr<JEX_Clip>) override {}
  void Seek(std::shared_ptr<JEX_Clip>, int32_t) override {}
  void Restart(std::shared_ptr<JEX_Clip>) override {}
  bool IsOpen(std::shared_ptr<JEX_Clip>) override { return false; }
  bool IsPlaying(std::shared_ptr<JEX_Clip>) override { return false; }
  void LoadAndPlay(std::shared_ptr<JEX_Clip>, const std::string&, float, float) override {}
  void SetVolume(std::shared_ptr<JEX_Clip>, int32_t) override {}
  int64_t GetDuration(std::shared_ptr<JEX_Clip>) override { return 0; }
  int64_t GetPosition(std::shared_ptr<JEX_Clip>) override { return 0; }
  JEX_IBuffer* GetCurrentVideoFrame(MediaItem*) override { return nullptr; }
  JEX_MediaMap& GetMediaMap() override { return m_map; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_map; }
  void Lock() override {}
  void Unlock() override {}

 private:
  JEX_MediaMap m_map;
};

class Services final : public JEX_IEngineServices {
 public:
  explicit Services(JEX_IMediaEngine* media) : m_media(media) {}
  JEX_IMediaEngine* GetMediaEngine() override { return m_media; }

 private:
  JEX_IMediaEngine* m_media;
};

// Stand-ins for the media and texture records: small payloads with just what assembly looks at.

// u8 filter mode, u8 with image.
std::shared_ptr<JEX_Base> ReadTexture(LoaderContext&, BinReaderMem& payload) {
  auto texture = std::make_shared<JEX_TextureF>();
  texture->SetFilterMode(payload.ReadByte());
  if (payload.ReadByte() != 0) texture->SetImage(std::make_shared<JEX_Image>());
  return texture;
}

// u8 texture flags, u8 live input, u8 input index (0xFF: none), u8 has video.
std::shared_ptr<JEX_Base> ReadClip(LoaderContext&, BinReaderMem& payload) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->GetMediaSettings().textureFlags = payload.ReadByte();
  clip->SetLiveInput(payload.ReadByte());
  const uint8_t input = payload.ReadByte();
  clip->SetInputIndex(input == 0xFF ? -1 : input);
  clip->SetHasVideo(payload.ReadByte());
  return clip;
}

// u32 texture id (0: none), then clip ids to the end.
std::shared_ptr<JEX_Base> ReadDVE(LoaderContext& context, BinReaderMem& payload) {
  auto dve = std::make_shared<JEX_DVEContainer>();
  if (const uint32_t texture = payload.ReadUInt32(); texture != 0) {
    dve->SetTexture(context.LoadObjectByID(texture, kLoadModeNormal));
  }
  while (payload.GetPosition() + 4 <= payload.GetSize()) {
    if (!dve->AddClip(context.LoadObjectByID(payload.ReadUInt32(), kLoadModeNormal))) return nullptr;
  }
  context.DVEContainers().push_back(dve);
  return dve;
}

// u8 flag byte; a mesh of one position.
std::shared_ptr<JEX_Base> ReadGeometry(LoaderContext&, BinReaderMem& payload) {
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  geometry->SetFlag(payload.ReadByte());
  geometry->SetPositions(std::make_shared<float[]>(3), 1);
  return geometry;
}

// u32 target id, i32 property code: a geometry channel without keys.
std::shared_ptr<JEX_Base> ReadGeometryChannel(LoaderContext&, BinReaderMem& payload) {
  auto channel = std::make_shared<JEX_GeometryChannel>();
  channel->SetTargetId(payload.ReadUInt32());
  channel->SetPropertyCode(payload.ReadInt32());
  return channel;
}

class SceneAssemblyTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore(4 << 20, 16 << 20);
    m_table.Set({T::TEXTURE_F, ReadTexture});
    m_table.Set({T::VDOCLIP, ReadClip});
    m_table.Set({T::AUDIOCLIP, ReadClip});
    m_table.Set({T::DVE_CONTAINER, ReadDVE});
    m_manager.Loader().SetDispatchTable(m_table);
    m_manager.SelectScene(kStation, kScene);
    SetEngineServices(&m_services);
  }
  void TearDown() override {
    SetEngineServices(nullptr);
    LoaderTest::TearDown();
  }

  void Put(uint32_t id, T type, const Rec& rec) {
    ASSERT_EQ(m_store->Write(id, type, rec.bytes.data(), static_cast<uint32_t>(rec.bytes.size())), kCacheWritten);
    m_manager.RegisterObject(id, type, static_cast<int32_t>(id));
  }
  void PutScene(const Rec& pairs) {
    Put(kSceneRecord, T::SCENE, pairs);
    m_manager.RegisterSceneRoot(kScene, kSceneRecord, T::SCENE, kSceneRecord);
  }
  std::shared_ptr<JEX_Scene> Build() { return m_manager.BuildScene(kStation, kScene); }

  // The container of the id in the tree under the scene's root, or nothing.
  static std::shared_ptr<JEX_Container> Find(const JEX_Scene& scene, uint32_t id) {
    std::shared_ptr<JEX_Container> found;
    ForEachContainer(scene.GetRootContainer(), [&](const std::shared_ptr<JEX_Container>& node) {
      if (node->GetId() == id) found = node;
    });
    return found;
  }

  TokenDispatchTable m_table = DefaultTokenDispatch();
  JexObjectManager m_manager;
  RecordingMedia m_media;
  Services m_services{&m_media};
};

TEST_F(SceneAssemblyTest, TreeMustComeBeforeTheRootThatNamesIt) {
  Put(kTree, T::SCENETREE_START, Tree({{11, {}}, {10, {{kChild, 11}}}}));
  PutScene(Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10));
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->GetRootContainer(), nullptr);
  ASSERT_NE(scene->GetRootContainer()->GetChild(), nullptr);
  EXPECT_EQ(scene->GetRootContainer()->GetChild()->GetId(), 11u);
  EXPECT_EQ(scene->GetRootContainer()->GetChild()->GetCacheKey(), 11u + 0x100000);
  // The scene-tree link is how the record pulls its tree in: no unknown token.
  EXPECT_FALSE(MainLogHas("Unknown token"));

  PutScene(Rec().Link(T::ROOT_CONTAINER, 10).Link(T::SCENETREE_START, kTree));
  EXPECT_EQ(Build(), nullptr);
  // A CONTAINER_START tag stands alone: no id follows it.
  PutScene(Rec().U16(static_cast<uint16_t>(T::CONTAINER_START)).Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER,
                                                                                                      10));
  EXPECT_NE(Build(), nullptr);
}

TEST_F(SceneAssemblyTest, SlotsTakeOnlyTheirKindOfObject) {
  for (uint32_t i = 0; i < 9; ++i) Put(100 + i, T::LOCALLIGHT_F, LocalLight(0, 0));
  Put(120, T::CAMERA_FGL, Camera(0, 0));
  Put(130, T::MATERIAL_F, Rec().Vec3(1, 0, 0).Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(0, 0, 0).F32(1).F32(1));

  Rec pairs;
  for (uint32_t i = 0; i < 9; ++i) pairs.Link(T::LIGHT, 100 + i);
  // A camera tagged by its record type, a link that does not load, a background image that is a material.
  pairs.Link(T::CAMERA_FGL, 120).Link(T::CAMERA, 4242).Link(T::BGIMAGE, 130);
  PutScene(pairs);
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  // The ninth light is dropped; the others take their table index as light number.
  EXPECT_EQ(scene->GetLightCount(), 8);
  EXPECT_EQ(scene->GetLight(7)->GetLightNumber(), 7);
  ASSERT_NE(scene->GetCamera(0), nullptr);
  EXPECT_EQ(scene->GetCamera(0)->GetId(), 120u);
  EXPECT_TRUE(ConsoleHas("Object: CAMERA, ID: 4242"));
  EXPECT_TRUE(MainLogHas("Unknown token [54]"));
  EXPECT_EQ(scene->GetBackgroundImage(), nullptr);

  // A camera slot holding a light fails the whole scene.
  PutScene(Rec().Link(T::CAMERA, 100));
  EXPECT_EQ(Build(), nullptr);
  EXPECT_TRUE(ConsoleHas("Object: CAMERA, ID: 100"));
}

TEST_F(SceneAssemblyTest, LightsCamerasAndMasksFollowTheirContainers) {
  // Root 10 (next 15) > 11 (next 13) > 12; 13 > 14. Mask 301 tracks 12 and sits on 15.
  Put(301, T::WINDOWMASK_F, Rec().F32(0).F32(0).F32(50).F32(50).U32(12));
  Put(kTree, T::SCENETREE_START,
      Tree({{12, {}},
            {14, {}},
            {13, {{kChild, 14}}},
            {11, {{kChild, 12}, {kNext, 13}}},
            {15, {{static_cast<uint16_t>(T::WINDOWMASK_F), 301}}},
            {10, {{kChild, 11}, {kNext, 15}}}}));
  Put(100, T::LOCALLIGHT_F, LocalLight(12, 0));
  Put(101, T::LOCALLIGHT_F, LocalLight(12, 10));
  Put(120, T::CAMERA_FGL, Camera(14, 999));
  PutScene(Rec()
               .Link(T::SCENETREE_START, kTree)
               .Link(T::ROOT_CONTAINER, 10)
               .Link(T::LIGHT, 100)
               .Link(T::LIGHT, 101)
               .Link(T::CAMERA, 120));
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);

  EXPECT_EQ(scene->GetLight(0)->GetContainerLinkA(), Find(*scene, 12));
  EXPECT_EQ(scene->GetLight(0)->GetContainerLinkB(), nullptr);
  EXPECT_EQ(scene->GetLight(1)->GetContainerLinkB(), scene->GetRootContainer());
  EXPECT_TRUE(scene->GetLight(1)->AreLinksResolved());
  EXPECT_EQ(scene->GetCamera(0)->GetContainerLinkA(), Find(*scene, 14));
  EXPECT_EQ(scene->GetCamera(0)->GetContainerLinkB(), nullptr);
  EXPECT_TRUE(ConsoleHas("Container ID: 999 is not found"));
  const std::shared_ptr<JEX_WindowMask_F>& mask = Find(*scene, 15)->GetWindowMask();
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetLink(), Find(*scene, 12));
  EXPECT_TRUE(mask->IsTopDown());

  // Followed: what is tracked, and every container above it; 15's subtree tracks nothing.
  EXPECT_TRUE(scene->GetRootContainer()->IsFollowed());
  for (const uint32_t id : {11u, 12u, 13u, 14u}) EXPECT_TRUE(Find(*scene, id)->IsFollowed()) << id;
  EXPECT_FALSE(Find(*scene, 15)->IsFollowed());
}

TEST_F(SceneAssemblyTest, SharedSubtreesAndLongChainsAreWalkedOnce) {
  // A ladder whose every level is reached through two parents: 2^40 paths to the bottom, 81 containers.
  constexpr uint32_t kLevels = 40;
  // The bottom carries a window mask that tracks the last container of the chain below.
  std::vector<ContainerRec> ladder{{1000 + kLevels, {{static_cast<uint16_t>(T::WINDOWMASK_F), 301}}}};
  for (uint32_t level = kLevels; level-- > 0;) {
    ladder.push_back({2000 + level, {{kChild, 1000 + level + 1}}});
    ladder.push_back({1000 + level, {{kChild, 1000 + level + 1}, {kNext, 2000 + level}}});
  }
  // Then a sibling chain of 50,000 containers after the root.
  constexpr uint32_t kChain = 50000;
  ladder.push_back({100000 + kChain - 1, {}});
  for (uint32_t i = kChain - 1; i-- > 0;) ladder.push_back({100000 + i, {{kNext, 100000 + i + 1}}});
  ladder.push_back({10, {{kChild, 1000}, {kNext, 100000}}});
  Put(kTree, T::SCENETREE_START, Tree(ladder));
  Put(301, T::WINDOWMASK_F, Rec().F32(0).F32(0).F32(1).F32(1).U32(100000 + kChain - 1));
  Put(100, T::LOCALLIGHT_F, LocalLight(1000 + kLevels, 0));
  PutScene(Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10).Link(T::LIGHT, 100));

  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  std::map<uint32_t, std::shared_ptr<JEX_Container>> byId;
  ForEachContainer(scene->GetRootContainer(),
                   [&](const std::shared_ptr<JEX_Container>& node) { byId[node->GetId()] = node; });
  for (uint32_t level = 0; level < kLevels; ++level) {
    EXPECT_TRUE(byId.at(1000 + level)->IsFollowed()) << level;
    EXPECT_TRUE(byId.at(2000 + level)->IsFollowed()) << level;
  }
  EXPECT_TRUE(scene->GetRootContainer()->IsFollowed());
  EXPECT_FALSE(byId.at(100000)->IsFollowed());
  EXPECT_TRUE(byId.at(100000 + kChain - 1)->IsFollowed());
  EXPECT_EQ(byId.at(1000 + kLevels)->GetWindowMask()->GetLink(), byId.at(100000 + kChain - 1));
}

TEST_F(SceneAssemblyTest, ContainerFailsOnLinksItCannotHave) {
  Put(400, T::TRANSFORMATION_FGL, Rec().Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(1, 1, 1).Vec3(0, 0, 0));
  Put(120, T::CAMERA_FGL, Camera(0, 0));
  Put(31, T::CHARACTER_CONTAINER, ContainerRecord({31, {{static_cast<uint16_t>(T::TRANSFORMATION_FGL), 400}}}));
  // 20 is fine; 21 names a transformation that was never cached, which ends the tree before 22.
  Put(kTree, T::SCENETREE_START,
      Tree({{20, {{static_cast<uint16_t>(T::TRANSFORMATION_FGL), 400}}},
            {21, {{static_cast<uint16_t>(T::TRANSFORMATION_FGL), 4040}}},
            {22, {}}}));
  PutScene(Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 20));
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  EXPECT_NE(scene->GetRootContainer()->GetTransformation(), nullptr);
  EXPECT_TRUE(ConsoleHas("Object: TRANSFORMATION, ID: 4040"));
  PutScene(Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 22));
  EXPECT_EQ(Build(), nullptr);

  // A refused link (a camera as transformation), a child not defined before: the tree stops there.
  for (const auto& links : std::vector<std::vector<std::pair<uint16_t, uint32_t>>>{
           {{static_cast<uint16_t>(T::TRANSFORMATION_FGL), 120}}, {{kChild, 77}}}) {
    Put(kTree, T::SCENETREE_START, Tree({{20, links}, {22, {}}}));
    PutScene(Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 22));
    EXPECT_EQ(Build(), nullptr);
  }

  // A character container is defined by its own record, for any later tree to link.
  Put(kTree, T::SCENETREE_START, Tree({{20, {{kChild, 31}}}}));
  PutScene(Rec().Link(T::CHARACTER_CONTAINER, 31).Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 20));
  scene = Build();
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->GetRootContainer()->GetChild(), nullptr);
  EXPECT_EQ(scene->GetRootContainer()->GetChild()->GetId(), 31u);
}

TEST_F(SceneAssemblyTest, ChannelsBindToObjectsContainersOrTheScene) {
  Put(400, T::TRANSFORMATION_FGL, Rec().Vec3(0, 0, 0).Vec3(0, 0, 0).Vec3(1, 1, 1).Vec3(0, 0, 0));
  Put(410, T::ACTIVE_CAMERA_INDEX_FUNC, Rec().U32(0));
  Put(kTree, T::SCENETREE_START, Tree({{10, {{static_cast<uint16_t>(T::TRANSFORMATION_FGL), 400}}}}));
  Put(500, T::FLOATCHANNEL, ValueChannel(400, 1, 0.5f));   // a record's object
  Put(501, T::FLOATCHANNEL, ValueChannel(10, 18, 0.5f));   // a container, which is no record
  Put(502, T::INTCHANNEL, ValueChannel(4444, 33, 3));      // nothing: the scene's active camera
  Put(503, T::FLOATCHANNEL, ValueChannel(4445, 1, 0.5f));  // nothing at all
  Put(504, T::FLOATCHANNEL, ValueChannel(400, 39, 0.5f));  // a geometry code on a transformation
  Put(505, T::FLOATCHANNEL, ValueChannel(600, 1, 0.5f));   // its own director, which has no such field
  Put(600, T::DIRECTOR_F2, Director("Main", {500, 501, 502, 503, 504, 505}));
  PutScene(Rec()
               .Link(T::SCENETREE_START, kTree)
               .Link(T::ROOT_CONTAINER, 10)
               .Link(T::ACTIVE_CAMERA_INDEX_FUNC, 410)
               .Link(T::DIRECTOR_F, 600));

  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->GetRootDirector(), nullptr);
  const auto& channels = scene->GetRootDirector()->GetChannels();
  ASSERT_EQ(channels.size(), 6u);
  const std::shared_ptr<JEX_Container>& root = scene->GetRootContainer();
  EXPECT_EQ(channels[0]->GetTarget(), root->GetTransformation());
  EXPECT_EQ(channels[1]->GetTarget(), root);
  // The scene is held through the object that holds its field, so that the scene's own director tree does not
  // keep the scene alive.
  EXPECT_EQ(channels[2]->GetTarget(), scene->GetActiveCameraIndexFunc());
  EXPECT_EQ(channels[3]->GetTarget(), nullptr);
  EXPECT_TRUE(ConsoleHas("target ID: 4445 is not found"));
  EXPECT_EQ(channels[4]->GetTarget(), nullptr);
  EXPECT_TRUE(ConsoleHas("target ID: 400 is not a geometry channel on a geometry"));
  EXPECT_EQ(channels[5]->GetTarget(), nullptr);

  // Bound through the property's field.
  channels[0]->Evaluate(0.0f);
  EXPECT_EQ(root->GetTransformation()->GetTranslation().x, 0.5f);
  channels[2]->Evaluate(0.0f);
  EXPECT_EQ(scene->GetActiveCameraIndexFunc()->GetValue(), 3);

  const std::weak_ptr<JEX_Scene> released = scene;
  scene.reset();
  EXPECT_TRUE(released.expired());
}

// Builds share a geometry read unchanged from its record, and scenes on screen draw it. A geometry channel swaps
// the arrays of the geometry it binds as its scene plays: that scene draws a geometry of its own, in every
// container that names it, and the shared one stays as its record made it.
TEST_F(SceneAssemblyTest, AGeometryChannelBindsAGeometryOfItsOwnScene) {
  m_table.Set({T::GEOMETRY_FGL, ReadGeometry});
  m_table.Set({T::GEOMCHANNEL, ReadGeometryChannel, TokenReaderKind::Channel});
  m_manager.Loader().SetDispatchTable(m_table);
  constexpr uint16_t kGeometry = static_cast<uint16_t>(T::GEOMETRY);
  Put(300, T::GEOMETRY_FGL, Rec().U8(0));
  Put(kTree, T::SCENETREE_START, Tree({{11, {{kGeometry, 300}}}, {10, {{kChild, 11}, {kGeometry, 300}}}}));
  Put(500, T::GEOMCHANNEL, Rec().U32(300).U32(static_cast<uint32_t>(kEventPositions)));
  Put(600, T::DIRECTOR_F2, Director("Main", {500}));
  const Rec plainScene = Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10);
  Rec animatedScene = plainScene;
  animatedScene.Link(T::DIRECTOR_F, 600);

  PutScene(plainScene);
  const std::shared_ptr<JEX_Scene> plain = Build();
  ASSERT_NE(plain, nullptr);
  const std::shared_ptr<JEX_Drawable> shared = plain->GetRootContainer()->GetDrawable();
  ASSERT_NE(shared, nullptr);
  ASSERT_EQ(m_manager.FindSharedObject(300), shared);
  const float* sharedPositions = std::static_pointer_cast<JEX_GeometryF>(shared)->GetPositions().Data();

  PutScene(animatedScene);
  std::vector<std::shared_ptr<JEX_Scene>> animated;
  for (int i = 0; i < 2; ++i) {
    std::shared_ptr<JEX_Scene> scene = Build();
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->GetRootDirector(), nullptr);
    ASSERT_EQ(scene->GetRootDirector()->GetChannels().size(), 1u);
    auto channel = std::dynamic_pointer_cast<JEX_GeometryChannel>(scene->GetRootDirector()->GetChannels()[0]);
    ASSERT_NE(channel, nullptr);
    const std::shared_ptr<JEX_GeometryF>& own = channel->GetGeometry();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own.get(), shared.get());
    EXPECT_EQ(own->GetId(), 300u);
    EXPECT_EQ(scene->GetRootContainer()->GetDrawable(), own);
    EXPECT_EQ(scene->GetRootContainer()->GetChild()->GetDrawable(), own);
    for (const std::shared_ptr<JEX_Scene>& earlier : animated) {
      EXPECT_NE(earlier->GetRootContainer()->GetDrawable().get(), own.get());
    }
    animated.push_back(std::move(scene));
  }
  EXPECT_EQ(shared->GetFlag(), 0);
  animated.clear();
  EXPECT_EQ(std::static_pointer_cast<JEX_GeometryF>(shared)->GetPositions().Data(), sharedPositions);

  // What no channel changes is still shared.
  PutScene(plainScene);
  const std::shared_ptr<JEX_Scene> again = Build();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetRootContainer()->GetDrawable(), shared);
  EXPECT_EQ(again->GetRootContainer()->GetChild()->GetDrawable(), shared);
}

// Every frame steps each director of a shown scene under the lock every client waits for: a scene whose tree holds
// more than the bound is refused with its reason, one at the bound loads whole.
TEST_F(SceneAssemblyTest, AScenePastTheDirectorBoundIsRefused) {
  // Main, then `rows` directors in a sibling chain, each the parent of a chain of `leaves`: 1 + rows x (1 + leaves),
  // nested no deeper than the loader allows.
  auto putTree = [this](uint32_t base, uint32_t rows, uint32_t leaves) {
    uint32_t next = 0;
    for (uint32_t r = rows; r >= 1; --r) {
      uint32_t leaf = 0;
      for (uint32_t l = leaves; l >= 1; --l) {
        const uint32_t id = base + 10000 + r * 1000 + l;
        Put(id, T::DIRECTOR_F2, LinkedDirector("L" + std::to_string(id), 0, leaf));
        leaf = id;
      }
      const uint32_t row = base + r;
      Put(row, T::DIRECTOR_F2, LinkedDirector("R" + std::to_string(r), leaf, next));
      next = row;
    }
    Put(base, T::DIRECTOR_F2, LinkedDirector("Main", next, 0));
    PutScene(Rec().Link(T::DIRECTOR_F, base));
  };
  static_assert(kMaxSceneDirectors == 1 + 99 * (1 + 100));
  putTree(1000000, 99, 100);
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->GetRootDirector(), nullptr);
  EXPECT_EQ(scene->GetRootDirector()->CountTree(kMaxSceneDirectors * 2), kMaxSceneDirectors);
  EXPECT_FALSE(ConsoleHas("directors."));

  // One row more: the whole scene goes, with the bound named.
  putTree(2000000, 100, 100);
  EXPECT_EQ(Build(), nullptr);
  EXPECT_TRUE(ConsoleHas("The scene has more than 10000 directors."));
}

TEST_F(SceneAssemblyTest, ClipsAreHandedToTheMediaEngine) {
  Put(600, T::TEXTURE_F, Rec().U8(kTextureFilterMipmapped).U8(1));
  Put(601, T::TEXTURE_F, Rec().U8(1).U8(1));
  Put(700, T::VDOCLIP, Rec().U8(5).U8(0).U8(0xFF).U8(1));
  Put(701, T::VDOCLIP, Rec().U8(5).U8(0).U8(0xFF).U8(1));
  Put(702, T::VDOCLIP, Rec().U8(7).U8(1).U8(2).U8(1));  // a live input
  Put(703, T::AUDIOCLIP, Rec().U8(0).U8(0).U8(0xFF).U8(1));
  const uint16_t kTexture = static_cast<uint16_t>(T::TEXTURE_F);
  const uint16_t kVideo = static_cast<uint16_t>(T::VDOCLIP);
  const uint16_t kAudio = static_cast<uint16_t>(T::AUDIOCLIP);
  Put(kTree, T::SCENETREE_START,
      Tree({{20, {{kTexture, 600}, {kVideo, 700}}},
            {21, {{kVideo, 701}, {kNext, 20}}},  // no texture to play on
            {22, {{kTexture, 601}, {kVideo, 702}, {kNext, 21}}},
            {23, {{kAudio, 703}, {kNext, 22}}}}));
  PutScene(Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 23));
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);

  const auto video = Find(*scene, 20);
  const std::shared_ptr<JEX_Clip>& clip = video->GetVideoClip();
  EXPECT_EQ(clip->GetMediaId(), reinterpret_cast<uintptr_t>(clip.get()));
  EXPECT_EQ(video->GetTexture(0)->GetRefreshMark(), 5);
  EXPECT_EQ(video->GetTexture(0)->GetAlwaysRefresh(), 5);
  EXPECT_EQ(video->GetTexture(0)->GetCurrentImage()->GetVideoFlag(), 1);
  EXPECT_TRUE(ConsoleHas("Video container ID: 21 has no texture to play on"));
  const auto live = Find(*scene, 22);
  EXPECT_EQ(live->GetVideoClip()->GetMediaId(), 0u);
  EXPECT_EQ(live->GetTexture(0)->GetRefreshMark(), 7);
  EXPECT_EQ(live->GetTexture(0)->GetCurrentImage()->GetVideoFlag(), 1);
  const std::shared_ptr<JEX_Clip>& audio = scene->GetRootContainer()->GetAudioClip();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->GetHasVideo(), 0);

  EXPECT_EQ(m_media.calls, (std::vector<std::string>{"CreateMedia #703 - flat", "CreateMedia #700 image mip",
                                                     "Load #700 -1 -1"}));
}

TEST_F(SceneAssemblyTest, DVEClipsPlayOnTheirTexture) {
  Put(600, T::TEXTURE_F, Rec().U8(1).U8(1));
  Put(700, T::VDOCLIP, Rec().U8(1).U8(0).U8(0xFF).U8(1));
  Put(702, T::VDOCLIP, Rec().U8(1).U8(1).U8(2).U8(1));  // a live input stays with its input
  Put(800, T::DVE_CONTAINER, Rec().U32(600).U32(700).U32(702));
  Put(801, T::DVE_CONTAINER, Rec().U32(0).U32(700));  // no texture: nothing to play on
  PutScene(Rec().Link(T::DVE_CONTAINER, 800).Link(T::DVE_CONTAINER, 801));
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  ASSERT_NE(scene->GetDVEContainer(1), nullptr);
  EXPECT_EQ(m_media.calls, (std::vector<std::string>{"CreateMedia #700 image flat", "Load #700 -1 -1"}));
  EXPECT_EQ(scene->GetDVEContainer(1)->GetClip(0)->GetMediaId(), 0u);
}

TEST_F(SceneAssemblyTest, AttachClipWithoutAMediaEngine) {
  SetEngineServices(nullptr);
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetLiveInput(0);
  auto texture = std::make_shared<JEX_TextureF>();
  AttachClip(clip, texture);
  EXPECT_EQ(clip->GetMediaId(), reinterpret_cast<uintptr_t>(clip.get()));
  AttachClip(nullptr, texture);
  AttachClip(clip, nullptr);
  EXPECT_TRUE(m_media.calls.empty());
}

TEST_F(SceneAssemblyTest, ControlsBindToObjectsAlreadyBuilt) {
  Put(600, T::TEXTURE_F, Rec().U8(1).U8(1));
  Put(kTree, T::SCENETREE_START, Tree({{10, {{static_cast<uint16_t>(T::TEXTURE_F), 600}}}}));
  Put(900, T::CONTROLIMAGE, Rec().Wide(u"logo").Wide(u"").U32(600));
  Put(901, T::CONTROLIMAGE, Rec().Wide(u"gone").Wide(u"").U32(4446));
  PutScene(Rec()
               .Link(T::SCENETREE_START, kTree)
               .Link(T::ROOT_CONTAINER, 10)
               .Link(T::CONTROLBASE, 900)
               .Link(T::CONTROLBASE, 901));
  std::shared_ptr<JEX_Scene> scene = Build();
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->GetControls().size(), 2u);
  EXPECT_EQ(scene->GetControls()[0]->GetTarget(), scene->GetRootContainer()->GetTexture(0));
  EXPECT_EQ(scene->GetControls()[1]->GetTarget(), nullptr);
  EXPECT_TRUE(ConsoleHas("target ID: 4446 is not found"));
}

TEST_F(SceneAssemblyTest, DamagedRecordsWipeTheCache) {
  const Rec goodTree = Tree({{10, {}}});
  Rec treeWithoutEnd = goodTree;
  treeWithoutEnd.bytes.resize(treeWithoutEnd.bytes.size() - 2);
  Rec containerCut = goodTree;
  containerCut.bytes.resize(2 + 8 + 1);
  struct Case {
    const char* name;
    Rec tree;
    Rec scene;
  };
  const Case cases[] = {
      {"scene tag cut short", goodTree, Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10).U8(57)},
      {"scene id cut short", goodTree, Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10).U16(57).U8(1)},
      {"tree without its end", treeWithoutEnd, Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10)},
      {"container cut short", containerCut, Rec().Link(T::SCENETREE_START, kTree).Link(T::ROOT_CONTAINER, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(kTree, T::SCENETREE_START, c.tree);
    PutScene(c.scene);
    EXPECT_EQ(Build(), nullptr);
    EXPECT_EQ(m_store->EntryCount(), 0u);
  }
  EXPECT_TRUE(ConsoleHas("Damaged record"));

  // Character containers cut inside the header, inside a link and before the end.
  for (const Rec& cut : {Rec().U32(31), Rec().U32(31).U32(0).U16(8).U8(1), Rec().U32(31).U32(0)}) {
    Put(31, T::CHARACTER_CONTAINER, cut);
    EXPECT_EQ(m_manager.Loader().LoadObjectByID(31, kLoadModeNormal), nullptr);
    EXPECT_EQ(m_store->EntryCount(), 0u);
    EXPECT_TRUE(m_manager.Loader().Containers().empty());
  }
}

TEST(SceneAssemblyHelpersTest, RemapRecordTag) {
  const std::pair<T, T> remapped[] = {
      {T::CAMERA_FGL, T::CAMERA},           {T::INFINITELIGHT_F, T::INFINITELIGHT}, {T::LOCALLIGHT_F, T::LOCALLIGHT},
      {T::SPOTLIGHT_F, T::SPOTLIGHT},       {T::MATERIAL_F, T::MATERIAL},           {T::COLOR_F, T::COLOR},
      {T::TRANSFORMATION_FGL, T::TRANSFORMATION}, {T::TEXTURE_F, T::TEXTURE},       {T::GEOMETRY_FGL, T::GEOMETRY},
      {T::GEOMETRY2D_FGL, T::GEOMETRY2D},   {T::WINDOWMASK_F, T::WINDOWMASK},       {T::CLIPPER_F, T::CLIPPER},
      {T::DIRECTOR_F, T::DIRECTOR}};
  for (const auto& [tag, role] : remapped) EXPECT_EQ(RemapRecordTag(static_cast<uint16_t>(tag)), role);
  for (const uint16_t same : {0, 1, 10, 26, 59, 65, 78, 83, 94, 0xFFFF}) {
    EXPECT_EQ(RemapRecordTag(same), static_cast<T>(same));
  }
}

TEST(SceneAssemblyHelpersTest, SwapYZReversesWholeTrianglesWithDirectX) {
  JEX_Config config;
  uint16_t values[7] = {0, 1, 2, 3, 4, 5, 6};
  config.useDirectX = false;
  SwapYZ(values, sizeof values);
  EXPECT_EQ(std::vector<uint16_t>(values, values + 7), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
  config.useDirectX = true;
  SwapYZ(values, sizeof values);
  EXPECT_EQ(std::vector<uint16_t>(values, values + 7), (std::vector<uint16_t>{0, 2, 1, 3, 5, 4, 6}));
  // A byte length that ends inside a triangle leaves that triangle alone.
  SwapYZ(values, 11);
  EXPECT_EQ(std::vector<uint16_t>(values, values + 7), (std::vector<uint16_t>{0, 1, 2, 3, 5, 4, 6}));
}

}  // namespace
