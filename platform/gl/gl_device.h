// The OpenGL device (WGL's role) on headless EGL: one share group, per-window framebuffers, swaps, adapter memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Every context of the process is made in one share group rooted at a hidden context that lives as long as the
// process, because EGL shares objects only when a context is created: textures and buffers made while any window
// is current serve every window. A window's drawing target (its device context) is a framebuffer object with RGBA8
// colour and a 24-bit depth, 8-bit stencil buffer, multisampled when its pixel format says so; SwapBuffers copies
// the finished picture out, top row first. Contexts are current per thread, as in WGL.
namespace platform::gl {

class DeviceContext;
class RenderContext;

// Pixel formats: 1 is the plain format; a multisampled format is numbered by its sample count (2, 4, ...).
inline constexpr int kPlainPixelFormat = 1;

// What a window asks of its pixel format; the device offers RGBA8, depth 24 and stencil 8, double-buffered.
struct PixelFormatDescriptor {
  int colorBits = 24;
  int alphaBits = 0;
  int depthBits = 24;
  int stencilBits = 8;
  bool doubleBuffer = true;
};

// The drawing target of one window, sized in pixels (at least 1 x 1). Null when the device cannot be opened.
DeviceContext* GetDC(uint32_t window, int32_t width, int32_t height);
// Frees the target and its buffers; false for null.
bool ReleaseDC(DeviceContext* deviceContext);
uint32_t WindowOf(const DeviceContext* deviceContext);
// Follows a change of the window's size; the buffers are remade the next time a context is made current on it.
// True when the size changed.
bool ResizeDC(DeviceContext* deviceContext, int32_t width, int32_t height);

// 0 when nothing matches the descriptor.
int ChoosePixelFormat(DeviceContext* deviceContext, const PixelFormatDescriptor& descriptor);
// The multisampled format with at least `samples` samples and how many such formats the device has (the role of
// wglChoosePixelFormatARB); false when the device cannot be asked.
bool ChooseMultisampleFormat(int samples, int* format, uint32_t* formatCount);
// A target takes its format once; false for a format the device does not have or a second, different one.
bool SetPixelFormat(DeviceContext* deviceContext, int format);
int GetPixelFormat(const DeviceContext* deviceContext);

// A compatibility-profile context in the process's share group; the target must have a pixel format.
RenderContext* CreateContext(DeviceContext* deviceContext);
// Makes the context current on the calling thread, drawing into the target; (null, null) makes none current.
bool MakeCurrent(DeviceContext* deviceContext, RenderContext* context);
RenderContext* GetCurrentContext();
DeviceContext* GetCurrentDC();
// A context current on another thread cannot be deleted; one current on this thread is released first.
bool DeleteContext(RenderContext* context);
// EGL shares only at creation, and every context is created in the one group, so sharing is a check that both
// contexts are alive.
bool ShareLists(RenderContext* first, RenderContext* second);

// Copies the target's picture into its window's surface (top row first, and so onto a display window bound to
// it), resolving multisampling first. The target must be the one current on the calling thread; false when the
// window has no surface (it is gone).
bool SwapBuffers(DeviceContext* deviceContext);
// The swap interval of the current context, recorded (no display waits here); false without a current context.
bool SetSwapInterval(int interval);
int GetSwapInterval();
// Entry points of the GL driver by name; null when it has none.
void* GetProcAddress(const char* name);

// The adapter memory in bytes, one value per adapter the driver reports (the NVX or ATI memory-info extensions);
// empty when it reports none, as llvmpipe does.
std::vector<uint64_t> AdapterMemoryBytes();

// Runs fn with a context of the share group current on the calling thread: the thread's own, else the hidden root
// context for the call, so that textures and buffers can be freed after the last window's context is gone. fn
// must not call the device. False, without running fn, when no context could be made current.
bool RunInShareGroup(const std::function<void()>& fn);

// The framebuffer objects the device made for its targets and has not deleted, over every context.
size_t LiveFramebuffers();

// Failure injection for tests. Each injected count makes that many following calls of the operation fail.
enum class Call {
  GetDC,
  ChoosePixelFormat,
  ChooseMultisampleFormat,
  SetPixelFormat,
  CreateContext,
  MakeCurrent,
  DeleteContext,
  ReleaseDC,
  ShareLists,
  SwapBuffers,
  Count,
};
void InjectFailure(Call call, int count);
// Replaces the sample counts the device reports (an empty list: no multisampling); nullopt gives the driver's.
void InjectSampleCounts(std::optional<std::vector<int>> counts);
// Replaces what AdapterMemoryBytes reports; nullopt gives the driver's.
void InjectAdapterMemory(std::optional<std::vector<uint64_t>> bytes);
// Drops every injection.
void ResetInjections();

}  // namespace platform::gl
