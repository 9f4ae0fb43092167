// IJEXEngineServer methods for scenes and instances, directors, interactivity, control channels, playlists and
// playables, indicator scenes, variables and events.
#include <atomic>
#include <string>

#include "core/config.h"
#include "core/crc32.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "engine/engine.h"
#include "scene/scene_instance.h"
#include "server/command_quota.h"
#include "server/engine_server.h"
#include "server/engine_server_values.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

// Runs `query` on the playable's scene instance under the playable collection's lock; false when the id names
// no playable or one that is no scene instance.
template <typename F>
bool WithSceneInstance(JEX_Engine& engine, uint32_t instanceId, F query) {
  // The lock is taken before the lookup and kept until the query has run, so the playable found is
  // the one queried. The shared pointer beside it keeps the object alive meanwhile.
  platform::RecursiveLock hold(engine.GetPlayables().GetLock());
  std::shared_ptr<JEX_IPlayableObject> playable = engine.FindPlayable(instanceId);
  // A cast of a null pointer gives null, so an unknown id and a playable of another kind end in
  // the same false. The query has not run then, and whatever it would have written stays as it
  // was.
  auto* instance = dynamic_cast<JEX_ISceneInstance*>(playable.get());
  if (instance == nullptr) return false;
  query(*instance);
  return true;
}

// One value of the window's last pick, read under the pick lock; `none` while the engine is not ready (S_FALSE)
// or when no window of that handle is registered.
template <typename T>
HRESULT ReadPickValue(JEX_Engine* engine, uint32_t hwnd, T* out, T none, T JEX_PickState::*field) {
  // The fallback goes out before the first test, so the paths below that find no engine or no
  // window need no write of their own.
  Put(out, none);
  if (engine == nullptr) return S_FALSE;
  // The window comes back as a plain pointer, so it is used only while the window lock is held.
  // The order is window lock first, then the window's pick lock; code that needs both has to keep
  // it.
  platform::RecursiveLock hold(engine->GetWindowLock());
  if (JEX_RenderWindow* window = engine->FindRenderWindow(hwnd)) {
    std::lock_guard<std::mutex> pick(window->pickLock);
    // The pointer to member picks the value, so the face, u and v getters share this one body and
    // its locking.
    Put(out, window->pick.*field);
  }
  return S_OK;
}

// The director time the query reads from the scene instance; kNoFloat and S_FALSE while the engine is not ready.
template <typename F>
HRESULT ReadDirectorTime(JEX_Engine* engine, bool mayName, uint32_t instanceId, float* time, F query) {
  // This test has to stay ahead of the one on `mayName`. The callers pass false for `mayName` when
  // there is no engine, and with the order turned round that case would return without writing
  // kNoFloat.
  if (engine == nullptr) {
    Put(time, kNoFloat);
    return S_FALSE;
  }
  if (!mayName) return S_FALSE;  // another page's instance: as an id that names none
  // The time is written inside the query, under the collection's lock. When the id names no scene
  // instance the answer is S_FALSE and `time` keeps what the caller had in it.
  return WithSceneInstance(*engine, instanceId, [&](JEX_ISceneInstance& i) { Put(time, query(i)); }) ? S_OK
                                                                                                    : S_FALSE;
}

// The instance id of the layer of the viewport, under the window's viewport lock; kNoId when it shows none.
uint32_t LayerInstance(JEX_RenderWindow& window, const JEX_Viewport& viewport, uint32_t layer) {
  // GetInstanceIDByViewport already holds this same lock when it calls here, while
  // GetInstanceIDByStationAndChannel does not. The lock therefore has to be one that its own
  // thread can take twice.
  platform::RecursiveLock hold(window.viewportLock);
  std::shared_ptr<JEX_IPlayableObject> shown = viewport.GetLayerInstance(layer);
  return shown ? shown->GetInstanceId() : kNoId;
}

}  // namespace

// ---- Scenes and instances ----

HRESULT JEXEngineServer::Import(uint32_t hwnd, uint32_t pipeNumber, uint32_t station, platform::BSTR fileName,
                                uint32_t* externalId) {
  // The length is tested before the text is converted, copied or hashed. A refused text still gets
  // an answer in the output, kNoId, so the caller does not go on with an old id.
  if (!TextFits(fileName, kMaxUrlText, "scene URL")) {
    Put(externalId, kNoId);
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) {
    Put(externalId, kNoId);
    return S_FALSE;
  }
  CommandArgs args;
  args.text1 = Narrow(fileName);
  args.station = station;
  args.clientWindow = hwnd;
  // The external id is the CRC of the URL text alone. It can be answered at once, before anything
  // is fetched, and the same text gives the same id on a later call. SetDisplayIndicator derives
  // its scene id the same way.
  args.value = Crc32OfString(args.text1);
  // Written ahead of the station test and of the queueing, so the caller has the id even when
  // nothing is queued or the queue refuses the command.
  Put(externalId, args.value);
  // Scenes of a station another page logged in to are that page's: nothing is queued, as for a file that is not
  // there.
  if (!CallerMayNameStation(station, false)) return S_OK;
  // The queue registers the window's pending import before the importer can see the record.
  return QueueOnPipe(hwnd, pipeNumber, JEX_COMMAND_IMPORT, args);
}

