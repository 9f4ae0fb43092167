// End to end: command lines from a station's server reach the engine through the controller; scenes come from an
// HTTP server on loopback (index first, then the whole or a partial scene file), are loaded, taken in and started,
// and the started director's trigger reaches a client window; a clear aborts an import the server stalls; a
// playlist whose second scene is missing keeps the others; a fetched image gets the id of its name; a station's server
// acts on the playables loaded for its station alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/crc32.h"
#include "engine/engine_thread.h"
#include "interfaces/engine_messages.h"
#include "net/socket_manager.h"
#include "scene/scene_instance.h"
#include "server/command_builders.h"
#include "server/jex_controller.h"
#include "tests/net/http_test_server.h"
#include "tests/server/server_test_env.h"
#include "tests/support/trigger_client.h"
#include "tools/playlist_writer.h"

namespace {

using namespace server_test;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string Target(const std::string& request) {
  size_t start = request.find(' ');
  size_t end = request.find(' ', start + 1);
  return start == std::string::npos || end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
}

pomly_test::HttpReply Ok(const std::string& body) {
  return pomly_test::MakeReply("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(body.size()), "Connection: close"},
                               body);
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The records plus one object of a key of its own, before the closing scene record: an index of them differs from
// the plain scene's in that one entry.
std::vector<pomly_tools::SceneRecord> WithExtraObject(std::vector<pomly_tools::SceneRecord> records) {
  pomly_tools::SceneRecord extra;
  for (const pomly_tools::SceneRecord& record : records) {
    if (record.type == static_cast<uint16_t>(JEX_TokenType::CAMERA_FGL)) extra = record;
  }
  extra.objectId = 3000;
  extra.cacheKey = 0x90000;
  records.insert(records.end() - 1, extra);
  return records;
}

// The scene files, their indexes and a playlist, as the server hands them out.
struct Site {
  std::vector<pomly_tools::SceneRecord> a = RecordsOf(TwoDirectorScene().Build());
  std::vector<pomly_tools::SceneRecord> b = WithExtraObject(a);
  std::string aFile = Text(TwoDirectorScene().Build().bytes);
  std::string aIndex = Text(IndexOf(a).bytes);
  std::string bIndex = Text(IndexOf(b).bytes);
  std::string playlist;
  std::string base;

  pomly_test::HttpReply Answer(const std::string& request) {
    const std::string target = Target(request);
    if (target == "/a.jex.idx") return Ok(aIndex);
    if (target == "/a.jex" || target == "/s1.jex" || target == "/s3.jex") return Ok(aFile);
    if (target == "/b.jex.idx") return Ok(bIndex);
    if (target.rfind("/b.jex?idx=$", 0) == 0) {
      // "?idx=$<crc>$<list>$": the list between the last two "$".
      size_t last = target.rfind('$');
      size_t before = target.rfind('$', last - 1);
      return Ok(Text(PartialFile(b, target.substr(before + 1, last - before - 1))));
    }
    if (target == "/stall.jex") {
      pomly_test::HttpReply reply = pomly_test::MakeReply("HTTP/1.1 200 OK", {"Content-Length: 100000"}, "JEXV");
      reply.holdMs = 30000;
      return reply;
    }
    if (target == "/list.xml") return Ok(playlist);
    if (target == "/logo.bmp") return Ok(TinyBitmap());
    return pomly_test::MakeReply("HTTP/1.1 404 Not Found", {"Content-Length: 0", "Connection: close"}, "");
  }
};

class CommandEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_site.base = "http://127.0.0.1:" + std::to_string(m_server.Port());
    pomly_tools::PlaylistContent content;
    content.scenes = {{"1", m_site.base + "/s1.jex"}, {"2", m_site.base + "/s2.jex"}, {"3", m_site.base + "/s3.jex"}};
    content.tracks = {{"1", {{"0", "5", "1"}, {"5", "9", "3"}}}};
    m_site.playlist = pomly_tools::WritePlaylistText(pomly_tools::BuildPlaylist(content));

    m_control.options.cacheLimits.initialSize = 256 * 1024;
    m_control.options.cacheLimits.maxSize = 1024 * 1024;
    m_control.options.cacheLimits.deleteRetryMs = 0;
    m_engineThread = std::thread([this] { EngineThread::Run(m_control); });
    ASSERT_TRUE(WaitUntil([this] { return m_control.ready.load(); }));
    m_engine = m_control.engine.load();
    m_client = std::make_unique<pomly_test::TriggerClient>(*m_engine, true);
    ASSERT_NE(m_engine->CreateRenderWindow(m_client->Window(), 0, 64, 36, 0, false), nullptr);
    ASSERT_TRUE(m_engine->CreateViewports(m_client->Window(), 1));
    JEX_Viewport* viewport = m_engine->FindViewport(m_client->Window(), 0);
    viewport->stationId = kStation;
    viewport->channelId = kChannel;
    ASSERT_TRUE(m_engine->CommitViewportChanges(nullptr));
    m_controller = std::make_unique<JEXController>(m_engine);
  }

