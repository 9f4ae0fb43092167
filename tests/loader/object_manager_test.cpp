// Tests of the object manager: the per-station scene tables, scene builds with their CLEAN_CACHE mark, and the
// objects that builds share.
#include "loader/object_manager.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/bin_reader.h"
#include "core/config.h"
#include "core/text_convert.h"
#include "loader/scene_import.h"
#include "loader/scene_readers.h"
#include "loader/token_dispatch.h"
#include "scene/container.h"
#include "scene/geometry.h"
#include "scene/scene.h"
#include "scene/transformation.h"
#include "tests/loader/loader_test_env.h"
#include "tools/scene_composer.h"

namespace {

using T = JEX_TokenType;

constexpr uint32_t kStation = 11;
constexpr uint32_t kOtherStation = 12;
constexpr uint32_t kScene = 0xABCDEF;

TEST(SceneTableTest, RegistrationsFollowTheSelection) {
  JexObjectManager manager;
  // Nothing is selected yet: registrations have nowhere to go.
  manager.RegisterObject(1, T::CAMERA_FGL, 10);
  manager.RegisterSceneRoot(kScene, 2, T::SCENE, 20);
  EXPECT_EQ(manager.CurrentTable(), nullptr);

  manager.SelectScene(kStation, kScene);
  SceneObjectTable& table = manager.GetSceneTable(kStation);
  EXPECT_EQ(manager.CurrentTable(), &table);
  EXPECT_EQ(manager.Loader().GetTable(), &table);

  manager.RegisterObject(0, T::CAMERA_FGL, 10);
  manager.RegisterObject(5, T::CAMERA_FGL, 50);
  manager.RegisterObject(5, T::LOOKAT, 51);
  // The two ids a dense hash map would reserve are ordinary ids here.
  manager.RegisterObject(0xFFFFFFFFu, T::EXPERT, 60);
  manager.RegisterObject(0xFFFFFFFEu, T::EXPERT, 61);
  EXPECT_EQ(table.FindObject(0, false), std::nullopt);
  EXPECT_EQ(table.FindObject(5, false), (ObjectRef{T::LOOKAT, 51}));
  EXPECT_EQ(table.FindObject(0xFFFFFFFFu, false), (ObjectRef{T::EXPERT, 60}));
  EXPECT_EQ(table.FindObject(0xFFFFFFFEu, false), (ObjectRef{T::EXPERT, 61}));
  EXPECT_EQ(table.FindObject(6, false), std::nullopt);

  // An entry made by selection alone answers a root of 0 and 0.
  EXPECT_EQ(table.FindObject(kScene, true), (ObjectRef{T::SCENE, 0}));
  // A root id of 0 selects without setting the root; so does the external id 0.
  manager.RegisterSceneRoot(0x77, 0, T::SCENE, 70);
  EXPECT_EQ(table.FindObject(0x77, true), (ObjectRef{T::SCENE, 0}));
  EXPECT_EQ(table.CurrentEntry(), table.FindEntry(0x77));
  manager.RegisterSceneRoot(0, 9, T::SCENE, 90);
  EXPECT_EQ(table.FindObject(0, true), (ObjectRef{T::SCENE, 0}));
  manager.RegisterSceneRoot(kScene, 8, T::SCENE, 80);
  EXPECT_EQ(table.FindObject(kScene, true), (ObjectRef{T::SCENE, 80}));
  EXPECT_EQ(table.FindEntry(kScene)->rootId, 8u);
  EXPECT_EQ(table.FindObject(0x99, true), std::nullopt);
}

TEST(SceneTableTest, RemovingTheCurrentEntryNeedsANewSelection) {
  JexObjectManager manager;
  manager.SelectScene(kStation, kScene);
  manager.RegisterObject(5, T::CAMERA_FGL, 50);
  SceneObjectTable& table = manager.GetSceneTable(kStation);

  manager.RemoveSceneTable(kScene, table);
  EXPECT_EQ(table.CurrentEntry(), nullptr);
  EXPECT_EQ(table.FindEntry(kScene), nullptr);
  EXPECT_EQ(table.FindObject(5, false), std::nullopt);
  manager.RegisterObject(6, T::CAMERA_FGL, 60);
  EXPECT_EQ(table.SceneCount(), 0u);

  // Selected again, the entry starts empty.
  manager.SelectScene(kStation, kScene);
  EXPECT_EQ(table.FindObject(5, false), std::nullopt);
  EXPECT_EQ(table.FindObject(kScene, true), (ObjectRef{T::SCENE, 0}));
  // Removing another entry leaves the current one.
  manager.SelectScene(kStation, 0x42);
  manager.SelectScene(kStation, kScene);
  manager.RemoveSceneTable(0x42, table);
  EXPECT_EQ(table.CurrentEntry(), table.FindEntry(kScene));
}

TEST(SceneTableTest, StationsKeepIndependentEntries) {
  JexObjectManager manager;
  manager.SelectScene(kStation, kScene);
  manager.RegisterObject(5, T::CAMERA_FGL, 50);
  manager.RegisterSceneRoot(kScene, 1, T::SCENE, 10);
  manager.SelectScene(kOtherStation, kScene);
  manager.RegisterObject(5, T::LOOKAT, 55);
  manager.RegisterSceneRoot(kScene, 2, T::SCENE, 20);

  EXPECT_EQ(manager.GetSceneTable(kStation).FindObject(5, false), (ObjectRef{T::CAMERA_FGL, 50}));
  EXPECT_EQ(manager.GetSceneTable(kOtherStation).FindObject(5, false), (ObjectRef{T::LOOKAT, 55}));
  EXPECT_EQ(manager.GetSceneTable(kStation).FindObject(kScene, true), (ObjectRef{T::SCENE, 10}));
  EXPECT_EQ(manager.GetSceneTable(kOtherStation).FindObject(kScene, true), (ObjectRef{T::SCENE, 20}));
}

TEST(SceneTableTest, ManagerIsProcessWideWhileItLives) {
  EXPECT_EQ(JexObjectManager::Instance(), nullptr);
  {
    JexObjectManager manager;
    EXPECT_EQ(JexObjectManager::Instance(), &manager);
  }
  EXPECT_EQ(JexObjectManager::Instance(), nullptr);
}

// What the build's readers saw.
uint32_t g_cleanCacheDuringBuild = 0;
bool g_throw = false;
int g_geometryReads = 0;
int g_materialReads = 0;

// A SCENE record of this test: notes CLEAN_CACHE, then reads the record as the engine does.
std::shared_ptr<JEX_Base> ReadProbedScene(LoaderContext& context, BinReaderMem& payload) {
  RegistryReadDword("CLEAN_CACHE", g_cleanCacheDuringBuild);
  if (g_throw) throw std::runtime_error("reader failed");
  return ReadSceneRecord(context, payload);
}

std::shared_ptr<JEX_Base> ReadGeometry(LoaderContext&, BinReaderMem& payload) {
  ++g_geometryReads;
  auto geometry = std::make_shared<JEX_GeometryFGL>();
  geometry->SetFlag(payload.ReadByte());
  return geometry;
}

class Plain final : public JEX_Base {
 public:
  T GetType() const override { return T::MATERIAL_F; }
};

std::shared_ptr<JEX_Base> ReadPlain(LoaderContext&, BinReaderMem& payload) {
  ++g_materialReads;
  payload.ReadByte();
  return std::make_shared<Plain>();
}

class SceneBuildTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore();
    g_cleanCacheDuringBuild = 0;
    g_throw = false;
    g_geometryReads = 0;
    g_materialReads = 0;
    m_table.Set({T::SCENE, ReadProbedScene});
    m_table.Set({T::GEOMETRY_FGL, ReadGeometry});
    m_table.Set({T::MATERIAL_F, ReadPlain});
    m_manager.Loader().SetDispatchTable(m_table);
    m_manager.SelectScene(kStation, kScene);
  }

  void Put(uint32_t id, T type, const std::vector<uint8_t>& payload) {
    ASSERT_EQ(m_store->Write(id, type, payload.data(), static_cast<uint32_t>(payload.size())), kCacheWritten);
    m_manager.RegisterObject(id, type, static_cast<int32_t>(id));
  }
  // A SCENE record of (tag, id) pairs, registered as the root of kScene.
  void PutScene(uint32_t id, const std::vector<std::pair<uint16_t, uint32_t>>& pairs) {
    std::vector<uint8_t> payload;
    for (const auto& [tag, object] : pairs) {
      payload.push_back(static_cast<uint8_t>(tag));
      payload.push_back(static_cast<uint8_t>(tag >> 8));
      for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<uint8_t>(object >> shift));
    }
    if (payload.empty()) payload = {60, 0};
    Put(id, T::SCENE, payload);
    m_manager.RegisterSceneRoot(kScene, id, T::SCENE, static_cast<int32_t>(id));
  }

  TokenDispatchTable m_table = DefaultTokenDispatch();
  JexObjectManager m_manager;
};

