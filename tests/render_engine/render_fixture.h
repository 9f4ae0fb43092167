// Shared fixture of the render engine tests: a host, scenes built in code, and a driver for one viewport.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "render/api/render_host.h"
#include "render/api/render_window.h"
#include "render/api/viewport.h"
#include "render/engine/render_engine.h"
#include "render/record/recording_graphics.h"
#include "scene/colour.h"
#include "scene/container.h"
#include "scene/functions.h"
#include "scene/geometry.h"
#include "scene/playable_map.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"
#include "scene/transformation.h"
#include "tools/null_render_host.h"

using TestRenderHost = pomly_tools::NullRenderHost;

// A render engine of the host over a recording back-end, initialised; `graphics` is set to the back-end it owns.
inline std::unique_ptr<JEX_RenderEngine> MakeRecordingRenderEngine(JEX_IRenderHost& host,
                                                                   JEX_RecordingGraphics** graphics) {
  auto recording = std::make_unique<JEX_RecordingGraphics>();
  *graphics = recording.get();
  auto engine = std::make_unique<JEX_RenderEngine>(host, std::move(recording));
  engine->Initialize();
  return engine;
}

// A flat quad from (x0, y0) to (x1, y1) at depth z.
std::shared_ptr<JEX_GeometryFGL> MakeQuadGeometry(float x0, float y0, float x1, float y1, float z = 0.0f);
// A container with a quad, an optional colour (r, g, b, a) and a translation.
std::shared_ptr<JEX_Container> MakeQuadNode(float x0, float y0, float x1, float y1,
                                            std::vector<float> rgba = {}, float z = 0.0f);
// Links the nodes as a sibling chain under a fresh root; answers the root.
std::shared_ptr<JEX_Container> ChainUnderRoot(const std::vector<std::shared_ptr<JEX_Container>>& nodes);
// A scene whose root is `root`, in layer 0 of the viewport.
std::shared_ptr<JEX_Scene> SceneWithRoot(const std::shared_ptr<JEX_Container>& root);
void ShowInLayer(JEX_Viewport& viewport, uint32_t layer, const std::shared_ptr<JEX_Scene>& scene);
