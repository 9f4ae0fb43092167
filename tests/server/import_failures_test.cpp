// Import executors on their failure paths: every way out after an index step gives its cache pins and deferred
// registrations back, a cache full twice or an importer that throws wipes the store, a server that keeps
// redirecting is given up, and test mode writes the requested and imported pairs to the test log.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/data_directory.h"
#include "core/logger.h"
#include "loader/cache_store.h"
#include "loader/file_loader.h"
#include "loader/object_manager.h"
#include "net/socket_manager.h"
#include "server/command_executors.h"
#include "server/jex_controller.h"
#include "tests/net/http_test_server.h"
#include "tests/server/server_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace pomly::server;
using namespace server_test;

constexpr uint32_t kExtraId = 3000;
constexpr uint32_t kSharingId = 3001;  // shares kExtraKey: registered by the import that brings the key
constexpr int32_t kExtraKey = 0x90000;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

pomly_test::HttpReply Ok(const std::string& body) {
  return pomly_test::MakeReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size()), "Connection: close"},
                               body);
}

pomly_test::HttpReply Status(const std::string& line, const std::vector<std::string>& headers = {}) {
  std::vector<std::string> all = headers;
  all.push_back("Content-Length: 0");
  all.push_back("Connection: close");
  return pomly_test::MakeReply(line, all, "");
}

std::string Target(const std::string& request) {
  size_t start = request.find(' ');
  size_t end = request.find(' ', start + 1);
  return start == std::string::npos || end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
}

// The two-director scene plus one object of a key of its own (its payload `extraBytes` long when given), before
// the closing scene record.
std::vector<pomly_tools::SceneRecord> SceneWithExtra(size_t extraBytes = 0) {
  std::vector<pomly_tools::SceneRecord> records = RecordsOf(TwoDirectorScene().Build());
  pomly_tools::SceneRecord extra;
  for (const pomly_tools::SceneRecord& record : records) {
    if (record.type == static_cast<uint16_t>(JEX_TokenType::CAMERA_FGL)) extra = record;
  }
  extra.objectId = kExtraId;
  extra.cacheKey = kExtraKey;
  if (extraBytes != 0) {
    // Bytes that do not compress, so the file is as large as its payload.
    std::mt19937 random(7);
    extra.payload.resize(extraBytes);
    for (uint8_t& byte : extra.payload) byte = static_cast<uint8_t>(random());
  }
  records.insert(records.end() - 1, extra);
  return records;
}

// The index of those records with a second object sharing the extra key, so that the index step defers it.
std::string IndexWithSharedKey(const std::vector<pomly_tools::SceneRecord>& records) {
  pomly_tools::IndexFileBuilder index;
  for (const pomly_tools::SceneRecord& record : records) {
    if (record.type == static_cast<uint16_t>(JEX_TokenType::SCENE)) {
      index.rootObjectId = static_cast<uint32_t>(record.objectId);
      index.rootCacheKey = static_cast<uint32_t>(record.cacheKey);
    } else {
      index.Add(static_cast<uint32_t>(record.objectId), static_cast<uint32_t>(record.cacheKey));
    }
  }
  index.Add(kSharingId, static_cast<uint32_t>(kExtraKey));
  return Text(index.Build().bytes);
}

std::string SceneFile(const std::vector<pomly_tools::SceneRecord>& records) {
  pomly_tools::SceneFileBuilder file;
  for (const pomly_tools::SceneRecord& record : records) file.Add(record);
  return Text(file.Build().bytes);
}

// Registers like the object manager until told to fail: then the next registration throws, as an allocation
// failure inside the import would.
class ThrowingRegistry final : public JEX_IImportRegistry {
 public:
  void SelectScene(uint32_t, uint32_t) override {}
  void RegisterSceneRoot(uint32_t, uint32_t, JEX_TokenType, int32_t) override {}
  void RegisterObject(uint32_t, JEX_TokenType, int32_t) override {
    if (++m_registered == 2) throw std::runtime_error("registry failed");
  }

 private:
  int m_registered = 0;
};

class ImportFailuresTest : public ::testing::Test {
 protected:
  static EngineRigOptions SmallCache() {
    EngineRigOptions options;
    options.cacheInitialSize = 64 * 1024;
    options.cacheMaxSize = 64 * 1024;
    return options;
  }

