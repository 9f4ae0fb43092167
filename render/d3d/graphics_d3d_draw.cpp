// JEX_GraphicsD3D, drawing: textures by image code (bounded copies at the device's pitch), texture stages and the
// pixel-shader choice, mesh buffers and draws with outline loops and linear mapping, window-space images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/api/render_window.h"
#include "render/d3d/graphics_d3d.h"
#include "scene/geometry.h"
#include "scene/image.h"
#include "scene/texture.h"

using RS = d3d::RenderState;
using SS = d3d::StageState;

// What the back-end keeps with a mesh in its first device-buffer slot.
class D3DMeshBuffers final : public JEX_IDeviceBuffer {
 public:
  // Positions are interleaved with normals, six floats or 24 bytes a vertex; colours are four
  // bytes in B, G, R, A order; indices are 16 bits wide.
  std::unique_ptr<d3d::Buffer> positions, colours, coords, indices;
  // Bytes from one vertex's coordinates to the next: 8 for two floats, 12 for three, and 16 once
  // MapLinearly has rewritten the buffer.
  uint32_t texStride = 8;
  // The alpha last written into the colour buffer. A draw with the same alpha skips the rewrite,
  // so this must change together with the buffer's bytes.
  float colourAlpha = 1.0f;
  // Texture coordinates overwritten once with the positions for linear mapping.
  bool linearMapped = false;
  // The outline loops' buffers, made on their first draw; the index buffer closes each loop.
  std::unique_ptr<d3d::Buffer> outlinePositions, outlineColours, outlineCoords, outlineIndices;
  // The same record for the outline's colours, kept apart because the two buffers are rewritten at
  // different points of a draw.
  float outlineColourAlpha = 1.0f;
};

namespace {

// Whether the outline arrays cover the vertices the loops name.
bool OutlineIsConsistent(const JEX_GeometryFGL& geometry) {
  // DrawOutlines sizes its buffers by the vertex count and walks the loops without further checks,
  // so everything it reads is checked here first.
  const JEX_MeshArray<float>& positions = geometry.GetRawPositions();
  const uint32_t vertices = positions.Count();
  if (vertices == 0 || (positions.Components() != 2 && positions.Components() != 3)) return false;
  // Summed in 64 bits so that large loop lengths cannot wrap to a small total. Loops of 4 and 3
  // need 7 vertices; the limit of 0xFFFF exists because the closing indices have 16 bits.
  uint64_t total = 0;
  const JEX_MeshArray<uint32_t>& loops = geometry.GetWordArray();
  for (uint32_t i = 0; i < loops.Count(); ++i) total += loops.Data()[i];
  if (total > vertices || total > 0xFFFF) return false;
  if (geometry.GetRawNormals().Count() != 0 && geometry.GetRawNormals().Components() != 3) return false;
  if (geometry.GetRawTexCoords().Count() != 0 && geometry.GetRawTexCoords().Components() < 2) return false;
  for (uint32_t count :
       {geometry.GetRawNormals().Count(), geometry.GetRawTexCoords().Count(), geometry.GetRawColors().Count()}) {
    // A count of 0 means the array is absent, which is allowed; an array that is present has to
    // reach every vertex.
    if (count != 0 && count < vertices) return false;
  }
  return true;
}

// Image families of the texture stage: what the texture's alpha means for the combiner and the shader choice.
enum Family { kNoFamily, kAlphaOnly, kWithoutAlpha, kWithAlpha };

// The result picks the combiner table in SetTextureStage and, as a number, indexes the shader
// offsets in SelectPixelShader, so the enum's order matters there. An unlisted code gives
// kNoFamily, for which neither a combiner row nor a shader is chosen.
Family FamilyOf(int32_t code) {
  switch (code) {
    case kImageAlpha8:
    case kImageAlpha8Direct3D: return kAlphaOnly;
    case kImageBGR888:
    case kImageLuminance8:
    case kImageDXT1RGB: return kWithoutAlpha;
    case kImageBGRA8888:
    case kImageDXT1RGBA:
    case kImageDXT3:
    case kImageDXT5: return kWithAlpha;
    default: return kNoFamily;
  }
}

// Stage-0 combiner per environment mode (0..5) and family: colour op, args; alpha op, args.
struct Combiner {
  uint32_t colourOp, colourArg1, colourArg2, alphaOp, alphaArg1, alphaArg2;
};
// Short names to keep the tables readable: diffuse colour, texture, and the constant texture
// factor that SetStageCombiner puts into the third argument for the lerp of mode 5.
constexpr uint32_t D = d3d::kArgDiffuse, T = d3d::kArgTexture, F = d3d::kArgTFactor;
// Each row passes the diffuse alpha through, because these textures carry no usable alpha:
// CreateTexture stores 0 there for BGR images.
constexpr Combiner kWithoutAlphaTable[6] = {
    {d3d::kOpSubtract, D, T, d3d::kOpSelectArg1, D, D}, {d3d::kOpSelectArg1, T, T, d3d::kOpSelectArg1, D, D},
    {d3d::kOpModulate, D, T, d3d::kOpSelectArg1, D, D}, {d3d::kOpAdd, D, T, d3d::kOpSelectArg1, D, D},
    {d3d::kOpAddSigned, D, T, d3d::kOpSelectArg1, D, D}, {d3d::kOpLerp, D, T, d3d::kOpSelectArg1, D, D},
};
// Modes 0 to 3 keep the diffuse colour, as the texture brings only coverage. Rows 0, 2 and 3 are
// equal, in line with SetTextureStage turning modes 0 and 3 into 2.
constexpr Combiner kAlphaOnlyTable[6] = {
    {d3d::kOpSelectArg1, D, D, d3d::kOpModulate, D, T}, {d3d::kOpSelectArg1, D, D, d3d::kOpSelectArg1, D, D},
    {d3d::kOpSelectArg1, D, D, d3d::kOpModulate, D, T}, {d3d::kOpSelectArg1, D, D, d3d::kOpModulate, D, T},
    {d3d::kOpAddSigned, D, T, d3d::kOpModulate, D, T},  {d3d::kOpLerp, D, T, d3d::kOpLerp, D, T},
};
// Mode 1 lays the texture over the diffuse colour by the texture's alpha and keeps the diffuse
// alpha; the other rows combine both alphas.
constexpr Combiner kWithAlphaTable[6] = {
    {d3d::kOpSubtract, D, T, d3d::kOpModulate, D, T},       {d3d::kOpBlendTextureAlpha, T, D, d3d::kOpSelectArg1, D, D},
    {d3d::kOpModulate, D, T, d3d::kOpModulate, D, T},       {d3d::kOpAdd, D, T, d3d::kOpModulate, D, T},
    {d3d::kOpAddSigned, D, T, d3d::kOpModulate, D, T},      {d3d::kOpLerp, D, T, d3d::kOpLerp, D, T},
};

// Null when the slot is empty or holds another kind of buffer, so callers test the result before
// they use it.
D3DMeshBuffers* BuffersOf(const JEX_GeometryFGL& geometry) {
  return dynamic_cast<D3DMeshBuffers*>(geometry.GetDeviceBuffer(0));
}

// Whether every array that is present covers the vertices and every index names one of them.
bool MeshIsConsistent(const JEX_GeometryFGL& geometry) {
  // Runs before any upload, since the copies and the draws trust these counts. With 4 vertices an
  // index of 4 is refused; a mesh without vertices passes only if it has no indices either.
  const uint32_t vertices = geometry.GetPositions().Count();
  if (geometry.GetPositions().Components() != 3) return false;
  if (geometry.GetNormals().Count() != 0 && geometry.GetNormals().Components() != 3) return false;
  for (uint32_t count : {geometry.GetNormals().Count(), geometry.GetTexCoords().Count(), geometry.GetColors().Count()}) {
    if (count != 0 && count < vertices) return false;
  }
  if (geometry.GetTexCoords().Count() != 0 && geometry.GetTexCoords().Components() < 2) return false;
  const JEX_MeshArray<uint16_t>& indices = geometry.GetIndexData();
  for (uint32_t i = 0; i < indices.Count(); ++i) {
    if (indices.Data()[i] >= vertices) return false;
  }
  return true;
}

// R, G, B, A bytes as Direct3D's B, G, R, A, the alpha scaled.
void WriteColours(const uint32_t* source, uint32_t count, float alpha, uint8_t* out) {
  // The source word holds red in its lowest byte. 0x80402010 with alpha 0.5 becomes the bytes
  // 0x40, 0x20, 0x10, 0x40: blue, green, red, and 128 halved to 64. The scaled alpha is cut to a
  // whole number and has to stay within 0 to 255.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t c = source[i];
    out[i * 4 + 0] = static_cast<uint8_t>(c >> 16);
    out[i * 4 + 1] = static_cast<uint8_t>(c >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(c);
    out[i * 4 + 3] = static_cast<uint8_t>(static_cast<float>(c >> 24) * alpha);
  }
}

}  // namespace

