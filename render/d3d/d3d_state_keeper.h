// D3DStateKeeper: the texture stage, texture, viewport and chosen render states of the device, put back when a
// window-space draw ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"

// Window-space draws (video conversion, overlays, video boxes) change states the scene's draws rely on without
// setting them again; the keeper restores them in its destructor, the stage combiner included.
class D3DStateKeeper {
 public:
  D3DStateKeeper(platform::d3d9::Device& device, std::initializer_list<platform::d3d9::RenderState> states)
      : m_device(device), m_texture(device.GetTexture()), m_viewport(device.GetViewport()) {
    for (platform::d3d9::RenderState state : states) m_states.emplace_back(state, device.GetRenderState(state));
    for (size_t i = 0; i < m_stage.size(); ++i) {
      m_stage[i] = device.GetTextureStageState(static_cast<platform::d3d9::StageState>(i));
    }
  }
  ~D3DStateKeeper() {
    m_device.SetTexture(m_texture);
    for (size_t i = 0; i < m_stage.size(); ++i) {
      m_device.SetTextureStageState(static_cast<platform::d3d9::StageState>(i), m_stage[i]);
    }
    for (const auto& [state, value] : m_states) m_device.SetRenderState(state, value);
    m_device.SetViewport(m_viewport);
  }
  D3DStateKeeper(const D3DStateKeeper&) = delete;
  D3DStateKeeper& operator=(const D3DStateKeeper&) = delete;

 private:
  platform::d3d9::Device& m_device;
  platform::d3d9::Texture* m_texture;
  platform::d3d9::Viewport m_viewport;
  std::vector<std::pair<platform::d3d9::RenderState, uint32_t>> m_states;
  std::array<uint32_t, static_cast<size_t>(platform::d3d9::StageState::Count)> m_stage{};
};
