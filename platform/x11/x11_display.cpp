// The X11 display path: windows bound to native X11 windows show what is presented and receive X11 input.
#include "platform/x11/x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/input_state.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/surface.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "platform/window_table.h"

namespace platform::x11 {

namespace {

// Pressing a button again within this time and distance makes a double click (the usual desktop values).
constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickDistance = 4;
constexpr long kInputEvents = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                              StructureNotifyMask | ExposureMask;

struct ButtonMessages {
  unsigned int button;
  UINT down;
  UINT up;
  UINT doubleClick;
  WPARAM keyState;
  int virtualKey;
};
const ButtonMessages kButtons[] = {
    {Button1, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, MK_LBUTTON, VK_LBUTTON},
    {Button2, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, MK_MBUTTON, VK_MBUTTON},
    {Button3, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, MK_RBUTTON, VK_RBUTTON},
};
// Wheel buttons and the notch each gives.
const struct {
  unsigned int button;
  int delta;
} kWheel[] = {{Button4, WHEEL_DELTA}, {Button5, -WHEEL_DELTA}};

const struct {
  unsigned int mask;
  WPARAM keyState;
} kStateBits[] = {{Button1Mask, MK_LBUTTON}, {Button2Mask, MK_MBUTTON}, {Button3Mask, MK_RBUTTON},
                  {ShiftMask, MK_SHIFT},     {ControlMask, MK_CONTROL}};

WPARAM KeyState(unsigned int state) {
  WPARAM keyState = 0;
  for (const auto& bit : kStateBits) {
    if ((state & bit.mask) != 0) keyState |= bit.keyState;
  }
  return keyState;
}

// How often the display looks for new frames of the windows inside bound windows, which may be drawn by
// another process and so announce nothing here: about a screen's refresh.
constexpr int kLayerPollMs = 16;

// A frame as read from a window's surface.
struct Frame {
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

// A window inside a bound window, with its newest frame, placed and clipped in the bound window's client area.
struct Layer {
  HWND handle = 0;
  POINT origin;
  RECT clip;
  uint64_t frameNumber = 0;
  std::shared_ptr<const Frame> frame;
  bool operator==(const Layer& other) const {
    return handle == other.handle && origin.x == other.origin.x && origin.y == other.origin.y &&
           clip.left == other.clip.left && clip.top == other.clip.top && clip.right == other.clip.right &&
           clip.bottom == other.clip.bottom && frameNumber == other.frameNumber;
  }
};

struct Binding {
  NativeWindow native = 0;
  bool ownWindow = false;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shmAttached = false;
  // What the screen shows in the native window: the bound window's own last frame (or its client size in black
  // before one), with the frames of its visible descendants over it where they lie.
  Frame own;
  int32_t clientWidth = 0;
  int32_t clientHeight = 0;
  std::vector<Layer> layers;
  // The last click, for double clicks.
  unsigned int lastButton = 0;
  uint32_t lastClickTime = 0;
  int lastClickX = 0;
  int lastClickY = 0;
};

std::atomic<int> g_lastError{0};
std::atomic<bool> g_connectionLost{false};

int RecordError(::Display*, XErrorEvent* error) {
  g_lastError = error->error_code;
  return 0;
}

// Without this Xlib ends the whole process when the X server goes away; the engine keeps running headless.
void ConnectionLost(::Display*, void*) { g_connectionLost = true; }

class X11Display : public PresentObserver {
 public:
  ~X11Display() override { Close(); }
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_display != nullptr;
  }
  bool SharedMemory() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shm;
  }
  bool Bind(HWND hwnd, NativeWindow native, bool ownWindow);
  void Unbind(HWND hwnd);
  NativeWindow Bound(HWND hwnd);
  NativeWindow CreateNative(HWND hwnd, int x, int y, const std::string& title);

  // The page's ShowCursor: an empty cursor over every bound window, or the usual one again.
  void ShowPointer(bool shown);

  void OnPresent(HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height) override;
  void OnWindowGone(HWND hwnd) override { Unbind(hwnd); }