// Null for an unknown handle. Handle 0 marks an image without a texture: the counter starts at 1,
// so a lookup of 0 finds nothing and the callers bind their default texture.
d3d::Texture* JEX_GraphicsD3D::TextureOf(uint32_t handle) const {
  auto found = m_textures.find(handle);
  return found != m_textures.end() ? found->second.get() : nullptr;
}

// The map takes ownership; images hold just the number. Erasing the map entry is therefore what
// frees the texture.
uint32_t JEX_GraphicsD3D::StoreTexture(std::unique_ptr<d3d::Texture> texture) {
  const uint32_t handle = m_nextTexture++;
  m_textures[handle] = std::move(texture);
  return handle;
}

// Works out the device format and the bytes the source must have, creates the texture, fills level
// 0 and hands the image a handle. Returns 1 for an image that is already uploaded or dynamic,
// whose textures are handled as video entries, and 0 when a check or a device call fails, leaving
// the image not uploaded.
int32_t JEX_GraphicsD3D::CreateTexture(std::shared_ptr<JEX_Image> image) {
  if (!image || !m_device) return 0;
  if (image->GetUploaded() != 0 || image->GetDynamic() != 0) return 1;
  // Drops a texture still stored under the image's old handle; overwriting the handle below would
  // otherwise leave it in the map with nobody to free it.
  DeleteTexture(image);
  int32_t code = image->GetTypeCode();
  const uint32_t width = image->GetWidth(), height = image->GetHeight();
  const std::vector<uint8_t>& data = image->GetPixelData();
  // Multiplied in 64 bits: 65536 by 65536 would be 0 in 32 bits and let the size check below pass.
  const uint64_t texels = uint64_t{width} * height;
  // The alpha flag outranks the type code: with it set, the data is read as one byte per pixel
  // whatever the code says.
  const bool alpha8 = code == kImageAlpha8 || code == kImageAlpha8Direct3D || image->GetAlphaFlag() != 0;
  d3d::Format format = d3d::Format::ARGB8;
  uint64_t needed = 0;
  if (alpha8) {
    needed = texels;
  } else if (code == kImageBGRA8888) {
    needed = texels * 4;
  } else if (code == kImageBGR888) {
    needed = texels * 3;
  } else if (code == kImageLuminance8) {
    format = d3d::Format::L8, needed = texels;
  } else if (code >= kImageDXT1RGB && code <= kImageDXT5) {
    format = code <= kImageDXT1RGBA ? d3d::Format::DXT1 : code == kImageDXT3 ? d3d::Format::DXT3 : d3d::Format::DXT5;
    // Compressed images are stored in blocks of 4 by 4 pixels, partly filled ones counted whole. A
    // 5 by 5 DXT1 image has 2 by 2 blocks of 8 bytes, so 32 bytes.
    needed = uint64_t{(width + 3) / 4} * ((height + 3) / 4) * (code <= kImageDXT1RGBA ? 8 : 16);
  } else {
    // No layout: no texture; the image draws with the transparent default texture.
    image->SetUploaded(1);
    return 1;
  }
  // Data shorter than the image's size would be read past its end: refused.
  if (width == 0 || height == 0 || data.size() < needed) return 0;
  std::unique_ptr<d3d::Texture> texture;
  // With mipmaps the level count is 0, which in Direct3D asks for the full chain; otherwise there
  // is one level. The code below fills level 0 alone.
  const bool mipmap = m_device->GetCaps().canMipmap;
  if (m_device->CreateTexture(static_cast<int32_t>(width), static_cast<int32_t>(height), mipmap ? 0 : 1, mipmap,
                              format, d3d::Pool::Managed, &texture) != d3d::kOk) {
    return 0;
  }
  // The pitch is the device's distance between rows and may exceed the row's own bytes, so each
  // row's start is computed from it rather than by running on.
  int32_t pitch = 0;
  uint8_t* bits = texture->LockRect(0, &pitch);
  if (bits == nullptr) return 0;
  const uint8_t* source = data.data();
  // Compressed formats skip this loop, as their data comes in rows of blocks and not of pixels;
  // they are copied after it.
  for (uint32_t y = 0; y < height && format != d3d::Format::DXT1 && format != d3d::Format::DXT3 &&
                       format != d3d::Format::DXT5;
       ++y) {
    uint8_t* row = bits + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    if (alpha8) {
      for (uint32_t x = 0; x < width; ++x) {
        // Coverage becomes the alpha of a white pixel, so multiplying by the texture leaves the
        // diffuse colour as it was and scales just its alpha.
        row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
        row[x * 4 + 3] = source[size_t{y} * width + x];
      }
    } else if (code == kImageBGRA8888) {
      std::memcpy(row, source + size_t{y} * width * 4, size_t{width} * 4);
    } else if (code == kImageBGR888) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* texel = source + (size_t{y} * width + x) * 3;
        // The source has no alpha and 0 is stored, so a combiner for these images has to take its
        // alpha from the diffuse colour; multiplying by the texture's would make them invisible.
        row[x * 4 + 0] = texel[0], row[x * 4 + 1] = texel[1], row[x * 4 + 2] = texel[2], row[x * 4 + 3] = 0;
      }
    } else {
      std::memcpy(row, source + size_t{y} * width, width);
    }
  }
  if (format == d3d::Format::DXT1 || format == d3d::Format::DXT3 || format == d3d::Format::DXT5) {
    // The block rows of level 0, never more than the level holds.
    std::memcpy(bits, source, static_cast<size_t>(needed));
  }
  texture->UnlockRect(0);
  // The texture is now white with alpha, so the code is changed to match: FamilyOf then reports
  // kWithAlpha and the stage uses that table.
  if (alpha8) image->SetTypeCode(kImageBGRA8888);
  image->SetGLTexture(StoreTexture(std::move(texture)));
  image->SetUploaded(1);
  (void)code;
  return 1;
}

