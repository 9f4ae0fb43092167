// JEX_Playlist: the clock, the tracks' and video inputs' moves along it, navigation and the play controls.
#include "scene/playlist.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/crc32.h"
#include "platform/mutex.h"

std::shared_ptr<JEX_IPlaylist> QueryPlaylist(const std::shared_ptr<JEX_IPlayableObject>& playable) {
  std::shared_ptr<JEX_IPlayableObject> self;
  if (!playable || playable->QueryKind(kPlayableKindPlaylist, &self) != 1 || !self) return nullptr;
  return std::static_pointer_cast<JEX_IPlaylist>(std::move(self));
}

JEX_Playlist::JEX_Playlist(uint32_t instanceId, uint64_t loadTick, std::shared_ptr<JEX_PlaylistRequestQueue> requests)
    : JEX_IPlaylist(instanceId, loadTick),
      m_requests(requests ? std::move(requests) : std::make_shared<JEX_PlaylistRequestQueue>()) {}

JEX_Playlist::~JEX_Playlist() {
  ClearTracks();
  m_trackCurrent.clear();
  m_videoInputCurrent.clear();
  m_declaredScenes.clear();
  m_declaredVideos.clear();
  m_playables.Clear();
}

// ---- Playable operations ----

int32_t JEX_Playlist::ResetAll() {
  m_playables.BroadcastResetAll();
  return ResultDone;
}

// A playable's update runs under its collection's lock; the playlist's own playables are called under theirs.
int32_t JEX_Playlist::Update(float dt) {
  platform::RecursiveLock hold(m_playables.GetLock());
  bool changed = false;
  if (m_playing) {
    m_position += dt;
    if (m_position >= m_duration) {
      if (m_loop && m_duration > 0.0f) {
        // The remainder, so that a frame longer than the whole programme still lands inside it.
        m_position = std::fmod(m_position, m_duration);
        for (const auto& [trackId, list] : m_tracks) {
          list->RewindCurrent();
          if (FindPlayable(trackId)) changed = true;
          RegisterPlayable(trackId, nullptr);
        }
        for (const auto& [inputIndex, list] : m_videoInputs) list->RewindCurrent();
      } else {
        m_position = m_duration;
        m_playing = false;
      }
    }
    if (FollowClockWithTracks()) changed = true;
    FollowClockWithVideoInputs();
  }
  // A scene shown by several tracks at once is one timeline: it advances once per frame, not once per track.
  std::vector<const JEX_IPlayableObject*> updated;
  for (const auto& [trackId, playable] : m_trackCurrent) {
    if (!playable || playable->GetState() != PlayableState::Active) continue;
    if (std::find(updated.begin(), updated.end(), playable.get()) != updated.end()) continue;
    updated.push_back(playable.get());
    playable->Update(dt);
  }
  return changed ? ResultContentChanged : ResultDone;
}

// Only what changes is acted on: a track that stays in its entry or in its gap, and an input that keeps its
// video, cost nothing per frame and ask nothing of the engine.
bool JEX_Playlist::FollowClockWithTracks() {
  bool changed = false;
  for (const auto& [trackId, list] : m_tracks) {
    // A frame may pass over several entries. The playable shown goes on playing only when the way to the new
    // entry was unbroken; after a gap or another scene on the way it starts over at its place in the entry,
    // as it would have with shorter frames.
    const bool unbroken = list->AdvanceCurrent(m_position);
    const PlaylistEntry* entry = list->GetCurrent();
    const auto shown = m_trackCurrent.find(trackId);
    const bool showsSomething = shown != m_trackCurrent.end() && shown->second;
    if (PlaylistEntryHolds(entry, m_position)) {
      if (showsSomething && unbroken && shown->second->GetInstanceId() == entry->instanceId) continue;
      // An entry whose scene instance was never loaded leaves the track as it was.
      std::shared_ptr<JEX_IPlayableObject> playable = m_playables.Find(entry->instanceId);
      if (!playable) continue;
      RegisterPlayable(trackId, playable);
      playable->Show(m_position - entry->start);
      playable->Continue();
      changed = true;
    } else if (showsSomething) {
      RegisterPlayable(trackId, nullptr);
      changed = true;
    }
  }
  return changed;
}

