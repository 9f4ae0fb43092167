// JEX_GraphicsD3D, video textures: the CS_SELECTOR paths (YUV frames converted by a pixel shader into a render
// target, textures made but never filled, BGR and BGRA frames copied at the pitch), and their re-making after a
// device reset.
#include <algorithm>
#include <cstring>

#include "render/d3d/d3d_state_keeper.h"
#include "render/d3d/graphics_d3d.h"
#include "scene/image.h"

using RS = d3d::RenderState;
using SS = d3d::StageState;

namespace {

constexpr uint32_t kPathYuv = 1;
constexpr uint32_t kPathUnfilled = 2;

// The staging layout of a YUV 4:2:0 frame: rows a power of two long, not shorter than the frame's, and a power of
// two of them (at least 2) holding the frame's width x height x 1.5 bytes.
void StagingSize(int32_t width, int32_t height, int32_t* stagingWidth, int32_t* stagingHeight) {
  int64_t w = 1;
  while (w < width) w *= 2;
  const int64_t needed = int64_t{width} * height * 3 / 2 + (int64_t{width} * height * 3 % 2 != 0 ? 1 : 0);
  int64_t h = 2;
  while (w * h < needed) h *= 2;
  *stagingWidth = static_cast<int32_t>(w);
  *stagingHeight = static_cast<int32_t>(h);
}

}  // namespace

JEX_GraphicsD3D::VideoEntry* JEX_GraphicsD3D::VideoEntryOf(const JEX_Image& image) {
  auto found = m_video.find(&image);
  if (found == m_video.end()) return nullptr;
  // An image that went without DeleteTexture may have left its entry to a new image at the same address.
  if (found->second.image.lock().get() != &image) {
    m_textures.erase(found->second.handle);
    m_video.erase(found);
    return nullptr;
  }
  return &found->second;
}

bool JEX_GraphicsD3D::MakeVideoTextures(VideoEntry& entry) {
  std::unique_ptr<d3d::Texture> main;
  if (m_videoPath == kPathYuv || m_videoPath == kPathUnfilled) {
    if (m_device->CreateRenderTargetTexture(entry.width, entry.height, &main) != d3d::kOk) return false;
    if (m_device->CreateDepthStencilSurface(entry.width, entry.height) != d3d::kOk) return false;
    if (m_device->CreateTexture(entry.stagingWidth, entry.stagingHeight, 1, false, d3d::Format::L8,
                                d3d::Pool::Default, &entry.staging) != d3d::kOk) {
      return false;
    }
  } else if (m_device->CreateTexture(entry.width, entry.height, 1, false, d3d::Format::ARGB8, d3d::Pool::Default,
                                     &main) != d3d::kOk) {
    return false;
  }
  m_textures[entry.handle] = std::move(main);
  return true;
}

void JEX_GraphicsD3D::ReleaseVideoTextures() {
  for (auto& [image, entry] : m_video) {
    if (m_bound == TextureOf(entry.handle)) m_bound = nullptr;
    m_textures.erase(entry.handle);
    entry.staging.reset();
  }
}

bool JEX_GraphicsD3D::RemakeVideoTextures() {
  bool made = true;
  for (auto& [image, entry] : m_video) made = MakeVideoTextures(entry) && made;
  return made;
}

int32_t JEX_GraphicsD3D::CreateDynamicTexture(std::shared_ptr<JEX_Image> image, int32_t, int32_t,
                                              int32_t pixelFormat) {
  if (!image || !m_device) return 0;
  DeleteTexture(image);
  if (image->GetTypeCode() != kImageBGR888) return 1;
  VideoEntry entry;
  entry.image = image;
  entry.handle = m_nextTexture++;
  entry.pixelFormat = pixelFormat;
  entry.width = image->GetWidth();
  entry.height = image->GetHeight();
  if (entry.width <= 0 || entry.height <= 0) return 0;
  StagingSize(entry.width, entry.height, &entry.stagingWidth, &entry.stagingHeight);
  if (!MakeVideoTextures(entry)) {
    m_textures.erase(entry.handle);
    return 0;
  }
  image->SetGLTexture(entry.handle);
  image->SetDynamic(1);
  image->SetUploaded(1);
  m_video[image.get()] = std::move(entry);
  return 1;
}

