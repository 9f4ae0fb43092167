// JEX_LogWindow: the engine's hidden log window with its list view and buttons, the tray icon and its commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/system_tray.h"
#include "platform/dialog_window.h"
#include "platform/messages.h"

class JEX_Engine;

// Ends every other engine process registered under this machine root, and never the caller (the start-up passes
// its own id, the tray commands 0: neither spares anything more). Answers how many were ended.
int _KillProcess(uint32_t sparedProcessId);

inline constexpr platform::UINT kClearButtonId = 1001;
inline constexpr platform::UINT kCloseButtonId = 1002;

class JEX_LogWindow {
 public:
  // Becomes the process's log window; made on the engine thread, its window later on the main thread.
  explicit JEX_LogWindow(JEX_Engine* engine);
  ~JEX_LogWindow();
  JEX_LogWindow(const JEX_LogWindow&) = delete;
  JEX_LogWindow& operator=(const JEX_LogWindow&) = delete;

  static JEX_LogWindow* Instance();

  // The window, the list view, the two buttons and the tray icon.
  void Create();
  // Lines never reach the list view.
  static void OnLogLine(void* line);
  // Sets the icon back after an alert (nothing sets the alert mark today).
  void RestoreTrayIcon();

  // What "end this process" does after the other engines were ended; the program exits with the code, tests
  // record it.
  using ExitAction = std::function<void(int code)>;
  static void SetExitAction(ExitAction action);

  static std::string Title();
  platform::HWND Window() const { return m_window; }
  platform::HWND ListView() const { return m_listView; }
  platform::HWND ClearButton() const { return m_clearButton; }
  platform::HWND CloseButton() const { return m_closeButton; }
  platform::HMENU TrayMenu() const { return m_trayMenu; }
  CSystemTray& Tray() { return *m_tray; }

 private:
  static platform::LRESULT WindowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                      platform::LPARAM lParam);
  void Layout(int width, int height);
  void OnCommand(platform::UINT command);
  // Asks, writes USEDIRECTX and ends the engines when the mode differs from the current one.
  void ChangeGraphicMode(bool directX);
  void EndEveryEngine();

  std::unique_ptr<CSystemTray> m_tray;
  platform::HMENU m_menuResource = 0;
  platform::HMENU m_trayMenu = 0;
  platform::HWND m_window = 0;
  platform::HWND m_listView = 0;
  platform::HWND m_clearButton = 0;
  platform::HWND m_closeButton = 0;
  uint8_t m_alert = 0;
  JEX_Engine* m_engine;
  uint8_t m_shown = 0;
  // On a display: the window as the desktop shows it (hidden, as the window itself is).
  platform::DialogId m_shownWindow = 0;
  void ShowOnDesktop(int width, int height);
};
