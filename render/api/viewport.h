// JEX_Viewport: one rectangle of a render window showing up to three playables in layers, with its video slots.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "render/api/shared_field.h"
#include "scene/playable.h"

inline constexpr uint32_t kViewportLayerCount = 3;
inline constexpr uint32_t kViewportVideoSlotCount = 32;

// Viewport flags.
inline constexpr uint32_t kViewportActive = 0x1;  // drawn and hit-tested
inline constexpr uint32_t kViewportRemoveBackground = 0x2;
inline constexpr uint32_t kViewportRemoveOverlayBackground = 0x4;
inline constexpr uint32_t kViewportBorder = 0x10;
inline constexpr uint32_t kViewportInteractive = 0x20;  // one of its layers shows a scene with interactive objects

// A record copied by value. The layers, the video source names and the audio levels change only under the
// owning window's viewport lock (the source names are texts, which no atomic covers); the single-value fields
// are written by client calls without that lock and read under it by the frame loop.
class JEX_Viewport {
 public:
  std::array<std::string, kViewportVideoSlotCount> videoSources;
  // Playlists are shown in layers as well as scene instances, so a layer holds any playable.
  std::array<std::shared_ptr<JEX_IPlayableObject>, kViewportLayerCount> layers;
  std::array<int32_t, kViewportVideoSlotCount> audioLevels = MakeAudioLevels();
  std::array<SharedField<int32_t>, kViewportLayerCount> cameraIds{-1, -1, -1};
  SharedField<int32_t> x = 0;
  SharedField<int32_t> y = 0;
  SharedField<float> z = 0.0f;
  // Alpha, red, green, blue of the border the back-end draws around a viewport with kViewportBorder.
  std::array<SharedField<float>, 4> borderColour{1.0f, 1.0f, 1.0f, 1.0f};
  // The back-end's horizontal and vertical scale of the viewport's picture; 1.0 until it draws one.
  std::array<SharedField<float>, 2> scale{1.0f, 1.0f};
  SharedField<uint32_t> id = 0;
  // Station 0 binds the viewport to no station.
  SharedField<uint32_t> stationId = 0;
  SharedField<uint32_t> channelId = 0;
  SharedField<uint16_t> width = 1;
  SharedField<uint16_t> height = 1;
  SharedField<uint32_t> flags = kViewportActive | kViewportRemoveBackground;
  // The client window of the render window that owns the viewport.
  SharedField<uint32_t> clientWindow = 0;

  // Layers other than 0..2 are refused: false, nothing stored.
  bool SetLayerInstance(uint32_t layer, std::shared_ptr<JEX_IPlayableObject> instance) {
    if (layer >= kViewportLayerCount) return false;
    layers[layer] = std::move(instance);
    return true;
  }
  // Empty for a layer other than 0..2.
  std::shared_ptr<JEX_IPlayableObject> GetLayerInstance(uint32_t layer) const {
    return layer < kViewportLayerCount ? layers[layer] : nullptr;
  }
  void ClearLayers() {
    for (auto& layer : layers) layer.reset();
  }
  bool Contains(int32_t px, int32_t py) const {
    const int64_t left = x, top = y;
    return px >= left && px <= left + width.Get() && py >= top && py <= top + height.Get();
  }

 private:
  static std::array<int32_t, kViewportVideoSlotCount> MakeAudioLevels() {
    std::array<int32_t, kViewportVideoSlotCount> levels;
    levels.fill(-10000);
    return levels;
  }
};
