// Windows: classes, procedures, child windows with size and position, rectangles, user data and repainting.
#include "platform/window.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/message_queue.h"
#include "platform/pointer_routing.h"
#include "platform/surface.h"
#include "platform/window_handles.h"
#include "platform/window_table.h"

namespace platform {

namespace detail {

// The table is made on first use and shared by the whole process. Functions whose names end in
// Locked expect the caller to hold its mutex, which is not recursive. A queue's mutex is taken
// inside it, not the other way round. Windows' procedures run from SendMessage, which is called
// only after the table lock is released, because a procedure may call straight back into functions
// that take it.
WindowTable& Windows() {
  static WindowTable table;
  return table;
}

// A window whose destruction has begun counts as absent here although its record is still in the
// map. Lookups made from its WM_DESTROY handler through this function therefore fail;
// FindUntilGoneLocked is the exception for the window's longs.
std::shared_ptr<WindowRecord> FindLocked(WindowTable& table, HWND hwnd) {
  auto found = table.windows.find(hwnd);
  if (found == table.windows.end() || found->second->destroying) return nullptr;
  return found->second;
}

namespace {

// Takes the queue's mutex while the table's is held. UpdateWakeLocked has to run before the queue
// is unlocked, so that its wake state matches the shortened lists.
void DropFromQueueLocked(MessageQueue& queue, HWND hwnd) {
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
                                    [hwnd](const MSG& msg) { return msg.hwnd == hwnd; }),
                     queue.posted.end());
  queue.paint.erase(std::remove(queue.paint.begin(), queue.paint.end(), hwnd), queue.paint.end());
  queue.UpdateWakeLocked();
}

}  // namespace

// Unlinks the record from everything that names its handle: the parent's child list, the children,
// the queue, the pointer routing and the map. The caller's shared pointer must outlive the call,
// since the map's own reference goes here.
void EraseWindowLocked(WindowTable& table, const std::shared_ptr<WindowRecord>& record) {
  auto parent = table.windows.find(record->parent);
  if (parent != table.windows.end()) {
    auto& siblings = parent->second->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), record->handle), siblings.end());
  }
  // Children still in the table become parentless rather than pointing at a dead handle. This
  // happens to children of another thread, which DestroyWindow cannot destroy from here.
  for (HWND child : record->children) {
    auto found = table.windows.find(child);
    if (found != table.windows.end()) found->second->parent = 0;
  }
  if (record->queue) DropFromQueueLocked(*record->queue, record->handle);
  ForgetPointerTargetLocked(table, record->handle);
  // The handle is given back only if the map really held it. A second erase of the same record
  // would otherwise lower the live count of its handle block twice, and a block whose count
  // reaches zero can leave the ledger.
  if (table.windows.erase(record->handle) != 0) ReleaseWindowHandle(record->handle);
  // The origin reported by a parent in another process is shared by all windows under it, so it is
  // dropped only when the last of them has gone. The record itself is already out of the map by
  // now and does not count.
  if (record->parent != 0 && !IsHandleOfThisProcess(record->parent) &&
      std::none_of(table.windows.begin(), table.windows.end(),
                   [&](const auto& entry) { return entry.second->parent == record->parent; })) {
    table.foreignParentOrigins.erase(record->parent);
  }
}

// Removes every window of one queue without sending any message, including windows whose
// destruction had already begun.
void ForgetWindowsOfQueue(MessageQueue* queue) {
  std::vector<std::shared_ptr<WindowRecord>> gone;  // released unlocked
  WindowTable& table = Windows();
  {
    std::lock_guard<std::mutex> lock(table.mutex);
    // Records are collected first because EraseWindowLocked removes entries from the very map this
    // loop walks.
    for (const auto& [handle, record] : table.windows) {
      if (record->queue.get() == queue) gone.push_back(record);
    }
    for (const auto& record : gone) EraseWindowLocked(table, record);
  }
  for (const auto& record : gone) NotifyWindowGone(record->handle);
}

