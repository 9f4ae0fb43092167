// JEX_IGraphics: the one seam between the renderer and a graphics API, with its render-state and image codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The scene objects the back-ends draw; only pointers to them cross this interface.
class JEX_Camera;
class JEX_ColorF;
class JEX_Container;
class JEX_DVEContainer;
class JEX_Expert;
class JEX_GeometryFGL;
class JEX_Image;
class JEX_MaterialF;
class JEX_Particle;
class JEX_RenderWindow;
class JEX_TextureF;
class JEX_Viewport;
struct JEX_Matrix4;

// What the OpenGL device layer hands out per render window: the drawing target of the window (the device context
// role) and a rendering context. The render window keeps both; other back-ends leave them null.
namespace platform::gl {
class DeviceContext;
class RenderContext;
}  // namespace platform::gl
using JEX_DeviceContext = platform::gl::DeviceContext*;
using JEX_RenderContext = platform::gl::RenderContext*;

// A back-end texture as BindTexture takes it: an OpenGL texture name, or the address of a Direct3D texture.
using JEX_TextureHandle = uintptr_t;

// Render-state codes: callers pass these small numbers, never API constants, and each back-end maps them through
// its own 24-entry table. 0 to 2 only reach SetFrontFace, 3 and 4 SetShadeModel, 5 to 15 SetBlendFunc and 16 to
// 23 SetStencilFunc. Code 2 is counter-clockwise in OpenGL but "no culling" in Direct3D, where 0 to 2 are cull modes.
enum JEX_RenderStateCode : int32_t {
  kRsCCW = 0,
  kRsCW = 1,
  kRsCCW2 = 2,
  kRsSmooth = 3,
  kRsFlat = 4,
  kRsZero = 5,
  kRsOne = 6,
  kRsSrcColor = 7,
  kRsOneMinusSrcColor = 8,
  kRsDstColor = 9,
  kRsOneMinusDstColor = 10,
  kRsSrcAlpha = 11,
  kRsOneMinusSrcAlpha = 12,
  kRsDstAlpha = 13,
  kRsOneMinusDstAlpha = 14,
  kRsSrcAlphaSaturate = 15,
  kRsNever = 16,
  kRsLess = 17,
  kRsLEqual = 18,
  kRsGreater = 19,
  kRsGEqual = 20,
  kRsEqual = 21,
  kRsNotEqual = 22,
  kRsAlways = 23,
};
inline constexpr int32_t kRenderStateCodeCount = 24;

// Image type codes (the layout of a JEX_Image's pixel data) are declared with the image in scene/image.h:
// kImageAlpha8 (1), kImageBGRA8888 (2), kImageBGR888 (3), kImageLuminance8 (4), kImageRGB565 (5),
// kImageRGBA4444 (6), kImageRGBA5551 (7), kImageDXT1RGB (20), kImageDXT1RGBA (21), kImageDXT3 (22), kImageDXT5 (23).
// Codes 8 to 19 are no layout and get no texture; Direct3D also takes 24 like 1.
inline constexpr int32_t kImageAlpha8Direct3D = 24;

// The render-window flags the back-ends read and write are declared with the window (render_window.h).

// The text a window shows on every frame once its graphics could not be started.
inline constexpr const char* kGraphicsFailureText = "Fail to initialize graphics system. Please update the driver.";

// One light as SetLight takes it; the render visitor fills it from the scene's light and its containers.
struct JEX_LightParams {
  int32_t kind = 0;  // 0 point, 1 directional, 2 spot
  std::array<float, 4> position{0, 0, 0, 1};
  std::array<float, 4> direction{0, 0, -1, 0};
  std::array<float, 4> ambient{0, 0, 0, 1};
  std::array<float, 4> diffuse{1, 1, 1, 1};
  std::array<float, 4> specular{0, 0, 0, 1};
  float cutOff = 180.0f;  // degrees
  float exponent = 0.0f;
};

// Dynamic-texture kinds and frame pixel formats of CreateDynamicTexture.
inline constexpr int32_t kDynamicTextureImageLayout = 1;  // storage in the layout of the image's code
inline constexpr int32_t kDynamicTextureFrame = 2;        // storage for frames of the given pixel format
inline constexpr int32_t kFramePixelBGR24 = 2;
inline constexpr int32_t kFramePixelBGRA32 = 4;

