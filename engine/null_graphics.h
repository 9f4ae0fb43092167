// The graphics of an engine without a renderer: a render engine that draws nothing and its factory.
#pragma once

#include <memory>

#include "render/api/default_factory.h"
#include "render/api/render_engine.h"

// Has no graphics back-end, so the frame loop neither begins nor presents a window; every draw answers 0.
class JEX_RenderEngineNULL final : public JEX_IRenderEngine {
 public:
  void Initialize() override {}
  void Shutdown() override {}
  JEX_IGraphics* GetGraphics() override { return nullptr; }
  int32_t DrawFrame(JEX_RenderWindow&, JEX_Viewport&, uint32_t) override { return 0; }
  void SumSceneTimings(const JEX_Viewport&, float& first, float& second, float& third) override {
    first = second = third = 0.0f;
  }
  bool UploadVideoFrames() override { return false; }
  bool UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>&) override { return false; }
  void ReleaseNode(const std::shared_ptr<JEX_Base>&) override {}
};

// The default scene objects, JEX_RenderEngineNULL and JEX_MediaEngineNULL.
class JEX_FactoryNULL final : public JEX_FactoryDefault {
 public:
  std::unique_ptr<JEX_IRenderEngine> CreateRenderEngine(JEX_IRenderHost& host) override;
};