  void TearDown() override {
    m_controller.reset();
    if (m_client) {
      m_client->Close();
      if (m_engine != nullptr) m_engine->RemoveRenderWindow(m_client->Window());
    }
    m_control.running.store(false);
    m_control.exit.store(true);
    if (m_engineThread.joinable()) m_engineThread.join();
    delete m_control.engine.exchange(nullptr);
  }

  void Line(const std::string& line) { m_controller->OnServerCommand("81", line.c_str()); }
  bool Requested(const std::string& target) {
    for (const std::string& request : m_server.Requests()) {
      if (Target(request).rfind(target, 0) == 0) return true;
    }
    return false;
  }

  // The component server makes it in the program; the file loader's fetches need it.
  JEX_SocketManager m_sockets;
  Site m_site;
  pomly_test::LoopbackHttpServer m_server{[this](const std::string& request) { return m_site.Answer(request); }};
  EngineThreadControl m_control;
  std::thread m_engineThread;
  JEX_Engine* m_engine = nullptr;
  std::unique_ptr<pomly_test::TriggerClient> m_client;
  std::unique_ptr<JEXController> m_controller;
};

TEST_F(CommandEndToEnd, ImportedSceneIsLoadedTakenInStartedAndItsTriggerReachesTheClient) {
  const uint32_t instance = MakeInstanceId("inst", kStation, 4660);
  Line("import|1|0|" + m_site.base + "/a.jex.idx|4660|0");
  Line("load|1|0|4660|inst");
  Line("takein|1|0|3|0|4660|inst");
  Line("start|1|0|3|0|Main");
  Line("setvar|2|0|3|seen:yes");  // a second pipe runs alongside
  const std::vector<std::string> texts = m_client->WaitFor(1);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), std::to_string(instance) + "|Main|hit|payload");
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 0), m_engine->FindPlayable(instance));
  {
    platform::RecursiveLock hold(m_engine->GetWindowLock());
    ChannelRecord* channel = m_engine->FindInstanceByStationAndChannel(kStation, kChannel);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->variables["seen"], "yes");
  }
  EXPECT_TRUE(Requested("/a.jex.idx"));
  EXPECT_EQ(m_controller->CommandCounter(), 5u);

  // The second scene shares all but one object with the first: its index asks for a part of its file only.
  const uint32_t second = MakeInstanceId("b", kStation, 4661);
  Line("import|1|0|" + m_site.base + "/b.jex.idx|4661|0");
  Line("load|1|0|4661|b");
  Line("takein|1|0|3|1|4661|b");
  ASSERT_TRUE(WaitUntil([&] { return m_engine->FindInstanceAt(kStation, kChannel, 1) != nullptr; }));
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 1), m_engine->FindPlayable(second));
  // Only the new object, entry 7 of 7 (the root, number 8, is cached), is asked for.
  EXPECT_TRUE(Requested("/b.jex?idx=$"));
  bool partOnly = false;
  for (const std::string& request : m_server.Requests()) {
    const std::string target = Target(request);
    if (target.rfind("/b.jex?idx=$", 0) == 0) partOnly = target.size() > 3 && target.substr(target.size() - 3) == "$7$";
  }
  EXPECT_TRUE(partOnly);
  EXPECT_FALSE(Requested("/b.jex "));
  EXPECT_TRUE(WaitUntil([&] { return m_engine->GetPendingImportCount(m_client->Window()) == 0; }));
}