// Frees the texture and clears the image's handle and uploaded mark, so CreateTexture can start
// again. An image without a texture also ends up cleared and gives 1.
int32_t JEX_GraphicsD3D::DeleteTexture(std::shared_ptr<JEX_Image> image) {
  if (!image) return 0;
  if (VideoEntry* entry = VideoEntryOf(*image)) {
    // A video image's main texture sits in the same map under the entry's handle. Giving the image
    // that handle lets the common code below free it. The entry must be read before the erase,
    // which destroys it.
    image->SetGLTexture(entry->handle);
    m_video.erase(image.get());
    image->SetDynamic(0);
  }
  auto found = m_textures.find(image->GetGLTexture());
  if (found != m_textures.end()) {
    // The device still points at the texture being freed, so the white one is put in its place
    // first. A null m_bound also keeps SelectPixelShader on the fixed pipeline until the next
    // bind.
    if (m_bound == found->second.get()) {
      m_bound = nullptr;
      if (m_device) m_device->SetTexture(m_white.get());
    }
    m_textures.erase(found);
  }
  // The handle goes with the texture, so a later bind of the image never reaches a freed one.
  image->SetGLTexture(0);
  image->SetUploaded(0);
  return 1;
}

// Dynamic images are looked up through their video entry, others by their own handle. A null
// image, or one without a texture, gets the transparent default, unlike BindTexture, which falls
// back to white.
int32_t JEX_GraphicsD3D::BindNodeTexture(std::shared_ptr<JEX_Image> image) {
  if (!m_device) return 0;
  d3d::Texture* texture = nullptr;
  if (image && image->GetDynamic() != 0) {
    const VideoEntry* entry = VideoEntryOf(*image);
    texture = entry != nullptr ? TextureOf(entry->handle) : nullptr;
  } else if (image) {
    texture = TextureOf(image->GetGLTexture());
  }
  m_bound = texture != nullptr ? texture : m_transparent.get();
  m_device->SetTexture(m_bound);
  return 1;
}

