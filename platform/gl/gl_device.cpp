// The OpenGL device on headless EGL: the display, the hidden root context, contexts, targets and swaps.
#include "platform/gl/gl_device.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/gl/gl_functions.h"
#include "platform/gl/gl_inject.h"
#include "platform/heap.h"
#include "platform/surface.h"

namespace platform::gl {

class RenderContext {
 public:
  EGLContext context = EGL_NO_CONTEXT;
  // The thread the context is current on, or none, and the target it draws into there. A target released on
  // another thread is cleared here, so no thread keeps a pointer to it.
  std::thread::id currentOn;
  DeviceContext* target = nullptr;
  int swapInterval = 1;
};

class DeviceContext {
 public:
  // A context's own view of the target: framebuffer objects are not shared between contexts, so every context
  // that draws into the target gets its own, attached to the target's shared renderbuffers.
  struct Binding {
    RenderContext* context = nullptr;
    GLuint framebuffer = 0;
    GLuint resolveFramebuffer = 0;
  };

  uint32_t window = 0;
  int32_t width = 1;
  int32_t height = 1;
  int format = 0;
  // Renderbuffers of the share group and the size and samples they were made with.
  GLuint colour = 0;
  GLuint depthStencil = 0;
  GLuint resolveColour = 0;
  int32_t madeWidth = 0;
  int32_t madeHeight = 0;
  std::vector<Binding> bindings;
  // Scratch rows of the last swap, kept so a swap per frame allocates nothing.
  std::vector<uint32_t> bottomUp;
  std::vector<uint32_t> topDown;
};

namespace {

// Largest side of a target; a window is never larger.
constexpr int32_t kMaxTargetSide = 16384;

struct Device {
  std::mutex lock;  // the registries, opening, and the root context (current on one thread at a time)
  bool opened = false;
  bool failed = false;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext root = EGL_NO_CONTEXT;
  std::set<RenderContext*> contexts;
  std::set<DeviceContext*> targets;
  DeviceFunctions functions;
  // Framebuffer objects made and not yet deleted, over every context.
  size_t liveFramebuffers = 0;
};

// Kept for the process, like the root context it holds: contexts of every later window share with it.
Device& TheDevice() {
  static Device* device = new Device;
  return *device;
}

thread_local RenderContext* t_context = nullptr;

EGLContext CreateEglContext(EGLDisplay display, EGLContext share) {
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                               EGL_NONE};
  eglBindAPI(EGL_OPENGL_API);
  return eglCreateContext(display, EGL_NO_CONFIG_KHR, share, attributes);
}

template <typename T>
void Load(T& slot, const char* name) {
  slot = reinterpret_cast<T>(eglGetProcAddress(name));
}

// Opens the display and the root context once; a device that failed to open stays failed. Holds the lock.
bool OpenLocked(Device& device) {
  if (device.opened) return true;
  if (device.failed) return false;
  device.failed = true;
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay == nullptr) return false;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return false;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (extensions == nullptr || std::strstr(extensions, "EGL_KHR_no_config_context") == nullptr ||
      std::strstr(extensions, "EGL_KHR_surfaceless_context") == nullptr) {
    return false;
  }
  EGLContext root = CreateEglContext(display, EGL_NO_CONTEXT);
  if (root == EGL_NO_CONTEXT) return false;
  DeviceFunctions& f = device.functions;
  Load(f.GenFramebuffers, "glGenFramebuffers");
  Load(f.DeleteFramebuffers, "glDeleteFramebuffers");
  Load(f.BindFramebuffer, "glBindFramebuffer");
  Load(f.FramebufferRenderbuffer, "glFramebufferRenderbuffer");
  Load(f.CheckFramebufferStatus, "glCheckFramebufferStatus");
  Load(f.GenRenderbuffers, "glGenRenderbuffers");
  Load(f.DeleteRenderbuffers, "glDeleteRenderbuffers");
  Load(f.BindRenderbuffer, "glBindRenderbuffer");
  Load(f.RenderbufferStorageMultisample, "glRenderbufferStorageMultisample");
  Load(f.BlitFramebuffer, "glBlitFramebuffer");
  Load(f.GetInternalformativ, "glGetInternalformativ");
  if (!f.Complete()) {
    eglDestroyContext(display, root);
    return false;
  }
  device.display = display;
  device.root = root;
  device.opened = true;
  device.failed = false;
  return true;
}

