// Action channels: the active key by the key times.
#include "scene/event_channel_action.h"

void JEX_ActionChannel::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitActionChannel); }

JEX_TokenType JEX_ActionChannel::GetType() const { return JEX_TokenType::ACTIONCHANNEL; }

bool JEX_ActionChannel::EventChannelCopyKeyData(const void* source, uint32_t byteCount) {
  return SplitKeyBlocks(source, byteCount, m_keyData);
}

bool JEX_ActionChannel::Evaluate(float time) {
  const uint32_t n = GetKeyCount();
  if (n == 0 || !TimesFit()) return false;

  if (PlaysAreOver(time)) {
    Activate(static_cast<int32_t>(n - 1));
    return false;
  }
  const float d = FoldTime(time) - GetStartTime();
  // Playing forward the active key is the first candidate, so a running channel scans only the keys ahead of
  // it. A time before the active key (a looped or rewound director) scans from the first key again.
  const int32_t active = GetActiveKey();
  const bool fromActive = active >= 0 && static_cast<uint32_t>(active) < n && GetKeyTimes()[active] <= d;
  const int32_t key = KeyAt(d, fromActive ? static_cast<uint32_t>(active) : 0);
  if (key >= 0) Activate(key);
  return true;
}
