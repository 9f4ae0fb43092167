// A small client of the engine for end-to-end tests: binds the engine's class by its ProgID, registers a window
// of its own, runs the calls it reads from stdin one per line and prints every message its window receives.
// "--in FILE --out FILE" read the calls from a file that grows (a test appends to it) and append the lines printed
// to a file, for a parent that cannot give it pipes.
// Lines in: "<method> <arguments...>" with the window handle filled in ("Register", "Unregister", "Login <url>",
// "SetVariable <pipe> <station> <channel> <name> <value>", "Import <pipe> <station> <file>",
// "TakeHiresSnapshot <w> <h>", "CreateViewport <n>", "Bind <viewport> <station> <channel>", "Commit",
// "Move <x> <y>" (a pointer move over its window, as a page passes one on),
// "RegisterHandle <handle> <w> <h>" for any handle, "Wait <pipe> <seconds>", "Fps <calls>" (GetFPS that many
// times, 5 ms apart, answering the median and the longest wait in ms), "GetFPS" (one call, answering its time in
// microseconds), "Pages <count> <w> <h>" (that many more windows of the driver, each registered through a connection
// of its own as a browser's pages are, answering how many were registered), "Quit").
// Lines out: "hwnd <handle>", "ready", "result <method> <hr> [<answer>]", "message <name> <text>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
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

constexpr platform::UINT kLineMessage = platform::WM_APP + 1;
constexpr platform::UINT kEndMessage = platform::WM_APP + 2;

std::mutex g_linesLock;
std::vector<std::string> g_lines;
IJEXEngineServer* g_engine = nullptr;
platform::HWND g_window = 0;
std::string g_outPath;
// The connections of the driver's pages ("Pages"), each with its window; released at the end.
std::vector<IJEXEngineServer*> g_pageEngines;

