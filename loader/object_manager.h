// JexObjectManager: per station the objects of every imported scene file, the objects shared between builds, and
// the building of a scene from the cache store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "loader/import_registry.h"
#include "loader/loader_context.h"
#include "platform/mutex.h"
#include "scene/token_types.h"

class JEX_Base;
class JEX_Scene;

// Where one object of a scene file lies in the cache store, and which write of the key the file's import saw there
// (CacheManager::WriteOf): the record is the scene's only while the key still holds that write.
struct ObjectRef {
  JEX_TokenType type = JEX_TokenType::SCENE;
  int32_t cacheKey = 0;
  uint64_t write = 0;
  bool operator==(const ObjectRef&) const = default;
};

// One imported scene file: its objects by object id and its root (SCENE) record, all 0 until registered.
struct SceneEntry {
  std::unordered_map<uint32_t, ObjectRef> objects;
  uint32_t rootId = 0;
  JEX_TokenType rootType = JEX_TokenType::SCENE;
  int32_t rootKey = 0;
  uint64_t rootWrite = 0;
};

// The scene files of one station, by external id, with the entry selected last. Every id is a valid key.
class SceneObjectTable {
 public:
  // Makes the entry of the external id current, creating it empty when missing.
  SceneEntry& SelectScene(uint32_t externalId);
  // byScene: the id is an external id and the answer is that entry's root (type, key); otherwise the id is
  // looked up among the current entry's objects. Nothing when absent.
  std::optional<ObjectRef> FindObject(uint32_t id, bool byScene) const;
  // Removes the entry; when it was current, no entry is current afterwards. False when there was none.
  bool RemoveScene(uint32_t externalId);

  SceneEntry* CurrentEntry() const { return m_current; }
  const SceneEntry* FindEntry(uint32_t externalId) const;
  size_t SceneCount() const { return m_scenes.size(); }
  template <typename Visit>
  void ForEachEntry(Visit visit) const {
    for (const auto& [id, entry] : m_scenes) visit(entry);
  }

 private:
  std::unordered_map<uint32_t, SceneEntry> m_scenes;
  // Points into m_scenes, whose nodes stay where they are until erased.
  SceneEntry* m_current = nullptr;
  uint32_t m_currentId = 0;
};

// One per process, made by the engine after the cache store. Imports, index steps and builds all run under the
// importer's role (on the importer thread, or on a fetch lane that holds it), one at a time, so the tables and
// selections take no lock; only the map of shared objects is written under the manager's mutex.
class JexObjectManager final : public JEX_IImportRegistry {
 public:
  // Becomes the process-wide manager.
  JexObjectManager();
  // Clears the process-wide manager when it is this one.
  ~JexObjectManager() override;
  JexObjectManager(const JexObjectManager&) = delete;
  JexObjectManager& operator=(const JexObjectManager&) = delete;

  // The process-wide manager, or null while there is none.
  static JexObjectManager* Instance();

  // The station's table, created empty when missing.
  SceneObjectTable& GetSceneTable(uint32_t stationId);
  // Makes the station's table current, for the registrations and for the loader, and selects the entry of the
  // external id in it.
  void SelectScene(uint32_t stationId, uint32_t externalId) override;
  // Selects the external id's entry in the current table; when both ids are non-zero its root becomes (root id,
  // type, key). Nothing without a current table.
  void RegisterSceneRoot(uint32_t externalId, uint32_t rootId, JEX_TokenType type, int32_t cacheKey) override;
  // Object id -> (type, key) in the current entry, replacing an earlier registration. Id 0, or no current entry,
  // registers nothing.
  void RegisterObject(uint32_t objectId, JEX_TokenType type, int32_t cacheKey) override;
  // Removes the external id's entry from the table and lets go of the writes its registrations held.
  void RemoveSceneTable(uint32_t externalId, SceneObjectTable& table);

  // Keeps the object, built from the key's write `write`, for every later load of that write of the cache key,
  // replacing an earlier one. Objects of the key's other writes go, but for the cache's current write and the
  // writes that imports waiting for their build still hold.
  void StoreSharedObject(int32_t cacheKey, std::shared_ptr<JEX_Base> object, uint64_t write = 0);
  // The shared object of the key's newest write, or nothing; with a write, only one built from that write.
  std::shared_ptr<JEX_Base> FindSharedObject(int32_t cacheKey) const;
  std::shared_ptr<JEX_Base> FindSharedObject(int32_t cacheKey, uint64_t write) const;
  // How many shared objects there are, over all keys and writes.
  size_t SharedObjectCount() const;

  // Builds the scene of the external id from its root record. Empty when the root is not registered, cannot be
  // loaded or is not a scene. CLEAN_CACHE is 1 while the build runs, so that a crash in it has the next start
  // wipe the cache; a build that throws leaves it at 1 and its caller catches the exception.
  std::shared_ptr<JEX_Scene> BuildScene(uint32_t stationId, uint32_t externalId);

  LoaderContext& Loader() { return *m_loader; }
  SceneObjectTable* CurrentTable() const { return m_currentTable; }

 private:
  std::unique_ptr<LoaderContext> m_loader;
  // The entry's registrations hold the writes they noted in the cache store (see CacheManager::HoldWrite), so
  // that another file's import cannot take their records away before the build.
  void HoldRef(const ObjectRef& ref);
  void ReleaseRef(const ObjectRef& ref);
  void ReleaseEntry(const SceneEntry& entry);

  // Cache key -> write of the key -> the object built from it.
  std::map<int32_t, std::map<uint64_t, std::shared_ptr<JEX_Base>>> m_sharedObjects;
  mutable platform::RecursiveMutex m_mutex;
  std::map<uint32_t, std::unique_ptr<SceneObjectTable>> m_tables;
  SceneObjectTable* m_currentTable = nullptr;
};
