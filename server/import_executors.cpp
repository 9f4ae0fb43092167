// Executors of the import queue: scene imports (whole, or index first and then only the missing tokens), loads of
// scenes and playlists, fetched images, and the download progress they report.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/error_event_sink.h"
#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "loader/cache_store.h"
#include "loader/file_loader.h"
#include "loader/index_file.h"
#include "loader/object_manager.h"
#include "loader/scene_import.h"
#include "platform/file.h"
#include "scene/image.h"
#include "scene/kept_variables.h"
#include "scene/playlist.h"
#include "scene/scene_instance.h"
#include "server/command_executors.h"
#include "server/fetch_lanes.h"
#include "server/jex_controller.h"

namespace pomly::server {

namespace {

JEX_Logger* Logger() { return JEX_Logger::Instance(); }

// The owner of the import-queue command the calling thread runs (the importer's, or a fetch lane's): whose imports
// its registrations are. Each such thread runs one command at a time, so it is set once per command and handed to
// the object manager before each step that registers, since other commands' imports run while a download waits.
thread_local uint64_t t_importClient = 0;

class ScopedImportClient {
 public:
  explicit ScopedImportClient(uint64_t client) : m_previous(t_importClient) { t_importClient = client; }
  ~ScopedImportClient() { t_importClient = m_previous; }
  ScopedImportClient(const ScopedImportClient&) = delete;
  ScopedImportClient& operator=(const ScopedImportClient&) = delete;

