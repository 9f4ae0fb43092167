// The engine's video uploader: the media items' current frames handed to the render engine's textures.
#pragma once

#include <memory>

class JEX_RenderEngine;
class JEX_Scene;

// Under the media engine's lock, every media item in map order (or, with a scene, only the items marked for the
// per-scene pass that the scene's node tree uses) gives its current frame, under its buffer lock, to
// JEX_RenderEngine::UploadFrameImage; a texture made anew has every playable refresh its textures. True when any
// texture was made or updated. Engine thread only.
bool UploadMediaVideo(JEX_RenderEngine& renderEngine, const std::shared_ptr<JEX_Scene>* scene);
