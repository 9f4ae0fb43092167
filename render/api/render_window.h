// JEX_RenderWindow: the engine's record of one client window, its viewports, indicators and pick state.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "render/api/graphics.h"
#include "render/api/shared_field.h"
#include "render/api/viewport.h"

class JEX_Container;

// Render window flags.
inline constexpr uint32_t kWindowSizeChanged = 0x1;
inline constexpr uint32_t kWindowBackEndReady = 0x2;
inline constexpr uint32_t kWindowBackEndState = 0x4;
inline constexpr uint32_t kWindowDrawn = 0x8;
inline constexpr uint32_t kWindowStatistics = 0x10;
inline constexpr uint32_t kWindowViewportsCreated = 0x20;
inline constexpr uint32_t kWindowModeOne = 0x40;
inline constexpr uint32_t kWindowShowStreaming = 0x80;
inline constexpr uint32_t kWindowShowDownloading = 0x200;
inline constexpr uint32_t kWindowSnapshot = 0x400;  // off-screen snapshot window, no child window of its own
inline constexpr uint32_t kWindowPresented = 0x800;
// Taken out of the engine's tables by its client's removal; the frame loop draws it no more and releases it.
inline constexpr uint32_t kWindowRemoved = 0x1000;

// Ids of the two indicator viewports.
inline constexpr uint32_t kDownloadingIndicatorViewport = 0;
inline constexpr uint32_t kStreamingIndicatorViewport = 1;

// Where the indicator viewports sit relative to the window's bottom right (downloading) and bottom left corner.
inline constexpr int32_t kIndicatorRightInset = 94;
inline constexpr int32_t kIndicatorBottomInset = 50;
inline constexpr int32_t kIndicatorLeft = 5;
inline constexpr uint16_t kIndicatorWidth = 89;
inline constexpr uint16_t kIndicatorHeight = 50;
inline constexpr float kIndicatorZ = 1000.0f;

inline const std::string kDefaultProgressDirector = "Progress";
inline const std::string kDefaultInOutDirector = "InOut";
inline const std::string kDefaultNumberControl = "Number";

// What the graphics back-end keeps per window; the back-end defines it, the window only owns it.
class JEX_RenderWindowBackEnd {
 public:
  virtual ~JEX_RenderWindowBackEnd() = default;
};

// One indicator (downloading or streaming): the built-in instance, a client's custom one that replaces it while
// set, and the names of the directors and the control the engine drives.
struct JEX_IndicatorInstances {
  std::shared_ptr<JEX_IPlayableObject> builtIn;
  std::shared_ptr<JEX_IPlayableObject> custom;
  std::string progressDirector = kDefaultProgressDirector;
  std::string inOutDirector = kDefaultInOutDirector;
  std::string numberControl = kDefaultNumberControl;

  const std::shared_ptr<JEX_IPlayableObject>& Current() const { return custom ? custom : builtIn; }
};

// The pointer-interaction state of mouse picking. Written on the engine's pointer thread, cleared by the unload
// command; guarded by the window's pick lock.
struct JEX_PickState {
  std::shared_ptr<JEX_IPlayableObject> picked;
  std::shared_ptr<JEX_IPlayableObject> previousPicked;
  std::shared_ptr<JEX_Container> pickedObject;
  std::shared_ptr<JEX_Container> previousPickedObject;
  uint32_t pickedStation = 0, pickedChannel = 0;
  uint32_t previousPickedStation = 0, previousPickedChannel = 0;
  uint32_t leftStation = 0, leftChannel = 0;
  uint32_t rightStation = 0, rightChannel = 0;
  // No face known until the first pick.
  uint32_t face = 0;
  float u = -1.0f, v = -1.0f;
  std::shared_ptr<JEX_Container> leftObject;
  std::shared_ptr<JEX_Container> rightObject;
  std::shared_ptr<JEX_IPlayableObject> leftInstance;
  std::shared_ptr<JEX_IPlayableObject> rightInstance;
  uint8_t leftFlag = 0;
  uint8_t rightFlag = 0;
};

// Lock order: the engine's window lock, then (after the station map, the playable collection and the media
// lock) viewportLock, then indicatorLock. pickLock is a leaf.
class JEX_RenderWindow {
 public:
  JEX_RenderWindow(uint32_t windowId, uint32_t client, uint32_t child, uint16_t w, uint16_t h)
      : clientWindow(client), childWindow(child), id(windowId), width(w), height(h) {
    JEX_Viewport downloading;
    downloading.id = kDownloadingIndicatorViewport;
    downloading.x = static_cast<int32_t>(w) - kIndicatorRightInset;
    downloading.y = static_cast<int32_t>(h) - kIndicatorBottomInset;
    downloading.width = kIndicatorWidth;
    downloading.height = kIndicatorHeight;
    downloading.z = kIndicatorZ;
    downloading.clientWindow = client;
    JEX_Viewport streaming = downloading;
    streaming.id = kStreamingIndicatorViewport;
    streaming.x = kIndicatorLeft;
    indicatorViewports.push_back(downloading);
    indicatorViewports.push_back(streaming);
  }
  virtual ~JEX_RenderWindow() = default;
  JEX_RenderWindow(const JEX_RenderWindow&) = delete;
  JEX_RenderWindow& operator=(const JEX_RenderWindow&) = delete;

