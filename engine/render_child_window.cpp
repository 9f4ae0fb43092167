// RenderChildWindowProc: input of the child render windows, posted to the page or handed to the scene scripts.
#include <atomic>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "engine/mouse_input.h"
#include "interfaces/engine_messages.h"
#include "platform/input_state.h"
#include "platform/window.h"

namespace {

using namespace platform;

// Written and read on the main thread only; atomics keep tests that drive several threads honest.
std::atomic<uint32_t> g_postTarget{0};
std::atomic<int32_t> g_referenceX{0};
std::atomic<int32_t> g_referenceY{0};

// The input the procedure routes, and what an ordinary window posts for it (0: a handler's message).
struct Route {
  UINT received;
  uint32_t posted;
};
constexpr Route kRoutes[] = {
    {WM_CHAR, WM_ENGINE_KEYBOARD},
    {WM_LBUTTONDOWN, WM_ENGINE_LBUTTONDOWN},
    {WM_LBUTTONUP, WM_ENGINE_LBUTTONUP},
    {WM_LBUTTONDBLCLK, WM_ENGINE_LBUTTONDBLCLK},
    {WM_RBUTTONDOWN, WM_ENGINE_RBUTTONDOWN},
    {WM_RBUTTONUP, WM_ENGINE_RBUTTONUP},
    {WM_RBUTTONDBLCLK, WM_ENGINE_RBUTTONDBLCLK},
    {WM_MBUTTONDOWN, WM_ENGINE_MBUTTONDOWN},
    {WM_MBUTTONUP, WM_ENGINE_MBUTTONUP},
    {WM_MBUTTONDBLCLK, WM_ENGINE_MBUTTONDBLCLK},
    {WM_MOUSEWHEEL, WM_MOUSEWHEEL},
    {WM_MOUSEMOVE, WM_ENGINE_MOUSEMOVE},
};

const Route* RouteOf(UINT message) {
  for (const Route& route : kRoutes) {
    if (route.received == message) return &route;
  }
  return nullptr;
}

// Interactive windows: the buttons and moves go to the pointer thread, everything else is dropped. The handlers
// pick, which waits for a scene being drawn: this thread answers every client and must not wait with them.
void HandleInteractive(JEX_Engine& engine, uint64_t process, uint64_t page, uint32_t client, uint32_t windowId,
                       UINT message, WPARAM wParam, LPARAM lParam) {
  JEX_PointerEvent event;
  switch (message) {
    case WM_LBUTTONDOWN: event.kind = JEX_PointerEvent::Kind::LeftDown; break;
    case WM_LBUTTONUP: event.kind = JEX_PointerEvent::Kind::LeftUp; break;
    case WM_RBUTTONDOWN: event.kind = JEX_PointerEvent::Kind::RightDown; break;
    case WM_RBUTTONUP: event.kind = JEX_PointerEvent::Kind::RightUp; break;
    case WM_MOUSEMOVE: event.kind = JEX_PointerEvent::Kind::Move; break;
    default: return;
  }
  event.clientWindow = client;
  event.windowId = windowId;
  event.lParam = static_cast<uint32_t>(lParam);
  event.wParam = static_cast<uint32_t>(wParam);
  event.leftDown = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
  event.rightDown = (GetAsyncKeyState(VK_RBUTTON) & 0x8000) != 0;
  engine.QueuePointerEvent(process, page, event);
}

// Ordinary windows: moves of less than 3 pixels in both directions from the last forwarded one are not posted.
void PostToPage(JEX_Engine& engine, const Route& route, uint32_t client, WPARAM wParam, LPARAM lParam) {
  if (route.received == WM_MOUSEMOVE) {
    const int32_t x = GET_X_LPARAM(lParam);
    const int32_t y = GET_Y_LPARAM(lParam);
    if (std::abs(x - g_referenceX.load()) < 3 && std::abs(y - g_referenceY.load()) < 3) return;
    g_referenceX.store(x);
    g_referenceY.store(y);
  }
  engine.WindowSystem().PostMessage(client, route.posted, static_cast<uint32_t>(wParam),
                                    static_cast<uint32_t>(lParam));
}

}  // namespace

uint32_t MousePostTarget() { return g_postTarget.load(); }
void SetMousePostTarget(uint32_t clientWindow) { g_postTarget.store(clientWindow); }
void ResetMouseMoveReference() {
  g_referenceX.store(0);
  g_referenceY.store(0);
}

LRESULT RenderChildWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  JEX_Engine* engine = JEX_Engine::GetInstance();
  if (!EngineAlive() || engine == nullptr) return DefWindowProc(hwnd, message, wParam, lParam);
  if (message == WM_ERASEBKGND) return 1;
  const Route* route = RouteOf(message);
  if (route == nullptr) return DefWindowProc(hwnd, message, wParam, lParam);

  uint32_t client = 0;
  uint32_t windowId = 0;
  uint64_t page = 0;
  uint64_t process = 0;
  bool interactive = false;
  {
    platform::RecursiveLock hold(engine->GetWindowLock());
    JEX_RenderWindow* window = engine->FindRenderWindowByChild(hwnd);
    if (window == nullptr || !window->flags.Has(kWindowBackEndReady)) {
      return DefWindowProc(hwnd, message, wParam, lParam);
    }
    client = window->clientWindow;
    windowId = window->id;
    page = ScriptPageOf(window->page, window->clientWindow);
    process = ScriptClientOf(window->pageProcess, page);
    interactive = window->interactive != 0;
  }
  SetMousePostTarget(client);
  if (interactive) {
    HandleInteractive(*engine, process, page, client, windowId, message, wParam, lParam);
  } else {
    PostToPage(*engine, *route, client, wParam, lParam);
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}
