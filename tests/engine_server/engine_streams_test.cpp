// The engine program outlives the standard streams of the client that started it: a client whose standard error
// is a pipe starts it, the pipe's reader goes away, and the engine goes on serving while it has things to say
// (which its log file keeps).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/support/temp_dir.h"

namespace {

using server_test::WaitUntil;

TEST(EngineStreams, AnEngineWhoseStartersErrorPipeClosedServesOnWhileItLogs) {
  ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=1"), 0);
  platform::CLSID clsid;
  ASSERT_EQ(platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid), platform::S_OK);

  // The engine is started by this bind, while this process's standard error is the pipe.
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  const int saved = dup(2);
  dup2(pipeEnds[1], 2);
  IJEXEngineServer* engine = nullptr;
  const platform::HRESULT bound = platform::CoCreateInstance(
      clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer, reinterpret_cast<void**>(&engine));
  dup2(saved, 2);
  close(saved);
  close(pipeEnds[1]);
  ASSERT_EQ(bound, platform::S_OK);
  server_test::ClientWindow window;
  ASSERT_EQ(engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);

  // The reader goes away; then a binding the engine refuses makes it log.
  close(pipeEnds[0]);
  EXPECT_EQ(engine->RegisterWindow(2147483392u, 64, 48, 0), platform::E_ACCESSDENIED);
  const std::string log = InitDataDirectory() + "pomly_log.log";
  EXPECT_TRUE(WaitUntil([&] {
    return pomly_test::ReadFileBytes(log).find("asked to bind a window that is refused") != std::string::npos;
  }, std::chrono::seconds(20))) << "the log file keeps what the engine says";

  uint32_t fps = 0;
  EXPECT_EQ(engine->GetFPS(&fps), platform::S_OK) << "the engine serves on";
  EXPECT_EQ(engine->UnregisterWindow(window.Handle()), platform::S_OK);
  engine->Release();
  for (platform::ProcessId pid : platform::TakeStartedServers()) {
    const int code = server_test::AwaitEnd(pid);
    if (code == server_test::kNeverEnded) ADD_FAILURE() << "the engine did not end";
    EXPECT_EQ(code, 0) << "the engine ends by itself, not by a signal";
  }
}

}  // namespace