TEST_F(SceneBuildTest, BuildMarksCleanCacheWhileItRuns) {
  PutScene(100, {});
  const std::shared_ptr<JEX_Scene> scene = m_manager.BuildScene(kStation, kScene);
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->GetId(), kScene);
  EXPECT_EQ(g_cleanCacheDuringBuild, 1u);
  EXPECT_EQ(CleanCacheValue(), 0u);
  EXPECT_TRUE(m_manager.Loader().BuildObjects().empty());
  EXPECT_TRUE(m_manager.Loader().InProgress().empty());
  // The entry stays until the engine removes it; a build does not consume it.
  EXPECT_NE(m_manager.BuildScene(kStation, kScene), scene);
}

TEST_F(SceneBuildTest, BuildWithoutARootFails) {
  EXPECT_EQ(m_manager.BuildScene(kStation, 0x1234), nullptr);
  EXPECT_TRUE(ConsoleHas("Scene ID information does not exist"));
  EXPECT_EQ(CleanCacheValue(), 0u);

  // A root whose record is not a scene.
  Put(100, T::MATERIAL_F, {1});
  m_manager.RegisterSceneRoot(kScene, 100, T::SCENE, 100);
  EXPECT_EQ(m_manager.BuildScene(kStation, kScene), nullptr);

  // Built once, removed by the engine: the next build finds no root until the scene is registered again.
  PutScene(101, {});
  ASSERT_NE(m_manager.BuildScene(kStation, kScene), nullptr);
  m_manager.RemoveSceneTable(kScene, m_manager.GetSceneTable(kStation));
  EXPECT_EQ(m_manager.BuildScene(kStation, kScene), nullptr);
  // Another station never imported it.
  EXPECT_EQ(m_manager.BuildScene(kOtherStation, kScene), nullptr);
}

