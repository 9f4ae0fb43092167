// CSystemTray: the engine's icon in the notification area, its hidden window and its popup menu.
#pragma once

#include <cstdint>

#include "platform/desktop.h"
#include "platform/messages.h"

// The icon's id and the message its mouse events arrive as.
inline constexpr platform::UINT kTrayIconId = 203;
inline constexpr platform::UINT kTrayCallbackMessage = 0x8001;
// The engine icon (group icon 215) as the notification area is handed it.
inline constexpr platform::HICON kEngineIcon = 215;

class CSystemTray {
 public:
  CSystemTray() = default;
  virtual ~CSystemTray();
  CSystemTray(const CSystemTray&) = delete;
  CSystemTray& operator=(const CSystemTray&) = delete;

  // Makes the tray's hidden window and adds the icon; its messages go to `window` (the tray's own window when 0).
  bool Create(platform::HWND window, platform::HICON icon);
  bool RemoveIcon();
  // Icon messages, reached from the window that receives them.
  virtual void OnTrayNotification(platform::UINT iconId, platform::UINT mouseMessage);
  // The shell's notification area came back empty: the icon is added again unless it was removed on purpose.
  void OnTaskbarCreated();
  // The popup menu shown on a right click (the tray does not own it); hosts that draw the menu themselves get it too.
  void SetMenu(platform::HMENU menu);

  bool Added() const { return m_added; }
  bool Hidden() const { return m_hidden; }
  platform::HWND Window() const { return m_trayWindow; }
  const platform::NOTIFYICONDATA& IconData() const { return m_icon; }

 private:
  static platform::LRESULT TrayWindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                          platform::LPARAM lParam);

  platform::NOTIFYICONDATA m_icon;
  platform::HWND m_trayWindow = 0;
  bool m_enabled = false;
  // Not in the notification area right now.
  bool m_hidden = true;
  bool m_added = false;
  // Taken out by RemoveIcon (exit, mode change, shut-down): a restarted notification area does not get it back.
  bool m_removed = false;
  platform::HMENU m_menu = 0;
};

// The menu of the program's resource 203: a popup whose first item is the popup "Graphic Mode" ("DirectX" 32781,
// checked, and "OpenGL" 32782), then a separator and "Exit (Not recommend)" 32773. Answers the outer menu.
platform::HMENU LoadTrayMenu();
inline constexpr platform::UINT kCommandExit = 32773;
inline constexpr platform::UINT kCommandDirectX = 32781;
inline constexpr platform::UINT kCommandOpenGL = 32782;