// The walk is bounded by the number of windows, so a parent loop (which SetWindowPos cannot make, but a damaged
// caller could try) cannot spin.
POINT ScreenOriginLocked(WindowTable& table, const WindowRecord& record) {
  // Adds up the offsets from the window to its outermost parent. A child at (10, 20) in a
  // parentless window at (100, 50) gives (110, 70).
  POINT origin{record.x, record.y};
  HWND parent = record.parent;
  for (size_t steps = 0; parent != 0 && steps < table.windows.size(); ++steps) {
    // Looks in the map directly instead of through FindLocked, so a parent being destroyed still
    // contributes its offset while its children are going.
    auto found = table.windows.find(parent);
    if (found == table.windows.end()) break;
    origin.x += found->second->x;
    origin.y += found->second->y;
    parent = found->second->parent;
  }
  // When the walk stops at a handle the table does not hold, that handle may be a parent in
  // another process. Its last reported origin is then added; without a report the sum stands as if
  // it were at (0, 0).
  auto foreign = table.foreignParentOrigins.find(parent);
  if (parent != 0 && foreign != table.foreignParentOrigins.end()) {
    origin.x += foreign->second.x;
    origin.y += foreign->second.y;
  }
  return origin;
}

}  // namespace detail

using detail::FindLocked;
using detail::ScreenOriginLocked;
using detail::WindowRecord;
using detail::WindowTable;

namespace {

bool SameNameNoCase(const std::string& a, const std::string& b) {
  // The size check must come first, as std::equal reads as many characters from b as a has. The
  // casts are needed because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Answers a shared pointer, so the class stays valid for a caller that keeps it after unlocking.
// At most one class can match, since RegisterClassEx refuses a name that differs only in case.
std::shared_ptr<const detail::WindowClassRecord> FindClassLocked(WindowTable& table, const std::string& name) {
  for (const auto& windowClass : table.classes) {
    if (SameNameNoCase(windowClass->name, name)) return windowClass;
  }
  return nullptr;
}

// Locks the table itself, so it must not be called with the table's mutex held.
std::shared_ptr<WindowRecord> Find(HWND hwnd) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  return FindLocked(table, hwnd);
}

// Keeps one bounding rectangle per window, not a list of areas. With (0, 0, 10, 10) pending,
// adding (50, 50, 60, 60) leaves (0, 0, 60, 60), which also covers the untouched space between
// them.
void MarkUpdateLocked(WindowRecord& record, const RECT* rect, bool erase) {
  RECT area{0, 0, record.width, record.height};
  if (rect != nullptr) {
    area.left = std::max(area.left, rect->left);
    area.top = std::max(area.top, rect->top);
    area.right = std::min(area.right, rect->right);
    area.bottom = std::min(area.bottom, rect->bottom);
  }
  // An area wholly outside the client area, or a window of zero width or height, leaves everything
  // as it was, including the erase flag.
  if (area.right <= area.left || area.bottom <= area.top) return;
  if (record.updatePending) {
    record.update.left = std::min(record.update.left, area.left);
    record.update.top = std::min(record.update.top, area.top);
    record.update.right = std::max(record.update.right, area.right);
    record.update.bottom = std::max(record.update.bottom, area.bottom);
  } else {
    record.update = area;
    record.updatePending = true;
  }
  // A request to erase sticks until the window is validated; a later invalidation without erase
  // does not cancel it.
  record.erasePending = record.erasePending || erase;
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(record.queue->mutex);
    auto& paint = record.queue->paint;
    // A window stands in the paint list at most once, however often it is invalidated, and only a
    // new entry wakes the thread.
    if (std::find(paint.begin(), paint.end(), record.handle) == paint.end()) {
      paint.push_back(record.handle);
      record.queue->UpdateWakeLocked();
      added = true;
    }
  }
  // Notifies after the queue's mutex is released, so the woken thread does not at once block on
  // it.
  if (added) record.queue->changed.notify_all();
}

int32_t ClampSize(int value) { return value < 0 ? 0 : value; }

}  // namespace

ATOM RegisterClassEx(const WNDCLASSEX& windowClass) {
  if (windowClass.lpszClassName.empty() || windowClass.lpfnWndProc == nullptr) return 0;
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  // 0 is the answer for failure, so a counter standing at 0 ends registration instead of handing
  // out 0 as an atom.
  if (FindClassLocked(table, windowClass.lpszClassName) || table.nextAtom == 0) return 0;
  auto record = std::make_shared<detail::WindowClassRecord>();
  record->name = windowClass.lpszClassName;
  record->style = windowClass.style;
  record->proc = windowClass.lpfnWndProc;
  record->background = windowClass.hbrBackground;
  record->atom = table.nextAtom++;
  table.classes.push_back(record);
  return record->atom;
}