 private:
  void EventLoop();
  // Reads the new frames of the windows inside bound windows and shows the bound windows whose picture changed.
  void RefreshLayers();
  // Puts the bound window's own frame and its layers into its image and the image on the screen.
  void ComposeLocked(Binding& binding);
  void Translate(const XEvent& event);
  void TranslateButton(HWND hwnd, const XButtonEvent& event, bool press);
  bool MakeImageLocked(Binding& binding, int width, int height);
  void FreeImageLocked(Binding& binding);
  void PutLocked(Binding& binding, int x, int y, int width, int height);
  void ReleaseLocked(Binding& binding);
  HWND WindowOfLocked(NativeWindow native);
  void ApplyCursorLocked(const Binding& binding, bool shown);
  // Where the native window's top-left corner is on the screen; false when the server cannot say.
  bool ScreenPositionLocked(NativeWindow native, int* x, int* y);

  std::mutex m_mutex;
  ::Display* m_display = nullptr;
  bool m_shm = false;
  Atom m_deleteWindow = 0;
  Cursor m_emptyCursor = 0;  // made when first needed
  int m_stopFd = -1;
  Thread m_thread;
  std::map<HWND, Binding> m_bindings;
  // The surfaces of windows inside bound windows; the event thread's alone.
  struct Source {
    SurfaceReader reader;
    bool open = false;
    uint64_t shown = 0;
    std::shared_ptr<const Frame> frame;
  };
  std::map<HWND, Source> m_sources;
};

X11Display& Instance() {
  static X11Display display;
  return display;
}

bool X11Display::Open(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_display != nullptr) return true;
  static std::once_flag threadsReady;
  std::call_once(threadsReady, [] { XInitThreads(); });
  ::Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return false;
  // Like every descriptor of ours, the connection must not leak into programs we start.
  fcntl(ConnectionNumber(display), F_SETFD, fcntl(ConnectionNumber(display), F_GETFD) | FD_CLOEXEC);
  XSetErrorHandler(RecordError);
  XSetIOErrorExitHandler(display, ConnectionLost, nullptr);
  g_connectionLost = false;
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  m_shm = XShmQueryVersion(display, &major, &minor, &pixmaps) == True;
  m_deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stopFd < 0) {
    XCloseDisplay(display);
    return false;
  }
  m_display = display;
  if (!m_thread.Start("x11 events", [this] { EventLoop(); })) {
    close(m_stopFd);
    m_stopFd = -1;
    XCloseDisplay(display);
    m_display = nullptr;
    return false;
  }
  return true;
}

void X11Display::Close() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_display == nullptr) return;
    uint64_t one = 1;
    while (write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  m_thread.Join();
  m_sources.clear();  // the event thread that read them has ended
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [hwnd, binding] : m_bindings) ReleaseLocked(binding);
  m_bindings.clear();
  if (m_emptyCursor != 0 && !g_connectionLost) XFreeCursor(m_display, m_emptyCursor);
  m_emptyCursor = 0;
  XCloseDisplay(m_display);
  m_display = nullptr;
  close(m_stopFd);
  m_stopFd = -1;
}

bool X11Display::Bind(HWND hwnd, NativeWindow native, bool ownWindow) {
  if (!IsWindow(hwnd) || GetWindowThreadId(hwnd) == 0 || native == 0) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_display == nullptr || g_connectionLost) return false;
  auto old = m_bindings.find(hwnd);
  if (old != m_bindings.end()) {
    ReleaseLocked(old->second);
    m_bindings.erase(old);
  }
  XWindowAttributes attributes;
  g_lastError = 0;
  if (XGetWindowAttributes(m_display, native, &attributes) == 0 || g_lastError != 0) return false;
  // Frames are 32-bit BGRA, which is what a true-colour visual with 8-bit channels holds in little-endian order.
  Visual* visual = attributes.visual;
  if ((attributes.depth != 24 && attributes.depth != 32) || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    PlatformLog("x11: window " + std::to_string(native) + " has no 24-bit true-colour visual; not bound");
    return false;
  }
  XSelectInput(m_display, native, kInputEvents);
  XSync(m_display, False);
  if (g_lastError != 0) return false;  // another client already takes this window's buttons
  Binding binding;
  binding.native = native;
  binding.ownWindow = ownWindow;
  binding.visual = visual;
  binding.depth = attributes.depth;
  binding.gc = XCreateGC(m_display, native, 0, nullptr);
  m_bindings[hwnd] = binding;
  if (!CursorShown()) ApplyCursorLocked(binding, false);
  int x = 0;
  int y = 0;
  if (ScreenPositionLocked(native, &x, &y)) detail::PlaceFromDisplay(hwnd, x, y);
  return true;
}

