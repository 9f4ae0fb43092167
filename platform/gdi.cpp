// The few drawing calls windows make, kept as a record per window that tests read.
#include "platform/gdi.h"

#include <algorithm>

#include "platform/message_queue.h"
#include "platform/window.h"
#include "platform/window_table.h"

namespace platform {

namespace {

constexpr HDC kContextMark = HDC{1} << 32;

HDC ContextOf(HWND hwnd) { return kContextMark | hwnd; }

// The window a context draws into; 0 for a value that is no context.
HWND WindowOfContext(HDC hdc) {
  if ((hdc >> 32) != 1) return 0;
  return static_cast<HWND>(hdc & 0xFFFFFFFFu);
}

bool Record(HWND hwnd, GdiRecord record) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto window = detail::FindLocked(table, hwnd);
  if (!window) return false;
  if (window->gdi.size() >= kGdiRecordLimit) window->gdi.pop_front();
  window->gdi.push_back(std::move(record));
  return true;
}

int RecordRect(HDC hdc, GdiCall call, const RECT* rect, HBRUSH brush) {
  if (rect == nullptr) return 0;
  GdiRecord record{call, *rect, brush, {}, 0};
  return Record(WindowOfContext(hdc), std::move(record)) ? 1 : 0;
}

}  // namespace

HBRUSH GetStockObject(int stockBrush) {
  if (stockBrush < WHITE_BRUSH || stockBrush > NULL_BRUSH) return kNoBrush;
  return kStockBrushBase + stockBrush;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  RECT area;
  bool erase = false;
  {
    detail::WindowTable& table = detail::Windows();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto window = detail::FindLocked(table, hwnd);
    if (!window) return 0;
    area = window->updatePending ? window->update : RECT{};
    erase = window->erasePending;
    if (window->gdi.size() >= kGdiRecordLimit) window->gdi.pop_front();
    window->gdi.push_back(GdiRecord{GdiCall::BeginPaint, area, kNoBrush, {}, 0});
  }
  ValidateRect(hwnd, nullptr);
  HDC hdc = ContextOf(hwnd);
  bool erased = erase && SendMessage(hwnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc), 0) != 0;
  if (paint != nullptr) {
    paint->hdc = hdc;
    paint->fErase = erase && !erased;
    paint->rcPaint = area;
  }
  return hdc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* /*paint*/) {
  return Record(hwnd, GdiRecord{GdiCall::EndPaint, RECT{}, kNoBrush, {}, 0});
}

HDC GetDC(HWND hwnd) { return IsWindow(hwnd) && GetWindowThreadId(hwnd) != 0 ? ContextOf(hwnd) : 0; }

int ReleaseDC(HWND hwnd, HDC hdc) { return hdc == ContextOf(hwnd) && hwnd != 0 ? 1 : 0; }

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) { return RecordRect(hdc, GdiCall::FillRect, rect, brush); }

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) { return RecordRect(hdc, GdiCall::FrameRect, rect, brush); }

int DrawText(HDC hdc, const std::string& text, RECT* rect, UINT format) {
  if (rect == nullptr) return 0;
  GdiRecord record{GdiCall::DrawText, *rect, kNoBrush, text, format};
  return Record(WindowOfContext(hdc), std::move(record)) ? 16 : 0;
}

std::vector<GdiRecord> GdiRecordsOf(HWND hwnd) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto window = detail::FindLocked(table, hwnd);
  if (!window) return {};
  return std::vector<GdiRecord>(window->gdi.begin(), window->gdi.end());
}

void ClearGdiRecords(HWND hwnd) {
  detail::WindowTable& table = detail::Windows();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto window = detail::FindLocked(table, hwnd);
  if (window) window->gdi.clear();
}

}  // namespace platform
