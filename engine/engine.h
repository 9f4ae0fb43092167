// JEX_Engine: the one engine of the process, its render windows, playables, mailboxes and frame loop.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error_event_sink.h"
#include "engine/engine_platform.h"
#include "engine/mailbox.h"
#include "engine/pointer_thread.h"
#include "engine/script_engine.h"
#include "engine/script_runner.h"
#include "engine/stations.h"
#include "interfaces/decoder_plugin.h"
#include "interfaces/engine_messages.h"
#include "loader/cache_store.h"
#include "media/media_host.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "render/api/factory.h"
#include "render/api/render_host.h"
#include "render/api/render_window.h"
#include "scene/engine_services.h"
#include "scene/playable_map.h"
#include "scene/playlist_host.h"
#include "scene/timeline_events.h"

class CacheManager;
class EngineScriptHost;
class JEX_Base;
class FontCache;
class GlyphRasterBuffer;
class JEX_ChunkReader;
class JEX_Config;
class JEX_IMediaEngine;
class JEX_IRenderEngine;
class JEX_JEXCollectorController;
class JEX_Logger;
class JexObjectManager;

// What the engine is built with. Every member has a default that the program uses; tests replace them.
struct JEX_EngineOptions {
  // Null: the platform's clock and windows.
  JEX_IEngineClock* clock = nullptr;
  JEX_IWindowSystem* windows = nullptr;
  // Makes the graphics factory when the graphics start; empty: a factory whose renderer draws nothing and whose
  // media engine plays nothing.
  std::function<std::unique_ptr<JEX_IFactory>()> makeFactory;
  // The cache store's sizes (tests keep them small).
  CacheStoreLimits cacheLimits;
};

// Log callback of the engine's Log (category, text).
using JEX_LogCallback = void (*)(const char* category, const char* text);

// Most render windows' viewports drawn per frame.
inline constexpr size_t kMaxDrawnViewports = 256;
// Client window sizes are kept in 16 bits; larger or empty sizes are clamped into this range.
inline constexpr int64_t kMaxWindowSide = 16384;
// The pixels one client window is drawn at, in any shape: 3840 x 2160, a page shown full screen on a 4K screen,
// fits. Each pixel costs the drawing target some 50 bytes (multisampled colour and depth, the resolved picture,
// its copies and the window's surface), and a window is drawn whole in every frame.
inline constexpr uint64_t kMaxWindowPixels = 8388608;
// What a window costs whatever its size (its render window and viewports, its child window and surface, its
// drawing target's buffers and framebuffer), counted as pixels of drawing target: all windows draw through one
// context, so this part is small, yet thousands of tiny windows must not pass the bound of memory unseen.
inline constexpr uint64_t kWindowFixedPixels = 2048;
// What a window of that many pixels counts for in the bound of all windows.
inline constexpr uint64_t WindowCost(uint64_t pixels) { return pixels + kWindowFixedPixels; }
// The cost of all client windows together, in pixels: a memory bound, every window counted at its pixels and its
// fixed part. Past three quarters of it the connection whose windows cost the most is refused first, so what is
// left goes to the others.
inline constexpr uint64_t kMaxAllWindowPixels = 8 * kMaxWindowPixels;
// What a connection's windows are served up to past that bound, whatever its part of it: a page of 1920 x 1080.
inline constexpr uint64_t kWindowPixelsFloor = WindowCost(1920 * 1080);

// Scales the size down to at most `bound` pixels (at least one), its shape kept.
void FitToPixelBound(uint16_t& w, uint16_t& h, uint64_t bound = kMaxWindowPixels);