bool X11Display::ScreenPositionLocked(NativeWindow native, int* x, int* y) {
  Window child = 0;
  g_lastError = 0;
  return XTranslateCoordinates(m_display, native, DefaultRootWindow(m_display), 0, 0, x, y, &child) != 0 &&
         g_lastError == 0;
}

void X11Display::ApplyCursorLocked(const Binding& binding, bool shown) {
  if (g_connectionLost) return;
  if (shown) {
    XUndefineCursor(m_display, binding.native);
  } else {
    if (m_emptyCursor == 0) {
      // A cursor of one transparent pixel: both its masks are empty.
      static const char kEmpty[1] = {0};
      Pixmap pixmap = XCreateBitmapFromData(m_display, DefaultRootWindow(m_display), kEmpty, 1, 1);
      XColor black{};
      m_emptyCursor = XCreatePixmapCursor(m_display, pixmap, pixmap, &black, &black, 0, 0);
      XFreePixmap(m_display, pixmap);
    }
    XDefineCursor(m_display, binding.native, m_emptyCursor);
  }
  XFlush(m_display);
}

void X11Display::ShowPointer(bool shown) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_display == nullptr) return;
  for (const auto& [hwnd, binding] : m_bindings) ApplyCursorLocked(binding, shown);
}

void X11Display::Unbind(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_bindings.find(hwnd);
  if (found == m_bindings.end()) return;
  ReleaseLocked(found->second);
  m_bindings.erase(found);
}

NativeWindow X11Display::Bound(HWND hwnd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_bindings.find(hwnd);
  return found == m_bindings.end() ? 0 : found->second.native;
}

NativeWindow X11Display::CreateNative(HWND hwnd, int x, int y, const std::string& title) {
  RECT client;
  if (!GetClientRect(hwnd, &client)) return 0;
  NativeWindow native = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_display == nullptr || g_connectionLost) return 0;
    int screen = DefaultScreen(m_display);
    native = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y,
                                 static_cast<unsigned>(std::max(client.right, 1)),
                                 static_cast<unsigned>(std::max(client.bottom, 1)), 0, BlackPixel(m_display, screen),
                                 BlackPixel(m_display, screen));
    XStoreName(m_display, native, title.c_str());
    XSetWMProtocols(m_display, native, &m_deleteWindow, 1);
    XMapWindow(m_display, native);
    XSync(m_display, False);
  }
  if (!Bind(hwnd, native, true)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    XDestroyWindow(m_display, native);
    XFlush(m_display);
    return 0;
  }
  return native;
}

