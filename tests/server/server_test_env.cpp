// Shared pieces of the command tests.
#include "tests/server/server_test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "core/text_convert.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "scene/scene_instance.h"

namespace server_test {

namespace {

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

std::set<uint32_t> ParseList(const std::string& list) {
  std::set<uint32_t> numbers;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    size_t dash = part.find('-');
    uint32_t first = static_cast<uint32_t>(std::stoul(part.substr(0, dash)));
    uint32_t last = dash == std::string::npos ? first : static_cast<uint32_t>(std::stoul(part.substr(dash + 1)));
    for (uint32_t n = first; n <= last; ++n) numbers.insert(n);
    start = end + 1;
  }
  return numbers;
}

}  // namespace

pomly_tools::SceneFileBuilder TwoDirectorScene() {
  constexpr uint32_t kRootContainer = 10;
  constexpr uint32_t kNodeContainer = 11;
  pomly_tools::SceneComposer composer;
  const int32_t transformation = composer.Transformation({});
  pomly_tools::FloatChannelSpec channel;
  channel.target = transformation;
  channel.property = 1;
  channel.components = 3;
  channel.values = {0, 0, 0, 1, 2, 3};
  const int32_t track = composer.FloatChannel(channel);
  pomly_tools::DirectorSpec side;
  side.name = "Side";
  side.autoStart = false;
  side.channels = {};
  const int32_t sideId = composer.Director(side);
  pomly_tools::DirectorSpec main;
  main.name = "Main";
  main.channels = {track};
  main.autoStart = false;
  main.tags = {{"hit", 0.02f, JEX_TagType::Trigger, 0.0f, JEX_TagDirection::Both, "payload"}};
  main.firstChild = sideId;
  const int32_t mainId = composer.Director(main);
  const int32_t camera = composer.Camera({});
  composer.Container({kNodeContainer, transformation, 0, {}, 0});
  composer.Container({kRootContainer, 0, 0, {}, kNodeContainer});
  return composer.Compose(kRootContainer, camera, mainId);
}

std::vector<pomly_tools::SceneRecord> RecordsOf(const pomly_tools::SceneFile& file) {
  std::vector<pomly_tools::SceneRecord> records;
  for (const pomly_tools::RecordLayout& layout : file.records) {
    pomly_tools::SceneRecord record;
    record.type = static_cast<uint16_t>(file.bytes[layout.typeOffset] | (file.bytes[layout.typeOffset + 1] << 8));
    record.objectId = static_cast<int32_t>(ReadU32(file.bytes, layout.objectIdOffset));
    record.cacheKey = static_cast<int32_t>(ReadU32(file.bytes, layout.cacheKeyOffset));
    record.payload.assign(file.bytes.begin() + static_cast<std::ptrdiff_t>(layout.payloadOffset),
                          file.bytes.begin() + static_cast<std::ptrdiff_t>(layout.payloadOffset + layout.payloadSize));
    records.push_back(std::move(record));
  }
  return records;
}

pomly_tools::IndexFile IndexOf(const std::vector<pomly_tools::SceneRecord>& records) {
  pomly_tools::IndexFileBuilder index;
  for (const pomly_tools::SceneRecord& record : records) {
    if (record.type == static_cast<uint16_t>(JEX_TokenType::SCENE)) {
      index.rootObjectId = static_cast<uint32_t>(record.objectId);
      index.rootCacheKey = static_cast<uint32_t>(record.cacheKey);
    } else {
      index.Add(static_cast<uint32_t>(record.objectId), static_cast<uint32_t>(record.cacheKey));
    }
  }
  return index.Build();
}

std::vector<uint8_t> PartialFile(const std::vector<pomly_tools::SceneRecord>& records, const std::string& list) {
  const std::set<uint32_t> wanted = ParseList(list);
  uint32_t entries = 0;
  for (const pomly_tools::SceneRecord& record : records) {
    if (record.type != static_cast<uint16_t>(JEX_TokenType::SCENE)) ++entries;
  }
  pomly_tools::SceneFileBuilder partial;
  uint32_t number = 0;
  for (const pomly_tools::SceneRecord& record : records) {
    bool root = record.type == static_cast<uint16_t>(JEX_TokenType::SCENE);
    uint32_t n = root ? entries + 1 : ++number;
    if (wanted.count(n) != 0) partial.Add(record);
  }
  return partial.Build().bytes;
}