// Runs fn with a context of the share group current on this thread: the thread's own, else the root context
// for the duration of the call. Holds the lock. False when no context could be made current.
template <typename Fn>
bool WithAnyContextLocked(Device& device, Fn fn) {
  if (t_context != nullptr) {
    fn();
    return true;
  }
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, device.root)) return false;
  fn();
  eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  return true;
}

int SamplesOf(int format) { return format > kPlainPixelFormat ? format : 0; }

// The sample counts the device offers for RGBA8 renderbuffers, largest first. Holds the lock.
std::vector<int> SampleCountsLocked(Device& device) {
  if (auto injected = InjectedSampleCounts()) return *injected;
  std::vector<int> counts;
  if (!device.functions.GetInternalformativ) return counts;
  WithAnyContextLocked(device, [&] {
    GLint number = 0;
    device.functions.GetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_NUM_SAMPLE_COUNTS, 1, &number);
    number = std::clamp<GLint>(number, 0, 32);
    counts.assign(static_cast<size_t>(number), 0);
    if (number > 0) device.functions.GetInternalformativ(GL_RENDERBUFFER, GL_RGBA8, GL_SAMPLES, number, counts.data());
  });
  return counts;
}

// Makes the target's renderbuffers match its size and format, in the current context. Holds the lock.
void MakeStorageLocked(Device& device, DeviceContext& target) {
  const DeviceFunctions& f = device.functions;
  if (target.colour == 0) {
    f.GenRenderbuffers(1, &target.colour);
    f.GenRenderbuffers(1, &target.depthStencil);
    if (SamplesOf(target.format) > 0) f.GenRenderbuffers(1, &target.resolveColour);
  }
  if (target.madeWidth == target.width && target.madeHeight == target.height) return;
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  const GLsizei samples = std::min<GLint>(SamplesOf(target.format), maxSamples);
  f.BindRenderbuffer(GL_RENDERBUFFER, target.colour);
  f.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, target.width, target.height);
  f.BindRenderbuffer(GL_RENDERBUFFER, target.depthStencil);
  f.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, target.width, target.height);
  if (target.resolveColour != 0) {
    f.BindRenderbuffer(GL_RENDERBUFFER, target.resolveColour);
    f.RenderbufferStorageMultisample(GL_RENDERBUFFER, 0, GL_RGBA8, target.width, target.height);
  }
  f.BindRenderbuffer(GL_RENDERBUFFER, 0);
  target.madeWidth = target.width;
  target.madeHeight = target.height;
}

// The current context's framebuffers for the target, made on first use; null when incomplete. Holds the lock.
DeviceContext::Binding* BindTargetLocked(Device& device, DeviceContext& target, RenderContext& context,
                                         bool* first) {
  const DeviceFunctions& f = device.functions;
  MakeStorageLocked(device, target);
  *first = false;
  auto found = std::find_if(target.bindings.begin(), target.bindings.end(),
                            [&](const DeviceContext::Binding& b) { return b.context == &context; });
  if (found == target.bindings.end()) {
    DeviceContext::Binding binding;
    binding.context = &context;
    f.GenFramebuffers(1, &binding.framebuffer);
    ++device.liveFramebuffers;
    f.BindFramebuffer(GL_FRAMEBUFFER, binding.framebuffer);
    f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.colour);
    f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, target.depthStencil);
    if (target.resolveColour != 0) {
      f.GenFramebuffers(1, &binding.resolveFramebuffer);
      ++device.liveFramebuffers;
      f.BindFramebuffer(GL_FRAMEBUFFER, binding.resolveFramebuffer);
      f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, target.resolveColour);
    }
    target.bindings.push_back(binding);
    found = target.bindings.end() - 1;
    *first = true;
  }
  f.BindFramebuffer(GL_FRAMEBUFFER, found->framebuffer);
  if (f.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return nullptr;
  return &*found;
}