int32_t JEX_GraphicsD3D::UpdateTexture(std::shared_ptr<JEX_Image> image, int32_t, const uint8_t* pixels, int32_t x,
                                       int32_t y, int32_t width, int32_t height, size_t pixelBytes) {
  if (!image || !m_device || pixels == nullptr || width <= 0 || height <= 0) return 0;
  VideoEntry* entry = VideoEntryOf(*image);
  d3d::Texture* main = entry != nullptr ? TextureOf(entry->handle) : nullptr;
  if (main == nullptr) return 0;
  if (m_videoPath == kPathUnfilled) return 1;
  // The frame must lie inside the texture, and the buffer must hold all of it.
  if (x < 0 || y < 0 || int64_t{x} + width > entry->width || int64_t{y} + height > entry->height) return 0;
  if (m_videoPath == kPathYuv) {
    const uint64_t bytes = uint64_t(width) * uint64_t(height) * 3 / 2;
    if (pixelBytes < bytes || !entry->staging) return 0;
    int32_t pitch = 0;
    uint8_t* bits = entry->staging->LockRect(0, &pitch);
    if (bits == nullptr) return 0;
    // The bytes run on through rows of the staging width; a padded pitch leaves a gap after each of them.
    const uint64_t row = static_cast<uint64_t>(entry->stagingWidth);
    for (uint64_t done = 0, r = 0; done < bytes; done += row, ++r) {
      std::memcpy(bits + r * static_cast<uint64_t>(pitch), pixels + done, static_cast<size_t>(std::min(row, bytes - done)));
    }
    entry->staging->UnlockRect(0);
    ConvertYuvFrame(*entry, width, height);
    return 1;
  }
  const uint32_t texel = entry->pixelFormat == kFramePixelBGRA32 ? 4 : 3;
  if (entry->pixelFormat != kFramePixelBGRA32 && entry->pixelFormat != kFramePixelBGR24) return 1;
  if (pixelBytes < uint64_t(width) * uint64_t(height) * texel) return 0;
  int32_t pitch = 0;
  uint8_t* bits = main->LockRect(0, &pitch);
  if (bits == nullptr) return 0;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* out = bits + static_cast<size_t>(r + y) * static_cast<size_t>(pitch) + static_cast<size_t>(x) * 4;
    const uint8_t* in = pixels + static_cast<size_t>(r) * static_cast<size_t>(width) * texel;
    if (texel == 4) {
      // Rows keep their order whatever the pitch: a padded pitch must not turn the picture upside down.
      std::memcpy(out, in, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int32_t column = 0; column < width; ++column) {
      out[column * 4 + 0] = in[column * 3 + 0];
      out[column * 4 + 1] = in[column * 3 + 1];
      out[column * 4 + 2] = in[column * 3 + 2];
      out[column * 4 + 3] = 255;
    }
  }
  main->UnlockRect(0);
  return 1;
}

// Draws the staged frame through the conversion shader into the entry's render target, leaving the target,
// viewport, transforms, texture, stage and the states it touches as they were. Without the shader the staging
// texture is drawn as it is.
void JEX_GraphicsD3D::ConvertYuvFrame(VideoEntry& entry, int32_t width, int32_t height) {
  d3d::Texture* main = TextureOf(entry.handle);
  if (main == nullptr || main->SurfaceLevel0() == nullptr || !m_windowQuad) return;
  d3d::Surface* previousTarget = m_device->GetRenderTarget();
  {
    D3DStateKeeper keep(*m_device, {RS::ZEnable, RS::ZWriteEnable, RS::StencilEnable, RS::AlphaBlendEnable,
                                    RS::AlphaTestEnable, RS::CullMode, RS::Lighting, RS::ClipPlaneEnable,
                                    RS::ScissorTestEnable, RS::FillMode, RS::ColorWriteEnable});
    if (m_device->SetRenderTarget(main->SurfaceLevel0()) != d3d::kOk) return;
    m_device->SetViewport(d3d::Viewport{0, 0, width, height, 0, 1});
    static const d3d::Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    m_device->SetTransform(d3d::TransformSlot::Projection, kIdentity);
    m_device->SetTransform(d3d::TransformSlot::View, kIdentity);
    m_device->SetTransform(d3d::TransformSlot::World, kIdentity);
    for (RS state : {RS::ZEnable, RS::ZWriteEnable, RS::StencilEnable, RS::AlphaBlendEnable, RS::AlphaTestEnable,
                     RS::Lighting, RS::ClipPlaneEnable, RS::ScissorTestEnable}) {
      m_device->SetRenderState(state, 0);
    }
    m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
    m_device->SetRenderState(RS::FillMode, d3d::kFillSolid);
    m_device->SetRenderState(RS::ColorWriteEnable, 0xF);
    m_device->SetTextureStageState(SS::TexCoordIndex, 0);
    m_device->SetTextureStageState(SS::TransformCount, 0);
    SetStageCombiner(d3d::kOpSelectArg1, d3d::kArgTexture, d3d::kArgDiffuse, d3d::kOpSelectArg1, d3d::kArgTexture,
                     d3d::kArgDiffuse);
    d3d::PixelShader* shader = m_shadersInUse ? m_shaders[static_cast<size_t>(kYuvShader)].get() : nullptr;
    if (shader != nullptr) {
      const float constants[6][4] = {{static_cast<float>(width)},
                                     {static_cast<float>(height)},
                                     {static_cast<float>(entry.stagingWidth)},
                                     {static_cast<float>(entry.stagingHeight)},
                                     {1024.0f},
                                     {512.0f}};
      m_device->SetPixelShaderConstant(0, &constants[0][0], 6);
    }
    m_device->SetPixelShader(shader);
    m_device->SetTexture(entry.staging.get());
    m_device->SetSamplerFilter(d3d::Filter::Point, d3d::Filter::Point, d3d::Filter::Point);
    d3d::VertexLayout layout;
    layout.stream0 = d3d::VertexLayout::PositionTex;
    m_device->SetVertexLayout(layout);
    m_device->SetStreamSource(0, m_windowQuad.get(), 20);
    m_device->DrawPrimitive(d3d::Primitive::TriangleStrip, 0, 2);
    m_device->SetPixelShader(nullptr);
    m_currentShader = 0;
    // The window's target comes back before the keeper puts its viewport back.
    if (previousTarget != nullptr) m_device->SetRenderTarget(previousTarget);
  }
  ApplyStack(kWorld);
  ApplyStack(kView);
  ApplyStack(kProjection);
}
