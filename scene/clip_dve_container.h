// Video-effect containers: a screen rectangle that shows a texture with crop and alpha and sets its clips' volume.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/object_base.h"

class JEX_Clip;
class JEX_TextureF;

// Position and size are fractions of the viewport (y from the top), crops fractions of the picture. Property
// codes 23 and 24 (x, y), 42 and 43 (width, height), 6 (alpha), 45 to 48 (crop left, right, top, bottom), 44 (a
// value of the scene file) and 18 (visible) are read afresh every frame and have no change mark; 37, the audio
// level, raises the level-changed flag, upon which the renderer hands the level to the clips (ApplyAudioLevel).
// Never visited.
class JEX_DVEContainer final : public JEX_Base {
 public:
  JEX_DVEContainer() = default;

  JEX_TokenType GetType() const override { return JEX_TokenType::DVE_CONTAINER; }
  JEX_PropertyAddress GetPropertyAddress(int32_t code) override;

  // Stores the texture when the object is one (type 9); answers false and keeps the old one otherwise.
  bool SetTexture(const std::shared_ptr<JEX_Base>& texture);
  const std::shared_ptr<JEX_TextureF>& GetTexture() const { return m_texture; }
  // Appends the clip when the object is one (type 26, 27 or 28); answers false and stores nothing otherwise.
  bool AddClip(const std::shared_ptr<JEX_Base>& clip);
  // Empty for an index below 0 or at or beyond the clip count.
  std::shared_ptr<JEX_Clip> GetClip(int32_t index) const;
  int32_t GetClipCount() const { return static_cast<int32_t>(m_clips.size()); }

  // When the level changed: writes it into every clip, clears the flag and answers true; otherwise false.
  bool ApplyAudioLevel();

  float GetX() const { return m_x; }
  float GetY() const { return m_y; }
  void SetPosition(float x, float y) {
    m_x = x;
    m_y = y;
  }
  float GetWidth() const { return m_width; }
  float GetHeight() const { return m_height; }
  void SetSize(float width, float height) {
    m_width = width;
    m_height = height;
  }
  // 1 draws without blending.
  float GetAlpha() const { return m_alpha; }
  void SetAlpha(float alpha) { m_alpha = alpha; }
  float GetCropLeft() const { return m_cropLeft; }
  float GetCropRight() const { return m_cropRight; }
  float GetCropTop() const { return m_cropTop; }
  float GetCropBottom() const { return m_cropBottom; }
  void SetCrop(float left, float right, float top, float bottom) {
    m_cropLeft = left;
    m_cropRight = right;
    m_cropTop = top;
    m_cropBottom = bottom;
  }
  uint32_t GetValue44() const { return m_value44; }
  void SetValue44(uint32_t value) { m_value44 = value; }
  // The order in which the renderer draws a scene's video-effect containers (lower first): value 44 read as a
  // signed number, so the scene file and channels writing property 44 decide it.
  int32_t GetDrawingOrder() const { return static_cast<int32_t>(m_value44); }
  int32_t GetAudioLevel() const { return m_audioLevel; }
  uint8_t GetLevelChanged() const { return m_levelChanged; }
  // The input index every clip takes when the override flag is set (the reader applies it).
  int32_t GetClipInputIndex() const { return m_clipInputIndex; }
  void SetClipInputIndex(int32_t index) { m_clipInputIndex = index; }
  uint8_t GetInputOverride() const { return m_inputOverride; }
  void SetInputOverride(uint8_t flag) { m_inputOverride = flag; }
  // The renderer shows the texture's current image each frame.
  uint8_t GetShowImage() const { return m_showImage; }
  void SetShowImage(uint8_t show) { m_showImage = show; }
  uint8_t GetVisible() const { return m_visible; }
  void SetVisible(uint8_t visible) { m_visible = visible; }

 private:
  std::vector<std::shared_ptr<JEX_Clip>> m_clips;
  std::shared_ptr<JEX_TextureF> m_texture;
  float m_x = 0.0f;
  float m_y = 0.0f;
  float m_width = 0.0f;
  float m_height = 0.0f;
  float m_alpha = 0.0f;
  float m_cropLeft = 0.0f;
  float m_cropRight = 0.0f;
  float m_cropTop = 0.0f;
  float m_cropBottom = 0.0f;
  uint32_t m_value44 = 0;
  int32_t m_audioLevel = 0;
  int32_t m_clipInputIndex = 0;
  uint8_t m_inputOverride = 0;
  uint8_t m_showImage = 0;
  uint8_t m_visible = 1;
  uint8_t m_levelChanged = 0;
};
