// Binding a local server around its start and its end: a server that ends at start fails the bind at once, a
// create the dying server dropped is made again against a new one, a server that drops connections on purpose is
// not asked again, and asking whether a server lives tells a live one, a silent one, nobody and a question this
// process cannot ask apart.
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bstr.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/com/unix_socket.h"
#include "platform/platform_log.h"
#include "platform/process.h"
#include "platform/socket_address.h"
#include "tests/com/com_test_env.h"
#include "tests/support/descriptor_shortage.h"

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

// The server is stopped with a client's create in its backlog and then killed: the create it dropped unanswered
// is made again, a new server is started, and the client is served on its first call to the layer.
TEST_F(ServerStart, ACreateTheKilledServerDroppedIsMadeAgainAgainstANewOne) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    IJEXEngineServer* bound = CreateEngine();
    ASSERT_NE(bound, nullptr);
    ASSERT_TRUE(SUCCEEDED(bound->Logout(1)));
    const int old = WaitForJournal("Logout 1").pid;
    ASSERT_GT(old, 0);
    ASSERT_EQ(kill(old, SIGSTOP), 0);
    HRESULT hr = E_FAIL;
    IJEXEngineServer* again = nullptr;
    std::thread client([&] { again = CreateEngine(&hr); });
    // The create waits in the stopped server's backlog meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(old, SIGKILL), 0);
    client.join();
    EXPECT_EQ(hr, S_OK);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(bound->Logout(2), RPC_E_DISCONNECTED);
    EXPECT_TRUE(SUCCEEDED(again->Logout(3)));
    const JournalLine served = WaitForJournal("Logout 3");
    EXPECT_NE(served.pid, 0);
    EXPECT_NE(served.pid, old);
    bound->Release();
    again->Release();
    // The next round starts from an ended server and a fresh journal.
    for (ProcessId pid : TakeStartedServers()) {
      int code = 0;
      EXPECT_EQ(WaitProcess(pid, 10000, &code), WaitResult::Exited);
    }
    std::remove(JournalPath().c_str());
  }
}

// A server that lives and refuses a connection because it holds as many as it takes is not asked again, its
// refusal is the answer, and no other server is started beside it.
TEST_F(ServerStart, AServerThatRefusesAConnectionIsNotAskedAgain) {
  setenv("POMLY_COM_MAX_CONNECTIONS", "1", 1);
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(SUCCEEDED(engine->Logout(1)));
  HRESULT hr = S_OK;
  EXPECT_EQ(CreateEngine(&hr), nullptr);
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  const std::vector<ProcessId> started = TakeStartedServers();
  ASSERT_EQ(started.size(), 1u);
  size_t serving = 0;
  size_t refusals = 0;
  for (const JournalLine& line : Journal()) {
    serving += line.text == "serving";
    refusals += line.text.rfind("log component server: 1 connections are open", 0) == 0;
  }
  EXPECT_EQ(serving, 1u);
  EXPECT_EQ(refusals, 1u);
  EXPECT_TRUE(SUCCEEDED(engine->Logout(2)));
  engine->Release();
  int code = -1;
  EXPECT_EQ(WaitProcess(started[0], 10000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 0);
}

// Whether the class's server lives: nobody listening; a live server, also while its main thread is busy (the
// question is answered off it); a process out of descriptors, which cannot ask and so learns nothing of the
// server; and a listener that takes no connection (stopped, its backlog full), where the bind too ends at its
// bound instead of hanging, and no server is started beside it.
TEST_F(ServerStart, AskingTheServerTellsALiveOneASilentOneNobodyAndAQuestionThisProcessCannotAsk) {
  const std::string socket = ClassSocketPath(CLSID_JEXEngineServer);
  EXPECT_EQ(AskLocalServer(CLSID_JEXEngineServer, 1000), ServerAnswer::NobodyServes);
  IJEXEngineServer* engine = CreateEngine();
  ASSERT_NE(engine, nullptr);
  IJEXEngineServer* busy = CreateEngine();
  ASSERT_NE(busy, nullptr);
  std::thread hold([busy] {
    Text key(u"sleep:3000");
    BSTR answer = nullptr;
    busy->GetUserProfile(1, key.bstr, &answer);
    SysFreeString(answer);
  });
  ASSERT_FALSE(WaitForJournal("GetUserProfile 1 ").text.empty());
  EXPECT_EQ(AskLocalServer(CLSID_JEXEngineServer, 1000), ServerAnswer::Answers);
  ServerAnswer starved = ServerAnswer::Answers;
  bool made = false;
  {
    pomly_test::DescriptorShortage shortage;
    made = shortage.Made();
    if (made) starved = AskLocalServer(CLSID_JEXEngineServer, 1000);
  }
  EXPECT_TRUE(made);
  EXPECT_EQ(starved, ServerAnswer::CannotAsk);
  hold.join();
  busy->Release();
  engine->Release();
  for (ProcessId pid : TakeStartedServers()) {
    int code = -1;
    EXPECT_EQ(WaitProcess(pid, 10000, &code), WaitResult::Exited);
  }

  // A listener with the smallest backlog, which a connect or two fills (the server's own takes thousands).
  com_socket::RemoveFile(socket);
  const SocketAddress address(socket);
  ASSERT_TRUE(address.Valid());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(bind(listener, address.Get(), address.Size()), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  std::vector<int> waiting;
  for (int fd = -1; waiting.size() < 1000;) {
    if (com_socket::Connect(socket, fd, 100) != com_socket::ConnectResult::Connected) break;
    waiting.push_back(fd);
  }
  EXPECT_LT(waiting.size(), 1000u) << "the backlog never filled";
  const auto start = Clock::now();
  EXPECT_EQ(AskLocalServer(CLSID_JEXEngineServer, 500), ServerAnswer::Silent);
  SetServerStartTimeoutMs(500);
  HRESULT hr = S_OK;
  EXPECT_EQ(CreateEngine(&hr), nullptr);
  EXPECT_EQ(hr, RPC_E_TIMEOUT);
  std::printf("figure: the question and the bind to a listener taking no connection ended after %.1f s (bounds "
              "0.5 s each)\n", std::chrono::duration<double>(Clock::now() - start).count());
  EXPECT_TRUE(TakeStartedServers().empty());
  for (int fd : waiting) com_socket::Close(fd);
  com_socket::Close(listener);
  com_socket::RemoveFile(socket);
}

}  // namespace