TEST_F(SceneBuildTest, ShareableObjectsOutliveTheirBuild) {
  Put(200, T::GEOMETRY_FGL, {0});  // flag clear: shareable
  Put(201, T::GEOMETRY_FGL, {1});  // changed: one per build
  Put(202, T::MATERIAL_F, {0});
  PutScene(100, {{13, 200}, {13, 201}, {6, 202}});

  ASSERT_NE(m_manager.BuildScene(kStation, kScene), nullptr);
  const std::shared_ptr<JEX_Base> shared = m_manager.FindSharedObject(200);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(m_manager.SharedObjectCount(), 1u);
  EXPECT_TRUE(m_manager.Loader().BuildObjects().empty());

  ASSERT_NE(m_manager.BuildScene(kStation, kScene), nullptr);
  EXPECT_EQ(m_manager.FindSharedObject(200), shared);
  EXPECT_EQ(g_geometryReads, 3);  // 200 once, 201 in each build
  EXPECT_EQ(g_materialReads, 2);
}

TEST_F(SceneBuildTest, BuildThatThrowsLeavesCleanCacheSet) {
  PutScene(100, {});
  g_throw = true;
  EXPECT_THROW(m_manager.BuildScene(kStation, kScene), std::runtime_error);
  EXPECT_EQ(CleanCacheValue(), 1u);
  EXPECT_TRUE(m_manager.Loader().InProgress().empty());
  EXPECT_TRUE(m_manager.Loader().BuildObjects().empty());

  g_throw = false;
  EXPECT_NE(m_manager.BuildScene(kStation, kScene), nullptr);
  EXPECT_EQ(CleanCacheValue(), 0u);
}