// Picks the id by trying: the plain one first, then ids from the text with a counter behind it,
// until one is not held by another. A page that loads the same text, station and scene again gets
// its former id back, as HeldByAnother does not count a playable the caller may name.
uint32_t JEXEngineServer::UnheldInstanceId(JEX_Engine& engine, const std::string& instanceText, uint32_t station,
                                           uint32_t sceneId) const {
  // Instance ids are CRCs of texts a page chooses: another page, or another site's command server, may have made a
  // playable under the id this load would get before it. Such an id is not reused: the load gets the first free id
  // made from its text and a counter, and the page names its instance by the id Load answers.
  const uint32_t own = MakeInstanceId(instanceText, station, sceneId);
  // With the text "a": the id of "a" is tested first; if it is held, "a\n1" is tried, then "a\n2",
  // and so on. The test runs before each new id is made, so the id made in round 64 is returned
  // without having been tested itself.
  uint32_t id = own;
  for (uint32_t n = 1; n <= kMaxInstanceIdTries && HeldByAnother(engine, id, station); ++n) {
    id = MakeInstanceId(instanceText + "\n" + std::to_string(n), station, sceneId);
  }
  // One counter for all calls, and it advances only when an id was really moved, because the
  // comparison stands first. fetch_add gives the old value, so moves 1, 1001 and 2001 are logged.
  // Relaxed order is enough, as the count guards no other data.
  static std::atomic<uint32_t> moved{0};
  if (id != own && moved.fetch_add(1, std::memory_order_relaxed) % 1000 == 0) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->Log("Load", 102, "Instance id %u is another page's or station's; the load gets id %u (logged once in "
                  "1000)", own, id);
    }
  }
  return id;
}

// An id is held by another when a playable exists under it and neither the calling page nor the
// station of the load may name that playable. A free id fails the first test, so the two
// permission checks are not made for it.
bool JEXEngineServer::HeldByAnother(JEX_Engine& engine, uint32_t instanceId, uint32_t station) const {
  return engine.FindPlayable(instanceId) != nullptr && !CallerMayNamePlayable(engine, instanceId) &&
         !engine.StationMayNamePlayable(station, instanceId);
}

// Answers the instance id at once and leaves the loading to the command on the pipe. S_OK
// therefore means that the call was taken, not that the instance exists already.
HRESULT JEXEngineServer::Load(uint32_t hwnd, uint32_t pipeNumber, uint32_t station, uint32_t sceneId,
                              platform::BSTR instanceText, uint32_t* instanceId) {
  if (!TextFits(instanceText, kMaxNameText, "instance text")) {
    Put(instanceId, kNoId);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(instanceId, kNoId);
    return S_FALSE;
  }
  CommandArgs args;
  args.station = station;
  args.value = sceneId;
  // The id is settled here and travels in the command, so the page can name the instance in
  // further commands, such as SceneTakeIn, while the load still waits. The command must carry
  // exactly the id that was answered, since a moved id cannot be worked out from text, station and
  // scene alone.
  args.instance = UnheldInstanceId(*engine, Narrow(instanceText), station, sceneId);
  Put(instanceId, args.instance);
  // A load makes its page one that may name the instance: a station another page logged in to gives none.
  if (!CallerMayNameStation(station, false)) return S_OK;
  return QueueOnPipe(hwnd, pipeNumber, JEX_COMMAND_LOAD, args);
}

HRESULT JEXEngineServer::SceneTakeIn(uint32_t hwnd, uint32_t pipeNumber, uint32_t station, uint32_t channel,
                                     uint32_t layer, uint32_t instanceId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  // Another page's station has no channel for this caller: nothing is queued, as nothing would be shown.
  if (!CallerMayNameStation(station, false)) return S_OK;
  CommandArgs args;
  args.station = station;
  args.channel = channel;
  args.layer = layer;
  args.instance = instanceId;
  return QueueOnPipe(hwnd, pipeNumber, JEX_COMMAND_TAKEIN, args);
}

HRESULT JEXEngineServer::SceneTakeOut(uint32_t hwnd, uint32_t pipeNumber, uint32_t station, uint32_t channel,
                                      uint32_t layer) {
  // Taking out is taking in instance 0: the same command type, the same tests and the same answers
  // as SceneTakeIn. A change to the rules there changes this method too.
  return SceneTakeIn(hwnd, pipeNumber, station, channel, layer, 0);
}

HRESULT JEXEngineServer::Unload(uint32_t hwnd, uint32_t pipeNumber, uint32_t instanceId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  CommandArgs args;
  args.instance = instanceId;
  return QueueOnPipe(hwnd, pipeNumber, JEX_COMMAND_UNLOAD, args);
}