bool X11Display::MakeImageLocked(Binding& binding, int width, int height) {
  if (binding.image != nullptr && binding.image->width == width && binding.image->height == height) return true;
  FreeImageLocked(binding);
  if (m_shm) {
    XImage* image = XShmCreateImage(m_display, binding.visual, static_cast<unsigned>(binding.depth), ZPixmap,
                                    nullptr, &binding.shm, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (image != nullptr) {
      size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
      binding.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      void* address = binding.shm.shmid >= 0 ? shmat(binding.shm.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      if (address != reinterpret_cast<void*>(-1)) {
        binding.shm.shmaddr = image->data = static_cast<char*>(address);
        binding.shm.readOnly = False;
        g_lastError = 0;
        XShmAttach(m_display, &binding.shm);
        XSync(m_display, False);
        // Marked for removal at once: it lives while attached and cannot outlive this process.
        shmctl(binding.shm.shmid, IPC_RMID, nullptr);
        if (g_lastError == 0) {
          binding.image = image;
          binding.shmAttached = true;
          return true;
        }
        shmdt(address);
      } else if (binding.shm.shmid >= 0) {
        shmctl(binding.shm.shmid, IPC_RMID, nullptr);
      }
      image->data = nullptr;
      XDestroyImage(image);
    }
    // The server cannot share memory with us (another machine, no rights): plain images from here on.
    m_shm = false;
  }
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  char* data = static_cast<char*>(std::malloc(bytes));  // XDestroyImage frees it
  if (data == nullptr) return false;
  binding.image = XCreateImage(m_display, binding.visual, static_cast<unsigned>(binding.depth), ZPixmap, 0, data,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
  if (binding.image == nullptr) {
    std::free(data);
    return false;
  }
  return true;
}

void X11Display::FreeImageLocked(Binding& binding) {
  if (binding.image == nullptr) return;
  if (binding.shmAttached) {
    XShmDetach(m_display, &binding.shm);
    XSync(m_display, False);
    shmdt(binding.shm.shmaddr);
    binding.image->data = nullptr;
    binding.shmAttached = false;
  }
  XDestroyImage(binding.image);
  binding.image = nullptr;
}

void X11Display::PutLocked(Binding& binding, int x, int y, int width, int height) {
  if (binding.image == nullptr || g_connectionLost) return;
  if (binding.shmAttached) {
    XShmPutImage(m_display, binding.native, binding.gc, binding.image, x, y, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), False);
  } else {
    XPutImage(m_display, binding.native, binding.gc, binding.image, x, y, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
  }
  // The server has read the image once this returns, so the next frame may overwrite it.
  XSync(m_display, False);
}

void X11Display::ReleaseLocked(Binding& binding) {
  FreeImageLocked(binding);
  if (binding.gc != nullptr) XFreeGC(m_display, binding.gc);
  binding.gc = nullptr;
  if (g_connectionLost) return;
  if (binding.ownWindow) {
    XDestroyWindow(m_display, binding.native);
  } else {
    XSelectInput(m_display, binding.native, NoEventMask);
    XUndefineCursor(m_display, binding.native);  // the browser's window gets its own cursor back
  }
  XFlush(m_display);
}

void X11Display::OnPresent(HWND hwnd, const uint32_t* pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_bindings.find(hwnd);
  if (found == m_bindings.end() || m_display == nullptr) return;
  Binding& binding = found->second;
  binding.own.pixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
  binding.own.width = width;
  binding.own.height = height;
  ComposeLocked(binding);
}

void X11Display::ComposeLocked(Binding& binding) {
  const int32_t width = binding.own.width > 0 ? binding.own.width : binding.clientWidth;
  const int32_t height = binding.own.height > 0 ? binding.own.height : binding.clientHeight;
  if (width <= 0 || height <= 0 || !MakeImageLocked(binding, width, height)) return;
  const auto row = [&](int32_t y) {
    return reinterpret_cast<uint32_t*>(binding.image->data +
                                       static_cast<size_t>(y) * static_cast<size_t>(binding.image->bytes_per_line));
  };
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* line = row(y);
    int32_t covered = 0;
    if (y < binding.own.height) {
      covered = std::min(width, binding.own.width);
      std::memcpy(line, binding.own.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(binding.own.width),
                  static_cast<size_t>(covered) * 4);
    }
    std::fill(line + covered, line + width, 0xFF000000u);
  }
  for (const Layer& layer : binding.layers) {
    const Frame& frame = *layer.frame;
    // The part of the frame that lies inside the layer's clip and the image, in 64 bits: places come from the
    // window layer, which holds them in 32.
    const int64_t left = std::max<int64_t>({0, layer.clip.left, layer.origin.x});
    const int64_t top = std::max<int64_t>({0, layer.clip.top, layer.origin.y});
    const int64_t right = std::min<int64_t>({width, layer.clip.right, static_cast<int64_t>(layer.origin.x) + frame.width});
    const int64_t bottom =
        std::min<int64_t>({height, layer.clip.bottom, static_cast<int64_t>(layer.origin.y) + frame.height});
    for (int64_t y = top; y < bottom && left < right; ++y) {
      const uint32_t* from = frame.pixels.data() +
                             static_cast<size_t>(y - layer.origin.y) * static_cast<size_t>(frame.width) +
                             static_cast<size_t>(left - layer.origin.x);
      std::memcpy(row(static_cast<int32_t>(y)) + left, from, static_cast<size_t>(right - left) * 4);
    }
  }
  PutLocked(binding, 0, 0, width, height);
}

void X11Display::RefreshLayers() {
  std::vector<HWND> bound;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [hwnd, binding] : m_bindings) bound.push_back(hwnd);
  }
  std::set<HWND> seen;
  for (HWND hwnd : bound) {
    RECT client{};
    GetClientRect(hwnd, &client);
    std::vector<Layer> layers;
    for (const detail::DescendantLayer& inside : detail::VisibleDescendants(hwnd)) {
      seen.insert(inside.handle);
      Source& source = m_sources[inside.handle];
      // The surface appears with the window's first frame.
      if (!source.open) source.open = source.reader.Open(inside.handle);
      if (!source.open) continue;
      const uint64_t newest = source.reader.NewestFrame();
      if (newest != source.shown) {
        auto frame = std::make_shared<Frame>();
        uint64_t number = 0;
        if (source.reader.ReadFrame(&frame->pixels, &frame->width, &frame->height, &number)) {
          source.shown = number;
          source.frame = std::move(frame);
        }
      }
      if (!source.frame || source.frame->width <= 0 || source.frame->height <= 0) continue;
      layers.push_back(Layer{inside.handle, inside.origin, inside.clip, source.shown, source.frame});
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_bindings.find(hwnd);
    if (found == m_bindings.end() || m_display == nullptr) continue;
    Binding& binding = found->second;
    if (binding.layers == layers && binding.clientWidth == client.right && binding.clientHeight == client.bottom) {
      continue;
    }
    const bool shown = binding.image != nullptr || !layers.empty();
    binding.layers = std::move(layers);
    binding.clientWidth = client.right;
    binding.clientHeight = client.bottom;
    if (shown) ComposeLocked(binding);
  }
  for (auto it = m_sources.begin(); it != m_sources.end();) {
    it = seen.count(it->first) != 0 ? std::next(it) : m_sources.erase(it);
  }
}

HWND X11Display::WindowOfLocked(NativeWindow native) {
  for (const auto& [hwnd, binding] : m_bindings) {
    if (binding.native == native) return hwnd;
  }
  return 0;
}

void X11Display::EventLoop() {
  int connection = ConnectionNumber(m_display);
  for (;;) {
    struct pollfd entries[2] = {{connection, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    if (poll(entries, 2, kLayerPollMs) < 0 && errno != EINTR) return;
    if ((entries[1].revents & POLLIN) != 0 || g_connectionLost) return;
    while (!g_connectionLost && XPending(m_display) > 0) {
      XEvent event;
      XNextEvent(m_display, &event);
      // Moves that follow each other are one move to where the pointer went last: a pointer that moves faster
      // than the window's thread takes messages does not queue every step on the way.
      while (event.type == MotionNotify && XPending(m_display) > 0) {
        XEvent next;
        XPeekEvent(m_display, &next);
        if (next.type != MotionNotify || next.xmotion.window != event.xmotion.window) break;
        XNextEvent(m_display, &event);
      }
      Translate(event);
    }
    if ((entries[0].revents & (POLLHUP | POLLERR)) != 0) return;
    if (!g_connectionLost) RefreshLayers();
  }
}

void X11Display::Translate(const XEvent& event) {
  HWND hwnd = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    hwnd = WindowOfLocked(event.xany.window);
  }
  if (hwnd == 0) return;
  switch (event.type) {
    case ButtonPress: TranslateButton(hwnd, event.xbutton, true); break;
    case ButtonRelease: TranslateButton(hwnd, event.xbutton, false); break;
    case MotionNotify:
      PostMessage(hwnd, WM_MOUSEMOVE, KeyState(event.xmotion.state),
                  MAKELPARAM(static_cast<uint32_t>(event.xmotion.x), static_cast<uint32_t>(event.xmotion.y)));
      break;
    case KeyPress: {
      XKeyEvent key = event.xkey;
      char text[32];
      KeySym symbol = 0;
      int length = XLookupString(&key, text, sizeof text, &symbol, nullptr);
      // One character message per character, with the repeat count 1 and the key's code as the scan code.
      for (int i = 0; i < length; ++i) {
        PostMessage(hwnd, WM_CHAR, static_cast<unsigned char>(text[i]),
                    static_cast<LPARAM>(1 | ((event.xkey.keycode & 0xFF) << 16)));
      }
      break;
    }
    case ConfigureNotify: {
      detail::ResizeFromDisplay(hwnd, event.xconfigure.width, event.xconfigure.height);
      int x = 0;
      int y = 0;
      bool placed = false;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        placed = m_display != nullptr && ScreenPositionLocked(event.xconfigure.window, &x, &y);
      }
      if (placed) detail::PlaceFromDisplay(hwnd, x, y);
      break;
    }
    case Expose: {
      // Put back what was last shown (the server keeps no copy), then let the window paint.
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_bindings.find(hwnd);
        if (found != m_bindings.end() && found->second.image != nullptr) {
          Binding& binding = found->second;
          int width = std::min(event.xexpose.width, binding.image->width - event.xexpose.x);
          int height = std::min(event.xexpose.height, binding.image->height - event.xexpose.y);
          if (width > 0 && height > 0) PutLocked(binding, event.xexpose.x, event.xexpose.y, width, height);
        }
      }
      RECT area{event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                event.xexpose.y + event.xexpose.height};
      InvalidateRect(hwnd, &area, false);
      break;
    }
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == m_deleteWindow) PostMessage(hwnd, WM_CLOSE, 0, 0);
      break;
    default: break;
  }
}