bool UnregisterClass(const std::string& className) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = std::find_if(table.classes.begin(), table.classes.end(),
                            [&](const auto& windowClass) { return SameNameNoCase(windowClass->name, className); });
  if (found == table.classes.end()) return false;
  // A class still in use by a window stays, as windows of it would lose their default procedure.
  for (const auto& [handle, record] : table.windows) {
    // Compares the class record itself, not its name. A window being destroyed still holds its
    // class until it leaves the table.
    if (record->windowClass == *found) return false;
  }
  table.classes.erase(found);
  return true;
}

bool GetClassInfoEx(const std::string& className, WNDCLASSEX* windowClass) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = FindClassLocked(table, className);
  // On failure the caller's structure is left untouched.
  if (!found || windowClass == nullptr) return false;
  windowClass->style = found->style;
  windowClass->lpfnWndProc = found->proc;
  windowClass->lpszClassName = found->name;
  windowClass->hbrBackground = found->background;
  return true;
}

// Works in three stages: check class and parent under the lock, reserve a handle without it, then
// lock again to enter the record. Only after that do messages go out, when the window can already
// be found by its handle.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int x, int y, int width, int height, HWND parent, LONG_PTR id, void* createParam) {
  auto record = std::make_shared<WindowRecord>();
  // The queue ties the window to the calling thread; DestroyWindow compares it to refuse other
  // threads.
  record->queue = detail::CurrentQueue();
  {
    WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    record->windowClass = FindClassLocked(table, className);
    if (!record->windowClass) return 0;
    // A parent missing from the table is refused only if its handle was reserved by this process,
    // which means the window is gone or going. Any other handle is taken as one of another
    // process.
    if (parent != 0 && !FindLocked(table, parent) && IsHandleOfThisProcess(parent)) return 0;
  }
  // Done without the table lock because reserving a block can read and write the counter and
  // ledger files.
  HWND handle = AllocateWindowHandle();
  if (handle == 0) return 0;
  record->handle = handle;
  record->proc = record->windowClass->proc;
  record->style = style;
  record->exStyle = exStyle;
  record->parent = parent;
  record->x = x;
  record->y = y;
  record->width = ClampSize(width);
  record->height = ClampSize(height);
  record->id = id;
  record->title = windowName;
  {
    WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The parent may have gone while the handle was reserved.
    if (parent != 0 && IsHandleOfThisProcess(parent)) {
      auto parentRecord = FindLocked(table, parent);
      if (!parentRecord) return 0;
      // The child list is what DestroyWindow follows. A parent in another process has no record
      // here, so there is nothing to link.
      parentRecord->children.push_back(handle);
    }
    table.windows[handle] = record;
  }
  CREATESTRUCT create;
  create.lpCreateParams = createParam;
  create.hwndParent = parent;
  // Position and size come from the record, so the procedure sees clamped values: a requested
  // width of -5 arrives as cx 0.
  create.x = record->x;
  create.y = record->y;
  create.cx = record->width;
  create.cy = record->height;
  create.style = style;
  create.exStyle = exStyle;
  // Both strings point into data held by the record and its class, which this function's shared
  // pointer keeps alive during WM_CREATE.
  create.lpszName = record->title.c_str();
  create.lpszClass = record->windowClass->name.c_str();
  // A refused creation goes through DestroyWindow, so the procedure still receives WM_DESTROY and
  // WM_NCDESTROY and can free what it set up.
  if (SendMessage(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return 0;
  }
  if (!IsWindow(handle)) return 0;  // the procedure destroyed it itself
  // Reads the record again rather than the arguments, so a size the procedure set during WM_CREATE
  // is the one reported.
  SendMessage(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(record->width, record->height));
  // A parent in another process cannot look into this process's windows: it learns of its new child the way
  // Windows tells parents, through its route (the client whose window the engine draws into reads the child's
  // surface by this handle).
  if ((style & WS_CHILD) != 0 && parent != 0 && !IsHandleOfThisProcess(parent)) {
    // Its place first, so that the pointer can find it as soon as the parent knows of it.
    detail::TellForeignParent(handle);
    PostMessage(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<uint32_t>(id)),
                static_cast<LPARAM>(handle));
  }
  if ((style & WS_VISIBLE) != 0) InvalidateRect(handle, nullptr, true);
  return handle;
}