// Deletes the framebuffers of the bindings that match, each in its own context: framebuffer objects belong to
// the context that made them, yet the driver keeps one that was never deleted - and the target's renderbuffers
// attached to it - after its context is destroyed, so a window that comes and goes would leave its picture's
// storage behind. A context that is not current here is made current for the deletion and this thread's own is
// restored after; one current on another thread cannot be, and its bindings are kept. Holds the lock.
template <typename Match>
void DeleteBindingsLocked(Device& device, DeviceContext& target, Match match) {
  const DeviceFunctions& f = device.functions;
  RenderContext* switched = nullptr;
  std::erase_if(target.bindings, [&](const DeviceContext::Binding& binding) {
    if (!match(binding)) return false;
    RenderContext* owner = binding.context;
    if (owner != t_context) {
      if (owner->currentOn != std::thread::id()) return false;
      eglBindAPI(EGL_OPENGL_API);
      if (!eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, owner->context)) return false;
      switched = owner;
    }
    f.DeleteFramebuffers(1, &binding.framebuffer);
    if (binding.resolveFramebuffer != 0) f.DeleteFramebuffers(1, &binding.resolveFramebuffer);
    device.liveFramebuffers -= binding.resolveFramebuffer != 0 ? 2 : 1;
    return true;
  });
  if (switched == nullptr) return;
  eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                 t_context != nullptr ? t_context->context : EGL_NO_CONTEXT);
}

// Releases whatever context is current on this thread.
void ReleaseCurrent(Device& device) {
  eglBindAPI(EGL_OPENGL_API);
  if (device.opened) eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (t_context != nullptr) {
    t_context->currentOn = std::thread::id();
    t_context->target = nullptr;
  }
  t_context = nullptr;
}

}  // namespace

const DeviceFunctions& Functions() { return TheDevice().functions; }

DeviceContext* GetDC(uint32_t window, int32_t width, int32_t height) {
  if (InjectedFailure(Call::GetDC)) return nullptr;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (!OpenLocked(device)) return nullptr;
  auto* target = new DeviceContext;
  target->window = window;
  target->width = std::clamp(width, 1, kMaxTargetSide);
  target->height = std::clamp(height, 1, kMaxTargetSide);
  device.targets.insert(target);
  return target;
}

