// A client of the engine's class in a process of its own.
// For tests that end a client mid-call: it binds a window of its own and then makes a call that the fake
// holds ("sleep:<ms>"), and prints nothing. Usage: pomly_com_test_client <sleep ms>
#include <cstdlib>
#include <string>

#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/window.h"

namespace {

platform::LRESULT Procedure(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::CoRegisterInterface(EngineServerInterface());
  platform::CLSID clsid;
  if (platform::FAILED(platform::CLSIDFromProgID(kEngineServerVersionIndependentProgId, &clsid))) return 3;
  IJEXEngineServer* engine = nullptr;
  if (platform::FAILED(platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                                  reinterpret_cast<void**>(&engine)))) {
    return 4;
  }
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = Procedure;
  windowClass.lpszClassName = "TestClientWindow";
  platform::RegisterClassEx(windowClass);
  const platform::HWND hwnd = platform::CreateWindowEx(0, "TestClientWindow", "", 0, 0, 0, 10, 10, 0);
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
