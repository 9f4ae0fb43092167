// CSystemTray: the engine's icon in the notification area, its hidden window and its popup menu.
#include "engine/system_tray.h"

#include "platform/message_queue.h"
#include "platform/window.h"

namespace {

using namespace platform;

// Puts an icon in the notification area and answers its mouse events with a popup menu or a posted
// command. Create makes a hidden window and adds the icon; events go to the host's window, which
// must pass them to OnTrayNotification, or to the hidden window when there is no host. The hidden
// window also hears when the taskbar is rebuilt and has the icon added again. Flags for added,
// hidden and removed decide whether that happens.
constexpr const char* kTrayClass = "TrayIconClass";

}  // namespace

// The outer menu is only a wrapper: callers show its first submenu and destroy the outer one,
// which takes the nested menus with it.
HMENU LoadTrayMenu() {
  const HMENU outer = CreatePopupMenu();
  const HMENU tray = CreatePopupMenu();
  const HMENU mode = CreatePopupMenu();
  AppendMenu(mode, MF_STRING | MF_CHECKED, kCommandDirectX, "DirectX");
  AppendMenu(mode, MF_STRING, kCommandOpenGL, "OpenGL");
  AppendMenu(tray, MF_POPUP, mode, "Graphic Mode");
  AppendMenu(tray, MF_SEPARATOR, 0, "");
  AppendMenu(tray, MF_STRING, kCommandExit, "Exit (Not recommend)");
  AppendMenu(outer, MF_POPUP, tray, "JEXTRAYMENU");
  return outer;
}

// The icon goes first, as it may name the hidden window as its receiver.
CSystemTray::~CSystemTray() {
  RemoveIcon();
  if (m_trayWindow != 0) DestroyWindow(m_trayWindow);
}

bool CSystemTray::Create(HWND window, HICON icon) {
  // Every desktop this runs on has a notification area of the kind the icon needs.
  m_enabled = true;
  WNDCLASSEX windowClass;
  windowClass.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = TrayWindowProc;
  windowClass.lpszClassName = kTrayClass;
  WNDCLASSEX existing;
  // The class is registered once, so a second tray reuses it.
  if (!GetClassInfoEx(kTrayClass, &existing)) RegisterClassEx(windowClass);
  m_trayWindow = CreateWindowEx(0, kTrayClass, "", WS_POPUP, 0, 0, 0, 0, 0);
  // Messages sent during creation arrive before this pointer is set, so TrayWindowProc sends those
  // to the default handler.
  if (m_trayWindow != 0) SetWindowLongPtr(m_trayWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  m_icon = NOTIFYICONDATA();
  m_icon.hWnd = window != 0 ? window : m_trayWindow;
  m_icon.uID = kTrayIconId;
  m_icon.hIcon = icon;
  m_icon.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
  m_icon.uCallbackMessage = kTrayCallbackMessage;
  m_icon.szTip = "Pomly is running";
  m_added = Shell_NotifyIcon(NIM_ADD, m_icon);
  m_hidden = !m_added;
  m_removed = false;
  return m_added;
}

bool CSystemTray::RemoveIcon() {
  if (!m_enabled || m_hidden) return false;
  // A failed delete leaves the flags alone, so the call can be repeated.
  if (!Shell_NotifyIcon(NIM_DELETE, m_icon)) return false;
  m_hidden = true;
  m_removed = true;
  return true;
}

// m_added stays true after RemoveIcon; it says the icon was added once, not that it shows now.
void CSystemTray::SetMenu(HMENU menu) {
  m_menu = menu;
  if (m_added) SetNotifyIconMenu(m_icon.hWnd, m_icon.uID, menu);
}

void CSystemTray::OnTaskbarCreated() {
  // A new notification area holds no icon of ours: every icon that was added and not taken out on purpose is
  // missing now.
  if (!m_added || m_removed) return;
  m_hidden = !Shell_NotifyIcon(NIM_ADD, m_icon);
}

void CSystemTray::OnTrayNotification(UINT iconId, UINT mouseMessage) {
  if (iconId != kTrayIconId) return;
  const HMENU menu = m_menu;
  if (mouseMessage == WM_RBUTTONUP) {
    // Built only when no menu was set, and destroyed below; a menu from SetMenu is left to its
    // owner.
    const HMENU loaded = menu == 0 ? LoadTrayMenu() : 0;
    const HMENU shown = menu != 0 ? menu : GetSubMenu(loaded, 0);
    SetMenuDefaultItem(shown, 0, true);
    // Windows closes a tray menu on an outside click only if its program is in the foreground; the
    // empty message posted afterwards completes that switch.
    SetForegroundWindow(m_trayWindow);
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    TrackPopupMenu(shown, TPM_LEFTBUTTON, cursor.x, cursor.y, m_icon.hWnd);
    PostMessage(m_trayWindow, WM_NULL, 0, 0);
    if (loaded != 0) DestroyMenu(loaded);
  } else if (mouseMessage == WM_LBUTTONDBLCLK) {
    SetForegroundWindow(m_trayWindow);
    // The default item is the "Graphic Mode" popup, which has no command: the window ignores what arrives.
    const UINT item = menu != 0 ? GetMenuDefaultItem(menu) : kMenuItemMissing;
    const UINT command = menu != 0 && item != kMenuItemMissing ? GetMenuItemID(menu, static_cast<int>(item))
                                                               : kMenuItemMissing;
    PostMessage(m_icon.hWnd, WM_COMMAND, command, 0);
  }
}

LRESULT CSystemTray::TrayWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Windows gives the same number for the same text, and broadcasts the message to top-level
  // windows, which the hidden popup window is.
  static const UINT taskbarCreated = RegisterWindowMessage("TaskbarCreated");
  auto* tray = reinterpret_cast<CSystemTray*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (tray != nullptr && message == taskbarCreated) {
    tray->OnTaskbarCreated();
    return 0;
  }
  if (tray != nullptr && message == kTrayCallbackMessage) {
    tray->OnTrayNotification(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
    return 0;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}
