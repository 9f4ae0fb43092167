// JEX_GraphicsD3D, windows: the device made with the first window, swap chains and offscreen targets, presenting,
// device loss and reset, the error reporter and the picture of an offscreen snapshot window.
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/device_caps_file.h"
#include "core/file_layer.h"
#include "core/logger.h"
#include "render/api/render_window.h"
#include "render/d3d/d3d_log.h"
#include "render/d3d/graphics_d3d.h"

namespace {

// Draws windows through one D3D device, made when the first window is initialised and released
// with the last one. Each window has an entry in m_windows that holds its parameters and either a
// swap chain or, for a snapshot, an offscreen target. A frame goes through BeginRenderWindow,
// which readies the window, selects its target and clears it, and ends in Present, which shows the
// swap chain or reads the picture back. Both rely on m_currentWindow, the window whose target is
// selected; null makes the next frame select it again. A lost device sets m_lostPending, which
// stops drawing until a reset succeeds. Initialize has to run before the first window.
struct ErrorName {
  int32_t result;
  const char* name;
};

constexpr ErrorName kErrorNames[] = {
    {d3d::kOutOfMemory, "E_OUTOFMEMORY"},
    {d3d::kNotAvailable, "D3DERR_NOTAVAILABLE"},
    {d3d::kDeviceLost, "D3DERR_DEVICELOST"},
    {d3d::kOutOfVideoMemory, "D3DERR_OUTOFVIDEOMEMORY"},
    {d3d::kDriverInternalError, "D3DERR_DRIVERINTERNALERROR"},
    {d3d::kDeviceRemoved, "D3DERR_DEVICEREMOVED"},
};

// The pixel-shader files by id (1..19).
constexpr const char* kShaderFiles[JEX_GraphicsD3D::kShaderCount] = {
    "ps_blend_1.obj",     "ps_decal_1.obj",     "ps_modulate_1.obj",      "ps_add_1.obj",     "ps_adds_1.obj",
    "ps_interpolate_1.obj", "ps_blend_3.obj",   "ps_decal_3.obj",         "ps_modulate_3.obj", "ps_add_3.obj",
    "ps_adds_3.obj",      "ps_interpolate_3.obj", "ps_blend_4.obj",       "ps_decal_4.obj",   "ps_modulate_4.obj",
    "ps_add_4.obj",       "ps_adds_4.obj",      "ps_interpolate_4.obj",   "ps_convertYUVtoRGBA.obj",
};

}  // namespace

// A result that is not in kErrorNames is logged as UNKNOWN without its number, so a new code has
// to be added there to be told apart.
void ReportD3DError(int32_t result, const char* context) {
  const char* name = "UNKNOWN";
  for (const ErrorName& entry : kErrorNames) {
    if (entry.result == result) name = entry.name;
  }
  LogD3D(600, "RenderEngine", "%s:%s.", context, name);
}

JEX_GraphicsD3D::JEX_GraphicsD3D() = default;

JEX_GraphicsD3D::~JEX_GraphicsD3D() {
  m_windows.clear();
  m_video.clear();
  m_textures.clear();
  m_transparent.reset();
  m_white.reset();
  for (auto& shader : m_shaders) shader.reset();
  m_device.reset();
}

// The config's caps are used when it has them, so what FillDeviceCaps writes reaches the other
// readers of the config; m_ownCaps stands in otherwise.
DeviceCaps& JEX_GraphicsD3D::Caps() {
  JEX_Config* config = JEX_Config::Instance();
  return config != nullptr && config->deviceCaps ? *config->deviceCaps : m_ownCaps;
}

