// The few drawing calls windows make: pixels into window surfaces and memory bitmaps, and the record per window
// that tests read.
#include "platform/gdi.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "platform/gdi_canvas.h"
#include "platform/gdi_text.h"
#include "platform/message_queue.h"
#include "platform/surface.h"
#include "platform/window.h"
#include "platform/window_table.h"

namespace platform {

namespace {

// A context's top 32 bits say what it draws into; the low 32 bits name the window or the memory context.
constexpr uint64_t kWindowContext = 1;
// Memory context 5 is thus 0x0000000200000005. The value 0 carries neither tag, which leaves it
// free to mean failure.
constexpr uint64_t kMemoryContext = 2;

// The handle is worked out, not allocated: window 7 gives 0x0000000100000007 on each call. Nested
// paints of a window therefore share one handle, and only WindowPaint::opens tells them apart.
HDC ContextOf(HWND hwnd) { return (kWindowContext << 32) | hwnd; }

// The window a context draws into; 0 for a value that is no window context.
HWND WindowOfContext(HDC hdc) {
  if ((hdc >> 32) != kWindowContext) return 0;
  return static_cast<HWND>(hdc & 0xFFFFFFFFu);
}

// Gives 0 for a window context or a value with no known tag. Memory numbers start at 1, so a
// lookup with that 0 finds nothing.
uint32_t MemoryOfContext(HDC hdc) { return (hdc >> 32) == kMemoryContext ? static_cast<uint32_t>(hdc) : 0; }

// The colours of the stock brushes, WHITE_BRUSH first.
constexpr uint32_t kStockColours[] = {0xFFFFFFFFu, 0xFFC0C0C0u, 0xFF808080u, 0xFF404040u, 0xFF000000u};

// System colour brushes (colour number + 1) that windows here name, with the default scheme's colours.
struct SystemColour {
  int index;
  uint32_t colour;
};
constexpr SystemColour kSystemColours[] = {
    {1, 0xFF000000u}, {4, 0xFFF0F0F0u}, {COLOR_WINDOW, 0xFFFFFFFFu}, {8, 0xFF000000u}, {15, 0xFFF0F0F0u}};

// A window being painted (between BeginPaint or GetDC and their ends): its picture once something is drawn.
struct WindowPaint {
  // BeginPaint and GetDC both add one here, EndPaint and ReleaseDC take one off. The entry goes
  // when the count reaches 0.
  int opens = 0;
  // While false, canvas holds no picture yet, and closing the paint presents nothing.
  bool drawn = false;
  Canvas canvas;
};

struct MemoryDc {
  HBITMAP own = 0;  // the 1 x 1 bitmap it was made with
  // Equals own until SelectObject swaps another bitmap in.
  HBITMAP selected = 0;
};

struct Bitmap {
  Canvas canvas;
  uint32_t selectedInto = 0;  // the memory context holding it, 0 for none
};

// One mutex guards all the maps and counters. It is not recursive, and the functions here let go
// of it before they call window or surface functions.
struct GdiState {
  std::mutex mutex;
  std::unordered_map<HWND, WindowPaint> painting;
  std::unordered_map<uint32_t, MemoryDc> memory;
  std::unordered_map<HBITMAP, Bitmap> bitmaps;
  // Both counters start at 1 because 0 stands for "none" in handles and in selectedInto.
  uint32_t nextMemory = 1;
  HBITMAP nextBitmap = 1;
};

// The local static is built on first use, and the language makes that first use safe across
// threads.
GdiState& State() {
  static GdiState state;
  return state;
}

// Appends to the window's own record under the window table's lock. The false for a window that is
// gone also serves the drawing calls as their check of the handle.
bool Record(HWND hwnd, GdiRecord record) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto window = detail::FindLocked(table, hwnd);
  if (!window) return false;
  // The oldest record goes first, so the queue stays within the limit and holds the latest calls.
  if (window->gdi.size() >= kGdiRecordLimit) window->gdi.pop_front();
  window->gdi.push_back(std::move(record));
  return true;
}

// What the window shows now, at its client size: its last presented frame, black where that does not reach.
Canvas CurrentWindowPicture(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  Canvas canvas(client.right, client.bottom);
  SurfaceReader reader;
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  // When no frame can be read, the canvas stays as it was constructed.
  if (reader.Open(hwnd) && reader.ReadFrame(&pixels, &width, &height, nullptr)) {
    Canvas frame;
    frame.width = width;
    frame.height = height;
    frame.pixels = std::move(pixels);
    // The frame keeps the size it was presented with, which may differ from the client area after
    // a resize. A 100 x 50 frame in a 120 x 60 window fills only the top left part.
    CopyCanvas(canvas, 0, 0, width, height, frame, 0, 0);
  }
  return canvas;
}

void Present(HWND hwnd, const Canvas& canvas) {
  if (canvas.width <= 0 || canvas.height <= 0) return;
  // The last argument is the length of a row in bytes: 100 pixels of 4 bytes make 400.
  PresentWindowSurface(hwnd, canvas.pixels.data(), canvas.width, canvas.height,
                       static_cast<size_t>(canvas.width) * sizeof(uint32_t));
}

void OpenPaint(HWND hwnd) {
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  // The index operator makes the entry on the first open, with drawn false; later opens only raise
  // the count.
  ++state.painting[hwnd].opens;
}

// Ends one open paint of the window; the outermost presents what was drawn.
void ClosePaint(HWND hwnd) {
  // The picture is moved out here so that Present runs after the mutex is released.
  Canvas drawn;
  {
    GdiState& state = State();
    std::lock_guard<std::mutex> hold(state.mutex);
    auto found = state.painting.find(hwnd);
    if (found == state.painting.end()) return;
    // With GetDC called between BeginPaint and EndPaint the count is 2; ReleaseDC brings it to 1
    // and returns here, and EndPaint brings it to 0 and goes on to present.
    if (--found->second.opens > 0) return;
    const bool present = found->second.drawn;
    if (present) drawn = std::move(found->second.canvas);
    state.painting.erase(found);
    if (!present) return;
  }
  Present(hwnd, drawn);
}

// Draws into a window: into the open paint's picture, or straight onto the window when none is open.
bool DrawIntoWindow(HWND hwnd, const std::function<void(Canvas&)>& draw) {
  if (!IsWindow(hwnd)) return false;
  GdiState& state = State();
  // The work takes two locked steps, because reading the window's present picture goes through
  // window and surface calls that must not run under the state mutex. The first step only finds
  // out whether that picture is needed.
  bool needPicture = true;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    auto found = state.painting.find(hwnd);
    needPicture = found == state.painting.end() || !found->second.drawn;
  }
  Canvas picture = needPicture ? CurrentWindowPicture(hwnd) : Canvas();
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    auto found = state.painting.find(hwnd);
    if (found != state.painting.end()) {
      // Looked at again because the mutex was free in between. If another thread's draw has filled
      // the canvas meanwhile, its pixels stay and the picture read here is dropped.
      if (!found->second.drawn) {
        found->second.canvas = std::move(picture);
        found->second.drawn = true;
      }
      // The callback runs with the state mutex held, so it must touch only the canvas. Calling a
      // function that locks the state again would deadlock.
      draw(found->second.canvas);
      return true;
    }
  }
  // With no paint open, each call reads the whole window, changes it and presents it at once.
  // Several draws cost less inside one paint.
  draw(picture);
  Present(hwnd, picture);
  return true;
}

