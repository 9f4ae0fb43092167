// General-queue executors against a real scene instance: director commands by layer and by id, variable and
// control lists, playable commands, wrong kinds and empty targets, take-in and unload.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "loader/cache_store.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "platform/file.h"
#include "scene/kept_variables.h"
#include "scene/scene_instance.h"
#include "server/command_executors.h"
#include "server/command_pipeline.h"
#include "server/jex_controller.h"
#include "tests/server/server_test_env.h"
#include "tools/scene_composer.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pomly::server;
using namespace server_test;

constexpr uint32_t kSceneInstance = 0x900;
constexpr uint32_t kRecorder = 0x901;

class ExecutorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = m_folder.File("two.jex");
    ASSERT_TRUE(TwoDirectorScene().Build().WriteTo(path));
    m_instance = m_rig.LoadScene(path, 0x77, kSceneInstance);
    ASSERT_NE(m_instance, nullptr);
    m_scene = QuerySceneInstance(m_instance);
    ASSERT_NE(m_scene, nullptr);
    m_rig.Show(0, m_instance);
    m_recorder = std::make_shared<RecordingPlayable>(kRecorder);
    m_rig.Engine().AddPlayable(m_recorder);
    m_rig.Show(1, m_recorder);
  }

  void Run(CommandRecord record) {
    if (record.station == 0 && record.channel == 0) {
      record.station = kStation;
      record.channel = kChannel;
    }
    pomly::server::ExecuteGeneralCommand(m_controller, record);
  }
  static CommandRecord Record(int32_t type, std::string director = "", uint32_t layer = 0, uint32_t instance = 0) {
    CommandRecord record;
    record.type = type;
    record.text1 = std::move(director);
    record.layer = layer;
    record.instance = instance;
    return record;
  }
  bool Active(const char* director) {
    platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
    return m_scene->IsDirectorActive(director);
  }
  float Time(const char* director) {
    platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
    return m_scene->GetDirectorCurrentTime(director);
  }
  std::unordered_map<std::string, std::string> Variables() {
    platform::RecursiveLock hold(m_rig.Engine().GetWindowLock());
    ChannelRecord* channel = m_rig.Engine().FindInstanceByStationAndChannel(kStation, kChannel);
    return channel == nullptr ? std::unordered_map<std::string, std::string>() : channel->variables;
  }

  // Posts succeed, so posted texts wait in their mailbox rows for the test.
  RecordingWindows m_windows;
  pomly_test::TempDir m_folder;
  EngineRig m_rig{EngineRigOptions{.windows = &m_windows}};
  JEXController m_controller{&m_rig.Engine()};
  std::shared_ptr<JEX_IPlayableObject> m_instance;
  std::shared_ptr<JEX_ISceneInstance> m_scene;
  std::shared_ptr<RecordingPlayable> m_recorder;
};

TEST_F(ExecutorsTest, DirectorCommandsReachTheInstanceByLayerAndById) {
  Run(Record(JEX_COMMAND_START, "Side", 0));
  EXPECT_TRUE(Active("Side"));
  EXPECT_FALSE(Active("Main"));
  Run(Record(JEX_COMMAND_START_ID, "_", 0, kSceneInstance));  // "_": the main directors
  EXPECT_TRUE(Active("Main"));
  Run(Record(JEX_COMMAND_STOP_ID, "*", 0, kSceneInstance));
  EXPECT_FALSE(Active("Main"));
  EXPECT_FALSE(Active("Side"));

  CommandRecord show = Record(JEX_COMMAND_SHOW, "Main", 0);
  show.time = 0.5f;
  Run(show);
  EXPECT_FLOAT_EQ(Time("Main"), 0.5f);
  CommandRecord showId = Record(JEX_COMMAND_SHOW_ID, "Main", 0, kSceneInstance);
  showId.time = 0.25f;
  Run(showId);
  EXPECT_FLOAT_EQ(Time("Main"), 0.25f);
}

TEST_F(ExecutorsTest, MissingTargetsAndWrongKindsChangeNothing) {
  Run(Record(JEX_COMMAND_START, "Main", 2));                   // an empty layer
  Run(Record(JEX_COMMAND_START_ID, "Main", 0, 0xdead));        // no such id
  Run(Record(JEX_COMMAND_START_ID, "Main", 0, kRecorder));      // not a scene instance
  Run(Record(JEX_COMMAND_START, "Main", 1));                    // the layer shows no scene instance
  CommandRecord next = Record(JEX_COMMAND_PLAYLIST_NEXT, "", 0, kSceneInstance);  // not a playlist
  next.value = 1;
  Run(next);
  EXPECT_FALSE(Active("Main"));
  EXPECT_TRUE(m_recorder->Calls().empty());
}

