// Client calls on single viewports (placement, order, flags, audio levels, hit tests) and videos by clip name.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text_convert.h"
#include "engine/engine.h"
#include "interfaces/decoder_plugin.h"
#include "media/media_item.h"
#include "scene/clip.h"
#include "scene/media_engine.h"

namespace {

// Fits a requested side into the 16 bits a viewport stores: -5 gives 0, 800 stays 800 and 70000
// gives 65535 instead of wrapping to 4464.
uint16_t ClampSide(int64_t value) {
  if (value < 0) return 0;
  return value > std::numeric_limits<uint16_t>::max() ? std::numeric_limits<uint16_t>::max()
                                                      : static_cast<uint16_t>(value);
}

// The answer of VideoDecoderCommand whenever there is no decoder to ask or the decoder returns
// null.
const char16_t kNoVideo[] = u"novideo";

}  // namespace

// Runs `change` on the viewport while the window lock and the window's viewport lock are held, so that neither the
// window nor the viewport can go away (or be re-sorted) under it. False when either is missing.
template <typename Change>
static bool ChangeViewport(JEX_Engine& engine, uint32_t clientWindow, uint32_t viewportId, Change change) {
  // Both locks last until `change` has returned, and its result is passed on. They are recursive,
  // so a caller that already holds the window lock, such as SetViewportAudioLevel, can come
  // through here.
  platform::RecursiveLock windows(engine.GetWindowLock());
  JEX_RenderWindow* window = engine.FindRenderWindow(clientWindow);
  if (window == nullptr) return false;
  platform::RecursiveLock viewports(window->viewportLock);
  JEX_Viewport* viewport = window->FindViewport(viewportId);
  if (viewport == nullptr) return false;
  return change(*window, *viewport);
}

// The position is stored as given, negative values included. The sides are limited only to
// 0..65535, not to the window as in SetViewportWidth and SetViewportHeight.
bool JEX_Engine::SetViewportPositionAndSize(uint32_t clientWindow, uint32_t viewportId, int32_t x, int32_t y,
                                            int64_t width, int64_t height) {
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    viewport.x = x;
    viewport.y = y;
    viewport.width = ClampSide(width);
    viewport.height = ClampSide(height);
    return true;
  });
}

bool JEX_Engine::SetViewportWidth(uint32_t clientWindow, uint32_t viewportId, uint32_t width) {
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow& window, JEX_Viewport& viewport) {
    // The minimum is taken in 32 bits before narrowing. With a 1920 wide window, 65636 gives 1920;
    // narrowed first, it would wrap to 100.
    viewport.width = static_cast<uint16_t>(std::min<uint32_t>(width, window.width.Get()));
    return true;
  });
}

bool JEX_Engine::SetViewportHeight(uint32_t clientWindow, uint32_t viewportId, uint32_t height) {
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow& window, JEX_Viewport& viewport) {
    // Limited to the window's height at the time of the call, again before narrowing to 16 bits.
    viewport.height = static_cast<uint16_t>(std::min<uint32_t>(height, window.height.Get()));
    return true;
  });
}

bool JEX_Engine::SetViewportZIndex(uint32_t clientWindow, uint32_t viewportId, float z) {
  // NaN compares false with everything and would leave the order undefined.
  if (std::isnan(z)) return false;
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow& window, JEX_Viewport& viewport) {
    // The list is kept in ascending z, so a changed z means sorting again. Equal values keep their
    // earlier order: with z 0, 1, 2, raising the first to 1 leaves it ahead of the second.
    viewport.z = z;
    // list::sort is a stable merge sort and keeps every viewport's address.
    window.viewports.sort([](const JEX_Viewport& a, const JEX_Viewport& b) { return a.z.Get() < b.z.Get(); });
    return true;
  });
}

bool JEX_Engine::SetViewportCameraId(uint32_t clientWindow, int32_t value, uint32_t viewportId, uint32_t layer) {
  // Checked first because the layer indexes cameraIds directly.
  if (layer >= kViewportLayerCount) return false;
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    // Zero and negative values are all stored as 0.
    viewport.cameraIds[layer] = value > 0 ? value : 0;
    return true;
  });
}

