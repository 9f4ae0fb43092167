// JEX_GraphicsOGL, textures: uploads by image code (checked against the data), video textures, binding,
// texture stages and the debug font.
#include <cmath>

#include "core/data_directory.h"
#include "core/logger.h"
#include "platform/file.h"
#include "platform/gl/gl_device.h"
#include "render/gl/gl_log.h"
#include "render/gl/graphics_ogl.h"
#include "scene/image.h"
#include "scene/texture.h"

namespace {

struct UploadFormat {
  int32_t code;
  GLint internalFormat;
  GLenum format;  // 0 for a compressed code
  GLenum type;
  uint32_t bytesPerTexel;  // bytes per 4 x 4 block for a compressed code
};

// How each image code becomes a texture; a code not listed is no layout and gets no storage.
constexpr UploadFormat kUploadFormats[] = {
    {kImageAlpha8, GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, 1},
    {kImageBGRA8888, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4},
    {kImageBGR888, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, 3},
    {kImageLuminance8, GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1},
    {kImageRGB565, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
    {kImageRGBA4444, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2},
    {kImageRGBA5551, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1, 2},
    {kImageDXT1RGB, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 0, 8},
    {kImageDXT1RGBA, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8},
    {kImageDXT3, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16},
    {kImageDXT5, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16},
};

const UploadFormat* FindUploadFormat(int32_t code) {
  for (const UploadFormat& entry : kUploadFormats) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Bytes an image of the format and size needs: rows tightly packed, or whole 4 x 4 blocks.
uint64_t NeededBytes(const UploadFormat& format, uint32_t width, uint32_t height) {
  if (format.format == 0) return uint64_t{(width + 3) / 4} * ((height + 3) / 4) * format.bytesPerTexel;
  return uint64_t{width} * height * format.bytesPerTexel;
}

// GL reads client rows at its unpack alignment; packed 1- and 3-byte rows need 1, or it reads past the data.
void TightRows() { glPixelStorei(GL_UNPACK_ALIGNMENT, 1); }

bool Has14() { return GLEW_VERSION_1_4 != 0; }

}  // namespace

int32_t JEX_GraphicsOGL::CreateTexture(std::shared_ptr<JEX_Image> image) {
  if (!image) return 0;
  if (image->GetUploaded() != 0 || image->GetDynamic() != 0) {
    m_cache->BindTexture(0);
    m_cache->Enable(kGlBitTexture2D, false);
    return 1;
  }
  const UploadFormat* format = FindUploadFormat(image->GetTypeCode());
  const uint32_t width = image->GetWidth();
  const uint32_t height = image->GetHeight();
  if (format != nullptr &&
      (width == 0 || height == 0 || image->GetDataLength() < NeededBytes(*format, width, height))) {
    // Refused without touching GL: the image counts as done and draws with the default texture, so the upload
    // pass does not try (and log) again every frame.
    LogRender(607, "image %ux%u code %d: %u bytes of data", width, height, image->GetTypeCode(),
              image->GetDataLength());
    image->SetUploaded(1);
    return 0;
  }
  m_cache->Enable(kGlBitTexture2D, true);
  // A texture made again (an atlas whose uploaded mark was cleared) keeps its name instead of leaking it.
  GLuint name = image->GetGLTexture();
  if (name == 0 || !glIsTexture(name)) {
    name = 0;
    glGenTextures(1, &name);
  }
  image->SetGLTexture(name);
  if (name == 0) return 0;
  m_cache->BindTexture(name);
  if (Has14()) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  while (glGetError() != GL_NO_ERROR) {
  }
  if (format != nullptr) {
    TightRows();
    const uint8_t* data = image->GetPixelData().data();
    if (format->format != 0) {
      glTexImage2D(GL_TEXTURE_2D, 0, format->internalFormat, static_cast<GLsizei>(width),
                   static_cast<GLsizei>(height), 0, format->format, format->type, data);
    } else if (glCompressedTexImage2D != nullptr) {
      glCompressedTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLenum>(format->internalFormat),
                             static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                             static_cast<GLsizei>(NeededBytes(*format, width, height)), data);
    }
  }
  const GLenum error = glGetError();
  if (Has14()) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
  image->SetUploaded(1);
  return error == GL_NO_ERROR ? 1 : 0;
}

int32_t JEX_GraphicsOGL::CreateDynamicTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, int32_t kind,
                                              int32_t pixelFormat) {
  if (!image) return 0;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return 0;
  m_cache->BindTexture(name);
  image->SetGLTexture(name);
  image->SetUploaded(1);
  image->SetDynamic(1);
  m_dynamicPixelFormat = pixelFormat;
  if (mipmap != 0 && Has14()) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  const GLsizei width = image->GetWidth();
  const GLsizei height = image->GetHeight();
  const uint64_t texels = uint64_t{image->GetWidth()} * image->GetHeight();
  // The image's own data seeds the storage only when it covers the whole texture.
  auto seed = [&](uint32_t bytesPerTexel) -> const uint8_t* {
    return image->GetDataLength() >= texels * bytesPerTexel ? image->GetPixelData().data() : nullptr;
  };
  TightRows();
  if (kind == kDynamicTextureImageLayout) {
    switch (image->GetTypeCode()) {
      case kImageBGRA8888:
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, seed(4));
        break;
      case kImageBGR888:
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_BGR, GL_UNSIGNED_BYTE, nullptr);
        break;
      case kImageRGB565:
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, seed(2));
        break;
      default:
        break;
    }
  } else if (kind == kDynamicTextureFrame && pixelFormat == kFramePixelBGRA32) {
    image->SetBGRA(1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  }
  if (Has14()) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
  return 1;
}

