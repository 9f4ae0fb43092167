// JEX_GraphicsOGL: the OpenGL back-end of JEX_IGraphics on the headless OpenGL device.
#pragma once

#include <GL/glew.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/device_caps.h"
#include "platform/gl/gl_bounded_draw.h"
#include "render/api/graphics.h"
#include "render/gl/gl_state_cache.h"

// One back-end per process, used on the engine thread only. Every render window gets its own context on its own
// drawing target; all contexts share textures and buffers. A state cache turns repeated requests into no-ops,
// and the back-end alone draws the debug text with the bitmap font beside the program.
class JEX_GraphicsOGL final : public JEX_IGraphics {
 public:
  static constexpr size_t kDebugTextEntries = 32;
  static constexpr size_t kBitmapFontBytes = 256 * 256;

  // Where the back-end learns what lies outside it; the render engine fills these. Each is optional.
  struct Services {
    // Whether audio output is available, for the device capabilities (1 when unset).
    std::function<bool()> audioAvailable;
    // The frame image of the media item named in a viewport's video-source slot, or null; the caller holds the
    // media engine's lock while it draws.
    std::function<std::shared_ptr<JEX_Image>(const std::string& sourceName)> frameImage;
    // Draws the failure text into a window whose graphics could not start; unset, it is drawn with the
    // platform's window drawing calls.
    std::function<void(uint32_t childWindow, const char* text)> drawFailureText;
    // The debug font file; empty for "resource/bitmapfont.raw" in the program's folder.
    std::string fontPath;
  };

  JEX_GraphicsOGL();
  ~JEX_GraphicsOGL() override;

  void SetServices(Services services) { m_services = std::move(services); }
  // The record the back-end fills; the configuration's when there is one, else its own.
  DeviceCaps& Caps();
  JEX_GLStateCache& StateCache() { return *m_cache; }
  // The sample count of the multisampled pixel format in use, 0 without multisampling.
  int MultisampleFormat() const { return m_multisampleFormat; }
  GLuint FontTexture() const { return m_fontTexture; }
  GLuint DefaultTexture() const { return m_defaultTexture; }

