// IJEXEngineServer methods for windows and process services, command pipes, viewports and video.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/config.h"
#include "core/crc32.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "engine/engine.h"
#include "platform/com/server_connection.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "server/engine_server.h"
#include "server/engine_server_values.h"

using platform::HRESULT;
using platform::S_FALSE;
using platform::S_OK;

namespace pomly::server {

namespace {

// Serves a page's calls on windows, input, the working directory, command pipes, viewports and
// video by turning each into a short engine call or a small change under the engine's locks. A
// method typically measures the text it was given, asks for the ready engine, converts the
// arguments and maps the outcome to S_OK or S_FALSE. Single fields of a window or viewport are
// changed through two locking helpers, while changes that need more than a field write go to the
// engine's own methods. An absent window or viewport is reported as S_FALSE by some methods, while
// others answer S_OK and show it, if at all, in the out value.
HRESULT Result(bool ok) { return ok ? S_OK : S_FALSE; }

// Runs `change` on the viewport under the engine's window lock; false for an absent window or viewport.
template <typename F>
bool WithViewport(JEX_Engine& engine, uint32_t hwnd, uint32_t viewportId, F change) {
  // The window lock is taken first and held to the end, so the window found cannot go while its
  // viewport is looked up and changed. Code that needs both locks must keep this order, window
  // lock before viewport lock, or two threads can block each other.
  platform::RecursiveLock windows(engine.GetWindowLock());
  JEX_RenderWindow* window = engine.FindRenderWindow(hwnd);
  if (window == nullptr) return false;
  platform::RecursiveLock viewports(window->viewportLock);
  JEX_Viewport* viewport = window->FindViewport(viewportId);
  if (viewport == nullptr) return false;
  // Runs with both locks held, so it should stay short. It runs before this function returns,
  // which is why callers may capture their parameters by reference.
  change(*window, *viewport);
  return true;
}

// The same for a window alone: `change` runs under the window lock only, so it must not touch what
// the viewport lock guards.
template <typename F>
bool WithWindow(JEX_Engine& engine, uint32_t hwnd, F change) {
  platform::RecursiveLock windows(engine.GetWindowLock());
  JEX_RenderWindow* window = engine.FindRenderWindow(hwnd);
  if (window == nullptr) return false;
  change(*window);
  return true;
}

// What a page may hand to the child window: typed characters and the mouse. Anything else (WM_QUIT above all,
// which would end the engine's loop for every client) is refused.
bool IsSubmittable(uint32_t message) {
  // The second test takes a whole range of message numbers, from the mouse move to the wheel, with
  // the button messages that lie between them. Key-down and key-up messages are outside it: of the
  // keyboard only WM_CHAR passes.
  return message == platform::WM_CHAR ||
         (message >= platform::WM_MOUSEMOVE && message <= platform::WM_MOUSEWHEEL);
}

// Compares two paths as text, apart from slashes at the end: "/data//" equals "/data", and "/"
// stays "/" because the last character is kept. Nothing is resolved, so a path with ".." or a link
// that leads to the same folder counts as different.
bool SameFolder(std::string a, std::string b) {
  while (a.size() > 1 && a.back() == '/') a.pop_back();
  while (b.size() > 1 && b.back() == '/') b.pop_back();
  // An empty path matches nothing, not even another empty one, so an unset data directory cannot
  // make an empty request pass.
  return !a.empty() && a == b;
}

}  // namespace

// ---- Windows and process services ----

HRESULT JEXEngineServer::ResizeWindow(uint32_t hwnd, int32_t width, int32_t height) {
  // Without an engine this answers S_OK, unlike most of its neighbours, so a caller cannot tell
  // from the answer that nothing was resized.
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_OK;
  // Past the bound of one window the size is scaled down to it; growth past the bound of all windows is refused
  // and the window keeps its size.
  const bool resized = engine->ResizeRenderWindow(hwnd, std::clamp<int64_t>(width, 1, kMaxWindowSide),
                                                  std::clamp<int64_t>(height, 1, kMaxWindowSide));
  // Called after a successful resize too, then with an empty text. Its false answer is what turns
  // the call into E_OUTOFMEMORY.
  if (!PixelsFit(resized ? std::string() : "the engine's windows hold too many pixels to let it grow", hwnd)) {
    return platform::E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT JEXEngineServer::SetWindowColor(uint32_t hwnd, uint8_t red, uint8_t green, uint8_t blue) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // The engine takes the window last here, after the colours, while most of its methods take it
  // first.
  engine->SetWindowColor(red, green, blue, hwnd);
  return S_OK;
}

HRESULT JEXEngineServer::SubmitMessage(uint32_t hwnd, uint32_t message, uint32_t wParam, int32_t lParam) {
  JEX_Engine* engine = ReadyEngine();
  // The message kind is checked before the quota call below, so a refused kind never reaches it.
  if (engine == nullptr || !IsSubmittable(message)) return S_FALSE;
  // The page's input counts against its connection's share of the input waiting for this thread, as the input its
  // plug-in forwards does; past it the call is refused before it waits for the window lock.
  if (!platform::CallerMayPostInput(message)) return S_FALSE;
  // Only the handle is copied out under the window lock; the message is posted after the lock is
  // released. It stays 0 when the window has no child window, and the call is then refused like
  // one for an absent window.
  uint32_t child = 0;
  if (!WithWindow(*engine, hwnd, [&](JEX_RenderWindow& window) { child = window.childWindow; }) || child == 0) {
    return S_FALSE;
  }
  return Result(platform::PostCallerInput(child, message, wParam, static_cast<platform::LPARAM>(lParam)));
}

HRESULT JEXEngineServer::SetWindowFocus(uint32_t hwnd, int32_t flag) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Despite its name the method sets the size of the performance meter: flag 1 gives size 1, and
  // any other value gives 0.
  engine->SetPerformanceMeterSize(hwnd, flag == 1 ? 1 : 0);
  return S_OK;
}

HRESULT JEXEngineServer::TogglePerformanceMeter(uint32_t hwnd, int32_t on) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Done for both directions of the toggle, and before the window is looked up, so it also runs
  // for a handle that has no window.
  engine->ClearCallbackEventPending(hwnd);
  WithWindow(*engine, hwnd, [on](JEX_RenderWindow& window) {
    // Any value but 0 turns the statistics on, unlike the viewport flags below, where only 1 does.
    if (on != 0) {
      window.flags.SetBits(kWindowStatistics);
    } else {
      window.flags.ClearBits(kWindowStatistics);
    }
  });
  return S_OK;
}