HRESULT JEXEngineServer::GetInstanceIDByStationAndChannel(uint32_t station, uint32_t channel, uint32_t layer,
                                                          uint32_t* instanceId) {
  JEX_Engine* engine = ReadyEngine();
  // kNoId is put before any test, so the returns for no engine, a station the caller may not name,
  // an unknown channel and an empty layer all leave it in place.
  Put(instanceId, kNoId);
  if (engine == nullptr) return S_FALSE;
  // Here `throughViewport` keeps its default of true, as this is a read: for a station nobody is
  // logged in to, the caller needs a viewport of its own that is set to it.
  if (!CallerMayNameStation(station)) return S_OK;
  // Held over the whole walk: the channel record, its viewports and their windows are all plain
  // pointers, and LayerInstance takes each window's viewport lock inside this one.
  platform::RecursiveLock hold(engine->GetWindowLock());
  ChannelRecord* record = engine->FindInstanceByStationAndChannel(station, channel);
  if (record == nullptr) return S_OK;
  // A channel can be shown in several viewports, and the first with something on the layer
  // answers. If the first viewport's window is not found, the second has an empty layer and the
  // third shows instance 7, the answer is 7.
  for (const JEX_Viewport* viewport : record->viewports) {
    JEX_RenderWindow* window = engine->FindRenderWindow(viewport->clientWindow);
    if (window == nullptr) continue;
    const uint32_t shown = LayerInstance(*window, *viewport, layer);
    if (shown != kNoId) {
      Put(instanceId, shown);
      break;
    }
  }
  return S_OK;
}

HRESULT JEXEngineServer::GetInstanceIDByViewport(uint32_t hwnd, uint32_t viewportId, uint32_t layer,
                                                 uint32_t* instanceId) {
  JEX_Engine* engine = ReadyEngine();
  Put(instanceId, kNoId);
  if (engine == nullptr) return S_FALSE;
  // The locks nest as window lock, then the window's viewport lock. The latter is taken here
  // already, because the viewport found must stay valid until LayerInstance has read it.
  platform::RecursiveLock hold(engine->GetWindowLock());
  JEX_RenderWindow* window = engine->FindRenderWindow(hwnd);
  // An unknown window or viewport is no failure: the answer is S_OK with the kNoId written above.
  // S_FALSE is kept for an engine that is not ready.
  if (window == nullptr) return S_OK;
  platform::RecursiveLock viewports(window->viewportLock);
  if (const JEX_Viewport* viewport = window->FindViewport(viewportId)) {
    Put(instanceId, LayerInstance(*window, *viewport, layer));
  }
  return S_OK;
}

HRESULT JEXEngineServer::IsSceneExist(uint32_t, uint32_t, uint32_t* exists) {
  if (ReadyEngine() == nullptr) {
    Put(exists, 0u);
    return S_FALSE;
  }
  // Looks nothing up and answers nothing: what clients have always received.
  return S_OK;
}

HRESULT JEXEngineServer::GenerateInstanceID(uint32_t station, uint32_t sceneId, platform::BSTR instanceText,
                                            uint32_t* instanceId) {
  if (!TextFits(instanceText, kMaxNameText, "instance text")) {
    Put(instanceId, kNoId);
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) {
    Put(instanceId, kNoId);
    return S_FALSE;
  }
  // This is the plain id, without the search for a free one that Load makes. The two agree unless
  // another page's or station's playable holds the id; then Load answers a different one, and that
  // is the id to use for the instance.
  Put(instanceId, MakeInstanceId(Narrow(instanceText), station, sceneId));
  return S_OK;
}

HRESULT JEXEngineServer::LoadExternalImage(uint32_t hwnd, uint32_t pipeNumber, uint32_t station,
                                           platform::BSTR imageName, platform::BSTR fileName) {
  // Both lengths are tested in one call, ahead of any conversion, so one text that is too long
  // refuses the whole request.
  if (!TextsFit({{imageName, kMaxNameText, "image name"}, {fileName, kMaxUrlText, "image URL"}})) {
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) return S_FALSE;
  // A missing text is answered with S_OK and nothing queued. The test stands behind the one on the
  // engine, so a call made too early still gets S_FALSE.
  if (imageName == nullptr || fileName == nullptr) return S_OK;
  // `false` leaves the viewport out of the decision: a station nobody is logged in to is accepted
  // even if no window of the caller shows it, and one that only others are logged in to is not.
  if (!CallerMayNameStation(station, false)) return S_OK;
  CommandArgs args;
  // The file goes into `text1` and the image's name into `text2`, the other way round from the
  // parameters.
  args.text1 = Narrow(fileName);
  args.text2 = Narrow(imageName);
  args.station = station;
  args.clientWindow = hwnd;
  return QueueOnPipe(hwnd, pipeNumber, JEX_COMMAND_LOADIMAGE, args);
}

namespace {

// Builds the arguments of commands that address a scene by its place: station, channel and layer.
// `time` matters to SceneShow; the others leave it at 0.
CommandArgs AtLayer(uint32_t station, uint32_t channel, uint32_t layer, float time = 0.0f) {
  CommandArgs args;
  args.station = station;
  args.channel = channel;
  args.layer = layer;
  args.time = time;
  return args;
}

// Builds the arguments of commands that address a director by instance id and name. A null name is
// not turned away here or in the director methods, whereas ShowDirectorTag and PlayDirectorToTag
// stop at a null tag.
CommandArgs OfInstance(uint32_t instanceId, platform::BSTR director = nullptr, float time = 0.0f) {
  CommandArgs args;
  args.instance = instanceId;
  args.text1 = Narrow(director);
  args.time = time;
  return args;
}

}  // namespace