TEST_F(ExecutorsTest, PlayableCommandsCallThePlayable) {
  Run(Record(JEX_COMMAND_PLO_START, "", 0, kRecorder));
  CommandRecord show = Record(JEX_COMMAND_PLO_SHOW, "", 0, kRecorder);
  show.time = 1.5f;
  Run(show);
  CommandRecord reverse = Record(JEX_COMMAND_PLO_SETREVERSE, "", 0, kRecorder);
  reverse.flag = 1;
  Run(reverse);
  EXPECT_EQ(m_recorder->Calls(), (std::vector<std::string>{"Start", "Show 1.500000", "SetReverse 1"}));
}

TEST_F(ExecutorsTest, VariableListsSplitAndDecode) {
  const struct {
    const char* list;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"a:1$b%3Ac:2", {{"a", "1"}, {"b:c", "2"}}},
      {"::lead:v", {{"$lead", "v"}}},      // "::" becomes "$$", a literal "$"
      {":x:y", {{"x", "y"}}},              // a leading separator is skipped
      {"alone", {{"alone", ""}}},          // a name without a value sets the empty value
      {"p%41:q%2", {{"pA", "q%2"}}},       // a cut escape stays as it is
  };
  for (const auto& c : cases) {
    pomly::server::ExecuteSetVarList(m_rig.Engine(), kStation, kChannel, c.list);
    std::unordered_map<std::string, std::string> variables = Variables();
    for (const auto& [name, value] : c.expected) {
      ASSERT_EQ(variables.count(name), 1u) << c.list << " " << name;
      EXPECT_EQ(variables[name], value) << c.list;
    }
  }
}

TEST_F(ExecutorsTest, OverlongListsAndValuesAreRefusedNotCut) {
  const std::string tooLong = "big:" + std::string(4092, 'v');  // 4096 bytes
  pomly::server::ExecuteSetVarList(m_rig.Engine(), kStation, kChannel, tooLong);
  EXPECT_EQ(Variables().count("big"), 0u);
  // A value beyond 2047 decoded bytes is skipped; the other pairs still go.
  const std::string list = "long:" + std::string(2048, 'w') + "$short:s";
  pomly::server::ExecuteSetVarList(m_rig.Engine(), kStation, kChannel, list);
  EXPECT_EQ(Variables().count("long"), 0u);
  EXPECT_EQ(Variables()["short"], "s");
}

TEST_F(ExecutorsTest, ControlListsReachThePlayableByLayerAndById) {
  CommandRecord atLayer = Record(JEX_COMMAND_SETCONTROL, "", 1);
  atLayer.text3 = "k1:v1$k%3A2:%41";
  Run(atLayer);
  CommandRecord byId = Record(JEX_COMMAND_SETCONTROL_ID, "", 0, kRecorder);
  byId.text3 = "x::y:\xC3\xA9";  // "x$y" = "é"
  Run(byId);
  EXPECT_EQ(m_recorder->Calls(),
            (std::vector<std::string>{"Control k1=v1", "Control k:2=A", "Control x$y=\xC3\xA9"}));
}

TEST_F(ExecutorsTest, TakeInAndUnloadMoveTheInstance) {
  CommandRecord takeIn = Record(JEX_COMMAND_TAKEIN, "", 2, kSceneInstance);
  Run(takeIn);
  EXPECT_EQ(m_rig.Engine().FindInstanceAt(kStation, kChannel, 2), m_instance);
  Run(Record(JEX_COMMAND_UNLOAD, "", 0, kSceneInstance));
  EXPECT_EQ(m_rig.Engine().FindInstanceAt(kStation, kChannel, 2), nullptr);
  EXPECT_EQ(m_rig.Engine().FindInstanceAt(kStation, kChannel, 0), nullptr);
}

}  // namespace

namespace {

// Import executors over local files: extensions by the last path component without case, and an index whose
// objects are all cached answers done without its scene file.
TEST_F(ExecutorsTest, ImportChecksExtensionsAndSkipsACachedScenesFile) {
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("logo.PNG"), "png"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("noext"), "x"));
  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, "file://" + m_folder.File("logo.PNG"), 5),
            kResultBadExtension);
  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, "file://" + m_folder.File("noext"), 5),
            kResultBadExtension);

  // The scene of SetUp is cached; its file goes, so a fetch of it would fail.
  const pomly_tools::IndexFile index = IndexOf(RecordsOf(TwoDirectorScene().Build()));
  ASSERT_TRUE(index.WriteTo(m_folder.File("two.JEX.IDX")));
  ASSERT_TRUE(platform::DeleteFile(m_folder.File("two.jex")));
  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, "file://" + m_folder.File("two.JEX.IDX"), 0x78),
            kResultDone);
  EXPECT_NE(ExecuteLoadCommand(m_controller, kStation, 0x78, 0x902), nullptr);
}


