// The few drawing calls windows make (paint begin and end, filled and framed rectangles, centred text, stock
// brushes), kept as a record per window that tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

namespace platform {

// A drawing context of one window; 0 is none.
using HDC = uint64_t;
// A brush: a stock brush (GetStockObject), or a system colour number + 1 as window classes name their background.
using HBRUSH = int32_t;
constexpr HBRUSH kNoBrush = -1;

constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int COLOR_WINDOW = 5;  // as a class background: COLOR_WINDOW + 1
constexpr int kStockBrushBase = 0x1000;

// The stock brush of that number (WHITE_BRUSH … NULL_BRUSH); kNoBrush for other numbers.
HBRUSH GetStockObject(int stockBrush);

// DrawText format bits.
constexpr UINT DT_CENTER = 0x0001;
constexpr UINT DT_VCENTER = 0x0004;
constexpr UINT DT_SINGLELINE = 0x0020;

struct PAINTSTRUCT {
  HDC hdc = 0;
  bool fErase = false;  // the background still needs erasing (WM_ERASEBKGND answered 0)
  RECT rcPaint;
};

// Starts painting: sends WM_ERASEBKGND when the update asked for erasing, marks the window painted and answers
// the context; 0 for an unknown window.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// A context for drawing outside WM_PAINT; 0 for an unknown window.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush);
// Records the text (UTF-8) with its rectangle and format; answers the height of the text (one line of 16 pixels)
// or 0 for a bad context.
int DrawText(HDC hdc, const std::string& text, RECT* rect, UINT format);

enum class GdiCall { BeginPaint, EndPaint, FillRect, FrameRect, DrawText };

struct GdiRecord {
  GdiCall call;
  RECT rect;          // the painted rectangle (BeginPaint: the part to paint)
  HBRUSH brush = kNoBrush;
  std::string text;   // DrawText only
  UINT format = 0;    // DrawText only
};

// What was drawn into a window, oldest first; at most kGdiRecordLimit entries are kept per window, the oldest
// dropped first, so a window painted forever does not grow memory.
constexpr size_t kGdiRecordLimit = 256;
std::vector<GdiRecord> GdiRecordsOf(HWND hwnd);
void ClearGdiRecords(HWND hwnd);

}  // namespace platform
