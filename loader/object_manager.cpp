// JexObjectManager: per station the objects of every imported scene file, the objects shared between builds, and
// the building of a scene from the cache store.
#include "loader/object_manager.h"

#include <algorithm>
#include <atomic>

#include "core/config.h"
#include "core/logger.h"
#include "loader/cache_store.h"
#include "scene/scene.h"

namespace {

std::atomic<JexObjectManager*> g_manager{nullptr};

// Drops the build's state however the build ends, an exception included, so that the next build starts clean.
class BuildScope {
 public:
  explicit BuildScope(LoaderContext& loader) : m_loader(loader) { m_loader.BeginBuild(); }
  ~BuildScope() { m_loader.EndBuild(); }
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;

 private:
  LoaderContext& m_loader;
};

void SetCleanCache(uint32_t value) {
  if (RegistryWriteDword("CLEAN_CACHE", value)) return;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("BuildScene", 102, "CLEAN_CACHE cannot be set to %u", value);
  }
}

// A build reads the view given (when not null) in place of the table's entries, however the build ends.
class ViewScope {
 public:
  ViewScope(SceneObjectTable& table, uint32_t externalId, const SceneEntry* view) : m_table(table) {
    m_table.SetView(externalId, view);
  }
  ~ViewScope() { m_table.SetView(0, nullptr); }
  ViewScope(const ViewScope&) = delete;
  ViewScope& operator=(const ViewScope&) = delete;

 private:
  SceneObjectTable& m_table;
};

// The write of the key that a registration notes: what the cache holds under it as the scene file is registered.
uint64_t CurrentWriteOf(int32_t cacheKey) {
  const CacheManager* store = CacheManager::Instance();
  return store == nullptr ? 0 : store->WriteOf(static_cast<uint32_t>(cacheKey));
}

}  // namespace

SceneEntry& SceneObjectTable::SelectScene(uint32_t externalId) {
  if (m_current != nullptr && m_currentId == externalId) return *m_current;
  m_current = &m_scenes[externalId];
  m_currentId = externalId;
  return *m_current;
}

std::optional<ObjectRef> SceneObjectTable::FindObject(uint32_t id, bool byScene) const {
  if (byScene) {
    if (m_view != nullptr && id == m_viewId) return ObjectRef{m_view->rootType, m_view->rootKey, m_view->rootWrite};
    const auto found = m_scenes.find(id);
    if (found == m_scenes.end()) return std::nullopt;
    return ObjectRef{found->second.rootType, found->second.rootKey, found->second.rootWrite};
  }
  const SceneEntry* current = m_view != nullptr ? m_view : m_current;
  if (current == nullptr) return std::nullopt;
  const auto found = current->objects.find(id);
  if (found == current->objects.end()) return std::nullopt;
  return found->second;
}

bool SceneObjectTable::RemoveScene(uint32_t externalId) {
  const auto found = m_scenes.find(externalId);
  if (found == m_scenes.end()) return false;
  if (m_current == &found->second) m_current = nullptr;
  m_scenes.erase(found);
  return true;
}

const SceneEntry* SceneObjectTable::FindEntry(uint32_t externalId) const {
  const auto found = m_scenes.find(externalId);
  return found == m_scenes.end() ? nullptr : &found->second;
}

SceneEntry* SceneObjectTable::FindEntry(uint32_t externalId) {
  const auto found = m_scenes.find(externalId);
  return found == m_scenes.end() ? nullptr : &found->second;
}

namespace {

std::vector<SceneEntry::Importer>::iterator ImporterOf(SceneEntry& entry, uint64_t client) {
  return std::find_if(entry.importers.begin(), entry.importers.end(),
                      [client](const SceneEntry::Importer& importer) { return importer.client == client; });
}

bool AnyImportWaits(const SceneEntry& entry) {
  return std::any_of(entry.importers.begin(), entry.importers.end(),
                     [](const SceneEntry::Importer& importer) { return importer.waiting != 0; });
}

}  // namespace

JexObjectManager::JexObjectManager() : m_loader(std::make_unique<LoaderContext>(*this)) { g_manager = this; }

