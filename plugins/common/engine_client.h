// EngineClient: what both browser plug-ins do alike: bind the engine, register the plug-in window, forward the
// page methods and turn the engine's window messages into page events.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/engine_server.h"
#include "platform/gdi.h"
#include "platform/messages.h"
#include "plugins/common/page_events.h"

namespace plugins {

// Where the two hosts differ in what a page can see.
struct HostTraits {
  bool queuedEventsOnlyWhileReady;  // rows "while ready" are dropped (yet count as handled) while not ready
  bool decoderMetadataEvent;        // WM_USER+111 raises OnPomlyVideoDecoderMetadata (else fetched, unlocked, no event)
  bool unlockAfterMouseMove;        // WM_USER+170 is followed by UnlockCallbackEvent
  bool sizeFollowsWindow;           // OnSize stores the new width and height
  bool fillOnlyWhileNotReady;       // OnPaint frames and fills only while not ready
  bool invalidateAncestors;         // WatchWindowRect also invalidates every further ancestor
};
inline constexpr HostTraits kActiveXHost{true, true, true, true, false, false};
inline constexpr HostTraits kNetscapeHost{false, false, false, false, true, true};

// What a host gives its client: the means to raise page events and, optionally, a log of the attach steps.
class EngineClientHost {
 public:
  virtual void RaiseEvent(const PageEvent& event) = 0;
  // One line of the attach steps (the Netscape-API host writes them into its instance log).
  virtual void AttachLog(std::string_view /*line*/, bool /*endLine*/) {}

 protected:
  ~EngineClientHost() = default;
};

// What asking the engine after a failed bind found.
enum class EngineAnswer {
  Answers,   // a live engine answered: it refused the bind
  Busy,      // the engine gave no answer in time, but its heartbeat shows it alive: slow to take or answer the call
  None,      // nobody serves the class, or the one serving gave no answer in time and its heartbeat is not fresh
  CannotAsk  // this process could not ask (out of descriptors or memory, its registry or runtime folder unreadable)
};

// How the client reaches the engine; tests replace the parts.
struct EngineBinding {
  // Creates the engine object (class id of "JEXEngineServer.JEXEngineServer", CoCreateInstance with CLSCTX_ALL
  // unless replaced). The reference becomes the client's.
  std::function<platform::HRESULT(IJEXEngineServer** engine)> create;
  // Ends stale engine processes before the second try (this user's processes of the registered engine program
  // unless replaced).
  std::function<void()> endStaleEngines;
  // Whether a live engine answers after a bind failed (then it refused, and no engine is ended), is alive without
  // answering in time (then it is not ended either), none does, or this process could not ask (then nothing is
  // known of the engine, and none is ended either). Unless replaced, the engine serving the class is asked for a
  // cheap answer (kEngineAnswerWaitMs at most, the connect included), which its connection's own thread gives, and
  // when none comes its heartbeat is read: fresher than kEngineHeartbeatFreshMs, written by the live process that
  // holds the class (and took the connection, if one was taken), it shows the engine alive. None set: no engine
  // answers.
  std::function<EngineAnswer()> engineAnswers;
  uint32_t retryWaitMs = 2000;
};
// How long a bind that failed waits for the serving engine's answer before it takes the engine for stale.
inline constexpr uint32_t kEngineAnswerWaitMs = 5000;
// How old the engine's heartbeat may be for an engine that did not answer to be taken for alive.
inline constexpr uint32_t kEngineHeartbeatFreshMs = 5000;
EngineBinding DefaultEngineBinding();

// The text drawn when no engine can be had, and the version the page is told.
inline constexpr std::string_view kEngineMissingText = "Pomly engine is not found. Please reinstall Pomly.";
inline constexpr std::u16string_view kNotReadyText = u"Error:Engine is not ready.";
// The text of the error event raised when this process could not reach the engine for a shortage of its own.
inline constexpr std::u16string_view kEngineUnreachableText = u"Pomly engine could not be reached from this page.";
// The text of the error event raised when a live engine did not answer the bind in time, twice.
inline constexpr std::u16string_view kEngineBusyText = u"Pomly engine is busy and did not answer this page in time.";
// The text of the error event raised when the engine took neither the plug-in window nor a fresh one.
inline constexpr std::u16string_view kWindowRefusedText = u"Pomly engine refused this page's window.";
inline constexpr std::u16string_view kClientVersion = u"1.4.1.9";

// One per plug-in instance; every call on the window's (the browser's user-interface) thread. Page methods
// never report an engine failure: while not ready they answer their not-ready values and call nothing.
class EngineClient {
 public:
  EngineClient(EngineClientHost& host, const HostTraits& traits, EngineBinding binding = DefaultEngineBinding());
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  // ---- What the host sets before the window exists ----
  void SetStartServer(std::u16string_view url) { m_startServer = url; }
  void SetStartFile(std::u16string_view file) { m_startFile = file; }
  void SetChannel(uint32_t channel) { m_channel = channel; }
  const std::u16string& StartServer() const { return m_startServer; }
  const std::u16string& StartFile() const { return m_startFile; }
  uint32_t Channel() const { return m_channel; }
  void SetSize(uint32_t width, uint32_t height) {
    m_width = width;
    m_height = height;
  }
  // The window exists: the engine's events go to it; hostWindow is the window invalidated when it moves.
  void SetWindow(platform::HWND window, platform::HWND hostWindow);
  void SetClosed(bool closed) { m_closed = closed; }