// The bitmap selected into a memory context. State lock held.
Bitmap* SelectedLocked(GdiState& state, uint32_t memory) {
  auto context = state.memory.find(memory);
  if (context == state.memory.end()) return nullptr;
  // The pointer handed back leads into the map, so it may be used only while the caller keeps the
  // lock.
  auto bitmap = state.bitmaps.find(context->second.selected);
  return bitmap != state.bitmaps.end() ? &bitmap->second : nullptr;
}

// Sends a draw to its target by the tag of the context: windows go through DrawIntoWindow, memory
// contexts draw straight into their selected bitmap under the state lock. False means that nothing
// was drawn.
bool DrawInto(HDC hdc, const std::function<void(Canvas&)>& draw) {
  const HWND hwnd = WindowOfContext(hdc);
  if (hwnd != 0) return DrawIntoWindow(hwnd, draw);
  const uint32_t memory = MemoryOfContext(hdc);
  if (memory == 0) return false;
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  Bitmap* bitmap = SelectedLocked(state, memory);
  if (bitmap == nullptr) return false;
  draw(bitmap->canvas);
  return true;
}

// What a context shows now, for copying from it; false for a bad context.
bool PictureOf(HDC hdc, Canvas* picture) {
  GdiState& state = State();
  const HWND hwnd = WindowOfContext(hdc);
  if (hwnd != 0) {
    if (!IsWindow(hwnd)) return false;
    {
      std::lock_guard<std::mutex> hold(state.mutex);
      auto found = state.painting.find(hwnd);
      // Drawing that is not presented yet counts too, so a copy made in the middle of a paint sees
      // what that paint has drawn so far.
      if (found != state.painting.end() && found->second.drawn) {
        *picture = found->second.canvas;
        return true;
      }
    }
    *picture = CurrentWindowPicture(hwnd);
    return true;
  }
  std::lock_guard<std::mutex> hold(state.mutex);
  // A value that is no context at all gives memory number 0 here, finds no entry and ends in
  // false.
  Bitmap* bitmap = SelectedLocked(state, MemoryOfContext(hdc));
  if (bitmap == nullptr) return false;
  *picture = bitmap->canvas;
  return true;
}

