// JEX_Playlist: a timed programme that switches scene instances per track and video sources per video input.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/playable.h"
#include "scene/playable_map.h"
#include "scene/playlist_entries.h"
#include "scene/playlist_host.h"

// A scene the playlist declares, as the engine must load it: under this instance id, with this scene id.
struct DeclaredSceneLoad {
  std::string url;
  uint32_t instanceId = 0;
  uint32_t sceneId = 0;
};

// The video inputs a playlist file may name, "1" to "4", kept under index input - 1.
inline constexpr uint32_t kPlaylistVideoInputs = 4;

class JEX_IPlaylist : public JEX_IPlayableObject {
 public:
  // Reads the playlist file; ResultDone, or ResultBadPlaylist for a file that cannot be read or parsed or whose
  // content is invalid.
  virtual int32_t Load(const std::string& path) = 0;
  // Seeks to the start of the entry after (before) the track's current one and plays on from there. Answers
  // ResultBadSeekTime, changing nothing, when there is no such entry.
  virtual int32_t Next(uint32_t trackId) = 0;
  virtual int32_t Previous(uint32_t trackId) = 0;
  // -1.0 when there is no track of that id or no entry after (before) its current one.
  virtual float GetNextEntryStart(uint32_t trackId) = 0;
  virtual float GetPreviousEntryStart(uint32_t trackId) = 0;
  // The track's current playable; empty for an unknown track or a track in a gap.
  virtual std::shared_ptr<JEX_IPlayableObject> FindPlayable(uint32_t trackId) = 0;
  virtual int32_t LoadDeclaredScenes(std::vector<DeclaredSceneLoad>& loads) = 0;
  // The engine hands each scene instance it loaded for a declared scene back through this.
  virtual int32_t AddPlayable(std::shared_ptr<JEX_IPlayableObject> playable) = 0;
  virtual bool IsLooping() = 0;
  virtual float GetDuration() = 0;

 protected:
  using JEX_IPlayableObject::JEX_IPlayableObject;
};

// The playable as a playlist, or empty when it is none (or is empty itself).
std::shared_ptr<JEX_IPlaylist> QueryPlaylist(const std::shared_ptr<JEX_IPlayableObject>& playable);

// One clock of a fixed duration runs while the playlist plays; each track shows the scene instance of the entry
// the clock is in, each video input the video of its entry. The playlist has no lock: it runs under the lock of
// the engine's collection like any playable, and calls into its own playables under the lock of its own
// collection. What it asks of viewports and video inputs goes into the request queue it was given, for the
// engine to deliver once no collection's lock is held.
class JEX_Playlist final : public JEX_IPlaylist {
 public:
  // A null queue gives the playlist a queue of its own (GetRequestQueue).
  JEX_Playlist(uint32_t instanceId, uint64_t loadTick, std::shared_ptr<JEX_PlaylistRequestQueue> requests);
  ~JEX_Playlist() override;

