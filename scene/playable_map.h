// JEX_PlayableMap: the guarded collection of playables by instance id, and its broadcasts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "scene/playable.h"

// One lock guards the map and serialises every call into the playables made through it: the broadcasts and
// ReplaceSceneOf call the playables while they hold it, and so must any caller that runs an operation of a
// playable it found here (take GetLock() around the call). The lock is recursive, so a playable's operation
// may reach back into the collection on the same thread.
//
// Broadcasts visit the playables in ascending instance-id order, ignore their answers, and keep every visited
// playable alive for its call even when the call replaces it in the map.
class JEX_PlayableMap {
 public:
  using Map = std::map<uint32_t, std::shared_ptr<JEX_IPlayableObject>>;

  JEX_PlayableMap() = default;
  ~JEX_PlayableMap();
  JEX_PlayableMap(const JEX_PlayableMap&) = delete;
  JEX_PlayableMap& operator=(const JEX_PlayableMap&) = delete;

  // Stores the playable under its instance id, replacing (and releasing) any playable stored there; 1. An
  // empty pointer stores nothing and answers 0.
  int32_t Insert(std::shared_ptr<JEX_IPlayableObject> playable);
  // Empty when absent.
  std::shared_ptr<JEX_IPlayableObject> Find(uint32_t instanceId) const;
  // A scene reloaded under an id: the scene instance stored there takes the scene (under the lock) and is
  // answered. Empty, and nothing called, when the id is absent or holds a playable that is no scene instance.
  std::shared_ptr<JEX_IPlayableObject> ReplaceSceneOf(uint32_t instanceId, std::shared_ptr<JEX_Scene> scene);

  void BroadcastResetAll();
  // Sets every playable's state to MarkedForUnload without calling it.
  void BroadcastMarkForUnload();
  void BroadcastStart();
  void BroadcastStop();
  void BroadcastContinue();
  void BroadcastReset();
  void BroadcastSetActiveCameraIndex(int32_t index);
  void BroadcastSetControlChannelData(const std::u16string& key, const std::u16string& value);
  // The first non-empty answer in id order; empty when every playable answers empty text or there is none.
  std::u16string FirstControlChannelData(const std::u16string& key);
  void BroadcastRefreshTextures();

  size_t Size() const;
  // Releases every playable (the engine at shut-down, a playlist when it goes).
  void Clear();
  // The playables in id order, copied under the lock. The caller that calls into them takes GetLock() first
  // and holds it across the calls.
  std::vector<std::shared_ptr<JEX_IPlayableObject>> Snapshot() const;
  platform::RecursiveMutex& GetLock() const { return m_lock; }

 private:
  template <typename Op>
  void ForEachLocked(Op op);

  mutable platform::RecursiveMutex m_lock;
  Map m_playables;
};