bool JEX_Engine::SetViewportAudioLevel(uint32_t slot, int32_t level, uint32_t clientWindow, uint32_t viewportId) {
  if (slot >= kViewportVideoSlotCount) return false;
  // An out-of-range level is pulled to the nearest limit rather than refused, and the limited
  // value goes to the viewport, the clip and the media engine alike.
  level = std::clamp(level, kClipAudioSilent, kClipAudioFull);
  // The full order is window, media, viewport. ChangeViewport takes the window lock first, so it
  // has to be held here already; otherwise the media lock would come before it.
  platform::RecursiveLock windows(m_windowLock);
  // The media lock comes before the viewport lock.
  platform::RecursiveLock media(m_mediaLock);
  // Copied out, because the viewport lock is gone once ChangeViewport returns and the name is
  // needed after that.
  std::string source;
  const bool found = ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    viewport.audioLevels[slot] = level;
    source = viewport.videoSources[slot];
    return true;
  });
  if (!found) return false;
  // The viewport has its new level by now, so false from here on means only that no media item has
  // the slot's source name.
  MediaItem* item = FindMediaItemByName(source);
  if (item == nullptr) return false;
  // An item without a clip still counts as success; the level then stays on the viewport alone.
  if (item->clip) {
    item->clip->SetAudioLevel(level);
    m_mediaEngine->SetVolume(item->clip, level);
  }
  return true;
}

bool JEX_Engine::SetViewportActive(uint32_t clientWindow, uint32_t viewportId, bool active) {
  const bool found = ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    if (active) {
      viewport.flags.SetBits(kViewportActive);
    } else {
      viewport.flags.ClearBits(kViewportActive);
    }
    return true;
  });
  if (!found) return false;
  // Both passes run after ChangeViewport has dropped its locks, and on each successful call, even
  // when the flag already had the requested value. Inputs are resumed before hidden media is
  // paused.
  ResumeShownVideoInputs();
  PauseHiddenMedia();
  return true;
}

bool JEX_Engine::SetViewportRemoveBackground(uint32_t clientWindow, uint32_t viewportId, bool flag) {
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    flag ? viewport.flags.SetBits(kViewportRemoveBackground) : viewport.flags.ClearBits(kViewportRemoveBackground);
    return true;
  });
}

bool JEX_Engine::SetViewportAutoRemoveOverlayBackground(uint32_t clientWindow, uint32_t viewportId, bool flag) {
  return ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    flag ? viewport.flags.SetBits(kViewportRemoveOverlayBackground)
         : viewport.flags.ClearBits(kViewportRemoveOverlayBackground);
    return true;
  });
}

// The look-ups below read one window's viewports under its viewport lock; the window list lock alone keeps the
// window alive, so a frame in progress never holds them up.
bool JEX_Engine::GetViewportRect(uint32_t clientWindow, uint32_t viewportId, int32_t* top, int32_t* left,
                                 uint32_t* width, uint32_t* height) {
  platform::RecursiveLock windows(m_windowListLock);
  for (JEX_RenderWindow* window : m_renderWindows) {
    if (window->clientWindow != clientWindow) continue;
    platform::RecursiveLock viewports(window->viewportLock);
    const JEX_Viewport* viewport = window->FindViewport(viewportId);
    // Goes on to the next window instead of failing, so another entry with the same client window
    // can still answer. The outputs stay untouched when the result is false.
    if (viewport == nullptr) continue;
    // Top is y and left is x, the reverse of the usual x, y order. A null pointer skips that
    // value.
    if (top != nullptr) *top = viewport->y;
    if (left != nullptr) *left = viewport->x;
    if (width != nullptr) *width = viewport->width.Get();
    if (height != nullptr) *height = viewport->height.Get();
    return true;
  }
  return false;
}

int64_t JEX_Engine::GetViewportIdAt(uint32_t clientWindow, int32_t x, int32_t y) {
  platform::RecursiveLock windows(m_windowListLock);
  // Signed and 64 bits wide, so that -1 for "nothing hit" cannot be mistaken for a 32-bit id.
  int64_t hit = -1;
  // Compared only once there is a hit. The first match is taken through hit < 0, so a viewport at
  // z -5 is found although this starts at 0.
  float hitZ = 0.0f;
  for (JEX_RenderWindow* window : m_renderWindows) {
    if (window->clientWindow != clientWindow) continue;
    platform::RecursiveLock viewports(window->viewportLock);
    for (const JEX_Viewport& viewport : window->viewports) {
      // Viewports bound to station 0 and inactive ones let the point through to whatever lies
      // below them.
      if (viewport.stationId == 0 || !viewport.flags.Has(kViewportActive) || !viewport.Contains(x, y)) continue;
      // A later hit of equal z wins.
      if (hit < 0 || viewport.z.Get() >= hitZ) {
        hit = viewport.id;
        hitZ = viewport.z;
      }
    }
  }
  return hit;
}