// The pattern of the five layer commands: no ready engine gives S_FALSE, a station the caller may
// not name gives S_OK with nothing queued, and otherwise the answer is QueueOnPipe's. S_OK does
// not say that the scene has started, since the command runs later.
HRESULT JEXEngineServer::SceneStart(uint32_t hwnd, uint32_t pipe, uint32_t station, uint32_t channel, uint32_t layer) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (!CallerMayNameStation(station, false)) return S_OK;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_START, AtLayer(station, channel, layer));
}

HRESULT JEXEngineServer::SceneStop(uint32_t hwnd, uint32_t pipe, uint32_t station, uint32_t channel, uint32_t layer) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (!CallerMayNameStation(station, false)) return S_OK;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_STOP, AtLayer(station, channel, layer));
}

HRESULT JEXEngineServer::SceneContinue(uint32_t hwnd, uint32_t pipe, uint32_t station, uint32_t channel,
                                       uint32_t layer) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (!CallerMayNameStation(station, false)) return S_OK;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_CONTINUE, AtLayer(station, channel, layer));
}

HRESULT JEXEngineServer::SceneReset(uint32_t hwnd, uint32_t pipe, uint32_t station, uint32_t channel, uint32_t layer) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (!CallerMayNameStation(station, false)) return S_OK;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_RESET, AtLayer(station, channel, layer));
}

HRESULT JEXEngineServer::SceneShow(uint32_t hwnd, uint32_t pipe, uint32_t station, uint32_t channel, uint32_t layer,
                                   float time) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (!CallerMayNameStation(station, false)) return S_OK;
  // The one layer command that passes a time. It differs from SceneStart in that and in the
  // command type only.
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SHOW, AtLayer(station, channel, layer, time));
}

// ---- Directors ----

HRESULT JEXEngineServer::StartDirector(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name) {
  // The length is tested before the engine, so a name that is too long is refused the same way
  // whether or not the engine is ready.
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  // The scene is named by instance id and director here, so the command carries no station,
  // channel or layer, and the caller must have the id from Load.
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_START_ID, OfInstance(instanceId, name));
}

HRESULT JEXEngineServer::StopDirector(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name) {
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_STOP_ID, OfInstance(instanceId, name));
}

HRESULT JEXEngineServer::ContinueDirector(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name) {
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_CONTINUE_ID, OfInstance(instanceId, name));
}

HRESULT JEXEngineServer::ResetDirector(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name) {
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_RESET_ID, OfInstance(instanceId, name));
}

HRESULT JEXEngineServer::ShowDirector(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name,
                                      float time) {
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SHOW_ID, OfInstance(instanceId, name, time));
}

HRESULT JEXEngineServer::ReverseDirector(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name,
                                         uint32_t flag) {
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  CommandArgs args = OfInstance(instanceId, name);
  // Any value other than 0 means reverse: 1 and 2 both give true. It is set by hand because
  // OfInstance has no parameter for it.
  args.flag = flag != 0;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SETREVERSE_ID, args);
}

HRESULT JEXEngineServer::PlayDirectorToTime(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name,
                                            float time) {
  if (!TextFits(name, kMaxNameText, "director name")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  // Carries the same arguments as ShowDirector; the command type alone separates showing a time
  // from playing up to it.
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLAYTOTIME_ID, OfInstance(instanceId, name, time));
}

HRESULT JEXEngineServer::ShowDirectorTag(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name,
                                         platform::BSTR tag) {
  if (!TextsFit({{name, kMaxNameText, "director name"}, {tag, kMaxNameText, "tag name"}})) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  // Without a tag there is nothing to look for, so nothing is queued and the answer is S_OK. Only
  // a null pointer counts as missing; an empty text goes on to the queue.
  if (tag == nullptr) return S_OK;
  CommandArgs args = OfInstance(instanceId, name);
  args.text2 = Narrow(tag);
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SHOWTAG_ID, args);
}

HRESULT JEXEngineServer::PlayDirectorToTag(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name,
                                           platform::BSTR tag) {
  if (!TextsFit({{name, kMaxNameText, "director name"}, {tag, kMaxNameText, "tag name"}})) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (tag == nullptr) return S_OK;
  CommandArgs args = OfInstance(instanceId, name);
  // The tag takes `text2` because OfInstance has already put the director's name in `text1`.
  // ShowDirectorTag uses the same layout.
  args.text2 = Narrow(tag);
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLAYTOTAG_ID, args);
}

HRESULT JEXEngineServer::SetDirectorTagData(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR name,
                                            platform::BSTR tag, platform::BSTR function) {
  if (!TextsFit({{name, kMaxNameText, "director name"},
                  {tag, kMaxNameText, "tag name"},
                  {function, kMaxNameText, "function name"}})) {
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) return S_FALSE;
  // The fields hold director, tag and function in that order, so the first two stand where the
  // other tag commands have them.
  CommandArgs args = OfInstance(instanceId, name);
  args.text2 = Narrow(tag);
  args.text3 = Narrow(function);
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SETTAGDATA_ID, args);
}

