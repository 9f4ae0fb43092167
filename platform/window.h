// Windows: classes, procedures, child windows with size and position, rectangles, user data and repainting.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"
#include "platform/messages.h"

namespace platform {

struct WNDCLASSEX {
  uint32_t style = 0;  // CS_ bits; CS_HREDRAW / CS_VREDRAW repaint the whole window when it changes size
  WNDPROC lpfnWndProc = nullptr;
  std::string lpszClassName;
  HBRUSH hbrBackground = kNoBrush;  // what the default procedure erases with
};

// Registers a class of this process (names compared without case). 0 when the name is empty, the procedure is
// missing, or a class of that name exists (which then stays as it was).
ATOM RegisterClassEx(const WNDCLASSEX& windowClass);
bool UnregisterClass(const std::string& className);
bool GetClassInfoEx(const std::string& className, WNDCLASSEX* windowClass);

// What WM_CREATE's lParam points to.
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  HWND hwndParent = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  const char* lpszName = "";
  const char* lpszClass = "";
};

// Creates a window of the calling thread with a fresh session-unique handle. The parent may be a window of this
// process or a handle of another one (a client's window); a destroyed window of this process is refused.
// Sends WM_CREATE (a result of -1 undoes the creation) and WM_SIZE; a visible window is then due for painting.
// 0 on failure: unknown class, no handle to be had, refused parent.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int x, int y, int width, int height, HWND parent, LONG_PTR id = 0, void* createParam = nullptr);
// Destroys a window of the calling thread and, first, its children of this thread: WM_DESTROY, the children,
// then WM_NCDESTROY. Messages still queued for it are dropped; a parent of another process is told
// (WM_PARENTNOTIFY with WM_DESTROY) and sends it no more pointer input. False for an unknown window or one of another thread.
bool DestroyWindow(HWND hwnd);

// True for a live window of this process or a handle of another process that has a route.
bool IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
// Thread that created the window; 0 for windows that are not this process's.
uint32_t GetWindowThreadId(HWND hwnd);

// A child window whose parent is in another process tells that parent its place, size and visibility whenever
// they change, so that the parent's process can send it the pointer's messages.
// Moves and sizes a window (x, y in the parent's client area). A change of size sends WM_SIZE and, for classes
// with CS_HREDRAW or CS_VREDRAW, repaints the whole window. Negative sizes count as 0.
bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
// Shows or hides the window; answers whether it was visible before.
bool ShowWindow(HWND hwnd, int command);
bool IsWindowVisible(HWND hwnd);

// Client rectangle: (0, 0, width, height). Window rectangle: the window on the screen; a parent of another process
// sits where it last told its children it is (at the screen's origin until it tells), and a window bound to a
// native window where the display puts that window.
bool GetClientRect(HWND hwnd, RECT* rect);
bool GetWindowRect(HWND hwnd, RECT* rect);
bool ClientToScreen(HWND hwnd, POINT* point);
bool ScreenToClient(HWND hwnd, POINT* point);

// GWLP_WNDPROC (subclassing: answers the previous procedure), GWLP_USERDATA, GWLP_ID, GWL_STYLE, GWL_EXSTYLE.
// Set answers the previous value; both answer 0 for an unknown window or index.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
// GCL_STYLE: the CS_ bits of the window's class; 0 for an unknown window or index.
LONG_PTR GetClassLongPtr(HWND hwnd, int index);
// Calls a procedure kept from subclassing.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The default procedure: WM_CLOSE destroys the window, WM_PAINT begins and ends painting, WM_ERASEBKGND fills
// the client area with the class background (answering 1 when there is one), anything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Marks part of the client area (all of it for null) to repaint; the owning thread's GetMessage then hands out
// WM_PAINT. False for an unknown window.
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
// Marks the window painted (the whole of it; the rectangle is accepted for the call's shape).
bool ValidateRect(HWND hwnd, const RECT* rect);
// The part waiting to be repainted; false (rect emptied) when nothing waits.
bool GetUpdateRect(HWND hwnd, RECT* rect);
// Sends WM_PAINT at once when something waits to be repainted.
bool UpdateWindow(HWND hwnd);

}  // namespace platform