  int32_t ResetAll() override;
  int32_t IsSingleScene() override { return 0; }
  int32_t GetTrackCount() override { return m_trackCount; }
  std::shared_ptr<JEX_Scene> GetScene() override { return nullptr; }
  // ResultContentChanged when what a track shows changed in this frame, else ResultDone.
  int32_t Update(float dt) override;
  int32_t MarkForUnload() override;
  int32_t QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) override;
  int32_t Start() override;
  int32_t Stop() override;
  int32_t Continue() override;
  int32_t Reset() override;
  // Stops the clock at the time and shows what each track and video input has there, without playing it on.
  // Exactly -1.0 is the "no entry" answer of the entry-start queries: ResultBadSeekTime, nothing changed.
  int32_t Show(float time) override;
  // The director controls mean nothing to a playlist: 0, nothing done.
  int32_t SetReverse(int32_t) override { return 0; }
  int32_t ShowTag(std::string_view) override { return 0; }
  int32_t PlayToTag(std::string_view) override { return 0; }
  int32_t PlayToTime(float) override { return 0; }
  int32_t ShowAtFraction(float) override { return 0; }
  int32_t SetTagData(std::string_view, std::string_view) override { return 0; }
  int32_t SetActiveCameraIndex(int32_t index) override;
  float GetCurrentTime() override { return m_position; }
  float GetStartTime() override { return 0.0f; }
  float GetEndTime() override { return m_duration; }
  void SetControlChannelData(const std::u16string& key, const std::u16string& value) override;
  std::u16string GetControlChannelData(const std::u16string& key) override;
  void RefreshTextures() override;
  void CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& scenes) override;

  int32_t Load(const std::string& path) override;
  int32_t Next(uint32_t trackId) override;
  int32_t Previous(uint32_t trackId) override;
  float GetNextEntryStart(uint32_t trackId) override;
  float GetPreviousEntryStart(uint32_t trackId) override;
  std::shared_ptr<JEX_IPlayableObject> FindPlayable(uint32_t trackId) override;
  int32_t LoadDeclaredScenes(std::vector<DeclaredSceneLoad>& loads) override;
  int32_t AddPlayable(std::shared_ptr<JEX_IPlayableObject> playable) override;
  bool IsLooping() override { return m_loop; }
  float GetDuration() override { return m_duration; }

  // Makes the playable (possibly empty) the track's current one: the one it replaces goes idle, the new one
  // becomes active.
  void RegisterPlayable(uint32_t trackId, std::shared_ptr<JEX_IPlayableObject> playable);
  // Records the video id as the input's current one and asks for the input to show the declared URL of that
  // id (nothing for the empty id or an undeclared one); 1.
  int32_t SetVideoInputCurrent(uint32_t inputIndex, const std::string& videoId);
  // After a seek: every track and video input shows what it has at the position.
  void ApplyPosition();
  // Drops every track's and video input's entries.
  void ClearTracks();

  const std::string& GetVersion() const { return m_version; }
  bool IsPlaying() const { return m_playing; }
  const std::map<std::string, std::string>& GetDeclaredScenes() const { return m_declaredScenes; }
  const std::map<std::string, std::string>& GetDeclaredVideos() const { return m_declaredVideos; }
  // Null for an unknown track or input.
  const PlaylistEntryList* FindTrack(uint32_t trackId) const;
  const PlaylistEntryList* FindVideoInput(uint32_t inputIndex) const;
  // The video id the input shows now; empty also for an input never set.
  std::string GetVideoInputCurrent(uint32_t inputIndex) const;
  JEX_PlayableMap& GetPlayables() { return m_playables; }
  const std::shared_ptr<JEX_PlaylistRequestQueue>& GetRequestQueue() const { return m_requests; }

 private:
  // The frame's moves of the tracks and video inputs along the clock; the first answers whether a track changed
  // what it shows.
  bool FollowClockWithTracks();
  void FollowClockWithVideoInputs();
  // The start of the entry next to the track's current one (forward or back), or -1.0.
  float NeighbourEntryStart(uint32_t trackId, bool forward) const;
  std::string DeclaredVideoUrl(const std::string& videoId) const;

  JEX_PlayableMap m_playables;
  std::map<uint32_t, std::shared_ptr<JEX_IPlayableObject>> m_trackCurrent;
  std::map<uint32_t, std::string> m_videoInputCurrent;
  std::map<std::string, std::string> m_declaredScenes;
  std::map<std::string, std::string> m_declaredVideos;
  std::map<uint32_t, std::unique_ptr<PlaylistEntryList>> m_tracks;
  std::map<uint32_t, std::unique_ptr<PlaylistEntryList>> m_videoInputs;
  std::shared_ptr<JEX_PlaylistRequestQueue> m_requests;
  int32_t m_trackCount = 0;
  std::string m_version;
  float m_position = 0.0f;
  float m_duration = 0.0f;
  bool m_playing = false;
  bool m_loop = false;
};
