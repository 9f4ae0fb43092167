// Executors of the general queue, one table row per command type, and the variable and control lists.
#include "server/command_executors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "core/text_convert.h"
#include "engine/engine.h"
#include "platform/mutex.h"
#include "scene/playlist.h"
#include "scene/scene.h"
#include "scene/scene_instance.h"
#include "scene/work_deadline.h"
#include "server/command_builders.h"
#include "server/jex_controller.h"
#include "server/split_fields.h"

namespace pomly::server {

namespace {

// A slice of a command's walk over directors, and the break between two slices in which the lock is let go. The
// clock is looked at every few hundred steps, so a slice ends within about twice its length on a busy machine.
constexpr std::chrono::milliseconds kCommandWalkSlice{10};
constexpr std::chrono::milliseconds kCommandWalkBreak{1};

void LogRefused(int32_t type, const char* what, size_t length, size_t limit) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Command", 300, "%s refused: %s of %zu is longer than %zu", CommandDumpName(type).c_str(), what, length,
                limit);
  }
}

// "_" names the main directors, which the scene instance knows by the empty name.
std::string_view DirectorName(const CommandRecord& record) {
  return record.text1 == "_" ? std::string_view() : std::string_view(record.text1);
}

enum class Target { AtLayer, ById };

std::shared_ptr<JEX_IPlayableObject> FindTarget(JEX_Engine& engine, const CommandRecord& record, Target target) {
  return target == Target::AtLayer ? engine.FindInstanceAt(record.station, record.channel, record.layer)
                                   : engine.FindPlayable(record.instance);
}

// ---- Director commands on a scene instance ----

using SceneOp = void (*)(JEX_ISceneInstance&, const CommandRecord&);

void OpStart(JEX_ISceneInstance& s, const CommandRecord& r) { s.StartDirector(DirectorName(r)); }
void OpStop(JEX_ISceneInstance& s, const CommandRecord& r) { s.StopDirector(DirectorName(r)); }
void OpReset(JEX_ISceneInstance& s, const CommandRecord& r) { s.ResetDirector(DirectorName(r)); }
void OpContinue(JEX_ISceneInstance& s, const CommandRecord& r) { s.ContinueDirector(DirectorName(r)); }
void OpShow(JEX_ISceneInstance& s, const CommandRecord& r) { s.ShowDirector(DirectorName(r), r.time); }
void OpReverse(JEX_ISceneInstance& s, const CommandRecord& r) { s.ReverseDirector(DirectorName(r), r.flag); }
void OpShowTag(JEX_ISceneInstance& s, const CommandRecord& r) { s.ShowDirectorTag(DirectorName(r), r.text2); }
void OpPlayToTag(JEX_ISceneInstance& s, const CommandRecord& r) { s.PlayDirectorToTag(DirectorName(r), r.text2); }
void OpPlayToTime(JEX_ISceneInstance& s, const CommandRecord& r) { s.PlayDirectorToTime(DirectorName(r), r.time); }
void OpTagData(JEX_ISceneInstance& s, const CommandRecord& r) {
  s.SetDirectorTagData(DirectorName(r), r.text2, r.text3);
}

// Runs a command's walk over a playable's directors under the collection's lock, so that its changes land between
// two frame updates, in slices: a scene may list millions of channel references, and the frame, the pointer's picks
// and the scene scripts wait for that lock. Past each slice the lock goes to them and the walk goes on where it was.
// The playable's scenes are kept meanwhile: a load may replace an instance's scene between two slices, and the walk
// holds on to the directors of the one it began with.
template <typename Walk>
void WalkInSlices(JEX_Engine& engine, JEX_IPlayableObject& playable, Walk walk) {
  std::vector<std::shared_ptr<JEX_Scene>> kept;
  std::unique_lock<platform::RecursiveMutex> hold(engine.GetPlayables().GetLock());
  playable.CollectScenes(kept);
  const scene_work::SlicedWalk slices(kCommandWalkSlice, [&hold] {
    hold.unlock();
    std::this_thread::sleep_for(kCommandWalkBreak);
    hold.lock();
  });
  walk();
}

void RunSceneOp(JEX_Engine& engine, const CommandRecord& record, Target target, SceneOp op) {
  std::shared_ptr<JEX_IPlayableObject> playable = FindTarget(engine, record, target);
  if (!playable) return;
  std::shared_ptr<JEX_ISceneInstance> scene = QuerySceneInstance(playable);
  if (!scene) return;
  WalkInSlices(engine, *playable, [&] { op(*scene, record); });
}