 private:
  uint64_t m_previous;
};

// A load that builds no scene is told to whoever asked for it (see ScopedErrorAsker), as a loading error.
void ReportUnbuiltScene(JEX_Engine& engine, uint32_t station, uint32_t sceneId) {
  const JexObjectManager* manager = JexObjectManager::Instance();
  const JexObjectManager::BuildFailure failure =
      manager != nullptr ? manager->LastBuildFailure() : JexObjectManager::BuildFailure::kNotImported;
  const char* why = "its records cannot be read";
  if (failure == JexObjectManager::BuildFailure::kNotImported) {
    why = "it is not imported (each load takes the scene of one import)";
  } else if (failure == JexObjectManager::BuildFailure::kReplaced) {
    why = "its records in the cache were replaced or dropped since its import, and not kept for it (import it again)";
  } else if (failure == JexObjectManager::BuildFailure::kImportedOver) {
    why = "another scene file was imported under its id after the import this load was to build (import it again)";
  }
  if (failure == JexObjectManager::BuildFailure::kOverBudget) {
    // The build logged the bound the scene passed; the page hears of it too.
    engine.PostErrorEvent(102u, "Scene " + std::to_string(sceneId) + " of station " + std::to_string(station) +
                                    " cannot be built: " + manager->LastBuildReason());
    return;
  }
  char detail[256];
  std::snprintf(detail, sizeof(detail), "Scene %u of station %u cannot be built: %s", sceneId, station, why);
  // Any page can ask for loads of ids it never imported: the page hears of each, the log of one in 1,000.
  static std::atomic<uint32_t> unbuilt{0};
  if (unbuilt.fetch_add(1, std::memory_order_relaxed) % 1000 == 0) {
    if (JEX_Logger* logger = Logger()) logger->Log("Load", 102, "%s (logged once in 1000)", detail);
  }
  engine.PostErrorEvent(102u, std::string(detail));
}

// One download. On a fetch lane the importer's role is let go meanwhile, and the file, written under the lane's
// staging name, is moved to its own name once the role is back, so that the importer's work that follows reads it
// with no other download writing into it.
int32_t LoadFile(FileLoader& loader, const std::string& url, std::u16string& localPath, const std::string& request) {
  int32_t result = kLoadFailed;
  bool yielded = false;
  {
    DownloadWithoutRole released;
    YieldableDownload download;
    result = loader.Load(url, localPath, request);
    yielded = download.End();
  }
  const std::string staged = loader.StagedPath();
  if (yielded) {
    // The lane went to another process's page: what came is dropped, and the command runs again from the start.
    if (result == kLoadDone && !staged.empty()) platform::DeleteFile(staged);
    return kLoadFailed;
  }
  if (result == kLoadDone && !staged.empty() && !platform::RenameFile(staged, WideToUtf8(localPath))) {
    if (JEX_Logger* logger = Logger()) logger->Log("FileLoader", 204, "%s", WideToUtf8(localPath).c_str());
    platform::DeleteFile(staged);
    return kLoadFailed;
  }
  return result;
}

// Fetches the URL, following redirects up to the loader's bound. The controller's cancel is looked at before every
// fetch: the loader clears its own abort flag when a fetch starts, so a clear between two fetches would be lost.
int32_t Fetch(JEXController& controller, const std::string& url, uint32_t station, uint32_t clientWindow,
              std::u16string& localPath, std::string* finalUrl = nullptr) {
  FileLoader& loader = controller.GetFileLoader();
  loader.SetProgressCallback(OnDownloadProgress, station, clientWindow);
  std::string current = url;
  for (uint32_t hop = 0; hop <= kMaxHttpRedirects; ++hop) {
    if (controller.Pipeline().ImportCancelled()) return kResultFetchFailed;
    localPath.clear();
    int32_t result = LoadFile(loader, current, localPath, std::string());
    if (result == kLoadRedirect) {
      current = WideToUtf8(localPath);
      continue;
    }
    if (result != kLoadDone) return kResultFetchFailed;
    if (localPath.empty()) return kResultEmptyPath;
    if (finalUrl != nullptr) *finalUrl = current;
    return kResultDone;
  }
  if (JEX_Logger* logger = Logger()) logger->Log("LoadFile", 211, "Too many redirects from %s", url.c_str());
  return kResultFetchFailed;
}

// The extension of the path's last component, lower-cased; empty when it has none.
std::string ExtensionOf(const std::u16string& path) {
  size_t slash = path.find_last_of(u"/\\");
  size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || dot < start) return std::string();
  std::string extension = WideToUtf8(path.substr(dot + 1));
  ToLowerInPlace(extension);
  return extension;
}

bool EndsWithIdx(const std::string& url) {
  if (url.size() < 4) return false;
  std::string tail = url.substr(url.size() - 4);
  ToLowerInPlace(tail);
  return tail == ".idx";
}

void TestLogPairs(const char* title, const IdHashList& list) {
  std::string text = title;
  char line[96];
  for (const IdHashPair& pair : list) {
    std::snprintf(line, sizeof(line), "\n ID : %u(%08X) - HASH : %u(%08X)", pair.objectId, pair.objectId,
                  pair.cacheKey, pair.cacheKey);
    text += line;
  }
  if (JEX_Logger* logger = Logger()) logger->LogTest("Import", 200, "%s\n", text.c_str());
}

// After an index step that pinned cache entries, every way out that does not pass through the import gives the
// pins and the deferred registrations back; the import itself releases them.
class IndexStepGuard {
 public:
  explicit IndexStepGuard(JEX_IImportRegistry& manager) : m_manager(manager) {}
  ~IndexStepGuard() {
    if (!m_armed) return;
    if (CacheManager* cache = CacheManager::Instance()) cache->ReleasePins();
    m_manager.DeferredObjects().clear();
  }
  void Arm() { m_armed = true; }

