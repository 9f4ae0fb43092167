// The desktop's own user interface, headless: message boxes and popup menus answered by a responder, recorded
// controls and a recording notification area; with a shell installed, boxes, menus and icons are also shown.
#include "platform/desktop.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/message_queue.h"
#include "platform/window.h"
#include "platform/window_table.h"

namespace platform {
namespace {

// Upper limit for each of the two record deques separately, so boxes and menus do not push each
// other out.
constexpr size_t kRecordBound = 256;

// One entry of a menu. A popup item uses submenu and leaves id at 0; other items use id and leave
// submenu at 0. AppendMenu tells the two apart by MF_POPUP, and every reader has to test that flag
// before trusting either field.
struct MenuItem {
  UINT flags = 0;
  UINT id = 0;
  bool checkable = false;  // appended checked, or its check set or cleared since
  HMENU submenu = 0;
  std::string text;
};

// The default is kept as a position, not a command id, so both ways of naming it in
// SetMenuDefaultItem end up in the same form.
struct Menu {
  std::vector<MenuItem> items;
  UINT defaultItem = kMenuItemMissing;
};

// One lock for the whole desktop record; nothing else is taken while it is held, except the window table's lock
// inside the two window queries (which take nothing further).
struct Desktop {
  // Not recursive: a function that holds it must not call another one here that locks, such as
  // ShellOf, MenuEntries or TopLevelWindows' callers that come back in. Helpers taking a Desktop&
  // and doing lookups expect it to be held already; ShellOf is the exception and locks for itself.
  std::mutex lock;
  // Borrowed, like the shell below: both are copied out under the lock and called after it is
  // released, so the object must stay alive until calls already under way have returned.
  DesktopResponder* responder = nullptr;
  DesktopShell* shell = nullptr;
  std::map<HICON, std::string> iconFiles;
  std::deque<ShownMessageBox> boxes;
  std::deque<ShownPopupMenu> menus;
  // Submenus sit in this same flat table and are linked by handle, so a popup item can name a
  // handle that is no longer here; the lookups treat that as an empty branch.
  std::map<HMENU, Menu> menuTable;
  // Handles count up from here, which leaves 0 free to mean no menu in GetSubMenu.
  HMENU nextMenu = 0x100;
  // Entries appear on the first change to a control and go away in ControlProc when its window is
  // destroyed.
  std::map<HWND, ListViewRecord> listViews;
  std::vector<NOTIFYICONDATA> icons;
  HWND foreground = 0;
  POINT cursor{0, 0};
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// callers in static initialisers elsewhere can use it too.
Desktop& TheDesktop() {
  static Desktop desktop;
  return desktop;
}

// Appends to a bounded record with the lock held. At 256 entries the oldest is dropped first, so
// the 257th call leaves entries 2 to 257.
template <typename T>
void Keep(std::deque<T>& record, T entry) {
  if (record.size() == kRecordBound) record.pop_front();
  record.push_back(std::move(entry));
}

// Finds the item with the command id in the menu or its submenus. Lock held.
MenuItem* FindByCommand(Desktop& desktop, HMENU menu, UINT id, int depth = 0) {
  const auto found = desktop.menuTable.find(menu);
  // The depth limit ends the recursion when a menu contains itself through its submenus, which
  // AppendMenu does not rule out.
  if (found == desktop.menuTable.end() || depth > 8) return nullptr;
  for (MenuItem& item : found->second.items) {
    if ((item.flags & MF_POPUP) != 0) {
      // Popups are searched where they stand, so with duplicate ids the first in drawing order
      // wins, even if it lies inside a submenu and the other is at the top level.
      if (MenuItem* inner = FindByCommand(desktop, item.submenu, id, depth + 1)) return inner;
    } else if ((item.flags & MF_SEPARATOR) == 0 && item.id == id) {
      return &item;
    }
  }
  return nullptr;
}

// Picks the lookup from MF_BYPOSITION: a position counts only in the menu itself, while a command
// id is searched down through submenus. The pointer leads into the menu's vector, so it holds only
// under the lock and until items are added or the menu is destroyed.
MenuItem* FindItem(Desktop& desktop, HMENU menu, UINT item, UINT flags) {
  if ((flags & MF_BYPOSITION) == 0) return FindByCommand(desktop, menu, item);
  const auto found = desktop.menuTable.find(menu);
  if (found == desktop.menuTable.end() || item >= found->second.items.size()) return nullptr;
  return &found->second.items[item];
}

// Gives the record to change, creating an empty one on first use. The window check comes first so
// that a dead handle does not leave an entry that no WM_NCDESTROY would ever remove.
ListViewRecord* ListViewLocked(Desktop& desktop, HWND listView) {
  if (!IsWindow(listView)) return nullptr;
  return &desktop.listViews[listView];
}

// Shared path of the list view setters: runs the change under the lock, or returns false without
// running it when the window does not exist. The change must not call anything that takes the
// desktop lock.
template <typename Change>
bool ChangeListView(HWND listView, Change change) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  ListViewRecord* record = ListViewLocked(desktop, listView);
  if (record == nullptr) return false;
  change(*record);
  return true;
}

// Copies the menu tree into plain entries that stay valid after the lock is released. The starting
// menu is depth 0, so submenus down to depth 8 are filled in; a popup below that, or one whose
// submenu is gone, is still listed but with no items.
void CollectEntries(const Desktop& desktop, HMENU menu, int depth, std::vector<MenuEntry>& out) {
  const auto found = desktop.menuTable.find(menu);
  if (found == desktop.menuTable.end() || depth > 8) return;
  for (const MenuItem& item : found->second.items) {
    MenuEntry entry;
    entry.text = item.text;
    entry.id = item.id;
    entry.flags = item.flags & (MF_CHECKED | MF_POPUP | MF_SEPARATOR);
    entry.checkable = item.checkable;
    if ((item.flags & MF_POPUP) != 0) CollectEntries(desktop, item.submenu, depth + 1, entry.items);
    out.push_back(std::move(entry));
  }
}

// Takes the lock itself, so call it only while the lock is not held.
DesktopShell* ShellOf(Desktop& desktop) {
  std::lock_guard<std::mutex> hold(desktop.lock);
  return desktop.shell;
}

// Window procedure of both control classes. Dropping the record at WM_NCDESTROY keeps a later
// window from inheriting it; the lock is released at the end of the block, before DefWindowProc
// runs.
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCDESTROY) {
    Desktop& desktop = TheDesktop();
    std::lock_guard<std::mutex> hold(desktop.lock);
    desktop.listViews.erase(hwnd);
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

// Reads under the window table's lock rather than the desktop's, and returns a copy; an unknown
// window gives an empty string.
std::string GetWindowText(HWND hwnd) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> hold(table.mutex);
  const std::shared_ptr<detail::WindowRecord> record = detail::FindLocked(table, hwnd);
  return record ? record->title : std::string();
}

// A snapshot: the lock is gone when the caller walks the list, so a window in it may have been
// destroyed by then. Windows already being destroyed are left out.
std::vector<HWND> TopLevelWindows() {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> hold(table.mutex);
  std::vector<HWND> windows;
  for (const auto& [handle, record] : table.windows) {
    if (record->parent == 0 && !record->destroying) windows.push_back(handle);
  }
  return windows;
}

// An unknown window is refused and the one recorded before stays.
bool SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.foreground = hwnd;
  return true;
}