HRESULT JEXEngineServer::GetFPS(uint32_t* fps) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  Put(fps, engine->GetFramesPerSecond());
  return S_OK;
}

HRESULT JEXEngineServer::GetDeviceCap(platform::BSTR* text) {
  // Read afresh on each call and needing no engine, so a page can ask before the engine is ready.
  // A log-in sends the same text to its station, but reads it for itself.
  m_deviceCaps.clear();
  m_deviceCaps = ReadDeviceCaps();
  PutText(text, m_deviceCaps);
  return S_OK;
}

HRESULT JEXEngineServer::SetWorkingDirectory(platform::BSTR directory) {
  // The length is tested before the conversion, so an overlong text costs no copy and no path
  // comparison.
  if (!TextFits(directory, kMaxUrlText, "folder")) return S_FALSE;
  // Only the data directory: the cached scene files are deleted from there at the end, and a page must not be
  // able to point that deletion, or where downloads land, anywhere else.
  if (!DataDirectoryReady()) InitDataDirectory();
  const std::string wanted = Narrow(directory);
  if (!SameFolder(wanted, DataDirectory())) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) {
      logger->LogToFile("EngineServer", 300, "Working directory refused: it is not the data directory");
    }
    return S_FALSE;
  }
  // Sets the engine's own spelling of the folder, not the page's, so trailing slashes a page added
  // do not get into the process's current directory.
  return Result(platform::SetCurrentDirectory(DataDirectory()));
}