// Two unrelated scene files (two pages' files, or a hostile page's copy of a public one) may carry the same cache
// keys. Each scene is built from the records of its own import, whichever file was imported last; the copies kept
// for a waiting import go with its table entry.
class SharedKeysTest : public loader_test::LoaderTest {
 protected:
  static constexpr uint32_t kStationA = 21;
  static constexpr uint32_t kStationB = 22;
  static constexpr uint32_t kSceneA = 0xA;
  static constexpr uint32_t kSceneB = 0xB;

  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore();
  }

  // A file whose one node is moved `x` along the x axis; every file made here has the same ids and cache keys.
  std::string WriteFile(const std::string& name, float x) {
    pomly_tools::SceneComposer composer;
    pomly_tools::TransformationSpec move;
    move.translation = {x, 0.0f, 0.0f};
    const int32_t transformation = composer.Transformation(move);
    const int32_t camera = composer.Camera({});
    composer.Container({11, transformation, 0, {}, 0});
    composer.Container({10, 0, 0, {}, 11});
    const std::string path = File(name);
    EXPECT_TRUE(composer.Compose(10, camera, composer.Director({})).Build().WriteTo(path));
    return path;
  }

  void Import(const std::string& path, uint32_t station, uint32_t scene) {
    ASSERT_EQ(ImportSceneFile(m_manager, Utf8ToWide(path), station, scene), kImportDone);
  }
  // The import of a client (a page's connection).
  void ImportAs(uint64_t client, const std::string& path, uint32_t station, uint32_t scene) {
    m_manager.SetImportClient(client);
    Import(path, station, scene);
    m_manager.SetImportClient(0);
  }
  // A store whose kept records are bounded in units of `record` bytes.
  void ReopenStore(uint64_t record, uint32_t share, uint32_t all) {
    CacheStoreLimits limits;
    limits.initialSize = loader_test::kSmallStore;
    limits.maxSize = loader_test::kSmallStoreMax;
    limits.keptReplacedShare = static_cast<uint32_t>(share * record);
    limits.keptReplacedMax = static_cast<uint32_t>(all * record);
    m_store = std::make_unique<CacheManager>(Folder(), limits);
    m_store->Open();
  }
  // What one file keeps when another replaces its records: the files made here differ in one record.
  uint64_t KeptRecordSize() {
    Import(WriteFile("probe1.jex", 1.0f), kStationA, kSceneA);
    Import(WriteFile("probe2.jex", 2.0f), kStationB, kSceneB);
    const uint64_t record = m_store->KeptReplacedBytes();
    m_manager.RemoveSceneTable(kSceneA, m_manager.GetSceneTable(kStationA));
    m_manager.RemoveSceneTable(kSceneB, m_manager.GetSceneTable(kStationB));
    return record;
  }

  // The x translation of the built scene's node; NaN when the scene was not built.
  static float NodeX(const std::shared_ptr<JEX_Scene>& scene) {
    if (!scene || !scene->GetRootContainer() || !scene->GetRootContainer()->GetChild() ||
        !scene->GetRootContainer()->GetChild()->GetTransformation()) {
      return std::numeric_limits<float>::quiet_NaN();
    }
    return scene->GetRootContainer()->GetChild()->GetTransformation()->GetTranslation().x;
  }

  // As the engine loads a scene: the build, then the entry goes.
  float BuildAndRemove(uint32_t station, uint32_t scene) {
    const float x = NodeX(m_manager.BuildScene(station, scene));
    m_manager.RemoveSceneTable(scene, m_manager.GetSceneTable(station));
    return x;
  }
  // As the import executor imports for a client: the import, then its end is noted.
  void ImportDoneAs(uint64_t client, const std::string& path, uint32_t station, uint32_t scene) {
    m_manager.SetImportClient(client);
    Import(path, station, scene);
    m_manager.ImportDone(station, scene);
    m_manager.SetImportClient(0);
  }
  // As the engine loads a scene for a client: the build, then the load takes one of the client's imports.
  float LoadAs(uint64_t client, uint32_t station, uint32_t scene) {
    const std::shared_ptr<JEX_Scene> built = m_manager.BuildScene(station, scene, client);
    if (built) m_manager.TakeImport(station, scene, client);
    return NodeX(built);
  }

  JexObjectManager m_manager;
};