// A window context is good as long as its window exists, whether or not a paint is open; a memory
// context is good until DeleteDC.
bool IsContext(HDC hdc) {
  const HWND hwnd = WindowOfContext(hdc);
  if (hwnd != 0) return IsWindow(hwnd);
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  return state.memory.count(MemoryOfContext(hdc)) != 0;
}

int DrawRect(HDC hdc, GdiCall call, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  const HWND hwnd = WindowOfContext(hdc);
  // Recorded before the brush is looked up, so a call whose brush has no colour still shows in the
  // window's record. Memory contexts keep no record.
  if (hwnd != 0 && !Record(hwnd, GdiRecord{call, *rect, brush, {}, 0})) return 0;
  uint32_t colour = 0;
  if (!BrushColour(brush, &colour)) return IsContext(hdc) ? 1 : 0;  // the null brush paints nothing
  const RECT area = *rect;
  const bool drawn = DrawInto(hdc, [&](Canvas& canvas) {
    if (call == GdiCall::FrameRect) {
      FrameCanvas(canvas, area, colour);
    } else {
      FillCanvas(canvas, area, colour);
    }
  });
  return drawn ? 1 : 0;
}

}  // namespace

HBRUSH GetStockObject(int stockBrush) {
  // NULL_BRUSH is a valid answer here although BrushColour finds no colour for it.
  if (stockBrush < WHITE_BRUSH || stockBrush > NULL_BRUSH) return kNoBrush;
  return kStockBrushBase + stockBrush;
}

bool BrushColour(HBRUSH brush, uint32_t* colour) {
  const int stock = brush - kStockBrushBase;
  // The stock number is used directly as the index, so kStockColours must keep the order of the
  // stock brush numbers. NULL_BRUSH is left out because it has no colour: kStockBrushBase + 1
  // gives 0xFFC0C0C0.
  if (stock >= WHITE_BRUSH && stock < NULL_BRUSH) {
    *colour = kStockColours[stock];
    return true;
  }
  for (const SystemColour& row : kSystemColours) {
    // Brush 16 matches the row of colour 15 and gives 0xFFF0F0F0.
    if (brush == row.index + 1) {
      *colour = row.colour;
      return true;
    }
  }
  return false;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  RECT area;
  bool erase = false;
  {
    detail::WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto window = detail::FindLocked(table, hwnd);
    if (!window) return 0;
    // The area and the erase flag are read before ValidateRect below, which ends the pending
    // update. With nothing pending the area is empty.
    area = window->updatePending ? window->update : RECT{};
    erase = window->erasePending;
    if (window->gdi.size() >= kGdiRecordLimit) window->gdi.pop_front();
    window->gdi.push_back(GdiRecord{GdiCall::BeginPaint, area, kNoBrush, {}, 0});
  }
  ValidateRect(hwnd, nullptr);
  // Opened before the erase message is sent, so that what the window's handler draws into the
  // context lands in this paint's picture and is presented together with the rest.
  OpenPaint(hwnd);
  HDC hdc = ContextOf(hwnd);
  // The message goes out only when an erase was pending. A handler that answers 0 has not erased,
  // and fErase then tells the caller to do it.
  bool erased = erase && SendMessage(hwnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc), 0) != 0;
  if (paint != nullptr) {
    paint->hdc = hdc;
    paint->fErase = erase && !erased;
    paint->rcPaint = area;
  }
  return hdc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* /*paint*/) {
  // Closed before the window is looked up, so the paint entry is given up even when the window is
  // gone and Record answers false.
  ClosePaint(hwnd);
  return Record(hwnd, GdiRecord{GdiCall::EndPaint, RECT{}, kNoBrush, {}, 0});
}