HRESULT JEXEngineServer::ConsoleLog(platform::BSTR text) {
  if (!TextFits(text, kMaxFreeText, "console line")) return S_FALSE;
  if (ReadyEngine() == nullptr) return S_FALSE;
  if (JEX_Logger* logger = JEX_Logger::Instance()) {
    // The page's text is an argument of the format and never the format itself, so a percent sign
    // in it is logged as it stands.
    logger->Log("EngineServer", 1, "ActiveX Log > %s", Narrow(text).c_str());
  }
  return S_OK;
}

HRESULT JEXEngineServer::SetConsoleActive(uint32_t flag) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  // The console is optional: without one, both opening and closing answer S_FALSE.
  if (m_console == nullptr) return S_FALSE;
  if (flag != 0) {
    m_console->Open();
  } else {
    m_console->Close();
  }
  return S_OK;
}

// The next four ignore their arguments and give fixed answers, ready engine or not: the first two
// S_FALSE, the last two S_OK.
HRESULT JEXEngineServer::LoadConfigXML(uint32_t, platform::BSTR) { return S_FALSE; }
HRESULT JEXEngineServer::SetViewportPerformanceMeterActive(uint32_t, uint32_t, uint32_t) { return S_FALSE; }
HRESULT JEXEngineServer::SetDisplayLoading(uint32_t, uint32_t) { return S_OK; }
HRESULT JEXEngineServer::ReleaseSceneGraphicResource(uint8_t*) { return S_OK; }

// ---- Command pipes ----

HRESULT JEXEngineServer::WaitBySecond(uint32_t hwnd, uint32_t pipeNumber, float seconds) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  CommandArgs args;
  args.seconds = seconds;  // NaN and negatives wait 0 ms, huge values clamp (the builder's conversion)
  // The delay travels as an argument of a command on the pipe. The answer tells how the queueing
  // went, not that the time has passed.
  return QueueOnPipe(hwnd, pipeNumber, JEX_COMMAND_WAIT, args);
}

HRESULT JEXEngineServer::ClearCommandPipeline(uint32_t hwnd, uint32_t pipeNumber) {
  if (ReadyEngine() == nullptr) return S_FALSE;
  // The key joins the window and the number, so the pipe with the same number in another window is
  // left alone.
  m_controller->ClearCommandPipeline(PipeKey::Client(hwnd, pipeNumber));
  return S_OK;
}

// ---- Viewports ----

HRESULT JEXEngineServer::CreateViewport(uint32_t hwnd, uint32_t count) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(engine->CreateViewports(hwnd, count));
}

HRESULT JEXEngineServer::SetViewportLeft(uint32_t hwnd, uint32_t viewportId, int32_t left) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Position is a plain field write under both locks, while width and height go through the
  // engine's own methods. A negative value is stored as given.
  return Result(WithViewport(*engine, hwnd, viewportId, [left](JEX_RenderWindow&, JEX_Viewport& v) { v.x = left; }));
}

HRESULT JEXEngineServer::SetViewportTop(uint32_t hwnd, uint32_t viewportId, int32_t top) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(WithViewport(*engine, hwnd, viewportId, [top](JEX_RenderWindow&, JEX_Viewport& v) { v.y = top; }));
}

HRESULT JEXEngineServer::SetViewportWidth(uint32_t hwnd, uint32_t viewportId, uint32_t width) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(engine->SetViewportWidth(hwnd, viewportId, width));
}

HRESULT JEXEngineServer::SetViewportHeight(uint32_t hwnd, uint32_t viewportId, uint32_t height) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(engine->SetViewportHeight(hwnd, viewportId, height));
}

HRESULT JEXEngineServer::SetViewportZIndex(uint32_t hwnd, uint32_t viewportId, float z) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(engine->SetViewportZIndex(hwnd, viewportId, z));
}

HRESULT JEXEngineServer::SetViewportCameraID(uint32_t hwnd, uint32_t viewportId, uint32_t layer, uint32_t id) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Ids are 1-based; 0 and 1 both select the first camera.
  const uint32_t index = id < 2 ? 0 : id - 1;
  // Example: id 5 becomes 4. An id too large for the signed type is held at its maximum,
  // 2147483647, rather than turning negative.
  const int32_t value = static_cast<int32_t>(std::min<uint32_t>(index, std::numeric_limits<int32_t>::max()));
  // The camera comes before the viewport in this argument list. Several of these arguments are
  // integers, so a swapped pair would still compile.
  return Result(engine->SetViewportCameraId(hwnd, value, viewportId, layer));
}

