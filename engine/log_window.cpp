// JEX_LogWindow: the engine's hidden log window with its list view and buttons, the tray icon and its commands.
#include "engine/log_window.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "engine/engine.h"
#include "platform/desktop.h"
#include "platform/message_queue.h"
#include "platform/serving_program.h"
#include "platform/window.h"

namespace {

using namespace platform;

// Atomic because the log window is made on the engine thread while other threads may ask for it
// through Instance.
std::atomic<JEX_LogWindow*> g_logWindow{nullptr};
std::mutex g_exitLock;
// Read and written under g_exitLock. While it is empty, EndEveryEngine exits the process itself.
JEX_LogWindow::ExitAction g_exitAction;

constexpr const char* kWindowClass = "JEXTaskSystem";
// The list of the window as the desktop shows it.
constexpr int kLogListId = 1;
constexpr const char* kCaution = "CAUTION";
constexpr uint32_t kEngineVersion = 0x14010009;
// How long the other engines get to end before they are killed.
constexpr uint32_t kEndGraceMs = 2000;

}  // namespace

int _KillProcess(uint32_t /*sparedProcessId*/) {
  // Scoped: only engines registered under this machine root, checked by executable and user, and never the
  // caller, whatever id is passed.
  return TerminateServingPrograms("Pomly", kEndGraceMs);
}

JEX_LogWindow* JEX_LogWindow::Instance() { return g_logWindow.load(); }

void JEX_LogWindow::SetExitAction(ExitAction action) {
  std::lock_guard<std::mutex> hold(g_exitLock);
  g_exitAction = std::move(action);
}

std::string JEX_LogWindow::Title() {
  std::string title = "Pomly Log [" + VersionToString(kEngineVersion) + "]";
  if (title.size() > 259) title.resize(259);
  return title;
}

// Publishes itself as the process's log window and takes the logger's notification hook; the
// windows and tray icon come later, from Create.
JEX_LogWindow::JEX_LogWindow(JEX_Engine* engine) : m_tray(std::make_unique<CSystemTray>()), m_engine(engine) {
  g_logWindow.store(this);
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->SetNotificationHook(OnLogLine);
}

JEX_LogWindow::~JEX_LogWindow() {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    // The hook is cleared only if it is still this class's own, so a hook installed later by
    // someone else survives.
    if (logger->GetNotificationHook() == OnLogLine) logger->SetNotificationHook(nullptr);
  }
  m_tray->RemoveIcon();
  m_tray.reset();
  // Destroys the desktop's copy of the window, which exists only when ShowOnDesktop found a shell.
  if (DialogShell* shell = CurrentDialogShell(); shell != nullptr && m_shownWindow != 0) shell->DestroyDialog(m_shownWindow);
  if (m_menuResource != 0) DestroyMenu(m_menuResource);
  JEX_LogWindow* self = this;
  // Clears the global pointer only if it still names this object; a log window made in the
  // meantime stays published. The exchange needs a variable for the expected value, hence the
  // local copy.
  g_logWindow.compare_exchange_strong(self, nullptr);
}

void JEX_LogWindow::OnLogLine(void*) {}