// ---- Playable and playlist commands by id ----

using PlayableOp = void (*)(JEX_IPlayableObject&, const CommandRecord&);

void PloStart(JEX_IPlayableObject& p, const CommandRecord&) { p.Start(); }
void PloStop(JEX_IPlayableObject& p, const CommandRecord&) { p.Stop(); }
void PloContinue(JEX_IPlayableObject& p, const CommandRecord&) { p.Continue(); }
void PloReset(JEX_IPlayableObject& p, const CommandRecord&) { p.Reset(); }
void PloShow(JEX_IPlayableObject& p, const CommandRecord& r) { p.Show(r.time); }
void PloReverse(JEX_IPlayableObject& p, const CommandRecord& r) { p.SetReverse(r.flag); }

void RunPlayableOp(JEX_Engine& engine, const CommandRecord& record, PlayableOp op) {
  std::shared_ptr<JEX_IPlayableObject> playable = engine.FindPlayable(record.instance);
  if (!playable) return;
  WalkInSlices(engine, *playable, [&] { op(*playable, record); });
}

void RunPlaylistStep(JEX_Engine& engine, const CommandRecord& record, bool next) {
  std::shared_ptr<JEX_IPlayableObject> playable = engine.FindPlayable(record.instance);
  if (!playable) return;
  std::shared_ptr<JEX_IPlaylist> playlist = QueryPlaylist(playable);
  if (!playlist) return;
  WalkInSlices(engine, *playable, [&] {
    if (next) {
      playlist->Next(record.value);
    } else {
      playlist->Previous(record.value);
    }
  });
}

// ---- Control lists ----

void RunControlList(JEX_Engine& engine, const CommandRecord& record, Target target) {
  std::u16string wide = Utf8ToWide(record.text3);
  if (wide.size() > kMaxCommandListBytes) {
    LogRefused(record.type, "a control list", wide.size(), kMaxCommandListBytes);
    return;
  }
  for (const auto& [name, value] : ListPairsWide(wide)) {
    if (name.size() > kMaxDecodedCommandText || value.size() > kMaxDecodedCommandText) {
      LogRefused(record.type, "a control name or value", std::max(name.size(), value.size()),
                 kMaxDecodedCommandText);
      continue;
    }
    // Looked up per pair: an instance replaced in the layer meanwhile takes the later pairs.
    std::shared_ptr<JEX_IPlayableObject> playable = FindTarget(engine, record, target);
    if (!playable) continue;
    platform::RecursiveLock hold(engine.GetPlayables().GetLock());
    playable->SetControlChannelData(name, value);
  }
}

// ---- Posted texts ----

bool DecodePosted(const CommandRecord& record, std::string& decoded) {
  decoded = PercentDecode(record.text3);
  if (decoded.size() <= kMaxDecodedCommandText) return true;
  LogRefused(record.type, "a text", decoded.size(), kMaxDecodedCommandText);
  return false;
}

// ---- The table ----

using Executor = void (*)(JEXController&, JEX_Engine&, const CommandRecord&);

template <Target T, SceneOp Op>
void Director(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  RunSceneOp(engine, record, T, Op);
}

template <PlayableOp Op>
void Playable(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  RunPlayableOp(engine, record, Op);
}

template <Target T>
void ControlList(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  RunControlList(engine, record, T);
}

void Unload(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  engine.RemoveInstanceFromViewports(record.instance);
}

void TakeIn(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  engine.ExecuteTakeIn(record.instance, record.station, record.channel, record.layer);
}

void SetVar(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  // A page's set is charged to it; a command server's or the console's to the channel's page.
  ExecuteSetVarList(engine, record.station, record.channel, record.text3, record.type,
                    IsClientOwner(record.owner) ? record.owner : 0);
}

void SetDownloading(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  engine.SetDownloadingIndicatorForStation(record.station, record.instance, record.text1, record.text2, record.text3);
}

void SetDownloadingId(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  engine.SetDownloadingIndicator(record.clientWindow, record.instance, record.text1, record.text2, record.text3,
                                 record.flag == 1);
}

void SetStreaming(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  engine.SetStreamingIndicatorForStation(record.station, record.instance, record.text1, record.text2);
}

void SetStreamingId(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  engine.SetStreamingIndicator(record.clientWindow, record.instance, record.text1, record.text2, record.flag == 1);
}