TEST_F(SharedKeysTest, EachSceneIsBuiltFromItsOwnImport) {
  const std::string a = WriteFile("a.jex", 1.0f);
  const std::string b = WriteFile("b.jex", 2.0f);
  for (const bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A built first" : "B built first");
    Import(a, kStationA, kSceneA);
    Import(b, kStationB, kSceneB);
    EXPECT_GT(m_store->KeptReplacedCount(), 0u);
    if (aFirst) {
      EXPECT_EQ(BuildAndRemove(kStationA, kSceneA), 1.0f);
      EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);
    } else {
      EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);
      EXPECT_EQ(BuildAndRemove(kStationA, kSceneA), 1.0f);
    }
    // Nothing waits any more: the copies are gone.
    EXPECT_EQ(m_store->KeptReplacedCount(), 0u);
    EXPECT_EQ(m_store->KeptReplacedBytes(), 0u);
  }
  EXPECT_FALSE(ConsoleHas("not built"));
}

TEST_F(SharedKeysTest, UnloadingAWaitingImportFreesItsKeptRecords) {
  const std::string a = WriteFile("a.jex", 1.0f);
  const std::string b = WriteFile("b.jex", 2.0f);
  Import(a, kStationA, kSceneA);
  Import(b, kStationB, kSceneB);
  // Built, but its entry stays (a build that the engine did not take): the copies stay with it.
  EXPECT_EQ(NodeX(m_manager.BuildScene(kStationA, kSceneA)), 1.0f);
  ASSERT_GT(m_store->KeptReplacedCount(), 0u);
  EXPECT_GT(m_store->KeptReplacedBytes(), 0u);
  m_manager.RemoveSceneTable(kSceneA, m_manager.GetSceneTable(kStationA));
  EXPECT_EQ(m_store->KeptReplacedCount(), 0u);
  EXPECT_EQ(m_store->KeptReplacedBytes(), 0u);
  EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);

  // A's file imported again, over B's records, builds A.
  Import(a, kStationA, kSceneA);
  EXPECT_EQ(BuildAndRemove(kStationA, kSceneA), 1.0f);
}

TEST_F(SharedKeysTest, PastTheLimitOfKeptRecordsTheWaitingSceneIsNotBuilt) {
  CacheStoreLimits limits;
  limits.initialSize = loader_test::kSmallStore;
  limits.maxSize = loader_test::kSmallStoreMax;
  limits.keptReplacedMax = 0;
  m_store = std::make_unique<CacheManager>(Folder(), limits);
  m_store->Open();
  Import(WriteFile("a.jex", 1.0f), kStationA, kSceneA);
  Import(WriteFile("b.jex", 2.0f), kStationB, kSceneB);
  EXPECT_EQ(m_store->KeptReplacedCount(), 0u);
  // No scene is built partly from another file's records.
  EXPECT_EQ(m_manager.BuildScene(kStationA, kSceneA), nullptr);
  EXPECT_TRUE(ConsoleHas("not built: another scene file replaced records"));
  EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);
}

