// JEX_IPlayableObject, what the engine schedules and updates every frame, with its state word and result codes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class JEX_Scene;

// Result codes of the playable operations.
inline constexpr int32_t ResultDone = 1;
// A fraction asked of the main or of all directors: only a named director can be shown at a fraction.
inline constexpr int32_t ResultGroupFraction = -1;
inline constexpr int32_t ResultNoDirector = -201;
inline constexpr int32_t ResultNoTag = -202;
// The director has a channel that repeats for ever, so it has no end to take a fraction of.
inline constexpr int32_t ResultNoEndTime = -203;
// A playlist's update changed what one of its tracks shows; the engine then refreshes the interactivity of
// the render windows.
inline constexpr int32_t ResultContentChanged = 501;
inline constexpr int32_t ResultBadPlaylist = -502;
inline constexpr int32_t ResultBadSeekTime = -503;

// The time queries' answer when there is no director to ask.
inline constexpr float kNoDirectorTime = -1.0f;

// The kinds QueryKind answers for.
inline constexpr int32_t kPlayableKindSceneInstance = 0;
inline constexpr int32_t kPlayableKindPlaylist = 1;

enum class PlayableState : int32_t {
  // Loaded but shown in no render window; the scene limit picks its unload candidates among these.
  Idle = 0,
  // Shown somewhere: the engine updates it every frame.
  Active = 1,
  // The engine releases its graphics after every frame; it is never set back.
  MarkedForUnload = 2,
};

// A playable is always owned by shared pointers. It has no lock of its own: every call into it runs while the
// caller holds the lock of the playable collection it lives in (the frame update, the collection's broadcasts
// and every caller that fetched it by id).
class JEX_IPlayableObject : public std::enable_shared_from_this<JEX_IPlayableObject> {
 public:
  JEX_IPlayableObject(const JEX_IPlayableObject&) = delete;
  JEX_IPlayableObject& operator=(const JEX_IPlayableObject&) = delete;
  virtual ~JEX_IPlayableObject();

  virtual int32_t ResetAll() = 0;
  virtual int32_t IsSingleScene() = 0;
  virtual int32_t GetTrackCount() = 0;
  virtual std::shared_ptr<JEX_Scene> GetScene() = 0;
  // One frame of dt seconds.
  virtual int32_t Update(float dt) = 0;
  virtual int32_t MarkForUnload() = 0;
  // For a kind this playable is, *out receives this playable and the answer is 1; otherwise 0 and *out is left
  // alone. QuerySceneInstance and QueryPlaylist give the typed pointer.
  virtual int32_t QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) = 0;
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t Continue() = 0;
  virtual int32_t Reset() = 0;
  virtual int32_t Show(float time) = 0;
  virtual int32_t SetReverse(int32_t flag) = 0;
  virtual int32_t ShowTag(std::string_view tag) = 0;
  virtual int32_t PlayToTag(std::string_view tag) = 0;
  virtual int32_t PlayToTime(float time) = 0;
  virtual int32_t ShowAtFraction(float fraction) = 0;
  virtual int32_t SetTagData(std::string_view tag, std::string_view data) = 0;
  virtual int32_t SetActiveCameraIndex(int32_t index) = 0;
  virtual float GetCurrentTime() = 0;
  virtual float GetStartTime() = 0;
  virtual float GetEndTime() = 0;
  virtual void SetControlChannelData(const std::u16string& key, const std::u16string& value) = 0;
  virtual std::u16string GetControlChannelData(const std::u16string& key) = 0;
  // Marks the textures that must be uploaded again this frame.
  virtual void RefreshTextures() = 0;
  // Appends the scenes the playable shows now.
  virtual void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& scenes) = 0;

  // The key of the playable in its collection.
  uint32_t GetInstanceId() const { return m_instanceId; }
  PlayableState GetState() const { return m_state; }
  void SetState(PlayableState state) { m_state = state; }
  // Milliseconds of the never-wrapping monotonic clock when the load command ran. The scene limit unloads the
  // most recently loaded idle playable first, so the value must keep its order however long the engine runs.
  uint64_t GetLoadTick() const { return m_loadTick; }
  // The render window whose viewport shows the playable, and that viewport's key in the window; both 0 until
  // the engine takes the playable into a viewport.
  uint32_t GetRenderWindow() const { return m_renderWindow; }
  uint32_t GetViewportKey() const { return m_viewportKey; }
  void SetRenderTarget(uint32_t renderWindow, uint32_t viewportKey) {
    m_renderWindow = renderWindow;
    m_viewportKey = viewportKey;
  }
  // The client connections (pages) whose loads made or reloaded the playable: each may name it by its id. Read
  // and written under the collection's lock.
  bool LoadedBy(uint64_t page) const { return std::find(m_loaders.begin(), m_loaders.end(), page) != m_loaders.end(); }
  void AddLoader(uint64_t page) {
    if (!LoadedBy(page)) m_loaders.push_back(page);
  }
  // The stations its loads named (its id is made from one): the command server of each may name it. Read and
  // written under the collection's lock.
  bool LoadedFor(uint32_t station) const {
    return std::find(m_stations.begin(), m_stations.end(), station) != m_stations.end();
  }
  void AddStation(uint32_t station) {
    if (!LoadedFor(station)) m_stations.push_back(station);
  }
  // The frame loop's own, read and written by the engine thread alone: a playable on screen is advanced when a
  // window showing it is drawn, by the time that passed since it was last advanced, so its work is paid by the page
  // drawn; the time not advanced yet, and the frames that found it on screen, advanced it, and found it shown by a
  // window that waits for its turn.
  struct FrameSteps {
    float owed = 0.0f;
    uint64_t onScreen = 0;
    uint64_t advanced = 0;
    uint64_t waiting = 0;
  };
  FrameSteps& Steps() { return m_steps; }

 protected:
  JEX_IPlayableObject(uint32_t instanceId, uint64_t loadTick) : m_instanceId(instanceId), m_loadTick(loadTick) {}

 private:
  uint32_t m_instanceId;
  PlayableState m_state = PlayableState::Idle;
  uint64_t m_loadTick;
  uint32_t m_renderWindow = 0;
  uint32_t m_viewportKey = 0;
  std::vector<uint64_t> m_loaders;
  std::vector<uint32_t> m_stations;
  FrameSteps m_steps;
};
