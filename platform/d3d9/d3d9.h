// A Direct3D-9-shaped device of our own over the headless OpenGL device: targets, textures, buffers, states, draws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The device is one OpenGL context of the process's share group. A swap chain and an offscreen render target are
// each a drawing target (a framebuffer object) of the OpenGL device; presenting a swap chain copies its picture to
// its window. The layer keeps Direct3D's conventions so that data made for Direct3D draws right: depth 0..1 in clip
// space, viewports and scissor rectangles from the top-left, clockwise front faces, vertex
// colours as B, G, R, A bytes, row-vector matrices. Pixel shaders are GLSL fragment programs that read the texture
// of stage 0 as `tex0`, the interpolated colour as gl_Color and the constants as `uniform vec4 c[6]`.
// Everything runs on one thread; nothing here locks.
namespace platform::d3d9 {

// Result codes in the shape of Direct3D's.
enum Result : int32_t {
  kOk = 0,
  kDeviceLost = static_cast<int32_t>(0x88760868),
  kDeviceNotReset = static_cast<int32_t>(0x88760869),
  kNotAvailable = static_cast<int32_t>(0x8876086A),
  kOutOfVideoMemory = static_cast<int32_t>(0x8876017C),
  kInvalidCall = static_cast<int32_t>(0x8876086C),
  kDriverInternalError = static_cast<int32_t>(0x88760827),
  kDeviceRemoved = static_cast<int32_t>(0x88760870),
  kOutOfMemory = static_cast<int32_t>(0x8007000E),
};

enum class Format { ARGB8, XRGB8, L8, DXT1, DXT3, DXT5 };
enum class Pool { Managed, Default };

// What the device offers; read once by the back-end.
struct Caps {
  int32_t maxTextureWidth = 0;
  int32_t maxTextureHeight = 0;
  bool canMipmap = true;
  bool sphereMapGeneration = false;
  int32_t vertexShaderMajor = 2, vertexShaderMinor = 0;
  int32_t pixelShaderMajor = 2, pixelShaderMinor = 0;
};

struct AdapterIdentifier {
  std::string description;
  std::string driver;
  uint64_t driverVersion = 0;  // four 16-bit parts, high part first
  uint32_t whqlLevel = 0;
};

struct PresentParameters {
  int32_t width = 0;
  int32_t height = 0;
  int32_t multisample = 0;  // samples, 0 none
  uint32_t window = 0;
  bool vsync = false;
};

struct Viewport {
  int32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0.0f, maxZ = 1.0f;
};

struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct ColorValue {
  float r = 0, g = 0, b = 0, a = 0;
};

struct Material {
  ColorValue diffuse, ambient, specular, emissive;
  float power = 0.0f;
};

enum class LightType { Point, Spot, Directional };
struct Light {
  LightType type = LightType::Point;
  ColorValue diffuse, specular, ambient;
  std::array<float, 3> position{}, direction{0, 0, 1};
  float range = 0, falloff = 0, attenuation0 = 1, attenuation1 = 0, attenuation2 = 0, theta = 0, phi = 0;
};

// Row-vector 4 x 4 matrix, rows first.
using Matrix = std::array<float, 16>;
enum class TransformSlot { World, View, Projection, Texture0, Count };

// The render states the back-end sets.
enum class RenderState {
  ZEnable, ZWriteEnable, AlphaTestEnable, AlphaFunc, AlphaRef, AlphaBlendEnable, SrcBlend, DestBlend, BlendOp,
  CullMode, ShadeMode, FillMode, Lighting, NormalizeNormals, ColorVertex, Ambient, LocalViewer,
  SpecularMaterialSource, StencilEnable, StencilFunc, StencilRef, StencilMask, StencilWriteMask, StencilFail,
  StencilZFail, StencilPass, ScissorTestEnable, ClipPlaneEnable, ColorWriteEnable, TextureFactor, Count
};
enum Cull : uint32_t { kCullNone = 1, kCullCW = 2, kCullCCW = 3 };
enum Shade : uint32_t { kShadeFlat = 1, kShadeGouraud = 2 };
enum Fill : uint32_t { kFillWireframe = 2, kFillSolid = 3 };
enum Blend : uint32_t {
  kBlendZero = 1, kBlendOne, kBlendSrcColor, kBlendInvSrcColor, kBlendSrcAlpha, kBlendInvSrcAlpha, kBlendDestAlpha,
  kBlendInvDestAlpha, kBlendDestColor, kBlendInvDestColor, kBlendSrcAlphaSat
};
enum BlendOp : uint32_t { kBlendOpAdd = 1, kBlendOpSubtract, kBlendOpRevSubtract };
enum Cmp : uint32_t {
  kCmpNever = 1, kCmpLess, kCmpEqual, kCmpLessEqual, kCmpGreater, kCmpNotEqual, kCmpGreaterEqual, kCmpAlways
};
enum StencilOp : uint32_t { kStencilKeep = 1, kStencilZero, kStencilReplace };
enum MaterialSource : uint32_t { kMaterialSourceMaterial = 0, kMaterialSourceColor1 = 1 };

// Stage 0 of the texture combiner.
enum class StageState { ColorOp, ColorArg1, ColorArg2, ColorArg0, AlphaOp, AlphaArg1, AlphaArg2, AlphaArg0,
  TexCoordIndex, TransformCount, Count };
enum TextureOp : uint32_t {
  kOpSelectArg1 = 2, kOpSelectArg2, kOpModulate, kOpAdd = 7, kOpAddSigned, kOpSubtract = 10,
  kOpBlendTextureAlpha = 13, kOpLerp = 26
};
enum TextureArg : uint32_t { kArgDiffuse = 0, kArgTexture = 2, kArgTFactor = 3 };
inline constexpr uint32_t kTexCoordSphereMap = 0x40000;
enum class Filter { Point, Linear, None };
enum class Address { Wrap, Clamp };

class Device;
class Surface;
struct PresentParameters;
Result CreateDevice(const PresentParameters& parameters, std::unique_ptr<Device>* out);

// A texture: storage in the OpenGL share group; LockRect hands out a system copy of a level at the device's pitch,
// UnlockRect uploads it.
class Texture {
 public:
  ~Texture();
  // Bytes per row of the locked level; at least the row, larger when the device pads.
  uint8_t* LockRect(uint32_t level, int32_t* pitch);
  void UnlockRect(uint32_t level);
  uint32_t Name() const { return m_name; }
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  Format GetFormat() const { return m_format; }
  // The level-0 drawing surface of a render-target texture; null for any other texture.
  Surface* SurfaceLevel0() { return m_surface.get(); }