JexObjectManager::~JexObjectManager() {
  JexObjectManager* self = this;
  g_manager.compare_exchange_strong(self, nullptr);
  // The loader refers to the tables, so it goes first.
  m_loader.reset();
  for (const auto& [station, table] : m_tables) {
    table->ForEachEntryById([this](uint32_t, SceneEntry& entry) { ReleaseEntry(entry); });
  }
  {
    platform::RecursiveLock lock(m_mutex);
    m_sharedObjects.clear();
  }
  m_currentTable = nullptr;
  m_tables.clear();
}

JexObjectManager* JexObjectManager::Instance() { return g_manager; }

SceneObjectTable& JexObjectManager::GetSceneTable(uint32_t stationId) {
  std::unique_ptr<SceneObjectTable>& table = m_tables[stationId];
  if (!table) table = std::make_unique<SceneObjectTable>();
  return *table;
}

void JexObjectManager::SelectTable(uint32_t stationId, uint32_t externalId) {
  m_currentTable = &GetSceneTable(stationId);
  m_loader->SetTable(m_currentTable);
  m_currentTable->SelectScene(externalId);
}

void JexObjectManager::SelectScene(uint32_t stationId, uint32_t externalId) {
  ForgetGoneClients();
  SelectTable(stationId, externalId);
  if (SceneEntry* entry = m_currentTable->CurrentEntry()) Adopt(*entry);
}

void JexObjectManager::Adopt(SceneEntry& entry) {
  const uint64_t client = ImportClient();
  {
    // A client that went while this import of its was under way: the entry goes at the importer's next turn.
    std::lock_guard<std::mutex> lock(m_goneLock);
    if (std::find(m_goneRecently.begin(), m_goneRecently.end(), client) != m_goneRecently.end()) {
      m_gone.push_back(client);
    } else {
      m_importing.insert(client);
    }
  }
  // The latest importer last; its imports that wait for a load keep waiting.
  const auto own = ImporterOf(entry, client);
  SceneEntry::Importer importer;
  importer.client = client;
  if (own != entry.importers.end()) {
    importer = *own;
    entry.importers.erase(own);
  }
  entry.importers.push_back(importer);
  if (entry.holder != client) {
    MoveHolds(entry, entry.holder, client);
    entry.holder = client;
  }
}

void JexObjectManager::MoveHolds(const SceneEntry& entry, uint64_t from, uint64_t to) {
  CacheManager* store = CacheManager::Instance();
  if (store == nullptr) return;
  for (const auto& [id, ref] : entry.objects) store->MoveHold(static_cast<uint32_t>(ref.cacheKey), ref.write, from, to);
  if (entry.rootId != 0) store->MoveHold(static_cast<uint32_t>(entry.rootKey), entry.rootWrite, from, to);
}

void JexObjectManager::ImporterLeft(SceneObjectTable& table, uint32_t externalId, SceneEntry& entry) {
  if (AnyImportWaits(entry)) {
    PassHolds(entry);
  } else {
    RemoveSceneTable(externalId, table);
  }
}

void JexObjectManager::PassHolds(SceneEntry& entry) {
  if (entry.importers.empty()) return;
  const auto holds = [&entry](const SceneEntry::Importer& importer) { return importer.client == entry.holder; };
  if (std::any_of(entry.importers.begin(), entry.importers.end(), holds)) return;
  const auto waiting = std::find_if(entry.importers.rbegin(), entry.importers.rend(),
                                    [](const SceneEntry::Importer& importer) { return importer.waiting != 0; });
  const uint64_t next = waiting != entry.importers.rend() ? waiting->client : entry.importers.back().client;
  MoveHolds(entry, entry.holder, next);
  entry.holder = next;
}

void JexObjectManager::ImportDone(uint32_t stationId, uint32_t externalId) {
  const auto table = m_tables.find(stationId);
  if (table == m_tables.end()) return;
  SceneEntry* entry = table->second->FindEntry(externalId);
  if (entry == nullptr) return;
  const uint64_t client = ImportClient();
  for (SceneEntry::Importer& importer : entry->importers) {
    if (importer.client != client) continue;
    // Counted, not listed: a client that imports the scene over and over keeps one number. Its latest import is
    // what each of them builds.
    if (importer.waiting != UINT32_MAX) ++importer.waiting;
    importer.content = entry->content;
    DropKept(importer);
    return;
  }
}

