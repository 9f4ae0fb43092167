// JexObjectManager: per station the objects of every imported scene file, the objects shared between builds, and
// the building of a scene from the cache store.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "loader/import_registry.h"
#include "loader/loader_context.h"
#include "loader/scene_budget.h"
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
  // The clients whose imports selected the entry since it was made or since a load took their last one, the latest
  // last, each with how many of its imports ran to their end and wait for a load; none for an entry that only a
  // build of an id nobody imported made. The holds of its registrations count for one of them (holder).
  // Each with what the entry registered when the client's latest import ran to its end (content): its loads build
  // that, never what another client's import of another file under the same id registered since. Once another
  // import changes the registrations while the client's import waits, the client keeps its own (kept), holding
  // their writes as the entry does, so that its loads still build its own file.
  struct Importer {
    uint64_t client = 0;
    uint32_t waiting = 0;
    uint64_t content = 0;
    std::shared_ptr<const SceneEntry> kept;
  };
  std::vector<Importer> importers;
  uint64_t holder = 0;
  // What the registrations hold: a number never used before whenever an import changes them, that is registers a
  // new id or a record of other bytes than the one it replaces (the same file imported again changes nothing).
  uint64_t content = 0;
};

// The scene files of one station, by external id, with the entry selected last. Every id is a valid key.
class SceneObjectTable {
 public:
  // Makes the entry of the external id current, creating it empty when missing.
  SceneEntry& SelectScene(uint32_t externalId);
  // byScene: the id is an external id and the answer is that entry's root (type, key); otherwise the id is
  // looked up among the current entry's objects. Nothing when absent. While a view is set, the view stands for the
  // current entry and for the entry of its external id.
  std::optional<ObjectRef> FindObject(uint32_t id, bool byScene) const;
  // A build of the external id reads `view` (null: the entries themselves) until the view is cleared.
  void SetView(uint32_t externalId, const SceneEntry* view) {
    m_view = view;
    m_viewId = externalId;
  }
  // Removes the entry; when it was current, no entry is current afterwards. False when there was none.
  bool RemoveScene(uint32_t externalId);

  SceneEntry* CurrentEntry() const { return m_current; }
  const SceneEntry* FindEntry(uint32_t externalId) const;
  SceneEntry* FindEntry(uint32_t externalId);
  size_t SceneCount() const { return m_scenes.size(); }
  // visit(external id, entry) for each entry, which it may change but not remove.
  template <typename Visit>
  void ForEachEntryById(Visit visit) {
    for (auto& [id, entry] : m_scenes) visit(id, entry);
  }

 private:
  std::unordered_map<uint32_t, SceneEntry> m_scenes;
  // Points into m_scenes, whose nodes stay where they are until erased.
  SceneEntry* m_current = nullptr;
  uint32_t m_currentId = 0;
  const SceneEntry* m_view = nullptr;
  uint32_t m_viewId = 0;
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
  // external id in it, an import of the current import client (see JEX_IImportRegistry::ImportClient).
  void SelectScene(uint32_t stationId, uint32_t externalId) override;
  // Selects the external id's entry in the current table; when both ids are non-zero its root becomes (root id,
  // type, key). Nothing without a current table.
  void RegisterSceneRoot(uint32_t externalId, uint32_t rootId, JEX_TokenType type, int32_t cacheKey) override;
  // Object id -> (type, key) in the current entry, replacing an earlier registration. Id 0, or no current entry,
  // registers nothing.
  void RegisterObject(uint32_t objectId, JEX_TokenType type, int32_t cacheKey) override;
  // Removes the external id's entry from the table and lets go of the writes its registrations held.
  void RemoveSceneTable(uint32_t externalId, SceneObjectTable& table);

  // The current import client's import of the scene ran to its end: one more of its imports waits for a load.
  void ImportDone(uint32_t stationId, uint32_t externalId) override;
  // The load of a client has made an instance of the scene: it takes one of that client's waiting imports. Every
  // client that imports a scene on a station shares its entry (one set of registrations, the latest import's), so
  // the entry stays while an import of another client still waits for its load, and goes with the last waiting
  // import. A load of a client with no import waiting was built from the others' and takes none of theirs; when
  // no import waits at all (the imports that selected the entry did not run to their end), it takes the entry.
  void TakeImport(uint32_t stationId, uint32_t externalId, uint64_t loader);