// Builds the hidden window first, then its desktop copy, then the tray icon. If the window cannot
// be made the rest is skipped and the handles stay 0.
void JEX_LogWindow::Create() {
  InitCommonControls();
  WNDCLASSEX windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.lpszClassName = kWindowClass;
  windowClass.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
  WNDCLASSEX existing;
  // The class is registered once per process; a later log window finds it and reuses it.
  if (!GetClassInfoEx(kWindowClass, &existing)) RegisterClassEx(windowClass);
  m_window = CreateWindowEx(0, kWindowClass, Title(), WS_DLGFRAME | WS_THICKFRAME, 100, 100, 400, 600, 0);
  if (m_window == 0) return;
  // From here on WindowProc can find this object. Messages that arrive during the creation above
  // see a null pointer and get default handling only.
  SetWindowLongPtr(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  RECT client;
  GetClientRect(m_window, &client);
  // The children are placed from the client area, with the bottom 40 units left for the buttons.
  // For w = 380, Clear spans 210 to 290 and Close 290 to 370, which leaves a margin of 10. Layout
  // and ShowOnDesktop repeat these numbers, so change all three together.
  const int w = client.right - client.left;
  const int h = client.bottom - client.top;
  m_listView = CreateWindowEx(0, kListViewClass, "", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, 0, 0, w,
                              h - 40, m_window);
  m_clearButton = CreateWindowEx(0, kButtonClass, "Clear", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, w - 170,
                                 h - 30, 80, 20, m_window, kClearButtonId);
  m_closeButton = CreateWindowEx(0, kButtonClass, "Close", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, w - 90,
                                 h - 30, 80, 20, m_window, kCloseButtonId);
  ListView_SetExtendedListViewStyle(m_listView, LVS_EX_GRIDLINES);
  ListView_SetTextBkColor(m_listView, 0xFFFFFFFF);
  ListView_SetBkColor(m_listView, 0xFFFFFFFF);
  ListView_InsertColumn(m_listView, 0, "Time", 80);
  // The time column takes 80 and this one the rest, so both together fill the width.
  ListView_InsertColumn(m_listView, 1, "Log", w - 80);
  ListView_SetBkImage(m_listView, ModuleDirectory() + "/theme/pomlylogbg.jpg");
  ShowWindow(m_window, SW_HIDE);
  m_shown = 0;
  ShowOnDesktop(w, h);

  // Without a tray icon there is no menu either: m_menuResource and m_trayMenu stay 0, and the
  // window itself remains.
  if (!m_tray->Create(m_window, kEngineIcon)) return;
  m_menuResource = LoadTrayMenu();
  // The submenu is what the tray shows. The destructor destroys only the loaded menu, so that
  // handle must be kept beside this one.
  m_trayMenu = GetSubMenu(m_menuResource, 0);
  const JEX_Config* config = JEX_Config::Instance();
  // A missing configuration counts as DirectX, the same rule ChangeGraphicMode applies, so the
  // check mark and the comparison there agree.
  const bool directX = config == nullptr || config->useDirectX;
  CheckMenuItem(m_trayMenu, kCommandDirectX, MF_BYCOMMAND | (directX ? MF_CHECKED : MF_UNCHECKED));
  CheckMenuItem(m_trayMenu, kCommandOpenGL, MF_BYCOMMAND | (directX ? MF_UNCHECKED : MF_CHECKED));
  m_tray->SetMenu(m_trayMenu);
}

// Mirrors the window on a display. Without a shell m_shownWindow stays 0, and the other methods
// take that as having no copy to update.
void JEX_LogWindow::ShowOnDesktop(int w, int h) {
  DialogShell* shell = CurrentDialogShell();
  if (shell == nullptr) return;
  DialogTemplate window;
  window.title = Title();
  window.width = 400;
  window.height = 600;
  window.x = 100;
  window.y = 100;
  window.positioned = true;
  window.visible = false;
  window.window = m_window;
  window.controls = {
      DialogControl{kLogListId, DialogControlKind::List, "Time\tLog", 0, 0, w, h - 40},
      DialogControl{static_cast<int>(kClearButtonId), DialogControlKind::DefaultButton, "Clear", w - 170, h - 30, 80, 20},
      DialogControl{static_cast<int>(kCloseButtonId), DialogControlKind::DefaultButton, "Close", w - 90, h - 30, 80, 20},
  };
  // The callback captures the handle and not this object; the posted command finds the object
  // through the window's user data when it is handled.
  const HWND owner = m_window;
  // The buttons reach the window procedure as the platform's own buttons do; closing it is its Close.
  m_shownWindow = shell->CreateDialog(window, [owner](int event) {
    const UINT command = event == kDialogClosed ? kCloseButtonId : static_cast<UINT>(event);
    PostMessage(owner, WM_COMMAND, command, 0);
  });
  const std::string background = ModuleDirectory() + "/theme/pomlylogbg.jpg";
  // A background that cannot be set is only logged, and the window is kept without it.
  if (m_shownWindow != 0 && !shell->SetPicture(m_shownWindow, kLogListId, background, DialogPicture())) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->Log("LogWindow", 0, "Log window background %s is missing or unreadable", background.c_str());
    }
  }
}

void JEX_LogWindow::RestoreTrayIcon() {
  if (m_alert == 0) return;
  // The mark is cleared even when no icon is visible, so a later call does not repeat the work.
  m_alert = 0;
  if (!m_tray->Added() || m_tray->Hidden()) return;
  // Works on a copy with only the icon flag set: the change touches no other part of the icon, and
  // the tray's own record is left as it was.
  NOTIFYICONDATA icon = m_tray->IconData();
  icon.hIcon = kEngineIcon;
  icon.uFlags = NIF_ICON;
  Shell_NotifyIcon(NIM_MODIFY, icon);
}

