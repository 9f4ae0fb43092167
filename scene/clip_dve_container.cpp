// Video-effect containers: links to their texture and clips, animated fields and the hand-over of the audio level.
#include "scene/clip_dve_container.h"

#include "scene/clip.h"
#include "scene/texture.h"

namespace {

// Gives channels access to the container's animated fields by property code and links the
// container to its texture and clips. Only the audio level carries a change flag: a channel that
// alters it through the bound address raises m_levelChanged, and ApplyAudioLevel later copies the
// level into the linked clips and clears the flag. Links are accepted by token type and then by
// class, and ownership is shared.
constexpr int32_t kPropertyAlpha = 6;
constexpr int32_t kPropertyVisible = 18;
constexpr int32_t kPropertyX = 23;
constexpr int32_t kPropertyY = 24;
constexpr int32_t kPropertyAudioLevel = 37;
constexpr int32_t kPropertyWidth = 42;
constexpr int32_t kPropertyHeight = 43;
constexpr int32_t kPropertyValue44 = 44;
constexpr int32_t kPropertyCropLeft = 45;
constexpr int32_t kPropertyCropRight = 46;
constexpr int32_t kPropertyCropTop = 47;
constexpr int32_t kPropertyCropBottom = 48;

}  // namespace

JEX_PropertyAddress JEX_DVEContainer::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertyAlpha:
      return JEX_PropertyAddress(&m_alpha, 1);
    case kPropertyVisible:
      return JEX_PropertyAddress(&m_visible, 1);
    case kPropertyX:
      return JEX_PropertyAddress(&m_x, 1);
    case kPropertyY:
      return JEX_PropertyAddress(&m_y, 1);
    case kPropertyAudioLevel:
      return JEX_PropertyAddress(&m_audioLevel, 1, &m_levelChanged);
    case kPropertyWidth:
      return JEX_PropertyAddress(&m_width, 1);
    case kPropertyHeight:
      return JEX_PropertyAddress(&m_height, 1);
    case kPropertyValue44:
      return JEX_PropertyAddress(&m_value44, 1);
    case kPropertyCropLeft:
      return JEX_PropertyAddress(&m_cropLeft, 1);
    case kPropertyCropRight:
      return JEX_PropertyAddress(&m_cropRight, 1);
    case kPropertyCropTop:
      return JEX_PropertyAddress(&m_cropTop, 1);
    case kPropertyCropBottom:
      return JEX_PropertyAddress(&m_cropBottom, 1);
    default:
      return {};
  }
}

// The old link is replaced only after both checks pass, so a refused object changes nothing.
bool JEX_DVEContainer::SetTexture(const std::shared_ptr<JEX_Base>& texture) {
  if (!texture || texture->GetType() != JEX_TokenType::TEXTURE_F) return false;
  auto concrete = std::dynamic_pointer_cast<JEX_TextureF>(texture);
  if (!concrete) return false;
  m_texture = std::move(concrete);
  return true;
}

// The three tokens are those JEX_Clip::GetType can return, depending on its live-input and video
// settings. Adding the same clip twice stores it twice.
bool JEX_DVEContainer::AddClip(const std::shared_ptr<JEX_Base>& clip) {
  if (!clip) return false;
  const JEX_TokenType type = clip->GetType();
  if (type != JEX_TokenType::VDOCLIP && type != JEX_TokenType::AUDIOCLIP && type != JEX_TokenType::EXTERNALVDO) {
    return false;
  }
  auto concrete = std::dynamic_pointer_cast<JEX_Clip>(clip);
  if (!concrete) return false;
  m_clips.push_back(std::move(concrete));
  return true;
}

std::shared_ptr<JEX_Clip> JEX_DVEContainer::GetClip(int32_t index) const {
  if (index < 0 || index >= GetClipCount()) return {};
  return m_clips[static_cast<size_t>(index)];
}

// If a channel changes the level to -3000, the next call sets -3000 on the clips; later calls
// answer false until the level changes again. A clip added in between keeps its own level until
// then.
bool JEX_DVEContainer::ApplyAudioLevel() {
  if (m_levelChanged == 0) return false;
  for (const auto& clip : m_clips) clip->SetAudioLevel(m_audioLevel);
  m_levelChanged = 0;
  return true;
}