int32_t JEX_GraphicsOGL::UpdateTexture(std::shared_ptr<JEX_Image> image, int32_t mipmap, const uint8_t* pixels,
                                       int32_t x, int32_t y, int32_t width, int32_t height, size_t pixelBytes) {
  if (!image || pixels == nullptr || image->GetGLTexture() == 0) return 0;
  GLenum format = 0;
  GLenum type = GL_UNSIGNED_BYTE;
  uint32_t bytesPerTexel = 0;
  if (m_dynamicPixelFormat == kFramePixelBGRA32 || image->GetTypeCode() == kImageBGRA8888) {
    format = GL_BGRA, bytesPerTexel = 4;
  } else if (image->GetTypeCode() == kImageBGR888) {
    format = GL_BGR, bytesPerTexel = 3;
  } else if (image->GetTypeCode() == kImageRGB565) {
    format = GL_RGB, type = GL_UNSIGNED_SHORT_5_6_5, bytesPerTexel = 2;
  } else {
    return 0;
  }
  // A frame must lie inside the texture and the buffer must hold all of it.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t{x} + width > image->GetWidth() ||
      int64_t{y} + height > image->GetHeight() || pixelBytes < uint64_t(width) * uint64_t(height) * bytesPerTexel) {
    return 0;
  }
  m_cache->Enable(kGlBitTexture2D, true);
  m_cache->BindTexture(image->GetGLTexture());
  if (mipmap != 0 && Has14()) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
  TightRows();
  glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, format, type, pixels);
  if (Has14()) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
  return 1;
}

int32_t JEX_GraphicsOGL::DeleteTexture(std::shared_ptr<JEX_Image> image) {
  if (!image) return 0;
  const GLuint name = image->GetGLTexture();
  // A texture whose window went first is freed all the same: the share group outlives every window's context.
  if (name != 0 && platform::gl::RunInShareGroup([&] { glDeleteTextures(1, &name); }) &&
      m_cache->BoundTexture() == static_cast<int64_t>(name)) {
    m_cache->ForgetTexture();
  }
  // The name is dropped with the texture, so a later bind of the image can never reach a freed (or reused) name.
  image->SetGLTexture(0);
  image->SetUploaded(0);
  return 1;
}

int32_t JEX_GraphicsOGL::BindNodeTexture(std::shared_ptr<JEX_Image> image) {
  const GLuint name = image && image->GetGLTexture() != 0 ? image->GetGLTexture() : m_defaultTexture;
  m_cache->BindTexture(name);
  return 1;
}

