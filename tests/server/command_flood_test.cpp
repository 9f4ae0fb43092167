// A command server that sends valid lines faster than the engine works them, through the real command-server client
// into the real controller: the command queues never hold more than their bound (the lines beyond are refused), and
// the socket log starts again at its limit instead of growing with the flood.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "core/logger.h"
#include "core/log_file.h"
#include "net/cmd_client.h"
#include "net/socket_manager.h"
#include "platform/file.h"
#include "server/command_quota.h"
#include "server/jex_controller.h"
#include "tests/net/cmd_test_server.h"
#include "tests/server/server_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

// Hands every report to the controller and notes how many lines came and whether the connection ended.
class Forwarding final : public ICmdObserver {
 public:
  explicit Forwarding(JEXController& controller) : m_controller(controller) {}
  void OnServerCommand(const char* station, const char* line) override {
    m_controller.OnServerCommand(station, line);
    lines.fetch_add(1);
  }
  void OnRegisterChannelResult(const char*, const char*, const char*, bool) override {}
  void OnConnected(const char*, const char*, const char*) override {}
  void OnDisconnected(const char*) override { gone.store(true); }
  void OnStationId(uint32_t) override {}

  std::atomic<size_t> lines{0};
  std::atomic<bool> gone{false};

 private:
  JEXController& m_controller;
};

size_t FileSize(const std::string& path) { return pomly_test::ReadFileBytes(path).size(); }

TEST(CommandFloodTest, QueuesAndLogsStayBoundedWhileAServerFloods) {
  server_test::EngineRig rig;
  JEX_SocketManager sockets;
  sockets.SetTimeoutMs(2000);
  JEXControllerOptions options;
  // The engine is busy with the first line for as long as the server sends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  options.generalExecutor = [released](pomly::server::CommandRecord&) { released.wait(); };
  JEXController controller(&rig.Engine(), std::move(options));
  // Twenty thousand console lines would only fill the test's output.
  JEX_Logger::Instance()->SetConsoleEnabled(false);
  Forwarding observer(controller);

  // 20,000 lines of about 600 bytes: 12 MB, three times what one log file may hold.
  constexpr size_t kLines = 20000;
  const std::string frame = "[cmd]setvar|1|81|3|name$" + std::string(570, 'v') + "[/]";
  auto bulk = std::make_shared<std::string>();
  bulk->reserve(frame.size() * kLines);
  for (size_t i = 0; i < kLines; ++i) *bulk += frame;
  pomly_test::LoopbackCmdServer server([bulk](size_t) {
    pomly_test::CmdScript script;
    script.pieces = {"[sid]S[uid]U[/]"};
    script.bulk = bulk;
    script.closeAtEnd = true;
    return script;
  });
  platform::DeleteFile("pomly_socket.log");
  platform::DeleteFile("pomly_socket.log.old");

  CmdClient client;
  client.SetObserver(&observer);
  client.SetStationId(81);
  ASSERT_TRUE(client.Connect("127.0.0.1", server.PortText(), "81"));
  ASSERT_TRUE(client.StartThreads());
  size_t highest = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!observer.gone.load() && std::chrono::steady_clock::now() < end) {
    highest = std::max(highest, controller.GeneralQueueSize());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(observer.gone.load());
  client.Stop();
  release.set_value();

  // The station's share was taken (one line running, the rest waiting), the lines beyond it were refused.
  constexpr size_t kShare = pomly::server::kMaxQueuedLinesPerStation;
  EXPECT_EQ(observer.lines.load(), kLines);
  EXPECT_EQ(controller.CommandCounter(), kShare);
  // (The share may have been reached before the worker took the first line.)
  EXPECT_GE(highest, kShare - 1);
  EXPECT_LE(highest, kShare);
  // The socket log takes every read and starts again at its limit; the command log takes the lines that were run.
  EXPECT_LE(FileSize("pomly_socket.log"), static_cast<size_t>(kLogFileLimit));
  EXPECT_GT(FileSize("pomly_socket.log.old"), 0u);
  EXPECT_LE(FileSize("pomly_socket.log.old"), static_cast<size_t>(kLogFileLimit));
  EXPECT_LE(FileSize(DataDirectory() + "pomly_cmd.log"), static_cast<size_t>(kLogFileLimit));
}

}  // namespace