// A load whose instance id equals a playable that exists (ids are CRCs of texts a page chooses, so one can be made
// equal on purpose) replaces its scene only for the page that loaded or shows it, or a page of the station it was
// loaded for; another page's load of that id changes nothing and does not make the page one that may name it.
TEST_F(ExecutorsTest, APagesLoadReplacesAnotherPagesPlayableOnlyWhereItMayNameIt) {
  constexpr uint64_t kLoader = 11;
  constexpr uint64_t kSameStation = 12;
  constexpr uint64_t kThief = 13;
  constexpr uint32_t kThiefStation = kStation + 1;
  {
    platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
    m_instance->AddLoader(kLoader);
    m_instance->AddStation(kStation);
  }
  const std::string path = m_folder.File("two.jex");
  for (uint32_t station : {kStation, kThiefStation}) {
    ASSERT_EQ(ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), station, 0x78), kImportDone);
  }
  struct Row {
    const char* name;
    uint64_t owner;
    uint32_t station;
    bool replaces;
  };
  const Row rows[] = {
      {"another page, its own station", kThief, kThiefStation, false},
      {"another page naming the playable's station", kSameStation, kStation, true},
      {"the page that loaded it", kLoader, kThiefStation, true},
  };
  for (const Row& row : rows) {
    const std::shared_ptr<JEX_Scene> before = m_scene->GetScene();
    CommandRecord record;
    record.type = JEX_COMMAND_LOAD;
    record.owner = row.owner;
    record.station = row.station;
    record.value = 0x78;
    record.instance = kSceneInstance;
    ExecuteImportQueueCommand(m_controller, record);
    EXPECT_EQ(m_rig.Engine().FindPlayable(kSceneInstance), m_instance) << row.name;
    EXPECT_EQ(m_scene->GetScene() != before, row.replaces) << row.name;
    EXPECT_EQ(m_rig.Engine().PageMayNamePlayable(row.owner, kSceneInstance), row.replaces) << row.name;
  }
}

// A new instance's variables count for the page whose load made it, or for the station's own when a command server
// or the engine made it; a later load of the instance by another page leaves them with the first.
TEST_F(ExecutorsTest, AnInstancesVariablesCountForThePageWhoseLoadMadeIt) {
  constexpr uint64_t kPage = 11;
  const uint64_t stationPage = KeptVariablesStationPage(kStation);
  struct Row {
    const char* name;
    uint64_t owner;
    uint32_t instance;
    uint64_t page;
  };
  const Row rows[] = {
      {"a page's load", kPage, 0x960, kPage},
      {"the command server's load", LineHolder(true, kStation), 0x961, stationPage},
      {"the engine's own load", 0, 0x962, stationPage},
      {"another page's load of the first instance", 12, 0x960, kPage},
  };
  const std::string path = m_folder.File("two.jex");
  for (const Row& row : rows) {
    ASSERT_EQ(ImportSceneFile(*JexObjectManager::Instance(), Utf8ToWide(path), kStation, 0x78), kImportDone);
    CommandRecord record;
    record.type = JEX_COMMAND_LOAD_INSTANCE;
    record.owner = row.owner;
    record.station = kStation;
    record.value = 0x78;
    record.instance = row.instance;
    ExecuteImportQueueCommand(m_controller, record);
    const std::shared_ptr<JEX_ISceneInstance> scene = QuerySceneInstance(m_rig.Engine().FindPlayable(row.instance));
    ASSERT_NE(scene, nullptr) << row.name;
    const size_t held = KeptVariables().HeldByPage(row.page);
    {
      platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
      EXPECT_TRUE(scene->SetVariable(row.name, "1")) << row.name;
    }
    EXPECT_EQ(KeptVariables().HeldByPage(row.page), held + 1) << row.name;
  }
  EXPECT_EQ(KeptVariables().HeldByPage(12), 0u);
}

