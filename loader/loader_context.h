// LoaderContext: the state of one scene build, the loading of scene objects by id from the cache store, and the
// dispatch of one token payload to its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "scene/object_lookup.h"

class BinReaderMem;
class JexObjectManager;
class JEX_Archive;
class JEX_ChannelBase;
class JEX_Container;
class JEX_ControlBase;
class JEX_DVEContainer;
class SceneObjectTable;
class TokenDispatchTable;

// How many loads may be running inside one another. Readers load what they link through LoadObjectByID, so a
// chain of records (a director's sibling list) recurses once per record; the bound keeps any file, however it
// chains its records, from exhausting the importer thread's stack.
inline constexpr size_t kMaxLoadDepth = 1000;

// Owned by the object manager and used on the importer thread only, one build at a time, so nothing here is
// locked. The lists are the loose ends that scene assembly ties up once the SCENE record has been read; they
// belong to the build and are emptied around every SCENE record.
class LoaderContext final : public JEX_IObjectLookup {
 public:
  using ContainerMap = std::unordered_map<uint32_t, std::shared_ptr<JEX_Container>>;

  explicit LoaderContext(JexObjectManager& manager);
  ~LoaderContext() override;
  LoaderContext(const LoaderContext&) = delete;
  LoaderContext& operator=(const LoaderContext&) = delete;

  // kLoadModeScene: the id is an external id and the scene's root record is loaded. kLoadModeLookUpOnly: only an
  // object this build or an earlier one already made; the cache is never read. Any other mode loads normally.
  // Objects whose records may be shared are handed out again: by cache key when the object says it is shareable
  // (across builds), else by object id within the build; clips, video images, particles and the per-character
  // text effects are built anew for every normal load. An id whose load is still running (a cycle), loads
  // nested deeper than kMaxLoadDepth, an unregistered id and a missing cache entry yield nothing. A key that another
  // scene file has written other bytes under since the id was registered is read from the copy the cache store
  // kept of the registered write; when there is none it yields nothing, which is noted for the build.
  std::shared_ptr<JEX_Base> LoadObjectByID(uint32_t id, int32_t mode) override;
  // The object of the id as this build already has it (kLoadModeLookUpOnly), but never one that builds share by
  // cache key: such an object may be drawn by scenes on screen, so the build gets its own, read afresh from the
  // record and handed out for the rest of the build. For whatever will change the object once the scene plays.
  // Nothing when the lookup yields nothing or the record cannot be read again.
  std::shared_ptr<JEX_Base> LoadOwnObjectByID(uint32_t id);

  // Runs the reader of the token type over the payload and stamps the result with the cache key. Nothing for an
  // empty payload, a type without a reader, or a reader that read past the payload's end.
  std::shared_ptr<JEX_Base> ReadTokenPayload(JEX_TokenType type, uint32_t cacheKey, const uint8_t* payload,
                                             uint32_t length);

  // A new, empty map of the objects built by this build; the previous one is dropped.
  void BeginBuild();
  // Drops the build's objects and every list; the in-progress set is left empty.
  void EndBuild();

  // The station's table the ids are looked up in; chosen with the scene.
  void SetTable(SceneObjectTable* table) { m_table = table; }
  SceneObjectTable* GetTable() const { return m_table; }

  // The reader table; the engine's by default. Tests install a table of their own.
  void SetDispatchTable(const TokenDispatchTable& table) { m_dispatch = &table; }

  // Filled by the readers, emptied by scene assembly.
  ContainerMap& Containers() { return m_containers; }
  std::vector<std::shared_ptr<JEX_Archive>>& Archives() { return m_archives; }
  std::vector<std::shared_ptr<JEX_DVEContainer>>& DVEContainers() { return m_dveContainers; }
  std::vector<std::shared_ptr<JEX_ChannelBase>>& Channels() { return m_channels; }
  std::vector<std::shared_ptr<JEX_ControlBase>>& Controls() { return m_controls; }
  std::vector<std::shared_ptr<JEX_Container>>& VideoContainers() { return m_videoContainers; }
  // Empties the DVE containers, channels, controls, video containers and the container map (not the archives).
  void ClearSceneLists();

  const std::map<uint32_t, std::shared_ptr<JEX_Base>>& BuildObjects() const { return m_buildObjects; }
  const std::set<uint32_t>& InProgress() const { return m_inProgress; }
  // Whether this build met a record whose cache key holds another write than its scene file's import saw.
  bool SawReplacedRecord() const { return m_sawReplaced; }

 private:
  // Fetches the cached payload of the key's write (the one the id's import registered) and dispatches it by the
  // type stored with it.
  std::shared_ptr<JEX_Base> BuildFromCache(int32_t cacheKey, uint64_t write);

  JexObjectManager& m_manager;
  const TokenDispatchTable* m_dispatch;
  SceneObjectTable* m_table = nullptr;
  std::map<uint32_t, std::shared_ptr<JEX_Base>> m_buildObjects;
  ContainerMap m_containers;
  std::vector<std::shared_ptr<JEX_Archive>> m_archives;
  std::vector<std::shared_ptr<JEX_DVEContainer>> m_dveContainers;
  std::vector<std::shared_ptr<JEX_ChannelBase>> m_channels;
  std::vector<std::shared_ptr<JEX_ControlBase>> m_controls;
  std::vector<std::shared_ptr<JEX_Container>> m_videoContainers;
  std::set<uint32_t> m_inProgress;
  bool m_sawReplaced = false;
};

// Logs damage found in a cached record (code 102 with the module and what was wrong) and wipes the cache store,
// so that the scene file is fetched and imported afresh.
void ReportDamagedRecord(const char* module, const char* what);
