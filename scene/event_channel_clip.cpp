// Clip channels: the archive file of the active key, loaded and played through the bound clip.
#include "scene/event_channel_clip.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "core/data_directory.h"
#include "scene/engine_services.h"
#include "scene/media_engine.h"

namespace {

// Plays a file of the archive folder for each key through the bound clip. Evaluate refuses to run
// until names, starts, ends and key times cover every key; it then looks up the key for the
// director's time and calls PlayKey only when the active key changes. Start forgets that key so it
// can play again, which Reset does not do. The remaining controls keep the clip's paused flag in
// step with the media engine and update the flag even when there is no engine.
bool CopyFloats(uint32_t byteCount, const void* source, uint32_t keyCount, std::vector<float>& values) {
  const size_t count = source != nullptr ? byteCount / sizeof(float) : 0;
  values.assign(count, 0.0f);
  if (count != 0) std::memcpy(values.data(), source, count * sizeof(float));
  if (values.size() < keyCount) {
    values = {};
    return false;
  }
  return true;
}

// A name from a scene file must stay a file of the archive folder: no terminator inside it (it would cut the
// path short) and no ".." part that climbs out of the folder.
bool IsArchiveName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  size_t begin = 0;
  while (begin <= name.size()) {
    size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    // Whole parts are compared: "a/../b" is refused at its second part, while "a..b" is a single
    // part and passes.
    if (name.substr(begin, end - begin) == "..") return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

void JEX_ClipChannel::Accept(JEX_IVisitor& visitor) { VisitAs(this, visitor, &JEX_IVisitor::VisitClipChannel); }

JEX_TokenType JEX_ClipChannel::GetType() const { return JEX_TokenType::CLIPCHANNEL; }

void JEX_ClipChannel::SetClip(std::shared_ptr<JEX_Base> clip) {
  m_clip = std::dynamic_pointer_cast<JEX_Clip>(std::move(clip));
}

void JEX_ClipChannel::DropKeyData() { m_keyData = {}; }

bool JEX_ClipChannel::EventChannelCopyKeyData(const void* source, uint32_t byteCount) {
  return SplitKeyBlocks(source, byteCount, m_keyData);
}

bool JEX_ClipChannel::SetKeyClipStarts(uint32_t byteCount, const void* source) {
  return CopyFloats(byteCount, source, GetKeyCount(), m_clipStarts);
}

bool JEX_ClipChannel::SetKeyClipEnds(uint32_t byteCount, const void* source) {
  return CopyFloats(byteCount, source, GetKeyCount(), m_clipEnds);
}

uint32_t JEX_ClipChannel::TotalKeyDataLength() const {
  const uint64_t total = KeyDataLength();
  // Held at the maximum because a plain cast would wrap a sum past 32 bits to a small number.
  return total > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(total);
}

bool JEX_ClipChannel::KeysFit() const {
  const uint32_t n = GetKeyCount();
  return TimesFit() && m_keyData.size() >= n && m_clipStarts.size() >= n && m_clipEnds.size() >= n;
}

bool JEX_ClipChannel::Evaluate(float time) {
  const uint32_t n = GetKeyCount();
  if (n == 0 || !KeysFit()) return false;
  // Time 0 is where a director starts and is reset to; the first key plays on the first step after it.
  if (time == 0.0f) return true;

  int32_t key = static_cast<int32_t>(n - 1);
  bool playing = true;
  if (PlaysAreOver(time)) {
    // The last key stays selected, so a step that jumps past the end still activates it once
    // before the channel reports that it is done.
    playing = false;
  } else {
    // The search starts at key 0 on each step, so a director whose time moved backwards finds the
    // earlier key too.
    key = KeyAt(time, 0);
    if (key < 0) return true;
  }

  // Activate comes first, so the key counts as acted on even if the property code or a missing
  // clip prevents playing. A clip bound later waits for the next key change.
  if (Activate(key) && GetPropertyCode() == kEventClipPlay && m_clip) PlayKey(static_cast<uint32_t>(key));
  return playing;
}

void JEX_ClipChannel::PlayKey(uint32_t key) {
  const std::vector<uint8_t>& block = m_keyData[key];
  const std::string name(block.begin(), block.end());
  if (!IsArchiveName(name)) return;
  const std::string path = DataDirectory() + "archives/" + name;
  // The limit includes the terminator, so the longest path that loads has 259 characters.
  if (path.size() >= kClipChannelPathCapacity) return;

  const float start = m_clipStarts[key];
  const float end = m_clipEnds[key];
  m_clip->SetFullPath(1);
  m_clip->SetPath(path);
  // The clip stores whole numbers while the media engine gets the floats: a start of 2.7 is stored
  // as 2 but passed to LoadAndPlay as 2.7.
  m_clip->SetStartValue(TruncateToInt32(start));
  m_clip->SetEndValue(TruncateToInt32(end));
  if (JEX_IMediaEngine* media = GetEngineMediaEngine()) media->LoadAndPlay(m_clip, path, start, end);
  m_clip->SetPaused(0);
}

void JEX_ClipChannel::Reset() {
  if (!m_clip) return;
  if (JEX_IMediaEngine* media = GetEngineMediaEngine()) {
    media->Pause(m_clip);
    media->Seek(m_clip, 0);
  }
  m_clip->SetPaused(1);
}

void JEX_ClipChannel::Start() { ForgetActiveKey(); }

void JEX_ClipChannel::Stop() {
  if (!m_clip || m_clip->GetPaused() != 0) return;
  if (JEX_IMediaEngine* media = GetEngineMediaEngine()) media->Pause(m_clip);
  m_clip->SetPaused(1);
}

void JEX_ClipChannel::Continue() {
  // Resumes only a clip whose flag is 1, the value that Stop, Reset and Show leave behind.
  if (!m_clip || m_clip->GetPaused() != 1) return;
  if (JEX_IMediaEngine* media = GetEngineMediaEngine()) media->Play(m_clip);
  m_clip->SetPaused(0);
}

void JEX_ClipChannel::Show(float time) {
  if (!m_clip) return;
  if (JEX_IMediaEngine* media = GetEngineMediaEngine()) {
    media->Pause(m_clip);
    media->Seek(m_clip, SecondsToMediaMilliseconds(time));
  }
  m_clip->SetPaused(1);
}
