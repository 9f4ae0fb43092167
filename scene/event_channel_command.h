// JEX_CommandChannel: per key, play, pause, seek or load commands for a media clip, sent to the media engine.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scene/clip.h"
#include "scene/event_channel.h"
#include "scene/object_lookup.h"

// Each key names the clip it commands by object id (the first 4 bytes of its block, little-endian); the property
// code says what the clip is told when the key becomes active. Times are seconds from the channel's start time.
class JEX_CommandChannel final : public JEX_EventChannel {
 public:
  JEX_CommandChannel() = default;

  void Accept(JEX_IVisitor& visitor) override;
  JEX_TokenType GetType() const override;
  bool Evaluate(float time) override;
  // Rewinds the current clip to its start value and pauses it.
  void Reset() override;
  void Start() override;
  void Stop() override;
  void Continue() override;
  // Seeks the current clip to the director's time.
  void Show(float time) override;
  // Scene assembly hands over the channel's target; only a clip becomes the current clip.
  void SetClip(std::shared_ptr<JEX_Base> clip) override;

  // Makes the key data empty and the key clips one empty link per key (none unless the key lengths cover every
  // key).
  void AllocKeyData();
  // Splits the source into one block per key by the key lengths and finds each key's clip with the lookup in
  // look-up-only mode: only a clip already built is found, a block shorter than an id or an object that is not a
  // clip leaves the key without a clip. Refused (false; no blocks and no key clips kept, nothing looked up) when
  // the source is shorter than the keys' blocks together or the lengths do not cover every key.
  bool SetKeyData(const void* source, uint32_t byteCount, JEX_IObjectLookup* lookup);

  const std::vector<std::vector<uint8_t>>& GetKeyData() const { return m_keyData; }
  const std::vector<std::shared_ptr<JEX_Clip>>& GetKeyClips() const { return m_keyClips; }
  const std::shared_ptr<JEX_Clip>& GetCurrentClip() const { return m_currentClip; }

 private:
  void DropKeyData() override;
  // Sends the property code's commands to the current clip.
  void SendCommands();

  // Empty until filled; then one block per key.
  std::vector<std::vector<uint8_t>> m_keyData;
  std::vector<std::shared_ptr<JEX_Clip>> m_keyClips;
  std::shared_ptr<JEX_Clip> m_currentClip;
};