TEST_F(CommandEndToEnd, ClearAbortsAStalledImportAndTheImporterGoesOn) {
  Line("import|5|0|" + m_site.base + "/stall.jex|99|0");
  ASSERT_TRUE(WaitUntil([&] { return Requested("/stall.jex"); }));
  const auto cleared = std::chrono::steady_clock::now();
  Line("clear|5");
  Line("loadimage|6|0|81|logo|" + m_site.base + "/logo.bmp");
  uint32_t id = 0;
  ASSERT_TRUE(WaitUntil([&] { return m_engine->FindExternalImage("logo", id) != nullptr; }));
  EXPECT_LT(std::chrono::steady_clock::now() - cleared, std::chrono::seconds(10));
  EXPECT_EQ(id, Crc32OfString("logo"));
  EXPECT_TRUE(WaitUntil([&] { return m_engine->GetPendingImportCount(m_client->Window()) == 0; }));
}

TEST_F(CommandEndToEnd, APlaylistWhoseSecondSceneIsMissingKeepsTheOthers) {
  pomly::server::CommandArgs args;
  args.text1 = m_site.base + "/list.xml";
  args.station = kStation;
  args.clientWindow = m_client->Window();
  args.instance = 0x4242;
  ASSERT_TRUE(pomly::server::SubmitCommand(m_controller->Pipeline(), 7, pomly::server::JEX_COMMAND_PLAYLIST_LOAD, args));
  ASSERT_TRUE(WaitUntil([&] { return m_engine->FindPlayable(0x4242) != nullptr; }));
  EXPECT_TRUE(Requested("/s1.jex"));
  EXPECT_TRUE(Requested("/s2.jex"));
  EXPECT_TRUE(Requested("/s3.jex"));
  std::vector<std::string> order;
  for (const std::string& request : m_server.Requests()) order.push_back(Target(request));
  EXPECT_EQ(order, (std::vector<std::string>{"/list.xml", "/s1.jex", "/s2.jex", "/s3.jex"}));
}

// The server of station 81 names its own instance and one the console loaded for station 82 and showed in the
// same viewport: the other's unload, take-in and replacement by a playlist of its id are refused, its own unload runs.
TEST_F(CommandEndToEnd, AStationsServerNamesItsOwnStationsPlayablesAlone) {
  const uint32_t own = MakeInstanceId("own", kStation, 4660);
  const uint32_t other = MakeInstanceId("other", 82, 4660);
  Line("import|1|0|" + m_site.base + "/a.jex.idx|4660|0");
  Line("load|1|0|4660|own");
  Line("takein|1|0|3|0|4660|own");
  m_controller->ExecuteCommandLine("import|2|82|" + m_site.base + "/a.jex.idx|4660|0", false, 0);
  m_controller->ExecuteCommandLine("load|2|82|4660|other", false, 0);
  m_controller->ExecuteCommandLine("takein_inst|2|81|3|1|" + std::to_string(other), false, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return m_engine->FindInstanceAt(kStation, kChannel, 0) != nullptr &&
           m_engine->FindInstanceAt(kStation, kChannel, 1) != nullptr;
  }));
  ASSERT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 0), m_engine->FindPlayable(own));
  ASSERT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 1), m_engine->FindPlayable(other));

  Line("unload_id|3|" + std::to_string(other));
  Line("takein_inst|3|0|3|2|" + std::to_string(other));
  Line("loadpl|3|0|81|" + std::to_string(other) + "|" + m_site.base + "/list.xml");
  Line("unload_id|3|" + std::to_string(own));  // runs after the three before it on the same pipe
  ASSERT_TRUE(WaitUntil([&] { return m_engine->FindInstanceAt(kStation, kChannel, 0) == nullptr; }));
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 1), m_engine->FindPlayable(other));
  EXPECT_EQ(m_engine->FindInstanceAt(kStation, kChannel, 2), nullptr);
  EXPECT_NE(QuerySceneInstance(m_engine->FindPlayable(other)), nullptr) << "not replaced by a playlist";
  EXPECT_FALSE(Requested("/list.xml"));
}

}  // namespace