void JexObjectManager::TakeImport(uint32_t stationId, uint32_t externalId, uint64_t loader) {
  ForgetGoneClients();
  SceneObjectTable& table = GetSceneTable(stationId);
  SceneEntry* entry = table.FindEntry(externalId);
  if (entry == nullptr) return;
  const auto own = ImporterOf(*entry, loader);
  const bool took = own != entry->importers.end() && own->waiting != 0;
  if (took && --own->waiting == 0) {
    DropKept(*own);
    entry->importers.erase(own);
  }
  ImporterLeft(table, externalId, *entry);
}

std::shared_ptr<const SceneEntry> JexObjectManager::OwnRegistrations(SceneObjectTable& table, uint32_t externalId,
                                                                     uint64_t loader, bool* droppedOver) {
  *droppedOver = false;
  SceneEntry* entry = table.FindEntry(externalId);
  if (entry == nullptr) return nullptr;
  const auto own = ImporterOf(*entry, loader);
  if (own == entry->importers.end() || own->waiting == 0 || own->content == entry->content) return nullptr;
  if (own->kept) return own->kept;
  // What its imports registered is replaced and was not kept: no load of the client can build it any more.
  entry->importers.erase(own);
  ImporterLeft(table, externalId, *entry);
  *droppedOver = true;
  return nullptr;
}

void JexObjectManager::NoteChange(SceneEntry& entry) {
  std::shared_ptr<const SceneEntry> copy;
  for (SceneEntry::Importer& importer : entry.importers) {
    if (importer.waiting == 0 || importer.kept || importer.content != entry.content) continue;
    // One copy serves every client whose import registered what the entry holds now; each holds its writes.
    if (!copy) {
      auto made = std::make_shared<SceneEntry>();
      made->objects = entry.objects;
      made->rootId = entry.rootId;
      made->rootType = entry.rootType;
      made->rootKey = entry.rootKey;
      made->rootWrite = entry.rootWrite;
      made->content = entry.content;
      copy = std::move(made);
    }
    for (const auto& [id, ref] : copy->objects) HoldRef(ref, importer.client);
    if (copy->rootId != 0) HoldRef(ObjectRef{copy->rootType, copy->rootKey, copy->rootWrite}, importer.client);
    importer.kept = copy;
  }
  entry.content = ++m_lastContent;
}

void JexObjectManager::DropKept(SceneEntry::Importer& importer) {
  const std::shared_ptr<const SceneEntry> kept = std::move(importer.kept);
  importer.kept.reset();
  if (!kept) return;
  for (const auto& [id, ref] : kept->objects) ReleaseRef(ref, importer.client);
  if (kept->rootId != 0) ReleaseRef(ObjectRef{kept->rootType, kept->rootKey, kept->rootWrite}, importer.client);
}

void JexObjectManager::ClientReturns(uint64_t client) {
  std::lock_guard<std::mutex> lock(m_goneLock);
  // What it imported before it went is still forgotten (m_gone): only its imports from now on stand.
  std::erase(m_goneRecently, client);
}

void JexObjectManager::ClientGone(uint64_t client) {
  std::lock_guard<std::mutex> lock(m_goneLock);
  // Only a client that imported has anything to forget: what waits here stays as few as the importing clients.
  if (m_importing.erase(client) != 0) m_gone.push_back(client);
  m_goneRecently.push_back(client);
  if (m_goneRecently.size() > kGoneRemembered) m_goneRecently.pop_front();
}

void JexObjectManager::ForgetGoneClients() {
  std::vector<uint64_t> gone;
  {
    std::lock_guard<std::mutex> lock(m_goneLock);
    gone.swap(m_gone);
  }
  if (gone.empty()) return;
  std::sort(gone.begin(), gone.end());
  const auto isGone = [&gone](uint64_t client) { return std::binary_search(gone.begin(), gone.end(), client); };
  for (const auto& [station, table] : m_tables) {
    std::vector<uint32_t> forgotten;
    table->ForEachEntryById([&](uint32_t id, SceneEntry& entry) {
      const size_t before = entry.importers.size();
      for (SceneEntry::Importer& importer : entry.importers) {
        if (isGone(importer.client)) DropKept(importer);
      }
      std::erase_if(entry.importers,
                    [&isGone](const SceneEntry::Importer& importer) { return isGone(importer.client); });
      if (entry.importers.size() == before) return;
      if (entry.importers.empty()) {
        forgotten.push_back(id);
      } else {
        PassHolds(entry);
      }
    });
    for (uint32_t id : forgotten) RemoveSceneTable(id, *table);
  }
}

