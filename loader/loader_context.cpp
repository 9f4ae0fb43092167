// LoaderContext: the state of one scene build, the loading of scene objects by id from the cache store, and the
// dispatch of one token payload to its reader.
#include "loader/loader_context.h"

#include "core/bin_reader.h"
#include "core/logger.h"
#include "loader/cache_store.h"
#include "loader/object_manager.h"
#include "loader/token_dispatch.h"
#include "scene/archive.h"
#include "scene/channel_base.h"
#include "scene/clip_dve_container.h"
#include "scene/container.h"
#include "scene/control_base.h"

namespace {

constexpr const char* kLoadModule = "LoadObjectByID";

void LogLoadError(const char* detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kLoadModule, 102, "%s", detail);
}

// Records that are built anew for every normal load, even twice in one build: each use needs its own clip,
// video image, particle system or per-character text effect.
bool IsNeverShared(JEX_TokenType type) {
  using T = JEX_TokenType;
  switch (type) {
    case T::VDOIMAGE:
    case T::VDOCLIP:
    case T::AUDIOCLIP:
    case T::PARTICLE:
    case T::TEXT_EFFECT_SCALE:
    case T::TEXT_EFFECT_ROTATE:
    case T::TEXT_EFFECT_JITTERALPHA:
    case T::TEXT_EFFECT_JITTERPOS:
    case T::TEXT_EFFECT_JITTERSCALE:
    case T::TEXT_EFFECT_COLOR:
    case T::TEXT_EFFECT_ARRANGE:
    case T::TEXT_EFFECT_SLIDE:
      return true;
    default:
      return false;
  }
}

// Takes an id out of the in-progress set when its load ends, on every path out of the load.
class InProgressMark {
 public:
  InProgressMark(std::set<uint32_t>& set, uint32_t id) : m_set(set), m_id(id) { m_set.insert(id); }
  ~InProgressMark() { m_set.erase(m_id); }
  InProgressMark(const InProgressMark&) = delete;
  InProgressMark& operator=(const InProgressMark&) = delete;

 private:
  std::set<uint32_t>& m_set;
  uint32_t m_id;
};

}  // namespace

LoaderContext::LoaderContext(JexObjectManager& manager) : m_manager(manager), m_dispatch(&DefaultTokenDispatch()) {}

LoaderContext::~LoaderContext() = default;

void LoaderContext::BeginBuild() {
  m_buildObjects.clear();
  m_inProgress.clear();
  m_sawReplaced = false;
}

void LoaderContext::EndBuild() {
  m_buildObjects.clear();
  ClearSceneLists();
  m_archives.clear();
  m_inProgress.clear();
}

void LoaderContext::ClearSceneLists() {
  m_dveContainers.clear();
  m_channels.clear();
  m_controls.clear();
  m_videoContainers.clear();
  m_containers.clear();
}