  int32_t Initialize() override;
  int32_t Shutdown() override;
  int32_t ResetWindowState() override;
  int32_t ResetStateCache() override;
  int32_t BeginScene() override;
  int32_t EndScene() override;
  int32_t Present(JEX_DeviceContext deviceContext) override;
  int32_t InitRenderWindow(JEX_RenderWindow* window) override;
  int32_t ReleaseRenderWindow(JEX_RenderWindow* window) override;
  int32_t BeginRenderWindow(JEX_RenderWindow* firstWindow, JEX_RenderWindow* window) override;
  int32_t CreateGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  int32_t CreateTexture(std::shared_ptr<JEX_Image> image) override;
  int32_t CreateDynamicTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, int32_t kind,
                               int32_t pixelFormat) override;
  int32_t UpdateTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, const uint8_t* pixels, int32_t x,
                        int32_t y, int32_t width, int32_t height, size_t pixelBytes) override;
  int32_t ReleaseGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) override;
  int32_t DeleteTexture(std::shared_ptr<JEX_Image> image) override;
  int32_t DrawGeometry(std::shared_ptr<JEX_GeometryFGL> geometry, float alpha, std::shared_ptr<JEX_Container> container,
                       int32_t outlineBlend) override;
  int32_t BindNodeTexture(std::shared_ptr<JEX_Image> image) override;
  int32_t SetTextureStage(std::shared_ptr<JEX_TextureF> texture) override;
  int32_t DrawDebugText(int32_t width, int32_t height) override;
  int32_t DrawImage2D(const std::shared_ptr<JEX_Image>& image, float scaleX, float scaleY, int32_t blend) override;
  int32_t DrawDVEContainer(std::shared_ptr<JEX_DVEContainer> container, JEX_Viewport* viewport) override;
  int32_t DrawParticleQuads(std::shared_ptr<JEX_Particle> particle, int32_t useColour, float alpha) override;
  int32_t DrawParticles(std::shared_ptr<JEX_Particle> particle) override;
  int32_t SetColor(std::shared_ptr<JEX_ColorF> colour, float alpha) override;
  int32_t SetMaterial(std::shared_ptr<JEX_MaterialF> material, float alpha) override;
  int32_t SetGeometryState(std::shared_ptr<JEX_Expert> expert) override;
  int32_t BeginCamera(JEX_RenderWindow* window, JEX_Viewport* viewport, std::shared_ptr<JEX_ColorF> colour) override;
  int32_t LoadProjectionMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadModelViewMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadTextureMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadViewMatrix(const JEX_Matrix4* matrix, int32_t push) override;
  int32_t LoadWorldMatrix(const JEX_Matrix4* matrix) override;
  int32_t LoadCamera(std::shared_ptr<JEX_Camera> camera) override;
  int32_t PopProjectionMatrix() override;
  int32_t PopModelViewMatrix() override;
  int32_t PopTextureMatrix() override;
  int32_t PopViewMatrix() override;
  int32_t DisableAllLights() override;
  int32_t EnableLight(int32_t index, int32_t on) override;
  int32_t SetLighting(int32_t on) override;
  int32_t SetTexturing(int32_t on) override;
  int32_t SetUnlitWhite() override;
  int32_t EnableClipPlane(int32_t index, int32_t on) override;
  int32_t SetClipPlane(int32_t index, float a, float b, float c, float d) override;
  int32_t SetBlend(int32_t on) override;
  int32_t SetBlendFunc(int32_t sourceCode, int32_t destinationCode) override;
  int32_t SetCullFace(int32_t on) override;
  int32_t SetDepthMask(int32_t on) override;
  int32_t SetAlphaTest(int32_t on) override;
  int32_t SetScissorTest(int32_t on) override;
  int32_t SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
  int32_t SetLightModelTwoSide(float value) override;
  int32_t SetFrontFace(int32_t code) override;
  int32_t SetShadeModel(int32_t code) override;
  int32_t ResetDefaultState() override;
  int32_t SetUnlitColor(float red, float green, float blue, float alpha) override;
  int32_t BeginMaskWrite() override;
  int32_t EndMaskWrite() override;
  int32_t SetStencilMask(uint32_t mask) override;
  int32_t SetStencilFunc(int32_t code, int32_t reference, uint32_t mask) override;
  int32_t GetViewport(int32_t* viewport) override;
  int32_t SetLight(int32_t index, const JEX_LightParams& light) override;
  int32_t BindTexture(JEX_TextureHandle texture) override;
  int32_t SetColorArray(int32_t on) override;
  int32_t SetTexCoordArray(int32_t on) override;
  int32_t SetVertexArray(int32_t on) override;
  int32_t SetNormalArray(int32_t on) override;
  int32_t DrawStatsOverlay(int32_t width, int32_t height, float timing1, float timing2, float timing3) override;
  int32_t DrawCameraOverlay(JEX_Viewport* viewport) override;
  int32_t CreateBitmapFont() override;
  int32_t SetVSync(int32_t on) override;
  int32_t AddDebugText(const std::string& text, float x, float y, uint32_t colour) override;
  int32_t ClearDebugText() override;
  int32_t Clear(const float* colour) override;
  int32_t Finish() override;
  int32_t IsDirect3D(int32_t ignored) override;
  int32_t TakeSnapshot(JEX_RenderWindow* window, JEX_Viewport* viewport, const std::u16string& path) override;

 private:
  struct DebugTextEntry {
    std::string text;
    float x = 0;
    float y = 0;
    uint32_t colour = 0;
  };

  // Window start (graphics_ogl_window.cpp).
  bool ProbeMultisample();
  void FillDeviceCaps();
  void MakeDefaultTexture();
  void DrawFailureText(JEX_RenderWindow* window);
  // Whether a 2D geometry's outline loops are drawn (graphics_ogl_geometry.cpp).
  bool DrawsOutlines() const { return m_multisampleFormat == 0; }
  void DrawOutlines(JEX_GeometryFGL& geometry, float alpha, int32_t outlineBlend);
  // Shared set-up of window-space quads (graphics_ogl_overlay.cpp).
  void SetQuadState(bool blend);

  Services m_services;
  DeviceCaps m_ownCaps;
  JEX_RenderWindow* m_currentWindow = nullptr;
  // The work the current window's frame has queued, bounded against its drawing deadline.
  platform::gl::BoundedDraw m_boundedDraw;
  std::unique_ptr<JEX_GLStateCache> m_cache;
  std::array<DebugTextEntry, kDebugTextEntries> m_debugText;
  int m_multisampleFormat = 0;
  bool m_multisampleProbed = false;
  GLuint m_fontTexture = 0;
  GLuint m_defaultTexture = 0;
  std::unique_ptr<uint8_t[]> m_defaultTextureData;
  bool m_glewReady = false;
  bool m_contextCurrent = false;
  int32_t m_swapInterval = 1;
  // The last stencil function, reference and masks set through the operations; -1 until the first.
  int64_t m_stencilCode = -1;
  int64_t m_stencilReference = -1;
  int64_t m_stencilFuncMask = -1;
  int64_t m_stencilWriteMask = -1;
  int32_t m_dynamicPixelFormat = 0;
};

// The adapter memory in bytes as the device reports it, clamped to 32 bits (the last adapter's; 0 for none).
uint32_t QueryVideoMemoryMB();