// Marks the window as going, sends its last messages unlocked, and only then erases the record.
// The local shared pointer keeps the record usable throughout.
bool DestroyWindow(HWND hwnd) {
  HWND foreignParent = 0;
  std::shared_ptr<WindowRecord> record;
  std::vector<HWND> children;
  {
    WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    record = FindLocked(table, hwnd);
    // A repeated call from within WM_DESTROY also ends here, because FindLocked no longer finds
    // the window.
    if (!record || record->queue != detail::CurrentQueue()) return false;
    // A parent of another process stops sending the pointer here before the window goes.
    if ((record->style & WS_CHILD) != 0 && record->parent != 0 && !IsHandleOfThisProcess(record->parent)) {
      foreignParent = record->parent;
    }
    record->destroying = true;  // from here posts fail and nothing can destroy it twice
    // A copy is needed because each child's destruction removes it from the record's own list. No
    // child can be added meanwhile: CreateWindowEx refuses a parent that is being destroyed.
    children = record->children;
  }
  if (foreignParent != 0) {
    PostMessage(foreignParent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<uint32_t>(record->id)),
                static_cast<LPARAM>(hwnd));
  }
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  // Answers false for a child of another thread; that child lives on and loses its parent in
  // EraseWindowLocked.
  for (HWND child : children) DestroyWindow(child);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  {
    WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    detail::EraseWindowLocked(table, record);
  }
  NotifyWindowGone(hwnd);
  return true;
}

bool IsWindow(HWND hwnd) {
  if (hwnd == 0) return false;
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (FindLocked(table, hwnd)) return true;
  // A route alone does not make a handle of this process a window; once its record is gone or
  // going, the answer is false.
  return table.routes.count(hwnd) != 0 && !IsHandleOfThisProcess(hwnd);
}

HWND GetParent(HWND hwnd) {
  auto record = Find(hwnd);
  return record ? record->parent : 0;
}

uint32_t GetWindowThreadId(HWND hwnd) {
  auto record = Find(hwnd);
  return record ? record->queue->ThreadId() : 0;
}

// Changes the record under the lock and notes what changed, then sends the messages from copied
// values after unlocking.
bool SetWindowPos(HWND hwnd, HWND /*insertAfter: windows here do not overlap in a z-order*/, int x, int y, int cx,
                  int cy, UINT flags) {
  bool resized = false;
  bool moved = false;
  bool shown = false;
  int32_t width = 0;
  int32_t height = 0;
  POINT position;
  {
    WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    if (!record) return false;
    // Setting the same position again counts as no move, so no WM_MOVE follows. The size below is
    // treated alike, compared after clamping: -5 for a width of 0 is no change.
    if ((flags & SWP_NOMOVE) == 0 && (record->x != x || record->y != y)) {
      record->x = x;
      record->y = y;
      moved = true;
    }
    if ((flags & SWP_NOSIZE) == 0 && (record->width != ClampSize(cx) || record->height != ClampSize(cy))) {
      record->width = ClampSize(cx);
      record->height = ClampSize(cy);
      resized = true;
    }
    if ((flags & SWP_SHOWWINDOW) != 0 && (record->style & WS_VISIBLE) == 0) {
      record->style |= WS_VISIBLE;
      shown = true;
    }
    if ((flags & SWP_HIDEWINDOW) != 0) record->style &= ~WS_VISIBLE;
    width = record->width;
    height = record->height;
    position = {record->x, record->y};
    bool redrawAll = (record->windowClass->style & (CS_HREDRAW | CS_VREDRAW)) != 0;
    // Becoming visible repaints the whole window. A change of size does so only for classes with
    // one of the two bits, and either bit covers both directions. Hidden windows are not marked.
    if ((flags & SWP_NOREDRAW) == 0 && (record->style & WS_VISIBLE) != 0 && ((resized && redrawAll) || shown)) {
      MarkUpdateLocked(*record, nullptr, true);
    }
  }
  // Runs after unlocking and before the messages below, so the parent's process is told before
  // this window's handlers run.
  if (moved || resized || shown || (flags & SWP_HIDEWINDOW) != 0) detail::TellForeignParent(hwnd);
  // The casts keep the bit pattern of negative coordinates: -1 becomes 0xFFFFFFFF, whose low word
  // is 0xFFFF.
  if (moved) SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<uint32_t>(position.x), static_cast<uint32_t>(position.y)));
  if (resized) SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool ShowWindow(HWND hwnd, int command) {
  bool wasVisible = IsWindowVisible(hwnd);
  bool show = command != SW_HIDE;
  // Without a change of visibility nothing is sent, not even WM_SHOWWINDOW. Every command other
  // than SW_HIDE counts as showing.
  if (show == wasVisible) return wasVisible;
  // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE.
  SetWindowPos(hwnd, 0, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  SendMessage(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
  return wasVisible;
}

bool IsWindowVisible(HWND hwnd) {
  auto record = Find(hwnd);
  // Looks at the window's own bit only; a visible child of a hidden parent still answers true.
  return record && (record->style & WS_VISIBLE) != 0;
}

bool GetClientRect(HWND hwnd, RECT* rect) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  if (!record || rect == nullptr) return false;
  *rect = RECT{0, 0, record->width, record->height};
  return true;
}

bool GetWindowRect(HWND hwnd, RECT* rect) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  if (!record || rect == nullptr) return false;
  // There is no frame around the client area, so the same width and height serve both rectangles.
  // An origin of (110, 70) and a size of 200 by 100 give (110, 70, 310, 170).
  POINT origin = ScreenOriginLocked(table, *record);
  *rect = RECT{origin.x, origin.y, origin.x + record->width, origin.y + record->height};
  return true;
}

