// A client process whose many pages show one channel and set its variables without end, for the tests of what
// another process's calls wait meanwhile. It binds the engine's class over CONNECTIONS connections, registers
// WINDOWS windows of 4 x 4 through each, gives each window one viewport on STATION and CHANNEL and commits it, then
// writes "ready <refused registrations>" (or "bind <hresult>") to OUT and loops until it is ended:
// - mode "page": its first page sets a variable of a 2 KB value (what a page may pass) again and again;
// - mode "script": its first page imports SCENE, loads it and takes it into the channel (every window shows it),
//   then moves the pointer over its first window again and again; the scene's handler sets variables in a loop.
// Its windows never read their events. Arguments: CONNECTIONS WINDOWS STATION CHANNEL MODE SCENE OUT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/bstr.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

void Write(const std::string& path, const std::string& line) { std::ofstream(path, std::ios::app) << line << "\n"; }

std::string Hex(platform::HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// Serves what is waiting for the process's windows.
void Pump() {
  platform::MSG msg;
  while (platform::PeekMessage(&msg, 0, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) return 2;
  const int connections = std::atoi(argv[1]);
  const int windowsEach = std::atoi(argv[2]);
  const uint32_t station = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint32_t channel = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const std::string mode = argv[5];
  const std::string scene = argv[6];
  const std::string out = argv[7];
  if (connections <= 0 || windowsEach <= 0) return 2;
  platform::CoRegisterInterface(EngineServerInterface());
  platform::SetServerStartTimeoutMs(60000);
  platform::CLSID clsid;
  if (platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid) != platform::S_OK) {
    Write(out, "bind no-class");
    return 1;
  }
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = "ChannelClient";
  platform::RegisterClassEx(windowClass);
  std::vector<IJEXEngineServer*> engines;
  std::vector<platform::HWND> first;
  int refused = 0;
  for (int c = 0; c < connections; ++c) {
    IJEXEngineServer* engine = nullptr;
    const platform::HRESULT hr = platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER,
                                                            IID_IJEXEngineServer, reinterpret_cast<void**>(&engine));
    if (hr != platform::S_OK) {
      Write(out, "bind " + Hex(hr));
      return 1;
    }
    engines.push_back(engine);
    for (int w = 0; w < windowsEach; ++w) {
      const platform::HWND hwnd = platform::CreateWindowEx(0, "ChannelClient", "", 0, 0, 0, 4, 4, 0);
      if (engine->RegisterWindow(hwnd, 4, 4, 0) != platform::S_OK ||
          engine->CreateViewport(hwnd, 1) != platform::S_OK ||
          engine->SetViewportStationAndChannel(hwnd, 0, station, channel) != platform::S_OK ||
          engine->CommitViewportChanges(hwnd) != platform::S_OK) {
        ++refused;
        continue;
      }
      if (first.size() < static_cast<size_t>(c + 1)) first.push_back(hwnd);
    }
    Pump();
  }
  if (first.empty()) {
    Write(out, "ready " + std::to_string(refused) + " none");
    return 1;
  }
  IJEXEngineServer* page = engines.front();
  const platform::HWND window = first.front();
  const platform::BSTR name = Utf8ToBstr("loop");
  const platform::BSTR value = Utf8ToBstr(std::string(2047, 'v'));
  if (mode == "script") {
    const platform::BSTR url = Utf8ToBstr("file://" + scene);
    const platform::BSTR instanceName = Utf8ToBstr("looping");
    uint32_t sceneId = 0;
    uint32_t instance = 0;
    page->Import(window, 1, station, url, &sceneId);
    page->Load(window, 1, station, sceneId, instanceName, &instance);
    page->SceneTakeIn(window, 1, station, channel, 0, instance);
    platform::SysFreeString(url);
    platform::SysFreeString(instanceName);
  }
  Write(out, "ready " + std::to_string(refused));
  for (uint32_t i = 0;; ++i) {
    if (mode == "script") {
      // A move over the scene's quad runs its handler; moves waiting for a run under way are merged.
      page->SubmitMessage(window, platform::WM_MOUSEMOVE, 0, static_cast<int32_t>(MakeMouseLParam(1 + i % 2, 2)));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      page->SetVariable(window, 1, station, channel, name, value);
    }
    if (i % 64 == 0) Pump();
  }
}
