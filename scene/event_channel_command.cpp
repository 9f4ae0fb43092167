// Command channels: the active key's clip and the media commands of the property code.
#include "scene/event_channel_command.h"

#include "core/byte_order.h"
#include "scene/engine_services.h"
#include "scene/media_engine.h"

// Sends the media command chosen by the property code to the clip of the active key. SetKeyData
// splits the source into blocks and resolves each block's id to a clip; Evaluate picks the key,
// switches the current clip and calls SendCommands once per key change. Reset, Stop, Continue and
// Show address the current clip directly and do nothing without a clip or a media engine.
void JEX_CommandChannel::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitCommandChannel); }

JEX_TokenType JEX_CommandChannel::GetType() const { return JEX_TokenType::COMMANDCHANNEL; }

void JEX_CommandChannel::SetClip(std::shared_ptr<JEX_Base> clip) {
  m_currentClip = std::dynamic_pointer_cast<JEX_Clip>(std::move(clip));
}

void JEX_CommandChannel::DropKeyData() {
  m_keyData = {};
  m_keyClips = {};
}

void JEX_CommandChannel::AllocKeyData() {
  m_keyData = {};
  m_keyClips.assign(LengthsFit() ? GetKeyCount() : 0, nullptr);
}

bool JEX_CommandChannel::SetKeyData(const void* source, uint32_t byteCount, JEX_IObjectLookup* lookup) {
  if (!SplitKeyBlocks(source, byteCount, m_keyData)) {
    // The failed split has already emptied the blocks; this also removes the clips resolved from
    // the previous data.
    DropKeyData();
    return false;
  }
  m_keyClips.assign(m_keyData.size(), nullptr);
  if (lookup == nullptr) return true;
  for (size_t i = 0; i < m_keyData.size(); ++i) {
    const std::vector<uint8_t>& block = m_keyData[i];
    // Too short to hold an id, so the key keeps a null clip.
    if (block.size() < 4) continue;
    const uint32_t id = LoadLe32(block.data());
    // The id is stored low byte first: bytes 01 02 00 00 give 513. An object that is not a clip
    // becomes null in the cast.
    m_keyClips[i] = std::dynamic_pointer_cast<JEX_Clip>(lookup->LoadObjectByID(id, kLoadModeLookUpOnly));
  }
  return true;
}

bool JEX_CommandChannel::Evaluate(float time) {
  const uint32_t n = GetKeyCount();
  if (n == 0 || !TimesFit()) return false;

  int32_t key = static_cast<int32_t>(n - 1);
  bool playing = true;
  if (PlaysAreOver(time)) {
    playing = false;
  } else {
    // Key times count from the channel's start: with a start time of 2, a folded time of 5 is
    // looked up as 3.
    key = KeyAt(FoldTime(time) - GetStartTime(), 0);
    if (key < 0) return true;
  }

  if (Activate(key)) {
    const size_t index = static_cast<size_t>(key);
    // Only a key with a data block chooses the clip; without key data the one from SetClip stays.
    // A block that resolved to no clip clears the current one, and the key sends nothing.
    if (index < m_keyData.size()) {
      std::shared_ptr<JEX_Clip> keyClip = index < m_keyClips.size() ? m_keyClips[index] : nullptr;
      if (keyClip != m_currentClip) m_currentClip = std::move(keyClip);
    }
    if (m_currentClip) SendCommands();
  }
  return playing;
}

void JEX_CommandChannel::SendCommands() {
  JEX_IMediaEngine* media = GetEngineMediaEngine();
  // The key is already active at this point, so a command skipped for want of an engine is not
  // sent again on the next step.
  if (media == nullptr) return;
  switch (GetPropertyCode()) {
    case kEventCommandLoad:
      media->Load(m_currentClip, -1.0f, -1.0f);
      break;
    case kEventCommandPauseRewind:
      media->Pause(m_currentClip);
      media->Seek(m_currentClip, 0);
      break;
    case kEventCommandPlay:
      media->Play(m_currentClip);
      break;
    case kEventCommandPause:
      media->Pause(m_currentClip);
      break;
    case kEventCommandRewindPlay:
      media->Seek(m_currentClip, 0);
      media->Play(m_currentClip);
      break;
    default:
      break;
  }
}

void JEX_CommandChannel::Reset() {
  JEX_IMediaEngine* media = GetEngineMediaEngine();
  if (!m_currentClip || media == nullptr) return;
  // The start value is where the media engine restarts the clip, already in its milliseconds.
  media->Seek(m_currentClip, m_currentClip->GetStartValue());
  media->Pause(m_currentClip);
}

void JEX_CommandChannel::Start() { ForgetActiveKey(); }

void JEX_CommandChannel::Stop() {
  JEX_IMediaEngine* media = GetEngineMediaEngine();
  if (m_currentClip && media != nullptr) media->Pause(m_currentClip);
}

void JEX_CommandChannel::Continue() {
  JEX_IMediaEngine* media = GetEngineMediaEngine();
  if (m_currentClip && media != nullptr) media->Play(m_currentClip);
}

void JEX_CommandChannel::Show(float time) {
  JEX_IMediaEngine* media = GetEngineMediaEngine();
  // Only seeks and sends no pause, unlike Show in the clip channel.
  if (m_currentClip && media != nullptr) media->Seek(m_currentClip, SecondsToMediaMilliseconds(time));
}