HRESULT JEXEngineServer::SetViewportPositionAndSize(uint32_t hwnd, uint32_t viewportId, int32_t left, int32_t top,
                                                    uint32_t width, uint32_t height) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // One engine call for all four values, where the single setters would need four calls with other
  // work possible in between.
  return Result(engine->SetViewportPositionAndSize(hwnd, viewportId, left, top, width, height));
}

HRESULT JEXEngineServer::GetViewportLeft(uint32_t hwnd, uint32_t viewportId, int32_t* left) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(left, kNoPosition);
    return S_FALSE;
  }
  int32_t value = 0;
  // The engine's out values are ordered top, left, width, height, so left is the second slot; null
  // is passed for those not wanted. For an absent viewport the caller's value is not written, and
  // the answer is still S_OK.
  if (engine->GetViewportRect(hwnd, viewportId, nullptr, &value, nullptr, nullptr)) Put(left, value);
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportTop(uint32_t hwnd, uint32_t viewportId, int32_t* top) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(top, kNoPosition);
    return S_FALSE;
  }
  int32_t value = 0;
  // Top is the first of the engine's out values, ahead of left.
  if (engine->GetViewportRect(hwnd, viewportId, &value, nullptr, nullptr, nullptr)) Put(top, value);
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportWidth(uint32_t hwnd, uint32_t viewportId, int32_t* width) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(width, kNoPosition);
    return S_FALSE;
  }
  uint32_t value = 0;
  // The engine gives an unsigned width, which Put casts to the signed type of the caller's slot.
  if (engine->GetViewportRect(hwnd, viewportId, nullptr, nullptr, &value, nullptr)) Put(width, value);
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportHeight(uint32_t hwnd, uint32_t viewportId, int32_t* height) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(height, kNoPosition);
    return S_FALSE;
  }
  uint32_t value = 0;
  if (engine->GetViewportRect(hwnd, viewportId, nullptr, nullptr, nullptr, &value)) Put(height, value);
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportZIndex(uint32_t hwnd, uint32_t viewportId, float* z) {
  JEX_Engine* engine = ReadyEngine();
  // Written before anything can fail, so a missing engine, window or viewport leaves this answer
  // in place; the lambda overwrites it only when the viewport is found.
  Put(z, kNoFloat);
  if (engine == nullptr) return S_FALSE;
  WithViewport(*engine, hwnd, viewportId, [z](JEX_RenderWindow&, JEX_Viewport& v) { Put(z, v.z.Get()); });
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportCameraId(uint32_t hwnd, uint32_t viewportId, uint32_t layer, uint32_t* id) {
  JEX_Engine* engine = ReadyEngine();
  Put(id, kNoId);
  if (engine == nullptr) return S_FALSE;
  // The layer indexes an array below, so one past the end must stop here. The caller gets kNoId
  // with S_OK, as for an absent viewport.
  if (layer >= kViewportLayerCount) return S_OK;
  WithViewport(*engine, hwnd, viewportId, [id, layer](JEX_RenderWindow&, JEX_Viewport& v) {
    Put(id, static_cast<uint32_t>(v.cameraIds[layer].Get()));
  });
  return S_OK;
}

HRESULT JEXEngineServer::SetViewportRemoveBackgroundFlag(uint32_t hwnd, uint32_t viewportId, uint32_t flag) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Only 1 switches the flag on; 2, for example, switches it off. The next two setters and the
  // border follow the same rule.
  return Result(engine->SetViewportRemoveBackground(hwnd, viewportId, flag == 1));
}

HRESULT JEXEngineServer::SetViewportAutoRemoveOverlayBackgroundFlag(uint32_t hwnd, uint32_t viewportId, uint32_t flag) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(engine->SetViewportAutoRemoveOverlayBackground(hwnd, viewportId, flag == 1));
}

HRESULT JEXEngineServer::SetViewportActive(uint32_t hwnd, uint32_t viewportId, uint32_t flag) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(engine->SetViewportActive(hwnd, viewportId, flag == 1));
}