  // ---- Life cycle ----
  // Binds the engine (twice at most), hands it the data directory, registers the window once and starts from
  // the page parameters. False when no engine could be had (the window then shows the engine-missing text), or
  // when a live engine refused the bind or this process could not reach it for a shortage of its own (out of
  // descriptors or memory; the page then gets OnPomlyError). Engine processes are ended before the second try only
  // when no engine answers.
  bool AttachEngine();
  // Whether the host raises OnPomlyInit after AttachEngine: no start parameters were given.
  bool WantsInitEvent() const { return m_startServer.empty() && m_startFile.empty(); }
  // Shows the pointer again, unregisters the window and releases the engine while ready; sets closed.
  void ReleaseEngine();

  // ---- Window messages ----
  // An engine message (WM_USER+102 … +170) as a page event. False for a message that is not the engine's.
  bool HandleEngineMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam);
  void TrackMousePosition(int32_t x, int32_t y);
  void OnChar(platform::WPARAM wParam, platform::LPARAM lParam);
  void OnMouseWheel(platform::WPARAM wParam, platform::LPARAM lParam);
  void OnSize(uint32_t width, uint32_t height);
  void OnPaint();
  void WatchWindowRect();

  // ---- State ----
  bool Ready() const { return m_ready; }
  bool Registered() const { return m_registered; }
  bool Closed() const { return m_closed; }
  bool EngineMissing() const { return m_engineMissing; }
  platform::HWND Window() const { return m_window; }
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  uint32_t Pipeline() const { return m_pipeline; }
  // How many engine messages are being handled right now (a page handler may re-enter); hosts delay their
  // own destruction until it is 0.
  uint32_t DispatchDepth() const { return m_dispatchDepth; }

  // ---- Page methods (in the order of the control's interface) ----
  uint32_t Login(std::u16string_view server);
  void LoadConfigXML(std::u16string_view configFile);
  void Logout(uint32_t stationId);
  void WaitBySecond(float time);
  void SetCommandPipeline(uint32_t pipe);
  void ClearCommandPipeline();
  void SetUserProfile(uint32_t stationId, std::u16string_view key, std::u16string_view value);
  std::u16string GetUserProfile(uint32_t stationId, std::u16string_view key);
  void ClearAllUserProfile(uint32_t stationId);
  void CommitUserProfile(uint32_t stationId);
  void SendMessageToJexCollector(std::u16string_view urlList, std::u16string_view message);

  void CreateViewport(uint32_t viewportCount);
  void SetViewportLeft(uint32_t viewport, int32_t value);
  void SetViewportTop(uint32_t viewport, int32_t value);
  void SetViewportWidth(uint32_t viewport, int32_t value);
  void SetViewportHeight(uint32_t viewport, int32_t value);
  void SetViewportPercentLeft(uint32_t viewport, float percent);
  void SetViewportPercentTop(uint32_t viewport, float percent);
  void SetViewportPercentWidth(uint32_t viewport, float percent);
  void SetViewportPercentHeight(uint32_t viewport, float percent);
  void SetViewportPriorityLevel(uint32_t viewport, float level);
  void SetViewportCameraID(uint32_t viewport, uint32_t layer, uint32_t cameraId);
  void SetViewportPositionAndSize(uint32_t viewport, int32_t left, int32_t top, int32_t width, int32_t height);
  void SetViewportPercentPositionAndSize(uint32_t viewport, float left, float top, float width, float height);
  int32_t GetViewportLeft(uint32_t viewport);
  int32_t GetViewportTop(uint32_t viewport);
  int32_t GetViewportWidth(uint32_t viewport);
  int32_t GetViewportHeight(uint32_t viewport);
  float GetViewportPercentLeft(uint32_t viewport);
  float GetViewportPercentTop(uint32_t viewport);
  float GetViewportPercentWidth(uint32_t viewport);
  float GetViewportPercentHeight(uint32_t viewport);
  float GetViewportPriorityLevel(uint32_t viewport);
  uint32_t GetViewportCameraID(uint32_t viewport, uint32_t layer);
  void SetViewportRemoveBackgroundFlag(uint32_t viewport, uint32_t flag);
  void SetViewportAutoRemoveOverlayBackgroundFlag(uint32_t viewport, uint32_t flag);
  void SetViewportActive(uint32_t viewport, uint32_t flag);
  void SetViewportBorderActive(uint32_t viewport, uint32_t flag);
  void SetViewportBorderColor(uint32_t viewport, uint32_t red, uint32_t green, uint32_t blue);