int32_t JEX_GraphicsOGL::BindTexture(JEX_TextureHandle texture) {
  m_cache->BindTexture(static_cast<GLuint>(texture));
  return 1;
}

int32_t JEX_GraphicsOGL::SetTextureStage(std::shared_ptr<JEX_TextureF> texture) {
  if (!texture) return 0;
  m_cache->Enable(kGlBitTexture2D, true);
  const int32_t filter = texture->GetFilterMode();
  if (filter == kTextureFilterNearest) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  } else if (filter == kTextureFilterMipmapped && Has14()) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  }
  const int32_t mapping = texture->GetMappingMode();
  if (mapping == kTextureMappingLinear || mapping == kTextureMappingSphere) {
    m_cache->Enable(kGlBitTexGenS, true);
    m_cache->Enable(kGlBitTexGenT, true);
    if (mapping == kTextureMappingLinear) {
      const double a = texture->GetSecondPair()[0] * 0.017453292519943295;
      const double b = texture->GetSecondPair()[1] * 0.017453292519943295;
      const GLfloat planeS[4] = {static_cast<GLfloat>(std::cos(b) / 100), 0, static_cast<GLfloat>(std::sin(b) / 100), 0};
      const GLfloat planeT[4] = {0, static_cast<GLfloat>(std::cos(a) / 100), static_cast<GLfloat>(std::sin(a) / 100), 0};
      glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
      glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_OBJECT_LINEAR);
      glTexGenfv(GL_S, GL_OBJECT_PLANE, planeS);
      glTexGenfv(GL_T, GL_OBJECT_PLANE, planeT);
    } else {
      glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
      glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_SPHERE_MAP);
    }
  } else {
    m_cache->Enable(kGlBitTexGenS, false);
    m_cache->Enable(kGlBitTexGenT, false);
  }
  switch (texture->GetEnvironmentMode()) {
    case 0: {
      const GLfloat black[4] = {0, 0, 0, 0};
      glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, black);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
      break;
    }
    case 1:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
      break;
    case 2:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
      break;
    case 3:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
      break;
    case 4:
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_ADD_SIGNED);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
      break;
    case 5: {
      const GLfloat f = texture->GetBlendFactor();
      const GLfloat constant[4] = {f, f, f, f};
      glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
      glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
      glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_INTERPOLATE);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_TEXTURE);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_CONSTANT);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PREVIOUS);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_TEXTURE);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA, GL_SRC_ALPHA);
      glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_ALPHA, GL_CONSTANT);
      glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_ALPHA, GL_SRC_ALPHA);
      break;
    }
    default:
      break;
  }
  if (texture->GetWrapMode() == kTextureWrapRepeat) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  } else if (texture->GetWrapMode() == kTextureWrapClamp) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  return 1;
}

int32_t JEX_GraphicsOGL::CreateBitmapFont() {
  const std::string path =
      m_services.fontPath.empty() ? ModuleDirectory() + "/resource/bitmapfont.raw" : m_services.fontPath;
  platform::FileHandle file = platform::FileOpen(path, platform::OpenMode::Read);
  if (file == platform::kNoFile) return 0;
  std::vector<uint8_t> pixels(kBitmapFontBytes);
  size_t got = 0;
  while (got < pixels.size()) {
    const int64_t read = platform::FileRead(file, pixels.data() + got, pixels.size() - got);
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  platform::FileClose(file);
  // A short file would leave the rest of the texture unread garbage: refuse it.
  if (got < pixels.size()) return 0;
  GLuint name = 0;
  glGenTextures(1, &name);
  if (name == 0) return 0;
  if (m_fontTexture != 0) glDeleteTextures(1, &m_fontTexture);
  m_fontTexture = name;
  m_cache->BindTexture(name);
  while (glGetError() != GL_NO_ERROR) {
  }
  TightRows();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE8, 256, 256, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, pixels.data());
  if (glGetError() != GL_NO_ERROR) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Emit(605, "RenderEngine", nullptr, LogSink::Console);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return 1;
}