void JEX_Playlist::FollowClockWithVideoInputs() {
  for (const auto& [inputIndex, list] : m_videoInputs) {
    list->AdvanceCurrent(m_position);
    const PlaylistEntry* entry = list->GetCurrent();
    const std::string wanted = PlaylistEntryHolds(entry, m_position) ? entry->id : std::string();
    const auto current = m_videoInputCurrent.find(inputIndex);
    if (current != m_videoInputCurrent.end() && current->second == wanted) continue;
    SetVideoInputCurrent(inputIndex, wanted);
  }
}

int32_t JEX_Playlist::MarkForUnload() {
  SetState(PlayableState::MarkedForUnload);
  m_playables.BroadcastMarkForUnload();
  return ResultDone;
}

int32_t JEX_Playlist::QueryKind(int32_t kind, std::shared_ptr<JEX_IPlayableObject>* out) {
  if (kind != kPlayableKindPlaylist || out == nullptr) return 0;
  std::shared_ptr<JEX_IPlayableObject> self = weak_from_this().lock();
  if (!self) return 0;
  *out = std::move(self);
  return 1;
}

int32_t JEX_Playlist::Start() {
  m_position = 0.0f;
  m_playing = true;
  ApplyPosition();
  m_playables.BroadcastStart();
  return ResultDone;
}

int32_t JEX_Playlist::Stop() {
  m_playing = false;
  m_playables.BroadcastStop();
  return ResultDone;
}

int32_t JEX_Playlist::Continue() {
  m_playing = true;
  m_playables.BroadcastContinue();
  return ResultDone;
}

int32_t JEX_Playlist::Reset() {
  m_position = 0.0f;
  m_playing = false;
  ApplyPosition();
  m_playables.BroadcastReset();
  return ResultDone;
}

int32_t JEX_Playlist::Show(float time) {
  if (time == -1.0f) return ResultBadSeekTime;
  m_playing = false;
  m_position = time;
  ApplyPosition();
  return ResultDone;
}

int32_t JEX_Playlist::SetActiveCameraIndex(int32_t index) {
  m_playables.BroadcastSetActiveCameraIndex(index);
  return ResultDone;
}

void JEX_Playlist::SetControlChannelData(const std::u16string& key, const std::u16string& value) {
  m_playables.BroadcastSetControlChannelData(key, value);
}

std::u16string JEX_Playlist::GetControlChannelData(const std::u16string& key) {
  return m_playables.FirstControlChannelData(key);
}

void JEX_Playlist::RefreshTextures() {
  platform::RecursiveLock hold(m_playables.GetLock());
  for (const auto& [trackId, playable] : m_trackCurrent) {
    if (playable) playable->RefreshTextures();
  }
}

void JEX_Playlist::CollectScenes(std::vector<std::shared_ptr<JEX_Scene>>& scenes) {
  platform::RecursiveLock hold(m_playables.GetLock());
  for (const auto& [trackId, playable] : m_trackCurrent) {
    if (playable) playable->CollectScenes(scenes);
  }
}

// ---- Navigation ----

int32_t JEX_Playlist::Next(uint32_t trackId) {
  const int32_t result = Show(GetNextEntryStart(trackId));
  if (result == ResultDone) Continue();
  return result;
}

int32_t JEX_Playlist::Previous(uint32_t trackId) {
  const int32_t result = Show(GetPreviousEntryStart(trackId));
  if (result == ResultDone) Continue();
  return result;
}

float JEX_Playlist::GetNextEntryStart(uint32_t trackId) { return NeighbourEntryStart(trackId, true); }

float JEX_Playlist::GetPreviousEntryStart(uint32_t trackId) { return NeighbourEntryStart(trackId, false); }

// In a gap the current entry is the one the clock waits for (or, after the last entry, the last one), so the
// neighbours are taken from the clock's side of it: forward is the upcoming entry, back the one before the gap.
float JEX_Playlist::NeighbourEntryStart(uint32_t trackId, bool forward) const {
  const PlaylistEntryList* list = FindTrack(trackId);
  if (list == nullptr) return -1.0f;
  const PlaylistEntry* current = list->GetCurrent();
  if (current == nullptr) return -1.0f;
  const PlaylistEntry* neighbour = nullptr;
  if (m_position < current->start) {
    neighbour = forward ? current : list->GetPreviousOfCurrent();
  } else if (m_position >= current->end) {
    neighbour = forward ? list->GetNextOfCurrent() : current;
  } else {
    neighbour = forward ? list->GetNextOfCurrent() : list->GetPreviousOfCurrent();
  }
  return neighbour == nullptr ? -1.0f : neighbour->start;
}

