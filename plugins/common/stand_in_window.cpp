// The stand-in window: made under a fresh handle, it passes what the engine posts to it on to the plug-in window.
#include "plugins/common/stand_in_window.h"

#include "platform/message_queue.h"
#include "platform/window.h"
#include "platform/window_handles.h"

namespace plugins {

namespace {

constexpr const char* kStandInClass = "PomlyStandInWindow";

platform::LRESULT StandInProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam) {
  // The engine's messages (from WM_USER on) and the input the plug-in window takes are the plug-in's: the host's
  // window procedure handles them as if they had come to its own window.
  const bool engineMessage = message >= platform::WM_USER && message < platform::WM_APP;
  if (engineMessage || message == platform::WM_CHAR || message == platform::WM_MOUSEWHEEL) {
    const platform::HWND parent = platform::GetParent(hwnd);
    if (parent != 0) return platform::SendMessage(parent, message, wParam, lParam);
  }
  return platform::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

platform::HWND MakeStandInWindow(platform::HWND pluginWindow, uint32_t width, uint32_t height) {
  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = StandInProc;
  windowClass.lpszClassName = kStandInClass;
  platform::WNDCLASSEX existing;
  if (platform::RegisterClassEx(windowClass) == 0 && !platform::GetClassInfoEx(kStandInClass, &existing)) return 0;
  // The handle in hand may be the very one the engine would not take as this process's: a new block is reserved
  // and the ledger written again.
  platform::AbandonHandleBlock();
  return platform::CreateWindowEx(0, kStandInClass, "", platform::WS_CHILD | platform::WS_VISIBLE, 0, 0,
                                  static_cast<int>(width), static_cast<int>(height), pluginWindow);
}

}  // namespace plugins
