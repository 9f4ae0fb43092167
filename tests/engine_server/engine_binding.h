// Binding the engine's component class as a page's client does, for the tests that run the engine program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/method_table.h"
#include "platform/com/registration.h"
#include "platform/process.h"
#include "tests/engine_server/engine_program.h"

namespace server_test {

// Registers the engine program's class (its "/RegServer" run) and the engine's interface in this process, for
// engine programs started with these sanitizer options and OpenAL's null output (no sound device here, nothing
// said on standard error about it). Answers the registering run's exit code: 0 when it registered.
inline int RegisterEngineProgram(const char* asanOptions, uint32_t startTimeoutMs = 60000) {
  // The suite's leak-check setting goes with them (see tests/support/test_main.cpp).
  setenv("ASAN_OPTIONS", (std::string(asanOptions) + ":intercept_tls_get_addr=0").c_str(), 1);
  setenv("ALSOFT_DRIVERS", "null", 1);
  const int code = RunPomly("/RegServer");
  if (code != 0) return code;
  platform::CoRegisterInterface(EngineServerInterface());
  platform::SetServerStartTimeoutMs(startTimeoutMs);
  return 0;
}

// The engine's interface, started when nobody serves it; nullptr when the class or the engine cannot be had.
inline IJEXEngineServer* TryBindEngine() {
  platform::CLSID clsid;
  if (platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != platform::S_OK) return nullptr;
  IJEXEngineServer* engine = nullptr;
  if (platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                 reinterpret_cast<void**>(&engine)) != platform::S_OK) {
    return nullptr;
  }
  return engine;
}

// The same for a test that needs it: not getting it is a failure of the test.
inline IJEXEngineServer* BindEngine() {
  IJEXEngineServer* engine = TryBindEngine();
  EXPECT_NE(engine, nullptr) << "the engine's class could not be bound";
  return engine;
}

// A test around the one engine program it starts by binding the engine.
class OneEngineTest : public ::testing::Test {
 protected:
  // Registers the program with these sanitizer options, binds the engine and keeps the one program that started.
  void StartEngine(const char* asanOptions) {
    ASSERT_EQ(RegisterEngineProgram(asanOptions), 0);
    BindStartedEngine();
  }
  // Binds the engine, which starts one program, and keeps it and the engine.
  void BindStartedEngine() {
    m_engine = TryBindEngine();
    ASSERT_NE(m_engine, nullptr);
    const std::vector<platform::ProcessId> started = platform::TakeStartedServers();
    ASSERT_EQ(started.size(), 1u);
    m_pid = started[0];
  }
  // Releases the engine and waits for its program to end: its exit code, or kNeverEnded when no program was kept
  // or it did not end (a failure of the test; it is killed).
  int EndEngine() {
    if (m_engine != nullptr) m_engine->Release();
    if (m_pid == 0) return kNeverEnded;
    const int code = AwaitEnd(m_pid);
    if (code == kNeverEnded) ADD_FAILURE() << "the engine did not end";
    return code;
  }

  IJEXEngineServer* m_engine = nullptr;
  platform::ProcessId m_pid = 0;
};

}  // namespace server_test
