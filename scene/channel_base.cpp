// The timing and binding shared by every channel.
#include "scene/channel_base.h"

#include <cmath>
#include <limits>
#include <utility>

bool JEX_ChannelBase::SetKey(uint32_t, const void*) { return false; }

bool JEX_ChannelBase::SetKeys(const void*, uint32_t) { return false; }

bool JEX_ChannelBase::SetKeyTime(uint32_t, const float*) { return false; }

bool JEX_ChannelBase::SetKeyTimes(const void*, uint32_t) { return false; }

void JEX_ChannelBase::SetTarget(const JEX_PropertyAddress& address) { m_address = address; }

void JEX_ChannelBase::Bind(std::shared_ptr<JEX_Base> target, int32_t propertyCode) {
  m_target = std::move(target);
  m_propertyCode = propertyCode;
}

float JEX_ChannelBase::FoldTime(float time) const {
  JEX_TimeFold fold;
  fold.start = m_startTime;
  fold.end = m_endTime;
  fold.preLoops = m_preLoopCount;
  fold.postLoops = m_postLoopCount;
  fold.preSwing = m_preSwing != 0;
  fold.postSwing = m_postSwing != 0;
  // Without the leading :: the name would find this member, which takes one argument, and the call
  // would not compile.
  return ::FoldTime(fold, time);
}

float JEX_ChannelBase::FinishTime() const {
  if (m_postLoopCount == 0) return std::numeric_limits<float>::infinity();
  // Start 1, end 3 and two post loops with swing make 4 plays of 2 seconds, so the track finishes
  // at 1 + 8 = 9.
  const float plays = static_cast<float>(m_postLoopCount) * (m_postSwing != 0 ? 2.0f : 1.0f);
  return m_startTime + plays * (m_endTime - m_startTime);
}

// The count is tested first because an endless track finishes at infinity, and an infinite time
// would otherwise count as over.
bool JEX_ChannelBase::PlaysAreOver(float time) const { return m_postLoopCount > 0 && time >= FinishTime(); }

bool JEX_ChannelBase::HasUsableLength() const {
  const float length = m_endTime - m_startTime;
  // A NaN length fails the first test, an infinite one the second.
  return length > 0.0f && std::isfinite(length);
}

bool JEX_ChannelBase::HasUsableInterval() const { return m_keyInterval > 0.0f && std::isfinite(m_keyInterval); }
