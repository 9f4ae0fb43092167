// JEX_PlayableMap: insertion, lookup, scene replacement and the broadcasts, all under the collection's lock.
#include "scene/playable_map.h"

#include <utility>

#include "scene/scene.h"
#include "scene/scene_instance.h"

// The playables are released after the map is taken out from under the lock, so that a playable whose
// destructor reaches back into this collection finds it consistent.
JEX_PlayableMap::~JEX_PlayableMap() { Clear(); }

// The broadcast works on a copy of the pointers: a playable's call may insert into or clear this very map
// (the lock is recursive), which must neither invalidate the walk nor free a playable during its own call.
template <typename Op>
void JEX_PlayableMap::ForEachLocked(Op op) {
  platform::RecursiveLock hold(m_lock);
  for (const std::shared_ptr<JEX_IPlayableObject>& playable : Snapshot()) op(*playable);
}

int32_t JEX_PlayableMap::Insert(std::shared_ptr<JEX_IPlayableObject> playable) {
  if (!playable) return 0;
  std::shared_ptr<JEX_IPlayableObject> replaced;
  platform::RecursiveLock hold(m_lock);
  std::shared_ptr<JEX_IPlayableObject>& slot = m_playables[playable->GetInstanceId()];
  replaced = std::exchange(slot, std::move(playable));
  return 1;
}

std::shared_ptr<JEX_IPlayableObject> JEX_PlayableMap::Find(uint32_t instanceId) const {
  platform::RecursiveLock hold(m_lock);
  const auto found = m_playables.find(instanceId);
  return found == m_playables.end() ? nullptr : found->second;
}

std::shared_ptr<JEX_IPlayableObject> JEX_PlayableMap::ReplaceSceneOf(uint32_t instanceId,
                                                                     std::shared_ptr<JEX_Scene> scene) {
  platform::RecursiveLock hold(m_lock);
  std::shared_ptr<JEX_IPlayableObject> playable = Find(instanceId);
  const std::shared_ptr<JEX_ISceneInstance> instance = QuerySceneInstance(playable);
  if (!instance) return nullptr;
  instance->ReplaceScene(std::move(scene));
  return playable;
}

void JEX_PlayableMap::BroadcastResetAll() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.ResetAll(); });
}

void JEX_PlayableMap::BroadcastMarkForUnload() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.SetState(PlayableState::MarkedForUnload); });
}

void JEX_PlayableMap::BroadcastStart() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.Start(); });
}

void JEX_PlayableMap::BroadcastStop() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.Stop(); });
}

void JEX_PlayableMap::BroadcastContinue() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.Continue(); });
}

void JEX_PlayableMap::BroadcastReset() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.Reset(); });
}

void JEX_PlayableMap::BroadcastSetActiveCameraIndex(int32_t index) {
  ForEachLocked([index](JEX_IPlayableObject& playable) { playable.SetActiveCameraIndex(index); });
}

void JEX_PlayableMap::BroadcastSetControlChannelData(const std::u16string& key, const std::u16string& value) {
  ForEachLocked([&](JEX_IPlayableObject& playable) { playable.SetControlChannelData(key, value); });
}

std::u16string JEX_PlayableMap::FirstControlChannelData(const std::u16string& key) {
  platform::RecursiveLock hold(m_lock);
  for (const std::shared_ptr<JEX_IPlayableObject>& playable : Snapshot()) {
    std::u16string value = playable->GetControlChannelData(key);
    if (!value.empty()) return value;
  }
  return std::u16string();
}

void JEX_PlayableMap::BroadcastRefreshTextures() {
  ForEachLocked([](JEX_IPlayableObject& playable) { playable.RefreshTextures(); });
}

size_t JEX_PlayableMap::Size() const {
  platform::RecursiveLock hold(m_lock);
  return m_playables.size();
}

void JEX_PlayableMap::Clear() {
  Map released;
  platform::RecursiveLock hold(m_lock);
  released.swap(m_playables);
}

std::vector<std::shared_ptr<JEX_IPlayableObject>> JEX_PlayableMap::Snapshot() const {
  platform::RecursiveLock hold(m_lock);
  std::vector<std::shared_ptr<JEX_IPlayableObject>> playables;
  playables.reserve(m_playables.size());
  for (const auto& entry : m_playables) playables.push_back(entry.second);
  return playables;
}
