// Pointer routing: the deepest visible child under the pointer (in whichever process owns it), the capture that a
// pressed button keeps, and what windows learn about children and parents that live in another process.
#include "platform/pointer_routing.h"

#include <algorithm>

#include "platform/gdi_canvas.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/window_handles.h"
#include "platform/window_table.h"

namespace platform::detail {

namespace {

// Bounds every walk up or down the tree, so that a parent loop cannot spin.
constexpr int kMaxDepth = 64;
// The button state bits of a pointer message's wParam; on a button-up they tell which buttons are
// still held.
constexpr WPARAM kButtonBits = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;

// The second press of a double click arrives as a DBLCLK message in place of a DOWN, so it has to
// take the capture as well.
constexpr UINT kButtonDowns[] = {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN,
                                 WM_RBUTTONDBLCLK, WM_MBUTTONDOWN, WM_MBUTTONDBLCLK};
constexpr UINT kButtonUps[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};

template <size_t N>
bool OneOf(const UINT (&list)[N], UINT message) {
  return std::find(std::begin(list), std::end(list), message) != std::end(list);
}

// The right and bottom edges lie outside: with x 10 and width 5 the columns 10 to 14 count and 15
// does not, so a point on the border of two adjoining children belongs to one of them only.
bool Contains(int32_t x, int32_t y, int32_t width, int32_t height, POINT p) {
  return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
}

// The window under p (in root's client coordinates) and that window's client origin in root's coordinates.
struct Hit {
  HWND target = 0;
  POINT origin;
};

// Descends from root through visible children containing the point, the most recently made sibling first. A
// child of another process ends the descent: its own process looks further when the message reaches it.
Hit HitTestLocked(WindowTable& table, HWND root, POINT p) {
  // The descent keeps target and origin in step: origin grows by each chosen child's place, so p
  // minus origin is always the point in target's own client area.
  Hit hit;
  hit.target = root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    // A window of another process has no record here, so this ends the descent once such a child
    // was chosen.
    auto record = FindLocked(table, hit.target);
    if (!record) break;
    const POINT local{p.x - hit.origin.x, p.y - hit.origin.y};
    bool found = false;
    // Children of other processes are tried before this process's own, whatever the order they
    // were made in; AddLayersLocked matches that by listing them after the own ones.
    auto foreign = table.foreignChildren.find(hit.target);
    if (foreign != table.foreignChildren.end()) {
      for (auto it = foreign->second.rbegin(); it != foreign->second.rend() && !found; ++it) {
        if (!it->visible || !Contains(it->x, it->y, it->width, it->height, local)) continue;
        hit.target = it->handle;
        hit.origin = POINT{hit.origin.x + it->x, hit.origin.y + it->y};
        found = true;
      }
      if (found) break;
    }
    for (auto it = record->children.rbegin(); it != record->children.rend() && !found; ++it) {
      auto child = FindLocked(table, *it);
      if (!child || (child->style & WS_VISIBLE) == 0 ||
          !Contains(child->x, child->y, child->width, child->height, local)) {
        continue;
      }
      hit.target = child->handle;
      hit.origin = POINT{hit.origin.x + child->x, hit.origin.y + child->y};
      found = true;
    }
    // No visible child holds the point, so the window reached so far is the answer; without
    // children that is root itself.
    if (!found) break;
  }
  return hit;
}

// Rectangles that do not meet give an empty one, never a negative size: 0..100 and 110..130 would
// give 110..100, which becomes 110..110.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT both{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (both.right < both.left) both.right = both.left;
  if (both.bottom < both.top) both.bottom = both.top;
  return both;
}

// The far edges are added with saturation, so that a huge place or size cannot wrap round to the
// left of or above the origin.
RECT Placed(POINT origin, int32_t width, int32_t height) {
  return RECT{origin.x, origin.y, SaturatedAdd(origin.x, width), SaturatedAdd(origin.y, height)};
}