// A client that imports file after file and never loads them, while other files replace their records
// ("keepfill"), keeps at most its own share of the replaced records, and is the first to give them up when another
// client's waiting import needs room: the other client's load still builds its own scene.
TEST_F(SharedKeysTest, AKeepfillClientCannotStopAnotherClientsBuild) {
  const uint64_t record = KeptRecordSize();
  ASSERT_GT(record, 0u);
  ReopenStore(record, 2, 3);
  constexpr uint64_t kFiller = 1;
  constexpr uint64_t kSecondFiller = 2;
  constexpr uint64_t kPage = 3;
  constexpr uint32_t kFillerScene = 0x100;
  constexpr uint32_t kSecondScene = 0x200;
  // Each import replaces the record of the one before, kept for the client of that one while it has room.
  for (uint32_t i = 0; i < 6; ++i) {
    ImportAs(kFiller, WriteFile("fill" + std::to_string(i) + ".jex", 10.0f + i), kStationA, kFillerScene + i);
  }
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kFiller), 2 * record);
  for (uint32_t i = 0; i < 3; ++i) {
    ImportAs(kSecondFiller, WriteFile("more" + std::to_string(i) + ".jex", 20.0f + i), kStationA, kSecondScene + i);
  }
  // The bound in all is reached; the second filler holds less than the first, which does not give way to it.
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kFiller), 2 * record);
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kSecondFiller), record);
  EXPECT_EQ(m_store->KeptReplacedBytes(), 3 * record);

  ImportAs(kPage, WriteFile("page.jex", 7.0f), kStationB, kSceneB);
  ImportAs(kSecondFiller, WriteFile("over.jex", 30.0f), kStationA, kSecondScene + 3);
  // The page's record is kept: the client keeping the most gave up its oldest.
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kPage), record);
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kFiller), record);
  EXPECT_EQ(m_store->KeptReplacedBytes(), 3 * record);
  EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 7.0f);

  // What the filler gave up is not built, and the build says why; its later import still builds.
  EXPECT_EQ(m_manager.BuildScene(kStationA, kFillerScene), nullptr);
  EXPECT_EQ(m_manager.LastBuildFailure(), JexObjectManager::BuildFailure::kReplaced);
  EXPECT_EQ(BuildAndRemove(kStationA, kFillerScene + 1), 11.0f);
}

