// Images of textures: pixel data in one of the image type codes, or a stand-in for a viewport's video slot.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "scene/object_base.h"

// Image type codes of the pixel data.
inline constexpr int32_t kImageAlpha8 = 1;
inline constexpr int32_t kImageBGRA8888 = 2;
inline constexpr int32_t kImageBGR888 = 3;
inline constexpr int32_t kImageLuminance8 = 4;
inline constexpr int32_t kImageRGB565 = 5;
inline constexpr int32_t kImageRGBA4444 = 6;
inline constexpr int32_t kImageRGBA5551 = 7;
inline constexpr int32_t kImageDXT1RGB = 20;
inline constexpr int32_t kImageDXT1RGBA = 21;
inline constexpr int32_t kImageDXT3 = 22;
inline constexpr int32_t kImageDXT5 = 23;

// The video slots of a viewport an image may show.
inline constexpr int32_t kImageVideoSlotCount = 32;

// A still image holds its pixels; a video image (the video flag, type 12) shows the slot its input index names.
// Width and height are the size of the pixel data; the source size is what the scene file gave, which the
// renderer relates the pixel size to. The image animates nothing.
class JEX_Image final : public JEX_Base {
 public:
  JEX_Image() = default;
  // A texture still held goes to the render engine's release queue, as the contexts belong to its thread.
  ~JEX_Image() override;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return m_video != 0 ? JEX_TokenType::VDOIMAGE : JEX_TokenType::IMAGE; }

  int32_t GetTypeCode() const { return m_typeCode; }
  void SetTypeCode(int32_t code) { m_typeCode = code; }
  // Non-zero while the data is an image file still to be decoded.
  int32_t GetEncoded() const { return m_encoded; }
  void SetEncoded(int32_t encoded) { m_encoded = encoded; }

  const std::vector<uint8_t>& GetPixelData() const { return m_pixels; }
  std::vector<uint8_t>& GetPixelData() { return m_pixels; }
  void SetPixelData(std::vector<uint8_t> pixels) { m_pixels = std::move(pixels); }
  uint32_t GetDataLength() const { return static_cast<uint32_t>(m_pixels.size()); }

  uint16_t GetWidth() const { return m_width; }
  uint16_t GetHeight() const { return m_height; }
  void SetSize(uint16_t width, uint16_t height) {
    m_width = width;
    m_height = height;
  }
  uint16_t GetSourceWidth() const { return m_sourceWidth; }
  uint16_t GetSourceHeight() const { return m_sourceHeight; }
  void SetSourceSize(uint16_t width, uint16_t height) {
    m_sourceWidth = width;
    m_sourceHeight = height;
  }

  // -1 for a still image; a value the scene file gave outside the slots is kept but shows no slot.
  int32_t GetInputIndex() const { return m_inputIndex; }
  void SetInputIndex(int32_t index) { m_inputIndex = index; }
  bool ShowsVideoSlot() const { return m_inputIndex >= 0 && m_inputIndex < kImageVideoSlotCount; }

  uint8_t GetVideoFlag() const { return m_video; }
  void SetVideoFlag(uint8_t video) { m_video = video; }
  // Draws the container that shows the image in the blended pass.
  uint8_t GetAlphaFlag() const { return m_alpha; }
  void SetAlphaFlag(uint8_t alpha) { m_alpha = alpha; }
  // 1: the renderer makes no device texture for the image.
  uint8_t GetSkipUpload() const { return m_skipUpload; }
  void SetSkipUpload(uint8_t skip) { m_skipUpload = skip; }
  // 1 for the glyph atlas of a texture font.
  int32_t GetAtlasWord() const { return m_atlas; }
  void SetAtlasWord(int32_t atlas) { m_atlas = atlas; }
  // Two words kept for the renderer, which alone decides what they hold.
  std::array<int32_t, 2>& GetRendererWords() { return m_rendererWords; }

  // The graphics back-end's view of the image. The uploaded mark is set once the back-end texture exists and is
  // cleared to have it made again (a glyph atlas that grew); the dynamic byte marks an image fed by video frames,
  // whose texture comes from CreateDynamicTexture only; the BGRA byte marks frames stored as 32-bit BGRA.
  uint8_t GetUploaded() const { return m_uploaded; }
  void SetUploaded(uint8_t uploaded) { m_uploaded = uploaded; }
  uint8_t GetDynamic() const { return m_dynamic; }
  void SetDynamic(uint8_t dynamic) { m_dynamic = dynamic; }
  uint8_t GetBGRA() const { return m_bgra; }
  void SetBGRA(uint8_t bgra) { m_bgra = bgra; }
  // The OpenGL texture name; 0 for none.
  uint32_t GetGLTexture() const { return m_glTexture; }
  void SetGLTexture(uint32_t name) { m_glTexture = name; }
  // The part of a video image's power-of-two texture (its width and height) the current frame fills.
  uint16_t GetFrameWidth() const { return m_frameWidth; }
  uint16_t GetFrameHeight() const { return m_frameHeight; }
  void SetFrameSize(uint16_t width, uint16_t height) {
    m_frameWidth = width;
    m_frameHeight = height;
  }

 private:
  int32_t m_typeCode = 0;
  int32_t m_encoded = 0;
  std::vector<uint8_t> m_pixels;
  std::array<int32_t, 2> m_rendererWords{};
  int32_t m_atlas = 0;
  uint16_t m_width = 0;
  uint16_t m_height = 0;
  uint16_t m_sourceWidth = 0;
  uint16_t m_sourceHeight = 0;
  int32_t m_inputIndex = -1;
  uint8_t m_skipUpload = 0;
  uint8_t m_alpha = 0;
  uint8_t m_video = 0;
  uint8_t m_uploaded = 0;
  uint8_t m_dynamic = 0;
  uint8_t m_bgra = 0;
  uint32_t m_glTexture = 0;
  uint16_t m_frameWidth = 0;
  uint16_t m_frameHeight = 0;
};