// Shares the count and the picture with BeginPaint: inside a paint it draws into the same canvas,
// and on its own it collects draws until ReleaseDC presents them. It leaves no record.
HDC GetDC(HWND hwnd) {
  if (!IsWindow(hwnd) || GetWindowThreadId(hwnd) == 0) return 0;
  OpenPaint(hwnd);
  return ContextOf(hwnd);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
  // The handle must be the one made from this very window; otherwise no paint is closed.
  if (hwnd == 0 || hdc != ContextOf(hwnd)) return 0;
  ClosePaint(hwnd);
  return 1;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) { return DrawRect(hdc, GdiCall::FillRect, rect, brush); }

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) { return DrawRect(hdc, GdiCall::FrameRect, rect, brush); }

int DrawText(HDC hdc, const std::string& text, RECT* rect, UINT format) {
  if (rect == nullptr) return 0;
  const HWND hwnd = WindowOfContext(hdc);
  if (hwnd != 0 && !Record(hwnd, GdiRecord{GdiCall::DrawText, *rect, kNoBrush, text, format})) return 0;
  // Set by the callback, which has run by the time DrawInto returns. It stays 0 when there is
  // nothing to draw into.
  int32_t height = 0;
  const RECT area = *rect;
  const bool drawn = DrawInto(hdc, [&](Canvas& canvas) {
    height = DrawTextLine(canvas, text, area, (format & DT_CENTER) != 0, (format & DT_VCENTER) != 0, kOpaqueBlack);
  });
  return drawn ? height : 0;
}

HDC CreateCompatibleDC(HDC hdc) {
  // 0 is accepted and needs no window; other values must name a live context. The given context is
  // only checked, and nothing is copied from it.
  if (hdc != 0 && !IsContext(hdc)) return 0;
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  const uint32_t memory = state.nextMemory++;
  const HBITMAP own = state.nextBitmap++;
  Bitmap& bitmap = state.bitmaps[own];
  // The context starts with a bitmap of its own, so drawing has a target before SelectObject is
  // called.
  bitmap.canvas = Canvas(1, 1);
  bitmap.selectedInto = memory;
  state.memory[memory] = MemoryDc{own, own};
  return (kMemoryContext << 32) | memory;
}

bool DeleteDC(HDC hdc) {
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  auto context = state.memory.find(MemoryOfContext(hdc));
  if (context == state.memory.end()) return false;
  auto selected = state.bitmaps.find(context->second.selected);
  // Lets go of the selected bitmap first: one that the caller made lives on and can be selected
  // elsewhere or deleted. The context's own bitmap is erased next, selected or not.
  if (selected != state.bitmaps.end()) selected->second.selectedInto = 0;
  state.bitmaps.erase(context->second.own);
  state.memory.erase(context);
  return true;
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // The size is checked before the canvas is made, which keeps zero, negative and oversized
  // dimensions away from the allocation.
  if (width < 1 || height < 1 || width > kMaxCanvasDimension || height > kMaxCanvasDimension) return 0;
  if (!IsContext(hdc)) return 0;
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  const HBITMAP handle = state.nextBitmap++;
  state.bitmaps[handle].canvas = Canvas(width, height);
  return handle;
}

HBITMAP CreateBitmap(int width, int height, const uint32_t* pixels) {
  if (width < 1 || height < 1 || width > kMaxCanvasDimension || height > kMaxCanvasDimension) return 0;
  if (pixels == nullptr) return 0;
  Canvas canvas(width, height);
  // The caller's buffer must hold as many values as the canvas, row after row without padding. The
  // copy is made before the lock is taken, so other drawing does not wait for it.
  std::copy(pixels, pixels + canvas.pixels.size(), canvas.pixels.begin());
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  const HBITMAP handle = state.nextBitmap++;
  state.bitmaps[handle].canvas = std::move(canvas);
  return handle;
}