// Handle 0 or an unknown one binds white, which leaves the diffuse colour unchanged where a
// combiner multiplies by the texture.
int32_t JEX_GraphicsD3D::BindTexture(JEX_TextureHandle handle) {
  if (!m_device) return 0;
  d3d::Texture* texture = TextureOf(static_cast<uint32_t>(handle));
  m_bound = texture != nullptr ? texture : m_white.get();
  m_device->SetTexture(m_bound);
  return 1;
}

// Turning texturing off means binding the white texture. Turning it on changes nothing here, as
// the next bind brings the texture.
int32_t JEX_GraphicsD3D::SetTexturing(int32_t on) {
  if (!m_device) return 0;
  if (on == 0) {
    m_bound = m_white.get();
    m_device->SetTexture(m_bound);
  }
  return 1;
}

void JEX_GraphicsD3D::SetStageCombiner(uint32_t colourOp, uint32_t colourArg1, uint32_t colourArg2, uint32_t alphaOp,
                                       uint32_t alphaArg1, uint32_t alphaArg2) {
  m_device->SetTextureStageState(SS::ColorOp, colourOp);
  m_device->SetTextureStageState(SS::ColorArg1, colourArg1);
  m_device->SetTextureStageState(SS::ColorArg2, colourArg2);
  // The third argument matters to the lerp operation, where the texture factor is the weight
  // between the other two. It is set for every combiner, so mode 5 needs no extra call.
  m_device->SetTextureStageState(SS::ColorArg0, F);
  m_device->SetTextureStageState(SS::AlphaOp, alphaOp);
  m_device->SetTextureStageState(SS::AlphaArg1, alphaArg1);
  m_device->SetTextureStageState(SS::AlphaArg2, alphaArg2);
  m_device->SetTextureStageState(SS::AlphaArg0, F);
}

// Sets filter, coordinate source, combiner and wrapping, and stores mode, family and blend factor
// for SelectPixelShader, which reads them at the next draw. It binds no texture; that is left to
// the bind calls.
int32_t JEX_GraphicsD3D::SetTextureStage(std::shared_ptr<JEX_TextureF> texture) {
  if (!texture || !m_device) return 0;
  const int32_t filter = texture->GetFilterMode();
  if (filter == kTextureFilterNearest) {
    m_device->SetSamplerFilter(d3d::Filter::Point, d3d::Filter::Point, d3d::Filter::None);
  } else if (filter == 2) {
    m_device->SetSamplerFilter(d3d::Filter::Linear, d3d::Filter::Linear, d3d::Filter::None);
  } else {
    m_device->SetSamplerFilter(d3d::Filter::Linear, d3d::Filter::Linear, d3d::Filter::Linear);
  }
  const int32_t mapping = texture->GetMappingMode();
  m_linearMapping = false;
  if (mapping == kTextureMappingLinear) {
    // Two coordinates come out of the texture transform. The flag tells DrawGeometry to feed
    // positions in as the coordinates, through MapLinearly.
    m_device->SetTextureStageState(SS::TransformCount, 2);
    m_device->SetTextureStageState(SS::TexCoordIndex, 0);
    m_linearMapping = true;
  } else if (mapping == kTextureMappingSphere) {
    // The device derives the coordinates from the view direction and the normals, so the mesh's
    // own are not used; this relies on the normals written at upload.
    m_device->SetRenderState(RS::LocalViewer, 1);
    m_device->SetTextureStageState(SS::TransformCount, 2);
    m_device->SetTextureStageState(SS::TexCoordIndex, d3d::kTexCoordSphereMap);
  } else {
    // Clears what an earlier linear or sphere mapping left in the stage, so the mesh's own
    // coordinates are used untransformed.
    m_device->SetTextureStageState(SS::TransformCount, 0);
    m_device->SetTextureStageState(SS::TexCoordIndex, 0);
  }
  const std::shared_ptr<JEX_Image> image = texture->GetCurrentImage();
  const Family family = image ? FamilyOf(image->GetTypeCode()) : kNoFamily;
  int32_t mode = texture->GetEnvironmentMode();
  // The changed mode is also the one stored below, so the shader choice follows it: an alpha-only
  // image in mode 0 gets shader 3 and not 1.
  if (family == kAlphaOnly && (mode == 0 || mode == 3)) mode = 2;
  // For an unknown family or a mode outside 0 to 5 no table row exists, and the stage keeps the
  // combiner it had.
  if (family != kNoFamily && mode >= 0 && mode <= 5) {
    const Combiner& c = (family == kAlphaOnly ? kAlphaOnlyTable : family == kWithoutAlpha ? kWithoutAlphaTable
                                                                                          : kWithAlphaTable)[mode];
    SetStageCombiner(c.colourOp, c.colourArg1, c.colourArg2, c.alphaOp, c.alphaArg1, c.alphaArg2);
    if (mode == 5) {
      // The factor is repeated in all four channels because the lerp rows weigh colour and may
      // weigh alpha too. 0.5 gives 127, thus 0x7F7F7F7F; clamping first keeps the value inside a
      // byte.
      const uint32_t f = static_cast<uint32_t>(std::clamp(texture->GetBlendFactor(), 0.0f, 1.0f) * 255.0f);
      m_device->SetRenderState(RS::TextureFactor, (f << 24) | (f << 16) | (f << 8) | f);
    }
  }
  m_environmentMode = mode;
  m_imageFamily = family;
  m_blendFactor = texture->GetBlendFactor();
  const d3d::Address address = texture->GetWrapMode() == kTextureWrapClamp ? d3d::Address::Clamp : d3d::Address::Wrap;
  m_device->SetSamplerAddress(address, address);
  return 1;
}

