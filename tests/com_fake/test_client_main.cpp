// A client of the engine's class in a process of its own.
// For tests that end a client mid-call: it binds a window of its own and then makes a call that the fake
// holds ("sleep:<ms>"), and prints nothing. Usage: pomly_com_test_client <sleep ms>
// For tests of a large call beside other clients: it sends one ConsoleLog of a text of that many UTF-16 units and
// ends with 0 once it is answered. Usage: pomly_com_test_client text <units>
// For tests of a full server: it holds that many connections whose Create was answered, with no window, for that
// many milliseconds, and ends with 0; it writes "held" into the file once it holds them all.
// Usage: pomly_com_test_client idle <connections> <ms> <file>
// For tests of input bounds: once its object is made it writes "ready" into the first file, waits for the second
// file to be there (a minute at most), sends one SubmitMessage(0, WM_LBUTTONDOWN, <wParam>, 0) and ends with 0
// once it is answered. Usage: pomly_com_test_client click <wParam> <ready file> <go file>
// For tests of the bound of all bindings: it registers a window of its own that many times (16 at most, one
// connection), writes how many were bound into the first file, and holds them until the second file is there (a
// minute at most); it ends with 0. Usage: pomly_com_test_client bind <times> <count file> <go file>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/file.h"
#include "platform/window.h"

namespace {

platform::LRESULT Procedure(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const bool large = argc == 3 && std::string(argv[1]) == "text";
  const bool idle = argc == 5 && std::string(argv[1]) == "idle";
  const bool click = argc == 5 && std::string(argv[1]) == "click";
  const bool bind = argc == 5 && std::string(argv[1]) == "bind";
  if (argc != 2 && !large && !idle && !click && !bind) return 2;
  platform::CoRegisterInterface(EngineServerInterface());
  platform::CLSID clsid;
  if (platform::FAILED(platform::CLSIDFromProgID(kEngineServerVersionIndependentProgId, &clsid))) return 3;
  if (idle) {
    std::vector<IJEXEngineServer*> held;
    for (unsigned long i = std::strtoul(argv[2], nullptr, 10); i > 0; --i) {
      IJEXEngineServer* engine = nullptr;
      if (platform::FAILED(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                                      reinterpret_cast<void**>(&engine)))) {
        return 4;
      }
      held.push_back(engine);
    }
    if (std::FILE* file = std::fopen(argv[4], "w")) {
      std::fputs("held", file);
      std::fclose(file);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::strtoul(argv[3], nullptr, 10)));
    for (IJEXEngineServer* engine : held) engine->Release();
    return 0;
  }
  IJEXEngineServer* engine = nullptr;
  if (platform::FAILED(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                                  reinterpret_cast<void**>(&engine)))) {
    return 4;
  }
  if (click) {
    if (std::FILE* file = std::fopen(argv[3], "w")) {
      std::fputs("ready", file);
      std::fclose(file);
    }
    for (int i = 0; i < 12000 && !platform::FileExists(argv[4]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine->SubmitMessage(0, platform::WM_LBUTTONDOWN, static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), 0);
    engine->Release();
    return 0;
  }
  if (large) {
    const std::u16string content(std::strtoul(argv[2], nullptr, 10), u'x');
    platform::BSTR text = platform::SysAllocStringLen(content.data(), static_cast<uint32_t>(content.size()));
    const platform::HRESULT hr = engine->ConsoleLog(text);
    platform::SysFreeString(text);
    engine->Release();
    return platform::SUCCEEDED(hr) ? 0 : 6;
  }
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = Procedure;
  windowClass.lpszClassName = "TestClientWindow";
  platform::RegisterClassEx(windowClass);
  const platform::HWND hwnd = platform::CreateWindowEx(0, "TestClientWindow", "", 0, 0, 0, 10, 10, 0);
  if (bind) {
    unsigned long bound = 0;
    for (unsigned long i = std::strtoul(argv[2], nullptr, 10); i > 0; --i) {
      if (hwnd != 0 && engine->RegisterWindow(hwnd, 10, 10, 0) >= 0) ++bound;
    }
    if (std::FILE* file = std::fopen(argv[3], "w")) {
      std::fputs(std::to_string(bound).c_str(), file);
      std::fclose(file);
    }
    for (int i = 0; i < 12000 && !platform::FileExists(argv[4]); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    engine->Release();
    return 0;
  }
  if (hwnd == 0 || engine->RegisterWindow(hwnd, 10, 10, 0) < 0) return 5;
  const std::u16string key = u"sleep:" + std::u16string(argv[1], argv[1] + std::char_traits<char>::length(argv[1]));
  platform::BSTR text = platform::SysAllocStringLen(key.data(), static_cast<uint32_t>(key.size()));
  platform::BSTR answer = nullptr;
  engine->GetUserProfile(7, text, &answer);
  platform::SysFreeString(text);
  platform::SysFreeString(answer);
  engine->Release();
  return 0;
}