// Clients that import one scene on one station share its entry: each client's load takes one of its own imports,
// and the entry, with the records kept for it, stays while another client's import still waits for its load,
// whichever client loads first. The kept records pass to a client still waiting (within its share); a load of a
// client whose imports were all taken builds nothing once no other import waits.
TEST_F(SharedKeysTest, EachClientsLoadTakesOneOfItsOwnImportsOfASharedScene) {
  constexpr uint64_t kFirst = 31;
  constexpr uint64_t kSecond = 32;  // imports last, so the entry's records are held for it
  constexpr uint64_t kOther = 33;
  const std::string a = WriteFile("a.jex", 1.0f);
  const std::string b = WriteFile("b.jex", 2.0f);
  const SceneObjectTable& table = m_manager.GetSceneTable(kStationA);
  for (const bool holderFirst : {false, true}) {
    SCOPED_TRACE(holderFirst ? "the holder loads first" : "the holder loads last");
    ImportDoneAs(kFirst, a, kStationA, kSceneA);
    ImportDoneAs(kSecond, a, kStationA, kSceneA);
    // Another file replaces the scene's records: they are kept for the waiting imports.
    ImportDoneAs(kOther, b, kStationB, kSceneB);
    const uint64_t kept = m_store->KeptReplacedBytesOf(kSecond);
    ASSERT_GT(kept, 0u);
    const uint64_t firstLoader = holderFirst ? kSecond : kFirst;
    const uint64_t lastLoader = holderFirst ? kFirst : kSecond;
    EXPECT_EQ(LoadAs(firstLoader, kStationA, kSceneA), 1.0f);
    ASSERT_NE(table.FindEntry(kSceneA), nullptr);
    EXPECT_EQ(m_store->KeptReplacedBytesOf(lastLoader), kept);
    EXPECT_EQ(m_store->KeptReplacedBytesOf(firstLoader), 0u);
    EXPECT_EQ(LoadAs(lastLoader, kStationA, kSceneA), 1.0f);
    EXPECT_EQ(table.FindEntry(kSceneA), nullptr);
    EXPECT_EQ(m_store->KeptReplacedBytes(), 0u);
    EXPECT_TRUE(std::isnan(LoadAs(lastLoader, kStationA, kSceneA)));
    EXPECT_EQ(m_manager.LastBuildFailure(), JexObjectManager::BuildFailure::kNotImported);
    EXPECT_EQ(LoadAs(kOther, kStationB, kSceneB), 2.0f);
  }

  // A client that imported twice loads twice; a client that imported nothing builds from the others' imports and
  // takes none of them.
  ImportDoneAs(kFirst, a, kStationA, kSceneA);
  ImportDoneAs(kFirst, a, kStationA, kSceneA);
  ImportDoneAs(kSecond, a, kStationA, kSceneA);
  EXPECT_EQ(LoadAs(kOther, kStationA, kSceneA), 1.0f);
  EXPECT_EQ(LoadAs(kFirst, kStationA, kSceneA), 1.0f);
  EXPECT_EQ(LoadAs(kFirst, kStationA, kSceneA), 1.0f);
  ASSERT_NE(table.FindEntry(kSceneA), nullptr);
  EXPECT_EQ(LoadAs(kSecond, kStationA, kSceneA), 1.0f);
  EXPECT_EQ(table.FindEntry(kSceneA), nullptr);

  // The file imported again once another file's records replaced it in the cache is written anew with the same
  // bytes: still the first client's scene.
  ImportDoneAs(kFirst, a, kStationA, kSceneA);
  ImportDoneAs(kOther, b, kStationB, kSceneB);
  ImportDoneAs(kSecond, a, kStationA, kSceneA);
  EXPECT_EQ(LoadAs(kFirst, kStationA, kSceneA), 1.0f);
  EXPECT_EQ(LoadAs(kSecond, kStationA, kSceneA), 1.0f);
  EXPECT_EQ(LoadAs(kOther, kStationB, kSceneB), 2.0f);

  // Another file imported under the scene's id, before or after a client's import, once or again and again: a load
  // builds what its own client's import registered, its records kept for it, whichever client loads first.
  for (const int others : {1, 3}) {
    for (const bool otherFirst : {false, true}) {
      SCOPED_TRACE(std::string(otherFirst ? "the other file first" : "the other file between import and load") +
                   ", imported " + std::to_string(others) + " times");
      if (otherFirst) ImportDoneAs(kOther, b, kStationA, kSceneA);
      ImportDoneAs(kFirst, a, kStationA, kSceneA);
      for (int i = otherFirst ? 1 : 0; i < others; ++i) ImportDoneAs(kOther, b, kStationA, kSceneA);
      const uint64_t firstLoader = otherFirst ? kOther : kFirst;
      const uint64_t lastLoader = otherFirst ? kFirst : kOther;
      EXPECT_EQ(LoadAs(firstLoader, kStationA, kSceneA), firstLoader == kFirst ? 1.0f : 2.0f);
      for (int i = 1; i < (firstLoader == kOther ? others : 1); ++i) LoadAs(kOther, kStationA, kSceneA);
      ASSERT_NE(table.FindEntry(kSceneA), nullptr);
      EXPECT_EQ(LoadAs(lastLoader, kStationA, kSceneA), lastLoader == kFirst ? 1.0f : 2.0f);
      for (int i = 1; i < (lastLoader == kOther ? others : 1); ++i) {
        EXPECT_EQ(LoadAs(kOther, kStationA, kSceneA), 2.0f);
      }
      EXPECT_EQ(table.FindEntry(kSceneA), nullptr);
      EXPECT_EQ(m_store->KeptReplacedBytes(), 0u);
    }
  }
}