std::string TinyBitmap() {
  std::string bmp = "BM";
  auto u32 = [&bmp](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&bmp](uint16_t v) {
    bmp += static_cast<char>(v & 0xff);
    bmp += static_cast<char>(v >> 8);
  };
  u32(70);
  u32(0);
  u32(54);
  u32(40);
  u32(2);
  u32(2);
  u16(1);
  u16(24);
  u32(0);
  u32(16);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int row = 0; row < 2; ++row) bmp += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);
  return bmp;
}

bool RecordingWindows::PostMessage(uint32_t window, uint32_t message, uint32_t wParam, uint32_t) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_posts.push_back({window, message, wParam});
  return true;
}

std::vector<RecordingWindows::Post> RecordingWindows::Posts() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_posts;
}

EngineRig::EngineRig(EngineRigOptions rig) {
  JEX_EngineOptions options;
  options.cacheLimits.initialSize = rig.cacheInitialSize;
  options.cacheLimits.maxSize = rig.cacheMaxSize;
  options.windows = rig.windows;
  options.cacheLimits.deleteRetryMs = 0;
  m_engine = std::make_unique<JEX_Engine>(std::move(options));
  m_engine->StartGraphics();
  EXPECT_NE(m_engine->CreateRenderWindow(kClientWindow, kClientWindow + 1, 64, 36, 0, false), nullptr);
  EXPECT_TRUE(m_engine->CreateViewports(kClientWindow, 1));
  JEX_Viewport* viewport = m_engine->FindViewport(kClientWindow, 0);
  EXPECT_NE(viewport, nullptr);
  if (viewport != nullptr) {
    viewport->stationId = kStation;
    viewport->channelId = kChannel;
  }
  EXPECT_TRUE(m_engine->CommitViewportChanges(nullptr));
}

EngineRig::~EngineRig() { m_engine.reset(); }

void EngineRig::Show(uint32_t layer, const std::shared_ptr<JEX_IPlayableObject>& playable) {
  {
    platform::RecursiveLock windows(m_engine->GetWindowLock());
    JEX_RenderWindow* window = m_engine->FindRenderWindow(kClientWindow);
    ASSERT_NE(window, nullptr);
    platform::RecursiveLock viewports(window->viewportLock);
    JEX_Viewport* viewport = window->FindViewport(0);
    ASSERT_NE(viewport, nullptr);
    platform::RecursiveLock hold(m_engine->GetPlayables().GetLock());
    ASSERT_TRUE(viewport->SetLayerInstance(layer, playable));
  }
  m_engine->RefreshPlayableStates();
}

std::shared_ptr<JEX_IPlayableObject> EngineRig::LoadScene(const std::string& path, uint32_t externalId,
                                                          uint32_t instanceId) {
  JexObjectManager& manager = *JexObjectManager::Instance();
  EXPECT_EQ(ImportSceneFile(manager, Utf8ToWide(path), kStation, externalId), kImportDone);
  std::shared_ptr<JEX_IPlayableObject> instance =
      m_engine->LoadSceneInstance(kStation, externalId, instanceId, m_engine->Clock().Milliseconds());
  EXPECT_NE(instance, nullptr);
  if (instance) m_engine->AddPlayable(instance);
  return instance;
}

void RecordingPlayable::SetControlChannelData(const std::u16string& key, const std::u16string& value) {
  Note("Control " + WideToUtf8(key) + "=" + WideToUtf8(value));
}

std::vector<std::string> RecordingPlayable::Calls() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

int32_t RecordingPlayable::Note(const std::string& call) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.push_back(call);
  return 1;
}

}  // namespace server_test