// Cache keys are chosen by the scene files, so two files can put different records under one key. A page's load
// builds what its own import cached: when another file (another page's, another process's) has cached other bytes
// under the keys between the page's import and its load, the page still gets its own scene (the replaced records
// are kept for its build), never one with the other file's records (its script, on the page's channel); the same
// file again, or another file imported before, leaves the page its own scene too.
TEST_F(ExecutorsTest, ALoadBuildsOnlyWhatItsOwnImportCached) {
  // One layout, so one set of object ids and cache keys; only the director's name differs.
  const auto scene = [&](const std::string& director) {
    pomly_tools::SceneComposer composer;
    const int32_t camera = composer.Camera({});
    composer.Container({10, 0, 0, {}, 0});
    pomly_tools::DirectorSpec spec;
    spec.name = director;
    spec.autoStart = false;
    const std::string path = m_folder.File(director + ".jex");
    EXPECT_TRUE(composer.Compose(10, camera, composer.Director(spec)).Build().WriteTo(path));
    return "file://" + path;
  };
  const std::string own = scene("Own");
  const std::string other = scene("Other");
  constexpr uint32_t kOwnScene = 0x81;
  constexpr uint32_t kOtherScene = 0x82;
  constexpr uint32_t kOtherStation = kStation + 1;
  struct Row {
    const char* name;
    std::string before;  // imported by another page just before the page's own import
    std::string after;   // imported by another page between the page's import and its load
    const char* directors;
  };
  const Row rows[] = {
      {"another file after the page's import", "", other, "Own"},
      {"the same file after the page's import", "", own, "Own"},
      {"another file before the page's import", other, "", "Own"},
  };
  uint32_t instance = 0x950;
  for (const Row& row : rows) {
    const auto importAll = [&](const std::string& urls) {
      std::istringstream lines(urls);
      for (std::string url; std::getline(lines, url);) {
        ASSERT_EQ(ExecuteImportCommand(m_controller, kOtherStation, 0, url, kOtherScene), kResultDone) << row.name;
      }
    };
    importAll(row.before);
    ASSERT_EQ(ExecuteImportCommand(m_controller, kStation, 0, own, kOwnScene), kResultDone) << row.name;
    importAll(row.after);
    const std::shared_ptr<JEX_IPlayableObject> loaded = ExecuteLoadCommand(m_controller, kStation, kOwnScene, ++instance);
    std::string directors;
    if (std::shared_ptr<JEX_ISceneInstance> built = loaded ? QuerySceneInstance(loaded) : nullptr) {
      platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
      directors = built->GetAllDirectorName();
    }
    EXPECT_EQ(directors, row.directors) << row.name;
  }
}

// A page's load whose scene cannot be built is told to that page as a loading error (102) on its window, with the
// reason, never left silent; a load that builds tells nothing.
TEST_F(ExecutorsTest, ALoadWhoseSceneCannotBeBuiltIsToldToItsPage) {
  constexpr uint64_t kPage = 21;
  constexpr uint64_t kGonePage = 22;
  constexpr int32_t kNotASceneKey = 0x5151;
  JexObjectManager& objects = *JexObjectManager::Instance();
  JEX_Engine& engine = m_rig.Engine();
  const auto import = [&](uint64_t owner, uint32_t scene) {
    CommandRecord record;
    record.type = JEX_COMMAND_IMPORT;
    record.owner = owner;
    record.pipeKey = PipeKey::Client(kClientWindow, 1);
    record.station = kStation;
    record.clientWindow = kClientWindow;
    record.text1 = "file://" + m_folder.File("two.jex");
    record.value = scene;
    ExecuteImportQueueCommand(m_controller, record);
  };
  struct Row {
    const char* name;
    std::function<void(uint32_t scene)> before;
    const char* reason;  // empty: the load builds
  };
  const Row rows[] = {
      {"never imported", [](uint32_t) {}, "it is not imported"},
      {"imported by a page that went",
       [&](uint32_t scene) {
         import(kGonePage, scene);
         objects.ClientGone(kGonePage);
       },
       "it is not imported"},
      {"its records dropped from the cache since its import",
       [&](uint32_t scene) {
         import(kPage, scene);
         CacheManager::Instance()->Wipe();
       },
       "its records in the cache were replaced or dropped"},
      {"a root record that is no scene",
       [&](uint32_t scene) {
         const uint8_t material[] = {1};
         ASSERT_EQ(CacheManager::Instance()->Write(kNotASceneKey, JEX_TokenType::MATERIAL_F, material, 1),
                   kCacheWritten);
         objects.SetImportClient(kPage);
         objects.SelectScene(kStation, scene);
         objects.RegisterSceneRoot(scene, 1, JEX_TokenType::SCENE, kNotASceneKey);
         objects.SetImportClient(0);
       },
       "its records cannot be read"},
      {"imported by the page", [&](uint32_t scene) { import(kPage, scene); }, ""},
  };
  while (engine.MailboxSize(MAILBOX_ERROR) != 0) engine.PopMailbox(MAILBOX_ERROR);
  uint32_t scene = 0x990;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.before(++scene);
    CommandRecord load;
    load.type = JEX_COMMAND_LOAD_INSTANCE;
    load.owner = kPage;
    load.pipeKey = PipeKey::Client(kClientWindow, 1);
    load.station = kStation;
    load.value = scene;
    load.instance = 0xA00 + scene;
    ExecuteImportQueueCommand(m_controller, load);
    const std::string told = engine.TakeMailboxFront(MAILBOX_ERROR, {kClientWindow});
    if (row.reason[0] == '\0') {
      EXPECT_EQ(told, "");
      EXPECT_NE(engine.FindPlayable(load.instance), nullptr);
      continue;
    }
    EXPECT_EQ(told.rfind("102|Loading Error|Scene " + std::to_string(scene) + " of station " + std::to_string(kStation) +
                             " cannot be built: " + row.reason,
                         0),
              0u)
        << told;
    EXPECT_EQ(engine.FindPlayable(load.instance), nullptr);
  }
  EXPECT_EQ(engine.MailboxSize(MAILBOX_ERROR), 0u);
}