// Called by DrawGeometry before each mesh, since binding and stage setup only record what is
// wanted. Number 0 stands for the fixed pipeline, used when shaders are off, nothing is bound or
// the mode or family has no shader.
void JEX_GraphicsD3D::SelectPixelShader() {
  int32_t id = 0;
  if (m_shadersInUse && m_bound != nullptr && m_environmentMode >= 0 && m_environmentMode <= 5) {
    static constexpr int32_t kFamilyOffset[] = {-1, 0, 6, 12};
    // Six modes for each of three families give numbers 1 to 18: mode 2 with an alpha texture is 2
    // + 1 + 12 = 15. The conversion shader in slot 19 is never reached from here.
    if (kFamilyOffset[m_imageFamily] >= 0) id = m_environmentMode + 1 + kFamilyOffset[m_imageFamily];
  }
  // m_currentShader must mirror the device for this shortcut to hold, so code that sets a shader
  // directly has to update it, as DrawImage2D does.
  if (id == m_currentShader) return;
  if (id == 0) {
    m_device->SetPixelShader(nullptr);
    m_currentShader = 0;
    return;
  }
  d3d::PixelShader* shader = m_shaders[static_cast<size_t>(id)].get();
  if (shader == nullptr) return;
  const float factor[4] = {m_blendFactor, m_blendFactor, m_blendFactor, m_blendFactor};
  m_device->SetPixelShaderConstant(0, factor, 1);
  m_device->SetPixelShader(shader);
  m_currentShader = id;
}

// Builds all device buffers in a local record and attaches it to the mesh at the very end. Each
// early return frees what was made so far and leaves the mesh not uploaded. A mesh that is already
// uploaded gives 0 and is left alone.
int32_t JEX_GraphicsD3D::CreateGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) {
  if (!geometry || !m_device) return 0;
  if (geometry->IsUploaded()) return 0;
  ReleaseGeometryBuffers(geometry);
  if (!MeshIsConsistent(*geometry)) return 0;
  auto buffers = std::make_unique<D3DMeshBuffers>();
  const JEX_MeshArray<float>& positions = geometry->GetPositions();
  const uint32_t vertices = positions.Count();
  if (vertices != 0) {
    // Six floats a vertex, 24 bytes; 100 vertices take 2400. The product is formed in size_t so
    // that a large count does not wrap.
    if (m_device->CreateBuffer(size_t{vertices} * 24, d3d::Pool::Managed, &buffers->positions) != d3d::kOk) return 0;
    float* out = reinterpret_cast<float*>(buffers->positions->Lock());
    const float* normals = geometry->GetNormals().Count() != 0 ? geometry->GetNormals().Data() : nullptr;
    for (uint32_t v = 0; v < vertices; ++v) {
      std::copy_n(positions.Data() + size_t{v} * 3, 3, out + size_t{v} * 6);
      static constexpr float kDefaultNormal[3] = {0, 0, 1};
      // A mesh without normals faces along +z, which gives lighting and sphere mapping defined
      // values to work with.
      std::copy_n(normals != nullptr ? normals + size_t{v} * 3 : kDefaultNormal, 3, out + size_t{v} * 6 + 3);
    }
  }
  const JEX_MeshArray<uint32_t>& colours = geometry->GetColors();
  if (colours.Count() != 0) {
    if (m_device->CreateBuffer(size_t{colours.Count()} * 4, d3d::Pool::Managed, &buffers->colours) != d3d::kOk) {
      return 0;
    }
    // Written at alpha 1.0, the starting value of colourAlpha; the first draw with another alpha
    // rewrites the buffer.
    WriteColours(colours.Data(), colours.Count(), 1.0f, buffers->colours->Lock());
  }
  const JEX_MeshArray<float>& coords = geometry->GetTexCoords();
  if (coords.Count() != 0) {
    // The stride follows the mesh's component count, which may exceed the two that an ordinary
    // draw reads: three floats give 12 bytes.
    buffers->texStride = coords.Components() * 4;
    if (m_device->CreateBuffer(coords.ValueCount() * 4, d3d::Pool::Managed, &buffers->coords) != d3d::kOk) return 0;
    std::memcpy(buffers->coords->Lock(), coords.Data(), coords.ValueCount() * 4);
  }
  const JEX_MeshArray<uint16_t>& indices = geometry->GetIndexData();
  if (indices.Count() != 0) {
    if (m_device->CreateBuffer(size_t{indices.Count()} * 2, d3d::Pool::Managed, &buffers->indices) != d3d::kOk) {
      return 0;
    }
    std::memcpy(buffers->indices->Lock(), indices.Data(), size_t{indices.Count()} * 2);
  }
  // DrawGeometry needs both the record and the uploaded mark. An empty mesh gets a record without
  // buffers, which the draw passes over.
  geometry->SetDeviceBuffer(0, std::move(buffers));
  geometry->SetUploaded(true);
  return 1;
}

