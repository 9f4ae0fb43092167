// RenderChildWindowProc: input of the child render windows, posted to the page or handed to the scene scripts.
#include <atomic>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "engine/mouse_input.h"
#include "interfaces/engine_messages.h"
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

// Interactive windows: the buttons and moves go to the handlers, everything else is dropped.
void HandleInteractive(JEX_Engine& engine, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      engine.OnLeftButtonDown();
      return;
    case WM_LBUTTONUP:
      engine.OnLeftButtonUp();
      return;
    case WM_RBUTTONDOWN:
      engine.OnRightButtonDown();
      return;
    case WM_RBUTTONUP:
      engine.OnRightButtonUp();
      return;
    case WM_MOUSEMOVE:
      engine.OnMouseMove(static_cast<uint32_t>(lParam), static_cast<uint32_t>(wParam));
      return;
    default:
      return;
  }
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
  bool interactive = false;
  {
    platform::RecursiveLock hold(engine->GetWindowLock());
    JEX_RenderWindow* window = engine->FindRenderWindowByChild(hwnd);
    if (window == nullptr || !window->flags.Has(kWindowBackEndReady)) {
      return DefWindowProc(hwnd, message, wParam, lParam);
    }
    client = window->clientWindow;
    interactive = window->interactive != 0;
  }
  SetMousePostTarget(client);
  if (interactive) {
    HandleInteractive(*engine, message, wParam, lParam);
  } else {
    PostToPage(*engine, *route, client, wParam, lParam);
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}
