// JEX_IRenderEngine: what the engine's frame loop asks of the renderer.
#pragma once

#include <cstdint>
#include <memory>

class JEX_Base;
class JEX_IGraphics;
class JEX_RenderWindow;
class JEX_Scene;
class JEX_Viewport;

// Made by the factory at the engine's graphics start, destroyed at its shut-down; every call runs on the engine
// thread except ReleaseNode, which the engine may also call from the threads that unload scenes.
class JEX_IRenderEngine {
 public:
  virtual ~JEX_IRenderEngine() = default;

  virtual void Initialize() = 0;
  virtual void Shutdown() = 0;
  // The graphics back-end the frame loop brackets each window with; null for a renderer that draws nothing, whose
  // windows are then neither begun nor presented.
  virtual JEX_IGraphics* GetGraphics() = 0;
  // Draws the viewport's three layers; `index` is the viewport's place in this frame's draw list. 0 when nothing
  // was drawn.
  virtual int32_t DrawFrame(JEX_RenderWindow& window, JEX_Viewport& viewport, uint32_t index) = 0;
  // The three per-scene timings of the scenes in the viewport's layers, added up, for the statistics overlay.
  virtual void SumSceneTimings(const JEX_Viewport& viewport, float& first, float& second, float& third) = 0;
  // Uploads every marked media item's current frame into its texture. The engine calls it once per frame with
  // the playable collection's lock and then its media lock held (in that order); the renderer takes the media
  // engine's lock inside and refreshes the playables' textures after an upload.
  virtual bool UploadVideoFrames() = 0;
  // Uploads the current frames of the scene's own media; true when at least one was uploaded. Called inside the
  // frame update's walk, under the playable collection's lock.
  virtual bool UploadClipVideoFrame(const std::shared_ptr<JEX_Scene>& scene) = 0;
  // Frees the back-end textures and buffers of the node's subtree.
  virtual void ReleaseNode(const std::shared_ptr<JEX_Base>& node) = 0;
};