HRESULT JEXEngineServer::GetDirectorStartTime(uint32_t instanceId, platform::BSTR name, float* time) {
  if (!TextFits(name, kMaxNameText, "director name")) {
    Put(time, kNoFloat);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  // The null test belongs in this argument: arguments are evaluated before ReadDirectorTime runs,
  // so its own test would come too late to keep `*engine` from being evaluated on null. The lambda
  // may capture by reference, as it is called, if at all, before ReadDirectorTime returns.
  return ReadDirectorTime(engine, engine != nullptr && CallerMayNamePlayable(*engine, instanceId), instanceId, time,
                          [&](JEX_ISceneInstance& i) { return i.GetDirectorStartTime(Narrow(name)); });
}

HRESULT JEXEngineServer::GetDirectorEndTime(uint32_t instanceId, platform::BSTR name, float* time) {
  if (!TextFits(name, kMaxNameText, "director name")) {
    Put(time, kNoFloat);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  return ReadDirectorTime(engine, engine != nullptr && CallerMayNamePlayable(*engine, instanceId), instanceId, time,
                          [&](JEX_ISceneInstance& i) { return i.GetDirectorEndTime(Narrow(name)); });
}

HRESULT JEXEngineServer::GetDirectorCurrentTime(uint32_t instanceId, platform::BSTR name, float* time) {
  if (!TextFits(name, kMaxNameText, "director name")) {
    Put(time, kNoFloat);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  // The time is read directly from the instance and does not pass through a pipe. A StartDirector
  // queued just before may not have run yet, so the answer is the state at this moment, not the
  // state after the queued commands.
  return ReadDirectorTime(engine, engine != nullptr && CallerMayNamePlayable(*engine, instanceId), instanceId, time,
                          [&](JEX_ISceneInstance& i) { return i.GetDirectorCurrentTime(Narrow(name)); });
}

HRESULT JEXEngineServer::IsDirectorActive(uint32_t instanceId, platform::BSTR name, uint32_t* active) {
  if (!TextFits(name, kMaxNameText, "director name")) {
    Put(active, 0u);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(active, 0u);
    return S_FALSE;
  }
  // Treated as an id that names no scene instance: S_FALSE, with `active` left as it was, just as
  // when WithSceneInstance finds nothing.
  if (!CallerMayNamePlayable(*engine, instanceId)) return S_FALSE;
  // A director that is not active gives 0 with S_OK, while an id without a scene instance gives
  // S_FALSE. The caller has to look at the result and not at the number alone.
  return WithSceneInstance(*engine, instanceId,
                           [&](JEX_ISceneInstance& i) { Put(active, i.IsDirectorActive(Narrow(name)) ? 1u : 0u); })
             ? S_OK
             : S_FALSE;
}

HRESULT JEXEngineServer::IsDirectorAutoStart(uint32_t instanceId, platform::BSTR name, uint32_t* autoStart) {
  if (!TextFits(name, kMaxNameText, "director name")) {
    Put(autoStart, 0u);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(autoStart, 0u);
    return S_FALSE;
  }
  if (!CallerMayNamePlayable(*engine, instanceId)) return S_FALSE;
  // The flag is read and written out under the playable collection's lock, as in IsDirectorActive,
  // and the result again tells 0 from no answer.
  return WithSceneInstance(*engine, instanceId, [&](JEX_ISceneInstance& i) {
           Put(autoStart, i.IsDirectorAutoStart(Narrow(name)) ? 1u : 0u);
         })
             ? S_OK
             : S_FALSE;
}

HRESULT JEXEngineServer::GetAllDirectorName(uint32_t instanceId, platform::BSTR* names) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutText(names, "");
    return S_FALSE;
  }
  if (!CallerMayNamePlayable(*engine, instanceId)) {
    PutText(names, "");
    return S_FALSE;
  }
  // The names are gathered in a local so that the output text is made after the lock is released.
  // If no instance is found the local is still empty, so the output is written in that case too.
  std::string text;
  const bool found = WithSceneInstance(*engine, instanceId, [&](JEX_ISceneInstance& i) { text = i.GetAllDirectorName(); });
  PutText(names, text);
  return found ? S_OK : S_FALSE;
}

// ---- Interactivity ----

HRESULT JEXEngineServer::GetInteractivityObject(uint32_t hwnd, platform::BSTR* name) {
  // The name comes from the engine by window handle, not from the window's pick state, which is
  // where the face and the two coordinates are read.
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutText(name, "");
    return S_FALSE;
  }
  // Each window's own: the name the message waiting for its acknowledgement carries.
  PutText(name, engine->GetPickedObjectName(hwnd));
  return S_OK;
}

HRESULT JEXEngineServer::GetInteractivityFace(uint32_t hwnd, uint32_t* face) {
  // Output, fallback and member must all give the same type for the template, or the call does not
  // compile; the braces fix the fallback's type to that of the output.
  return ReadPickValue(ReadyEngine(), hwnd, face, uint32_t{kNoId}, &JEX_PickState::face);
}

HRESULT JEXEngineServer::GetInteractivityU(uint32_t hwnd, float* u) {
  return ReadPickValue(ReadyEngine(), hwnd, u, float{kNoFloat}, &JEX_PickState::u);
}