// Lists a parent before what lies inside it and earlier siblings before later ones, the reverse of
// the order in which HitTestLocked looks. Each level hands its clipped rectangle down as the next
// clip. The caller holds the table's mutex.
void AddLayersLocked(WindowTable& table, const WindowRecord& parent, POINT origin, const RECT& clip, int depth,
                     std::vector<DescendantLayer>* layers) {
  if (depth >= kMaxDepth) return;
  for (HWND handle : parent.children) {
    auto child = FindLocked(table, handle);
    // Skipping a hidden child skips its whole subtree, even descendants that have WS_VISIBLE
    // themselves. Once the layer limit is reached, the remaining windows are left out.
    if (!child || (child->style & WS_VISIBLE) == 0 || layers->size() >= kMaxDescendantLayers) continue;
    const POINT at{SaturatedAdd(origin.x, child->x), SaturatedAdd(origin.y, child->y)};
    const RECT inside = Intersect(clip, Placed(at, child->width, child->height));
    // A child with nothing inside the clip needs no descent, as its descendants are clipped to the
    // same empty area. With a clip of 0..100, a child at 80 of width 50 keeps 80..100; a
    // grandchild at 30 in it starts at 110 and is dropped.
    if (inside.right <= inside.left || inside.bottom <= inside.top) continue;
    layers->push_back(DescendantLayer{handle, at, inside});
    AddLayersLocked(table, *child, at, inside, depth + 1, layers);
  }
  auto foreign = table.foreignChildren.find(parent.handle);
  if (foreign == table.foreignChildren.end()) return;
  // Only the child itself is listed: what lies inside it is known to its own process, so there is
  // no recursion here.
  for (const ForeignChild& child : foreign->second) {
    if (!child.visible || layers->size() >= kMaxDescendantLayers) continue;
    const POINT at{SaturatedAdd(origin.x, child.x), SaturatedAdd(origin.y, child.y)};
    const RECT inside = Intersect(clip, Placed(at, child.width, child.height));
    if (inside.right > inside.left && inside.bottom > inside.top) layers->push_back(DescendantLayer{child.handle, at, inside});
  }
}

// Searches every parent's list and sets *parent only on a hit. The pointer goes into the list's
// vector, so it holds only until that list changes, and only under the lock.
const ForeignChild* FindForeignChildLocked(WindowTable& table, HWND child, HWND* parent) {
  for (const auto& [owner, children] : table.foreignChildren) {
    for (const ForeignChild& entry : children) {
      if (entry.handle != child) continue;
      *parent = owner;
      return &entry;
    }
  }
  return nullptr;
}

// The client origin of target in root's client coordinates; false when target is not root or inside it (or has
// gone).
bool OriginInLocked(WindowTable& table, HWND root, HWND target, POINT* origin) {
  // Climbs from target to root, adding each window's place in its parent. A target at (10, 5) in a
  // window at (100, 50) of root gives (110, 55).
  POINT sum;
  HWND at = target;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (at == root) {
      *origin = sum;
      return true;
    }
    // A window of this process knows its parent and place from its record; the walk ends in
    // failure if the chain runs out before it meets root.
    if (auto record = FindLocked(table, at)) {
      sum = POINT{sum.x + record->x, sum.y + record->y};
      at = record->parent;
      continue;
    }
    HWND parent = 0;
    // A handle without a record may be a child of another process, whose place is known only from
    // the notices it sent.
    const ForeignChild* entry = FindForeignChildLocked(table, at, &parent);
    if (entry == nullptr) return false;
    sum = POINT{sum.x + entry->x, sum.y + entry->y};
    at = parent;
  }
  return false;
}

// Finds the entry of child under parent, or adds one when make is set. Null means not found, no
// route to the child, or no room. The pointer is good only until the parent's list next changes.
ForeignChild* ForeignEntryLocked(WindowTable& table, HWND parent, HWND child, bool make) {
  auto found = table.foreignChildren.find(parent);
  if (found != table.foreignChildren.end()) {
    for (ForeignChild& entry : found->second) {
      if (entry.handle == child) return &entry;
    }
  }
  // A child is kept only while its process can be reached: its place goes with its route.
  if (!make || table.routes.count(child) == 0) return nullptr;
  // This may create an empty list, but an empty list is below the limit and is filled at once, so
  // no parent stays in the map without children.
  std::vector<ForeignChild>& children = table.foreignChildren[parent];
  // With the limit of 16, the seventeenth child is refused; the ones already listed keep working
  // and can still be updated.
  if (children.size() >= kMaxForeignChildren) {
    // One line for a burst of refusals: a peer may announce children without end.
    if (table.foreignRefusals[parent]++ == 0) {
      PlatformLog("window " + std::to_string(parent) + " has " + std::to_string(kMaxForeignChildren) +
                  " children of other processes; child " + std::to_string(child) +
                  " and any further ones are not reached by the pointer");
    }
    return nullptr;
  }
  children.push_back(ForeignChild{child});
  return &children.back();
}

