// JEX_GraphicsOGL, windows: start and shut-down, contexts per window, the multisample probe, the device
// capabilities, making a window current and presenting it.
#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "platform/gdi.h"
#include "platform/gl/gl_device.h"
#include "platform/window.h"
#include "render/api/render_window.h"
#include "render/gl/gl_log.h"
#include "render/gl/graphics_ogl.h"

namespace gl = platform::gl;

namespace {

constexpr size_t kDefaultTextureBytes = 48;  // 4 x 4 RGB, black

}  // namespace

JEX_GraphicsOGL::JEX_GraphicsOGL() : m_cache(std::make_unique<JEX_GLStateCache>()) {}

JEX_GraphicsOGL::~JEX_GraphicsOGL() = default;

DeviceCaps& JEX_GraphicsOGL::Caps() {
  JEX_Config* config = JEX_Config::Instance();
  return config != nullptr && config->deviceCaps ? *config->deviceCaps : m_ownCaps;
}

int32_t JEX_GraphicsOGL::Initialize() {
  m_defaultTextureData = std::make_unique<uint8_t[]>(kDefaultTextureBytes);
  return 1;
}

int32_t JEX_GraphicsOGL::Shutdown() {
  if (gl::GetCurrentContext() != nullptr) {
    if (m_fontTexture != 0) glDeleteTextures(1, &m_fontTexture);
    if (m_defaultTexture != 0) glDeleteTextures(1, &m_defaultTexture);
  }
  m_fontTexture = 0;
  m_defaultTexture = 0;
  m_defaultTextureData.reset();
  return 1;
}

int32_t JEX_GraphicsOGL::BeginScene() { return 1; }
int32_t JEX_GraphicsOGL::EndScene() { return 1; }

int32_t JEX_GraphicsOGL::Present(JEX_DeviceContext deviceContext) {
  return gl::SwapBuffers(deviceContext) ? 1 : 0;
}

// There is no hidden window to try formats on: the device's sample counts are counted instead, with the rule the
// window system's format choice gives (four samples when more than one such format exists, else two when any).
bool JEX_GraphicsOGL::ProbeMultisample() {
  int format = 0;
  uint32_t count = 0;
  if (!gl::ChooseMultisampleFormat(4, &format, &count)) {
    LogRender(602, "Cannot create GL device context");
    return false;
  }
  if (count > 1) {
    LogRender(600, "Running 4x Multisample");
    m_multisampleFormat = format;
    return true;
  }
  if (gl::ChooseMultisampleFormat(2, &format, &count) && count >= 1) {
    LogRender(600, "Running 2x Multisample");
    m_multisampleFormat = format;
    return true;
  }
  LogRender(600, "Multisample disabled");
  return false;
}

uint32_t QueryVideoMemoryMB() {
  const std::vector<uint64_t> adapters = gl::AdapterMemoryBytes();
  if (adapters.empty()) return 0;
  // A 32-bit answer clamps large adapters instead of wrapping them to a small number.
  return static_cast<uint32_t>(std::min<uint64_t>(adapters.back(), UINT32_MAX));
}