  void SetUp() override {
    m_base = "http://127.0.0.1:" + std::to_string(m_server.Port());
    // The store is the data directory's, which an earlier test of the process may have filled: each test starts
    // from an empty one, so that what it counts and which keys it finds are its own.
    CacheManager* cache = CacheManager::Instance();
    ASSERT_NE(cache, nullptr);
    cache->Wipe();
    ASSERT_EQ(cache->EntryCount(), 0u);
    // The plain scene is cached first: an index of a scene that shares its objects then asks for the rest only.
    ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("a.jex"), Text(TwoDirectorScene().Build().bytes)));
    ASSERT_EQ(ExecuteImportCommand(m_controller, kStation, 0, "file://" + m_folder.File("a.jex"), 0x77), kResultDone);
  }

  void Serve(const std::string& target, pomly_test::HttpReply reply) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_replies[target] = std::move(reply);
  }
  pomly_test::HttpReply Answer(const std::string& request) {
    std::string target = Target(request);
    target = target.substr(0, target.find('?'));
    std::lock_guard<std::mutex> hold(m_lock);
    auto found = m_replies.find(target);
    return found != m_replies.end() ? found->second : Status("HTTP/1.1 404 Not Found");
  }
  size_t RequestsFor(const std::string& target) {
    size_t count = 0;
    for (const std::string& request : m_server.Requests()) count += Target(request).rfind(target, 0) == 0 ? 1 : 0;
    return count;
  }
  // Nothing of an index step is left behind: no pinned key, no deferred registration.
  void ExpectIndexStepReleased(const std::string& what) {
    CacheManager* cache = CacheManager::Instance();
    ASSERT_NE(cache, nullptr);
    for (const pomly_tools::SceneRecord& record : RecordsOf(TwoDirectorScene().Build())) {
      EXPECT_FALSE(cache->IsPinned(static_cast<uint32_t>(record.cacheKey))) << what << " key " << record.cacheKey;
    }
    EXPECT_TRUE(JexObjectManager::Instance()->DeferredObjects().empty()) << what;
  }

  JEX_SocketManager m_sockets;
  pomly_test::TempDir m_folder;
  EngineRig m_rig{SmallCache()};
  JEXController m_controller{&m_rig.Engine()};
  std::mutex m_lock;
  std::map<std::string, pomly_test::HttpReply> m_replies;
  pomly_test::LoopbackHttpServer m_server{[this](const std::string& request) { return Answer(request); }};
  std::string m_base;
};

TEST_F(ImportFailuresTest, EveryExitAfterAnIndexStepReleasesItsPinsAndDeferredObjects) {
  const std::string index = IndexWithSharedKey(SceneWithExtra());
  Serve("/missing.jex.idx", Ok(index));  // its scene file answers 404
  Serve("/moved.jex.idx", Ok(index));
  Serve("/moved.jex", Status("HTTP/1.1 302 Found", {"Location: " + m_base + "/elsewhere.jex"}));
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("twice.idx.idx"), index));
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("twice.idx"), index));

  const struct {
    const char* what;
    std::string url;
    int32_t result;
  } cases[] = {
      {"the partial fetch fails", m_base + "/missing.jex.idx", kResultIndexFailed},
      {"the partial fetch is redirected (not followed)", m_base + "/moved.jex.idx", kResultIndexFailed},
      {"an index where the scene file was due", "file://" + m_folder.File("twice.idx.idx"), kResultIndexLeft},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, c.url, 0x78), c.result) << c.what;
    ExpectIndexStepReleased(c.what);
  }
  EXPECT_EQ(RequestsFor("/elsewhere.jex"), 0u);
}

