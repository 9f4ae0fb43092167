// The desktop's own user interface: message boxes, popup menus, common controls, the notification area.
// Headless: nothing is shown; an injectable responder answers boxes and menus, and everything is recorded. A program
// on a display installs a shell that shows them (platform/gtk); the record is kept either way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// ---- Window text and the process's top-level windows ----
std::string GetWindowText(HWND hwnd);
// This process's live windows without a parent, in no particular order.
std::vector<HWND> TopLevelWindows();
// The window that last was brought to the front (0 before any).
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();
// The cursor's screen position as the display last reported it; tests set it.
bool GetCursorPos(POINT* point);
void SetCursorPos(int x, int y);

// ---- Message boxes and popup menus ----
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TOPMOST = 0x40000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

using HMENU = uint32_t;
constexpr UINT MF_STRING = 0x0;
constexpr UINT MF_UNCHECKED = 0x0;
constexpr UINT MF_BYCOMMAND = 0x0;
constexpr UINT MF_CHECKED = 0x8;
constexpr UINT MF_POPUP = 0x10;
constexpr UINT MF_SEPARATOR = 0x800;
constexpr UINT MF_BYPOSITION = 0x400;
constexpr UINT TPM_LEFTBUTTON = 0x0;
constexpr UINT TPM_RETURNCMD = 0x100;
constexpr UINT kMenuItemMissing = 0xFFFFFFFF;

// Answers what a user would: the button of a message box, the command chosen from a popup menu (0: none).
class DesktopResponder {
 public:
  virtual ~DesktopResponder() = default;
  virtual int AnswerMessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
  virtual UINT ChoosePopupCommand(HMENU menu, int x, int y) = 0;
};
// Null goes back to the headless answers (or the shell's): No for Yes/No boxes, OK otherwise, nothing chosen from
// menus.
void SetDesktopResponder(DesktopResponder* responder);

struct ShownMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};
struct ShownPopupMenu {
  HMENU menu;
  int x, y;
  HWND owner;
  UINT chosen;
};
// What was shown since the last clear (at most the last 256 of each).
std::vector<ShownMessageBox> ShownMessageBoxes();
std::vector<ShownPopupMenu> ShownPopupMenus();
void ClearDesktopRecord();

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

HMENU CreatePopupMenu();
// item: the command id, or the submenu's handle with MF_POPUP. False for an unknown menu.
bool AppendMenu(HMENU menu, UINT flags, uintptr_t item, const std::string& text);
bool DestroyMenu(HMENU menu);
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
// The command id at the position; kMenuItemMissing for a popup item or no item.
UINT GetMenuItemID(HMENU menu, int position);
std::string GetMenuItemText(HMENU menu, int position);
// Sets or clears the check of the item (by command id, searched through the submenus, or by position); answers
// the previous check state (MF_CHECKED or MF_UNCHECKED) or kMenuItemMissing.
UINT CheckMenuItem(HMENU menu, UINT item, UINT flags);
// MF_CHECKED when checked, MF_POPUP for a popup; kMenuItemMissing for no such item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
bool SetMenuDefaultItem(HMENU menu, UINT item, bool byPosition);
// The default item's position; kMenuItemMissing without one.
UINT GetMenuDefaultItem(HMENU menu);
// Asks the responder; a chosen command is posted to the owner as WM_COMMAND, or answered with TPM_RETURNCMD.
UINT TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner);

// ---- Common controls: list views and buttons, recorded ----
inline constexpr const char* kListViewClass = "SysListView32";
inline constexpr const char* kButtonClass = "Button";
constexpr uint32_t LVS_REPORT = 0x1;
constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
constexpr uint32_t LVS_EX_GRIDLINES = 0x1;
constexpr UINT BN_CLICKED = 0;
// Registers the two control classes once.
bool InitCommonControls();

struct ListViewColumn {
  std::string title;
  int width;
};
struct ListViewRecord {
  std::vector<ListViewColumn> columns;
  std::vector<std::string> items;
  uint32_t extendedStyle = 0;
  std::string backgroundImage;
  uint32_t backgroundColour = 0;
  uint32_t textBackgroundColour = 0;
};
bool ListView_InsertColumn(HWND listView, int index, const std::string& title, int width);
bool ListView_SetColumnWidth(HWND listView, int index, int width);
bool ListView_InsertItem(HWND listView, const std::string& text);
bool ListView_DeleteAllItems(HWND listView);
bool ListView_SetExtendedListViewStyle(HWND listView, uint32_t style);
bool ListView_SetBkImage(HWND listView, const std::string& tiledImagePath);
bool ListView_SetBkColor(HWND listView, uint32_t colour);
bool ListView_SetTextBkColor(HWND listView, uint32_t colour);
// The record of a list view (empty for another window).
ListViewRecord ListViewOf(HWND listView);

// ---- The notification area ----
constexpr UINT NIM_ADD = 0;
constexpr UINT NIM_MODIFY = 1;
constexpr UINT NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;
using HICON = uint32_t;

struct NOTIFYICONDATA {
  uint32_t cbSize = 504;
  HWND hWnd = 0;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon = 0;
  std::string szTip;  // at most 127 characters are kept
};
// Adds, changes or removes the icon (hWnd, uID). False for an add of an icon that is there, or a change or
// removal of one that is not.
bool Shell_NotifyIcon(UINT message, const NOTIFYICONDATA& data);
std::vector<NOTIFYICONDATA> NotificationAreaIcons();
// The shell restarted: every icon is gone and every top-level window of the process is sent the registered
// message "TaskbarCreated".
void RestartNotificationArea();

// ---- A shell that shows all this on a display ----
// A menu as a shell draws it: the items in order, popups with their items.
struct MenuEntry {
  std::string text;
  UINT id = 0;
  UINT flags = 0;  // MF_CHECKED, MF_POPUP, MF_SEPARATOR
  // A choice that carries a check mark (appended checked, or checked or unchecked since): drawn as a check item,
  // ticked when MF_CHECKED. Every other command is a plain item.
  bool checkable = false;
  std::vector<MenuEntry> items;
};
// The menu's items (submenus at most 8 deep); empty for an unknown menu.
std::vector<MenuEntry> MenuEntries(HMENU menu);

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // A modal box; waits for the button pressed (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
  // Shows the menu at the screen point and waits: the command chosen, or 0.
  virtual UINT ShowPopupMenu(const std::vector<MenuEntry>& menu, int x, int y) = 0;
  // The record's icon was added (NIM_ADD), changed (NIM_MODIFY) or removed (NIM_DELETE).
  virtual void NotifyIconChanged(UINT message, const NOTIFYICONDATA& icon) = 0;
  // The menu a host that draws menus itself shows for the icon; its commands go to the icon's window as WM_COMMAND.
  virtual void NotifyIconMenu(HWND hwnd, UINT id, const std::vector<MenuEntry>& menu) = 0;
};
// Installs the shell (null: headless again). A responder, when set, still answers boxes and menus first.
void SetDesktopShell(DesktopShell* shell);
DesktopShell* CurrentDesktopShell();

// Hands the icon (hwnd, id) the menu that hosts drawing their own menus show. False for an icon not in the area.
bool SetNotifyIconMenu(HWND hwnd, UINT id, HMENU menu);
// The icon host went away: the area holds no icon now (nothing is sent; RestartNotificationArea follows when a
// host comes back).
void NotificationAreaLost();

// Picture files of icon handles (PNG), for shells that show icons; "" when none was registered.
void RegisterIconFile(HICON icon, const std::string& pngFile);
std::string IconFile(HICON icon);

}  // namespace platform