void JEX_GraphicsOGL::FillDeviceCaps() {
  DeviceCaps& caps = Caps();
  GLint maxTextureSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  const int32_t gl11 = GLEW_VERSION_1_1 ? 1 : 0;
  // The display's depth cannot be read here; every surface is 32-bit BGRA.
  caps.colourDepth = 32;
  caps.timeStep = 2;
  caps.maxTextureSize = maxTextureSize;
  caps.snapshotOnly = 0;
  caps.imageCompression = 1;
  caps.pvr = 0;
  caps.compressedTextures = GLEW_EXT_texture_compression_s3tc && GLEW_ARB_texture_compression ? 1 : 0;
  caps.mipmap = glGenerateMipmapEXT != nullptr ? 1 : 0;
  caps.shader = 0;
  caps.additiveRendering = glBlendEquation != nullptr ? 1 : 0;
  caps.stencil = gl11;
  caps.scissor = gl11;
  caps.linearMapping = gl11;
  caps.sphereMapping = gl11;
  caps.video = 1;
  caps.audio = !m_services.audioAvailable || m_services.audioAvailable() ? 1 : 0;
  caps.multisample = m_multisampleFormat != 0 ? 1 : 0;
  caps.noMultisample = caps.multisample ? 0 : 1;
  caps.videoMemory = static_cast<int32_t>(QueryVideoMemoryMB() >> 20);

  auto text = [](GLenum name) {
    const GLubyte* value = glGetString(name);
    return value != nullptr ? reinterpret_cast<const char*>(value) : "";
  };
  LogRender(600, "Graphics card vendor : %s", text(GL_VENDOR));
  LogRender(600, "Graphics card renderer : %s", text(GL_RENDERER));
  LogRender(600, "OpenGL version : %s", text(GL_VERSION));
  LogRender(600, "%s", caps.mipmap ? "Mipmap is supported." : "Mipmap is not supported.");
  LogRender(600, "%s",
            caps.additiveRendering ? "Additive rendering is supported." : "Additive rendering is not supported.");
  LogRender(600, "%s", caps.sphereMapping ? "Sphere mapping is supported." : "Sphere mapping  is not supported.");
  LogRender(600, "%s", caps.linearMapping ? "Linear mapping is supported." : "Linear mapping  is not supported.");
  LogRender(600, "Maximum texture size %d.", caps.maxTextureSize);
  LogRender(600, "VideoMemory Size %d MB.", caps.videoMemory);
}

void JEX_GraphicsOGL::MakeDefaultTexture() {
  if (m_defaultTextureData == nullptr) m_defaultTextureData = std::make_unique<uint8_t[]>(kDefaultTextureBytes);
  glGenTextures(1, &m_defaultTexture);
  m_cache->BindTexture(m_defaultTexture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 4, 4, 0, GL_RGB, GL_UNSIGNED_BYTE, m_defaultTextureData.get());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

int32_t JEX_GraphicsOGL::InitRenderWindow(JEX_RenderWindow* window) {
  if (window == nullptr) return 0;
  if (m_multisampleFormat == 0) ProbeMultisample();

  gl::DeviceContext* dc = gl::GetDC(window->childWindow, window->width, window->height);
  if (dc == nullptr) {
    LogRender(601, "Cannot create GL device context");
    return 0;
  }
  const int chosen = gl::ChoosePixelFormat(dc, gl::PixelFormatDescriptor{});
  if (chosen == 0) {
    LogRender(601, "Cannot find suitable pixel format");
    gl::ReleaseDC(dc);
    return 0;
  }
  if (!gl::SetPixelFormat(dc, m_multisampleFormat != 0 ? m_multisampleFormat : chosen)) {
    LogRender(601, "Cannot set pixel format");
    gl::ReleaseDC(dc);
    return 0;
  }
  gl::RenderContext* rc = gl::CreateContext(dc);
  if (rc == nullptr) {
    LogRender(601, "Cannot create GL rendering context");
    gl::ReleaseDC(dc);
    return 0;
  }
  if (!gl::MakeCurrent(dc, rc)) {
    LogRender(601, "Cannot activate GL rendering context");
    gl::DeleteContext(rc);
    gl::ReleaseDC(dc);
    return 0;
  }
  window->deviceContext = dc;
  window->renderContext = rc;
  m_contextCurrent = true;
  // The context just made current is not the one the cache mirrors; the next BeginRenderWindow makes the window
  // current through the usual path.
  m_currentWindow = nullptr;

  if (!m_glewReady) {
    glewInit();  // answers "no GLX display" here, yet loads every entry point and extension flag
    m_glewReady = true;
    FillDeviceCaps();
    CreateBitmapFont();
    MakeDefaultTexture();
  }

  WriteDeviceCapsFile(Caps(), DataDirectory() + kDeviceCapsFileName);
  glClearDepth(1.0);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_NORMALIZE);
  m_cache->Enable(kGlBitCullFace, true);
  m_cache->Enable(kGlBitAlphaTest, true);
  glAlphaFunc(GL_GREATER, 0.0f);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthFunc(GL_LEQUAL);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (GLenum mode : {GL_PROJECTION, GL_TEXTURE, GL_MODELVIEW}) {
    glMatrixMode(mode);
    glLoadIdentity();
  }
  m_cache->SetMatrixMode(GL_MODELVIEW);
  window->flags.SetBits(kWindowBackEndReady);
  return 1;
}

