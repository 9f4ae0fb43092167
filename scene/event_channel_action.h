// JEX_ActionChannel: per key a text; the channel follows which key is active and does nothing more.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/event_channel.h"

// Times are seconds from the channel's start time.
class JEX_ActionChannel final : public JEX_EventChannel {
 public:
  JEX_ActionChannel() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  bool Evaluate(float time) override;

  // Splits the source into the keys' texts by the key lengths. Refused (false, no texts kept) when the source is
  // shorter than the texts together or the lengths do not cover every key.
  bool EventChannelCopyKeyData(const void* source, uint32_t byteCount);

  const std::vector<std::vector<uint8_t>>& GetKeyData() const { return m_keyData; }

 private:
  void DropKeyData() override { m_keyData = {}; }

  std::vector<std::vector<uint8_t>> m_keyData;
};