HRESULT JEXEngineServer::SetViewportBorder(uint32_t hwnd, uint32_t viewportId, int32_t show) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // The result is dropped, so an absent viewport is answered S_OK here, unlike in the setters that
  // wrap it in Result.
  WithViewport(*engine, hwnd, viewportId, [show](JEX_RenderWindow&, JEX_Viewport& v) {
    if (show == 1) {
      v.flags.SetBits(kViewportBorder);
    } else {
      v.flags.ClearBits(kViewportBorder);
    }
  });
  return S_OK;
}

HRESULT JEXEngineServer::SetViewportBorderColor(uint32_t hwnd, uint32_t viewportId, float red, float second,
                                                float third) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // The type library names the last two fBlue and fGreen, but every caller passes red, green, blue.
  WithViewport(*engine, hwnd, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& v) {
    // Element 0 is left as it was; only elements 1 to 3 are set, and their values are stored
    // without a range check.
    v.borderColour[1] = red;
    v.borderColour[2] = second;
    v.borderColour[3] = third;
  });
  return S_OK;
}

HRESULT JEXEngineServer::SetViewportStationID(uint32_t hwnd, uint32_t viewportId, uint32_t id) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Another page's window handle is that page's station: the viewport keeps what it showed.
  if (StationIsAnotherPagesWindow(id)) return S_FALSE;
  // Only the field changes here. No request goes to a station until CommitViewportChanges collects
  // the channel changes from the engine and queues them.
  return Result(WithViewport(*engine, hwnd, viewportId, [id](JEX_RenderWindow&, JEX_Viewport& v) { v.stationId = id; }));
}

HRESULT JEXEngineServer::SetViewportChannelID(uint32_t hwnd, uint32_t viewportId, uint32_t id) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  return Result(WithViewport(*engine, hwnd, viewportId, [id](JEX_RenderWindow&, JEX_Viewport& v) { v.channelId = id; }));
}

HRESULT JEXEngineServer::SetViewportStationAndChannel(uint32_t hwnd, uint32_t viewportId, uint32_t station,
                                                      uint32_t channel) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Tested before either field is written, so a refused call leaves the old station and the old
  // channel together.
  if (StationIsAnotherPagesWindow(station)) return S_FALSE;
  // Both fields change under one hold of the locks, so code that takes the locks never sees the
  // new station with the old channel, as it could between two separate setter calls.
  return Result(WithViewport(*engine, hwnd, viewportId, [&](JEX_RenderWindow&, JEX_Viewport& v) {
    v.stationId = station;
    v.channelId = channel;
  }));
}

HRESULT JEXEngineServer::GetViewportStationId(uint32_t hwnd, uint32_t viewportId, uint32_t* id) {
  JEX_Engine* engine = ReadyEngine();
  // The not-found answer goes in first and stays unless the viewport exists; the channel getter
  // below works the same way.
  Put(id, kNoId);
  if (engine == nullptr) return S_FALSE;
  WithViewport(*engine, hwnd, viewportId, [id](JEX_RenderWindow&, JEX_Viewport& v) { Put(id, v.stationId.Get()); });
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportChannelId(uint32_t hwnd, uint32_t viewportId, uint32_t* id) {
  JEX_Engine* engine = ReadyEngine();
  Put(id, kNoId);
  if (engine == nullptr) return S_FALSE;
  WithViewport(*engine, hwnd, viewportId, [id](JEX_RenderWindow&, JEX_Viewport& v) { Put(id, v.channelId.Get()); });
  return S_OK;
}

HRESULT JEXEngineServer::GetViewportId(uint32_t hwnd, int32_t x, int32_t y, int32_t* id) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(id, kNoPosition);
    return S_FALSE;
  }
  const int64_t found = engine->GetViewportIdAt(hwnd, x, y);
  // The engine answers in 64 bits. A negative result, or one above 2147483647, becomes -1 rather
  // than being cut down to some other viewport's id.
  Put(id, found < 0 || found > std::numeric_limits<int32_t>::max() ? kNoPosition : static_cast<int32_t>(found));
  return S_OK;
}