// What the import queue runs for a page: an import of the rig's scene file or a load, sent on pipe 1 of the rig's
// window (so whatever the page is told lands in that window's mailbox).
CommandRecord PageCommand(int32_t type, uint64_t owner, int32_t process, uint32_t scene, uint32_t instance = 0) {
  CommandRecord record;
  record.type = type;
  record.owner = owner;
  record.ownerProcess = process;
  record.pipeKey = PipeKey::Client(kClientWindow, 1);
  record.station = kStation;
  record.clientWindow = kClientWindow;
  record.value = scene;
  record.instance = instance;
  return record;
}

// Pages (each its own connection) that import and load one scene on one shared station: every page's load builds
// its instance and tells it nothing, however the imports and loads of the others fall between its own import and
// load, and whether the pages are of one process or several. A page that imports another file under the same id
// (an id is a CRC of the URL, so one can be made to match) never makes another page's load build that file, nor fail:
// a load whose own import was imported over builds what its own import registered, however often the other page
// imports. The entry goes with the last waiting import; a load after it is told the scene is not imported.
TEST_F(ExecutorsTest, EveryPagesLoadOfASharedSceneBuildsWhateverTheOrder) {
  constexpr uint64_t kFirstPage = 100;
  JEX_Engine& engine = m_rig.Engine();
  const std::string url = "file://" + m_folder.File("two.jex");
  const std::string otherUrl = [&] {
    pomly_tools::SceneComposer composer;
    const int32_t camera = composer.Camera({});
    composer.Container({10, 0, 0, {}, 0});
    pomly_tools::DirectorSpec spec;
    spec.name = "Other";
    spec.autoStart = false;
    const std::string path = m_folder.File("other.jex");
    EXPECT_TRUE(composer.Compose(10, camera, composer.Director(spec)).Build().WriteTo(path));
    return "file://" + path;
  }();
  const auto directorsOf = [&](uint32_t instance) {
    const std::shared_ptr<JEX_IPlayableObject> playable = engine.FindPlayable(instance);
    const std::shared_ptr<JEX_ISceneInstance> built = playable ? QuerySceneInstance(playable) : nullptr;
    if (!built) return std::string("(none)");
    platform::RecursiveLock hold(engine.GetPlayables().GetLock());
    return built->GetAllDirectorName();
  };
  const std::string ownDirectors = directorsOf(kSceneInstance);
  ASSERT_EQ(ownDirectors.find("Other"), std::string::npos);
  struct Row {
    const char* name;
    bool oneProcess;
    // "I3": page 3 imports the scene file; "F3": page 3 imports another file under the same id. Page 3 loads (a
    // new instance): "L3" builds the scene file, "K3" builds the other file.
    const char* steps;
  };
  const Row rows[] = {
      {"8 pages of one process, every import before every load", true, "I0 I1 I2 I3 I4 I5 I6 I7 L0 L1 L2 L3 L4 L5 L6 L7"},
      {"8 pages of one process, imports and loads alternating", true, "I0 I1 L0 I2 L1 I3 L2 I4 L3 I5 L4 I6 L5 I7 L6 L7"},
      {"4 pages of 4 processes, loads in the reverse order", false, "I0 I1 I2 I3 L3 L2 L1 L0"},
      {"4 pages of 4 processes, each loading after the next one's import", false, "I0 I1 L0 I2 L1 I3 L2 L3"},
      {"a page imports twice before its two loads", true, "I0 I1 I0 L0 L1 L0"},
      {"a page that imported nothing loads among them", false, "I0 I1 L5 L0 L1"},
      {"another file between a page's import and its load", false, "I0 F1 L0 K1"},
      {"another file imported before a page's import", false, "F1 I0 L0 K1"},
      {"another file between two pages' imports of the file", true, "I0 F2 I1 L0 L1 K2"},
      {"another process imports another file again and again around a page's loads", false,
       "I0 F1 F1 F1 L0 I0 F1 I0 F1 L0 L0 K1 K1 K1 K1 K1"},
      {"the other file first, then the file, then the other file again", false, "F1 I0 F1 L0 K1 K1"},
  };
  while (engine.MailboxSize(MAILBOX_ERROR) != 0) engine.PopMailbox(MAILBOX_ERROR);
  uint32_t scene = 0xB00;
  uint32_t instance = 0xC00;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++scene;
    std::istringstream steps(row.steps);
    for (std::string step; steps >> step;) {
      const uint32_t page = static_cast<uint32_t>(std::stoul(step.substr(1)));
      const int32_t process = row.oneProcess ? 5000 : static_cast<int32_t>(5000 + page);
      if (step[0] == 'I' || step[0] == 'F') {
        CommandRecord import = PageCommand(JEX_COMMAND_IMPORT, kFirstPage + page, process, scene);
        import.text1 = step[0] == 'I' ? url : otherUrl;
        ExecuteImportQueueCommand(m_controller, import);
        continue;
      }
      CommandRecord load = PageCommand(JEX_COMMAND_LOAD_INSTANCE, kFirstPage + page, process, scene, ++instance);
      ExecuteImportQueueCommand(m_controller, load);
      const std::string told = engine.TakeMailboxFront(MAILBOX_ERROR, {kClientWindow});
      EXPECT_EQ(directorsOf(load.instance), step[0] == 'L' ? ownDirectors : "Other") << step;
      EXPECT_EQ(told, "") << step;
    }
    EXPECT_EQ(JexObjectManager::Instance()->GetSceneTable(kStation).FindEntry(scene), nullptr);
    CommandRecord unimported = PageCommand(JEX_COMMAND_LOAD_INSTANCE, kFirstPage, 5000, scene, ++instance);
    ExecuteImportQueueCommand(m_controller, unimported);
    EXPECT_EQ(engine.FindPlayable(instance), nullptr);
    EXPECT_NE(engine.TakeMailboxFront(MAILBOX_ERROR, {kClientWindow}).find("cannot be built: it is not imported"),
              std::string::npos);
  }
}