// An import no load will take any more gives its registrations and the records kept for it back: when every client
// that imported it has gone, and, record by record, when another import of its scene replaces them. One another
// client imported as well stays for that one. A load of an id nobody imported leaves no entry behind.
TEST_F(SharedKeysTest, AnImportNoLoadTakesGivesItsKeptRecordsBack) {
  // Client numbers are never reused: each part has its own.
  constexpr uint64_t kGone = 5;
  constexpr uint64_t kOther = 6;
  constexpr uint64_t kSecond = 7;
  constexpr uint64_t kFirst = 8;
  constexpr uint64_t kPage = 9;
  constexpr uint64_t kLate = 10;
  const std::string a = WriteFile("a.jex", 1.0f);
  const std::string b = WriteFile("b.jex", 2.0f);
  const std::string c = WriteFile("c.jex", 3.0f);
  const SceneObjectTable& table = m_manager.GetSceneTable(kStationA);

  // Its client goes: the entry and its kept record go by the importer's next build or import.
  ImportAs(kGone, a, kStationA, kSceneA);
  ImportAs(kOther, b, kStationB, kSceneB);
  ASSERT_EQ(m_store->KeptReplacedBytesOf(kGone), m_store->KeptReplacedBytes());
  ASSERT_GT(m_store->KeptReplacedBytes(), 0u);
  m_manager.ClientGone(kGone);
  EXPECT_EQ(m_manager.BuildScene(kStationA, kSceneA), nullptr);
  EXPECT_EQ(m_manager.LastBuildFailure(), JexObjectManager::BuildFailure::kNotImported);
  EXPECT_EQ(table.FindEntry(kSceneA), nullptr);
  EXPECT_EQ(m_store->KeptReplacedBytes(), 0u);
  EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);

  // Imported by two clients: the first one's going leaves the entry, and its kept record, to the second.
  ImportAs(kSecond, a, kStationA, kSceneA);
  ImportAs(kFirst, a, kStationA, kSceneA);
  ImportAs(kOther, b, kStationB, kSceneB);
  const uint64_t kept = m_store->KeptReplacedBytesOf(kFirst);
  ASSERT_GT(kept, 0u);
  m_manager.ClientGone(kFirst);
  m_manager.ForgetGoneClients();
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kFirst), 0u);
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kSecond), kept);
  EXPECT_EQ(BuildAndRemove(kStationA, kSceneA), 1.0f);
  EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);

  // Imported again: the first import's record is the scene's no more, and its kept copy goes.
  ImportAs(kPage, a, kStationA, kSceneA);
  ImportAs(kOther, b, kStationB, kSceneB);
  ASSERT_GT(m_store->KeptReplacedBytesOf(kPage), 0u);
  ImportAs(kPage, c, kStationA, kSceneA);
  EXPECT_EQ(m_store->KeptReplacedBytesOf(kPage), 0u);
  EXPECT_EQ(BuildAndRemove(kStationA, kSceneA), 3.0f);
  EXPECT_EQ(BuildAndRemove(kStationB, kSceneB), 2.0f);
  EXPECT_EQ(m_store->KeptReplacedBytes(), 0u);

  // A client that went while its import was still downloading: the import, once through, goes as well.
  m_manager.ClientGone(kLate);
  ImportAs(kLate, a, kStationA, kSceneA);
  EXPECT_EQ(m_manager.BuildScene(kStationA, kSceneA), nullptr);
  EXPECT_EQ(m_manager.LastBuildFailure(), JexObjectManager::BuildFailure::kNotImported);

  // Loads of ids nobody imported keep no entry.
  const size_t entries = table.SceneCount();
  for (uint32_t id = 0x300; id < 0x310; ++id) EXPECT_EQ(m_manager.BuildScene(kStationA, id), nullptr);
  EXPECT_EQ(table.SceneCount(), entries);
}

}  // namespace