  // Nominal size; every indicator viewport moves to (width - 94, height - 50).
  void SetIndicatorArea(uint16_t w, uint16_t h) {
    width = w;
    height = h;
    std::lock_guard<platform::RecursiveMutex> hold(indicatorLock);
    for (JEX_Viewport& viewport : indicatorViewports) {
      viewport.x = static_cast<int32_t>(w) - kIndicatorRightInset;
      viewport.y = static_cast<int32_t>(h) - kIndicatorBottomInset;
    }
  }
  // The first viewport with the id, or null. The caller holds viewportLock.
  JEX_Viewport* FindViewport(uint32_t viewportId) {
    for (JEX_Viewport& viewport : viewports) {
      if (viewport.id == viewportId) return &viewport;
    }
    return nullptr;
  }
  // Appends a default viewport. The caller holds viewportLock.
  JEX_Viewport* AddViewport() { return &viewports.emplace_back(); }

  // The indicators (defined by the engine, which drives them). The built-in downloading instance is shown
  // (state on screen) in layer 0 of indicator viewport 0 with the names given; a custom one replaces it while set
  // and its names fall back to the defaults where empty. The streaming pair does the same with viewport 1.
  void SetDownloadingIndicator(const std::string& progress, const std::string& inOut, const std::string& number,
                               std::shared_ptr<JEX_IPlayableObject> instance);
  void SetCustomDownloadingIndicator(std::shared_ptr<JEX_IPlayableObject> instance, const std::string& progress,
                                     const std::string& inOut, const std::string& number);
  std::shared_ptr<JEX_IPlayableObject> GetDownloadingIndicator();
  void SetStreamingIndicator(const std::string& progress, const std::string& inOut,
                             std::shared_ptr<JEX_IPlayableObject> instance);
  void SetCustomStreamingIndicator(std::shared_ptr<JEX_IPlayableObject> instance, const std::string& progress,
                                   const std::string& inOut);
  std::shared_ptr<JEX_IPlayableObject> GetStreamingIndicator();

  // Viewports in ascending z; a list, so that records pointing at a viewport stay valid across sorting.
  std::list<JEX_Viewport> viewports;
  platform::RecursiveMutex viewportLock;
  // Exactly two: downloading (id 0), then streaming (id 1).
  std::list<JEX_Viewport> indicatorViewports;
  platform::RecursiveMutex indicatorLock;
  // Under indicatorLock as well.
  JEX_IndicatorInstances downloading;
  JEX_IndicatorInstances streaming;

  std::unique_ptr<JEX_RenderWindowBackEnd> backEnd;
  // The drawing target the back-end presents into and its rendering context, both the back-end's.
  SharedField<JEX_DeviceContext> deviceContext = nullptr;
  SharedField<JEX_RenderContext> renderContext = nullptr;

  const uint32_t clientWindow;
  // The client connection that bound the window (0: none), the page whose pointer events it passes on, and that
  // connection's peer process (0: not known), the client the page belongs to.
  SharedField<uint64_t> page = 0;
  SharedField<int32_t> pageProcess = 0;
  SharedField<uint32_t> childWindow;
  // From a counter of the process that counts every window made; never reused.
  const uint32_t id;
  SharedField<uint16_t> width;
  SharedField<uint16_t> height;
  // The pixels of the size the client gave (registered or resized), counted against its connection: the
  // performance meter's nominal sizes are smaller, and leave the drawing target as it was.
  SharedField<uint64_t> clientPixels = 0;
  SharedField<int16_t> mouseX = -1;
  SharedField<int16_t> mouseY = -1;
  SharedField<uint32_t> keyState = 0;
  SharedField<uint8_t> interactive = 0;
  JEX_PickState pick;
  std::mutex pickLock;
  SharedField<uint32_t> flags = kWindowDrawn;
  SharedField<float> clearRed = 0.0f;
  SharedField<float> clearGreen = 0.0f;
  SharedField<float> clearBlue = 0.0f;
  // A snapshot window's picture (BGRA, top row first), read back by a back-end that saves snapshots, which then
  // sets kWindowPresented. Under snapshotLock (a leaf): the frame draws with no engine lock held; whoever takes the
  // picture writes it out away from that lock.
  std::vector<uint32_t> snapshotPicture;
  int32_t snapshotWidth = 0;
  int32_t snapshotHeight = 0;
  std::mutex snapshotLock;

  // The frame loop's thread alone reads and writes these. Past drawDeadline (none while it is the epoch) the rest
  // of the window's scenes and geometry is left out of the frame, and drawCut says that some was; drawCutLogged
  // keeps the log to one line per window. A window is cut at its budget only in a frame after two in a row whose
  // drawing went past it (overBudget counts them): the window's first frame, with the renderer's set-up, and a
  // scene's first picture, with its one-time uploads, are drawn whole, within a much longer deadline. shownScenes
  // holds the scenes of the window's last frame drawn, by owner (an expired entry never matches a scene made
  // later), so that a scene the window did not show starts the count again. The back-ends look at the deadline
  // inside a large mesh's draw too (HasDrawDeadline).
  std::chrono::steady_clock::time_point drawDeadline{};
  bool drawCut = false;
  bool drawCutLogged = false;
  uint8_t overBudget = 0;
  // Whether the frame loop has begun the window once: the first begin makes its drawing resources.
  bool begun = false;
  std::set<std::weak_ptr<JEX_Scene>, std::owner_less<>> shownScenes;
  bool HasDrawDeadline() const { return drawDeadline != std::chrono::steady_clock::time_point{}; }
  // Whether the window's drawing in this frame is past its deadline; notes the cut when it is.
  bool PastDrawDeadline() {
    if (drawCut) return true;
    if (drawDeadline == std::chrono::steady_clock::time_point{}) return false;
    drawCut = std::chrono::steady_clock::now() >= drawDeadline;
    return drawCut;
  }
};
