// What the engine-client tests share: a page host that records events, a plug-in window inside a host window
// and a client bound to a recording engine.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/window.h"
#include "plugins/common/engine_client.h"
#include "tests/plugins/recording_engine.h"

namespace plugin_test {

class RecordingHost : public plugins::EngineClientHost {
 public:
  void RaiseEvent(const plugins::PageEvent& event) override {
    events.push_back(event);
    if (onEvent) onEvent(event);
  }
  void AttachLog(std::string_view line, bool endLine) override {
    log += std::string(line) + (endLine ? "\n" : "");
  }
  std::vector<plugins::PageEvent> events;
  std::function<void(const plugins::PageEvent&)> onEvent;
  std::string log;
};

// A window class whose procedure is the default one, for plug-in and host windows in tests.
platform::HWND MakeTestWindow(platform::HWND parent, int width, int height);

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A client of the given host kind with width × height, its window made and the engine bound (when attach).
  void MakeClient(const plugins::HostTraits& traits, uint32_t width = 300, uint32_t height = 200);
  bool Attach() { return client->AttachEngine(); }

  RecordingEngine* engine = nullptr;  // the test's own reference
  RecordingHost host;
  platform::HWND hostWindow = 0;
  platform::HWND window = 0;
  std::unique_ptr<plugins::EngineClient> client;
  int createCalls = 0;
  int endStaleCalls = 0;
  bool engineAvailable = true;
  platform::HRESULT createFailure = platform::REGDB_E_CLASSNOTREG;  // the create's result while not available
  // What asking the engine finds after a failed create.
  plugins::EngineAnswer engineAnswer = plugins::EngineAnswer::None;
};

}  // namespace plugin_test