// ---- Video ----

HRESULT JEXEngineServer::SetViewportVideoInput(uint32_t hwnd, uint32_t viewportId, uint32_t videoId,
                                               platform::BSTR video) {
  if (!TextFits(video, kMaxUrlText, "video")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // Video ids are 1..32; id 0 wraps to a slot the engine refuses, as an absent viewport.
  return Result(engine->SetViewportVideoInput(videoId - 1, hwnd, viewportId, Narrow(video)));
}

HRESULT JEXEngineServer::CommitViewportVideoChanges(uint32_t hwnd) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // One commit at a time; a thread that cannot be started leaves the busy flag clear.
  return Result(engine->StartVideoCommit(hwnd));
}

HRESULT JEXEngineServer::SetViewportAudioLevel(uint32_t hwnd, uint32_t viewportId, uint32_t videoId, int32_t level) {
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // The slot is 0-based as for the video input: video 1 is slot 0, and id 0 wraps to 4294967295.
  // The level is passed on unchecked.
  return Result(engine->SetViewportAudioLevel(videoId - 1, level, hwnd, viewportId));
}

HRESULT JEXEngineServer::GetVideoDuration(platform::BSTR clip, int64_t* duration) {
  if (!TextFits(clip, kMaxUrlText, "clip name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // The clip is found by its name alone; no window or viewport takes part in this call or in the
  // playback calls below.
  Put(duration, engine->GetVideoDuration(Narrow(clip)));
  return S_OK;
}

HRESULT JEXEngineServer::GetVideoCurrentPosition(platform::BSTR clip, int64_t* position) {
  if (!TextFits(clip, kMaxUrlText, "clip name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  Put(position, engine->GetVideoPosition(Narrow(clip)));
  return S_OK;
}

HRESULT JEXEngineServer::PlayVideo(platform::BSTR clip) {
  if (!TextFits(clip, kMaxUrlText, "clip name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  engine->PlayVideo(Narrow(clip));
  return S_OK;
}

HRESULT JEXEngineServer::PauseVideo(platform::BSTR clip) {
  if (!TextFits(clip, kMaxUrlText, "clip name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  engine->PauseVideo(Narrow(clip));
  return S_OK;
}

HRESULT JEXEngineServer::SeekVideo(platform::BSTR clip, int64_t position) {
  if (!TextFits(clip, kMaxUrlText, "clip name")) return S_FALSE;
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) return S_FALSE;
  // The engine takes a 32-bit position, so a larger one is held at the limit: 3000000000 becomes
  // 2147483647, where a bare cast would give a negative position.
  const int64_t ms = std::clamp<int64_t>(position, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  engine->SeekVideo(Narrow(clip), static_cast<int32_t>(ms));
  return S_OK;
}

HRESULT JEXEngineServer::IsVideoPlaying(platform::BSTR clip, uint32_t* playing) {
  if (!TextFits(clip, kMaxUrlText, "clip name")) {
    // Each refusal writes 0 first, so a caller that ignores the result reads "not playing" and not
    // an unset value.
    Put(playing, 0u);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    Put(playing, 0u);
    return S_FALSE;
  }
  Put(playing, engine->IsVideoPlaying(Narrow(clip)) ? 1u : 0u);
  return S_OK;
}

HRESULT JEXEngineServer::VideoDecoderCommand(uint32_t hwnd, uint32_t viewportId, uint32_t videoId,
                                             platform::BSTR command, platform::BSTR* answer) {
  if (!TextFits(command, kMaxFreeText, "decoder command")) {
    PutNoText(answer);
    return S_FALSE;
  }
  JEX_Engine* engine = ReadyEngine();
  if (engine == nullptr) {
    PutNoText(answer);
    return S_FALSE;
  }
  // The command and its answer stay in UTF-16, unlike clip names, which are narrowed to UTF-8. The
  // slot stands between window and viewport here, but comes first in the video input and audio
  // calls.
  PutWide(answer, engine->VideoDecoderCommand(hwnd, videoId - 1, viewportId, Wide(command)));
  return S_OK;
}

}  // namespace pomly::server