// Answers 1 on the first call and 0 on a repeated one, which leaves the matrix stacks as they are.
// Shutdown clears the flag, so it can run again afterwards.
int32_t JEX_GraphicsD3D::Initialize() {
  if (m_initialized) return 0;
  m_initialized = true;
  const JEX_Config* config = JEX_Config::Instance();
  m_videoPath = config != nullptr ? config->csSelector : 3;
  // Each stack starts with one identity matrix, so it has a top entry before anything is pushed.
  for (auto& stack : m_stacks) stack.assign(1, d3d::Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  return 1;
}

// The device and the window entries outlive this call: they go with the last ReleaseRenderWindow
// or the destructor. InitRenderWindow refuses windows until Initialize has run again.
int32_t JEX_GraphicsD3D::Shutdown() {
  for (auto& shader : m_shaders) shader.reset();
  for (auto& stack : m_stacks) stack.clear();
  m_initialized = false;
  return 1;
}

// Answers 1 even when there is no device, so the result does not tell whether a scene was opened.
int32_t JEX_GraphicsD3D::BeginScene() {
  if (m_device) m_device->BeginScene();
  return 1;
}

int32_t JEX_GraphicsD3D::EndScene() {
  if (m_device) m_device->EndScene();
  return 1;
}

// Takes the window's size as it is now. BeginRenderWindow compares this with the parameters kept
// in the entry to notice a resize, and m_multisample must already be chosen, since it is copied
// here.
d3d::PresentParameters JEX_GraphicsD3D::ParametersFor(const JEX_RenderWindow& window) const {
  d3d::PresentParameters parameters;
  parameters.width = window.width;
  parameters.height = window.height;
  parameters.window = window.childWindow;
  parameters.multisample = m_multisample;
  JEX_Config* config = JEX_Config::Instance();
  parameters.vsync = config == nullptr || config->vsync;
  return parameters;
}

// One depth-stencil surface serves all windows, so it must be at least as large as the largest in
// both directions. Width and height grow separately and never shrink: at 800x600, a window of
// 640x900 makes it 800x900.
void JEX_GraphicsD3D::GrowDepthStencil(int32_t width, int32_t height) {
  if (width <= m_depthWidth && height <= m_depthHeight) return;
  m_depthWidth = std::max(m_depthWidth, width);
  m_depthHeight = std::max(m_depthHeight, height);
  if (m_device) m_device->CreateDepthStencilSurface(m_depthWidth, m_depthHeight);
}

// Stops at the first attempt that succeeds, with the device in m_device; false means that all five
// failed.
bool JEX_GraphicsD3D::CreateDeviceFor(JEX_RenderWindow& window, const d3d::PresentParameters& parameters) {
  // The vertex-processing modes of the original order are one and the same on this device; each attempt still logs
  // its own failure, so the log reads as it always did.
  static constexpr const char* kModeFailures[] = {"Pure Hardware mode failed[0x%X].", "Hardware mode failed[0x%X].",
                                                  "Mixed mode failed[0x%X].", "Software mode failed[0x%X].",
                                                  "Reference mode failed[0x%x]."};
  for (const char* failure : kModeFailures) {
    const d3d::Result result = d3d::CreateDevice(parameters, &m_device);
    if (result == d3d::kOk) return true;
    LogD3D(600, "RenderEngine", failure, static_cast<uint32_t>(result));
  }
  (void)window;
  return false;
}

// Most values are fixed; only the texture size, audio and multisampling depend on the machine. It
// needs the device and the chosen m_multisample, and writes the file last, when every field has
// its value.
void JEX_GraphicsD3D::FillDeviceCaps() {
  DeviceCaps& caps = Caps();
  const d3d::Caps& device = m_device->GetCaps();
  caps.colourDepth = 32;
  caps.timeStep = 2;
  caps.maxTextureSize = device.maxTextureWidth;
  caps.snapshotOnly = 0;
  caps.imageCompression = 1;
  caps.pvr = 0;
  caps.compressedTextures = 1;
  caps.mipmap = 1;
  caps.shader = 1;
  caps.additiveRendering = 1;
  caps.stencil = 1;
  caps.scissor = 1;
  caps.linearMapping = 1;
  caps.sphereMapping = 1;
  caps.video = 1;
  // Without an audioAvailable callback audio counts as present; only a callback that answers false
  // gives 0.
  caps.audio = !m_services.audioAvailable || m_services.audioAvailable() ? 1 : 0;
  caps.multisample = m_multisample != 0 ? 1 : 0;
  caps.noMultisample = caps.multisample ? 0 : 1;
  caps.videoMemory = 0;  // the device reports no adapter memory
  WriteDeviceCapsFile(caps, DataDirectory() + kDeviceCapsFileName);
}

void JEX_GraphicsD3D::LogDriverInformation() {
  const d3d::AdapterIdentifier adapter = d3d::GetAdapterIdentifier();
  const d3d::Caps& caps = m_device->GetCaps();
  const uint64_t v = adapter.driverVersion;
  LogD3D(600, "RenderEngine", "Graphics card Description  : %s", adapter.description.c_str());
  LogD3D(600, "RenderEngine", "Driver : %s", adapter.driver.c_str());
  // The version packs four 16-bit numbers, the most significant first: 0x0001000200030004 is
  // logged as 1.2.3.4.
  LogD3D(600, "RenderEngine", "Driver Version: %d.%d.%d.%d", int(v >> 48), int((v >> 32) & 0xFFFF),
         int((v >> 16) & 0xFFFF), int(v & 0xFFFF));
  LogD3D(600, "RenderEngine", "Driver WHQL : %s", adapter.whqlLevel != 0 ? "Yes" : "No");
  LogD3D(600, "RenderEngine", "%s", caps.canMipmap ? "Mipmap is supported." : "Mipmap is not supported.");
  LogD3D(600, "RenderEngine", "%s",
         caps.sphereMapGeneration ? "Sphere mapping is supported." : "Sphere mapping  is not supported.");
  LogD3D(600, "RenderEngine", "Maximum texture size %d.", std::min(caps.maxTextureWidth, caps.maxTextureHeight));
  LogD3D(600, "RenderEngine", "Vertex Shader version: %d.%d", caps.vertexShaderMajor, caps.vertexShaderMinor);
  LogD3D(600, "RenderEngine", "Pixel Shader version: %d.%d", caps.pixelShaderMajor, caps.pixelShaderMinor);
  LogD3D(600, "RenderEngine", "Fixed Function Pipeline PS: %s.", m_shadersInUse ? "Enabled" : "Disabled");
}

// Leaves m_shadersInUse true only if every file was read and made into a shader. One failure
// clears it, but the loop goes on, so the log names each bad file and the other shaders are still
// made.
void JEX_GraphicsD3D::LoadPixelShaders() {
  JEX_Config* config = JEX_Config::Instance();
  const bool wanted = config == nullptr || config->useDxShader;
  const d3d::Caps& caps = m_device->GetCaps();
  if (!wanted || caps.pixelShaderMajor < 2) return;
  m_shadersInUse = true;
  const std::string folder =
      m_services.shaderFolder.empty() ? ModuleDirectory() + "/shader/" : m_services.shaderFolder + "/";
  // Ids start at 1 and the file table at 0: id 1 takes kShaderFiles[0], ps_blend_1.obj, and is
  // stored in m_shaders[1]. Slot 0 is not filled here.
  for (int32_t id = 1; id <= kShaderCount; ++id) {
    const std::string path = folder + kShaderFiles[id - 1];
    std::vector<uint8_t> source;
    if (ReadWholeFile(path, source) == 0) {
      LogD3D(1, "D3D", "Cannot read shader file: %s", path.c_str());
      m_shadersInUse = false;
      continue;
    }
    if (m_device->CreatePixelShader(source, &m_shaders[static_cast<size_t>(id)]) != d3d::kOk) {
      LogD3D(1, "D3D", "Cannot create pixel shader from : %s", path.c_str());
      m_shadersInUse = false;
    }
  }
}

// The two textures and the quad are in the managed pool, which survives a device reset, so
// RecoverLostDevice does not make them again.
void JEX_GraphicsD3D::CreateDefaults() {
  auto make = [&](uint8_t value) {
    std::unique_ptr<d3d::Texture> texture;
    if (m_device->CreateTexture(4, 4, 1, false, d3d::Format::ARGB8, d3d::Pool::Managed, &texture) != d3d::kOk) {
      return texture;
    }
    int32_t pitch = 0;
    if (uint8_t* bits = texture->LockRect(0, &pitch)) {
      // One byte value fills all four channels: 0 gives transparent black, 255 opaque white. The
      // pitch may be wider than four pixels, so the fill covers pitch times the 4 rows.
      std::memset(bits, value, static_cast<size_t>(pitch) * 4);
      texture->UnlockRect(0);
    }
    return texture;
  };
  m_transparent = make(0);
  m_white = make(255);
  // The window quad: position and texture coordinates, drawn as a strip.
  static constexpr float kQuad[] = {-1, 1, 0, 0, 1, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, -1, 0, 1, 0};
  // Four vertices of five floats, x, y, z, u, v. The texture's v is 1 at the top edge and 0 at the
  // bottom: the first vertex, at (-1, 1), has u 0 and v 1.
  m_device->CreateBuffer(sizeof(kQuad), d3d::Pool::Managed, &m_windowQuad);
  if (m_windowQuad) std::memcpy(m_windowQuad->Lock(), kQuad, sizeof(kQuad));
}

// Runs after the device is made and again after each successful Reset, because a reset puts the
// device's render states back to their own defaults.
void JEX_GraphicsD3D::SetDefaultRenderState() {
  using RS = d3d::RenderState;
  m_device->SetRenderState(RS::ZEnable, 1);
  m_device->SetRenderState(RS::NormalizeNormals, 1);
  m_device->SetRenderState(RS::AlphaTestEnable, 1);
  m_device->SetRenderState(RS::AlphaFunc, d3d::kCmpGreater);
  m_device->SetRenderState(RS::CullMode, d3d::kCullCCW);
  SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  m_device->SetRenderState(RS::Ambient, 0xFF333333u);
  // Stage 0 modulates colour and alpha until a texture stage says otherwise, so a mesh drawn without one keeps its
  // vertex alpha (the device's own start state would take the alpha from the white texture alone).
  SetStageCombiner(d3d::kOpModulate, d3d::kArgTexture, d3d::kArgDiffuse, d3d::kOpModulate, d3d::kArgTexture,
                   d3d::kArgDiffuse);
  // These members remember what was last set on the device, so they are put back together with the
  // states.
  m_currentShader = 0;
  m_stencilFunc = m_stencilRef = m_stencilMask = m_stencilWriteMask = -1;
}

// The first window creates the device and everything shared; later ones only add an entry of their
// own. The ready flag is set at the very end, so a window that failed on the way is not taken for
// ready.
int32_t JEX_GraphicsD3D::InitRenderWindow(JEX_RenderWindow* window) {
  if (window == nullptr || !m_initialized) return 0;
  if (m_device) {
    WindowEntry entry;
    entry.parameters = ParametersFor(*window);
    d3d::Result result = d3d::kOk;
    if (window->flags.Has(kWindowSnapshot)) {
      result = m_device->CreateRenderTarget(window->width, window->height, &entry.offscreen);
    } else {
      result = m_device->CreateAdditionalSwapChain(entry.parameters, &entry.swapChain);
    }
    // A failure returns before the entry is stored, so the window leaves nothing behind in
    // m_windows.
    if (result != d3d::kOk) {
      ReportD3DError(result, "InitRenderWindow()");
      return 0;
    }
    m_windows[window] = std::move(entry);
    GrowDepthStencil(window->width, window->height);
  } else {
    // Prefers 4 samples, then 2, then none. The choice must come before ParametersFor, which
    // copies it, and it holds for all later windows of this device.
    m_multisample = d3d::CheckDeviceMultiSampleType(4) ? 4 : d3d::CheckDeviceMultiSampleType(2) ? 2 : 0;
    const d3d::PresentParameters parameters = ParametersFor(*window);
    if (!CreateDeviceFor(*window, parameters)) return 0;
    LogD3D(600, "RenderEngine", "%s",
           m_multisample == 4 ? "Multisample 4x." : m_multisample == 2 ? "Multisample 2x." : "Multisample none.");
    m_depthWidth = window->width;
    m_depthHeight = window->height;
    FillDeviceCaps();
    WindowEntry entry;
    entry.parameters = parameters;
    // The device already comes with a swap chain for this window, so the entry takes that one over
    // instead of making another.
    entry.swapChain = m_device->TakeImplicitSwapChain();
    m_windows[window] = std::move(entry);
    // The shaders are loaded before the driver log, which prints m_shadersInUse.
    LoadPixelShaders();
    LogDriverInformation();
    CreateDefaults();
    SetDefaultRenderState();
    // A new device starts with this window's back buffer as its target, so the first frame need
    // not select it.
    m_currentWindow = window;
    // An offscreen first window draws into its own target, not into the device's window.
    if (window->flags.Has(kWindowSnapshot)) {
      WindowEntry& first = m_windows[window];
      if (m_device->CreateRenderTarget(window->width, window->height, &first.offscreen) != d3d::kOk) return 0;
      // Null makes BeginRenderWindow select the offscreen target for the first frame.
      m_currentWindow = nullptr;
    }
  }
  window->flags.SetBits(kWindowBackEndReady);
  return 1;
}

// Runs before Reset. The entries themselves stay, because RecoverLostDevice makes the swap chains
// again from the parameters in them.
void JEX_GraphicsD3D::ReleaseDefaultPool() {
  for (auto& [window, entry] : m_windows) entry.swapChain.reset();
  ReleaseParticleBuffers();
  ReleaseVideoTextures();
}

// Everything made by the device is released before the device itself. The remaining members go
// back to their starting values, so the next InitRenderWindow takes the first-window path and no
// pending loss blocks its frames.
void JEX_GraphicsD3D::ReleaseDevice() {
  m_windows.clear();
  m_video.clear();
  m_textures.clear();
  m_bound = nullptr;
  m_transparent.reset();
  m_white.reset();
  m_windowQuad.reset();
  ReleaseParticleBuffers();
  for (auto& shader : m_shaders) shader.reset();
  m_device.reset();
  m_currentWindow = nullptr;
  m_depthWidth = m_depthHeight = 0;
  m_lostPending = false;
}

// Releasing the last window releases the device too. With the ready flag cleared, a later
// BeginRenderWindow on the same window initialises it again.
int32_t JEX_GraphicsD3D::ReleaseRenderWindow(JEX_RenderWindow* window) {
  if (window == nullptr) return 1;
  if (m_currentWindow == window) m_currentWindow = nullptr;
  m_windows.erase(window);
  window->flags.ClearBits(kWindowBackEndReady);
  if (!m_windows.empty()) return 1;
  ReleaseDevice();
  return 1;
}

// Answers 1 only when the window's target is selected and cleared; on 0 there is nothing to draw
// into.
int32_t JEX_GraphicsD3D::BeginRenderWindow(JEX_RenderWindow* firstWindow, JEX_RenderWindow* window) {
  (void)firstWindow;
  if (window == nullptr) return 0;
  // The swap chain follows the window's size, compared in every frame: a client's resize writes the size and then
  // the flag while this thread draws, so a frame that took the flag may have read the size before it was written,
  // and the flag alone would leave the window drawn at its old size until its next resize.
  if (m_device) {
    const bool flagged = window->flags.Has(kWindowSizeChanged);
    // The flag is cleared before the size is read: a resize that arrives in between sets it again
    // and is picked up in the next frame.
    if (flagged) window->flags.ClearBits(kWindowSizeChanged);
    bool remade = false;
    auto found = m_windows.find(window);
    if (found != m_windows.end() && found->second.swapChain) {
      const d3d::PresentParameters wanted = ParametersFor(*window);
      const d3d::PresentParameters& made = found->second.parameters;
      // A chain made at 800x600 is replaced once the window reads 1024x768, even if the flag was
      // not seen; the flag alone replaces it at an unchanged size too.
      if (flagged || wanted.width != made.width || wanted.height != made.height) {
        found->second.swapChain.reset();
        found->second.parameters = wanted;
        const d3d::Result result =
            m_device->CreateAdditionalSwapChain(found->second.parameters, &found->second.swapChain);
        if (result != d3d::kOk) ReportD3DError(result, "BeginRenderWindow()");
        GrowDepthStencil(wanted.width, wanted.height);
        remade = true;
      }
    }
    // The device still has the old back buffer as its target, so forgetting the current window
    // forces SetRenderTarget below.
    if (flagged || remade) m_currentWindow = nullptr;
  }
  if (!window->flags.Has(kWindowBackEndReady)) {
    // kWindowBackEndState marks a window whose initialisation failed. It is not tried again in
    // every frame; later frames fall through to the next check and only draw the failure text.
    if (!window->flags.Has(kWindowBackEndState) && !InitRenderWindow(window)) {
      window->flags.SetBits(kWindowBackEndState);
      if (m_services.drawFailureText) m_services.drawFailureText(window->childWindow, kGraphicsFailureText);
      return 0;
    }
    if (!window->flags.Has(kWindowBackEndReady)) {
      if (m_services.drawFailureText) m_services.drawFailureText(window->childWindow, kGraphicsFailureText);
      return 0;
    }
  }
  if (!m_device || m_lostPending) return 0;
  auto found = m_windows.find(window);
  if (found == m_windows.end()) return 0;
  WindowEntry& entry = found->second;
  if (window != m_currentWindow) {
    if (window->flags.Has(kWindowSnapshot)) {
      // A snapshot is drawn once: after ReadSnapshot has set kWindowPresented, no further frame
      // starts, whether or not the window is still the current one.
      if (window->flags.Has(kWindowPresented)) return 0;
      if (!entry.offscreen || m_device->SetRenderTarget(entry.offscreen.get()) != d3d::kOk) return 0;
    } else {
      if (!entry.swapChain || m_device->SetRenderTarget(entry.swapChain->BackBuffer()) != d3d::kOk) return 0;
    }
    // Set only after the target was accepted, so a failed selection is tried again in the next
    // frame.
    m_currentWindow = window;
  } else if (window->flags.Has(kWindowSnapshot) && window->flags.Has(kWindowPresented)) {
    return 0;
  }
  m_device->SetRenderState(d3d::RenderState::ZWriteEnable, 0);
  m_device->SetViewport(d3d::Viewport{0, 0, window->width, window->height, 0, 1});
  const float background[3] = {window->clearRed, window->clearGreen, window->clearBlue};
  Clear(background);
  m_boundedDraw.Reset();
  return 1;
}

// Only the picture is read here, in the frame: making the PNG file of it takes far longer than drawing it, and the
// frame loop's thread draws every window.
int32_t JEX_GraphicsD3D::ReadSnapshot(JEX_RenderWindow& window, WindowEntry& entry) {
  if (!entry.offscreen) return 0;
  std::vector<uint32_t> pixels;
  if (m_device->GetRenderTargetData(entry.offscreen.get(), &pixels) != d3d::kOk) return 0;
  // The slow read from the device is done before the lock is taken. Picture, size and flag change
  // under one hold, so a reader that takes the lock never sees a picture with another one's size.
  std::lock_guard<std::mutex> hold(window.snapshotLock);
  window.snapshotPicture = std::move(pixels);
  window.snapshotWidth = entry.offscreen->Width();
  window.snapshotHeight = entry.offscreen->Height();
  window.flags.SetBits(kWindowPresented);
  return 1;
}

// Answers 1 when the frame was presented, a snapshot's picture was read or a lost device was
// recovered. Only a lost device counts as a failed present; other results also answer 1.
int32_t JEX_GraphicsD3D::Present(JEX_DeviceContext) {
  if (!m_device || m_currentWindow == nullptr) return 0;
  auto found = m_windows.find(m_currentWindow);
  if (found == m_windows.end()) return 0;
  if (m_currentWindow->flags.Has(kWindowSnapshot)) {
    if (m_currentWindow->flags.Has(kWindowPresented)) return 0;
    return ReadSnapshot(*m_currentWindow, found->second);
  }
  // Must come before the swap chain check: ReleaseDefaultPool has emptied the chains, so the check
  // would return first and the device would never be recovered.
  if (m_lostPending) return RecoverLostDevice();
  if (m_currentWindow->childWindow == 0 || !found->second.swapChain) return 0;
  const d3d::Result result = m_device->Present(found->second.swapChain.get());
  if (result != d3d::kDeviceLost) return 1;
  LogD3D(600, "Present", "D3DERR_DEVICELOST.");
  ReleaseDefaultPool();
  // Set before the attempt, so that if the device is still lost the next Present tries the reset
  // again.
  m_lostPending = true;
  return RecoverLostDevice();
}

// One Reset per call: a device still lost waits for the next frame instead of looping here, and any other failure
// releases the device, so every window starts its graphics afresh.
int32_t JEX_GraphicsD3D::RecoverLostDevice() {
  JEX_RenderWindow* current = m_currentWindow;
  const d3d::PresentParameters parameters = m_windows[current].parameters;
  const d3d::Result result = m_device->Reset(parameters);
  if (result != d3d::kOk) {
    ReportD3DError(result, "Present()");
    if (result == d3d::kDeviceLost) return 0;
    // The flags are cleared first because ReleaseDevice empties m_windows, and with it the list of
    // windows to tell.
    for (auto& [window, entry] : m_windows) window->flags.ClearBits(kWindowBackEndReady);
    ReleaseDevice();
    return 0;
  }
  m_lostPending = false;
  for (auto& [window, entry] : m_windows) {
    // A snapshot window draws into its offscreen target and has no swap chain to make again.
    if (window->flags.Has(kWindowSnapshot)) continue;
    const d3d::Result made = m_device->CreateAdditionalSwapChain(entry.parameters, &entry.swapChain);
    if (made != d3d::kOk) {
      ReportD3DError(made, "Present()");
      return 0;
    }
  }
  // The size is unchanged, so the new surface still covers the largest window seen so far.
  m_device->CreateDepthStencilSurface(m_depthWidth, m_depthHeight);
  WindowEntry& entry = m_windows[current];
  // Stays null if selecting the target fails, so the next BeginRenderWindow selects it again.
  m_currentWindow = nullptr;
  if (!entry.swapChain || m_device->SetRenderTarget(entry.swapChain->BackBuffer()) != d3d::kOk) return 0;
  m_currentWindow = current;
  SetDefaultRenderState();
  // A video texture that cannot be made again leaves its image drawing with the transparent default until the
  // next CreateDynamicTexture; the frame still answers the failure.
  if (!RemakeVideoTextures()) return 0;
  // The frame drawn before the loss is gone; the next frame is drawn into the new swap chain.
  return 1;
}

int32_t JEX_GraphicsD3D::SetVSync(int32_t on) {
  m_vsync = on;
  return 1;
}