int32_t JEX_GraphicsD3D::ReleaseGeometryBuffers(std::shared_ptr<JEX_GeometryFGL> geometry) {
  if (!geometry) return 0;
  // Only a record of this back-end is removed from the slot. Clearing the mark afterwards is what
  // lets CreateGeometryBuffers accept the mesh again.
  if (BuffersOf(*geometry) != nullptr) geometry->SetDeviceBuffer(0, nullptr);
  geometry->SetUploaded(false);
  return 1;
}

// Picks the shader, sets the streams and their layout, then draws the triangles and, for flat
// meshes, the outlines. A mesh that is not uploaded or lacks positions or indices draws nothing,
// yet the result is 1.
int32_t JEX_GraphicsD3D::DrawGeometry(std::shared_ptr<JEX_GeometryFGL> geometry, float alpha,
                                      std::shared_ptr<JEX_Container>, int32_t outlineBlend) {
  if (!geometry || !m_device || !geometry->IsUploaded()) return 1;
  D3DMeshBuffers* buffers = BuffersOf(*geometry);
  if (buffers == nullptr || !buffers->positions || !buffers->indices) return 1;
  SelectPixelShader();
  d3d::VertexLayout layout;
  // Streams are numbered without gaps: the coordinates use stream 1 when there are no colours and
  // stream 2 when there are. The layout has to be filled with the same numbers.
  int stream = 1;
  m_device->SetStreamSource(0, buffers->positions.get(), 24);
  if (buffers->colours) {
    // An alpha of exactly 0 is taken as 1.
    const float wanted = alpha != 0.0f ? alpha : 1.0f;
    if (wanted != buffers->colourAlpha) {
      const JEX_MeshArray<uint32_t>& colours = geometry->GetColors();
      // Scaled from the mesh's own colours and not from the buffer, so changes do not add up:
      // after 0.5, a draw at 1.0 shows the full alpha again. The mesh must therefore keep its
      // colour array after the upload.
      WriteColours(colours.Data(), colours.Count(), wanted, buffers->colours->Lock());
      buffers->colourAlpha = wanted;
    }
    m_device->SetRenderState(RS::Lighting, 0);
    m_device->SetStreamSource(static_cast<uint32_t>(stream), buffers->colours.get(), 4);
    layout.colourStream = stream++;
  }
  if (buffers->coords) {
    // The rewrite replaces the mesh's own coordinates for as long as these buffers live. If it
    // fails, the draw goes on with the old ones.
    if (m_linearMapping && !buffers->linearMapped) MapLinearly(*geometry, *buffers);
    m_device->SetStreamSource(static_cast<uint32_t>(stream), buffers->coords.get(), buffers->texStride);
    layout.texStream = stream++;
    // Rewritten coordinates have four components so the texture transform can use x, y, z and the
    // constant 1; otherwise two are read, whatever the stride.
    layout.texComponents = buffers->linearMapped ? 4 : 2;
  }
  m_device->SetVertexLayout(layout);
  m_device->SetIndices(buffers->indices.get());
  const uint32_t vertices = geometry->GetPositions().Count();
  const auto drawRun = [&](uint32_t first, uint32_t count) {
    // The device counts triangles, not indices, so leftover indices are dropped: 7 give 2
    // triangles.
    m_device->DrawIndexedPrimitive(d3d::Primitive::TriangleList, vertices, first, count / 3);
  };
  const JEX_MeshArray<uint16_t>& indices = geometry->GetIndexData();
  JEX_RenderWindow* window = m_currentWindow;
  // With a deadline set, drawing goes through m_boundedDraw, which gets the draw call and a check
  // of the window's deadline. That check also records the cut in the window. Without one, the mesh
  // is a single call.
  if (window != nullptr && window->HasDrawDeadline()) {
    const JEX_MeshArray<float>& positions = geometry->GetPositions();
    m_boundedDraw.DrawTriangles(positions.Components() == 3 ? positions.Data() : nullptr, vertices, indices.Data(),
                                indices.Count(), drawRun, [window] { return window->PastDrawDeadline(); });
  } else {
    drawRun(0, indices.Count());
  }
  // Outlines are what multisampling smooths anyway; with it they are left out.
  if (geometry->Is2D() && geometry->GetWordArray().Count() > 0 && m_device->Multisample() == 0) {
    // Comes last because it replaces the streams, layout and indices set above.
    DrawOutlines(*geometry, *buffers, alpha, outlineBlend);
  }
  return 1;
}