void ServerCommand(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  std::string text;
  if (DecodePosted(record, text)) engine.PostServerCommand(record.station, record.channel, text);
}

void Publish(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  std::string text;
  if (DecodePosted(record, text)) engine.PostPublish(record.station, record.channel, record.layer, record.text1, text);
}

void PlaylistNext(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  RunPlaylistStep(engine, record, true);
}

void PlaylistPrevious(JEXController&, JEX_Engine& engine, const CommandRecord& record) {
  RunPlaylistStep(engine, record, false);
}

// A WAIT's effect is its pipe's state.
void Wait(JEXController&, JEX_Engine&, const CommandRecord&) {}

struct ExecutorRow {
  int32_t type;
  Executor run;
};

constexpr ExecutorRow kExecutors[] = {
    {JEX_COMMAND_UNLOAD, Unload},
    {JEX_COMMAND_TAKEIN, TakeIn},
    {JEX_COMMAND_START, Director<Target::AtLayer, OpStart>},
    {JEX_COMMAND_STOP, Director<Target::AtLayer, OpStop>},
    {JEX_COMMAND_RESET, Director<Target::AtLayer, OpReset>},
    {JEX_COMMAND_CONTINUE, Director<Target::AtLayer, OpContinue>},
    {JEX_COMMAND_SHOW, Director<Target::AtLayer, OpShow>},
    {JEX_COMMAND_SETREVERSE, Director<Target::AtLayer, OpReverse>},
    {JEX_COMMAND_START_ID, Director<Target::ById, OpStart>},
    {JEX_COMMAND_STOP_ID, Director<Target::ById, OpStop>},
    {JEX_COMMAND_RESET_ID, Director<Target::ById, OpReset>},
    {JEX_COMMAND_CONTINUE_ID, Director<Target::ById, OpContinue>},
    {JEX_COMMAND_SHOW_ID, Director<Target::ById, OpShow>},
    {JEX_COMMAND_SETREVERSE_ID, Director<Target::ById, OpReverse>},
    {JEX_COMMAND_SHOWTAG, Director<Target::AtLayer, OpShowTag>},
    {JEX_COMMAND_SHOWTAG_ID, Director<Target::ById, OpShowTag>},
    {JEX_COMMAND_PLAYTOTAG, Director<Target::AtLayer, OpPlayToTag>},
    {JEX_COMMAND_PLAYTOTAG_ID, Director<Target::ById, OpPlayToTag>},
    {JEX_COMMAND_PLAYTOTIME, Director<Target::AtLayer, OpPlayToTime>},
    {JEX_COMMAND_PLAYTOTIME_ID, Director<Target::ById, OpPlayToTime>},
    {JEX_COMMAND_SETTAGDATA, Director<Target::AtLayer, OpTagData>},
    {JEX_COMMAND_SETTAGDATA_ID, Director<Target::ById, OpTagData>},
    {JEX_COMMAND_SETVAR, SetVar},
    {JEX_COMMAND_SETCONTROL, ControlList<Target::AtLayer>},
    {JEX_COMMAND_SETCONTROL_ID, ControlList<Target::ById>},
    {JEX_COMMAND_SETDOWNLOADING, SetDownloading},
    {JEX_COMMAND_SETDOWNLOADING_ID, SetDownloadingId},
    {JEX_COMMAND_SETSTREAMING, SetStreaming},
    {JEX_COMMAND_SETSTREAMING_ID, SetStreamingId},
    {JEX_COMMAND_SETSRVCMD, ServerCommand},
    {JEX_COMMAND_PUBLISH, Publish},
    {JEX_COMMAND_PLO_START, Playable<PloStart>},
    {JEX_COMMAND_PLO_STOP, Playable<PloStop>},
    {JEX_COMMAND_PLO_CONTINUE, Playable<PloContinue>},
    {JEX_COMMAND_PLO_RESET, Playable<PloReset>},
    {JEX_COMMAND_PLO_SHOW, Playable<PloShow>},
    {JEX_COMMAND_PLO_SETREVERSE, Playable<PloReverse>},
    {JEX_COMMAND_PLAYLIST_NEXT, PlaylistNext},
    {JEX_COMMAND_PLAYLIST_PREVIOUS, PlaylistPrevious},
    {JEX_COMMAND_WAIT, Wait},
};