bool ClientToScreen(HWND hwnd, POINT* point) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  if (!record || point == nullptr) return false;
  // With the origin at (110, 70), the client point (5, 5) becomes (115, 75); ScreenToClient
  // subtracts the same origin to undo it.
  POINT origin = ScreenOriginLocked(table, *record);
  point->x += origin.x;
  point->y += origin.y;
  return true;
}

bool ScreenToClient(HWND hwnd, POINT* point) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  if (!record || point == nullptr) return false;
  POINT origin = ScreenOriginLocked(table, *record);
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}

namespace {

// A window's longs stay readable and writable until its last message: a procedure finds its object through the
// user data in WM_DESTROY and WM_NCDESTROY, and a subclass puts the previous procedure back in WM_NCDESTROY.
std::shared_ptr<WindowRecord> FindUntilGoneLocked(WindowTable& table, HWND hwnd) {
  auto found = table.windows.find(hwnd);
  return found != table.windows.end() ? found->second : nullptr;
}

}  // namespace

LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindUntilGoneLocked(table, hwnd);
  if (!record) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(record->proc);
    case GWLP_USERDATA: return record->userData;
    case GWLP_ID: return record->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(record->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(record->exStyle);
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindUntilGoneLocked(table, hwnd);
  if (!record) return 0;
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      // A window without procedure could answer nothing; refusing keeps the one it has.
      if (value == 0) return 0;
      previous = reinterpret_cast<LONG_PTR>(record->proc);
      record->proc = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_USERDATA: previous = record->userData; record->userData = value; return previous;
    case GWLP_ID: previous = record->id; record->id = value; return previous;
    // Writes the bits and nothing more. Unlike SetWindowPos, changing WS_VISIBLE here neither
    // marks the window for painting nor sends a message nor tells a parent in another process.
    case GWL_STYLE:
      previous = static_cast<LONG_PTR>(record->style);
      record->style = static_cast<uint32_t>(value);
      return previous;
    case GWL_EXSTYLE:
      previous = static_cast<LONG_PTR>(record->exStyle);
      record->exStyle = static_cast<uint32_t>(value);
      return previous;
    default: return 0;
  }
}

LONG_PTR GetClassLongPtr(HWND hwnd, int index) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Uses FindLocked, so unlike the window's longs the class style reads as 0 once destruction has
  // begun.
  auto record = FindLocked(table, hwnd);
  if (!record || index != GCL_STYLE) return 0;
  return static_cast<LONG_PTR>(record->windowClass->style);
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc != nullptr ? proc(hwnd, message, wParam, lParam) : 0;
}

