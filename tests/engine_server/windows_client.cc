// A client process of the engine for the tests that need more connections than one process may hold: it binds
// the engine's class over CONNECTIONS connections, registers WINDOWS windows of its own (WIDTH x HEIGHT) through
// each, writes "ready <refused registrations>" (or "bind <hresult>" when a bind failed) to OUT, and then serves
// its windows until it is ended.
// Arguments: CONNECTIONS WINDOWS WIDTH HEIGHT OUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

void Write(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const int connections = std::atoi(argv[1]);
  const int windowsEach = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  const std::string out = argv[5];
  if (connections <= 0 || windowsEach <= 0 || width <= 0 || height <= 0) return 2;
  platform::CoRegisterInterface(EngineServerInterface());
  platform::SetServerStartTimeoutMs(60000);
  platform::CLSID clsid;
  if (platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != platform::S_OK) {
    Write(out, "bind no-class");
    return 1;
  }
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = "WindowsClient";
  platform::RegisterClassEx(windowClass);
  std::vector<IJEXEngineServer*> engines;
  int refused = 0;
  for (int c = 0; c < connections; ++c) {
    IJEXEngineServer* engine = nullptr;
    const platform::HRESULT hr = platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER,
                                                            IID_IJEXEngineServer, reinterpret_cast<void**>(&engine));
    if (hr != platform::S_OK) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
      Write(out, std::string("bind ") + text);
      return 1;
    }
    engines.push_back(engine);
    for (int w = 0; w < windowsEach; ++w) {
      const platform::HWND hwnd = platform::CreateWindowEx(0, "WindowsClient", "", 0, 0, 0, width, height, 0);
      refused += engine->RegisterWindow(hwnd, width, height, 0) == platform::S_OK ? 0 : 1;
    }
  }
  Write(out, "ready " + std::to_string(refused));
  platform::MSG msg;
  while (platform::GetMessage(&msg, 0, 0, 0) > 0) platform::DispatchMessage(&msg);
  return 0;
}