// The types that name a playable by its id.
bool NamesPlayable(const CommandRecord& record) {
  switch (record.type) {
    case JEX_COMMAND_TAKEIN:
      return record.instance != 0;  // 0 takes the layer's instance out
    case JEX_COMMAND_UNLOAD:
    case JEX_COMMAND_START_ID:
    case JEX_COMMAND_STOP_ID:
    case JEX_COMMAND_RESET_ID:
    case JEX_COMMAND_CONTINUE_ID:
    case JEX_COMMAND_SHOW_ID:
    case JEX_COMMAND_SETREVERSE_ID:
    case JEX_COMMAND_SHOWTAG_ID:
    case JEX_COMMAND_PLAYTOTAG_ID:
    case JEX_COMMAND_PLAYTOTIME_ID:
    case JEX_COMMAND_SETTAGDATA_ID:
    case JEX_COMMAND_SETCONTROL_ID:
    case JEX_COMMAND_SETDOWNLOADING:
    case JEX_COMMAND_SETDOWNLOADING_ID:
    case JEX_COMMAND_SETSTREAMING:
    case JEX_COMMAND_SETSTREAMING_ID:
    case JEX_COMMAND_PLO_START:
    case JEX_COMMAND_PLO_STOP:
    case JEX_COMMAND_PLO_CONTINUE:
    case JEX_COMMAND_PLO_RESET:
    case JEX_COMMAND_PLO_SHOW:
    case JEX_COMMAND_PLO_SETREVERSE:
    case JEX_COMMAND_PLAYLIST_NEXT:
    case JEX_COMMAND_PLAYLIST_PREVIOUS:
      return true;
    default:
      return false;
  }
}

// Command server commands refused for naming another station's playable since the last one that named its own:
// the first of such a burst, and its end with the count, are logged.
std::atomic<uint32_t> g_refusedStationCommands{0};

}  // namespace

bool SourceMayNamePlayable(JEX_Engine& engine, const CommandRecord& record, uint32_t instance) {
  if (IsClientOwner(record.owner)) return engine.PageMayNamePlayable(record.owner, instance);
  if (!IsServerLines(record.owner)) return true;
  const uint32_t station = StationOfLines(record.owner);
  JEX_Logger* logger = JEX_Logger::Instance();
  if (engine.StationMayNamePlayable(station, instance)) {
    if (g_refusedStationCommands.load(std::memory_order_relaxed) != 0) {
      const uint32_t refused = g_refusedStationCommands.exchange(0);
      if (refused != 0 && logger != nullptr) {
        logger->Log("Command", 300, "Command servers name their own stations' playables again; %u commands were "
                    "refused", refused);
      }
    }
    return true;
  }
  if (g_refusedStationCommands.fetch_add(1) == 0 && logger != nullptr) {
    logger->Log("Command", 300, "%s of the command server of station %u refused: playable %u is not its station's; "
                "its commands act on its own station's playables alone", CommandDumpName(record.type).c_str(),
                station, instance);
  }
  return false;
}

void ExecuteGeneralCommand(JEXController& controller, CommandRecord& record) {
  JEX_Engine* engine = controller.Engine();
  if (engine == nullptr) return;
  // A page's or a command server's command acts on the playables it may name alone: another's finds nothing, as
  // an id that names no playable does (a take-in of it still ends its wait).
  if (NamesPlayable(record) && !SourceMayNamePlayable(*engine, record, record.instance)) {
    if (record.type == JEX_COMMAND_TAKEIN) engine->NoteTakeInDone(record.instance);
    return;
  }
  for (const ExecutorRow& row : kExecutors) {
    if (row.type == record.type) {
      row.run(controller, *engine, record);
      return;
    }
  }
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    logger->Log("Command", 303, "No executor for %s", CommandDumpName(record.type).c_str());
  }
}

void ExecuteSetVarList(JEX_Engine& engine, uint32_t station, uint32_t channel, std::string_view list, int32_t type,
                       uint64_t page) {
  if (list.size() > kMaxCommandListBytes) {
    LogRefused(type, "a variable list", list.size(), kMaxCommandListBytes);
    return;
  }
  for (const auto& [name, value] : ListPairs(list)) {
    if (name.size() > kMaxDecodedCommandText || value.size() > kMaxDecodedCommandText) {
      LogRefused(type, "a variable name or value", std::max(name.size(), value.size()), kMaxDecodedCommandText);
      continue;
    }
    engine.SetVariable(station, channel, name, value, page);
  }
}

}  // namespace pomly::server
