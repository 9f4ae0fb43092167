// The media engine that plays nothing, for a configuration without video.
#include "scene/media_engine.h"

// Fills the media engine interface with empty operations and fixed answers, so callers run the
// same code with or without video. No operation here records anything, so calls may come in any
// order.
void JEX_MediaEngineNULL::Init() {}

void JEX_MediaEngineNULL::Shutdown() {}

// Keeps neither pointer, so the clip and image live no longer because of this call.
void JEX_MediaEngineNULL::CreateMedia(std::shared_ptr<JEX_Clip>, std::shared_ptr<JEX_Image>, bool, bool) {}

void JEX_MediaEngineNULL::CloseMedia(std::shared_ptr<JEX_Clip>) {}

bool JEX_MediaEngineNULL::IsAudioAvailable() { return false; }

void JEX_MediaEngineNULL::Load(std::shared_ptr<JEX_Clip>, float, float) {}

void JEX_MediaEngineNULL::Play(std::shared_ptr<JEX_Clip>) {}

void JEX_MediaEngineNULL::Pause(std::shared_ptr<JEX_Clip>) {}

void JEX_MediaEngineNULL::Seek(std::shared_ptr<JEX_Clip>, int32_t) {}

void JEX_MediaEngineNULL::Restart(std::shared_ptr<JEX_Clip>) {}

bool JEX_MediaEngineNULL::IsOpen(std::shared_ptr<JEX_Clip>) { return false; }

bool JEX_MediaEngineNULL::IsPlaying(std::shared_ptr<JEX_Clip>) { return false; }

void JEX_MediaEngineNULL::LoadAndPlay(std::shared_ptr<JEX_Clip>, const std::string&, float, float) {}

void JEX_MediaEngineNULL::SetVolume(std::shared_ptr<JEX_Clip>, int32_t) {}

int64_t JEX_MediaEngineNULL::GetDuration(std::shared_ptr<JEX_Clip>) { return 0; }

int64_t JEX_MediaEngineNULL::GetPosition(std::shared_ptr<JEX_Clip>) { return 0; }

JEX_IBuffer* JEX_MediaEngineNULL::GetCurrentVideoFrame(MediaItem*) { return nullptr; }

// The interface returns a reference, so a real map must exist; nothing here inserts into it.
JEX_MediaMap& JEX_MediaEngineNULL::GetMediaMap() { return m_mediaMap; }

const JEX_MediaMap& JEX_MediaEngineNULL::GetMediaMapConst() const { return m_mediaMap; }

// No method of this class alters the map, so there is no update to hold back during a walk.
void JEX_MediaEngineNULL::Lock() {}

void JEX_MediaEngineNULL::Unlock() {}
