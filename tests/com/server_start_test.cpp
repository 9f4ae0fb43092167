// Binding a local server around its start: a server that ends at start fails the bind at once.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/platform_log.h"
#include "platform/process.h"
#include "tests/com/com_test_env.h"

namespace {

using namespace platform;
using namespace com_test;
using Clock = std::chrono::steady_clock;

std::mutex g_logMutex;
std::vector<std::string> g_log;

void KeepLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.push_back(line);
}

class ServerStart : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    SetPlatformLogSink(&KeepLine);
  }
  void TearDown() override {
    SetPlatformLogSink(nullptr);
    ComTest::TearDown();
  }
  static std::vector<std::string> Logged() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_log;
  }
};

// A registered server that ends at once, failing or giving way to another that is not there: the bind fails
// long before the start's bound, with a clear error and a line that names the server and its exit code.
TEST_F(ServerStart, AServerThatEndsAtStartFailsTheBindAtOnce) {
  SetServerStartTimeoutMs(60000);
  const struct {
    const char* program;
    int exitCode;
  } cases[] = {{"/bin/false", 1}, {"/bin/true", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_TRUE(RegisterComClass(EngineServerRegistration(c.program)));
    HRESULT hr = S_OK;
    const auto before = Clock::now();
    EXPECT_EQ(CreateEngine(&hr), nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - before).count();
    std::printf("figure: %s: the bind failed after %.2f s\n", c.program, seconds);
    EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
    EXPECT_LT(seconds, 5.0);  // nowhere near the 60 s bound of a start
    const std::string expected = std::string("component client: the local server ") + c.program +
                                 " ended (exit code " + std::to_string(c.exitCode) +
                                 ") before it served; nobody serves the class";
    const std::vector<std::string> logged = Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), expected), logged.end());
  }
  // The ended servers were waited for on the way; none is left for the caller.
  EXPECT_TRUE(TakeStartedServers().empty());
}

}  // namespace
