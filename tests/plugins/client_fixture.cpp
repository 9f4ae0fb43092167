// The engine-client fixture: windows, the recording host and the injected binding.
#include "tests/plugins/client_fixture.h"

namespace plugin_test {

platform::HWND MakeTestWindow(platform::HWND parent, int width, int height) {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = &platform::DefWindowProc;
  windowClass.lpszClassName = "PluginTestWindow";
  platform::RegisterClassEx(windowClass);  // made once per process; later calls find it
  return platform::CreateWindowEx(0, "PluginTestWindow", "", 0, 0, 0, width, height, parent);
}

void ClientTest::SetUp() {
  engine = new RecordingEngine();
  hostWindow = MakeTestWindow(0, 800, 600);
  ASSERT_NE(hostWindow, 0u);
}

// The client goes first because it still holds the host and both window handles. The plug-in
// window is destroyed before its parent, and the last step drops the test's own engine reference.
// The checks let this run after a SetUp that failed halfway.
void ClientTest::TearDown() {
  client.reset();
  if (window != 0) platform::DestroyWindow(window);
  if (hostWindow != 0) platform::DestroyWindow(hostWindow);
  if (engine != nullptr) engine->Release();
}

void ClientTest::MakeClient(const plugins::HostTraits& traits, uint32_t width, uint32_t height) {
  plugins::EngineBinding binding;
  // The binding reads the fixture's fields when it is called, so a test may change them after this
  // method returns.
  binding.create = [this](IJEXEngineServer** out) {
    ++createCalls;
    if (!engineAvailable) return createFailure;
    // The client gets a reference of its own, so refs() is back at 1 once it has let go.
    engine->AddRef();
    *out = engine;
    return platform::S_OK;
  };
  binding.endStaleEngines = [this] { ++endStaleCalls; };
  binding.engineAnswers = [this] { return engineAnswer; };
  binding.retryWaitMs = 0;
  client = std::make_unique<plugins::EngineClient>(host, traits, std::move(binding));
  window = MakeTestWindow(hostWindow, static_cast<int>(width), static_cast<int>(height));
  ASSERT_NE(window, 0u);
  client->SetSize(width, height);
  client->SetWindow(window, hostWindow);
  client->SetClosed(false);
}

}  // namespace plugin_test