 private:
  friend class Device;
  std::unique_ptr<Surface> m_surface;
  uint32_t m_name = 0;
  int32_t m_width = 0, m_height = 0;
  uint32_t m_levels = 1;
  bool m_autoMipmap = false;
  Format m_format = Format::ARGB8;
  int32_t m_pitch = 0;
  std::vector<uint8_t> m_locked;
  Device* m_device = nullptr;
  bool m_renderTarget = false;
};

// Vertex and index data live in system memory and are read by each draw.
class Buffer {
 public:
  explicit Buffer(size_t bytes) : m_bytes(bytes) {}
  uint8_t* Lock() { return m_bytes.data(); }
  void Unlock() {}
  const uint8_t* Data() const { return m_bytes.data(); }
  size_t Size() const { return m_bytes.size(); }

 private:
  std::vector<uint8_t> m_bytes;
};

class PixelShader {
 public:
  ~PixelShader();
  uint32_t Program() const { return m_program; }

 private:
  friend class Device;
  uint32_t m_program = 0;
  int32_t m_constants = -1;
};

// A drawing target: a swap chain's back buffer or an offscreen render target.
class Surface {
 public:
  ~Surface();
  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  uint32_t Window() const { return m_window; }

 private:
  friend class Device;
  friend Result CreateDevice(const PresentParameters&, std::unique_ptr<Device>*);
  void* m_target = nullptr;  // the OpenGL device's drawing target
  int32_t m_width = 0, m_height = 0;
  uint32_t m_window = 0;
  Device* m_device = nullptr;
  Texture* m_owner = nullptr;  // the render-target texture whose level 0 this is
};

class SwapChain {
 public:
  Surface* BackBuffer() { return m_backBuffer.get(); }
  const PresentParameters& Parameters() const { return m_parameters; }

