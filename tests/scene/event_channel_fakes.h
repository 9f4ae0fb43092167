// Recording stand-ins for what event channels reach outside the scene: the media engine, the engine services and
// the object lookup of a scene build.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scene/clip.h"
#include "scene/engine_services.h"
#include "scene/media_engine.h"
#include "scene/object_lookup.h"

namespace pomly_test {

// Records every call as one line: the operation, the clip by its object id ("#7", "-" for none), then the
// arguments.
class RecordingMediaEngine final : public JEX_IMediaEngine {
 public:
  std::vector<std::string> calls;

  void Init() override { Note("Init"); }
  void Shutdown() override { Note("Shutdown"); }
  void CreateMedia(std::shared_ptr<JEX_Clip> clip, std::shared_ptr<JEX_Image>, bool, bool) override {
    Note("CreateMedia", clip);
  }
  void CloseMedia(std::shared_ptr<JEX_Clip> clip) override { Note("CloseMedia", clip); }
  bool IsAudioAvailable() override { return false; }
  void Load(std::shared_ptr<JEX_Clip> clip, float start, float end) override {
    Note("Load", clip, Text(start) + " " + Text(end));
  }
  void Play(std::shared_ptr<JEX_Clip> clip) override { Note("Play", clip); }
  void Pause(std::shared_ptr<JEX_Clip> clip) override { Note("Pause", clip); }
  void Seek(std::shared_ptr<JEX_Clip> clip, int32_t ms) override { Note("Seek", clip, std::to_string(ms)); }
  void Restart(std::shared_ptr<JEX_Clip> clip) override { Note("Restart", clip); }
  bool IsOpen(std::shared_ptr<JEX_Clip>) override { return false; }
  bool IsPlaying(std::shared_ptr<JEX_Clip>) override { return false; }
  void LoadAndPlay(std::shared_ptr<JEX_Clip> clip, const std::string& path, float start, float end) override {
    Note("LoadAndPlay", clip, path + " " + Text(start) + " " + Text(end));
  }
  void SetVolume(std::shared_ptr<JEX_Clip> clip, int32_t level) override {
    Note("SetVolume", clip, std::to_string(level));
  }
  int64_t GetDuration(std::shared_ptr<JEX_Clip>) override { return 0; }
  int64_t GetPosition(std::shared_ptr<JEX_Clip>) override { return 0; }
  JEX_IBuffer* GetCurrentVideoFrame(MediaItem*) override { return nullptr; }
  JEX_MediaMap& GetMediaMap() override { return m_map; }
  const JEX_MediaMap& GetMediaMapConst() const override { return m_map; }
  void Lock() override {}
  void Unlock() override {}

  // The calls since the last Take, which starts a new record.
  std::vector<std::string> Take() { return std::exchange(calls, {}); }

 private:
  static std::string Text(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  void Note(const std::string& op, const std::shared_ptr<JEX_Clip>& clip = nullptr, const std::string& args = "") {
    std::string line = op;
    if (op != "Init" && op != "Shutdown") line += clip ? " #" + std::to_string(clip->GetId()) : " -";
    if (!args.empty()) line += " " + args;
    calls.push_back(line);
  }

  JEX_MediaMap m_map;
};

class FakeEngineServices final : public JEX_IEngineServices {
 public:
  explicit FakeEngineServices(JEX_IMediaEngine* media) : m_media(media) {}
  JEX_IMediaEngine* GetMediaEngine() override { return m_media; }

 private:
  JEX_IMediaEngine* m_media;
};

// Installs engine services around a media engine for as long as it lives.
class InstalledServices {
 public:
  explicit InstalledServices(JEX_IMediaEngine* media) : m_services(media) { SetEngineServices(&m_services); }
  ~InstalledServices() { SetEngineServices(nullptr); }
  InstalledServices(const InstalledServices&) = delete;
  InstalledServices& operator=(const InstalledServices&) = delete;

 private:
  FakeEngineServices m_services;
};

// Objects already built, by id; records every request with its mode.
class FakeObjectLookup final : public JEX_IObjectLookup {
 public:
  std::map<uint32_t, std::shared_ptr<JEX_Base>> objects;
  std::vector<std::pair<uint32_t, int32_t>> requests;

  std::shared_ptr<JEX_Base> LoadObjectByID(uint32_t id, int32_t mode) override {
    requests.emplace_back(id, mode);
    const auto it = objects.find(id);
    return it != objects.end() ? it->second : nullptr;
  }
};

inline std::shared_ptr<JEX_Clip> MakeClip(uint32_t id) {
  auto clip = std::make_shared<JEX_Clip>();
  clip->SetId(id);
  return clip;
}

// Little-endian bytes of 32-bit words, as a scene file holds them.
inline std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> bytes;
  for (const uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
  }
  return bytes;
}

inline std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

inline uint32_t Size(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size()); }

}  // namespace pomly_test