int32_t JEX_GraphicsOGL::ReleaseRenderWindow(JEX_RenderWindow* window) {
  if (window == nullptr) return 1;
  gl::RenderContext* rc = window->renderContext;
  gl::DeviceContext* dc = window->deviceContext;
  if (rc != nullptr) {
    if (!gl::MakeCurrent(nullptr, nullptr)) {
      LogRender(603, "Release DC and RC failed");
    } else {
      m_contextCurrent = false;
      m_currentWindow = nullptr;
    }
    if (!gl::DeleteContext(rc)) LogRender(603, "Release rendering context failed");
  }
  if (dc != nullptr && !gl::ReleaseDC(dc)) LogRender(603, "Release device context failed");
  if (m_currentWindow == window) m_currentWindow = nullptr;
  // The child window was made for drawing into; it goes with the window's graphics.
  if (window->childWindow != 0) platform::DestroyWindow(window->childWindow);
  window->childWindow = 0;
  window->renderContext = nullptr;
  window->deviceContext = nullptr;
  return 1;
}

void JEX_GraphicsOGL::DrawFailureText(JEX_RenderWindow* window) {
  if (m_services.drawFailureText) {
    m_services.drawFailureText(window->childWindow, kGraphicsFailureText);
    return;
  }
  const platform::HWND child = window->childWindow;
  const platform::HDC hdc = platform::GetDC(child);
  if (hdc == 0) return;
  platform::RECT client;
  platform::GetClientRect(child, &client);
  platform::DrawText(hdc, kGraphicsFailureText, &client,
                     platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE);
  platform::ReleaseDC(child, hdc);
}

int32_t JEX_GraphicsOGL::BeginRenderWindow(JEX_RenderWindow* firstWindow, JEX_RenderWindow* window) {
  if (window == nullptr) return 0;
  m_cache->SetDepthMask(false);
  if (!window->flags.Has(kWindowBackEndReady)) {
    if (!window->flags.Has(kWindowBackEndState) && !InitRenderWindow(window)) {
      window->flags.SetBits(kWindowBackEndState);
      return 0;
    }
    if (window != firstWindow) {
      const bool shared = firstWindow != nullptr && firstWindow->deviceContext != nullptr &&
                          firstWindow->renderContext != nullptr && window->deviceContext != nullptr &&
                          window->renderContext != nullptr &&
                          gl::ShareLists(firstWindow->renderContext, window->renderContext);
      if (!shared) {
        LogRender(604, "Share list fail");
        return 0;
      }
    }
    if (!window->flags.Has(kWindowBackEndReady)) {
      DrawFailureText(window);
      return 0;
    }
  }
  gl::DeviceContext* dc = window->deviceContext;
  const int32_t width = window->width;
  const int32_t height = window->height;
  const bool resized = gl::ResizeDC(dc, width, height);
  if (resized || window != m_currentWindow || !m_contextCurrent ||
      gl::GetCurrentContext() != window->renderContext) {
    if (!gl::MakeCurrent(dc, window->renderContext)) {
      LogRender(604, "Cannot activate GL rendering context");
      m_contextCurrent = false;
      m_currentWindow = nullptr;
      return 0;
    }
    m_contextCurrent = true;
    m_currentWindow = window;
  }
  m_cache->Enable(kGlBitScissorTest, true);
  glScissor(0, 0, width, height);
  glClearColor(window->clearRed, window->clearGreen, window->clearBlue, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  m_cache->Enable(kGlBitScissorTest, false);
  m_cache->SetDepthMask(false);
  m_boundedDraw.Reset();
  return 1;
}

int32_t JEX_GraphicsOGL::SetVSync(int32_t on) {
  const int32_t interval = on != 0 ? 1 : 0;
  if (interval == m_swapInterval) return 1;
  if (m_glewReady && m_contextCurrent) gl::SetSwapInterval(interval);
  m_swapInterval = interval;
  return 1;
}