 private:
  JEX_IImportRegistry& m_manager;
  bool m_armed = false;
};

int32_t ImportFetched(JEX_IImportRegistry& manager, const std::u16string& path,
                      uint32_t station, uint32_t externalId, bool archive, IdHashList* importList) {
  const std::string pathText = WideToUtf8(path);
  try {
    uint32_t id = archive ? 0 : externalId;
    int32_t result = ImportSceneFile(manager, path, station, id, importList);
    if (result == kImportCacheFull) result = ImportSceneFile(manager, path, station, id, importList);
    if (result == kImportCacheFull) {
      if (JEX_Logger* logger = Logger()) logger->Log("Import", 103, "%s", pathText.c_str());
      if (CacheManager* cache = CacheManager::Instance()) cache->Wipe();
      return kResultImportIncomplete;
    }
    if (manager.ImportStatus() != kImportComplete) {
      if (JEX_Logger* logger = Logger()) logger->Log("Import", 101, "%s", pathText.c_str());
      return kResultImportIncomplete;
    }
    if (JEX_Logger* logger = Logger()) logger->Log("Import", 100, "%s", pathText.c_str());
    return kResultDone;
  } catch (const std::exception&) {
  } catch (...) {
  }
  manager.ClosePendingFile();
  if (JEX_Logger* logger = Logger()) {
    logger->Log("Import", 101, "%s [importer corrupted]", pathText.c_str());
    logger->SetConsoleColour(0);
  }
  if (CacheManager* cache = CacheManager::Instance()) cache->Wipe();
  return kResultImportThrew;
}

}  // namespace

void OnDownloadProgress(uint32_t station, uint32_t clientWindow, uint32_t done, uint32_t total, const char* text) {
  JEXController* controller = JEXController::GetInstance();
  JEX_Engine* engine = controller != nullptr ? controller->Engine() : nullptr;
  if (engine == nullptr) return;
  const bool named = text != nullptr && text[0] != '\0';
  const int32_t signedTotal = static_cast<int32_t>(total);
  int32_t state = 0;
  if (signedTotal < 0 || done < total || (done == 0 && total == 0)) {
    state = 1;
  } else if (total == 0 && named) {
    // A download of unknown size goes on: nothing to show a fraction of, so the display is left as it is.
    return;
  }
  engine->UpdateLoadingDisplay(clientWindow, station, state, done, total);
}