void JexObjectManager::RegisterSceneRoot(uint32_t externalId, uint32_t rootId, JEX_TokenType type,
                                         int32_t cacheKey) {
  if (m_currentTable == nullptr) return;
  SceneEntry& entry = m_currentTable->SelectScene(externalId);
  if (externalId == 0 || rootId == 0) return;
  const ObjectRef root{type, cacheKey, CurrentWriteOf(cacheKey)};
  const ObjectRef before{entry.rootType, entry.rootKey, entry.rootWrite};
  if (entry.rootId != rootId || !SameRecord(before, root)) NoteChange(entry);
  if (entry.rootId != 0) ReleaseRef(before, entry.holder);
  entry.rootId = rootId;
  entry.rootType = root.type;
  entry.rootKey = root.cacheKey;
  entry.rootWrite = root.write;
  HoldRef(ObjectRef{entry.rootType, entry.rootKey, entry.rootWrite}, entry.holder);
}

void JexObjectManager::RegisterObject(uint32_t objectId, JEX_TokenType type, int32_t cacheKey) {
  if (objectId == 0 || m_currentTable == nullptr) return;
  SceneEntry* entry = m_currentTable->CurrentEntry();
  if (entry == nullptr) return;
  const ObjectRef ref{type, cacheKey, CurrentWriteOf(cacheKey)};
  const auto before = entry->objects.find(objectId);
  const bool added = before == entry->objects.end();
  if (added || !SameRecord(before->second, ref)) NoteChange(*entry);
  if (added) {
    entry->objects.emplace(objectId, ref);
  } else {
    ReleaseRef(before->second, entry->holder);
    before->second = ref;
  }
  HoldRef(ref, entry->holder);
}

bool JexObjectManager::SameRecord(const ObjectRef& a, const ObjectRef& b) {
  if (a == b) return true;
  const CacheManager* store = CacheManager::Instance();
  return store != nullptr && a.type == b.type && a.cacheKey == b.cacheKey &&
         store->SameWrites(static_cast<uint32_t>(a.cacheKey), a.write, b.write);
}

void JexObjectManager::RemoveSceneTable(uint32_t externalId, SceneObjectTable& table) {
  if (SceneEntry* entry = table.FindEntry(externalId)) ReleaseEntry(*entry);
  table.RemoveScene(externalId);
}

void JexObjectManager::HoldRef(const ObjectRef& ref, uint64_t holder) {
  if (CacheManager* store = CacheManager::Instance()) {
    store->HoldWrite(static_cast<uint32_t>(ref.cacheKey), ref.write, holder);
  }
}

void JexObjectManager::ReleaseRef(const ObjectRef& ref, uint64_t holder) {
  CacheManager* store = CacheManager::Instance();
  if (store == nullptr) return;
  const auto key = static_cast<uint32_t>(ref.cacheKey);
  if (!store->ReleaseWrite(key, ref.write, holder) || store->WriteOf(key) == ref.write) return;
  // No import waits for this replaced write any more: its shared object goes with it (scenes built from it keep
  // theirs).
  platform::RecursiveLock lock(m_mutex);
  const auto found = m_sharedObjects.find(ref.cacheKey);
  if (found == m_sharedObjects.end()) return;
  found->second.erase(ref.write);
  if (found->second.empty()) m_sharedObjects.erase(found);
}

void JexObjectManager::ReleaseEntry(SceneEntry& entry) {
  for (SceneEntry::Importer& importer : entry.importers) DropKept(importer);
  for (const auto& [id, ref] : entry.objects) ReleaseRef(ref, entry.holder);
  if (entry.rootId != 0) ReleaseRef(ObjectRef{entry.rootType, entry.rootKey, entry.rootWrite}, entry.holder);
}

