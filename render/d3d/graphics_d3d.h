// JEX_GraphicsD3D: the Direct3D back-end of JEX_IGraphics on the Direct3D-shaped device layer.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/device_caps.h"
#include "platform/d3d9/d3d9.h"
#include "platform/gl/gl_bounded_draw.h"
#include "render/api/graphics.h"

namespace d3d = platform::d3d9;

class D3DMeshBuffers;

// One device per process, made with the first render window; every further window gets a swap chain of its own
// and an offscreen (snapshot) window a render target. Engine thread only.
class JEX_GraphicsD3D final : public JEX_IGraphics {
 public:
  static constexpr int32_t kShaderCount = 19;
  static constexpr int32_t kYuvShader = 19;

  struct Services {
    // Whether audio output is available, for the device capabilities (1 when unset).
    std::function<bool()> audioAvailable;
    // The frame image of the media item named in a viewport's video-source slot, or null; the caller holds the
    // media engine's lock while it draws.
    std::function<std::shared_ptr<JEX_Image>(const std::string& sourceName)> frameImage;
    // Draws the failure text into a window whose graphics could not start; unset, nothing is drawn.
    std::function<void(uint32_t childWindow, const char* text)> drawFailureText;
    // The folder the pixel-shader files are read from; empty for "shader/" in the program's folder.
    std::string shaderFolder;
  };

  JEX_GraphicsD3D();
  ~JEX_GraphicsD3D() override;

  void SetServices(Services services) { m_services = std::move(services); }
  DeviceCaps& Caps();
  d3d::Device* Device() { return m_device.get(); }
  bool ShadersInUse() const { return m_shadersInUse; }
  int32_t CurrentShader() const { return m_currentShader; }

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
  struct WindowEntry {
    std::unique_ptr<d3d::SwapChain> swapChain;
    std::unique_ptr<d3d::Surface> offscreen;
    d3d::PresentParameters parameters;
  };
  enum Stack { kWorld, kView, kProjection, kTexture, kStackCount };
  // The textures of one video image. The main texture lives in the texture map under the image's handle, so the
  // handle stays valid when a device reset re-makes the textures.
  struct VideoEntry {
    std::weak_ptr<JEX_Image> image;
    uint32_t handle = 0;
    std::unique_ptr<d3d::Texture> staging;
    int32_t pixelFormat = 0;
    int32_t width = 0, height = 0;
    int32_t stagingWidth = 0, stagingHeight = 0;
  };

  // Windows (graphics_d3d_window.cpp).
  d3d::PresentParameters ParametersFor(const JEX_RenderWindow& window) const;
  bool CreateDeviceFor(JEX_RenderWindow& window, const d3d::PresentParameters& parameters);
  void GrowDepthStencil(int32_t width, int32_t height);
  void FillDeviceCaps();
  void LogDriverInformation();
  void LoadPixelShaders();
  void CreateDefaults();
  void SetDefaultRenderState();
  int32_t RecoverLostDevice();
  void ReleaseDefaultPool();
  void ReleaseDevice();
  int32_t ReadSnapshot(JEX_RenderWindow& window, WindowEntry& entry);
  // Matrices (graphics_d3d_state.cpp).
  void ApplyStack(Stack stack);
  int32_t LoadStack(Stack stack, const JEX_Matrix4* matrix, int32_t push);
  int32_t PopStack(Stack stack);
  // Video textures (graphics_d3d_video.cpp).
  VideoEntry* VideoEntryOf(const JEX_Image& image);
  bool MakeVideoTextures(VideoEntry& entry);
  void ReleaseVideoTextures();
  bool RemakeVideoTextures();
  void ConvertYuvFrame(VideoEntry& entry, int32_t width, int32_t height);
  // Particles (graphics_d3d_particles.cpp).
  void ReleaseParticleBuffers();
  // Window-space draws (graphics_d3d_overlay.cpp): identity world, view and projection or the given ones.
  void LoadWindowTransforms(const d3d::Matrix& world, const d3d::Matrix& projection);
  void RestoreStackTransforms();
  // Textures and drawing (graphics_d3d_draw.cpp).
  void MapLinearly(const JEX_GeometryFGL& geometry, D3DMeshBuffers& buffers);
  void DrawOutlines(const JEX_GeometryFGL& geometry, D3DMeshBuffers& buffers, float alpha, int32_t outlineBlend);
  d3d::Texture* TextureOf(uint32_t handle) const;
  uint32_t StoreTexture(std::unique_ptr<d3d::Texture> texture);
  void SelectPixelShader();
  void SetStageCombiner(uint32_t colourOp, uint32_t colourArg1, uint32_t colourArg2, uint32_t alphaOp,
                        uint32_t alphaArg1, uint32_t alphaArg2);

  Services m_services;
  DeviceCaps m_ownCaps;
  bool m_initialized = false;
  std::unique_ptr<d3d::Device> m_device;
  std::map<JEX_RenderWindow*, WindowEntry> m_windows;
  JEX_RenderWindow* m_currentWindow = nullptr;
  // The work the current window's frame has queued, bounded against its drawing deadline.
  platform::gl::BoundedDraw m_boundedDraw;
  std::array<std::unique_ptr<d3d::PixelShader>, kShaderCount + 1> m_shaders;
  bool m_shadersInUse = false;
  int32_t m_currentShader = 0;
  int32_t m_multisample = 0;
  int32_t m_depthWidth = 0, m_depthHeight = 0;
  std::unique_ptr<d3d::Texture> m_transparent, m_white;
  std::unique_ptr<d3d::Buffer> m_windowQuad;
  std::unique_ptr<d3d::Buffer> m_particleVertices, m_particleIndices;
  // The streams of a system's own vertex arrays (positions, B, G, R, A colours, coordinates), made on first use.
  std::unique_ptr<d3d::Buffer> m_particleArrays[3];
  std::map<uint32_t, std::unique_ptr<d3d::Texture>> m_textures;
  std::map<const JEX_Image*, VideoEntry> m_video;
  uint32_t m_videoPath = 3;  // CS_SELECTOR: 1 YUV through the conversion pass, 2 made but not filled, else BGR(A)
  uint32_t m_nextTexture = 1;
  std::array<std::vector<d3d::Matrix>, kStackCount> m_stacks;
  d3d::Viewport m_cameraViewport;
  JEX_Viewport* m_cameraRecord = nullptr;
  int64_t m_stencilFunc = -1, m_stencilRef = -1, m_stencilMask = -1, m_stencilWriteMask = -1;
  uint32_t m_clipPlanes = 0;
  int32_t m_environmentMode = 2;
  int32_t m_imageFamily = 0;  // 1 alpha-only, 2 without alpha, 3 with alpha, 0 none of these
  float m_blendFactor = 0.0f;
  bool m_linearMapping = false;
  d3d::Texture* m_bound = nullptr;
  bool m_lostPending = false;
  int32_t m_vsync = 1;
};

// "%s:" and the name of a Direct3D result, logged with the context (code 600). Never ends the process: the
// caller decides what a failure means for the window.
void ReportD3DError(int32_t result, const char* context);