// A page's load (of a scene or a playlist) refused because another page's playable has its instance id is told to
// the page as the loads that build nothing are, and changes nothing.
TEST_F(ExecutorsTest, ALoadRefusedForAnotherPagesPlayableIsToldToItsPage) {
  constexpr uint64_t kOtherPage = 41;
  constexpr uint32_t kOtherStation = kStation + 1;
  JEX_Engine& engine = m_rig.Engine();
  while (engine.MailboxSize(MAILBOX_ERROR) != 0) engine.PopMailbox(MAILBOX_ERROR);
  const std::shared_ptr<JEX_Scene> before = m_scene->GetScene();
  for (const int32_t type : {JEX_COMMAND_LOAD_INSTANCE, JEX_COMMAND_PLAYLIST_LOAD}) {
    SCOPED_TRACE(type);
    CommandRecord load = PageCommand(type, kOtherPage, 5000, 0x77, kSceneInstance);
    load.station = kOtherStation;
    load.text1 = "file://" + m_folder.File("missing.xml");
    ExecuteImportQueueCommand(m_controller, load);
    EXPECT_EQ(engine.TakeMailboxFront(MAILBOX_ERROR, {kClientWindow})
                  .rfind("102|Loading Error|Instance " + std::to_string(kSceneInstance) + " of station " +
                             std::to_string(kOtherStation) + " cannot be loaded: ",
                         0),
              0u);
    EXPECT_EQ(engine.FindPlayable(kSceneInstance), m_instance);
    EXPECT_EQ(m_scene->GetScene(), before);
  }
  EXPECT_EQ(engine.MailboxSize(MAILBOX_ERROR), 0u);
}