// The texture stage's linear mapping takes the coordinates from the positions: (x, y, z, 1) per vertex, which the
// texture transform turns into two coordinates. Written once per geometry.
void JEX_GraphicsD3D::MapLinearly(const JEX_GeometryFGL& geometry, D3DMeshBuffers& buffers) {
  const JEX_MeshArray<float>& positions = geometry.GetPositions();
  const size_t vertices = positions.Count();
  // Each vertex needs 16 bytes. Coordinates of two floats have 8, so 100 vertices need 1600 where
  // 800 exist, and a new buffer is made. The old one is given up only once that has worked.
  if (buffers.coords->Size() < vertices * 16) {
    std::unique_ptr<d3d::Buffer> wide;
    if (m_device->CreateBuffer(vertices * 16, d3d::Pool::Managed, &wide) != d3d::kOk) return;
    buffers.coords = std::move(wide);
  }
  float* out = reinterpret_cast<float*>(buffers.coords->Lock());
  for (size_t v = 0; v < vertices; ++v) {
    std::copy_n(positions.Data() + v * 3, 3, out + v * 4);
    // The constant 1 lets the translation part of the texture transform take effect.
    out[v * 4 + 3] = 1.0f;
  }
  // Stride and mark change together with the contents; DrawGeometry reads both to describe the
  // stream.
  buffers.texStride = 16;
  buffers.linearMapped = true;
}

// Each loop as a line strip through its vertices and one indexed line from its last vertex to its first, with the
// outline's own colours scaled by the alpha like the mesh's.
void JEX_GraphicsD3D::DrawOutlines(const JEX_GeometryFGL& geometry, D3DMeshBuffers& buffers, float alpha,
                                   int32_t outlineBlend) {
  if (!OutlineIsConsistent(geometry)) return;
  const JEX_MeshArray<float>& positions = geometry.GetRawPositions();
  const uint32_t vertices = positions.Count();
  const JEX_MeshArray<uint32_t>& loops = geometry.GetWordArray();
  // The position buffer stands for the whole set: while it exists, nothing is built again.
  if (!buffers.outlinePositions) {
    if (m_device->CreateBuffer(size_t{vertices} * 24, d3d::Pool::Managed, &buffers.outlinePositions) != d3d::kOk) {
      return;
    }
    float* out = reinterpret_cast<float*>(buffers.outlinePositions->Lock());
    const uint32_t components = positions.Components();
    const float* normals = geometry.GetRawNormals().Count() != 0 ? geometry.GetRawNormals().Data() : nullptr;
    static constexpr float kDefaultNormal[3] = {0, 0, 1};
    for (uint32_t v = 0; v < vertices; ++v) {
      const float* p = positions.Data() + size_t{v} * components;
      out[v * 6 + 0] = p[0];
      // Outline points with two components lie in the plane z = 0.
      out[v * 6 + 1] = p[1];
      out[v * 6 + 2] = components == 3 ? p[2] : 0.0f;
      std::copy_n(normals != nullptr ? normals + size_t{v} * 3 : kDefaultNormal, 3, out + size_t{v} * 6 + 3);
    }
    const JEX_MeshArray<uint32_t>& colours = geometry.GetRawColors();
    if (colours.Count() != 0 &&
        m_device->CreateBuffer(size_t{vertices} * 4, d3d::Pool::Managed, &buffers.outlineColours) == d3d::kOk) {
      WriteColours(colours.Data(), vertices, 1.0f, buffers.outlineColours->Lock());
    }
    const JEX_MeshArray<float>& coords = geometry.GetRawTexCoords();
    if (coords.Count() != 0 &&
        m_device->CreateBuffer(size_t{vertices} * 16, d3d::Pool::Managed, &buffers.outlineCoords) == d3d::kOk) {
      float* uv = reinterpret_cast<float*>(buffers.outlineCoords->Lock());
      for (uint32_t v = 0; v < vertices; ++v) {
        const float* c = coords.Data() + size_t{v} * coords.Components();
        // Widened to (u, v, 0, 1), so the stride is 16 bytes whatever the source's component
        // count.
        uv[v * 4 + 0] = c[0], uv[v * 4 + 1] = c[1], uv[v * 4 + 2] = 0.0f, uv[v * 4 + 3] = 1.0f;
      }
    }
    // Four bytes a loop, for two 16-bit indices. This buffer is required, unlike colours and
    // coordinates, so on failure the positions are dropped and the next draw builds the set anew.
    if (m_device->CreateBuffer(size_t{loops.Count()} * 4, d3d::Pool::Managed, &buffers.outlineIndices) != d3d::kOk) {
      buffers.outlinePositions.reset();
      return;
    }
    uint16_t* closing = reinterpret_cast<uint16_t*>(buffers.outlineIndices->Lock());
    uint32_t first = 0;
    for (uint32_t i = 0; i < loops.Count(); ++i) {
      const uint32_t length = loops.Data()[i];
      // Loops of 4 and 3 vertices give the pairs (3, 0) and (6, 4). An empty loop still gets a
      // pair, so that loop i finds its own at index i * 2.
      closing[i * 2] = static_cast<uint16_t>(length != 0 ? first + length - 1 : first);
      closing[i * 2 + 1] = static_cast<uint16_t>(first);
      first += length;
    }
  }
  if (buffers.outlineColours) {
    const float wanted = alpha != 0.0f ? alpha : 1.0f;
    if (wanted != buffers.outlineColourAlpha) {
      // Starts from the original colours each time, as for the mesh, so repeated changes of alpha
      // do not build up.
      WriteColours(geometry.GetRawColors().Data(), vertices, wanted, buffers.outlineColours->Lock());
      buffers.outlineColourAlpha = wanted;
    }
  }
  m_device->SetRenderState(RS::ShadeMode, d3d::kShadeGouraud);
  if (outlineBlend == 1) m_device->SetRenderState(RS::AlphaBlendEnable, 1);
  SetBlendFunc(kRsSrcAlpha, kRsOneMinusSrcAlpha);
  m_device->SetRenderState(RS::BlendOp, d3d::kBlendOpAdd);
  d3d::VertexLayout layout;
  int stream = 1;
  m_device->SetStreamSource(0, buffers.outlinePositions.get(), 24);
  if (buffers.outlineColours) {
    // The loops show their own colours, as the mesh's colours do.
    m_device->SetRenderState(RS::Lighting, 0);
    m_device->SetStreamSource(static_cast<uint32_t>(stream), buffers.outlineColours.get(), 4);
    layout.colourStream = stream++;
  }
  if (buffers.outlineCoords) {
    m_device->SetStreamSource(static_cast<uint32_t>(stream), buffers.outlineCoords.get(), 16);
    layout.texStream = stream++;
  }
  m_device->SetVertexLayout(layout);
  m_device->SetIndices(buffers.outlineIndices.get());
  uint32_t first = 0;
  for (uint32_t i = 0; i < loops.Count(); ++i) {
    const uint32_t length = loops.Data()[i];
    // A loop of fewer than two vertices has no line to draw, but its length still counts towards
    // the next loop's start. Four vertices give three strip lines and the closing one.
    if (length >= 2) {
      m_device->DrawPrimitive(d3d::Primitive::LineStrip, first, length - 1);
      m_device->DrawIndexedPrimitive(d3d::Primitive::LineList, vertices, i * 2, 1);
    }
    first += length;
  }
  // Undoes the blending switched on for this call; with other values of outlineBlend the state is
  // left to the caller.
  if (outlineBlend == 1) m_device->SetRenderState(RS::AlphaBlendEnable, 0);
}