HWND GetForegroundWindow() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  return desktop.foreground;
}

bool GetCursorPos(POINT* point) {
  if (point == nullptr) return false;
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  *point = desktop.cursor;
  return true;
}

void SetCursorPos(int x, int y) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.cursor = POINT{x, y};
}

void SetDesktopResponder(DesktopResponder* responder) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.responder = responder;
}

std::vector<ShownMessageBox> ShownMessageBoxes() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  return {desktop.boxes.begin(), desktop.boxes.end()};
}

std::vector<ShownPopupMenu> ShownPopupMenus() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  return {desktop.menus.begin(), desktop.menus.end()};
}

// Clears only what was shown; menus, icons, list views, the responder and the shell are kept.
void ClearDesktopRecord() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.boxes.clear();
  desktop.menus.clear();
}

// The answer comes from the responder if set, else from the shell, else from a default chosen by
// the low four bits of type. For example 0x24 (MB_YESNO with MB_ICONQUESTION) masks to 4 and gives
// IDNO, while 0x30 masks to 0 and gives IDOK. The box is recorded after the answer is known, so a
// box opened from inside the responder is recorded before the outer one.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  Desktop& desktop = TheDesktop();
  DesktopResponder* responder = nullptr;
  {
    std::lock_guard<std::mutex> hold(desktop.lock);
    responder = desktop.responder;
  }
  // The responder and the shell run unlocked: they may look at the record or the menus themselves.
  int answer = (type & 0xF) == MB_YESNO ? IDNO : IDOK;
  DesktopShell* shell = ShellOf(desktop);
  if (responder != nullptr) {
    answer = responder->AnswerMessageBox(text, caption, type);
  } else if (shell != nullptr) {
    answer = shell->ShowMessageBox(owner, text, caption, type);
  }
  std::lock_guard<std::mutex> hold(desktop.lock);
  Keep(desktop.boxes, ShownMessageBox{owner, text, caption, type, answer});
  return answer;
}

