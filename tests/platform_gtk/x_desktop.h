// A test's own desktop: an Xvfb server, and an Xlib client that finds windows by title, clicks and types with
// XTest and reads pixels with XGetImage; a window manager on it when a test asks for one.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "tests/platform_x11/xvfb_server.h"

namespace pomly_test {

// Polls the condition for up to timeoutMs (generous: the machine may be loaded).
inline bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = 20000) {
  for (uint32_t waited = 0; waited < timeoutMs; waited += 20) {
    if (condition()) return true;
    platform::SleepMs(20);
  }
  return condition();
}

struct WindowPlace {
  Window window = 0;
  int x = 0, y = 0, width = 0, height = 0;  // on the root window
  bool mapped = false;
};

class XDesktop {
 public:
  // Starts Xvfb (640 x 480 unless asked otherwise) and points DISPLAY at it. False when Xvfb is missing or does
  // not start.
  bool Start(int width = 640, int height = 480) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    if (!XvfbServer::Installed() || !m_server.Start({"-screen", "0", screen})) return false;
    setenv("DISPLAY", m_server.Name().c_str(), 1);
    m_display = XOpenDisplay(m_server.Name().c_str());
    return m_display != nullptr;
  }
  // The test's display goes with it: a later test in the same process runs headless again.
  ~XDesktop() {
    if (m_display != nullptr) XCloseDisplay(m_display);
    if (!m_server.Name().empty()) unsetenv("DISPLAY");
  }
  Display* display() const { return m_display; }
  // The X server ends, as a display that goes away; this client lets go of it first.
  void StopServer() {
    if (m_display != nullptr) XCloseDisplay(m_display);
    m_display = nullptr;
    m_server.Stop();
  }
  const std::string& Name() const { return m_server.Name(); }

  std::string Title(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
    if (XGetWindowProperty(m_display, window, netName, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (!title.empty()) return title;
    char* name = nullptr;
    if (XFetchName(m_display, window, &name) && name != nullptr) {
      title = name;
      XFree(name);
    }
    return title;
  }

  // The top-level windows with exactly this title (mapped or not).
  std::vector<WindowPlace> Windows(const std::string& title) {
    return TopLevels([&](Window window) { return Title(window) == title; });
  }

  // The top-level windows the filter accepts (every one without it).
  std::vector<WindowPlace> TopLevels(const std::function<bool(Window)>& accept = nullptr) {
    std::vector<WindowPlace> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(m_display, False);
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      if (accept && !accept(children[i])) continue;
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(m_display, children[i], &attributes)) continue;
      found.push_back(WindowPlace{children[i], attributes.x, attributes.y, attributes.width, attributes.height,
                                  attributes.map_state == IsViewable});
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Waits for a mapped window with the title.
  std::optional<WindowPlace> WaitWindow(const std::string& title, uint32_t timeoutMs = 20000) {
    std::optional<WindowPlace> place;
    WaitFor(
        [&] {
          for (const WindowPlace& candidate : Windows(title)) {
            if (candidate.mapped && candidate.width > 1) place = candidate;
          }
          return place.has_value();
        },
        timeoutMs);
    return place;
  }

  // Waits until this one window is unmapped or destroyed: a box that follows with the same title does not count.
  bool WaitGone(Window window) {
    return WaitFor([&] {
      for (const WindowPlace& candidate : TopLevels()) {
        if (candidate.window == window) return !candidate.mapped;
      }
      return true;
    });
  }

  bool WaitGone(const std::string& title) {
    return WaitFor([&] {
      for (const WindowPlace& candidate : Windows(title)) {
        if (candidate.mapped) return false;
      }
      return true;
    });
  }

  // Whether a mapped popup (override-redirect) window has its top left corner at the point.
  bool PopupAt(int x, int y) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return false;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      found = XGetWindowAttributes(m_display, children[i], &attributes) && attributes.override_redirect &&
              attributes.map_state == IsViewable && attributes.x == x && attributes.y == y;
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // Whether another client holds the keyboard (an open menu grabs it), told by trying to grab it: a grab this
  // client gets is let go at once.
  bool KeyboardGrabbed() {
    const int status =
        XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
    return status == AlreadyGrabbed;
  }

  // The windows with exactly this title anywhere in the tree (under a window manager's frames too), with their
  // places on the root window.
  std::vector<WindowPlace> ClientWindows(const std::string& title) {
    std::vector<WindowPlace> found;
    XSync(m_display, False);
    std::function<void(Window, int)> walk = [&](Window window, int depth) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(m_display, window, &root, &parent, &children, &count)) return;
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (Title(children[i]) == title && XGetWindowAttributes(m_display, children[i], &attributes)) {
          int x = 0, y = 0;
          Window child = 0;
          XTranslateCoordinates(m_display, children[i], DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
          found.push_back(WindowPlace{children[i], x, y, attributes.width, attributes.height,
                                      attributes.map_state == IsViewable});
        } else if (depth < 3) {
          walk(children[i], depth + 1);
        }
      }
      if (children != nullptr) XFree(children);
    };
    walk(DefaultRootWindow(m_display), 0);
    return found;
  }

  // Waits for a viewable window with the title anywhere in the tree.
  std::optional<WindowPlace> WaitClientWindow(const std::string& title, uint32_t timeoutMs = 20000) {
    std::optional<WindowPlace> place;
    WaitFor(
        [&] {
          for (const WindowPlace& candidate : ClientWindows(title)) {
            if (candidate.mapped && candidate.width > 1) place = candidate;
          }
          return place.has_value();
        },
        timeoutMs);
    return place;
  }

  // The state a window manager gives a client window in WM_STATE: NormalState (1), IconicState (3),
  // WithdrawnState (0); -1 when the window has none.
  long WmState(Window window) {
    const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long state = -1;
    if (XGetWindowProperty(m_display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count >= 1) {
      state = reinterpret_cast<long*>(data)[0];
    }
    if (data != nullptr) XFree(data);
    return state;
  }

  // Whether the window's Motif hints leave a window manager to offer it a close (no hint: they do). Some window
  // managers offer one all the same.
  bool HintsOfferClose(Window window) {
    const Atom hints = XInternAtom(m_display, "_MOTIF_WM_HINTS", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool offered = true;
    if (XGetWindowProperty(m_display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count >= 2) {
      const long* values = reinterpret_cast<long*>(data);
      constexpr long kFunctionsGiven = 1, kAll = 1, kClose = 32;
      // With "all" set, the functions named are the ones taken away.
      if ((values[0] & kFunctionsGiven) != 0) {
        offered = (values[1] & kAll) != 0 ? (values[1] & kClose) == 0 : (values[1] & kClose) != 0;
      }
    }
    if (data != nullptr) XFree(data);
    return offered;
  }

  // Asks the client window to close as a window manager's close does: WM_PROTOCOLS with WM_DELETE_WINDOW.
  void AskToClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
  }

  void Click(int x, int y, unsigned int button = 1) {
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
    platform::SleepMs(50);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
  }

  // A press held as a person holds it: the release follows holdMs after the press (a hold, not a wait for
  // anything), at the same place.
  void HeldClick(int x, int y, unsigned int button, uint32_t holdMs) {
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    XSync(m_display, False);
    platform::SleepMs(50);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XSync(m_display, False);
    platform::SleepMs(holdMs);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
  }

  void Key(KeySym key) {
    const KeyCode code = XKeysymToKeycode(m_display, key);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XSync(m_display, False);
    platform::SleepMs(50);
  }

  // Whether the keyboard goes to the window: the focus is on it or on a window inside it (GTK gives its own
  // focus window, a child of the top-level, to the window manager's focus).
  bool HasKeyboard(Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    for (int depth = 0; focus != 0 && focus != PointerRoot && depth < 8; ++depth) {
      if (focus == window) return true;
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(m_display, focus, &root, &parent, &children, &count)) return false;
      if (children != nullptr) XFree(children);
      if (parent == root) return false;
      focus = parent;
    }
    return false;
  }

  // The pixel as 0xRRGGBB, in root coordinates.
  uint32_t Pixel(int x, int y) {
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const uint32_t value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

  // The pixels of a rectangle, rows top-down, root coordinates; empty when it cannot be read.
  std::vector<uint32_t> Area(int x, int y, int width, int height) {
    std::vector<uint32_t> pixels;
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    for (int row = 0; row < height; ++row) {
      for (int i = 0; i < width; ++i) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, i, row)) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return pixels;
  }

  // A row of pixels, root coordinates.
  std::vector<uint32_t> Row(int x, int y, int width) {
    std::vector<uint32_t> row;
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, static_cast<unsigned>(width), 1,
                              AllPlanes, ZPixmap);
    if (image == nullptr) return row;
    for (int i = 0; i < width; ++i) row.push_back(static_cast<uint32_t>(XGetPixel(image, i, 0)) & 0xFFFFFF);
    XDestroyImage(image);
    return row;
  }

 private:
  XvfbServer m_server;
  Display* m_display = nullptr;
};