void X11Display::TranslateButton(HWND hwnd, const XButtonEvent& event, bool press) {
  LPARAM position = MAKELPARAM(static_cast<uint32_t>(event.x), static_cast<uint32_t>(event.y));
  for (const auto& wheel : kWheel) {
    if (wheel.button != event.button) continue;
    // The wheel message carries the pointer's screen position, as desktop systems give it.
    if (press) {
      PostMessage(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(static_cast<uint32_t>(KeyState(event.state)),
                                                  static_cast<uint32_t>(wheel.delta)),
                  MAKELPARAM(static_cast<uint32_t>(event.x_root), static_cast<uint32_t>(event.y_root)));
    }
    return;
  }
  for (const ButtonMessages& button : kButtons) {
    if (button.button != event.button) continue;
    // X reports the state before the event; the message reports it after.
    WPARAM keyState = press ? KeyState(event.state) | button.keyState : KeyState(event.state) & ~button.keyState;
    SetButtonState(button.virtualKey, press);
    if (!press) {
      PostMessage(hwnd, button.up, keyState, position);
      return;
    }
    UINT message = button.down;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto found = m_bindings.find(hwnd);
      if (found == m_bindings.end()) return;
      Binding& binding = found->second;
      uint32_t now = static_cast<uint32_t>(event.time);
      bool doubleClick = (GetClassLongPtr(hwnd, GCL_STYLE) & CS_DBLCLKS) != 0 && binding.lastButton == event.button &&
                         now - binding.lastClickTime <= kDoubleClickMs &&
                         std::abs(event.x - binding.lastClickX) <= kDoubleClickDistance &&
                         std::abs(event.y - binding.lastClickY) <= kDoubleClickDistance;
      if (doubleClick) {
        message = button.doubleClick;
        binding.lastButton = 0;  // a third click starts over
      } else {
        binding.lastButton = event.button;
        binding.lastClickTime = now;
        binding.lastClickX = event.x;
        binding.lastClickY = event.y;
      }
    }
    PostMessage(hwnd, message, keyState, position);
    return;
  }
}

void OnCursorShown(bool shown) { Instance().ShowPointer(shown); }

}  // namespace

bool OpenDisplay(const std::string& name) {
  X11Display& display = Instance();
  if (!display.Open(name)) return false;
  SetPresentObserver(&display);
  SetCursorObserver(&OnCursorShown);
  return true;
}

void CloseDisplay() {
  SetCursorObserver(nullptr);
  SetPresentObserver(nullptr);
  Instance().Close();
}

bool DisplayOpen() { return Instance().IsOpen(); }

bool UsesSharedMemory() { return Instance().SharedMemory(); }

bool BindWindow(HWND hwnd, NativeWindow native) {
  if (!DisplayOpen()) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0' || !OpenDisplay(name)) return false;
  }
  return Instance().Bind(hwnd, native, false);
}

void UnbindWindow(HWND hwnd) { Instance().Unbind(hwnd); }

NativeWindow BoundWindow(HWND hwnd) { return Instance().Bound(hwnd); }

NativeWindow CreateNativeWindow(HWND hwnd, int x, int y, const std::string& title) {
  if (!DisplayOpen()) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0' || !OpenDisplay(name)) return 0;
  }
  return Instance().CreateNative(hwnd, x, y, title);
}

}  // namespace platform::x11