HMENU CreatePopupMenu() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const HMENU menu = desktop.nextMenu++;
  desktop.menuTable[menu] = Menu();
  return menu;
}

// A submenu handle is stored as given, without checking that it exists. With MF_POPUP the value
// goes to submenu, otherwise to id, narrowed to 32 bits.
bool AppendMenu(HMENU menu, UINT flags, uintptr_t item, const std::string& text) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const auto found = desktop.menuTable.find(menu);
  if (found == desktop.menuTable.end()) return false;
  MenuItem entry;
  entry.flags = flags;
  entry.checkable = (flags & MF_CHECKED) != 0;
  entry.text = text;
  if ((flags & MF_POPUP) != 0) {
    entry.submenu = static_cast<HMENU>(item);
  } else {
    entry.id = static_cast<UINT>(item);
  }
  found->second.items.push_back(std::move(entry));
  return true;
}

// Destroys the menu together with all submenus reachable from it, using a work list instead of
// recursion. Returns true if at least one menu was removed.
bool DestroyMenu(HMENU menu) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  std::vector<HMENU> pending{menu};
  bool destroyed = false;
  while (!pending.empty()) {
    const HMENU next = pending.back();
    pending.pop_back();
    const auto found = desktop.menuTable.find(next);
    // Also reached for a submenu that was listed twice or leads back to a menu already erased,
    // which is what makes the loop end on cycles.
    if (found == desktop.menuTable.end()) continue;
    for (const MenuItem& item : found->second.items) {
      // Submenus have to be queued before the erase below, which frees the items being read.
      if ((item.flags & MF_POPUP) != 0) pending.push_back(item.submenu);
    }
    desktop.menuTable.erase(found);
    destroyed = true;
  }
  return destroyed;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  // Negative positions are sorted out before the cast, which would turn -1 into 0xFFFFFFFF.
  MenuItem* item = position < 0 ? nullptr : FindItem(desktop, menu, static_cast<UINT>(position), MF_BYPOSITION);
  return item != nullptr && (item->flags & MF_POPUP) != 0 ? item->submenu : 0;
}

int GetMenuItemCount(HMENU menu) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const auto found = desktop.menuTable.find(menu);
  // -1 tells an unknown menu from an existing empty one, which gives 0.
  return found == desktop.menuTable.end() ? -1 : static_cast<int>(found->second.items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  MenuItem* item = position < 0 ? nullptr : FindItem(desktop, menu, static_cast<UINT>(position), MF_BYPOSITION);
  if (item == nullptr || (item->flags & MF_POPUP) != 0) return kMenuItemMissing;
  return item->id;
}