// Takes the child off the parent's list and keeps the tables that depend on it in step: the empty
// list, the capture and the count of refusals.
void DropForeignChildLocked(WindowTable& table, HWND parent, HWND child) {
  auto found = table.foreignChildren.find(parent);
  if (found == table.foreignChildren.end()) return;
  auto& children = found->second;
  children.erase(std::remove_if(children.begin(), children.end(),
                                [child](const ForeignChild& entry) { return entry.handle == child; }),
                 children.end());
  if (children.empty()) table.foreignChildren.erase(found);
  // A capture left on the lost child would keep sending it the pointer's messages.
  if (table.capture.target == child) table.capture = PointerCapture{};
  // There is room again: the next refusal starts a burst of its own, with its line.
  const auto refused = table.foreignRefusals.find(parent);
  // The count gathered since the first refusal is reported once here, so a burst costs two lines
  // however long it is.
  if (refused != table.foreignRefusals.end()) {
    PlatformLog("window " + std::to_string(parent) + " refused " + std::to_string(refused->second) +
                " children of other processes while it had no room");
    table.foreignRefusals.erase(refused);
  }
}

}  // namespace

// Expects msg addressed to the root window with the point in root's client coordinates, and
// rewrites both for the window that gets it. With a child at (100, 50) and a grandchild at (10, 5)
// in it, the point (115, 60) reaches the grandchild as (5, 5).
bool RoutePointerLocked(WindowTable& table, MSG& msg) {
  if (!IsPointerMessage(msg.message)) return true;
  const HWND root = msg.hwnd;
  const POINT p{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
  Hit hit;
  bool captured = false;
  if (table.capture.root == root && table.capture.target != 0) {
    // The origin is worked out anew for every message, so a captured window that moves during a
    // drag still gets right coordinates. The point is not tested against its bounds: it may lie
    // well outside.
    captured = OriginInLocked(table, root, table.capture.target, &hit.origin);
    if (captured) {
      hit.target = table.capture.target;
    } else {
      table.capture = PointerCapture{};  // the window that held it went away
    }
  }
  if (!captured) hit = HitTestLocked(table, root, p);
  // During a capture hit.target is the capturing window, so pressing a second button leaves the
  // capture where it is.
  if (OneOf(kButtonDowns, msg.message)) {
    table.capture = PointerCapture{root, hit.target};
  } else if (OneOf(kButtonUps, msg.message) && (msg.wParam & kButtonBits) == 0 && table.capture.root == root) {
    table.capture = PointerCapture{};
  }
  msg.hwnd = hit.target;
  // Each coordinate keeps its low 16 bits, and reading them back as signed restores negative ones:
  // x 10 with origin 30 gives -20, as happens when a drag leaves the window to the left.
  msg.lParam = MAKELPARAM(static_cast<uint32_t>(p.x - hit.origin.x), static_cast<uint32_t>(p.y - hit.origin.y));
  return true;
}

// True means the notice is used up here and goes no further; false lets the message take its
// normal way. The caller holds the table's mutex.
bool TakeForeignNoticeLocked(WindowTable& table, const MSG& msg) {
  auto record = FindLocked(table, msg.hwnd);
  if (!record) return false;  // on its way to another process
  // Holds a window for the notices between processes only; in WM_PARENTNOTIFY the low word of
  // wParam is the event and the child is in lParam.
  const HWND other = static_cast<HWND>(msg.wParam);
  switch (msg.message) {
    case WM_PARENTNOTIFY: {
      const HWND child = static_cast<HWND>(msg.lParam);
      // Windows of this process have records of their own; listing one here too would give it two
      // places in the tree.
      if (child <= 1 || IsHandleOfThisProcess(child)) return false;
      if (LOWORD(msg.wParam) == WM_CREATE) ForeignEntryLocked(table, msg.hwnd, child, true);
      if (LOWORD(msg.wParam) == WM_DESTROY) DropForeignChildLocked(table, msg.hwnd, child);
      return false;  // the window's procedure hears of it too
    }
    case kChildPlacedMessage:
    case kChildSizedMessage:
    case kChildShownMessage: {
      if (other <= 1 || IsHandleOfThisProcess(other)) return true;
      // The entry is made if it is missing, so these notices work in any order and also without an
      // earlier WM_PARENTNOTIFY.
      ForeignChild* entry = ForeignEntryLocked(table, msg.hwnd, other, true);
      // A refused child's notice is still used up, so the window's procedure does not see it.
      if (entry == nullptr) return true;
      if (msg.message == kChildPlacedMessage) {
        // The place is read as signed, since a child may start left of or above its parent's
        // client area; the size below is read as unsigned, 0 to 65535.
        entry->x = GET_X_LPARAM(msg.lParam);
        entry->y = GET_Y_LPARAM(msg.lParam);
      } else if (msg.message == kChildSizedMessage) {
        entry->width = LOWORD(static_cast<uintptr_t>(msg.lParam));
        entry->height = HIWORD(static_cast<uintptr_t>(msg.lParam));
      } else {
        entry->visible = msg.lParam != 0;
      }
      return true;
    }
    case kParentOriginMessage:
      // Only the window's own parent says where it is.
      if (other != 0 && record->parent == other && !IsHandleOfThisProcess(other)) {
        // Kept under the parent's handle, so all windows of this process inside that parent share
        // one origin.
        table.foreignParentOrigins[other] = POINT{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
      }
      return true;
    default: return false;
  }
}

// For a window that goes away: drops the capture it took part in, as root or as target, and what
// was kept about its children of other processes.
void ForgetPointerTargetLocked(WindowTable& table, HWND hwnd) {
  if (table.capture.root == hwnd || table.capture.target == hwnd) table.capture = PointerCapture{};
  table.foreignChildren.erase(hwnd);
  table.foreignRefusals.erase(hwnd);
}

void ForgetForeignChildLocked(WindowTable& table, HWND child) {
  // The parents are collected first because DropForeignChildLocked may erase a map entry, which
  // would break a loop still running over that map.
  std::vector<HWND> parents;
  for (const auto& [parent, children] : table.foreignChildren) {
    for (const ForeignChild& entry : children) {
      if (entry.handle == child) parents.push_back(parent);
    }
  }
  for (HWND parent : parents) DropForeignChildLocked(table, parent, child);
  // The drop clears the capture only for a parent that has a list, so a child found in none is
  // covered here.
  if (table.capture.target == child) table.capture = PointerCapture{};
}

// Sends the window's whole place, size and visibility each time, so the parent's process needs no
// earlier state. Does nothing when the parent belongs to this process or there is none.
void TellForeignParent(HWND hwnd) {
  HWND parent = 0;
  ForeignChild place;
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    if (!record || record->parent == 0 || IsHandleOfThisProcess(record->parent)) return;
    parent = record->parent;
    // The values are copied under the lock and posted after it is released, so the table's mutex
    // is not held during PostMessage.
    place = ForeignChild{hwnd, record->x, record->y, record->width, record->height,
                         (record->style & WS_VISIBLE) != 0};
  }
  PostMessage(parent, kChildPlacedMessage, hwnd, MAKELPARAM(static_cast<uint32_t>(place.x), static_cast<uint32_t>(place.y)));
  // Sizes are capped because only 16 bits travel: a width of 70000 would otherwise arrive as 4464.
  PostMessage(parent, kChildSizedMessage, hwnd,
              MAKELPARAM(static_cast<uint32_t>(std::min(place.width, 0xFFFF)),
                         static_cast<uint32_t>(std::min(place.height, 0xFFFF))));
  PostMessage(parent, kChildShownMessage, hwnd, place.visible ? 1 : 0);
}

// Tells every listed child of another process where this window's client area now lies on the
// screen; without that they could not place themselves there.
void TellForeignChildren(HWND hwnd) {
  std::vector<HWND> children;
  POINT origin;
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    auto found = table.foreignChildren.find(hwnd);
    if (!record || found == table.foreignChildren.end()) return;
    // Only the handles are copied, since the list may change as soon as the lock is released.
    for (const ForeignChild& entry : found->second) children.push_back(entry.handle);
    origin = ScreenOriginLocked(table, *record);
  }
  for (HWND child : children) {
    PostMessage(child, kParentOriginMessage, hwnd,
                MAKELPARAM(static_cast<uint32_t>(origin.x), static_cast<uint32_t>(origin.y)));
  }
}

std::vector<DescendantLayer> VisibleDescendants(HWND root) {
  std::vector<DescendantLayer> layers;
  WindowTable& table = Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto record = FindLocked(table, root);
  if (!record) return layers;
  // The clip starts as root's own client area, so all layers are in root's coordinates and none
  // reaches beyond it. Root itself is not in the list.
  AddLayersLocked(table, *record, POINT{0, 0}, RECT{0, 0, record->width, record->height}, 0, &layers);
  return layers;
}

// The same notice as TellForeignChildren sends, for one child; it is sent only if the child is
// listed under this very window.
void TellForeignChild(HWND hwnd, HWND child) {
  POINT origin;
  {
    WindowTable& table = Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto record = FindLocked(table, hwnd);
    HWND parent = 0;
    if (!record || FindForeignChildLocked(table, child, &parent) == nullptr || parent != hwnd) return;
    origin = ScreenOriginLocked(table, *record);
  }
  PostMessage(child, kParentOriginMessage, hwnd,
              MAKELPARAM(static_cast<uint32_t>(origin.x), static_cast<uint32_t>(origin.y)));
}

}  // namespace platform::detail
