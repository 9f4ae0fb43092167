// Media clips: type by kind of media, visiting and the audio level as an animated property.
#include "scene/clip.h"

namespace {

constexpr int32_t kPropertyAudioLevel = 37;

}  // namespace

void JEX_Clip::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitClip); }

JEX_TokenType JEX_Clip::GetType() const {
  if (IsLiveInput()) return JEX_TokenType::EXTERNALVDO;
  return m_hasVideo != 0 ? JEX_TokenType::VDOCLIP : JEX_TokenType::AUDIOCLIP;
}

JEX_PropertyAddress JEX_Clip::GetPropertyAddress(int32_t code) {
  if (code != kPropertyAudioLevel) return {};
  // Binding is the moment a channel takes the level over; the clip stays silent until its first value.
  m_audioLevel = kClipAudioSilent;
  return JEX_PropertyAddress(&m_audioLevel, 1);
}