  uint32_t GenerateStationID(std::u16string_view source);
  void SetViewportStationID(uint32_t viewport, uint32_t stationId);
  void SetViewportChannelID(uint32_t viewport, uint32_t channelId);
  void SetViewportStationAndChannelID(uint32_t viewport, uint32_t stationId, uint32_t channelId);
  void CommitAllViewportStationAndChannelChanges();
  uint32_t GetViewportStationID(uint32_t viewport);
  uint32_t GetViewportChannelID(uint32_t viewport);

  void SetViewportVideoInput(uint32_t viewport, uint32_t videoId, std::u16string_view videoSource);
  void CommitAllViewportVideoChanges();
  void SetViewportAudioLevel(uint32_t viewport, uint32_t videoId, int32_t level);
  // The engine's 64-bit values; the control hands the page their low 32 bits.
  int64_t GetVideoDuration(std::u16string_view clip);
  int64_t GetVideoCurrentPosition(std::u16string_view clip);
  void PlayVideo(std::u16string_view clip);
  void PauseVideo(std::u16string_view clip);
  void SeekVideo(std::u16string_view clip, int64_t position);
  uint32_t IsVideoPlaying(std::u16string_view clip);
  std::u16string VideoDecoderCommand(uint32_t viewport, uint32_t videoId, std::u16string_view command);

  uint32_t Import(uint32_t stationId, std::u16string_view fileName);
  uint32_t Load(uint32_t stationId, uint32_t sceneId);
  void TakeIn(uint32_t stationId, uint32_t channelId, uint32_t layer, uint32_t instanceId);
  void TakeOut(uint32_t stationId, uint32_t channelId, uint32_t layer);
  void Unload(uint32_t instanceId);
  uint32_t GetInstanceIDByStationAndChannel(uint32_t stationId, uint32_t channelId, uint32_t layer);
  uint32_t GetInstanceIDByViewport(uint32_t viewport, uint32_t layer);
  uint32_t LoadToNewInstance(uint32_t stationId, uint32_t sceneId, std::u16string_view instanceString);
  uint32_t GetInstanceIDBySceneID(uint32_t stationId, uint32_t sceneId, std::u16string_view instanceString);
  uint32_t GetInstanceIDBySceneIDAndAdditionalString(uint32_t stationId, uint32_t sceneId,
                                                     std::u16string_view instanceString);
  void LoadExternalImage(uint32_t stationId, std::u16string_view imageName, std::u16string_view fileName);

  void StartDirector(uint32_t instanceId, std::u16string_view director);
  void StopDirector(uint32_t instanceId, std::u16string_view director);
  void ContinueDirector(uint32_t instanceId, std::u16string_view director);
  void ResetDirector(uint32_t instanceId, std::u16string_view director);
  void ShowDirector(uint32_t instanceId, std::u16string_view director, float time);
  void ReverseDirector(uint32_t instanceId, std::u16string_view director, uint32_t flag);
  float GetDirectorStartTime(uint32_t instanceId, std::u16string_view director);
  float GetDirectorEndTime(uint32_t instanceId, std::u16string_view director);
  float GetDirectorCurrentTime(uint32_t instanceId, std::u16string_view director);
  uint32_t IsDirectorActive(uint32_t instanceId, std::u16string_view director);
  uint32_t IsDirectorAutoStart(uint32_t instanceId, std::u16string_view director);
  void ShowDirectorTag(uint32_t instanceId, std::u16string_view director, std::u16string_view tag);
  void PlayDirectorToTag(uint32_t instanceId, std::u16string_view director, std::u16string_view tag);
  std::u16string GetAllDirectorName(uint32_t instanceId);
  void PlayDirectorToTime(uint32_t instanceId, std::u16string_view director, float time);
  void SetDirectorTagData(uint32_t instanceId, std::u16string_view director, std::u16string_view tag,
                          std::u16string_view data);