std::shared_ptr<JEX_Base> LoaderContext::LoadObjectByID(uint32_t id, int32_t mode) {
  // A cycle or a runaway chain ends this request only; the loads around it go on and remove their own ids.
  if (m_inProgress.count(id) != 0) {
    LogLoadError("Cyclic reference detected.");
    return nullptr;
  }
  if (m_inProgress.size() >= kMaxLoadDepth) {
    LogLoadError("Objects are nested too deeply.");
    return nullptr;
  }
  InProgressMark mark(m_inProgress, id);

  if (m_table == nullptr) return nullptr;
  const std::optional<ObjectRef> ref = m_table->FindObject(id, mode == kLoadModeScene);
  if (!ref) return nullptr;
  if (mode == kLoadModeScene && ref->type == JEX_TokenType::SCENE && ref->cacheKey == 0) {
    LogLoadError("Scene ID information does not exist");
    return nullptr;
  }
  // Cache keys are chosen by the scene files: another file (another page's) may have put other bytes under this
  // key after the id's file was imported, and they are not this scene's. The store keeps the replaced bytes of a
  // waiting import's write while it can; without them the record is gone for this build.
  if (const CacheManager* store = CacheManager::Instance();
      store != nullptr && store->WriteOf(static_cast<uint32_t>(ref->cacheKey)) != ref->write &&
      !store->HasWrite(static_cast<uint32_t>(ref->cacheKey), ref->write)) {
    m_sawReplaced = true;
    return nullptr;
  }

  if (mode != kLoadModeLookUpOnly && IsNeverShared(ref->type)) {
    std::shared_ptr<JEX_Base> object = BuildFromCache(ref->cacheKey, ref->write);
    if (!object) return nullptr;
    object->SetId(id);
    m_buildObjects.emplace(id, object);
    return object;
  }

  if (const auto built = m_buildObjects.find(id); built != m_buildObjects.end()) return built->second;
  if (std::shared_ptr<JEX_Base> shared = m_manager.FindSharedObject(ref->cacheKey, ref->write)) return shared;
  if (mode == kLoadModeLookUpOnly) return nullptr;

  std::shared_ptr<JEX_Base> object = BuildFromCache(ref->cacheKey, ref->write);
  if (!object) return nullptr;
  object->SetId(id);
  if (object->IsFlagClear()) {
    m_manager.StoreSharedObject(ref->cacheKey, object, ref->write);
  } else if (ref->type != JEX_TokenType::SCENE) {
    m_buildObjects.emplace(id, object);
  }
  return object;
}

std::shared_ptr<JEX_Base> LoaderContext::LoadOwnObjectByID(uint32_t id) {
  std::shared_ptr<JEX_Base> object = LoadObjectByID(id, kLoadModeLookUpOnly);
  if (!object || m_table == nullptr) return object;
  const std::optional<ObjectRef> ref = m_table->FindObject(id, false);
  if (!ref || m_manager.FindSharedObject(ref->cacheKey, ref->write) != object) return object;
  std::shared_ptr<JEX_Base> own = BuildFromCache(ref->cacheKey, ref->write);
  if (!own) return nullptr;
  own->SetId(id);
  m_buildObjects[id] = own;
  return own;
}

std::shared_ptr<JEX_Base> LoaderContext::BuildFromCache(int32_t cacheKey, uint64_t write) {
  CacheManager* store = CacheManager::Instance();
  if (store == nullptr) return nullptr;
  const auto key = static_cast<uint32_t>(cacheKey);
  JEX_TokenType storedType{};
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> payload;
  if (!store->FetchWrite(key, write, storedType, length, payload)) return nullptr;
  // The reader is chosen by the type stored with the payload, not by the registered one.
  return ReadTokenPayload(storedType, key, payload.get(), length);
}

std::shared_ptr<JEX_Base> LoaderContext::ReadTokenPayload(JEX_TokenType type, uint32_t cacheKey,
                                                          const uint8_t* payload, uint32_t length) {
  if (length == 0 || payload == nullptr) return nullptr;
  const TokenReaderEntry* entry = m_dispatch->Find(type);
  if (entry == nullptr) return nullptr;

  BinReaderMem reader;
  reader.SetSize(length);
  reader.Attach(payload);
  std::shared_ptr<JEX_Base> object = entry->reader(*this, reader);
  if (!object) return nullptr;
  object->SetCacheKey(cacheKey);
  // A typed read that did not fit moved the position past the end: some field of the object was never read.
  if (reader.GetPosition() > length) return nullptr;
  if (entry->kind == TokenReaderKind::Channel) {
    if (auto channel = std::dynamic_pointer_cast<JEX_ChannelBase>(object)) m_channels.push_back(std::move(channel));
  }
  return object;
}

void ReportDamagedRecord(const char* module, const char* what) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(module, 102, "Damaged record: %s", what);
  if (CacheManager* store = CacheManager::Instance()) store->Wipe();
}
