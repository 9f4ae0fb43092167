// The component-object test fixture: client window, object with recording executors, texts.
#include "tests/engine_server/server_test_env.h"

#include "core/text_convert.h"
#include "engine/engine.h"
#include "platform/bstr.h"
#include "platform/window.h"

namespace server_test {

namespace {

// Builds the fixture that the component-object tests run on. SetUp makes only the window; Make
// creates the object, either called by the test or through Register, which then binds the window
// to it. Commands the object executes land in m_ran, where tests wait for them, and TearDown lets
// go of executors, object and window in that order.
platform::LRESULT ClientProcedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                  platform::LPARAM lParam) {
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

platform::HWND MakeClientWindow() {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = ClientProcedure;
  windowClass.lpszClassName = "ServerTestClient";
  platform::RegisterClassEx(windowClass);
  return platform::CreateWindowEx(0, "ServerTestClient", "client", platform::WS_VISIBLE, 0, 0, 640, 360, 0);
}

void ServerTest::SetUp() { m_hwnd = MakeClientWindow(); }

// The null and zero checks let a test that never made its object end normally.
void ServerTest::TearDown() {
  m_ran.Release();  // a test that failed while holding the executors would otherwise never see its workers end
  if (m_server != nullptr) m_server->Release();
  m_server = nullptr;
  if (m_hwnd != 0) platform::DestroyWindow(m_hwnd);
}

// The temporary Text lives until the full expression ends, so the BSTR is valid throughout the
// call.
uint32_t ServerTest::Login(platform::HWND hwnd, std::u16string_view url) {
  uint32_t station = 0;
  EXPECT_EQ(m_server->Login(hwnd, Text(url), &station), platform::S_OK);
  return station;
}

bool ServerTest::Listed(uint32_t station) { return m_server->Controller()->FindStation(station) != nullptr; }

// The defaults are set before `adjust` runs, so a test can replace any of them, executors
// included. The lambdas capture the fixture.
void ServerTest::Make(const std::function<void(pomly::server::EngineServerOptions&)>& adjust) {
  pomly::server::EngineServerOptions options;
  options.controller.importExecutor = [this](pomly::server::CommandRecord& r) { m_ran.Add(true, r); };
  options.controller.generalExecutor = [this](pomly::server::CommandRecord& r) { m_ran.Add(false, r); };
  options.readDeviceCaps = [] { return std::string("<DC>caps</DC>"); };
  options.createSocketManager = false;
  options.snapshotWaitMs = 100;
  if (adjust) adjust(options);
  m_server = new pomly::server::JEXEngineServer(std::move(options));
}

void ServerTest::Register() {
  if (m_server == nullptr) Make();
  ASSERT_EQ(m_server->RegisterWindow(m_hwnd, 640, 360, 0), platform::S_OK);
  ASSERT_NE(m_server->ReadyEngine(), nullptr);
}

Text::Text(std::u16string_view text) : m_bstr(WideToBstr(text)) {}
Text::~Text() { platform::SysFreeString(m_bstr); }

// Null and empty stay distinct: a null BSTR gives "<null>", an empty one "".
std::string Take(platform::BSTR text) {
  if (text == nullptr) return "<null>";
  std::string utf8 = BstrToUtf8(text);
  platform::SysFreeString(text);
  return utf8;
}

}  // namespace server_test