std::string GetMenuItemText(HMENU menu, int position) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  MenuItem* item = position < 0 ? nullptr : FindItem(desktop, menu, static_cast<UINT>(position), MF_BYPOSITION);
  return item != nullptr ? item->text : std::string();
}

// Only the MF_CHECKED bit of flags is written to the item; the rest of flags just selects the
// lookup. An item with flags 0x8 called with MF_UNCHECKED becomes 0x0 and the call returns 0x8.
UINT CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  MenuItem* entry = FindItem(desktop, menu, item, flags);
  if (entry == nullptr) return kMenuItemMissing;
  const UINT previous = entry->flags & MF_CHECKED;
  entry->flags = (entry->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  // Stays set even when the check is cleared, so a shell goes on drawing the item as an unticked
  // check item instead of a plain one.
  entry->checkable = true;
  return previous;
}

// The three bits can come back combined: a checked popup gives 0x18. Test single bits rather than
// comparing the whole value, and test for kMenuItemMissing first, since it has every bit set.
UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  MenuItem* entry = FindItem(desktop, menu, item, flags);
  return entry == nullptr ? kMenuItemMissing : entry->flags & (MF_CHECKED | MF_POPUP | MF_SEPARATOR);
}

// Unlike CheckMenuItem, a command id is looked up in this menu only, not in its submenus. A failed
// call leaves the earlier default in place.
bool SetMenuDefaultItem(HMENU menu, UINT item, bool byPosition) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const auto found = desktop.menuTable.find(menu);
  if (found == desktop.menuTable.end()) return false;
  if (byPosition) {
    if (item >= found->second.items.size()) return false;
    found->second.defaultItem = item;
    return true;
  }
  for (size_t i = 0; i < found->second.items.size(); ++i) {
    // Popup items are passed over because their id is always 0 and would match a search for
    // command 0.
    if (found->second.items[i].id == item && (found->second.items[i].flags & MF_POPUP) == 0) {
      found->second.defaultItem = static_cast<UINT>(i);
      return true;
    }
  }
  return false;
}

UINT GetMenuDefaultItem(HMENU menu) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const auto found = desktop.menuTable.find(menu);
  return found == desktop.menuTable.end() ? kMenuItemMissing : found->second.defaultItem;
}

// Runs in three steps: check the menu and fetch the responder under the lock, let the responder or
// else the shell choose without it, then lock again to validate and record. An unknown menu
// returns 0 and is not recorded; a menu closed without a choice is recorded with chosen 0.
UINT TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  Desktop& desktop = TheDesktop();
  DesktopResponder* responder = nullptr;
  {
    std::lock_guard<std::mutex> hold(desktop.lock);
    if (desktop.menuTable.count(menu) == 0) return 0;
    responder = desktop.responder;
  }
  UINT chosen = 0;
  DesktopShell* shell = ShellOf(desktop);
  if (responder != nullptr) {
    chosen = responder->ChoosePopupCommand(menu, x, y);
  } else if (shell != nullptr) {
    // MenuEntries locks for itself, so this argument can only be built while the lock is free.
    chosen = shell->ShowPopupMenu(MenuEntries(menu), x, y);
  }
  {
    // The menu may have been changed or destroyed while the choice was being made, so the id is
    // checked against its present contents; if the menu is gone, the choice becomes 0.
    std::lock_guard<std::mutex> hold(desktop.lock);
    // Only a command the menu holds can be chosen.
    if (chosen != 0 && FindByCommand(desktop, menu, chosen) == nullptr) chosen = 0;
    Keep(desktop.menus, ShownPopupMenu{menu, x, y, owner, chosen});
  }
  // With TPM_RETURNCMD the result is the command id and nothing is posted. Without it the result
  // is just 1 or 0, and the owner learns the command from WM_COMMAND; choosing id 40 then posts 40
  // and returns 1.
  if ((flags & TPM_RETURNCMD) != 0) return chosen;
  if (chosen != 0) PostMessage(owner, WM_COMMAND, chosen, 0);
  return chosen != 0 ? 1 : 0;
}