// The scenes a station's command server imported and no load took go when the station closes (a page's import of
// the same scene stays the page's); a station opened anew under the same id imports and loads as before.
TEST_F(ExecutorsTest, ACommandServersImportsGoWhenItsStationCloses) {
  constexpr uint64_t kPage = 51;
  constexpr uint32_t kServerOnly = 0xD01;
  constexpr uint32_t kShared = 0xD02;
  constexpr uint32_t kAfterReopen = 0xD03;
  const uint64_t server = LineHolder(true, kStation);
  JexObjectManager& objects = *JexObjectManager::Instance();
  const SceneObjectTable& table = objects.GetSceneTable(kStation);
  const auto import = [&](uint64_t owner, uint32_t scene) {
    CommandRecord record = PageCommand(JEX_COMMAND_IMPORT, owner, 0, scene);
    record.text1 = "file://" + m_folder.File("two.jex");
    ExecuteImportQueueCommand(m_controller, record);
  };
  const auto load = [&](uint64_t owner, uint32_t scene, uint32_t instance) {
    CommandRecord record = PageCommand(JEX_COMMAND_LOAD_INSTANCE, owner, 0, scene, instance);
    ExecuteImportQueueCommand(m_controller, record);
    return m_rig.Engine().FindPlayable(instance) != nullptr;
  };
  ASSERT_NE(m_controller.AddStation(kStation, nullptr), nullptr);
  import(server, kServerOnly);
  import(server, kShared);
  import(kPage, kShared);
  m_controller.TakeStation(kStation);
  objects.ForgetGoneClients();
  EXPECT_EQ(table.FindEntry(kServerOnly), nullptr);
  ASSERT_NE(table.FindEntry(kShared), nullptr);
  EXPECT_TRUE(load(kPage, kShared, 0xD10));
  EXPECT_EQ(table.FindEntry(kShared), nullptr);

  ASSERT_NE(m_controller.AddStation(kStation, nullptr), nullptr);
  import(server, kAfterReopen);
  objects.ForgetGoneClients();
  EXPECT_TRUE(load(server, kAfterReopen, 0xD11));
  m_controller.TakeStation(kStation);
}
}  // namespace

namespace {

// The front text of a mailbox row once the post thread has put it there (empty after 5 s), taken and acknowledged.
std::string TakePosted(JEX_Engine& engine, uint32_t row) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (engine.MailboxSize(row) == 0) {
    if (std::chrono::steady_clock::now() > end) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string text = engine.GetMailboxFront(row);
  engine.PopMailbox(row);
  engine.UnlockCallbackEvent(kClientWindow);
  return text;
}

// Server commands and publishes post their percent-decoded text to the windows showing (station, channel); a text
// longer than 2047 bytes once decoded is refused, and the limit counts decoded bytes.
TEST_F(ExecutorsTest, ServerCommandsAndPublishesPostTheirDecodedTexts) {
  const std::string longEncoded = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "%41";  // 3000 bytes that decode to 1000
    return text;
  }();
  const struct {
    const char* what;
    int32_t type;
    uint32_t station;
    std::string url, text;
    uint32_t row;
    std::string posted;  // empty: nothing is posted
  } cases[] = {
      {"server command", JEX_COMMAND_SETSRVCMD, kStation, "", "go%20now%3A1", MAILBOX_SERVERCOMMAND, "81|3|go now:1"},
      {"publish", JEX_COMMAND_PUBLISH, kStation, "http://h/p", "a%3Db%26c", MAILBOX_PUBLISH, "81|3|2|http://h/p|a=b&c"},
      {"decoded length counts", JEX_COMMAND_SETSRVCMD, kStation, "", longEncoded, MAILBOX_SERVERCOMMAND,
       "81|3|" + std::string(1000, 'A')},
      {"too long", JEX_COMMAND_SETSRVCMD, kStation, "", std::string(2048, 's'), MAILBOX_SERVERCOMMAND, ""},
      {"too long publish", JEX_COMMAND_PUBLISH, kStation, "u", std::string(2048, 'p'), MAILBOX_PUBLISH, ""},
      {"no such station", JEX_COMMAND_PUBLISH, kStation + 1, "u", "p", MAILBOX_PUBLISH, ""},
  };
  for (const auto& c : cases) {
    CommandRecord record = Record(c.type, c.url, 2);
    record.station = c.station;
    record.channel = kChannel;
    record.text3 = c.text;
    Run(record);
    if (c.posted.empty()) {
      EXPECT_EQ(m_rig.Engine().QueuedMessageCount(), 0u) << c.what;
      EXPECT_EQ(m_rig.Engine().MailboxSize(c.row), 0u) << c.what;
    } else {
      EXPECT_EQ(TakePosted(m_rig.Engine(), c.row), c.posted) << c.what;
    }
  }
}

