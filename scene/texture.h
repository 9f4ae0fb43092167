// Textures of containers: the image with its mapping, filtering and environment modes, and its animated transform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/math_matrix.h"
#include "platform/mutex.h"
#include "scene/object_base.h"

class JEX_Image;

class JEX_Texture : public JEX_Base {
 protected:
  JEX_Texture() = default;
};

// Mapping modes; any other value generates no coordinates.
inline constexpr int32_t kTextureMappingLinear = 1;
inline constexpr int32_t kTextureMappingSphere = 2;
// Filter modes; any other value filters linearly.
inline constexpr int32_t kTextureFilterNearest = 1;
inline constexpr int32_t kTextureFilterMipmapped = 3;
// Wrap modes.
inline constexpr int32_t kTextureWrapRepeat = 0;
inline constexpr int32_t kTextureWrapClamp = 1;

// Property codes 20 and 21 (second pair), 23 and 24 (offset), 26 to 28 (rotation, degrees), 29 and 30 (scale) and
// 32 (blend factor) raise the change flag; 104 and 105 (first pair) raise the refresh mark. A code that names one
// component of a pair or triple gives the field from that component to the end of the pair or triple.
//
// The image name is the one field written off the engine thread (a host sets it through a control image), so
// it and its changed byte are only touched under the texture's lock; everything else belongs to the engine thread.
class JEX_TextureF final : public JEX_Texture {
 public:
  JEX_TextureF() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override { return JEX_TokenType::TEXTURE_F; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Two values each, rotation three; the setters leave the change flag alone.
  void SetOffset(float u, float v);
  const float* GetOffset() const { return m_offset; }
  void SetRotation(float x, float y, float z);
  const float* GetRotation() const { return m_rotation; }
  void SetScale(float u, float v);
  const float* GetScale() const { return m_scale; }
  void SetSecondPair(float a, float b);
  const float* GetSecondPair() const { return m_secondPair; }
  uint8_t* GetChangeFlagAddress() { return &m_changeFlag; }

  // Stores the image when the object is an image (type 11 or 12); answers false and keeps the old one otherwise.
  bool SetImage(const std::shared_ptr<JEX_Base>& image);
  const std::shared_ptr<JEX_Image>& GetImage() const { return m_image; }
  // The override image when one is set, else the image.
  std::shared_ptr<JEX_Image> GetCurrentImage() const { return m_overrideImage ? m_overrideImage : m_image; }
  // Set by the renderer when it has resolved the image name; an empty pointer shows the image again.
  void SetOverrideImage(std::shared_ptr<JEX_Image> image) { m_overrideImage = std::move(image); }
  const std::shared_ptr<JEX_Image>& GetOverrideImage() const { return m_overrideImage; }

  // The name of an external image to show instead, and whether it changed since the renderer last took it. All
  // three take the texture's lock.
  void SetImageName(std::string name);
  std::string GetImageName() const;
  bool IsImageNameChanged() const;
  // When the name changed: copies it out, clears the changed byte and answers true, all under one hold of the
  // lock, so a name set meanwhile is neither lost nor taken twice.
  bool TakeImageNameChange(std::string& name);
  // The texture's lock, for a caller that must hold it across several calls. Recursive, so the calls above may
  // be made while holding it.
  platform::RecursiveMutex& GetLock() const { return m_lock; }

  int32_t GetMappingMode() const { return m_mappingMode; }
  void SetMappingMode(int32_t mode) { m_mappingMode = mode; }
  int32_t GetFilterMode() const { return m_filterMode; }
  void SetFilterMode(int32_t mode) { m_filterMode = mode; }
  // 0 to 5: blend, decal, modulate, add, add-signed, interpolate by the blend factor.
  int32_t GetEnvironmentMode() const { return m_environmentMode; }
  void SetEnvironmentMode(int32_t mode) { m_environmentMode = mode; }
  int32_t GetWrapMode() const { return m_wrapMode; }
  void SetWrapMode(int32_t mode) { m_wrapMode = mode; }
  float GetBlendFactor() const { return m_blendFactor; }
  void SetBlendFactor(float factor) { m_blendFactor = factor; }
  int32_t GetSixthValue() const { return m_sixthValue; }
  void SetSixthValue(int32_t value) { m_sixthValue = value; }
  const uint16_t* GetFirstPair() const { return m_firstPair; }
  void SetFirstPair(uint16_t a, uint16_t b) {
    m_firstPair[0] = a;
    m_firstPair[1] = b;
  }

  uint8_t GetChangeFlag() const { return m_changeFlag; }
  void SetChangeFlag(uint8_t flag) { m_changeFlag = flag; }
  // Asks for a new upload of the image: set from the scene file, by a change of codes 104 or 105, and every
  // frame for a texture that shows video or always refreshes.
  uint8_t GetRefreshMark() const { return m_refreshMark; }
  void SetRefreshMark(uint8_t mark) { m_refreshMark = mark; }
  uint8_t GetAlwaysRefresh() const { return m_alwaysRefresh; }
  void SetAlwaysRefresh(uint8_t flag) { m_alwaysRefresh = flag; }

  // Built and used by the renderer; null until it makes one.
  JEX_Matrix4* GetTextureMatrix() const { return m_textureMatrix.get(); }
  void SetTextureMatrix(std::unique_ptr<JEX_Matrix4> matrix) { m_textureMatrix = std::move(matrix); }

 private:
  int32_t m_mappingMode = 0;
  int32_t m_filterMode = kTextureFilterNearest;
  int32_t m_environmentMode = 2;
  int32_t m_wrapMode = kTextureWrapRepeat;
  std::shared_ptr<JEX_Image> m_image;
  uint8_t m_imageNameChanged = 0;
  std::string m_imageName;
  std::shared_ptr<JEX_Image> m_overrideImage;
  mutable platform::RecursiveMutex m_lock;
  std::unique_ptr<JEX_Matrix4> m_textureMatrix;
  float m_blendFactor = 0.0f;
  int32_t m_sixthValue = 0;
  uint16_t m_firstPair[2] = {0, 0};
  uint8_t m_changeFlag = 1;
  uint8_t m_refreshMark = 0;
  uint8_t m_alwaysRefresh = 0;
  float m_rotation[3] = {0.0f, 0.0f, 0.0f};
  float m_offset[2] = {0.0f, 0.0f};
  float m_scale[2] = {1.0f, 1.0f};
  float m_secondPair[2] = {0.0f, 0.0f};
};
