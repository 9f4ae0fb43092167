// JEX_RenderEngine::UploadFrameImage: one decoded video frame into its image's dynamic texture.
#include <cstdint>

#include "interfaces/decoder_plugin.h"
#include "render/api/graphics.h"
#include "render/engine/release_visitor.h"
#include "render/engine/render_engine.h"
#include "scene/image.h"

namespace {

// The stream format whose frames get a pixel buffer of three bytes per texel of the whole texture.
constexpr int32_t kVideoFormatTexelBuffer = 1;

// Bytes a frame of w x h needs in each video format (halves for the planar 4:2:0 one); 0 for a format unknown.
struct FormatBytes {
  int32_t format;
  uint32_t numerator;
  uint32_t denominator;
};
constexpr FormatBytes kFormatBytes[] = {
    {kVideoFormatTexelBuffer, 3, 1}, {kJexVideoRgb24, 3, 1}, {kJexVideoRgb32, 4, 1},
    {kJexVideoRgb32Alt, 4, 1},       {kJexVideoYuv420, 3, 2}, {kJexVideoYuv422, 2, 1},
};

uint64_t FrameBytesNeeded(int32_t format, int32_t width, int32_t height) {
  for (const FormatBytes& entry : kFormatBytes) {
    if (entry.format == format) {
      return uint64_t(width) * uint64_t(height) * entry.numerator / entry.denominator;
    }
  }
  return 0;
}

}  // namespace

VideoUploadResult JEX_RenderEngine::UploadFrameImage(const VideoFrameUpload& frame) {
  JEX_Image* image = frame.image.get();
  if (image == nullptr || frame.data == nullptr || frame.width <= 0 || frame.height <= 0) {
    return VideoUploadResult::Nothing;
  }
  // A frame shorter than its size says (or of a format nobody knows) would be read past its end.
  const uint64_t needed = FrameBytesNeeded(frame.format, frame.width, frame.height);
  if (needed == 0 || frame.bytes < needed) return VideoUploadResult::Nothing;
  if (frame.width > UINT16_MAX || frame.height > UINT16_MAX) return VideoUploadResult::Nothing;
  image->SetFrameSize(static_cast<uint16_t>(frame.width), static_cast<uint16_t>(frame.height));

  VideoUploadResult result = VideoUploadResult::Nothing;
  const bool noTextureSize = image->GetWidth() == 0 || image->GetHeight() == 0;
  if (noTextureSize || frame.newTexture || image->GetPixelData().empty()) {
    // Above the largest power of two a texture may have there is no texture to make.
    const int32_t textureWidth = NextPowerOfTwo(frame.width);
    const int32_t textureHeight = NextPowerOfTwo(frame.height);
    if (textureWidth == 0 || textureHeight == 0 || textureWidth > UINT16_MAX || textureHeight > UINT16_MAX) {
      return VideoUploadResult::Nothing;
    }
    JEX_ReleaseFGLVisitor release(*m_graphics);
    release.VisitImage(frame.image);
    image->SetSize(static_cast<uint16_t>(textureWidth), static_cast<uint16_t>(textureHeight));
    const size_t bufferBytes = frame.format == kVideoFormatTexelBuffer
                                   ? size_t(textureWidth) * size_t(textureHeight) * 3
                                   : frame.streamFrameBytes;
    image->SetPixelData(std::vector<uint8_t>(bufferBytes));
    image->SetTypeCode(kImageBGR888);
    m_graphics->CreateDynamicTexture(frame.image, frame.mipmapped ? 1 : 0, frame.textureKind, frame.format);
    result = VideoUploadResult::Created;
  }
  // The frame goes into the texture it may just have been given, so a new texture never shows empty.
  if (!frame.showVideo) return result;
  m_graphics->UpdateTexture(frame.image, frame.mipmapped ? 1 : 0, frame.data, 0, 0, frame.width, frame.height,
                            frame.bytes);
  return result == VideoUploadResult::Created ? result : VideoUploadResult::Updated;
}