HRESULT JEXEngineServer::GetInteractivityV(uint32_t hwnd, float* v) {
  return ReadPickValue(ReadyEngine(), hwnd, v, float{kNoFloat}, &JEX_PickState::v);
}

// ---- Control channels ----

HRESULT JEXEngineServer::SetControlChannelData(uint32_t hwnd, uint32_t pipe, uint32_t instanceId, platform::BSTR key,
                                               platform::BSTR value) {
  if (!TextsFit({{key, kMaxNameText, "control key"}, {value, kMaxValueText, "control value"}})) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  // Only the key is required. A null value is not stopped here and goes on to the command.
  if (key == nullptr) return S_OK;
  // Key and value stay UTF-16, as this builder takes wide texts, so the call bypasses CommandArgs
  // and QueueOnPipe. Both are passed by address and therefore need to be locals that outlive the
  // call.
  const std::u16string wideKey = Wide(key);
  const std::u16string wideValue = Wide(value);
  bool refused = false;
  // Since QueueOnPipe is not used, the client's pipe key is built here and the refusal is turned
  // into S_FALSE by hand. `refused` must start as false to stand for a command that was taken.
  SubmitSetControlIdCommand(Pipeline(), PipeKey::Client(hwnd, pipe), instanceId, &wideKey, &wideValue, &refused);
  return refused ? S_FALSE : S_OK;
}

HRESULT JEXEngineServer::GetControlChannelData(uint32_t instanceId, platform::BSTR key, platform::BSTR* value) {
  if (!TextFits(key, kMaxNameText, "control key")) {
    PutText(value, "");
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutText(value, "");
    return S_FALSE;
  }
  // Another page's instance answers as an id that names none.
  PutWide(value, CallerMayNamePlayable(*engine, instanceId) ? engine->GetControlChannelData(instanceId, Wide(key))
                                                             : std::u16string());
  return S_OK;
}

HRESULT JEXEngineServer::GetControlChannelNameList(uint32_t instanceId, platform::BSTR* names) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutText(names, "");
    return S_FALSE;
  }
  // An instance the caller may not name gives an empty list with S_OK, where GetAllDirectorName
  // gives S_FALSE for the same case. Clients can see the difference, so the two should not be
  // merged carelessly.
  PutWide(names, CallerMayNamePlayable(*engine, instanceId) ? engine->GetControlChannelNameList(instanceId)
                                                             : std::u16string());
  return S_OK;
}

// ---- Playlists and playables ----

HRESULT JEXEngineServer::LoadPlaylist(uint32_t hwnd, uint32_t pipe, uint32_t station, platform::BSTR path,
                                      uint32_t* playableId) {
  if (!TextFits(path, kMaxUrlText, "playlist path")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  CommandArgs args;
  args.text1 = Narrow(path);
  args.station = station;
  args.clientWindow = hwnd;
  // A playlist's id is made like a scene's, with an empty instance text and the CRC of the path as
  // scene id. The same path on the same station gives the same id; if another holds it, the first
  // retry uses the text "\n1".
  args.instance = UnheldInstanceId(*engine, std::string(), station, Crc32OfString(args.text1));
  Put(playableId, args.instance);
  if (!CallerMayNameStation(station, false)) return S_OK;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLAYLIST_LOAD, args);
}

namespace {

// Builds the arguments of commands that address a playable by id alone. `value` carries the track
// id of PlaylistNext and PlaylistPrevious, `time` belongs to Show and `flag` to SetReverse.
CommandArgs OfPlayable(uint32_t playableId, uint32_t value = 0, float time = 0.0f, bool flag = false) {
  CommandArgs args;
  args.instance = playableId;
  args.value = value;
  args.time = time;
  args.flag = flag;
  return args;
}

}  // namespace

HRESULT JEXEngineServer::PlaylistNext(uint32_t hwnd, uint32_t pipe, uint32_t playableId, uint32_t trackId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLAYLIST_NEXT, OfPlayable(playableId, trackId));
}

HRESULT JEXEngineServer::PlaylistPrevious(uint32_t hwnd, uint32_t pipe, uint32_t playableId, uint32_t trackId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLAYLIST_PREVIOUS, OfPlayable(playableId, trackId));
}

// Names the whole playable by id, where SceneStart names a place on a channel and StartDirector
// one director of an instance. Each has a command type of its own.
HRESULT JEXEngineServer::Start(uint32_t hwnd, uint32_t pipe, uint32_t playableId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLO_START, OfPlayable(playableId));
}

HRESULT JEXEngineServer::Stop(uint32_t hwnd, uint32_t pipe, uint32_t playableId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLO_STOP, OfPlayable(playableId));
}

HRESULT JEXEngineServer::Continue(uint32_t hwnd, uint32_t pipe, uint32_t playableId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLO_CONTINUE, OfPlayable(playableId));
}

HRESULT JEXEngineServer::Reset(uint32_t hwnd, uint32_t pipe, uint32_t playableId) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLO_RESET, OfPlayable(playableId));
}

HRESULT JEXEngineServer::Show(uint32_t hwnd, uint32_t pipe, uint32_t playableId, float time) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLO_SHOW, OfPlayable(playableId, 0, time));
}

