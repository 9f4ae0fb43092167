// Textures of containers: animated fields, the image link and the image name under the texture's lock.
#include "scene/texture.h"

#include <cstddef>

#include "scene/image.h"

namespace {

// Codes that fall between the groups, such as 22, 25 or 31, reach the default case of
// GetPropertyAddress and give an empty address.
constexpr int32_t kPropertySecondPair = 20;   // and 21
constexpr int32_t kPropertyOffset = 23;       // and 24
constexpr int32_t kPropertyRotation = 26;     // to 28
constexpr int32_t kPropertyScale = 29;        // and 30
constexpr int32_t kPropertyBlendFactor = 32;
constexpr int32_t kPropertyFirstPair = 104;   // and 105

// The field from component `code - first` of an n-value field to its end.
template <typename T, size_t N>
JEX_PropertyAddress Component(T (&field)[N], int32_t code, int32_t first, uint8_t* changeMark) {
  // The case labels pass only codes from first to first + N - 1, which keeps the index inside the
  // field. Code 27 with first 26 and N 3 gives index 1 and a length of 2, so a write through the
  // address cannot run past the field.
  const auto index = static_cast<uint32_t>(code - first);
  return JEX_PropertyAddress(&field[index], static_cast<uint32_t>(N) - index, changeMark);
}

}  // namespace

void JEX_TextureF::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitTexture); }

JEX_PropertyAddress JEX_TextureF::GetPropertyAddress(int32_t code) {
  switch (code) {
    case kPropertySecondPair:
    case kPropertySecondPair + 1:
      return Component(m_secondPair, code, kPropertySecondPair, &m_changeFlag);
    case kPropertyOffset:
    case kPropertyOffset + 1:
      return Component(m_offset, code, kPropertyOffset, &m_changeFlag);
    case kPropertyRotation:
    case kPropertyRotation + 1:
    case kPropertyRotation + 2:
      return Component(m_rotation, code, kPropertyRotation, &m_changeFlag);
    case kPropertyScale:
    case kPropertyScale + 1:
      return Component(m_scale, code, kPropertyScale, &m_changeFlag);
    case kPropertyBlendFactor:
      return JEX_PropertyAddress(&m_blendFactor, 1, &m_changeFlag);
    case kPropertyFirstPair:
    case kPropertyFirstPair + 1:
      // These two are uint16_t, not float, and mark the refresh byte instead of the change flag.
      return Component(m_firstPair, code, kPropertyFirstPair, &m_refreshMark);
    default:
      return {};
  }
}

void JEX_TextureF::SetOffset(float u, float v) {
  m_offset[0] = u;
  m_offset[1] = v;
}

void JEX_TextureF::SetRotation(float x, float y, float z) {
  m_rotation[0] = x;
  m_rotation[1] = y;
  m_rotation[2] = z;
}

void JEX_TextureF::SetScale(float u, float v) {
  m_scale[0] = u;
  m_scale[1] = v;
}

void JEX_TextureF::SetSecondPair(float a, float b) {
  m_secondPair[0] = a;
  m_secondPair[1] = b;
}

// The member is replaced only after every check has passed. Null is refused too, so this call
// cannot clear an image, and an override image already set stays the current one.
bool JEX_TextureF::SetImage(const std::shared_ptr<JEX_Base>& image) {
  if (!image) return false;
  const JEX_TokenType type = image->GetType();
  if (type != JEX_TokenType::IMAGE && type != JEX_TokenType::VDOIMAGE) return false;
  auto concrete = std::dynamic_pointer_cast<JEX_Image>(image);
  if (!concrete) return false;
  m_image = std::move(concrete);
  return true;
}

// The changed byte rises even when the name is the same as before. Two calls before a take leave
// only the later name to be seen.
void JEX_TextureF::SetImageName(std::string name) {
  platform::RecursiveLock hold(m_lock);
  m_imageName = std::move(name);
  m_imageNameChanged = 1;
}

std::string JEX_TextureF::GetImageName() const {
  platform::RecursiveLock hold(m_lock);
  // The copy is made before the lock is released, so the caller's string is independent of later
  // changes.
  return m_imageName;
}

bool JEX_TextureF::IsImageNameChanged() const {
  platform::RecursiveLock hold(m_lock);
  return m_imageNameChanged != 0;
}

bool JEX_TextureF::TakeImageNameChange(std::string& name) {
  platform::RecursiveLock hold(m_lock);
  if (m_imageNameChanged == 0) return false;
  // Copied rather than moved, so GetImageName still answers the name after the take. When nothing
  // changed, the caller's string is left untouched.
  name = m_imageName;
  m_imageNameChanged = 0;
  return true;
}