// The indicator commands reach the window by station or by client window; flag 1 makes the instance the built-in
// indicator with the default names, otherwise it is the custom one with the command's names.
TEST_F(ExecutorsTest, IndicatorCommandsSetTheirWindowsIndicator) {
  enum Slot { kNone, kCustom, kBuiltIn };
  const struct {
    const char* what;
    int32_t type;
    uint32_t station, window;
    uint8_t flag;
    bool downloading;
    Slot slot;
  } cases[] = {
      {"downloading by station", JEX_COMMAND_SETDOWNLOADING, kStation, 0, 0, true, kCustom},
      {"downloading, other station", JEX_COMMAND_SETDOWNLOADING, kStation + 1, 0, 0, true, kNone},
      {"downloading by window", JEX_COMMAND_SETDOWNLOADING_ID, 0, kClientWindow, 0, true, kCustom},
      {"downloading by window, defaults", JEX_COMMAND_SETDOWNLOADING_ID, 0, kClientWindow, 1, true, kBuiltIn},
      {"downloading, other window", JEX_COMMAND_SETDOWNLOADING_ID, kStation, kClientWindow + 5, 0, true, kNone},
      {"streaming by station", JEX_COMMAND_SETSTREAMING, kStation, 0, 0, false, kCustom},
      {"streaming by window", JEX_COMMAND_SETSTREAMING_ID, 0, kClientWindow, 0, false, kCustom},
      {"streaming by window, defaults", JEX_COMMAND_SETSTREAMING_ID, 0, kClientWindow, 1, false, kBuiltIn},
      {"streaming, other window", JEX_COMMAND_SETSTREAMING_ID, kStation, kClientWindow + 5, 1, false, kNone},
  };
  for (const auto& c : cases) {
    JEX_RenderWindow* window = m_rig.Engine().FindRenderWindow(kClientWindow);
    ASSERT_NE(window, nullptr);
    {
      platform::RecursiveLock hold(window->indicatorLock);
      window->downloading = JEX_IndicatorInstances();
      window->streaming = JEX_IndicatorInstances();
    }
    CommandRecord record = Record(c.type, "P", 0, kSceneInstance);
    record.text2 = "I";
    record.text3 = "N";
    record.station = c.station;
    record.channel = 0;
    record.clientWindow = c.window;
    record.flag = c.flag;
    pomly::server::ExecuteGeneralCommand(m_controller, record);

    platform::RecursiveLock hold(window->indicatorLock);
    const JEX_IndicatorInstances& set = c.downloading ? window->downloading : window->streaming;
    const JEX_IndicatorInstances& other = c.downloading ? window->streaming : window->downloading;
    EXPECT_FALSE(other.custom || other.builtIn) << c.what;
    EXPECT_EQ(set.custom, c.slot == kCustom ? m_instance : nullptr) << c.what;
    EXPECT_EQ(set.builtIn, c.slot == kBuiltIn ? m_instance : nullptr) << c.what;
    if (c.slot == kNone) continue;
    const bool named = c.slot == kCustom;
    EXPECT_EQ(set.progressDirector, named ? "P" : kDefaultProgressDirector) << c.what;
    EXPECT_EQ(set.inOutDirector, named ? "I" : kDefaultInOutDirector) << c.what;
    if (c.downloading) {
      EXPECT_EQ(set.numberControl, named ? "N" : kDefaultNumberControl) << c.what;
    }
  }
}

// The loader's progress reports drive the window's downloading indicator (here the scene instance, "Main" as its
// progress director and "Side" as its in/out director): 0 of 0 starts it, a size gives the fraction, a report
// without a size leaves the fraction, a negative size has none, and a finished download with one import pending
// takes it out again.
TEST_F(ExecutorsTest, DownloadProgressDrivesTheDownloadingIndicator) {
  m_rig.Engine().SetDownloadingIndicator(kClientWindow, kSceneInstance, "Main", "Side", "Count", false);
  m_rig.Engine().RegisterPendingImport(kStation, kClientWindow);
  float start = 0, end = 0;
  {
    platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
    start = m_scene->GetDirectorStartTime("Main");
    end = m_scene->GetDirectorEndTime("Main");
  }
  ASSERT_GT(end, start);
  auto stopSide = [this] {
    platform::RecursiveLock hold(m_rig.Engine().GetPlayables().GetLock());
    m_scene->StopDirector("Side");
  };
  const float half = start + 0.5f * (end - start);

  OnDownloadProgress(kStation, kClientWindow, 0, 0, "a.jex");  // starts at fraction 0
  EXPECT_NEAR(Time("Main"), start, 1e-4);

  OnDownloadProgress(kStation, kClientWindow, 5, 10, "a.jex");
  EXPECT_NEAR(Time("Main"), half, 1e-4);

  stopSide();
  OnDownloadProgress(kStation, kClientWindow, 7, 0, "a.jex");  // no size yet: still in progress, fraction kept
  EXPECT_NEAR(Time("Main"), half, 1e-4);
  EXPECT_FALSE(Active("Side"));

  OnDownloadProgress(kStation, kClientWindow, 3, 0xFFFFFFFFu, "a.jex");  // a negative size: in progress at 0
  EXPECT_NEAR(Time("Main"), start, 1e-4);
  EXPECT_FALSE(Active("Side"));

  OnDownloadProgress(kStation, kClientWindow, 5, 5, "a.jex");  // finished: the in/out director goes out
  EXPECT_TRUE(Active("Side"));

  stopSide();
  OnDownloadProgress(kStation, kClientWindow, 1, 0, "");  // the closing report of a download without a size
  EXPECT_TRUE(Active("Side"));
}

}  // namespace