 private:
  friend class Device;
  friend Result CreateDevice(const PresentParameters&, std::unique_ptr<Device>*);
  std::unique_ptr<Surface> m_backBuffer;
  PresentParameters m_parameters;
};

// Vertex layouts the back-end draws with: which streams carry what.
struct VertexLayout {
  // Position: stream 0 holds positions alone; colours and coordinates come from their own streams.
  enum Kind { PositionNormal, PositionColorTex, PositionColor, PositionTex, Position };
  Kind stream0 = PositionNormal;
  int colourStream = -1;  // 4-byte B, G, R, A colours
  int texStream = -1;     // texture coordinates
  int texComponents = 2;
  int texStride = 8;
};

enum class Primitive { TriangleList, TriangleStrip, LineStrip, LineList };

class Device {
 public:
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Targets.
  Result CreateAdditionalSwapChain(const PresentParameters& parameters, std::unique_ptr<SwapChain>* out);
  SwapChain* ImplicitSwapChain() { return m_implicit.get(); }
  std::unique_ptr<SwapChain> TakeImplicitSwapChain() { return std::move(m_implicit); }
  Result CreateRenderTarget(int32_t width, int32_t height, std::unique_ptr<Surface>* out);
  // An X8R8G8B8 texture in the default pool that can be drawn into through its level-0 surface; what was drawn
  // reaches the texture when another target is set.
  Result CreateRenderTargetTexture(int32_t width, int32_t height, std::unique_ptr<Texture>* out);
  Result SetRenderTarget(Surface* surface);
  Surface* GetRenderTarget() { return m_target; }
  // The device keeps one depth-stencil per drawing target; the call records the size the back-end asks for.
  Result CreateDepthStencilSurface(int32_t width, int32_t height);
  // The target's pixels as B, G, R, A bytes, top row first.
  Result GetRenderTargetData(Surface* surface, std::vector<uint32_t>* pixels);
  Result Present(SwapChain* chain);
  Result TestCooperativeLevel() const;
  Result Reset(const PresentParameters& parameters);

  // Resources.
  Result CreateTexture(int32_t width, int32_t height, uint32_t levels, bool autoMipmap, Format format, Pool pool,
                       std::unique_ptr<Texture>* out);
  Result CreateBuffer(size_t bytes, Pool pool, std::unique_ptr<Buffer>* out);
  // The GLSL source of a fragment program; kInvalidCall when it does not compile.
  Result CreatePixelShader(const std::vector<uint8_t>& source, std::unique_ptr<PixelShader>* out);