int32_t ExecuteImportCommand(JEXController& controller, uint32_t station, uint32_t clientWindow,
                             const std::string& url, uint32_t externalId) {
  JEX_IImportRegistry* manager = controller.ImportRegistry();
  if (manager == nullptr) return kResultImportIncomplete;
  const bool testMode = controller.TestMode();
  IdHashList requestList;
  IdHashList importList;
  if (testMode) {
    if (JEX_Logger* logger = Logger()) logger->LogTest("Loadfile", 200, "Download %s", url.c_str());
  }

  std::u16string path;
  std::string fetchedUrl;
  int32_t fetched = Fetch(controller, url, station, clientWindow, path, &fetchedUrl);
  if (fetched != kResultDone) return fetched;
  std::string extension = ExtensionOf(path);
  if (extension.empty()) {
    if (JEX_Engine* engine = controller.Engine()) engine->PostErrorEvent(122, url);
    return kResultBadExtension;
  }

  IndexStepGuard guard(*manager);
  if (extension == "idx") {
    std::string request;
    uint32_t requested = 0;
    if (!controller.IncrementalUpdate()) {
      if (JEX_Logger* logger = Logger()) logger->Log("Import", 100, "IDX Disabled, Request full file");
      request = kRequestFullJexFile;
    } else {
      manager->SetImportClient(t_importClient);
      request = BuildIndexRequest(*manager, path, station, externalId, requested, testMode ? &requestList : nullptr);
      guard.Arm();
    }
    if (request == kIdxCrc32Error) {
      if (JEX_Logger* logger = Logger()) logger->Log("Import", 104, "%s", WideToUtf8(path).c_str());
      return kResultIndexFailed;
    }
    if (request == kRequestNone) {
      if (JEX_Logger* logger = Logger()) logger->Log("Import", 100, "No need to request JEX file");
      manager->SetImportClient(t_importClient);
      manager->ImportDone(station, externalId);
      return kResultDone;
    }
    // The scene file lies beside its index: the same URL without ".idx". Any other URL names no scene file.
    if (!EndsWithIdx(fetchedUrl)) return kResultIndexFailed;
    const std::string sceneUrl = fetchedUrl.substr(0, fetchedUrl.size() - 4);
    FileLoader& loader = controller.GetFileLoader();
    loader.SetExpectedRecords(requested);
    const bool full = request == kRequestFullJexFile;
    if (testMode) {
      if (full) requestList.clear();
      if (JEX_Logger* logger = Logger()) {
        logger->LogTest("Loadfile", 200, "Download %s", sceneUrl.c_str());
        if (!full) logger->LogTest("Loadfile", 200, "Request %s", request.c_str());
      }
    }
    if (controller.Pipeline().ImportCancelled()) return kResultIndexFailed;
    loader.SetProgressCallback(OnDownloadProgress, station, clientWindow);
    path.clear();
    // Other imports may run while this download goes on (on a fetch lane): the index step's pins and deferred
    // registrations are parked meanwhile, out of their reach, and are this import's again afterwards.
    CacheManager* cache = CacheManager::Instance();
    const std::vector<uint32_t> parked = cache != nullptr ? cache->ParkPins() : std::vector<uint32_t>();
    IdHashList deferred = std::move(manager->DeferredObjects());
    manager->DeferredObjects().clear();
    int32_t result = LoadFile(loader, sceneUrl, path, full ? std::string() : request);
    if (cache != nullptr) cache->RestorePins(parked);
    manager->DeferredObjects() = std::move(deferred);
    loader.SetExpectedRecords(0);
    if (result != kLoadDone || path.empty()) return kResultIndexFailed;
    extension = ExtensionOf(path);
  }

  if (extension == "idx") return kResultIndexLeft;
  if (extension != "jex" && extension != "jea") {
    if (JEX_Engine* engine = controller.Engine()) engine->PostErrorEvent(122, url);
    return kResultBadExtension;
  }
  // The import releases the index step's pins and deferred registrations itself, except after a second cache-full
  // answer or a throw: the guard stays armed for those, or the next plain import would register the deferred
  // objects of this index under its own scene.
  manager->SetImportClient(t_importClient);
  const bool archive = extension == "jea";
  int32_t result = ImportFetched(*manager, path, station, externalId, archive, testMode ? &importList : nullptr);
  // Once per import, however often it selected its scene's entry (the index step, the import run again after a
  // full cache): each of the client's loads takes one.
  if (result == kResultDone && !archive && externalId != 0) manager->ImportDone(station, externalId);
  if (testMode && !requestList.empty() && !importList.empty()) {
    TestLogPairs("RequestIdHash", requestList);
    TestLogPairs("ImportIdHash", importList);
  }
  return result;
}

std::shared_ptr<JEX_IPlayableObject> ExecuteLoadCommand(JEXController& controller, uint32_t station, uint32_t sceneId,
                                                        uint32_t instanceId) {
  JEX_Engine* engine = controller.Engine();
  if (engine == nullptr) return nullptr;
  // The load takes an import of the client whose command runs it (the import executor's client).
  std::shared_ptr<JEX_IPlayableObject> instance =
      engine->LoadSceneInstance(station, sceneId, instanceId, engine->Clock().Milliseconds(), t_importClient);
  if (!instance) ReportUnbuiltScene(*engine, station, sceneId);
  return instance;
}

// What a playlist load has done so far: its playlist, read from the fetched file, the scenes it declares and how
// many of them were imported (and loaded, or logged as failed) in order.
struct PlaylistProgress {
  std::shared_ptr<JEX_IPlayableObject> playable;
  std::shared_ptr<JEX_IPlaylist> playlist;
  std::string path;
  std::vector<DeclaredSceneLoad> loads;
  size_t next = 0;
};