// Every operation runs on the engine thread and takes no lock. Each answers 1 when it did its work and 0 when it
// did nothing or failed; callers test the answer only of the render-window operations and texture creation.
// Shared arguments are dropped before the call returns; matrices are copied. The slot order is fixed: both
// back-ends and the recording back-end of the tests implement the operations in this order.
class JEX_IGraphics {
 public:
  // Frees the back-end's own memory; API objects go with Shutdown and ReleaseRenderWindow.
  virtual ~JEX_IGraphics() = default;

  // Process level, before the first window and after the last.
  virtual int32_t Initialize() = 0;
  virtual int32_t Shutdown() = 0;
  // Per-window start state: stencil, scissor and clip planes off, solid fill.
  virtual int32_t ResetWindowState() = 0;
  // Called whenever drawing moves to another window: forget the believed API state and re-establish a known one.
  virtual int32_t ResetStateCache() = 0;
  virtual int32_t BeginScene() = 0;
  virtual int32_t EndScene() = 0;
  // Shows the back buffer of the window made current by BeginRenderWindow; OpenGL swaps the given target.
  virtual int32_t Present(JEX_DeviceContext deviceContext) = 0;
  // Called only through BeginRenderWindow; sets window flag 2 on success and writes the device capabilities.
  virtual int32_t InitRenderWindow(JEX_RenderWindow* window) = 0;
  virtual int32_t ReleaseRenderWindow(JEX_RenderWindow* window) = 0;
  // Makes the window the target and clears it to its background; 1 when the caller may draw its frame. The first
  // window is the one every other window shares textures and buffers with.
  virtual int32_t BeginRenderWindow(JEX_RenderWindow* firstWindow, JEX_RenderWindow* window) = 0;
  virtual int32_t CreateGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) = 0;
  virtual int32_t CreateTexture(std::shared_ptr<JEX_Image> image) = 0;
  virtual int32_t CreateDynamicTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, int32_t kind,
                                       int32_t pixelFormat) = 0;
  // One decoded video frame of width x height at (x, y); pixelBytes is the size of the frame's buffer, and a
  // frame that does not fit the buffer or the texture is refused with 0.
  virtual int32_t UpdateTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, const uint8_t* pixels, int32_t x,
                                int32_t y, int32_t width, int32_t height, size_t pixelBytes) = 0;
  virtual int32_t ReleaseGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) = 0;
  virtual int32_t DeleteTexture(std::shared_ptr<JEX_Image> image) = 0;
  virtual int32_t DrawGeometry(std::shared_ptr<JEX_GeometryFGL> geometry, float alpha,
                               std::shared_ptr<JEX_Container> container, int32_t outlineBlend) = 0;
  virtual int32_t BindNodeTexture(std::shared_ptr<JEX_Image> image) = 0;
  virtual int32_t SetTextureStage(std::shared_ptr<JEX_TextureF> texture) = 0;
  virtual int32_t DrawDebugText(int32_t width, int32_t height) = 0;
  virtual int32_t DrawImage2D(const std::shared_ptr<JEX_Image>& image, float scaleX, float scaleY,
                              int32_t blend) = 0;
  virtual int32_t DrawDVEContainer(std::shared_ptr<JEX_DVEContainer> container, JEX_Viewport* viewport) = 0;
  virtual int32_t DrawParticleQuads(std::shared_ptr<JEX_Particle> particle, int32_t useColour, float alpha) = 0;
  virtual int32_t DrawParticles(std::shared_ptr<JEX_Particle> particle) = 0;
  virtual int32_t SetColor(std::shared_ptr<JEX_ColorF> colour, float alpha) = 0;
  virtual int32_t SetMaterial(std::shared_ptr<JEX_MaterialF> material, float alpha) = 0;
  virtual int32_t SetGeometryState(std::shared_ptr<JEX_Expert> expert) = 0;
  // Starts one camera in one viewport; an empty or pure black colour leaves the colour buffer alone.
  virtual int32_t BeginCamera(JEX_RenderWindow* window, JEX_Viewport* viewport,
                              std::shared_ptr<JEX_ColorF> colour) = 0;
  virtual int32_t LoadProjectionMatrix(const JEX_Matrix4* matrix, int32_t push) = 0;
  virtual int32_t LoadModelViewMatrix(const JEX_Matrix4* matrix, int32_t push) = 0;
  virtual int32_t LoadTextureMatrix(const JEX_Matrix4* matrix, int32_t push) = 0;
  virtual int32_t LoadViewMatrix(const JEX_Matrix4* matrix, int32_t push) = 0;
  virtual int32_t LoadWorldMatrix(const JEX_Matrix4* matrix) = 0;
  virtual int32_t LoadCamera(std::shared_ptr<JEX_Camera> camera) = 0;
  virtual int32_t PopProjectionMatrix() = 0;
  virtual int32_t PopModelViewMatrix() = 0;
  virtual int32_t PopTextureMatrix() = 0;
  virtual int32_t PopViewMatrix() = 0;
  virtual int32_t DisableAllLights() = 0;
  virtual int32_t EnableLight(int32_t index, int32_t on) = 0;
  virtual int32_t SetLighting(int32_t on) = 0;
  virtual int32_t SetTexturing(int32_t on) = 0;
  virtual int32_t SetUnlitWhite() = 0;
  virtual int32_t EnableClipPlane(int32_t index, int32_t on) = 0;
  virtual int32_t SetClipPlane(int32_t index, float a, float b, float c, float d) = 0;
  virtual int32_t SetBlend(int32_t on) = 0;
  virtual int32_t SetBlendFunc(int32_t sourceCode, int32_t destinationCode) = 0;
  virtual int32_t SetCullFace(int32_t on) = 0;
  virtual int32_t SetDepthMask(int32_t on) = 0;
  virtual int32_t SetAlphaTest(int32_t on) = 0;
  virtual int32_t SetScissorTest(int32_t on) = 0;
  // Window coordinates from the bottom-left.
  virtual int32_t SetScissor(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual int32_t SetLightModelTwoSide(float value) = 0;
  virtual int32_t SetFrontFace(int32_t code) = 0;
  virtual int32_t SetShadeModel(int32_t code) = 0;
  virtual int32_t ResetDefaultState() = 0;
  virtual int32_t SetUnlitColor(float red, float green, float blue, float alpha) = 0;
  virtual int32_t BeginMaskWrite() = 0;
  virtual int32_t EndMaskWrite() = 0;
  virtual int32_t SetStencilMask(uint32_t mask) = 0;
  virtual int32_t SetStencilFunc(int32_t code, int32_t reference, uint32_t mask) = 0;
  // x, y, width, height.
  virtual int32_t GetViewport(int32_t* viewport) = 0;
  virtual int32_t SetLight(int32_t index, const JEX_LightParams& light) = 0;
  virtual int32_t BindTexture(JEX_TextureHandle texture) = 0;
  virtual int32_t SetColorArray(int32_t on) = 0;
  virtual int32_t SetTexCoordArray(int32_t on) = 0;
  virtual int32_t SetVertexArray(int32_t on) = 0;
  virtual int32_t SetNormalArray(int32_t on) = 0;
  // Timings in fractions of a 1/60 s frame.
  virtual int32_t DrawStatsOverlay(int32_t width, int32_t height, float timing1, float timing2, float timing3) = 0;
  virtual int32_t DrawCameraOverlay(JEX_Viewport* viewport) = 0;
  virtual int32_t CreateBitmapFont() = 0;
  virtual int32_t SetVSync(int32_t on) = 0;
  virtual int32_t AddDebugText(const std::string& text, float x, float y, uint32_t colour) = 0;
  virtual int32_t ClearDebugText() = 0;
  // Red, green, blue.
  virtual int32_t Clear(const float* colour) = 0;
  virtual int32_t Finish() = 0;
  virtual int32_t IsDirect3D(int32_t ignored) = 0;
  virtual int32_t TakeSnapshot(JEX_RenderWindow* window, JEX_Viewport* viewport, const std::u16string& path) = 0;
};