TEST_F(ImportFailuresTest, AFileLargerThanTheStoreIsRefusedWithoutWipingItAndForgetsTheIndexStep) {
  // The extra object alone is larger than the whole store may grow: the file is refused as it is read, and what the
  // store holds for others stays.
  const std::vector<pomly_tools::SceneRecord> big = SceneWithExtra(96 * 1024);
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("big.jex.idx"), IndexWithSharedKey(big)));
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("big.jex"), SceneFile(big)));
  const size_t held = CacheManager::Instance()->EntryCount();
  ASSERT_GT(held, 0u);

  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, "file://" + m_folder.File("big.jex.idx"), 0x78),
            kResultImportIncomplete);
  EXPECT_GE(CacheManager::Instance()->EntryCount(), held) << "the store was wiped";
  ExpectIndexStepReleased("file larger than the store");

  // The store still takes a scene afterwards: the plain scene imports and loads.
  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, "file://" + m_folder.File("a.jex"), 0x79), kResultDone);
  EXPECT_NE(ExecuteLoadCommand(m_controller, kStation, 0x79, 0x905), nullptr);
}

TEST_F(ImportFailuresTest, AnImporterThatThrowsIsReportedAndTheStoreWiped) {
  ThrowingRegistry registry;
  JEXControllerOptions options;
  options.importRegistry = &registry;
  JEXController controller(&m_rig.Engine(), std::move(options));
  ASSERT_TRUE(pomly_test::WriteFileBytes(m_folder.File("b.jex"), SceneFile(SceneWithExtra())));

  EXPECT_EQ(ExecuteImportCommand(controller, kStation, 0, "file://" + m_folder.File("b.jex"), 0x78),
            kResultImportThrew);
  EXPECT_FALSE(registry.PendingFile().IsOpen());
  EXPECT_EQ(CacheManager::Instance()->EntryCount(), 0u);
  EXPECT_EQ(JEX_Logger::Instance()->ConsoleColourClass(), 0);
}

TEST_F(ImportFailuresTest, AServerThatKeepsRedirectingIsGivenUp) {
  Serve("/loop.jex", Status("HTTP/1.1 302 Found", {"Location: " + m_base + "/loop.jex"}));
  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, m_base + "/loop.jex", 0x78), kResultFetchFailed);
  EXPECT_EQ(RequestsFor("/loop.jex"), kMaxHttpRedirects + 1);
}

TEST_F(ImportFailuresTest, TestModeLogsTheDownloadsTheRequestAndBothPairLists) {
  const std::vector<pomly_tools::SceneRecord> records = SceneWithExtra();
  Serve("/b.jex.idx", Ok(IndexWithSharedKey(records)));
  // Whatever the request, the partial file holds the one missing object and the root (numbers 1-N+1 differ by
  // scene, so the server sends those two records).
  pomly_tools::SceneFileBuilder partial;
  for (const pomly_tools::SceneRecord& record : records) {
    if (record.objectId == static_cast<int32_t>(kExtraId) || record.type == static_cast<uint16_t>(JEX_TokenType::SCENE)) {
      partial.Add(record);
    }
  }
  Serve("/b.jex", Ok(Text(partial.Build().bytes)));
  // Only the lines this test writes: the log file may hold an earlier test's.
  const std::string logPath = DataDirectory() + "pomly_test.log";
  const size_t logStart = pomly_test::ReadFileBytes(logPath).size();
  m_controller.SetTestMode(true);
  EXPECT_EQ(ExecuteImportCommand(m_controller, kStation, 0, m_base + "/b.jex.idx", 0x78), kResultDone);

  const std::string whole = pomly_test::ReadFileBytes(logPath);
  ASSERT_GE(whole.size(), logStart);
  const std::string log = whole.substr(logStart);
  EXPECT_NE(log.find("[Download " + m_base + "/b.jex.idx]"), std::string::npos) << log;
  EXPECT_NE(log.find("[Download " + m_base + "/b.jex]"), std::string::npos) << log;
  // The partial request: the list's CRC, "$", the missing entry numbers.
  EXPECT_NE(log.find("[Request "), std::string::npos) << log;
  // The extra object was asked for and imported: 3000 = 0BB8, key 0x90000 = 589824.
  const std::string pair = "\n ID : 3000(00000BB8) - HASH : 589824(00090000)";
  const size_t requested = log.find("RequestIdHash");
  const size_t imported = log.find("ImportIdHash");
  ASSERT_NE(requested, std::string::npos) << log;
  ASSERT_NE(imported, std::string::npos) << log;
  EXPECT_NE(log.find(pair, requested), std::string::npos) << log;
  EXPECT_NE(log.find(pair, imported), std::string::npos) << log;
}

}  // namespace