  std::u16string GetInteractivityObject();
  uint32_t GetInteractivityFace();
  float GetInteractivityU();
  float GetInteractivityV();

  void SetControlChannelData(uint32_t instanceId, std::u16string_view key, std::u16string_view value);
  std::u16string GetControlChannelData(uint32_t instanceId, std::u16string_view key);
  std::u16string GetControlChannelNameList(uint32_t instanceId);

  uint32_t LoadPlaylist(uint32_t stationId, std::u16string_view path);
  void PlaylistNext(uint32_t playableId, uint32_t trackId);
  void PlaylistPrevious(uint32_t playableId, uint32_t trackId);

  void Start(uint32_t playableId);
  void Stop(uint32_t playableId);
  void Continue(uint32_t playableId);
  void Reset(uint32_t playableId);
  void Show(uint32_t playableId, float time);
  void SetReverse(uint32_t playableId, uint32_t flag);

  void SetPerformanceMeterActive(uint32_t flag);
  void SetDisplayLoading(uint32_t flag);
  void SetDisplayStreaming(uint32_t flag);
  std::u16string GetVersion();
  int32_t GetActiveViewport();
  int32_t GetMouseX();
  int32_t GetMouseY();
  float GetPercentMouseX();
  float GetPercentMouseY();
  void SetVariable(uint32_t stationId, uint32_t channelId, std::u16string_view name, std::u16string_view value);
  std::u16string GetVariable(uint32_t stationId, uint32_t channelId, std::u16string_view name);
  void Log(std::u16string_view text);
  void SetConsoleActive(uint32_t flag);
  void SetDisplayDownloading(uint32_t flag);
  std::u16string GetDeviceCap();
  void SetWindowColor(uint8_t red, uint8_t green, uint8_t blue);
  void SetDownloadingScene(uint32_t instanceId, std::u16string_view progressDirector,
                           std::u16string_view inOutDirector, std::u16string_view numberTextControl);
  void SetStreamingScene(uint32_t instanceId, std::u16string_view progressDirector,
                         std::u16string_view inOutDirector);
  void ShowCursor(uint32_t flag);
  uint32_t GetFPS();
  void HiresSnapshot(uint32_t width, uint32_t height);

 private:
  bool Bind();
  // After a failed bind: true when no engine answers, so that engines may be ended. Otherwise the page is told
  // with OnPomlyError: a live engine refused the bind, or this process could not even ask.
  // Asks whether an engine lives after a failed bind; when one does, the page is told why it is not served.
  EngineAnswer AskEngine();
  void ReportLiveEngine(EngineAnswer answer);
  // Registers the window; a refusal gets one more try under a fresh handle, else the page's error event.
  bool RegisterWithEngine();
  void DrawEngineMissing(platform::HDC hdc);
  // pixels = percent × extent / 100 in double precision, truncated toward zero and kept inside 32 bits.
  static int32_t PercentToPixels(float percent, uint32_t extent);
  float PixelsToPercent(int32_t pixels, uint32_t extent) const;

  EngineClientHost& m_host;
  HostTraits m_traits;
  EngineBinding m_binding;

  platform::ComPtr<IJEXEngineServer> m_engine;
  // The window the engine knows: the plug-in window, or the stand-in registered in its place.
  platform::HWND m_window = 0;
  platform::HWND m_pluginWindow = 0;  // the host's window: painted and watched
  platform::HWND m_standIn = 0;       // made when the engine refused the plug-in window; destroyed at shut-down
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  platform::HWND m_hostWindow = 0;
  platform::RECT m_lastWindowRect{};
  uint32_t m_pipeline = 0;
  uint32_t m_channel = 0;
  std::u16string m_startServer;
  std::u16string m_startFile;
  int32_t m_activeViewport = -1;
  int32_t m_mouseX = -1;
  int32_t m_mouseY = -1;
  bool m_ready = false;
  bool m_registered = false;
  bool m_closed = true;
  bool m_engineMissing = false;
  platform::HRESULT m_bindResult = platform::S_OK;  // the last failed bind's result
  uint32_t m_dispatchDepth = 0;
};

}  // namespace plugins