int32_t ExecuteLoadPlaylistCommand(JEXController& controller, uint32_t station, uint32_t clientWindow,
                                   const std::string& url, uint32_t instanceId,
                                   std::shared_ptr<JEX_IPlayableObject>& playlistOut,
                                   std::shared_ptr<PlaylistProgress>* kept) {
  JEX_Engine* engine = controller.Engine();
  if (engine == nullptr) return kResultNoPlaylist;
  std::shared_ptr<PlaylistProgress> progress = kept != nullptr ? *kept : nullptr;
  if (!progress) {
    std::u16string path;
    int32_t fetched = Fetch(controller, url, station, clientWindow, path);
    if (fetched != kResultDone) return fetched;
    // Nowhere to keep what is done: a second run would import its scenes again, so its downloads give way no more.
    if (kept == nullptr) LaneCommitted();
    progress = std::make_shared<PlaylistProgress>();
    progress->path = WideToUtf8(path);
    progress->playable = engine->CreatePlaylist(progress->path, instanceId, engine->Clock().Milliseconds());
    progress->playlist = progress->playable ? QueryPlaylist(progress->playable) : nullptr;
    if (!progress->playlist) {
      if (JEX_Logger* logger = Logger()) logger->Log("Playlist", 900, "%s", progress->path.c_str());
      return kResultNoPlaylist;
    }
    progress->playlist->LoadDeclaredScenes(progress->loads);
  }
  while (progress->next < progress->loads.size()) {
    const DeclaredSceneLoad& load = progress->loads[progress->next];
    int32_t imported = ExecuteImportCommand(controller, station, clientWindow, load.url, load.sceneId);
    if (imported != kResultDone && LaneYielded()) {
      // The lane went to another process's page during this scene's download: the scenes before it stay imported
      // and in the playlist, and the next run fetches this one again.
      if (kept != nullptr) *kept = progress;
      return kResultFetchFailed;
    }
    ++progress->next;
    if (imported == kResultDone) {
      std::shared_ptr<JEX_IPlayableObject> scene = ExecuteLoadCommand(controller, station, load.sceneId, load.instanceId);
      if (scene) progress->playlist->AddPlayable(scene);
      continue;
    }
    if (JEX_Logger* logger = Logger()) {
      logger->Log("Playlist", 900, "Scene download failed");
      logger->LogToFile("Playlist", 900, "Playlist file %s Scene %s", progress->path.c_str(), load.url.c_str());
    }
  }
  if (kept != nullptr) kept->reset();
  playlistOut = progress->playable;
  return kResultDone;
}

int32_t ExecuteLoadImageCommand(JEXController& controller, uint32_t station, uint32_t clientWindow,
                                const std::string& name, const std::string& url, std::shared_ptr<JEX_Image>& imageOut) {
  JEX_Engine* engine = controller.Engine();
  if (engine == nullptr) return kResultBadImage;
  std::u16string path;
  int32_t fetched = Fetch(controller, url, station, clientWindow, path);
  if (fetched != kResultDone) return fetched;
  const std::string pathText = WideToUtf8(path);
  std::shared_ptr<JEX_Image> image = engine->LoadExternalImage(pathText);
  if (!image) {
    if (JEX_Logger* logger = Logger()) logger->Log("Image", 102, "%s", pathText.c_str());
    return kResultBadImage;
  }
  image->SetId(Crc32OfString(name));
  imageOut = std::move(image);
  return kResultDone;
}