// ---- Videos by clip name: the item is used under the media lock, under which items are closed. ----

bool JEX_Engine::PlayVideo(const std::string& clipName) {
  platform::RecursiveLock media(m_mediaLock);
  MediaItem* item = FindMediaItemByName(clipName);
  if (item == nullptr || !item->clip) return false;
  // A clip that already plays is left alone, and the answer is true all the same: it says that the
  // clip exists, not that playback was started.
  if (!m_mediaEngine->IsPlaying(item->clip)) m_mediaEngine->Play(item->clip);
  return true;
}

bool JEX_Engine::PauseVideo(const std::string& clipName) {
  platform::RecursiveLock media(m_mediaLock);
  MediaItem* item = FindMediaItemByName(clipName);
  if (item == nullptr || !item->clip) return false;
  // As in PlayVideo, a clip that isn't playing counts as success without a call to the media
  // engine.
  if (m_mediaEngine->IsPlaying(item->clip)) m_mediaEngine->Pause(item->clip);
  return true;
}

bool JEX_Engine::SeekVideo(const std::string& clipName, int32_t milliseconds) {
  platform::RecursiveLock media(m_mediaLock);
  MediaItem* item = FindMediaItemByName(clipName);
  if (item == nullptr || !item->clip) return false;
  m_mediaEngine->Seek(item->clip, milliseconds);
  // Play follows the seek unconditionally, so seeking in a paused video also sets it going.
  m_mediaEngine->Play(item->clip);
  return true;
}

bool JEX_Engine::IsVideoPlaying(const std::string& clipName) {
  platform::RecursiveLock media(m_mediaLock);
  MediaItem* item = FindMediaItemByName(clipName);
  // False covers both a clip that isn't playing and a name without an item or clip.
  return item != nullptr && item->clip && m_mediaEngine->IsPlaying(item->clip);
}

int64_t JEX_Engine::GetVideoDuration(const std::string& clipName) {
  platform::RecursiveLock media(m_mediaLock);
  MediaItem* item = FindMediaItemByName(clipName);
  // The -1 stands for a missing item or clip; otherwise the media engine's value is passed on
  // unchanged.
  return item != nullptr && item->clip ? m_mediaEngine->GetDuration(item->clip) : -1;
}

int64_t JEX_Engine::GetVideoPosition(const std::string& clipName) {
  platform::RecursiveLock media(m_mediaLock);
  MediaItem* item = FindMediaItemByName(clipName);
  return item != nullptr && item->clip ? m_mediaEngine->GetPosition(item->clip) : -1;
}

std::u16string JEX_Engine::VideoDecoderCommand(uint32_t clientWindow, uint32_t slot, uint32_t viewportId,
                                               const std::u16string& command) {
  if (slot >= kViewportVideoSlotCount) return kNoVideo;
  // Window before media, as in SetViewportAudioLevel, since ChangeViewport takes the window lock
  // again.
  platform::RecursiveLock windows(m_windowLock);
  platform::RecursiveLock media(m_mediaLock);
  std::string source;
  const bool found = ChangeViewport(*this, clientWindow, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& viewport) {
    source = viewport.videoSources[slot];
    return true;
  });
  if (!found) return kNoVideo;
  MediaItem* item = FindMediaItemByName(source);
  if (item == nullptr || item->decoder == nullptr) return kNoVideo;
  // The converted command is a temporary that lives until this statement ends, so its pointer is
  // valid for the length of the call only.
  const char* answer = item->decoder->Command(WideToUtf8(command).c_str());
  // The answer is turned into a string of its own before the media lock is released, so the caller
  // never holds the decoder's pointer.
  return answer == nullptr ? std::u16string(kNoVideo) : Utf8ToWide(answer);
}