// Lock order (engine/README.md): load lock, window lock, station-map lock, the playable collection's lock, media
// lock, a window's viewport lock, its indicator lock. The external-image lock, the mailbox rows, EventPostLock
// and the small bookkeeping locks are leaves.
class JEX_Engine final : public JEX_IEngineInterface,
                         public JEX_IEngineServices,
                         public JEX_IErrorEventSink,
                         public JEX_IPlaylistHost,
                         public JEX_ITimelineEventSink,
                         public JEX_IRenderHost,
                         public JEX_IMediaHost {
 public:
  // Makes the data directory current, creates the engine-wide services and becomes the process's engine.
  explicit JEX_Engine(JEX_EngineOptions options = {});
  ~JEX_Engine() override;
  JEX_Engine(const JEX_Engine&) = delete;
  JEX_Engine& operator=(const JEX_Engine&) = delete;

  // The process's engine, or null when there is none: callbacks that arrive before start-up or after shut-down
  // find nothing instead of building a second engine.
  static JEX_Engine* GetInstance();

  // ---- Life cycle (engine thread) ----
  void StartGraphics();
  // Stops the event thread, joins the video-commit thread, destroys every window still listed or pending,
  // releases every playable's graphics and media, and destroys the renderer, the media engine and the factory.
  void Shutdown();

  // ---- JEX_IEngineInterface ----
  // The source is taken as a station id when no client window is given.
  void ShowStreamingIndicator(int32_t state, void* source, uint32_t clientWindow) override;
  // Hands (category, text) to the log callback; null texts count as empty and the text is never a format.
  void Log(const char* category, const char* text) override;
  void SetLogCallback(JEX_LogCallback callback) { m_logCallback.store(callback); }

  // ---- Frame loop (engine thread) ----
  void Tick();
  // Takes the frame's time into what each playable on screen is owed and picks the playable the scene limit
  // unloads; the playables are advanced as the windows showing them are drawn (RenderWindows), then the rest of
  // them and what they asked of the engine (FinishPlayables).
  void UpdatePlayables();
  void RenderWindows();
  void FinishPlayables();
  void DrawRenderWindow(JEX_RenderWindow& window);
  // Frame loop, under the window lock: the window's viewports to draw, copied, and what the drawing wrote into the
  // copies back into the viewports still there.
  void CopyDrawList(JEX_RenderWindow& window);
  void WriteBackDrawList(JEX_RenderWindow& window);
  void PostFrame();

  // ---- Render windows ----
  // Sizes are clamped to 1..16384.
  JEX_RenderWindow* CreateRenderWindow(uint32_t clientWindow, uint32_t childWindow, int64_t width, int64_t height,
                                       uint32_t mode, bool snapshot);
  bool AddRenderWindow(JEX_RenderWindow* window);
  // The returned window may be destroyed by the engine thread once the window lock is released: callers off the
  // engine thread hold GetWindowLock() for as long as they use it. A removed window is not found.
  JEX_RenderWindow* FindRenderWindow(uint32_t clientWindow);
  JEX_RenderWindow* FindRenderWindowByChild(uint32_t childWindow);
  // Takes the first window of the handle out of the list and every table that finds it (stations, channels,
  // messages, the pointer), its child window going at once, and returns: the frame loop releases its drawing
  // resources and frees it in its next frame (the shut-down, once the loop has stopped). Nobody waits for a frame.
  // Never on the engine thread.
  void RemoveRenderWindow(uint32_t clientWindow);
  // The same for the windows of clients that have gone, each handle taking the first window of it still listed.
  void DropRenderWindows(const std::vector<uint32_t>& clientWindows);
  // Engine thread, for a window removed from the list: releases its drawing resources and frees it. The caller then
  // runs the playable and media passes (RefreshAfterWindowsDestroyed), once for all the windows it destroyed.
  void DestroyRenderWindow(JEX_RenderWindow* window);
  // Windows removed whose drawing resources the frame loop has not released yet.
  size_t RemovedWindowCount();
  // A size past kMaxWindowPixels is scaled down to it (its shape kept). False, the window keeping its size, when
  // the pixels it would grow by are refused (see WindowPixelsRefusal); true otherwise, also for an absent window.
  bool ResizeRenderWindow(uint32_t clientWindow, int64_t width, int64_t height);
  // Why the client connection `page` may not hold a window of `pixels` more (in place of `replacing`, one of its
  // windows, when given): empty when it may. Every window counts at its cost (WindowCost: its pixels and its fixed
  // part). Removed windows count until the frame loop has released them; snapshot windows have their own bound and
  // do not count.
  // Past the bound of all windows, a connection that would hold no more than its part of it (the bound divided
  // among the connections holding windows) is still served: the windows of the connections holding the most past
  // their parts are drawn smaller, their shapes kept, to make the room (each logged). When even those cannot make
  // room for a connection served up to a full-HD window, the biggest holders and the asking connection are drawn
  // alike at the most the bound holds for each: `granted` gets the pixels the asking window is drawn at then,
  // fewer than `pixels` (it is `pixels` otherwise); without `granted` that is refused.
  std::string WindowPixelsRefusal(uint64_t page, uint64_t pixels, const JEX_RenderWindow* replacing = nullptr,
                                  uint64_t* granted = nullptr);
  void SetWindowColor(uint8_t red, uint8_t green, uint8_t blue, uint32_t clientWindow);
  void SetPerformanceMeterSize(uint32_t clientWindow, uint32_t flag);
  size_t RenderWindowCount();

  // ---- Viewports and stations ----
  // Once per window: `count` (at most 256) viewports with ids and z 0..count-1, the window's size.
  bool CreateViewports(uint32_t clientWindow, uint32_t count);
  JEX_Viewport* FindViewport(uint32_t clientWindow, uint32_t viewportId);
  // Rebuilds the station map and the station and channel records from the viewports; the registrations to make
  // and to drop are appended to `changes` when it is given.
  bool CommitViewportChanges(std::vector<ChannelChange>* changes);
  // The caller holds the window lock for as long as it uses the answer.
  std::map<std::u16string, std::u16string>* FindUserProfile(uint32_t stationId);
  // The station's record, whose profile is written through it. The caller holds the window lock likewise.
  StationRecord* FindStationRecord(uint32_t stationId);
  ChannelRecord* FindInstanceByStationAndChannel(uint32_t stationId, uint32_t channelId);
  // The channels the engine keeps for the station (those its viewports show), in the order they came.
  std::vector<uint32_t> ChannelsOfStation(uint32_t stationId);
  bool RemoveViewportFromStations(const JEX_Viewport* viewport);
  // The windows listed for the station (copied under the station-map lock).
  std::vector<JEX_RenderWindow*> WindowsOfStation(uint32_t stationId);
  // Whether a viewport of a window that the client connection `page` bound is set to the station.
  bool PageShowsStation(uint64_t page, uint32_t stationId);
  // Whether a viewport of the client window's render window is set to the station.
  bool WindowShowsStation(uint32_t clientWindow, uint32_t stationId);
  // The stations whose records are used by more than the client connection `page`: a viewport of a window that
  // another page bound, or the engine itself, is set to it, or its record (channels, profile) is kept while no
  // viewport of `page` is set to it. One pass over the viewports, whatever number of ids the caller asks about.
  std::unordered_set<uint32_t> StationsUsedBeyondPage(uint64_t page);
  // The viewports set to the station in windows that pages other than `pages` bound are set to none and leave the
  // station's records (the engine's own windows keep theirs); how many were.
  size_t LeaveStationToPages(uint32_t stationId, const std::vector<uint64_t>& pages);

  // ---- Playables ----
  int32_t AddPlayable(std::shared_ptr<JEX_IPlayableObject> playable);
  std::shared_ptr<JEX_IPlayableObject> FindPlayable(uint32_t instanceId);
  void RefreshPlayableStates();
  // The caller holds the window lock.
  bool IsInstanceOnScreen(const std::shared_ptr<JEX_IPlayableObject>& playable);
  void ReleaseNodeGraphics(const std::shared_ptr<JEX_Base>& node);
  // A take-in of the instance was queued (resp. has run or was dropped): until then the scene limit never unloads
  // it.
  void NoteTakeInQueued(uint32_t instanceId);
  void NoteTakeInDone(uint32_t instanceId);
  // Whether the client connection `page` may name the playable by its id: a load of the page made or reloaded
  // it, or a layer of a window the page bound shows it. An id no playable has is nobody's.
  bool PageMayNamePlayable(uint64_t page, uint32_t instanceId);
  // Whether the command server of the station may name the playable by its id: a load made or reloaded it for that
  // station. An id no playable has is no station's.
  bool StationMayNamePlayable(uint32_t stationId, uint32_t instanceId);
  // The playlists' viewport requests, delivered after each frame's walk.
  const std::shared_ptr<JEX_PlaylistRequestQueue>& PlaylistRequests() const { return m_playlistRequests; }

  // Filled by the media and interactivity work of the engine operations; called here at their places.
  void RefreshInteractivityFlags();
  // The windows' interactive bytes and their viewports' interactive flags from what the layers show now, without
  // the media passes.
  void RecomputeInteractiveWindows();
  void CloseUnusedMediaItems();
  void ResumeShownVideoInputs();
  void PauseHiddenMedia();
  void ReleaseInstanceResources(const std::shared_ptr<JEX_Scene>& scene);
  MediaItem* FindMediaItemById(uint32_t id);

  // ---- External images ----
  int32_t AddExternalImage(const std::string& name, uint32_t id, std::shared_ptr<JEX_Image> image);
  // Decodes a fetched image file; empty when it cannot be read or decoded.
  std::shared_ptr<JEX_Image> LoadExternalImage(const std::string& path);

  // ---- Scene instances and take-in (command and importer threads) ----
  // Builds the scene and swaps it into the playable of the id, or makes a new scene instance (not yet added). The
  // load builds what its loader's waiting import registered, or nothing when another import changed that since, and
  // takes one of its loader's imports of the scene (JexObjectManager::TakeImport); `loader` is the client whose
  // command it runs (0 the engine's own).
  std::shared_ptr<JEX_IPlayableObject> LoadSceneInstance(uint32_t stationId, uint32_t externalId,
                                                         uint32_t instanceId, uint64_t loadTick, uint64_t loader = 0);
  std::shared_ptr<JEX_IPlayableObject> CreatePlaylist(const std::string& path, uint32_t instanceId,
                                                      uint64_t loadTick);
  // The layer's instance in the first viewport of (station, channel); empty for a layer above 2.
  std::shared_ptr<JEX_IPlayableObject> FindInstanceAt(uint32_t stationId, uint32_t channelId, uint32_t layer);
  // Instance 0 takes the layer out; an unknown instance is logged and refused.
  bool ExecuteTakeIn(uint32_t instanceId, uint32_t stationId, uint32_t channelId, uint32_t layer);
  bool TakeIn(uint32_t stationId, uint32_t channelId, uint32_t layer,
              const std::shared_ptr<JEX_IPlayableObject>& playable);
  bool TakeOut(uint32_t stationId, uint32_t channelId, uint32_t layer);
  // Marks the instance for unload and empties every layer that shows it (indicator viewports excepted).
  void RemoveInstanceFromViewports(uint32_t instanceId);
  std::u16string GetControlChannelData(uint32_t instanceId, const std::u16string& key);
  std::u16string GetControlChannelNameList(uint32_t instanceId);

  // ---- Viewport fields (client calls) ----
  // Sizes above 65535 are stored as 65535.
  bool SetViewportPositionAndSize(uint32_t clientWindow, uint32_t viewportId, int32_t x, int32_t y, int64_t width,
                                  int64_t height);
  // Clamped to the window's nominal size.
  bool SetViewportWidth(uint32_t clientWindow, uint32_t viewportId, uint32_t width);
  bool SetViewportHeight(uint32_t clientWindow, uint32_t viewportId, uint32_t height);
  // Re-sorts the window's viewports by z (stable); NaN is refused.
  bool SetViewportZIndex(uint32_t clientWindow, uint32_t viewportId, float z);
  bool SetViewportCameraId(uint32_t clientWindow, int32_t value, uint32_t viewportId, uint32_t layer);
  // Levels are clamped to -10000..0.
  bool SetViewportAudioLevel(uint32_t slot, int32_t level, uint32_t clientWindow, uint32_t viewportId);
  bool SetViewportActive(uint32_t clientWindow, uint32_t viewportId, bool active);
  bool SetViewportRemoveBackground(uint32_t clientWindow, uint32_t viewportId, bool flag);
  bool SetViewportAutoRemoveOverlayBackground(uint32_t clientWindow, uint32_t viewportId, bool flag);
  // Writes each output that is given.
  bool GetViewportRect(uint32_t clientWindow, uint32_t viewportId, int32_t* top, int32_t* left, uint32_t* width,
                       uint32_t* height);
  // The bound, active viewport with the largest z containing the point (edges included); -1 for none.
  int64_t GetViewportIdAt(uint32_t clientWindow, int32_t x, int32_t y);

  // ---- Videos by clip name ----
  bool PlayVideo(const std::string& clipName);
  bool PauseVideo(const std::string& clipName);
  bool SeekVideo(const std::string& clipName, int32_t milliseconds);
  bool IsVideoPlaying(const std::string& clipName);
  // Milliseconds; -1 without an item or clip.
  int64_t GetVideoDuration(const std::string& clipName);
  int64_t GetVideoPosition(const std::string& clipName);
  // The answer of the decoder behind the viewport's video slot; "novideo" without one.
  std::u16string VideoDecoderCommand(uint32_t clientWindow, uint32_t slot, uint32_t viewportId,
                                     const std::u16string& command);
  // Whether a viewport (an active one when asked) names the item in a video slot (when asked) or shows a scene
  // that plays it. Takes the window, collection and media locks: a caller holding the media lock holds the two
  // before it as well.
  bool IsMediaItemShown(MediaItem* item, bool checkSlots, bool activeOnly);

  // ---- Indicators and pending imports ----
  void SetDownloadingIndicator(uint32_t clientWindow, uint32_t instanceId, const std::string& progress,
                               const std::string& inOut, const std::string& number, bool builtIn);
  void SetStreamingIndicator(uint32_t clientWindow, uint32_t instanceId, const std::string& progress,
                             const std::string& inOut, bool builtIn);
  void SetDownloadingIndicatorForStation(uint32_t stationId, uint32_t instanceId, const std::string& progress,
                                         const std::string& inOut, const std::string& number);
  void SetStreamingIndicatorForStation(uint32_t stationId, uint32_t instanceId, const std::string& progress,
                                       const std::string& inOut);
  // Window 0 counts the import for every window of the station. Counts never fall below 0.
  void RegisterPendingImport(uint32_t stationId, uint32_t clientWindow);
  void UnregisterPendingImport(uint32_t stationId, uint32_t clientWindow);
  uint32_t GetPendingImportCount(uint32_t clientWindow);
  // Download progress of an import: state 1 runs (done 0 starts it), any other state ends it.
  void UpdateLoadingDisplay(uint32_t clientWindow, uint32_t stationId, int32_t state, int64_t done, int64_t total);

  // ---- Pass-through ----
  // The back-end's snapshot; false unless it answers 1.
  bool TakeSnapshot(uint32_t clientWindow, uint32_t viewportId, const std::u16string& path);
  // Queued to the collector, which the first message starts; never waits for the network. The sender is the page
  // (its connection, or the page of the event whose script sends): its share of the collector's queue holds the
  // message. A message refused for the collector's bounds is told as a status event to the sender's client windows
  // only (the windows showing the scene whose script sent it, or the page's own), each once per burst of the
  // sender's refusals; the outcomes of its jobs are told to those windows alone too. `process` is the sender's client
  // process (0 when not known), whose senders share their turns with the collector's workers.
  void SendCollectorMessage(const std::string& urls, const std::string& message,
                            const std::vector<uint32_t>& senderWindows, uint64_t sender, uint64_t process = 0);

  // ---- Command queues ----
  // The command controller's queue sizes; the controller installs them and removes them (null) before it goes.
  using QueueSizeReader = std::function<size_t()>;
  void SetCommandQueueReaders(QueueSizeReader importQueue, QueueSizeReader generalQueue);
  // Wait while the queue is not empty, polling every millisecond, for at most `seconds` (negative: until it is
  // empty). True when it was found empty; a queue without a controller counts as empty.
  bool WaitForImportQueue(float seconds);
  bool WaitForGeneralQueue(float seconds);

  // ---- Events ----
  // The set is charged to `page` (a client connection; 0: the channel's page, for scripts and command servers).
  void SetVariable(uint32_t stationId, uint32_t channelId, const std::string& name, const std::string& value,
                   uint64_t page = 0);
  // Whether `page`'s set of the channel's variable would be refused now (its share on the channel or the engine's
  // bound of kept variables), logged once per burst; a channel no viewport shows refuses nothing (its set stores
  // nothing).
  bool VariableRefused(uint32_t stationId, uint32_t channelId, const std::string& name, size_t valueBytes,
                       uint64_t page = 0);
  // The page (client connection) went: what it set on channels counts for the pages gone (see ChannelRecord), whose
  // oldest past their share go, one log line for them; the answer counts them.
  size_t VariablesPageGone(uint64_t page);
  void PostServerCommand(uint32_t stationId, uint32_t channelId, const std::string& command);
  void PostPublish(uint32_t stationId, uint32_t channelId, uint32_t layer, const std::string& url,
                   const std::string& param);
  // A message a scene's script forwards carries the name of the object picked (see GetPickedObjectName).
  void PostMouseMessage(uint32_t clientWindow, uint32_t message, const std::string* pickedName = nullptr);
  // With the key state and packed position given rather than the window's current ones.
  void PostMouseMessage(uint32_t clientWindow, uint32_t message, uint32_t keyState, uint32_t lParam,
                        const std::string* pickedName = nullptr);
  void PostUserScript(uint32_t clientWindow, const std::string& function, const std::string& parameter,
                      const std::string* pickedName = nullptr);
  // Decoder metadata for the item whose decoder has the id; null data posts nothing. Decoder threads call it
  // holding the item's pool lock, so it waits for no engine lock: the text is posted by the engine thread after
  // its next walk.
  void PostDecoderMetadata(uint32_t mediaItemId, const char* data) override;
  JEX_IEngineInterface* GetEngineInterface() override { return this; }
  // The post for the clip a media item plays: each window's first viewport naming the clip in a video slot.
  void PostDecoderMetadataForClip(const std::string& clipName, const std::string& data);
  void PostToAllWindows(uint32_t message, uint32_t wParam);
  void PostErrorEvent(uint32_t message, int32_t code, const std::string& text);
  // A station's connect or disconnect (wParam: the station) for its windows alone: those whose viewports show it
  // and those of the pages logged in to it. A window hears each kind of a station's event at most once a second:
  // a command server that keeps dropping its connection is one page's noise, not a flood.
  void PostToStationWindows(uint32_t message, uint32_t station);
  // The pages (client connections) logged in to each station; the engine server replaces it whenever it changes.
  void SetStationLogins(std::map<uint32_t, std::set<uint64_t>> pagesByStation);
  // How long a window's station event of one kind holds back the next (a second unless a test sets it).
  void SetStationEventInterval(std::chrono::steady_clock::duration interval);
  // JEX_IErrorEventSink: an error of a station's client, for the station's windows alone (as above).
  void PostStationErrorEvent(uint32_t station, uint32_t code, const std::string& detail) override;
  // JEX_IErrorEventSink: errors and status changes of the loader and the network clients.
  void PostErrorEvent(uint32_t code, const std::string& detail) override;
  void PostStatusEvent(uint32_t code, const std::string& text) override;
  // A status event for the listed client windows alone (those that are render windows).
  void PostStatusEventTo(const std::vector<uint32_t>& clientWindows, uint32_t code, const std::string& text) override;
  // Hands the request to the tray icon's owner, once one is installed.
  void RestoreTrayIcon() override;
  void SetTrayIconRestorer(std::function<void()> restorer);
  // JEX_ITimelineEventSink; the engine thread delivers the frame's triggers after the walk.
  void PostTimelineTrigger(const std::shared_ptr<JEX_Scene>& scene, const std::string& director,
                           const std::string& tag, const std::string& data) override;
  // The row's front text (empty when the row is empty), its removal and its size.
  std::string GetMailboxFront(uint32_t row) const;
  void PopMailbox(uint32_t row);
  size_t MailboxSize(uint32_t row) const;
  // The row's oldest text for one of the client windows taken off in one step (empty when the row holds none of
  // theirs): what a client's pull answers, with the windows the client registered.
  std::string TakeMailboxFront(uint32_t row, const std::vector<uint32_t>& clientWindows);
  // The name of the object picked that the client window's message waiting for its acknowledgement carries; empty
  // when it carries none or none waits. Each window reads its own: a message's name goes with its acknowledgement.
  std::string GetPickedObjectName(uint32_t clientWindow) const;
  // The client window acknowledged its last queued message: its next may go; the picked name is dropped.
  void UnlockCallbackEvent(uint32_t clientWindow);
  // Whether a queued message waits for its acknowledgement: of any window, or of the one given.
  bool CallbackEventPending() const;
  bool CallbackEventPending(uint32_t clientWindow) const;
  // Lets the window's next queued message go without an acknowledgement of its last.
  void ClearCallbackEventPending(uint32_t clientWindow);
  void ClearVariableChangePending() { m_variableChangePending.store(false); }
  size_t QueuedMessageCount() const { return m_messageQueue.Size(); }

  // ---- JEX_IPlaylistHost ----
  bool SetViewportVideoInput(uint32_t slot, uint32_t clientWindow, uint32_t viewportId,
                             const std::string& source) override;
  bool CommitVideoInputs(uint32_t clientWindow) override;
  // Starts CommitVideoInputs for the client window on the video-commit thread; false while one still runs.
  bool StartVideoCommit(uint32_t clientWindow);

  // ---- JEX_IEngineServices, JEX_IRenderHost ----
  JEX_IMediaEngine* GetMediaEngine() override { return m_mediaEngine.get(); }
  JEX_PlayableMap& GetPlayables() override { return m_playables; }
  MediaItem* FindMediaItemByName(const std::string& clipPath) override;
  bool VisitMediaItemScene(MediaItem* item, const std::shared_ptr<JEX_Scene>& scene) override;
  std::shared_ptr<JEX_Image> FindExternalImage(const std::string& name, uint32_t& id) override;
  float GetFrameDelta() const override { return m_frameDelta.load(); }

  // ---- Scene scripts ----
  // The script thread that runs every scene script; null once the engine is destroyed.
  ScriptRunner* GetScriptRunner() { return m_scripts.get(); }
  // (client window, station, channel) of every layer of every viewport that shows the playable; takes the window
  // lock and each window's viewport lock.
  std::vector<JEX_IScriptHost::Layer> LayersShowing(const std::shared_ptr<JEX_IPlayableObject>& playable);

  // ---- Mouse input and picking ----
  // Picks at the window's stored mouse position, updates its pick state and answers the picked object's name
  // (empty for none). The viewports under the mouse are gathered under the window and viewport locks, the ray
  // tests run under the playable collection's lock alone, and the result goes into the pick state under the window
  // lock and the pick lock. Call it holding no engine lock: it waits for a scene being drawn.
  std::string PickAt(uint32_t clientWindow);
  // The same for the render window `windowId` only (0: whichever the handle names), with `after` run on the pick
  // state the pick left, under the same hold of the window and pick locks (nothing when the window went). With
  // `moveTo` the pick is made there, and the window's position and key state become it as the pick state changes:
  // nobody sees the new position with the old pick.
  struct PickPosition {
    int16_t x = 0;
    int16_t y = 0;
    uint32_t keyState = 0;
  };
  using PickStateBody = std::function<void(JEX_RenderWindow&, JEX_PickState&)>;
  std::string PickAt(uint32_t clientWindow, uint32_t windowId, const PickStateBody& after,
                     const PickPosition* moveTo = nullptr);
  // Hands a pointer event of an interactive window to the pointer thread and returns at once; false when it was
  // dropped (see PointerThread). `page` is the event's page (ScriptPageOf), `client` its process
  // (ScriptClientOf): the pointer thread takes turns between processes first, then between the pages of each.
  bool QueuePointerEvent(uint64_t client, uint64_t page, const JEX_PointerEvent& event);
  // The handlers, on the pointer thread, one event at a time: they work on the event's render window, pick, and
  // hand the scripts they pick to the script thread, with every engine lock released, and never wait for them.
  void HandlePointerEvent(const JEX_PointerEvent& event);
  void OnLeftButtonDown(const JEX_PointerEvent& event);
  void OnLeftButtonUp(const JEX_PointerEvent& event);
  void OnRightButtonDown(const JEX_PointerEvent& event);
  void OnRightButtonUp(const JEX_PointerEvent& event);
  void OnMouseMove(const JEX_PointerEvent& event);
  // For tests: waits until no pointer event waits or runs, for at most `limit`; true when that came.
  bool WaitForPointerEvents(std::chrono::milliseconds limit);
  JEX_IWindowSystem& WindowSystem() { return *m_windows; }

  // ---- State ----
  std::string DumpState();
  // The pending-import count the downloading indicator showed last, in decimal.
  std::u16string PendingImportCountText() const;
  uint32_t GetFramesPerSecond() const { return m_framesPerSecond.load(); }
  uint32_t GetSceneLimit() const { return m_sceneLimit.load(); }
  void SetSceneLimit(uint32_t limit) { m_sceneLimit.store(limit); }
  bool GetProgressBar() const { return m_progressBar; }
  bool GraphicsReady() const { return m_graphicsReady.load(); }
  // After the loop stops: the flags a stopped loop leaves clear.
  void OnLoopStopped();
  JEX_IRenderEngine* GetRenderEngine() { return m_renderEngine.get(); }
  JEX_IEngineClock& Clock() { return *m_clock; }
  JEX_RenderWindow* GetLoadingDisplayWindow() const { return m_loadingDisplayWindow; }
  void SetLoadingDisplayWindow(JEX_RenderWindow* window) { m_loadingDisplayWindow = window; }

  platform::RecursiveMutex& GetWindowLock() { return m_windowLock; }
  platform::RecursiveMutex& GetMediaLock() { return m_mediaLock; }
  platform::RecursiveMutex& GetLoadLock() { return m_loadLock; }
  platform::RecursiveMutex& GetStationMapLock() { return m_stationMapLock; }

 private:
  // Release a scene: its graphics, then its media.
  void ReleaseScene(const std::shared_ptr<JEX_Scene>& scene);
  // Releases and frees the windows removed since the last pass. The caller is the engine thread.
  void DestroyPendingWindows();
  void DestroyAllWindows();
  // Under the window lock: takes the first listed window of each handle out of the list and every table (see
  // UnlinkRenderWindow), its child window going at once, and hands it to the frame loop in m_pendingRemoval.
  void QueueRemovals(const std::vector<uint32_t>& clientWindows);
  // Under the window lock, for a window just taken off the list: its viewports and indicators
  // and their places in the station and channel records, the station map, the loading display, its client's
  // messages and the pointer's record of it go; its drawing resources stay for the frame loop to release.
  void UnlinkRenderWindow(JEX_RenderWindow* window);
  // Frame loop, under the window lock, with the frame's windows in list order: which windows never begun are made
  // in this frame (m_frameMaking, in the order they are made), a few at most, the client processes taking turns.
  void PickWindowsToMake(const JEX_RenderWindow* first);
  // Frame loop, under the window lock, after the frame's windows were ordered: the windows that go first, then
  // those made in this frame, then the others; the windows never begun that wait for a later frame are left out.
  void PutWindowsToMakeFirst(const JEX_RenderWindow* first);
  // The playables' states and the media passes after windows went.
  void RefreshAfterWindowsDestroyed();
  // Frame loop, under the window lock: puts the frame's windows in the order they are drawn in.
  void OrderFrameWindows(std::chrono::steady_clock::time_point now);
  // Frame loop, with no window lock held, after the window's draw list was copied: whether the list shows a scene
  // the window's last frame did not; the window's shown scenes become the list's.
  bool TakeShownScenes(JEX_RenderWindow& window);
  // Frame loop, with no window lock held, after the window's draw list was copied: advances the playables on
  // screen that the list shows and this frame has not advanced yet.
  void AdvanceShownPlayables();
  // Frame loop, under the collection's lock: one step of a playable found on screen in this frame, by the time it is
  // owed, unless this frame has advanced it already.
  void AdvancePlayable(JEX_IPlayableObject& playable);
  // Frame loop, under the window lock: the playables the window shows wait with it for its page's turn.
  void HoldShownPlayables(JEX_RenderWindow& window);
  // Frame loop: what is left of the client's allowance for frames drawn whole past the window budget, refilled up
  // to `now`.
  std::chrono::nanoseconds WholeFrameAllowance(uint64_t client, std::chrono::steady_clock::time_point now);
  // Under the window lock: the window is drawn at w x h from the next frame.
  void ApplyWindowSize(JEX_RenderWindow& window, uint16_t w, uint16_t h);
  // Under the window lock: frees `needed` pixels by drawing windows of the connections holding more than
  // `level` pixels (per `held`, updated) smaller, down to it, those holding the most first, never the windows of
  // `page` or `replacing`; false, with nothing changed, when they hold too little past the level. With
  // `downToLevel` every connection past the level is drawn down to it, even once `needed` is freed.
  bool MakeRoomForPixels(uint64_t page, uint64_t needed, uint64_t level, std::map<uint64_t, uint64_t>& held,
                         const JEX_RenderWindow* replacing, bool downToLevel = false);
  // The most pixels every connection of `held` but `page` may be drawn at (each capped at it) with `page` drawn at
  // it too, within the bound of all windows: from `fairPart` (which always fits) up to `ownAfter`.
  static uint64_t SharedPixelLevel(uint64_t page, const std::map<uint64_t, uint64_t>& held, uint64_t fairPart,
                                   uint64_t ownAfter);
  // The message's page and process, from the window its client handle names now.
  void AddressMessage(ClientMessage& message);
  // Queues one message of `number` carrying the text of `row` for each client window, the windows sharing one copy
  // of the text, under one hold of the queue's lock.
  void QueuePostToAll(const std::vector<uint32_t>& clientWindows, uint32_t number, uint32_t row, std::string text);
  // Queues a message that carries the text of `row`; starts the event thread on first use.
  void QueuePost(uint32_t clientWindow, uint32_t number, uint32_t wParam, uint32_t lParam, uint32_t row,
                 std::string text, const std::string* pickedName = nullptr);
  void PostMouseThreadBody();
  // Starts the event thread unless it runs (or the graphics are not up), once however many threads post at once.
  void StartPostThread();
  // Under the post lock: posts the next message that may go, or drops a text that has held its row from a waiting
  // message long enough (answering its window in `dropped` when that is the first drop of its burst); false when
  // neither happened.
  bool PostNextMessage(uint64_t now, uint32_t& dropped);
  // Under the post lock: a message without text unacknowledged past its time counts as missed; true when one did.
  bool ExpireUnacknowledged(uint64_t now);
  // Under the post lock: the window's message no longer waits for its acknowledgement.
  void ReleaseOutstanding(uint32_t clientWindow);
  // Under the post lock: the window's text, unread, leaves its row (its window is gone or its post failed).
  void TakeBackText(uint32_t clientWindow);
  // Drops the client's queued messages, its message waiting for an acknowledgement it will never send and its texts
  // left unread.
  void ForgetClientMessages(uint32_t clientWindow);
  // The first viewport of each window showing (station, channel): (client window) in list order.
  std::vector<uint32_t> WindowsShowing(uint32_t stationId, uint32_t channelId);

  JEX_EngineOptions m_options;
  JEX_IEngineClock* m_clock;
  JEX_IWindowSystem* m_windows;

  // Timing: written by the engine thread only.
  double m_previousFrameTime = 0.0;
  double m_lastFrameLength = 0.0;
  float m_fpsSeconds = 0.0f;
  uint32_t m_fpsFrames = 0;

  // The client windows the station's event of this message and code goes to now (see PostToStationWindows); each
  // is taken as posted. The window lock is held by the caller.
  std::vector<uint32_t> StationWindowsDue(uint32_t station, uint32_t message, int32_t code);
  platform::RecursiveMutex m_windowLock;
  // Under m_stationEventLock: the pages logged in to each station, and when each (window, station, message, code)
  // was last posted a station event (steady clock), for the once-a-second bound.
  std::mutex m_stationEventLock;
  std::map<uint32_t, std::set<uint64_t>> m_stationLogins;
  std::chrono::steady_clock::duration m_stationEventInterval = std::chrono::seconds(1);
  std::map<std::tuple<uint32_t, uint32_t, uint32_t, int32_t>, std::chrono::steady_clock::time_point> m_stationPosted;
  // Guards the shape of the render window list: whoever adds or takes out a window holds it along with the window
  // lock. The cheap look-ups of a viewport's placement take only this one (then the window's viewport lock), so
  // they never wait for the frame the engine thread is drawing under the window lock.
  platform::RecursiveMutex m_windowListLock;
  platform::RecursiveMutex m_mediaLock;
  platform::RecursiveMutex m_loadLock;
  platform::RecursiveMutex m_stationMapLock;
  std::mutex m_externalImageLock;

  // Under the window lock (the shape of the first also under the window list lock). The engine owns the windows of
  // both lists; a removed window is in the second alone until the frame loop has released it.
  std::list<JEX_RenderWindow*> m_renderWindows;
  // Kept beside m_renderWindows, under the same locks: each client handle's windows and each child handle's window as
  // made, in list order, so that a look-up by handle costs the same however many windows there are.
  std::unordered_map<uint32_t, std::vector<JEX_RenderWindow*>> m_windowsByClient;
  std::unordered_map<uint32_t, std::vector<JEX_RenderWindow*>> m_windowsByChild;
  // The child handle each window is keyed by: a destroyed child clears the window's own field.
  std::unordered_map<const JEX_RenderWindow*, uint32_t> m_childKeys;
  // Under the window lock: the window joins (resp. leaves) the handle maps as it joins (leaves) the list.
  void IndexWindow(JEX_RenderWindow* window);
  void UnindexWindow(JEX_RenderWindow* window);
  std::list<std::unique_ptr<StationRecord>> m_stations;
  std::list<JEX_RenderWindow*> m_pendingRemoval;
  // The windows the frame being drawn draws (engine thread; kept to spare an allocation a frame).
  std::vector<JEX_RenderWindow*> m_frameWindows;
  // The frame loop's own (engine thread). The drawing time each client process with windows has had, relative to the
  // least served, and the frame in which each page's windows were last drawn (its place in its client's rotation)
  // with what they took then.
  std::unordered_map<uint64_t, std::chrono::nanoseconds> m_frameShares;
  struct PageTurn {
    uint64_t frame = 0;
    std::chrono::nanoseconds took{};
  };
  std::unordered_map<uint64_t, PageTurn> m_framePageTurns;
  // Frames begun; the first is 1.
  uint64_t m_frameNumber = 0;
  // A playable advanced in this frame asked for the interactivity refresh.
  bool m_frameRefreshInteractivity = false;
  // The client of each page with windows in the frame being drawn (kept to spare allocations).
  std::unordered_map<uint64_t, uint64_t> m_frameClientOfPage;
  // Until when each client whose windows were slow to draw waits, while others have windows to draw; one whose
  // wait is over has a page drawn in the next frame, whatever the budget.
  std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> m_framePauses;
  // The drawing time of each client in the frame being drawn (kept to spare allocations).
  std::unordered_map<uint64_t, std::chrono::nanoseconds> m_frameTaken;
  // The clients that wait in the frame being drawn, those whose wait is over, and those of them whose page the
  // frame has begun.
  std::unordered_set<uint64_t> m_framePaused;
  std::unordered_set<uint64_t> m_frameDue;
  std::unordered_set<uint64_t> m_frameTurnsTaken;
  // The clients that have had a page drawn in the frame being drawn.
  std::unordered_set<uint64_t> m_frameClientsDrawn;
  // What each client process has left of its allowance for drawing whole past the window budget, and when it was
  // last refilled; a client missing here has all of it.
  struct WholeFrameAccount {
    std::chrono::nanoseconds left{};
    std::chrono::steady_clock::time_point refilled{};
  };
  std::unordered_map<uint64_t, WholeFrameAccount> m_wholeFrameAccounts;
  // The scenes of the window being drawn (kept to spare an allocation a frame).
  std::vector<std::shared_ptr<JEX_Scene>> m_frameScenes;
  // The id of the first window the last time the frame loop began it (the first window is begun once before it
  // may wait: the other windows' graphics are made with it).
  uint32_t m_firstWindowBegun = UINT32_MAX;
  // The frame loop's own. The windows never begun that the frame being drawn makes, in the order it makes them;
  // the frame count when each client process with windows waiting to be made last had one made (those without are
  // served first); the frames that made windows so far.
  std::vector<JEX_RenderWindow*> m_frameMakeOrder;
  std::unordered_set<const JEX_RenderWindow*> m_frameMaking;
  std::unordered_map<uint64_t, uint64_t> m_makeTurns;
  uint64_t m_makeRounds = 0;
  JEX_PlayableMap m_playables;
  // Under the station-map lock.
  std::map<uint32_t, std::vector<JEX_RenderWindow*>> m_stationMap;
  std::map<std::string, std::pair<uint32_t, std::shared_ptr<JEX_Image>>> m_externalImages;

  std::array<EventMailbox, 8> m_mailboxes;
  ClientMessageQueue m_messageQueue;
  // Queued messages go one at a time per client window: each waits for the acknowledgement of the window's last.
  // A text goes into its row only while the row is empty, so a client's pull answers its own message's text.
  // Under the post lock, which is taken before a row's lock or the queue's.
  struct OutstandingMessage {
    uint32_t row = kNoMailboxRow;
    uint64_t postedMs = 0;
    std::optional<std::string> pickedName;
  };
  mutable std::mutex m_postLock;
  std::map<uint32_t, OutstandingMessage> m_outstanding;  // client window -> its message waiting for acknowledgement
  // Windows that missed an acknowledgement or lost a text: theirs go after every other window's, until they
  // acknowledge again.
  std::set<uint32_t> m_missedWindows;
  // Windows whose burst of dropped texts is logged; a window's next acknowledgement ends its burst.
  std::set<uint32_t> m_dropLogged;
  // Connections one of whose windows let a text of a row go unread past its time, with their debt on each row
  // (kMissDebt a miss, less one a text of the row read, at most kMissDebtCap): while it is above zero the texts of
  // that row for all their windows go after every other connection's and leave the row sooner when a connection in
  // good standing waits for it (an acknowledgement,
  // or a read of another row, does not lower it). One page's many windows thus hold a row for one unread time, not
  // one per window, and a page that reads one text in two holds it for one unread time, not one per unread text.
  // Each with its peer process (0: not known): a connection of that process that has never read a text of the row
  // is taken for one that lets them go unread too, so that many pages of one process hold a row for one unread
  // time, not one per page; a page that has read keeps its own time.
  struct MissedPage {
    int32_t process = 0;
    uint32_t rows = 0;  // a bit for each row whose debt is above zero
    std::array<uint8_t, 8> debts{};
  };
  std::map<uint64_t, MissedPage> m_missedPages;
  // Process -> the rows (a bit each) on which one of its pages was in debt when its last window went. Its pages that
  // never read a text of such a row are taken for pages in debt as while that page was open, so that a process that
  // opens page after page, each going before it reads, holds a row the whole unread time once, not once per page.
  // A read of the row by any page of the process clears the row's bit; an entry goes with the process's served mark
  // (so within the same bound).
  std::map<int32_t, uint32_t> m_missedProcesses;
  // Connection -> the rows (a bit each) one of its windows has read a text of. Among the messages that may go, those
  // of connections that have read a text of their row go before those of connections that never read one, so that
  // a stream of new pages that never read cannot hold a row turn after turn ahead of a page that reads.
  std::map<uint64_t, uint32_t> m_readPages;
  // Per row: the messages of connections that have read which went while a new page's message of the row waited,
  // since a new page's last went.
  std::array<uint32_t, 8> m_newPagesPassed{};
  // Under the post lock: a text of the row for the connection went unread past its time; one of its windows read a
  // text of the row (which pays its process's debt on the row too).
  void NoteUnreadText(uint64_t page, int32_t process, uint32_t row);
  void NoteTextRead(uint64_t page, int32_t process, uint32_t row);
  // Under the post lock: whether the connection's texts of the row (any row, for a message without text) go after
  // the others' and leave their row sooner.
  bool PageMissed(uint64_t page, int32_t process, uint32_t row) const;
  // Under the post lock: whether the connection itself is in debt on one of the rows (bits).
  bool MissedItself(uint64_t page, uint32_t rows) const;
  // Under the post lock: whether the connection has never read a text of the message's row (false without a row).
  bool NeverReadRow(uint64_t page, uint32_t row) const;
  // Client window -> the connection of its last posted message and that connection's process; connection -> when it
  // was last served (a count of posts); process -> when one of its connections was last served. Among the ready
  // messages the process served least recently goes first, then, of its connections, the one served least recently:
  // a browser's many pages take one process's turns, and a stream of new pages of one process, each never served,
  // cannot take turn after turn ahead of another process's page. A process's mark outlives its pages, so that its
  // new pages come in with its history; it goes when none of its windows is left. A message of a connection whose
  // process is not known counts as its own process.
  struct PostedTo {
    uint64_t page = 0;
    int32_t process = 0;
  };
  std::map<uint32_t, PostedTo> m_postedPages;
  std::map<uint64_t, uint64_t> m_pageServed;
  std::map<int32_t, uint64_t> m_processServed;
  uint64_t m_postCount = 0;
  // Past this many processes' marks, the one served longest ago is forgotten (it then counts as never served, which
  // puts it first, where its old mark put it anyway).
  static constexpr size_t kServedProcessesBound = 1024;
  // Under the post lock: when the connection's process (the connection itself when the process is not known) was
  // last served, and the note that both were served now.
  uint64_t ProcessServed(uint64_t page, int32_t process) const;
  void NoteServed(uint64_t page, int32_t process);
  // Each row's text: the client window it went to (0 when none), its connection and when it went in.
  struct RowText {
    uint32_t clientWindow = 0;
    uint64_t sinceMs = 0;
    uint8_t timesPassed = 0;  // of the shorter and the whole unread time, how many it was held past (noted once)
    uint64_t page = 0;
    int32_t process = 0;
  };
  // Under the post lock: how long the row's text may stay unread while another window's message waits for the row.
  uint64_t UnreadTextLimitMs(const RowText& held, uint32_t row, const ClientMessage& waiting) const;
  std::array<RowText, 8> m_rowTexts{};
  // Set whenever what may go changed (a message queued, acknowledged or missed, a text pulled or overdue).
  std::atomic<bool> m_deliveryChanged{false};
  platform::Thread m_postMouseThread;
  // Guards the event thread's start against a second start and against Shutdown's join (a leaf).
  std::mutex m_postThreadStartLock;

  std::unique_ptr<JEX_IFactory> m_factory;
  std::shared_ptr<JEX_IMediaEngine> m_mediaEngine;
  std::unique_ptr<JEX_IRenderEngine> m_renderEngine;
  std::atomic<JEX_LogCallback> m_logCallback{nullptr};
  // The viewports of the window being drawn: copies made under its viewport and indicator locks, drawn with no
  // engine lock held, and the records they were copied from (frame loop only).
  struct DrawnViewport {
    JEX_Viewport copy;
    JEX_Viewport* source = nullptr;
    // The picture scale when copied: the drawing writes back only a scale it changed.
    std::array<float, 2> copiedScale{1.0f, 1.0f};
  };
  std::vector<DrawnViewport> m_drawList;

  std::atomic<float> m_frameDelta{-1.0f};
  std::atomic<uint32_t> m_framesPerSecond{0};
  std::atomic<uint32_t> m_sceneLimit{50};
  bool m_progressBar = true;
  std::atomic<bool> m_variableChangePending{false};
  std::atomic<bool> m_graphicsReady{false};
  JEX_RenderWindow* m_loadingDisplayWindow = nullptr;
  std::atomic<uint32_t> m_lastShownPendingCount{0};
  // Client window -> imports queued and not finished; entries stay. A leaf lock.
  std::mutex m_pendingImportLock;
  std::map<uint32_t, uint32_t> m_pendingImports;
  void ChangePendingImports(uint32_t stationId, uint32_t clientWindow, bool up);

  // Protection of fresh playables from the scene limit; a leaf lock.
  std::mutex m_unloadGuardLock;
  std::multiset<uint32_t> m_queuedTakeIns;
  std::set<uint32_t> m_recentLoads;

  std::shared_ptr<JEX_PlaylistRequestQueue> m_playlistRequests;
  // Decoder metadata waiting for the engine thread: (clip path, text). A leaf lock.
  std::mutex m_metadataLock;
  std::vector<std::pair<std::string, std::string>> m_pendingMetadata;
  void DeliverDecoderMetadata();
  std::mutex m_trayLock;
  std::function<void()> m_trayIconRestorer;

  platform::Thread m_videoCommitThread;
  std::atomic<bool> m_videoCommitBusy{false};

  // The engine-wide services, in the order they are made.
  std::unique_ptr<FontCache> m_fontCache;
  std::unique_ptr<GlyphRasterBuffer> m_glyphRasterBuffer;
  std::unique_ptr<JEX_Logger> m_logger;
  std::unique_ptr<JEX_Config> m_config;
  std::unique_ptr<JEX_ChunkReader> m_chunkReader;
  std::unique_ptr<CacheManager> m_cacheStore;
  std::unique_ptr<JexObjectManager> m_objectManager;

  // A leaf lock around the command-queue readers.
  std::mutex m_queueReaderLock;
  QueueSizeReader m_importQueueSize;
  QueueSizeReader m_generalQueueSize;
  size_t ReadQueueSize(bool importQueue);

  // Made by the first collector message, deleted before the services it reports through.
  std::mutex m_collectorLock;
  std::unique_ptr<JEX_JEXCollectorController> m_collector;
  // Per sender, its burst of refusals under way and the client windows told of it so far.
  struct CollectorTold {
    uint64_t burst = 0;
    std::set<uint32_t> windows;
  };
  std::map<uint64_t, CollectorTold> m_collectorTold;
  std::unique_ptr<EngineScriptHost> m_scriptHost;
  std::unique_ptr<ScriptRunner> m_scripts;
  // Stopped before the script runner: its handlers hand jobs to it.
  std::unique_ptr<PointerThread> m_pointer;
};

// One frame of the engine.
void EngineTick(JEX_Engine& engine);