  // No load takes an import any more once its registrations are replaced by another import's (object by object)
  // or once every client that imported it has gone: a page loads what it imported itself, and a page that comes
  // later imports again. The client went (any thread): the entries only it imported are forgotten, with the holds
  // of their registrations and the replaced records kept for them, by the importer's next import or build; the
  // holds of an entry another client imported as well pass to that one.
  void ClientGone(uint64_t client);
  // A client whose number comes again (a station's command server, numbered by its station, when a log-in opens the
  // station anew) is no longer taken for gone: its imports from now on stand as any other's.
  void ClientReturns(uint64_t client);
  // Does what ClientGone asked for; the importer's work calls it.
  void ForgetGoneClients();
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
  // loaded or is not a scene. For the load of a client (`loader`) whose import waits for it, what that import
  // registered, even when another client's import has changed the scene's registrations since (another file under
  // the same id); a load of a client with no import waiting builds what the entry holds. CLEAN_CACHE is 1 while the build runs, so that a crash in it has the next start
  // wipe the cache; a build that throws leaves it at 1 and its caller catches the exception. An entry that no
  // import made and that builds nothing is not kept.
  std::shared_ptr<JEX_Scene> BuildScene(uint32_t stationId, uint32_t externalId,
                                        std::optional<uint64_t> loader = std::nullopt);
  // Why the last build made no scene.
  enum class BuildFailure {
    kNone,
    kNotImported,  // no root registered: never imported, already loaded, or its import let go
    kReplaced,     // another scene file replaced its records, and they were not kept for it
    kUnreadable,   // a record cannot be read, or the root is not a scene
    kImportedOver, // another import changed its registrations after the loader's own, which were not kept
    kOverBudget,   // the scene would cost more than its budget (see LastBuildReason)
  };
  BuildFailure LastBuildFailure() const { return m_lastFailure; }
  // What kOverBudget names: the bound the scene passed.
  const std::string& LastBuildReason() const { return m_lastReason; }

  // What a scene may cost; every build is counted against it before anything of the scene is built, and one past
  // it is refused with its reason (one log line). Tests set smaller ones.
  void SetSceneBudget(const SceneBudget& budget) { m_budget = budget; }
  const SceneBudget& GetSceneBudget() const { return m_budget; }

  LoaderContext& Loader() { return *m_loader; }
  SceneObjectTable* CurrentTable() const { return m_currentTable; }

 private:
  std::unique_ptr<LoaderContext> m_loader;
  // The entry's registrations hold the writes they noted in the cache store (see CacheManager::HoldWrite), so
  // that another file's import cannot take their records away before the build.
  void HoldRef(const ObjectRef& ref, uint64_t holder);
  void ReleaseRef(const ObjectRef& ref, uint64_t holder);
  void ReleaseEntry(SceneEntry& entry);
  // The current import client's import selects the entry: it becomes the entry's latest importer and holder.
  void Adopt(SceneEntry& entry);
  void MoveHolds(const SceneEntry& entry, uint64_t from, uint64_t to);
  // After importers left the entry: when the holder is no longer one of them, its holds pass to the latest of them
  // whose import waits (else the latest).
  void PassHolds(SceneEntry& entry);
  // After an importer left the entry or a load took an import: the holds pass on while another import waits,
  // else the entry goes.
  void ImporterLeft(SceneObjectTable& table, uint32_t externalId, SceneEntry& entry);
  // Whether `a` and `b` name the same bytes: the same record, or the same key written again with the same bytes.
  static bool SameRecord(const ObjectRef& a, const ObjectRef& b);
  // The registrations of the entry are about to change: the clients whose waiting imports registered what it holds
  // keep a copy of it first.
  void NoteChange(SceneEntry& entry);
  // An importer's copy of its registrations goes, with the holds of their writes.
  void DropKept(SceneEntry::Importer& importer);
  // The client's own registrations, for its load, when another import changed the entry since its import; null
  // when the load builds the entry. When they were not kept, its waiting imports are dropped (with the entry when no
  // other import waits) and `droppedOver` is set.
  std::shared_ptr<const SceneEntry> OwnRegistrations(SceneObjectTable& table, uint32_t externalId, uint64_t loader,
                                                     bool* droppedOver);
  // The selection of SelectScene, without making it an import.
  void SelectTable(uint32_t stationId, uint32_t externalId);

  // Cache key -> write of the key -> the object built from it.
  std::map<int32_t, std::map<uint64_t, std::shared_ptr<JEX_Base>>> m_sharedObjects;
  mutable platform::RecursiveMutex m_mutex;
  std::map<uint32_t, std::unique_ptr<SceneObjectTable>> m_tables;
  SceneObjectTable* m_currentTable = nullptr;
  BuildFailure m_lastFailure = BuildFailure::kNone;
  std::string m_lastReason;
  SceneBudget m_budget;
  uint64_t m_lastContent = 0;
  // Clients whose imports selected an entry, those gone whose entries the importer's work has not forgotten yet,
  // and the clients gone last: an import of theirs still under way when they went is forgotten as it ends. Client
  // numbers are never reused.
  static constexpr size_t kGoneRemembered = 4096;
  std::mutex m_goneLock;
  std::set<uint64_t> m_importing;
  std::vector<uint64_t> m_gone;
  std::deque<uint64_t> m_goneRecently;
};