HRESULT JEXEngineServer::SetReverse(uint32_t hwnd, uint32_t pipe, uint32_t playableId, uint32_t flag) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  // The 0 and 0.0f only fill the places of `value` and `time`, so that the flag lands in the last
  // parameter. Any flag other than 0 counts as true.
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_PLO_SETREVERSE, OfPlayable(playableId, 0, 0.0f, flag != 0));
}

// ---- Indicator scenes ----

HRESULT JEXEngineServer::SetDisplayDownloading(uint32_t hwnd, uint32_t flag) {
  return SetDisplayIndicator(hwnd, flag, true);
}

HRESULT JEXEngineServer::SetDisplayStreaming(uint32_t hwnd, uint32_t flag) {
  return SetDisplayIndicator(hwnd, flag, false);
}

// Sets or clears the window's indicator bit and, when switching on, queues the built-in scene:
// import, load, then its assignment to the window. `downloading` selects the bit, the scene file,
// the number control and the final command together, so a new kind of indicator has to cover all
// four.
HRESULT JEXEngineServer::SetDisplayIndicator(uint32_t hwnd, uint32_t flag, bool downloading) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  const uint32_t bit = downloading ? kWindowShowDownloading : kWindowShowStreaming;
  const JEX_Config* config = JEX_Config::Instance();
  // With no configuration object the progress display counts as enabled. The setting governs only
  // the window's bit; the code that queues the scene does not ask it.
  if (config == nullptr || config->progressBar) {
    // The lock covers the change of the bit and ends with this block, so the window list is not
    // held while the commands are submitted below.
    platform::RecursiveLock hold(engine->GetWindowLock());
    if (JEX_RenderWindow* window = engine->FindRenderWindow(hwnd)) {
      if (flag != 0) {
        window->flags.SetBits(bit);
      } else {
        window->flags.ClearBits(bit);
      }
    }
  }
  // Switching off is done with the bit alone; the scene is not unloaded here.
  if (flag == 0) return S_OK;
  // The indicator scene beside the program, by absolute path: "file://" and the folder's leading "/".
  const std::string url =
      "file://" + ModuleDirectory() + (downloading ? "/resource/downloading.jex" : "/resource/streaming.jex");
  // The window handle as decimal text makes the instance the window's own. Windows 100 and 200
  // share one scene id but load under the texts "100" and "200", so they get ids from different
  // texts.
  const std::string instanceText = std::to_string(hwnd);
  const uint32_t sceneId = Crc32OfString(url);
  // Made from the same text, station 0 and scene id that the load command below receives, because
  // the third command must name the instance that load makes. If one of these inputs changes, it
  // has to change in both places.
  const uint32_t instanceId = MakeInstanceId(instanceText, 0, sceneId);
  // The window's indicator pipe: the three run in this order, and neither wait for the engine's own pipe nor
  // hold it.
  const PipeKey indicator = PipeKey::Indicator(hwnd);
  // Station 0 is used for the import and the load alike. No refusal is asked for from the three
  // submissions, so the method answers S_OK once they have been handed over.
  SubmitImportCommand(Pipeline(), indicator, url, 0, hwnd, sceneId);
  SubmitLoadCommand(Pipeline(), indicator, 0, sceneId, instanceText);
  CommandArgs args;
  args.clientWindow = hwnd;
  args.instance = instanceId;
  args.text1 = kDefaultProgressDirector;
  args.text2 = kDefaultInOutDirector;
  // Only the downloading scene has a control for a number; the streaming scene gets an empty text
  // here, and SetStreamingScene has no such parameter at all.
  args.text3 = downloading ? kDefaultNumberControl : std::string();
  args.flag = true;
  SubmitCommand(Pipeline(), indicator, downloading ? JEX_COMMAND_SETDOWNLOADING_ID : JEX_COMMAND_SETSTREAMING_ID,
                args);
  return S_OK;
}

HRESULT JEXEngineServer::SetDownloadingScene(uint32_t hwnd, uint32_t pipe, uint32_t instanceId,
                                             platform::BSTR progress, platform::BSTR inOut, platform::BSTR number) {
  if (!TextsFit({{progress, kMaxNameText, "director name"},
                  {inOut, kMaxNameText, "director name"},
                  {number, kMaxNameText, "control name"}})) {
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) return S_FALSE;
  CommandArgs args;
  args.clientWindow = hwnd;
  args.instance = instanceId;
  // The texts have the same places as in SetDisplayIndicator: progress director, in/out director,
  // number control. Both methods send the same command type, so the layout must stay equal.
  args.text1 = Narrow(progress);
  args.text2 = Narrow(inOut);
  args.text3 = Narrow(number);
  // False marks a scene that the page supplies; SetDisplayIndicator sends true with its built-in
  // one.
  args.flag = false;
  // This goes to the client's pipe and not to the window's indicator pipe, so it lines up with the
  // page's own commands, such as the Load of this instance on the same pipe.
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SETDOWNLOADING_ID, args);
}