std::shared_ptr<JEX_IPlayableObject> JEX_Playlist::FindPlayable(uint32_t trackId) {
  const auto found = m_trackCurrent.find(trackId);
  return found == m_trackCurrent.end() ? nullptr : found->second;
}

// ---- Scenes of the playlist ----

int32_t JEX_Playlist::LoadDeclaredScenes(std::vector<DeclaredSceneLoad>& loads) {
  for (const auto& [sceneId, url] : m_declaredScenes) {
    const uint32_t urlId = Crc32OfString(url);
    loads.push_back({url, MakeInstanceId(sceneId, 0, urlId), urlId});
  }
  return ResultDone;
}

int32_t JEX_Playlist::AddPlayable(std::shared_ptr<JEX_IPlayableObject> playable) {
  return m_playables.Insert(std::move(playable));
}

// ---- Tracks and video inputs ----

// A playable goes idle only when no track shows it any more: another track may show the same scene.
void JEX_Playlist::RegisterPlayable(uint32_t trackId, std::shared_ptr<JEX_IPlayableObject> playable) {
  std::shared_ptr<JEX_IPlayableObject> previous = std::exchange(m_trackCurrent[trackId], playable);
  if (playable) playable->SetState(PlayableState::Active);
  if (!previous || previous == playable) return;
  for (const auto& [otherTrack, shown] : m_trackCurrent) {
    if (shown == previous) return;
  }
  previous->SetState(PlayableState::Idle);
}

int32_t JEX_Playlist::SetVideoInputCurrent(uint32_t inputIndex, const std::string& videoId) {
  m_videoInputCurrent[inputIndex] = videoId;
  m_requests->PushSetVideoInput(GetRenderWindow(), GetViewportKey(), inputIndex, DeclaredVideoUrl(videoId));
  m_requests->PushCommitVideoInputs(GetRenderWindow());
  return ResultDone;
}

// The video inputs go through SetVideoInputCurrent too, so that the recorded current video always matches what
// the viewport was last told to show, and the frame update, which acts on changes only, never keeps a video the
// seek replaced.
void JEX_Playlist::ApplyPosition() {
  platform::RecursiveLock hold(m_playables.GetLock());
  for (const auto& [trackId, list] : m_tracks) {
    list->SeekCurrent(m_position);
    const PlaylistEntry* entry = list->GetCurrent();
    if (!PlaylistEntryHolds(entry, m_position)) {
      RegisterPlayable(trackId, nullptr);
      continue;
    }
    std::shared_ptr<JEX_IPlayableObject> playable = m_playables.Find(entry->instanceId);
    if (!playable) continue;
    RegisterPlayable(trackId, playable);
    playable->Show(m_position - entry->start);
  }
  for (const auto& [inputIndex, list] : m_videoInputs) {
    list->SeekCurrent(m_position);
    const PlaylistEntry* entry = list->GetCurrent();
    SetVideoInputCurrent(inputIndex, PlaylistEntryHolds(entry, m_position) ? entry->id : std::string());
  }
}

void JEX_Playlist::ClearTracks() {
  m_tracks.clear();
  m_videoInputs.clear();
}

const PlaylistEntryList* JEX_Playlist::FindTrack(uint32_t trackId) const {
  const auto found = m_tracks.find(trackId);
  return found == m_tracks.end() ? nullptr : found->second.get();
}

const PlaylistEntryList* JEX_Playlist::FindVideoInput(uint32_t inputIndex) const {
  const auto found = m_videoInputs.find(inputIndex);
  return found == m_videoInputs.end() ? nullptr : found->second.get();
}

std::string JEX_Playlist::GetVideoInputCurrent(uint32_t inputIndex) const {
  const auto found = m_videoInputCurrent.find(inputIndex);
  return found == m_videoInputCurrent.end() ? std::string() : found->second;
}

std::string JEX_Playlist::DeclaredVideoUrl(const std::string& videoId) const {
  if (videoId.empty()) return std::string();
  const auto found = m_declaredVideos.find(videoId);
  return found == m_declaredVideos.end() ? std::string() : found->second;
}