void JexObjectManager::StoreSharedObject(int32_t cacheKey, std::shared_ptr<JEX_Base> object, uint64_t write) {
  platform::RecursiveLock lock(m_mutex);
  std::map<uint64_t, std::shared_ptr<JEX_Base>>& writes = m_sharedObjects[cacheKey];
  writes[write] = std::move(object);
  const CacheManager* store = CacheManager::Instance();
  const auto key = static_cast<uint32_t>(cacheKey);
  for (auto it = writes.begin(); it != writes.end();) {
    const bool keep = it->first == write ||
                      (store != nullptr && (store->WriteOf(key) == it->first || store->IsWriteHeld(key, it->first)));
    it = keep ? std::next(it) : writes.erase(it);
  }
}

std::shared_ptr<JEX_Base> JexObjectManager::FindSharedObject(int32_t cacheKey) const {
  // Written only under the importer's role, which the reader holds: no lock.
  const auto found = m_sharedObjects.find(cacheKey);
  // Write numbers grow with every write of the run, so the last is the newest.
  return found == m_sharedObjects.end() || found->second.empty() ? nullptr : found->second.rbegin()->second;
}

std::shared_ptr<JEX_Base> JexObjectManager::FindSharedObject(int32_t cacheKey, uint64_t write) const {
  const auto found = m_sharedObjects.find(cacheKey);
  if (found == m_sharedObjects.end()) return nullptr;
  const auto object = found->second.find(write);
  return object == found->second.end() ? nullptr : object->second;
}

size_t JexObjectManager::SharedObjectCount() const {
  size_t count = 0;
  for (const auto& [key, writes] : m_sharedObjects) count += writes.size();
  return count;
}

std::shared_ptr<JEX_Scene> JexObjectManager::BuildScene(uint32_t stationId, uint32_t externalId,
                                                        std::optional<uint64_t> loader) {
  ForgetGoneClients();
  std::shared_ptr<const SceneEntry> own;
  if (loader) {
    bool droppedOver = false;
    own = OwnRegistrations(GetSceneTable(stationId), externalId, *loader, &droppedOver);
    if (droppedOver) {
      m_lastFailure = BuildFailure::kImportedOver;
      return nullptr;
    }
  }
  std::shared_ptr<JEX_Scene> scene;
  // Until the build has run to its end (a build that throws stays unreadable).
  m_lastFailure = BuildFailure::kUnreadable;
  {
    BuildScope build(*m_loader);
    SelectTable(stationId, externalId);
    const SceneEntry* entry = m_currentTable->CurrentEntry();
    ViewScope view(*m_currentTable, externalId, own.get());
    const bool imported = entry != nullptr && (!entry->importers.empty() || !entry->objects.empty() ||
                                               entry->rootId != 0 || entry->rootKey != 0);
    const bool rooted = entry != nullptr && (entry->rootId != 0 || entry->rootKey != 0);
    SetCleanCache(1);
    // Counted before anything is built: a scene past its budget costs no more than the count.
    if (std::optional<std::string> over = OverBudget(CountSceneCost(*m_currentTable, externalId, m_budget), m_budget)) {
      if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log("LoadScene", 102, "%s", over->c_str());
      m_lastFailure = BuildFailure::kOverBudget;
      m_lastReason = std::move(*over);
      SetCleanCache(0);
      return nullptr;
    }
    scene = std::dynamic_pointer_cast<JEX_Scene>(m_loader->LoadObjectByID(externalId, kLoadModeScene));
    // A record of the scene that another scene file has replaced since its import, and whose bytes were not kept
    // for it, is not built; neither is the scene: it would be partly another file's.
    const bool replaced = m_loader->SawReplacedRecord();
    if (replaced) {
      scene.reset();
      if (JEX_Logger* logger = JEX_Logger::Instance()) {
        logger->Log("BuildScene", 102, "Scene %u of station %u not built: another scene file replaced records of it "
                    "in the cache after its import", externalId, stationId);
      }
    }
    if (scene) scene->InitControlChannelData();
    m_lastFailure = scene ? BuildFailure::kNone
                    : replaced ? BuildFailure::kReplaced
                    : rooted   ? BuildFailure::kUnreadable
                               : BuildFailure::kNotImported;
    // A load of an id nobody imported made the entry: it goes, or every such load would leave one behind.
    if (!scene && !imported) RemoveSceneTable(externalId, *m_currentTable);
  }
  SetCleanCache(0);
  return scene;
}