HRESULT JEXEngineServer::SetStreamingScene(uint32_t hwnd, uint32_t pipe, uint32_t instanceId,
                                           platform::BSTR progress, platform::BSTR inOut) {
  if (!TextsFit({{progress, kMaxNameText, "director name"}, {inOut, kMaxNameText, "director name"}})) {
    return S_FALSE;
  }
  if (ReadyEngine() == nullptr) return S_FALSE;
  CommandArgs args;
  args.clientWindow = hwnd;
  args.instance = instanceId;
  args.text1 = Narrow(progress);
  args.text2 = Narrow(inOut);
  args.flag = false;
  // `text3` stays unset, as the streaming scene shows no number.
  return QueueOnPipe(hwnd, pipe, JEX_COMMAND_SETSTREAMING_ID, args);
}

// ---- Variables ----

HRESULT JEXEngineServer::SetVariable(uint32_t hwnd, uint32_t pipe, uint32_t station, uint32_t channel,
                                     platform::BSTR name, platform::BSTR value) {
  if (!TextsFit({{name, kMaxNameText, "variable name"}, {value, kMaxValueText, "variable value"}})) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Another page's station has no channel for this caller: nothing is queued, as for a channel nobody shows.
  if (!CallerMayNameStation(station, false)) return S_OK;
  // The set runs later on the command thread, charged to the caller's page; a variable that its share on the
  // channel or the engine could not keep now is refused here, where the page still gets the answer.
  std::string nameText = Narrow(name);
  // The value is converted before the check below because its size is counted in the converted
  // text, the form that is also submitted.
  std::string valueText = Narrow(value);
  if (engine->VariableRefused(station, channel, nameText, valueText.size(), CurrentCaller().connection)) return S_FALSE;
  // This second refusal is a different one: the check above asks whether the variable could be
  // kept, this one whether the pipeline takes the command. Either gives the page S_FALSE.
  bool refused = false;
  SubmitSetVarCommand(Pipeline(), PipeKey::Client(hwnd, pipe), station, channel, nameText, valueText, &refused);
  return refused ? S_FALSE : S_OK;
}

HRESULT JEXEngineServer::GetVariable(uint32_t station, uint32_t channel, platform::BSTR name, platform::BSTR* value) {
  if (!TextFits(name, kMaxNameText, "variable name")) {
    // A refused name and an engine that is not ready answer through PutNoText, while a variable
    // that is merely not found gets an empty text with S_OK.
    PutNoText(value);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutNoText(value);
    return S_FALSE;
  }
  // Stays empty for a station the caller may not name, for an unknown channel and for an unknown
  // variable. All three answer S_OK, so a variable holding an empty text looks the same as one
  // that does not exist.
  std::string text;
  if (CallerMayNameStation(station)) {
    // The record is a plain pointer into the engine's data, so the value is copied into `text`
    // while the window lock is held, and the output is written after its release.
    platform::RecursiveLock hold(engine->GetWindowLock());
    if (ChannelRecord* record = engine->FindInstanceByStationAndChannel(station, channel)) {
      const auto found = record->variables.find(Narrow(name));
      if (found != record->variables.end()) text = found->second;
    }
  }
  PutText(value, text);
  return S_OK;
}

// ---- Events ----

// A client reads the texts of its own windows' events alone: another process may not take what a scene sends a page.
#define POMLY_MAILBOX_GETTER(method, row)                          \
  HRESULT JEXEngineServer::method(platform::BSTR* text) {          \
    JEX_Engine* engine = ReadyEngine();                            \
    if (engine == nullptr) {                                       \
      PutText(text, "");                                           \
      return S_FALSE;                                              \
    }                                                              \
    PutText(text, engine->TakeMailboxFront(row, CallerWindows())); \
    return S_OK;                                                   \
  }
// Each line expands to a whole method, and only the mailbox row differs. The engine is handed the
// windows the calling connection registered, so a change to who may read which event belongs in
// the macro and applies to all seven.
POMLY_MAILBOX_GETTER(GetLastVariableChanged, MAILBOX_VARCHANGE)
POMLY_MAILBOX_GETTER(GetJScriptNameCallByLua, MAILBOX_USERSCRIPT)
POMLY_MAILBOX_GETTER(GetLastError, MAILBOX_ERROR)
POMLY_MAILBOX_GETTER(GetLastServerCommand, MAILBOX_SERVERCOMMAND)
POMLY_MAILBOX_GETTER(GetLastPublish, MAILBOX_PUBLISH)
POMLY_MAILBOX_GETTER(GetLastDecoderMetadata, MAILBOX_DECODERMETADATA)
POMLY_MAILBOX_GETTER(GetLastTimelineTrigger, MAILBOX_TIMELINETRIGGER)
#undef POMLY_MAILBOX_GETTER

HRESULT JEXEngineServer::UnlockCallbackEvent(uint32_t hwnd) {
  // Concerns the one window named by the caller; UnlockVarChange, in contrast, acts on the engine
  // as a whole.
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  engine->UnlockCallbackEvent(hwnd);
  return S_OK;
}

// The window handle is ignored: the engine keeps one pending mark for variable changes here, and a
// call for any window clears it.
HRESULT JEXEngineServer::UnlockVarChange(uint32_t) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  engine->ClearVariableChangePending();
  return S_OK;
}

}  // namespace pomly::server