void Print(const std::string& line) {
  if (!g_outPath.empty()) {
    std::ofstream out(g_outPath, std::ios::app);
    out << line << "\n";
    return;
  }
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Reads the next line; from a growing file, waits for it to be written whole.
bool NextLine(std::istream& in, bool follow, std::string& line) {
  std::string partial;
  for (;;) {
    std::string piece;
    if (std::getline(in, piece)) {
      if (!in.eof()) {
        line = partial + piece;
        return true;
      }
      partial += piece;
    }
    if (!follow) {
      line = partial;
      return !partial.empty();
    }
    in.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Hex(platform::HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

std::string Pull(uint32_t row) {
  platform::BSTR text = nullptr;
  platform::HRESULT hr = platform::E_FAIL;
  switch (row) {
    case MAILBOX_VARCHANGE: hr = g_engine->GetLastVariableChanged(&text); break;
    case MAILBOX_USERSCRIPT: hr = g_engine->GetJScriptNameCallByLua(&text); break;
    case MAILBOX_ERROR: hr = g_engine->GetLastError(&text); break;
    case MAILBOX_SERVERCOMMAND: hr = g_engine->GetLastServerCommand(&text); break;
    case MAILBOX_PUBLISH: hr = g_engine->GetLastPublish(&text); break;
    case MAILBOX_DECODERMETADATA: hr = g_engine->GetLastDecoderMetadata(&text); break;
    case MAILBOX_TIMELINETRIGGER: hr = g_engine->GetLastTimelineTrigger(&text); break;
    default: return std::string();
  }
  std::string utf8 = platform::FAILED(hr) ? std::string("<").append(Hex(hr)).append(">") : BstrToUtf8(text);
  platform::SysFreeString(text);
  return utf8;
}

platform::LRESULT Procedure(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam) {
  if (const EngineMessageInfo* info = FindEngineMessage(message)) {
    const std::string text = info->mailbox == MAILBOX_NONE ? std::to_string(wParam) : Pull(info->mailbox);
    Print("message " + std::string(info->name) + " " + text);
    if (info->delivery == EngineDelivery::Queued) g_engine->UnlockCallbackEvent(g_window);
    return 0;
  }
  (void)lParam;
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

void RunLine(const std::string& line) {
  std::istringstream in(line);
  std::string method;
  in >> method;
  platform::HRESULT hr = platform::E_NOTIMPL;
  std::string answer;
  auto text = [](const std::string& utf8) { return Utf8ToBstr(utf8); };
  if (method == "Register") {
    uint32_t w = 320, h = 180;
    in >> w >> h;
    hr = g_engine->RegisterWindow(g_window, w, h, 0);
  } else if (method == "RegisterHandle") {
    // Any handle, its own or not: how a client that overreaches is played.
    uint32_t handle = 0, w = 320, h = 180;
    in >> handle >> w >> h;
    hr = g_engine->RegisterWindow(handle, w, h, 0);
  } else if (method == "Fps") {
    int calls = 0;
    in >> calls;
    std::vector<double> waits;
    hr = platform::S_OK;
    for (int i = 0; i < calls && platform::SUCCEEDED(hr); ++i) {
      uint32_t fps = 0;
      const auto start = std::chrono::steady_clock::now();
      hr = g_engine->GetFPS(&fps);
      waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(waits.begin(), waits.end());
    if (!waits.empty()) {
      char text[64];
      std::snprintf(text, sizeof(text), "%.1f %.1f", waits[waits.size() / 2], waits.back());
      answer = text;
    }
  } else if (method == "Pages") {
    uint32_t count = 0, w = 320, h = 180;
    in >> count >> w >> h;
    platform::WNDCLASSEX pageClass;
    pageClass.lpfnWndProc = platform::DefWindowProc;
    pageClass.lpszClassName = "EngineDriverPage";
    platform::RegisterClassEx(pageClass);
    platform::CLSID clsid;
    hr = platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid);
    uint32_t registered = 0;
    for (uint32_t i = 0; i < count && platform::SUCCEEDED(hr); ++i) {
      IJEXEngineServer* page = nullptr;
      hr = platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                      reinterpret_cast<void**>(&page));
      if (platform::FAILED(hr)) break;
      g_pageEngines.push_back(page);
      const platform::HWND window =
          platform::CreateWindowEx(0, "EngineDriverPage", "page", platform::WS_VISIBLE, 0, 0, w, h, 0);
      hr = page->RegisterWindow(window, w, h, 0);
      if (hr == platform::S_OK) ++registered;
    }
    answer = std::to_string(registered);
  } else if (method == "Wait") {
    uint32_t pipe = 0;
    float seconds = 0;
    in >> pipe >> seconds;
    hr = g_engine->WaitBySecond(g_window, pipe, seconds);
  } else if (method == "Unregister") {
    hr = g_engine->UnregisterWindow(g_window);
  } else if (method == "Login") {
    std::string url;
    in >> url;
    platform::BSTR b = text(url);
    uint32_t station = 0;
    hr = g_engine->Login(g_window, b, &station);
    platform::SysFreeString(b);
    answer = std::to_string(station);
  } else if (method == "SetVariable") {
    uint32_t pipe = 0, station = 0, channel = 0;
    std::string name, value;
    in >> pipe >> station >> channel >> name >> value;
    platform::BSTR n = text(name), v = text(value);
    hr = g_engine->SetVariable(g_window, pipe, station, channel, n, v);
    platform::SysFreeString(n);
    platform::SysFreeString(v);
  } else if (method == "Import") {
    uint32_t pipe = 0, station = 0;
    std::string file;
    in >> pipe >> station >> file;
    platform::BSTR f = text(file);
    uint32_t ext = 0;
    hr = g_engine->Import(g_window, pipe, station, f, &ext);
    platform::SysFreeString(f);
    answer = std::to_string(ext);
  } else if (method == "CreateViewport") {
    uint32_t count = 1;
    in >> count;
    hr = g_engine->CreateViewport(g_window, count);
  } else if (method == "Bind") {
    uint32_t viewport = 0, station = 0, channel = 0;
    in >> viewport >> station >> channel;
    hr = g_engine->SetViewportStationAndChannel(g_window, viewport, station, channel);
  } else if (method == "Commit") {
    hr = g_engine->CommitViewportChanges(g_window);
  } else if (method == "Move") {
    int16_t x = 0, y = 0;
    in >> x >> y;
    hr = g_engine->SubmitMessage(g_window, platform::WM_MOUSEMOVE, 0, static_cast<int32_t>(MakeMouseLParam(x, y)));
  } else if (method == "GetFPS") {
    uint32_t fps = 0;
    const auto start = std::chrono::steady_clock::now();
    hr = g_engine->GetFPS(&fps);
    answer = std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  } else if (method == "TakeHiresSnapshot") {
    uint32_t w = 0, h = 0;
    in >> w >> h;
    hr = g_engine->TakeHiresSnapshot(g_window, w, h);
  }
  Print("result " + method + " " + Hex(hr) + (answer.empty() ? "" : " " + answer));
}

}  // namespace

int main(int argc, char** argv) {
  std::string inPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--in") inPath = argv[i + 1];
    if (std::string(argv[i]) == "--out") g_outPath = argv[i + 1];
  }
  platform::CoRegisterInterface(EngineServerInterface());
  platform::CLSID clsid;
  platform::HRESULT hr = platform::CLSIDFromProgID(u"JEXEngineServer.JEXEngineServer", &clsid);
  if (platform::SUCCEEDED(hr)) {
    hr = platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer,
                                    reinterpret_cast<void**>(&g_engine));
  }
  if (platform::FAILED(hr)) {
    Print("bind " + Hex(hr));
    return 1;
  }
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = Procedure;
  windowClass.lpszClassName = "EngineDriver";
  platform::RegisterClassEx(windowClass);
  g_window = platform::CreateWindowEx(0, "EngineDriver", "driver", platform::WS_VISIBLE, 0, 0, 320, 180, 0);
  Print("hwnd " + std::to_string(g_window));
  const uint32_t mainThread = platform::GetCurrentThreadId();
  // Lines are read on a thread of their own and handed to the main thread, where every call is made.
  std::thread reader([mainThread, inPath] {
    std::ifstream file;
    if (!inPath.empty()) file.open(inPath);
    std::istream& in = inPath.empty() ? std::cin : file;
    std::string line;
    while (NextLine(in, !inPath.empty(), line)) {
      {
        std::lock_guard<std::mutex> hold(g_linesLock);
        g_lines.push_back(line);
      }
      platform::PostThreadMessage(mainThread, kLineMessage, 0, 0);
      if (line == "Quit") return;
    }
    platform::PostThreadMessage(mainThread, kEndMessage, 0, 0);
  });
  reader.detach();
  Print("ready");
  platform::MSG msg;
  bool running = true;
  while (running && platform::GetMessage(&msg, 0, 0, 0) > 0) {
    if (msg.hwnd == 0 && msg.message == kEndMessage) break;
    if (msg.hwnd == 0 && msg.message == kLineMessage) {
      std::string line;
      {
        std::lock_guard<std::mutex> hold(g_linesLock);
        if (g_lines.empty()) continue;
        line = g_lines.front();
        g_lines.erase(g_lines.begin());
      }
      if (line == "Quit") {
        running = false;
      } else {
        RunLine(line);
      }
      continue;
    }
    platform::DispatchMessage(&msg);
  }
  g_engine->Release();
  for (IJEXEngineServer* page : g_pageEngines) page->Release();
  platform::DestroyWindow(g_window);
  return 0;
}