bool ReleaseDC(DeviceContext* target) {
  if (InjectedFailure(Call::ReleaseDC)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (target == nullptr || device.targets.erase(target) == 0) return false;
  // Framebuffers go in their own contexts; renderbuffers belong to the share group and may be freed from any of
  // its contexts.
  if (t_context != nullptr && t_context->target == target) device.functions.BindFramebuffer(GL_FRAMEBUFFER, 0);
  DeleteBindingsLocked(device, *target, [](const DeviceContext::Binding&) { return true; });
  WithAnyContextLocked(device, [&] {
    const DeviceFunctions& f = device.functions;
    const GLuint buffers[] = {target->colour, target->depthStencil, target->resolveColour};
    for (GLuint buffer : buffers) {
      if (buffer != 0) f.DeleteRenderbuffers(1, &buffer);
    }
  });
  for (RenderContext* context : device.contexts) {
    if (context->target == target) context->target = nullptr;
  }
  delete target;
  // The target's storage was the driver's heap: what the window held goes back to the system, not only to the
  // allocator.
  GiveBackFreedHeapSoon();
  return true;
}

uint32_t WindowOf(const DeviceContext* target) { return target == nullptr ? 0 : target->window; }

bool ResizeDC(DeviceContext* target, int32_t width, int32_t height) {
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (target == nullptr || device.targets.count(target) == 0) return false;
  width = std::clamp(width, 1, kMaxTargetSide);
  height = std::clamp(height, 1, kMaxTargetSide);
  if (width == target->width && height == target->height) return false;
  target->width = width;
  target->height = height;
  return true;
}

int ChoosePixelFormat(DeviceContext* target, const PixelFormatDescriptor& descriptor) {
  if (InjectedFailure(Call::ChoosePixelFormat)) return 0;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (target == nullptr || device.targets.count(target) == 0) return 0;
  if (descriptor.colorBits > 32 || descriptor.alphaBits > 8 || descriptor.depthBits > 24 ||
      descriptor.stencilBits > 8) {
    return 0;
  }
  return kPlainPixelFormat;
}

bool ChooseMultisampleFormat(int samples, int* format, uint32_t* formatCount) {
  if (InjectedFailure(Call::ChooseMultisampleFormat)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (!OpenLocked(device) || format == nullptr || formatCount == nullptr) return false;
  *format = 0;
  *formatCount = 0;
  for (int count : SampleCountsLocked(device)) {
    if (count < samples || count < 2) continue;
    ++*formatCount;
    if (*format == 0 || count < *format) *format = count;
  }
  return true;
}

bool SetPixelFormat(DeviceContext* target, int format) {
  if (InjectedFailure(Call::SetPixelFormat)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (target == nullptr || device.targets.count(target) == 0 || format < kPlainPixelFormat) return false;
  if (target->format != 0) return target->format == format;
  if (format != kPlainPixelFormat) {
    std::vector<int> counts = SampleCountsLocked(device);
    if (std::find(counts.begin(), counts.end(), format) == counts.end()) return false;
  }
  target->format = format;
  return true;
}

int GetPixelFormat(const DeviceContext* target) { return target == nullptr ? 0 : target->format; }

RenderContext* CreateContext(DeviceContext* target) {
  if (InjectedFailure(Call::CreateContext)) return nullptr;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (target == nullptr || device.targets.count(target) == 0 || target->format == 0) return nullptr;
  EGLContext context = CreateEglContext(device.display, device.root);
  if (context == EGL_NO_CONTEXT) return nullptr;
  auto* made = new RenderContext;
  made->context = context;
  device.contexts.insert(made);
  return made;
}

bool MakeCurrent(DeviceContext* target, RenderContext* context) {
  if (InjectedFailure(Call::MakeCurrent)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (context == nullptr) {
    ReleaseCurrent(device);
    return true;
  }
  if (target == nullptr || device.targets.count(target) == 0 || device.contexts.count(context) == 0) return false;
  if (context->currentOn != std::thread::id() && context->currentOn != std::this_thread::get_id()) return false;
  // A context that draws into many targets stays current on its thread: only the target changes.
  if (t_context != context) {
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(device.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context)) return false;
  }
  if (t_context != nullptr && t_context != context) {
    t_context->currentOn = std::thread::id();
    t_context->target = nullptr;
  }
  t_context = context;
  context->currentOn = std::this_thread::get_id();
  context->target = nullptr;
  bool first = false;
  if (BindTargetLocked(device, *target, *context, &first) == nullptr) return false;
  // A window's context starts with the window's size as its viewport, as it does on a window system.
  if (first) glViewport(0, 0, target->width, target->height);
  context->target = target;
  return true;
}

RenderContext* GetCurrentContext() { return t_context; }

DeviceContext* GetCurrentDC() {
  std::lock_guard hold(TheDevice().lock);
  return t_context != nullptr ? t_context->target : nullptr;
}

bool DeleteContext(RenderContext* context) {
  if (InjectedFailure(Call::DeleteContext)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (context == nullptr || device.contexts.count(context) == 0) return false;
  if (context->currentOn != std::thread::id() && context->currentOn != std::this_thread::get_id()) return false;
  for (DeviceContext* target : device.targets) {
    DeleteBindingsLocked(device, *target, [&](const DeviceContext::Binding& b) { return b.context == context; });
  }
  if (t_context == context) ReleaseCurrent(device);
  eglDestroyContext(device.display, context->context);
  // A binding whose framebuffers could not be deleted above is forgotten with the context (and stays counted).
  for (DeviceContext* target : device.targets) {
    std::erase_if(target->bindings, [&](const DeviceContext::Binding& b) { return b.context == context; });
  }
  device.contexts.erase(context);
  delete context;
  return true;
}

bool ShareLists(RenderContext* first, RenderContext* second) {
  if (InjectedFailure(Call::ShareLists)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  return first != nullptr && second != nullptr && device.contexts.count(first) != 0 &&
         device.contexts.count(second) != 0;
}

bool SwapBuffers(DeviceContext* target) {
  if (InjectedFailure(Call::SwapBuffers)) return false;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (target == nullptr || t_context == nullptr || target != t_context->target) return false;
  auto binding = std::find_if(target->bindings.begin(), target->bindings.end(),
                              [&](const DeviceContext::Binding& b) { return b.context == t_context; });
  if (binding == target->bindings.end()) return false;
  const DeviceFunctions& f = device.functions;
  const int32_t width = target->madeWidth;
  const int32_t height = target->madeHeight;

  // The copy must not disturb the state the back-end keeps: scissoring would clip the resolve, and the pack
  // state decides how rows are read.
  const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
  GLint packAlignment = 4;
  GLint packRowLength = 0;
  GLint packBuffer = 0;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &packRowLength);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  auto bindBuffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(eglGetProcAddress("glBindBuffer"));
  if (packBuffer != 0 && bindBuffer != nullptr) bindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);

  GLuint readFrom = binding->framebuffer;
  if (binding->resolveFramebuffer != 0) {
    if (scissor) glDisable(GL_SCISSOR_TEST);
    f.BindFramebuffer(GL_READ_FRAMEBUFFER, binding->framebuffer);
    f.BindFramebuffer(GL_DRAW_FRAMEBUFFER, binding->resolveFramebuffer);
    f.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    readFrom = binding->resolveFramebuffer;
  }
  std::vector<uint32_t>& bottomUp = target->bottomUp;
  bottomUp.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  f.BindFramebuffer(GL_READ_FRAMEBUFFER, readFrom);
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
  f.BindFramebuffer(GL_FRAMEBUFFER, binding->framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glPixelStorei(GL_PACK_ROW_LENGTH, packRowLength);
  if (packBuffer != 0 && bindBuffer != nullptr) bindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));

  // GL counts rows from the bottom; a window surface is stored top row first.
  std::vector<uint32_t>& topDown = target->topDown;
  topDown.resize(bottomUp.size());
  const size_t row = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    std::memcpy(&topDown[static_cast<size_t>(y) * row], &bottomUp[static_cast<size_t>(height - 1 - y) * row],
                row * sizeof(uint32_t));
  }
  return PresentWindowSurface(target->window, topDown.data(), width, height, row * sizeof(uint32_t));
}

bool SetSwapInterval(int interval) {
  if (t_context == nullptr) return false;
  t_context->swapInterval = interval;
  return true;
}

int GetSwapInterval() { return t_context == nullptr ? 0 : t_context->swapInterval; }

void* GetProcAddress(const char* name) {
  return name == nullptr ? nullptr : reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool RunInShareGroup(const std::function<void()>& fn) {
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  if (!device.opened) return false;
  return WithAnyContextLocked(device, fn);
}

size_t LiveFramebuffers() {
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  return device.liveFramebuffers;
}

std::vector<uint64_t> AdapterMemoryBytes() {
  if (auto injected = InjectedAdapterMemory()) return *injected;
  Device& device = TheDevice();
  std::lock_guard hold(device.lock);
  std::vector<uint64_t> adapters;
  if (!OpenLocked(device)) return adapters;
  WithAnyContextLocked(device, [&] {
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (extensions == nullptr) return;
    GLint kilobytes[4] = {};
    if (std::strstr(extensions, "GL_NVX_gpu_memory_info") != nullptr) {
      glGetIntegerv(0x9047, kilobytes);  // GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX
    } else if (std::strstr(extensions, "GL_ATI_meminfo") != nullptr) {
      glGetIntegerv(0x87FC, kilobytes);  // TEXTURE_FREE_MEMORY_ATI: total free first
    } else {
      return;
    }
    if (kilobytes[0] > 0) adapters.push_back(static_cast<uint64_t>(kilobytes[0]) * 1024u);
  });
  return adapters;
}

}  // namespace platform::gl
