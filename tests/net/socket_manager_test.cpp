// Tests of the connection registry's lifetime: a connection's entry and its descriptors go with the connection's
// owner, however many owners come and go.
#include "net/socket_manager.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "net/cmd_client.h"
#include "net/http_loader.h"
#include "platform/file.h"
#include "tests/net/cmd_test_server.h"
#include "tests/net/http_test_server.h"

namespace {

bool TesterName(std::string& name) {
  name = "sockets-tester";
  return true;
}

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(SocketManagerTest, AThousandDroppedConnectionsLeaveNoDescriptorBehind) {
  InitDataDirectory(TesterName);
  JEX_SocketManager sockets;
  sockets.SetTimeoutMs(5000);
  constexpr const char* kTarget = "dropped.bin";
  pomly_test::LoopbackHttpServer http(
      [](const std::string&) { return pomly_test::MakeReply("HTTP/1.1 200 OK", {"Content-Length: 2"}, "ok"); });
  const std::string httpPort = std::to_string(http.Port());
  // One of each first, so that whatever the first connection sets up once for the process is counted before.
  {
    HttpLoader warm;
    ASSERT_TRUE(warm.Download("x", kTarget, "127.0.0.1", httpPort));
  }
  const size_t before = OpenDescriptors();

  // Four owners at a time, each downloading into a file of its own.
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string target = kTarget + std::to_string(t);
      for (int i = 0; i < 225; ++i) {
        HttpLoader loader;
        if (!loader.Download("x", target, "127.0.0.1", httpPort)) ++failed;
      }
      platform::DeleteFile(target);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(OpenDescriptors(), before + 4) << "after the downloads";

  {
    pomly_test::CmdScript script;
    script.pieces = {"[sid]S[uid]U[/]"};
    script.closeAtEnd = true;
    pomly_test::LoopbackCmdServer cmd([&](size_t) { return script; });
    for (int i = 0; i < 100; ++i) {
      CmdClient client;
      ASSERT_TRUE(client.Connect("127.0.0.1", cmd.PortText(), "7")) << "client " << i;
    }
  }
  // The command server's own ends are gone with it; what is left open is ours.
  EXPECT_LE(OpenDescriptors(), before + 4) << "after the command clients";
  platform::DeleteFile(kTarget);
}

}  // namespace