// A window manager on the test's display (openbox): frames with title bars, WM_STATE on the windows it manages,
// and a close button only where a window allows it, as on a person's desktop. Ends with the test.
class WindowManager {
 public:
  static constexpr const char* kProgram = "/usr/bin/openbox";
  static bool Installed() { return std::filesystem::exists(kProgram); }

  WindowManager() = default;
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  ~WindowManager() { Stop(); }

  // Starts it on the desktop's display (DISPLAY names it) and waits until it manages the screen.
  bool Start(XDesktop& desktop) {
    if (!Installed() ||
        !platform::SpawnProcess(kProgram, {"--sm-disable"}, &m_pid, platform::ChildErrors::Discarded)) {
      return false;
    }
    Display* display = desktop.display();
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    return WaitFor([&] {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool there = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW,
                                            &type, &format, &count, &after, &data) == Success &&
                         data != nullptr && count == 1;
      if (data != nullptr) XFree(data);
      return there;
    });
  }

  void Stop() { StopProgram(m_pid); }

 private:
  platform::ProcessId m_pid = 0;
};

// A system tray of the test's own: owns the screen's tray selection, announces itself, and embeds the icons that
// ask to dock (XEmbed). Its window sits at (600, 0); the docked icon at (608, 8), 24 x 24.
class TrayHost {
 public:
  bool Start(const std::string& displayName) {
    m_display = XOpenDisplay(displayName.c_str());
    if (m_display == nullptr) return false;
    const Window root = DefaultRootWindow(m_display);
    m_window = XCreateSimpleWindow(m_display, root, 600, 0, 40, 40, 0, 0, 0x808080);
    XMapWindow(m_display, m_window);
    const Atom selection = XInternAtom(m_display, "_NET_SYSTEM_TRAY_S0", False);
    XSetSelectionOwner(m_display, selection, m_window, CurrentTime);
    if (XGetSelectionOwner(m_display, selection) != m_window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(m_display, "MANAGER", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = static_cast<long>(selection);
    event.xclient.data.l[2] = static_cast<long>(m_window);
    XSendEvent(m_display, root, False, StructureNotifyMask, &event);
    XFlush(m_display);
    return true;
  }
  // The tray goes away as a crashed shell's would: its connection closes.
  void Stop() {
    if (m_display != nullptr) XCloseDisplay(m_display);
    m_display = nullptr;
  }
  ~TrayHost() { Stop(); }

  // Waits for an icon's dock request and embeds it; the icon's window, or 0 when none asked in time. The icon is
  // made 24 x 24, or keeps the size it asks for (as trays that size their icons by them do).
  Window WaitDock(uint32_t timeoutMs = 20000, bool ownSize = false) {
    const Atom opcode = XInternAtom(m_display, "_NET_SYSTEM_TRAY_OPCODE", False);
    Window icon = 0;
    WaitFor(
        [&] {
          while (icon == 0 && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
              icon = static_cast<Window>(event.xclient.data.l[2]);
            }
          }
          return icon != 0;
        },
        timeoutMs);
    if (icon == 0) return 0;
    XAddToSaveSet(m_display, icon);
    XReparentWindow(m_display, icon, m_window, 8, 8);
    if (!ownSize) XResizeWindow(m_display, icon, 24, 24);
    XMapWindow(m_display, icon);
    XEvent embedded{};
    embedded.xclient.type = ClientMessage;
    embedded.xclient.window = icon;
    embedded.xclient.message_type = XInternAtom(m_display, "_XEMBED", False);
    embedded.xclient.format = 32;
    embedded.xclient.data.l[0] = CurrentTime;
    embedded.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    embedded.xclient.data.l[3] = static_cast<long>(m_window);
    XSendEvent(m_display, icon, False, NoEventMask, &embedded);
    XSync(m_display, False);
    return icon;
  }

 private:
  Display* m_display = nullptr;
  Window m_window = 0;
};

// Where a message box's button is: the buttons sit in a row at the bottom right, 88 wide with 8 between them and
// 12 from the edges; index 0 is the rightmost.
inline void BoxButton(const WindowPlace& box, int indexFromRight, int* x, int* y) {
  *x = box.x + box.width - 12 - 44 - indexFromRight * 96;
  *y = box.y + box.height - 12 - 10;
}

}  // namespace pomly_test
