// A render host with nothing behind it, for tests and benchmarks that draw scenes without an engine: no media
// engine, no media items or external images, and a frame of 1/60 s.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "render/api/render_host.h"
#include "scene/playable_map.h"

namespace pomly_tools {

class NullRenderHost final : public JEX_IRenderHost {
 public:
  JEX_IMediaEngine* GetMediaEngine() override { return nullptr; }
  JEX_PlayableMap& GetPlayables() override { return m_playables; }
  MediaItem* FindMediaItemByName(const std::string&) override { return nullptr; }
  bool VisitMediaItemScene(MediaItem*, const std::shared_ptr<JEX_Scene>&) override { return false; }
  std::shared_ptr<JEX_Image> FindExternalImage(const std::string&, uint32_t& id) override {
    id = 0;
    return nullptr;
  }
  float GetFrameDelta() const override { return 1.0f / 60.0f; }

 private:
  JEX_PlayableMap m_playables;
};

}  // namespace pomly_tools