HBITMAP SelectObject(HDC hdc, HBITMAP bitmap) {
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  const uint32_t memory = MemoryOfContext(hdc);
  auto context = state.memory.find(memory);
  auto chosen = state.bitmaps.find(bitmap);
  if (context == state.memory.end() || chosen == state.bitmaps.end()) return 0;
  // A bitmap sits in one memory context at a time; choosing it again in the context that already
  // holds it is allowed.
  if (chosen->second.selectedInto != 0 && chosen->second.selectedInto != memory) return 0;
  const HBITMAP previous = context->second.selected;
  auto before = state.bitmaps.find(previous);
  // The old mark is cleared before the new one is set. When both are the same bitmap, the other
  // order would leave it marked free while still selected.
  if (before != state.bitmaps.end()) before->second.selectedInto = 0;
  chosen->second.selectedInto = memory;
  context->second.selected = bitmap;
  // The caller can select this handle again later, which frees its own bitmap for DeleteObject.
  return previous;
}

bool DeleteObject(HBITMAP bitmap) {
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  auto found = state.bitmaps.find(bitmap);
  if (found == state.bitmaps.end() || found->second.selectedInto != 0) return false;
  // A context's own bitmap has selectedInto 0 while another is selected in its place, so the test
  // above does not catch it and the contexts are searched.
  for (const auto& [memory, context] : state.memory) {
    if (context.own == bitmap) return false;  // goes with its context
  }
  state.bitmaps.erase(found);
  return true;
}

bool GetBitmapSize(HBITMAP bitmap, int32_t* width, int32_t* height) {
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  auto found = state.bitmaps.find(bitmap);
  if (found == state.bitmaps.end()) return false;
  // Either size pointer may be null when the caller does not want that value.
  if (width != nullptr) *width = found->second.canvas.width;
  if (height != nullptr) *height = found->second.canvas.height;
  return true;
}

bool GetBitmapPixels(HBITMAP bitmap, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height) {
  GdiState& state = State();
  std::lock_guard<std::mutex> hold(state.mutex);
  auto found = state.bitmaps.find(bitmap);
  // Unlike the two sizes, the pixel vector is required. It receives a copy, so later drawing does
  // not change it.
  if (found == state.bitmaps.end() || pixels == nullptr) return false;
  *pixels = found->second.canvas.pixels;
  if (width != nullptr) *width = found->second.canvas.width;
  if (height != nullptr) *height = found->second.canvas.height;
  return true;
}

bool BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sx, int sy, uint32_t rop) {
  if (rop != SRCCOPY) return false;
  Canvas from;
  // The source picture is copied out whole before the target is touched. This lets a context be
  // copied onto itself with overlapping areas, and the state mutex is not taken twice. A bad
  // source leaves no record.
  if (!PictureOf(source, &from)) return false;
  const HWND hwnd = WindowOfContext(target);
  // The record keeps edges rather than a size: x 10 and width 20 give a right edge of 30. The sum
  // saturates, since a plain int addition could overflow for extreme arguments.
  if (hwnd != 0 && !Record(hwnd, GdiRecord{GdiCall::BitBlt, RECT{x, y, SaturatedAdd(x, width), SaturatedAdd(y, height)}, kNoBrush, {}, 0})) {
    return false;
  }
  return DrawInto(target, [&](Canvas& canvas) { CopyCanvas(canvas, x, y, width, height, from, sx, sy); });
}

std::vector<GdiRecord> GdiRecordsOf(HWND hwnd) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto window = detail::FindLocked(table, hwnd);
  if (!window) return {};
  // A copy made under the table's lock, oldest call first, so the caller can read it while the
  // window goes on drawing.
  return std::vector<GdiRecord>(window->gdi.begin(), window->gdi.end());
}

void ClearGdiRecords(HWND hwnd) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto window = detail::FindLocked(table, hwnd);
  if (window) window->gdi.clear();
}

}  // namespace platform