namespace {

// The page whose load made or reloaded the playable may name it from then on, and so may the command server of
// the station the load named.
void NoteLoader(JEX_Engine& engine, JEX_IPlayableObject& playable, const CommandRecord& record) {
  platform::RecursiveLock hold(engine.GetPlayables().GetLock());
  if (IsClientOwner(record.owner)) playable.AddLoader(record.owner);
  playable.AddStation(record.station);
}

// A load may not replace a playable another page or station owns, its id made equal on purpose (ids are CRCs of
// texts the caller chooses). A command server's load replaces only its own station's. A page's load replaces one it
// loaded or shows, or one loaded for the station it names: pages of one logged-in site share their instances.
bool ReplacesAnothersPlayable(JEX_Engine& engine, const CommandRecord& record) {
  if (engine.FindPlayable(record.instance) == nullptr) return false;
  if (IsServerLines(record.owner)) return !SourceMayNamePlayable(engine, record, record.instance);
  if (!IsClientOwner(record.owner)) return false;
  if (engine.PageMayNamePlayable(record.owner, record.instance) ||
      engine.StationMayNamePlayable(record.station, record.instance)) {
    return false;
  }
  static std::atomic<uint32_t> refused{0};
  if (refused.fetch_add(1, std::memory_order_relaxed) % 1000 == 0) {
    if (JEX_Logger* logger = Logger()) {
      logger->Log("Load", 102, "A page's load of instance %u refused: another page's or station's playable has that id",
                  record.instance);
    }
  }
  return true;
}

// A refused load is told to whoever asked for it as the loads that build nothing are: a loading error.
void ReportRefusedLoad(JEX_Engine& engine, const CommandRecord& record) {
  char detail[192];
  std::snprintf(detail, sizeof(detail),
                "Instance %u of station %u cannot be loaded: a scene or playlist another page or station loaded has "
                "that id (load it under another id)",
                record.instance, record.station);
  engine.PostErrorEvent(102u, std::string(detail));
}

// The asker of a load's errors: a load names no window, so one a page sent on its window's pipe is that page's.
ErrorAsker LoadAsker(const CommandRecord& record) {
  return ErrorAsker{record.pipeKey.OfAnyWindow() ? record.pipeKey.window : record.clientWindow, record.station};
}

}  // namespace

void ExecuteImportQueueCommand(JEXController& controller, CommandRecord& record) {
  JEX_Engine* engine = controller.Engine();
  if (engine == nullptr) return;
  const ScopedImportClient client(record.owner);
  switch (record.type) {
    case JEX_COMMAND_IMPORT: {
      int32_t result = ExecuteImportCommand(controller, record.station, record.clientWindow, record.text1, record.value);
      if (result != kResultDone && !LaneYielded()) {
        if (JEX_Logger* logger = Logger()) {
          logger->Log("Import", 101, "Import of %s failed (%d)", record.text1.c_str(), result);
        }
      }
      return;
    }
    case JEX_COMMAND_LOAD:
    case JEX_COMMAND_LOAD_INSTANCE: {
      const ScopedErrorAsker asker(LoadAsker(record));
      if (ReplacesAnothersPlayable(*engine, record)) {
        ReportRefusedLoad(*engine, record);
        return;
      }
      std::shared_ptr<JEX_IPlayableObject> instance =
          ExecuteLoadCommand(controller, record.station, record.value, record.instance);
      if (!instance) return;
      NoteLoader(*engine, *instance, record);
      if (engine->FindPlayable(instance->GetInstanceId()) != instance) {
        // A new instance's variables count for the page whose load made it, or for the station's own.
        if (const std::shared_ptr<JEX_ISceneInstance> scene = QuerySceneInstance(instance)) {
          scene->SetVariablesPage(IsClientOwner(record.owner) ? record.owner : KeptVariablesStationPage(record.station));
        }
        engine->AddPlayable(instance);
      }
      return;
    }
    case JEX_COMMAND_PLAYLIST_LOAD: {
      if (ReplacesAnothersPlayable(*engine, record)) {
        const ScopedErrorAsker asker(LoadAsker(record));
        ReportRefusedLoad(*engine, record);
        return;
      }
      std::shared_ptr<JEX_IPlayableObject> playlist;
      if (ExecuteLoadPlaylistCommand(controller, record.station, record.clientWindow, record.text1, record.instance,
                                     playlist, &record.playlistProgress) == kResultDone) {
        NoteLoader(*engine, *playlist, record);
        engine->AddPlayable(playlist);
      }
      return;
    }
    case JEX_COMMAND_LOADIMAGE: {
      std::shared_ptr<JEX_Image> image;
      if (ExecuteLoadImageCommand(controller, record.station, record.clientWindow, record.text2, record.text1, image) ==
          kResultDone) {
        uint32_t id = image->GetId();
        engine->AddExternalImage(record.text2, id, std::move(image));
      }
      return;
    }
    default:
      // A type queued to the wrong worker executes nothing.
      return;
  }
}

}  // namespace pomly::server