// Looking each class up before registering it makes repeated calls harmless. If the second
// registration fails, the first class stays registered and a later call goes on from there.
bool InitCommonControls() {
  for (const char* name : {kListViewClass, kButtonClass}) {
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = ControlProc;
    windowClass.lpszClassName = name;
    windowClass.hbrBackground = static_cast<HBRUSH>(COLOR_WINDOW + 1);
    WNDCLASSEX existing;
    if (!GetClassInfoEx(name, &existing) && RegisterClassEx(windowClass) == 0) return false;
  }
  return true;
}

bool ListView_InsertColumn(HWND listView, int index, const std::string& title, int width) {
  return ChangeListView(listView, [&](ListViewRecord& record) {
    // The index is clamped to the valid range instead of refused: with three columns, -1 inserts
    // at 0 and 10 inserts at 3, the end.
    const size_t at = std::min(static_cast<size_t>(std::max(index, 0)), record.columns.size());
    record.columns.insert(record.columns.begin() + static_cast<std::ptrdiff_t>(at), ListViewColumn{title, width});
  });
}

// ChangeListView only reports whether the window exists, so the lambda reports separately whether
// the index named a column; false covers both failures.
bool ListView_SetColumnWidth(HWND listView, int index, int width) {
  bool found = false;
  ChangeListView(listView, [&](ListViewRecord& record) {
    if (index < 0 || static_cast<size_t>(index) >= record.columns.size()) return;
    record.columns[static_cast<size_t>(index)].width = width;
    found = true;
  });
  return found;
}

bool ListView_InsertItem(HWND listView, const std::string& text) {
  return ChangeListView(listView, [&](ListViewRecord& record) { record.items.push_back(text); });
}

bool ListView_DeleteAllItems(HWND listView) {
  return ChangeListView(listView, [](ListViewRecord& record) { record.items.clear(); });
}

bool ListView_SetExtendedListViewStyle(HWND listView, uint32_t style) {
  return ChangeListView(listView, [&](ListViewRecord& record) { record.extendedStyle = style; });
}

bool ListView_SetBkImage(HWND listView, const std::string& tiledImagePath) {
  return ChangeListView(listView, [&](ListViewRecord& record) { record.backgroundImage = tiledImagePath; });
}

bool ListView_SetBkColor(HWND listView, uint32_t colour) {
  return ChangeListView(listView, [&](ListViewRecord& record) { record.backgroundColour = colour; });
}

bool ListView_SetTextBkColor(HWND listView, uint32_t colour) {
  return ChangeListView(listView, [&](ListViewRecord& record) { record.textBackgroundColour = colour; });
}

// Returns a copy and uses find rather than ListViewLocked, so reading never creates a record.
ListViewRecord ListViewOf(HWND listView) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const auto found = desktop.listViews.find(listView);
  return found == desktop.listViews.end() ? ListViewRecord() : found->second;
}