namespace detail {

// Stores the new size at once but posts WM_SIZE instead of sending it, so the caller does not run
// the window's procedure. GetClientRect may therefore show the new size before the message is
// handled.
bool ResizeFromDisplay(HWND hwnd, int width, int height) {
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    if (!record) return false;
    // An unchanged size succeeds without a message; otherwise the answer is whether the message
    // could be posted.
    if (record->width == ClampSize(width) && record->height == ClampSize(height)) return true;
    record->width = ClampSize(width);
    record->height = ClampSize(height);
    if ((record->windowClass->style & (CS_HREDRAW | CS_VREDRAW)) != 0) MarkUpdateLocked(*record, nullptr, true);
  }
  return PostMessage(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(ClampSize(width), ClampSize(height)));
}

void PlaceFromDisplay(HWND hwnd, int x, int y) {
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    // Only a parentless window takes a position from the display, because a child's x and y are
    // relative to its parent.
    if (!record || record->parent != 0 || (record->x == x && record->y == y)) return;
    record->x = x;
    record->y = y;
  }
  // Children in other processes depend on this window's place for their own screen position. The
  // window itself gets no WM_MOVE.
  TellForeignChildren(hwnd);
}

}  // namespace detail

namespace {

// Copies brush and size under the lock and fills after releasing it. The wParam of WM_ERASEBKGND
// carries the device context, and 0 tells the sender that nothing was erased.
LRESULT DefaultErase(HWND hwnd, WPARAM wParam) {
  HBRUSH background = kNoBrush;
  RECT client;
  {
    WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    if (!record) return 0;
    background = record->windowClass->background;
    client = RECT{0, 0, record->width, record->height};
  }
  if (background == kNoBrush) return 0;
  FillRect(static_cast<HDC>(wParam), &client, background);
  return 1;
}

LRESULT DefaultPaint(HWND hwnd) {
  PAINTSTRUCT paint;
  // Draws nothing in between; EndPaint is called only when BeginPaint gave a device context.
  if (BeginPaint(hwnd, &paint) != 0) EndPaint(hwnd, &paint);
  return 0;
}

}  // namespace

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
  switch (message) {
    case WM_NCCREATE: return 1;
    // Takes effect only on the thread that owns the window, as DestroyWindow refuses any other.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: return DefaultPaint(hwnd);
    case WM_ERASEBKGND: return DefaultErase(hwnd, wParam);
    // The 0 matters for WM_CREATE: CreateWindowEx takes only -1 as a refusal, so a procedure that
    // passes the message on lets the window be made.
    default: return 0;
  }
}

bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  if (!record) return false;
  // A rectangle that misses the client area marks nothing, yet the call still answers true.
  MarkUpdateLocked(*record, rect, erase);
  return true;
}

bool ValidateRect(HWND hwnd, const RECT* /*rect*/) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  if (!record) return false;
  // The flags and the queue's paint entry are cleared together under both locks, so the window is
  // not left listed for painting with nothing pending. The old rectangle may stay, as it is read
  // only while updatePending is set.
  record->updatePending = false;
  record->erasePending = false;
  std::lock_guard<std::mutex> queueLock(record->queue->mutex);
  auto& paint = record->queue->paint;
  paint.erase(std::remove(paint.begin(), paint.end(), hwnd), paint.end());
  record->queue->UpdateWakeLocked();
  return true;
}

bool GetUpdateRect(HWND hwnd, RECT* rect) {
  WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, hwnd);
  // Emptied before the checks, so the caller has a defined rectangle on failure too. A null rect
  // is allowed and makes the call a plain question, as UpdateWindow uses it.
  if (rect != nullptr) *rect = RECT{};
  if (!record || !record->updatePending) return false;
  if (rect != nullptr) *rect = record->update;
  return true;
}

bool UpdateWindow(HWND hwnd) {
  if (!Find(hwnd)) return false;
  // Sends WM_PAINT directly instead of waiting for the message loop. Both lookups have released
  // the table lock by then, which the procedure needs for its own calls.
  if (GetUpdateRect(hwnd, nullptr)) SendMessage(hwnd, WM_PAINT, 0, 0);
  return true;
}

}  // namespace platform
