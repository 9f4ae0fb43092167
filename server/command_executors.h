// The executors of the two command queues: what each queued command does when its turn comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/command_record.h"

class JEX_Engine;
class JEX_Image;
class JEX_IPlayableObject;
class JEXController;

namespace pomly::server {

// Whether the command's source may name the playable of `instance`: a page one it may name (see
// JEX_Engine::PageMayNamePlayable), a command server one loaded for its station; the console and the engine any.
// A command server's refusals are logged once per burst.
bool SourceMayNamePlayable(JEX_Engine& engine, const CommandRecord& record, uint32_t instance);

// Runs a command of the general queue (table by type); an unknown type is logged and dropped.
void ExecuteGeneralCommand(JEXController& controller, CommandRecord& record);
// Runs a command of the import queue: IMPORT, LOAD, LOAD_INSTANCE, LOADPLAYLIST, LOADIMAGE.
void ExecuteImportQueueCommand(JEXController& controller, CommandRecord& record);

// Results of the import-queue executors.
inline constexpr int32_t kResultDone = 1;
inline constexpr int32_t kResultFetchFailed = -401;      // the fetch failed, was cancelled or redirected too often
inline constexpr int32_t kResultEmptyPath = -305;        // the fetch named no local file
inline constexpr int32_t kResultBadExtension = -304;     // no extension, or not jex, jea or idx (error event 122)
inline constexpr int32_t kResultIndexLeft = -306;        // an index file where a scene or archive file was due
inline constexpr int32_t kResultIndexFailed = -301;      // index CRC, scene URL, or the fetch after the index failed
inline constexpr int32_t kResultImportIncomplete = -302; // the import did not finish, or the cache was full twice
inline constexpr int32_t kResultImportThrew = -303;
inline constexpr int32_t kResultNoPlaylist = -501;
inline constexpr int32_t kResultBadImage = -601;

// Fetches the URL and imports it: a scene ("jex"), an archive ("jea", cached but not registered) or an index
// ("idx": only the scene file's missing tokens are fetched, or nothing when all are cached).
int32_t ExecuteImportCommand(JEXController& controller, uint32_t station, uint32_t clientWindow,
                             const std::string& url, uint32_t externalId);
// The scene instance built from the cached scene (a new one, or the one of the id with its scene replaced).
std::shared_ptr<JEX_IPlayableObject> ExecuteLoadCommand(JEXController& controller, uint32_t station, uint32_t sceneId,
                                                        uint32_t instanceId);
// Fetches a playlist file, imports and loads each scene it declares (a failed scene is logged and skipped). On a
// fetch lane, a scene's download gives way to another process's page like an import's: the run ends unfinished
// (LaneYielded) with what it had done kept in `progress`, and the next run given the same `progress` goes on from
// that scene, its download started again. Without `progress` nothing can be kept: once its playlist is read, its
// downloads no longer give way.
int32_t ExecuteLoadPlaylistCommand(JEXController& controller, uint32_t station, uint32_t clientWindow,
                                   const std::string& url, uint32_t instanceId,
                                   std::shared_ptr<JEX_IPlayableObject>& playlist,
                                   std::shared_ptr<PlaylistProgress>* progress = nullptr);
// Fetches and decodes an image; its id is the CRC-32 of the name.
int32_t ExecuteLoadImageCommand(JEXController& controller, uint32_t station, uint32_t clientWindow,
                                const std::string& name, const std::string& url, std::shared_ptr<JEX_Image>& image);
// The file loader's progress callback (user words: station, client window).
void OnDownloadProgress(uint32_t station, uint32_t clientWindow, uint32_t done, uint32_t total, const char* text);

// A SETVAR list ("name$value$name$value..." with ":" standing for "$") set on (station, channel). A list beyond
// 4095 bytes is refused whole, a name or value beyond 2047 bytes decoded is skipped; both are logged as `type`. The
// variables are charged to `page` (0: the channel's page).
void ExecuteSetVarList(JEX_Engine& engine, uint32_t station, uint32_t channel, std::string_view list,
                       int32_t type = JEX_COMMAND_SETVAR, uint64_t page = 0);

}  // namespace pomly::server