// Updates the record under the lock, then tells the shell about it unlocked. The shell gets a copy
// of the icon's full state, not just the fields the caller sent. A refused or unknown message
// returns false before the shell hears of it.
bool Shell_NotifyIcon(UINT message, const NOTIFYICONDATA& data) {
  Desktop& desktop = TheDesktop();
  NOTIFYICONDATA shown;
  DesktopShell* shell = nullptr;
  {
    std::lock_guard<std::mutex> hold(desktop.lock);
    // An icon is identified by window and id together, so two windows can each have an icon with
    // id 1.
    const auto found = std::find_if(desktop.icons.begin(), desktop.icons.end(), [&](const NOTIFYICONDATA& icon) {
      return icon.hWnd == data.hWnd && icon.uID == data.uID;
    });
    NOTIFYICONDATA kept = data;
    // Shortened before the switch so that add and modify obey the same limit; a 200-character tip
    // keeps its first 127.
    if (kept.szTip.size() > 127) kept.szTip.resize(127);
    switch (message) {
      case NIM_ADD:
        if (found != desktop.icons.end() || !IsWindow(data.hWnd)) return false;
        desktop.icons.push_back(kept);
        shown = std::move(kept);
        break;
      case NIM_MODIFY:
        if (found == desktop.icons.end()) return false;
        // Only fields named in uFlags are taken over. A call with NIF_TIP alone changes the tip
        // and keeps the icon and callback message already recorded.
        if ((data.uFlags & NIF_ICON) != 0) found->hIcon = kept.hIcon;
        if ((data.uFlags & NIF_TIP) != 0) found->szTip = kept.szTip;
        if ((data.uFlags & NIF_MESSAGE) != 0) found->uCallbackMessage = kept.uCallbackMessage;
        shown = *found;
        break;
      case NIM_DELETE:
        if (found == desktop.icons.end()) return false;
        // Copied before the erase, which invalidates the iterator; the shell still needs to know
        // which icon went.
        shown = *found;
        desktop.icons.erase(found);
        break;
      default:
        return false;
    }
    shell = desktop.shell;
  }
  if (shell != nullptr) shell->NotifyIconChanged(message, shown);
  return true;
}

std::vector<NOTIFYICONDATA> NotificationAreaIcons() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  return desktop.icons;
}

void NotificationAreaLost() {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.icons.clear();
}

// The area is emptied before the broadcast so that a window adding its icon again in response to
// the message is not refused as a duplicate.
void RestartNotificationArea() {
  {
    Desktop& desktop = TheDesktop();
    std::lock_guard<std::mutex> hold(desktop.lock);
    desktop.icons.clear();
  }
  const UINT taskbarCreated = RegisterWindowMessage("TaskbarCreated");
  // Sent without the lock, since a window that answers by calling Shell_NotifyIcon needs to take
  // it. Each send finishes before the next window is told.
  for (const HWND window : TopLevelWindows()) SendMessage(window, taskbarCreated, 0, 0);
}

std::vector<MenuEntry> MenuEntries(HMENU menu) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  std::vector<MenuEntry> entries;
  CollectEntries(desktop, menu, 0, entries);
  return entries;
}

void SetDesktopShell(DesktopShell* shell) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.shell = shell;
}

DesktopShell* CurrentDesktopShell() { return ShellOf(TheDesktop()); }

// The shell receives a snapshot of the menu, so later changes such as CheckMenuItem reach it only
// through another call. An unknown menu is passed on as an empty list and still returns true if
// the icon exists.
bool SetNotifyIconMenu(HWND hwnd, UINT id, HMENU menu) {
  Desktop& desktop = TheDesktop();
  DesktopShell* shell = nullptr;
  std::vector<MenuEntry> entries;
  {
    std::lock_guard<std::mutex> hold(desktop.lock);
    const bool present = std::any_of(desktop.icons.begin(), desktop.icons.end(), [&](const NOTIFYICONDATA& icon) {
      return icon.hWnd == hwnd && icon.uID == id;
    });
    if (!present) return false;
    CollectEntries(desktop, menu, 0, entries);
    shell = desktop.shell;
  }
  if (shell != nullptr) shell->NotifyIconMenu(hwnd, id, entries);
  return true;
}

// Registering a handle again replaces its file name; the path is stored without being opened or
// checked.
void RegisterIconFile(HICON icon, const std::string& pngFile) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  desktop.iconFiles[icon] = pngFile;
}

std::string IconFile(HICON icon) {
  Desktop& desktop = TheDesktop();
  std::lock_guard<std::mutex> hold(desktop.lock);
  const auto found = desktop.iconFiles.find(icon);
  return found == desktop.iconFiles.end() ? std::string() : found->second;
}

}  // namespace platform