int32_t JEX_GraphicsD3D::DrawImage2D(const std::shared_ptr<JEX_Image>& image, float scaleX, float scaleY,
                                     int32_t blend) {
  // The scales are divisors below, so zero, infinite, not-a-number and denormal values are
  // refused.
  if (!m_device || !m_windowQuad || !std::isnormal(scaleX) || !std::isnormal(scaleY)) return 0;
  // The draw uses the fixed pipeline. Resetting m_currentShader with it makes the next
  // SelectPixelShader set its shader again.
  m_device->SetPixelShader(nullptr);
  m_currentShader = 0;
  m_device->SetRenderState(RS::CullMode, d3d::kCullNone);
  m_device->SetRenderState(RS::ZEnable, 0);
  static const d3d::Matrix kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // With view and projection at identity, the world scale alone sizes the quad, independent of any
  // camera.
  m_device->SetTransform(d3d::TransformSlot::Projection, kIdentity);
  m_device->SetTransform(d3d::TransformSlot::View, kIdentity);
  d3d::Matrix world = kIdentity;
  // Elements 0 and 5 scale x and y: a scaleX of 2 draws the quad at half its width.
  world[0] = 1.0f / scaleX;
  world[5] = 1.0f / scaleY;
  m_device->SetTransform(d3d::TransformSlot::World, world);
  BindNodeTexture(image);
  m_device->SetRenderState(RS::ClipPlaneEnable, 0);
  m_device->SetRenderState(RS::AlphaBlendEnable, blend != 0 ? 1 : 0);
  m_device->SetRenderState(RS::AlphaTestEnable, blend != 0 ? 1 : 0);
  // A mesh drawn earlier may have left sphere or linear mapping on, which would distort the quad's
  // own coordinates.
  m_device->SetTextureStageState(SS::TexCoordIndex, 0);
  m_device->SetTextureStageState(SS::TransformCount, 0);
  m_device->SetSamplerFilter(d3d::Filter::Linear, d3d::Filter::Linear, d3d::Filter::None);
  m_device->SetSamplerAddress(d3d::Address::Clamp, d3d::Address::Clamp);
  const int32_t code = image ? image->GetTypeCode() : 0;
  // The same split as in the stage tables: coverage scales just the alpha, images without alpha
  // take it from the diffuse colour, and the rest multiply both.
  if (code == kImageAlpha8) {
    SetStageCombiner(d3d::kOpSelectArg1, D, D, d3d::kOpModulate, D, T);
  } else if (code == kImageBGR888 || code == kImageDXT1RGB) {
    SetStageCombiner(d3d::kOpModulate, D, T, d3d::kOpSelectArg1, D, D);
  } else {
    SetStageCombiner(d3d::kOpModulate, D, T, d3d::kOpModulate, D, T);
  }
  m_device->SetRenderState(RS::FillMode, d3d::kFillSolid);
  m_device->SetRenderState(RS::Lighting, 0);
  d3d::VertexLayout layout;
  layout.stream0 = d3d::VertexLayout::PositionTex;
  m_device->SetVertexLayout(layout);
  // 20 bytes a vertex: three floats of position and two of coordinates.
  m_device->SetStreamSource(0, m_windowQuad.get(), 20);
  m_device->DrawPrimitive(d3d::Primitive::TriangleStrip, 0, 2);
  // These three go to fixed values, not to what they were before. Culling, blending, sampler and
  // combiner stay as set here, so later draws must set their own.
  m_device->SetRenderState(RS::Lighting, 1);
  m_device->SetRenderState(RS::AlphaTestEnable, 1);
  m_device->SetRenderState(RS::ZEnable, 1);
  // The stacks stay the truth for what follows.
  ApplyStack(kWorld);
  ApplyStack(kView);
  ApplyStack(kProjection);
  return 1;
}