// Keeps the buttons at the bottom right and gives the added width to the log column. It moves the
// window's own children only, not those of the desktop copy.
void JEX_LogWindow::Layout(int width, int height) {
  SetWindowPos(m_listView, 0, 0, 0, width, height - 40, 0);
  ListView_SetColumnWidth(m_listView, 1, width - 80);
  SetWindowPos(m_clearButton, 0, width - 170, height - 30, 80, 20, 0);
  SetWindowPos(m_closeButton, 0, width - 90, height - 30, 80, 20, 0);
}

void JEX_LogWindow::EndEveryEngine() {
  // The icon goes first because the exit below may skip the destructor that would otherwise remove
  // it.
  m_tray->RemoveIcon();
  _KillProcess(0);
  ExitAction action;
  {
    std::lock_guard<std::mutex> hold(g_exitLock);
    // The action is copied out and run without the lock, so it may itself call SetExitAction
    // without deadlocking.
    action = g_exitAction;
  }
  // "Every engine process" includes this one: it goes last, once the others were ended.
  if (action) {
    action(1);
  } else {
    // Ends the process at once, without running destructors of static objects or exit handlers.
    std::_Exit(1);
  }
}

// Compares with the loaded configuration, not with the registry, so choosing the mode already in
// use asks nothing and ends nothing.
void JEX_LogWindow::ChangeGraphicMode(bool directX) {
  const JEX_Config* config = JEX_Config::Instance();
  const bool current = config == nullptr || config->useDirectX;
  if (directX == current) return;
  const char* question = directX ? "Change graphic mode to DirectX?" : "Change graphic mode to OpenGL?";
  if (MessageBox(m_window, question, kCaution, MB_YESNO) != IDYES) return;
  // The setting is written before anything is ended. If the write fails, the engines keep running
  // in the current mode.
  if (!RegistryWriteDword("USEDIRECTX", directX ? 1 : 0)) {
    MessageBox(m_window, "Unable to change graphic mode", kCaution, MB_OK);
    return;
  }
  // Shown before the ending, since EndEveryEngine normally does not come back.
  MessageBox(m_window, "Please refresh your browser", kCaution, MB_OK);
  EndEveryEngine();
}

// Receives both the button ids and the tray menu's commands; unknown ids are ignored.
void JEX_LogWindow::OnCommand(UINT command) {
  switch (command) {
    case kClearButtonId:
      ListView_DeleteAllItems(m_listView);
      if (DialogShell* shell = CurrentDialogShell(); shell != nullptr && m_shownWindow != 0) {
        // The desktop copy holds rows of its own, so it has to be emptied separately.
        shell->SetListRows(m_shownWindow, kLogListId, {});
      }
      return;
    case kCloseButtonId:
      // Close only hides: the window, its list and the tray icon live on. The desktop copy follows
      // through WM_SHOWWINDOW.
      ShowWindow(m_window, SW_HIDE);
      m_shown = 0;
      return;
    case kCommandExit:
      if (MessageBox(m_window, "Shutdown Pomly.exe?", kCaution, MB_YESNO) == IDYES) EndEveryEngine();
      return;
    case kCommandDirectX:
      ChangeGraphicMode(true);
      return;
    case kCommandOpenGL:
      ChangeGraphicMode(false);
      return;
    default:
      return;
  }
}

// Handled messages also go on to the default procedure, so the cases here add to the standard
// behaviour and do not replace it.
LRESULT JEX_LogWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<JEX_LogWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    switch (message) {
      case WM_SIZE:
        // The low word is the width and the high word the height: 0x02580190 gives 400 by 600.
        self->Layout(LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)));
        break;
      case WM_COMMAND:
        self->OnCommand(LOWORD(static_cast<uintptr_t>(wParam)));
        break;
      case WM_SHOWWINDOW:
        // The window as the desktop shows it follows the window's own showing and hiding.
        if (DialogShell* shell = CurrentDialogShell(); shell != nullptr && self->m_shownWindow != 0) {
          shell->ShowDialog(self->m_shownWindow, wParam != 0);
        }
        break;
      case kTrayCallbackMessage:
        self->m_tray->OnTrayNotification(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
        break;
      default:
        break;
    }
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}