  // State.
  void SetRenderState(RenderState state, uint32_t value);
  uint32_t GetRenderState(RenderState state) const { return m_states[static_cast<size_t>(state)]; }
  void SetTransform(TransformSlot slot, const Matrix& matrix);
  void SetTextureStageState(StageState state, uint32_t value);
  uint32_t GetTextureStageState(StageState state) const { return m_stage[static_cast<size_t>(state)]; }
  Texture* GetTexture() const { return m_texture; }
  void SetSamplerFilter(Filter min, Filter mag, Filter mip);
  void SetSamplerAddress(Address u, Address v);
  void SetTexture(Texture* texture);
  void SetPixelShader(PixelShader* shader);
  void SetPixelShaderConstant(uint32_t index, const float* values, uint32_t count);
  void SetMaterial(const Material& material);
  void SetLight(uint32_t index, const Light& light);
  void LightEnable(uint32_t index, bool on);
  void SetClipPlane(uint32_t index, const float* plane);
  void SetViewport(const Viewport& viewport);
  Viewport GetViewport() const { return m_viewport; }
  void SetScissorRect(const Rect& rect);
  // Flags: 1 target, 2 depth, 4 stencil; colour as A, R, G, B.
  void Clear(uint32_t flags, uint32_t colour, float depth, uint32_t stencil);
  Result BeginScene() { return kOk; }
  Result EndScene() { return kOk; }

  // Draws. Streams are the buffers bound per slot with their strides.
  void SetStreamSource(uint32_t stream, const Buffer* buffer, uint32_t stride);
  void SetIndices(const Buffer* indices);
  void SetVertexLayout(const VertexLayout& layout);
  void DrawIndexedPrimitive(Primitive primitive, uint32_t vertexCount, uint32_t startIndex, uint32_t primitives);
  void DrawPrimitive(Primitive primitive, uint32_t startVertex, uint32_t primitives);
  // Draws from memory of the current layout's stream 0 (stride in bytes).
  void DrawPrimitiveUP(Primitive primitive, uint32_t primitives, const void* vertices, uint32_t stride);

  const Caps& GetCaps() const { return m_caps; }
  int32_t Multisample() const { return m_multisample; }

 private:
  friend Result CreateDevice(const PresentParameters&, std::unique_ptr<Device>*);
  friend class Texture;
  friend class Surface;
  Device() = default;
  void ApplyCombiner();
  void ApplyStates();
  void ApplyModelView();
  void BindArrays(uint32_t firstVertex);
  bool MakeTargetCurrent(Surface* surface);
  // Copies what was drawn into a render-target texture's surface into the texture, top row first.
  void ResolveIntoTexture(Surface* surface);
  Result Lost() const;

  void* m_context = nullptr;  // the OpenGL rendering context
  uint32_t m_resolveFramebuffer = 0;
  std::unique_ptr<SwapChain> m_implicit;
  Surface* m_target = nullptr;
  Caps m_caps;
  int32_t m_multisample = 0;
  bool m_lost = false;
  std::array<uint32_t, static_cast<size_t>(RenderState::Count)> m_states{};
  std::array<uint32_t, static_cast<size_t>(StageState::Count)> m_stage{};
  std::array<Matrix, static_cast<size_t>(TransformSlot::Count)> m_transforms{};
  Viewport m_viewport;
  Rect m_scissor;
  Texture* m_texture = nullptr;
  PixelShader* m_shader = nullptr;
  std::array<const Buffer*, 3> m_streams{};
  std::array<uint32_t, 3> m_strides{};
  const Buffer* m_indices = nullptr;
  VertexLayout m_layout;
  bool m_combinerDirty = true;
};

// Device creation on the window's drawing target; the window's swap chain becomes the implicit one.
Result CreateDevice(const PresentParameters& parameters, std::unique_ptr<Device>* out);
Caps ReadCaps();
AdapterIdentifier GetAdapterIdentifier();
// Whether the device offers the sample count on its targets.
bool CheckDeviceMultiSampleType(int32_t samples);

// Test switches. Each count makes that many following calls fail.
enum class Fail { CreateDevice, CreateSwapChain, CreateRenderTarget, CreateTexture, CreateBuffer, Reset, Count };
void InjectFailure(Fail call, int count, Result result = kNotAvailable);
// The device reports itself lost from the next Present until a Reset.
void InjectDeviceLost();
// Locked texture rows are this many bytes longer than the row.
void InjectPitchPadding(int32_t bytes);
void ResetInjections();

}  // namespace platform::d3d9
