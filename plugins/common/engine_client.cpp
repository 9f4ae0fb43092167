// EngineClient's life cycle and window side: binding and start, the event pull, pointer tracking, input,
// painting, the window watch and shut-down.
#include "plugins/common/engine_client.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/data_directory.h"
#include "core/text_convert.h"
#include "interfaces/event_payload.h"
#include "platform/bstr.h"
#include "platform/clock.h"
#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/method_table.h"
#include "platform/com/registration.h"
#include "platform/com/server_heartbeat.h"
#include "platform/gdi.h"
#include "platform/input_state.h"
#include "platform/process_table.h"
#include "platform/window.h"
#include "plugins/common/ole_text.h"
#include "plugins/common/stand_in_window.h"

namespace plugins {

namespace {

constexpr const char16_t* kEngineProgId = u"JEXEngineServer.JEXEngineServer";
// How long a stale engine gets to end on SIGTERM before it is killed.
constexpr uint32_t kStaleEngineGraceMs = 1000;

platform::HRESULT CreateEngineObject(IJEXEngineServer** engine) {
  // The proxy of the engine's interface must be known before the object is created (listing it again is harmless).
  platform::CoRegisterInterface(EngineServerInterface());
  platform::CLSID clsid;
  platform::HRESULT hr = platform::CLSIDFromProgID(kEngineProgId, &clsid);
  if (platform::FAILED(hr)) return hr;
  return platform::CoCreateInstance(clsid, nullptr, platform::CLSCTX_ALL, IID_IJEXEngineServer,
                                    reinterpret_cast<void**>(engine));
}

// Only this user's processes of the program registered as the engine's server: a program that merely shares
// the engine's name, another user's engine and the browser itself are never touched.
void EndStaleEngineProcesses() {
  platform::CLSID clsid;
  if (platform::FAILED(platform::CLSIDFromProgID(kEngineProgId, &clsid))) return;
  const std::string program = platform::RegisteredLocalServer(clsid);
  if (program.empty()) return;
  platform::TerminateUserProcessesOf(program, kStaleEngineGraceMs);
}

EngineAnswer AskServingEngine() {
  platform::CLSID clsid;
  const platform::HRESULT hr = platform::CLSIDFromProgID(kEngineProgId, &clsid);
  if (hr == platform::REGDB_E_READREGDB) return EngineAnswer::CannotAsk;
  if (platform::FAILED(hr)) return EngineAnswer::None;
  platform::ProcessId listener = 0;
  switch (platform::AskLocalServer(clsid, kEngineAnswerWaitMs, &listener)) {
    case platform::ServerAnswer::Answers: return EngineAnswer::Answers;
    case platform::ServerAnswer::CannotAsk: return EngineAnswer::CannotAsk;
    case platform::ServerAnswer::NobodyServes:
    case platform::ServerAnswer::Silent: break;
  }
  // A door that takes no connection in time (a flood of connects at the engine's socket, a loaded machine) says
  // nothing of the engine behind it: the heartbeat its main thread keeps does.
  const platform::HeartbeatVerdict verdict = platform::ReadClassHeartbeat(clsid, kEngineHeartbeatFreshMs, listener);
  return verdict == platform::HeartbeatVerdict::Alive ? EngineAnswer::Busy : EngineAnswer::None;
}

// The page's error event for what a live engine refused: the code is the refusal's.
PageEvent RefusalEvent(platform::HRESULT refusal, std::u16string_view text, std::u16string detail = {}) {
  PageEvent event;
  event.id = PageEventId::OnPomlyError;
  event.kind = PageEventKind::Fields;
  event.fields = {Utf8ToWide(std::to_string(static_cast<uint32_t>(refusal))), std::u16string(text),
                  std::move(detail)};
  return event;
}

enum class Fetch { None, VarChange, UserScript, Error, ServerCommand, Publish, DecoderMetadata, TimelineTrigger };

// One row per engine message. Pointer rows carry x, y in lParam; Number rows the value in wParam.
struct MessageRow {
  uint32_t message;
  PageEventId event;
  PageEventKind kind;
  Fetch fetch;
  uint32_t fieldCount;
  bool whileReady;  // dropped by hosts that take queued events only while ready
  bool unlock;      // followed by UnlockCallbackEvent (the mouse-move row: as the host says)
};

constexpr std::array<MessageRow, 20> kMessageRows{{
    {WM_ENGINE_VARCHANGE, PageEventId::OnPomlyVarChange, PageEventKind::Fields, Fetch::VarChange, 4, true, true},
    {WM_ENGINE_KEYBOARD, PageEventId::OnPomlyKeyboard, PageEventKind::Number, Fetch::None, 0, false, false},
    {WM_ENGINE_USERSCRIPT, PageEventId::OnPomlyUserScript, PageEventKind::Fields, Fetch::UserScript, 2, false,
     true},
    {WM_ENGINE_CONNECTED, PageEventId::OnPomlyConnected, PageEventKind::Number, Fetch::None, 0, false, false},
    {WM_ENGINE_DISCONNECTED, PageEventId::OnPomlyDisconnected, PageEventKind::Number, Fetch::None, 0, false, false},
    {WM_ENGINE_ERROR, PageEventId::OnPomlyError, PageEventKind::Fields, Fetch::Error, 3, false, false},
    {WM_ENGINE_STATUS, PageEventId::OnPomlyStatus, PageEventKind::Fields, Fetch::Error, 2, false, false},
    {WM_ENGINE_SERVERCOMMAND, PageEventId::OnPomlyServerCommand, PageEventKind::Fields, Fetch::ServerCommand, 3,
     true, true},
    {WM_ENGINE_PUBLISH, PageEventId::OnPomlyPublish, PageEventKind::Fields, Fetch::Publish, 5, true, true},
    {WM_ENGINE_DECODERMETADATA, PageEventId::OnPomlyVideoDecoderMetadata, PageEventKind::Fields,
     Fetch::DecoderMetadata, 4, true, true},
    {WM_ENGINE_TIMELINETRIGGER, PageEventId::OnPomlyTimelineTrigger, PageEventKind::Fields, Fetch::TimelineTrigger,
     4, true, true},
    {WM_ENGINE_LBUTTONDOWN, PageEventId::OnPomlyLMouseDown, PageEventKind::Pointer, Fetch::None, 0, false, true},
    {WM_ENGINE_LBUTTONUP, PageEventId::OnPomlyLMouseUp, PageEventKind::Pointer, Fetch::None, 0, false, true},
    {WM_ENGINE_LBUTTONDBLCLK, PageEventId::OnPomlyLMouseDbClick, PageEventKind::Pointer, Fetch::None, 0, false,
     false},
    {WM_ENGINE_RBUTTONDOWN, PageEventId::OnPomlyRMouseDown, PageEventKind::Pointer, Fetch::None, 0, false, true},
    {WM_ENGINE_RBUTTONUP, PageEventId::OnPomlyRMouseUp, PageEventKind::Pointer, Fetch::None, 0, false, true},
    {WM_ENGINE_RBUTTONDBLCLK, PageEventId::OnPomlyRMouseDbClick, PageEventKind::Pointer, Fetch::None, 0, false,
     false},
    {WM_ENGINE_MBUTTONDOWN, PageEventId::OnPomlyMMouseDown, PageEventKind::Pointer, Fetch::None, 0, false, false},
    {WM_ENGINE_MBUTTONUP, PageEventId::OnPomlyMMouseUp, PageEventKind::Pointer, Fetch::None, 0, false, false},
    {WM_ENGINE_MBUTTONDBLCLK, PageEventId::OnPomlyMMouseDbClick, PageEventKind::Pointer, Fetch::None, 0, false,
     false},
}};
// The pointer-move row stands apart: whether it unlocks is the host's choice.
constexpr MessageRow kMouseMoveRow{WM_ENGINE_MOUSEMOVE, PageEventId::OnPomlyMouseMove, PageEventKind::Pointer,
                                   Fetch::None, 0, false, false};

const MessageRow* FindRow(uint32_t message) {
  if (message == WM_ENGINE_MOUSEMOVE) return &kMouseMoveRow;
  for (const MessageRow& row : kMessageRows) {
    if (row.message == message) return &row;
  }
  return nullptr;
}

// The engine method that hands over a row's oldest text.
platform::HRESULT FetchText(IJEXEngineServer& engine, Fetch fetch, platform::BSTR* text) {
  switch (fetch) {
    case Fetch::VarChange: return engine.GetLastVariableChanged(text);
    case Fetch::UserScript: return engine.GetJScriptNameCallByLua(text);
    case Fetch::Error: return engine.GetLastError(text);
    case Fetch::ServerCommand: return engine.GetLastServerCommand(text);
    case Fetch::Publish: return engine.GetLastPublish(text);
    case Fetch::DecoderMetadata: return engine.GetLastDecoderMetadata(text);
    case Fetch::TimelineTrigger: return engine.GetLastTimelineTrigger(text);
    case Fetch::None: break;
  }
  return platform::S_FALSE;
}

// The payload cut into exactly count fields: missing ones empty; further ones dropped, or (joinRest, the
// error's detail) kept in the last field joined with the separator they were cut at.
std::vector<std::u16string> PayloadFields(std::u16string_view text, std::u16string_view separator, uint32_t count,
                                          bool joinRest) {
  std::vector<std::u16string> fields = SplitPayload(text, separator);
  if (fields.size() > count && count > 0) {
    if (joinRest) {
      for (size_t i = count; i < fields.size(); ++i) {
        fields[count - 1].append(separator);
        fields[count - 1].append(fields[i]);
      }
    }
    fields.resize(count);
  }
  fields.resize(count);
  return fields;
}

bool SameRect(const platform::RECT& a, const platform::RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

EngineBinding DefaultEngineBinding() {
  EngineBinding binding;
  binding.create = &CreateEngineObject;
  binding.endStaleEngines = &EndStaleEngineProcesses;
  binding.engineAnswers = &AskServingEngine;
  return binding;
}

EngineClient::EngineClient(EngineClientHost& host, const HostTraits& traits, EngineBinding binding)
    : m_host(host), m_traits(traits), m_binding(std::move(binding)) {}

EngineClient::~EngineClient() = default;

void EngineClient::SetWindow(platform::HWND window, platform::HWND hostWindow) {
  m_window = window;
  m_pluginWindow = window;
  m_hostWindow = hostWindow;
}

bool EngineClient::Bind() {
  IJEXEngineServer* engine = nullptr;
  m_bindResult = platform::E_FAIL;
  if (!m_binding.create) return false;
  const platform::HRESULT hr = m_binding.create(&engine);
  m_bindResult = platform::FAILED(hr) ? hr : platform::E_FAIL;
  if (platform::FAILED(hr) || engine == nullptr) {
    if (engine != nullptr) engine->Release();
    return false;
  }
  m_engine = platform::ComPtr<IJEXEngineServer>::Attach(engine);
  return true;
}

bool EngineClient::AttachEngine() {
  if (m_ready) return true;
  m_host.AttachLog("CPlugin::RegisterWindow() Call", true);
  // Registration and the start happen once per instance: a window made again after shut-down stays not ready
  // and holds no engine.
  if (m_registered) {
    m_host.AttachLog("CPlugin::RegisterWindow() End", true);
    return false;
  }
  m_host.AttachLog("\tInit COM Server - JEXEngineServer.", true);
  if (!Bind()) {
    // Engines are ended only when none answers and none shows it lives: one that answers is alive and refused this
    // page (it serves every other page), one whose heartbeat is fresh is alive and slow (it is asked once more),
    // and a shortage of this process's own says nothing about the engine.
    const EngineAnswer answer = AskEngine();
    if (answer == EngineAnswer::Answers || answer == EngineAnswer::CannotAsk) {
      ReportLiveEngine(answer);
      return false;
    }
    if (answer == EngineAnswer::Busy) {
      m_host.AttachLog("\tthe engine did not answer in time but its heartbeat is fresh; trying again", true);
    } else {
      m_host.AttachLog("\tentering _KillProcess", true);
      if (m_binding.endStaleEngines) m_binding.endStaleEngines();
    }
    platform::SleepMs(m_binding.retryWaitMs);
    if (!Bind()) {
      const EngineAnswer again = AskEngine();
      if (again != EngineAnswer::None) {
        ReportLiveEngine(again);
        return false;
      }
      m_host.AttachLog("\tCoCreateInstance false", true);
      const platform::HDC hdc = platform::GetDC(m_pluginWindow);
      if (hdc != 0) {
        DrawEngineMissing(hdc);
        platform::ReleaseDC(m_pluginWindow, hdc);
      }
      m_engineMissing = true;
      return false;
    }
  }
  m_host.AttachLog("\tInit COM Server Complete.", true);

  {
    const OleText directory(Utf8ToWide(InitDataDirectory()));
    m_engine->SetWorkingDirectory(directory);
  }

  m_host.AttachLog("Window Width = " + std::to_string(m_width), true);
  m_host.AttachLog("Window Height = " + std::to_string(m_height), true);
  m_registered = true;
  if (!RegisterWithEngine()) {
    m_engine.Reset();
    m_host.AttachLog("CPlugin::RegisterWindow() End", true);
    return false;
  }
  m_ready = true;
  m_host.AttachLog("URL : " + WideToUtf8(m_startServer) + ",File : " + WideToUtf8(m_startFile), false);

  // The server wins over the file; the engine runs import, load and take-in in the order of the window's pipe,
  // so they go out back to back.
  if (!m_startServer.empty() || !m_startFile.empty()) {
    CreateViewport(1);
    SetDisplayDownloading(1);
    SetDisplayLoading(1);
    SetDisplayStreaming(1);
    if (!m_startServer.empty()) {
      const uint32_t station = Login(m_startServer);
      SetViewportStationAndChannelID(0, station, m_channel);
      CommitAllViewportStationAndChannelChanges();
    } else {
      const uint32_t station = m_window;  // the window handle serves as the station id
      SetViewportStationAndChannelID(0, station, m_channel);
      CommitAllViewportStationAndChannelChanges();
      const uint32_t externalId = Import(station, m_startFile);
      const uint32_t instanceId = Load(station, externalId);
      TakeIn(station, 0, 0, instanceId);
    }
  }
  m_host.AttachLog("CPlugin::RegisterWindow() End", true);
  return true;
}

EngineAnswer EngineClient::AskEngine() {
  return m_binding.engineAnswers ? m_binding.engineAnswers() : EngineAnswer::None;
}

void EngineClient::ReportLiveEngine(EngineAnswer answer) {
  const std::string code = std::to_string(static_cast<uint32_t>(m_bindResult));
  switch (answer) {
    case EngineAnswer::None: break;
    case EngineAnswer::Answers:
      m_host.AttachLog("\tCoCreateInstance refused by the running engine: " + code, true);
      m_host.RaiseEvent(RefusalEvent(m_bindResult, u"Pomly engine refused this page."));
      break;
    case EngineAnswer::Busy:
      m_host.AttachLog("\tCoCreateInstance not answered in time by the running engine, which is alive: " + code,
                       true);
      m_host.RaiseEvent(RefusalEvent(m_bindResult, kEngineBusyText));
      break;
    case EngineAnswer::CannotAsk:
      m_host.AttachLog("\tCoCreateInstance failed in this process: " + code, true);
      m_host.RaiseEvent(RefusalEvent(m_bindResult, kEngineUnreachableText));
      break;
  }
}

bool EngineClient::RegisterWithEngine() {
  platform::HRESULT hr = m_engine->RegisterWindow(m_window, m_width, m_height, 0);
  if (hr == platform::S_OK) return true;
  // The engine would not take the handle (not known as this process's, held by another client) or could not make
  // the window: one more try, under a fresh handle, with a window of our own in the plug-in window.
  m_host.AttachLog("\tRegisterWindow refused; again with a window of a fresh handle", true);
  const platform::HWND standIn = MakeStandInWindow(m_pluginWindow, m_width, m_height);
  if (standIn != 0) {
    const platform::HRESULT again = m_engine->RegisterWindow(standIn, m_width, m_height, 0);
    if (again == platform::S_OK) {
      m_standIn = standIn;
      m_window = standIn;
      return true;
    }
    platform::DestroyWindow(standIn);
    hr = again;
  }
  // Never ready with a viewport nobody draws: the page is told.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
  const PageEvent event = RefusalEvent(hr, kWindowRefusedText, Utf8ToWide(std::string("RegisterWindow ") + code));
  ++m_dispatchDepth;
  m_host.RaiseEvent(event);
  --m_dispatchDepth;
  return false;
}

void EngineClient::ReleaseEngine() {
  platform::ShowCursor(true);
  if (m_ready && m_engine) m_engine->UnregisterWindow(m_window);
  m_engine.Reset();
  m_ready = false;
  m_closed = true;
  if (m_standIn != 0) {
    platform::DestroyWindow(std::exchange(m_standIn, 0));
    m_window = m_pluginWindow;
  }
}

void EngineClient::DrawEngineMissing(platform::HDC hdc) {
  platform::RECT client{};
  platform::GetClientRect(m_pluginWindow, &client);
  platform::DrawText(hdc, std::string(kEngineMissingText), &client,
                     platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE);
}

bool EngineClient::HandleEngineMessage(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
  const MessageRow* row = FindRow(message);
  if (row == nullptr) return false;
  if (row->whileReady && m_traits.queuedEventsOnlyWhileReady && !m_ready) return true;

  // A page handler may call back in, shut the plug-in down or release the engine: what the unlock needs is
  // held here, so each fetched event is unlocked exactly once whatever the handler did.
  ++m_dispatchDepth;
  const platform::ComPtr<IJEXEngineServer> engine = m_engine;
  const platform::HWND window = m_window;
  bool unlock = row->unlock || (message == WM_ENGINE_MOUSEMOVE && m_traits.unlockAfterMouseMove);
  bool raise = true;

  PageEvent event;
  event.id = row->event;
  event.kind = row->kind;
  switch (row->kind) {
    case PageEventKind::Pointer:
      event.x = MouseLParamX(static_cast<uint32_t>(lParam));
      event.y = MouseLParamY(static_cast<uint32_t>(lParam));
      TrackMousePosition(event.x, event.y);
      break;
    case PageEventKind::Number:
      event.number = static_cast<uint32_t>(wParam);
      break;
    case PageEventKind::Fields: {
      std::u16string text;
      if (engine) {
        platform::BSTR fetched = nullptr;
        FetchText(*engine.Get(), row->fetch, &fetched);
        text = BstrToWide(fetched);
        platform::SysFreeString(fetched);
      }
      const bool metadata = row->fetch == Fetch::DecoderMetadata;
      event.fields = PayloadFields(text, metadata ? kDecoderMetadataSeparatorW : kPayloadSeparatorW,
                                   row->fieldCount, row->event == PageEventId::OnPomlyError);
      if (metadata && !m_traits.decoderMetadataEvent) raise = false;
      break;
    }
    case PageEventKind::None:
      break;
  }
  if (raise) m_host.RaiseEvent(event);
  if (unlock && engine) engine->UnlockCallbackEvent(window);
  --m_dispatchDepth;
  return true;
}

void EngineClient::TrackMousePosition(int32_t x, int32_t y) {
  const int64_t width = m_width;
  const int64_t height = m_height;
  m_mouseX = static_cast<int32_t>(x < 0 ? 0 : (x > width ? width : x));
  m_mouseY = static_cast<int32_t>(y < 0 ? 0 : (y > height ? height : y));
  if (m_ready && m_engine) {
    int32_t viewport = m_activeViewport;
    m_engine->GetViewportId(m_window, m_mouseX, m_mouseY, &viewport);
    m_activeViewport = viewport;
  }
}

void EngineClient::OnChar(platform::WPARAM wParam, platform::LPARAM lParam) {
  if (m_ready && m_engine) {
    m_engine->SubmitMessage(m_window, platform::WM_CHAR, static_cast<uint32_t>(wParam),
                            static_cast<int32_t>(lParam));
  }
}

void EngineClient::OnMouseWheel(platform::WPARAM wParam, platform::LPARAM lParam) {
  PageEvent event;
  event.kind = PageEventKind::Pointer;
  event.x = MouseLParamX(static_cast<uint32_t>(lParam));
  event.y = MouseLParamY(static_cast<uint32_t>(lParam));
  TrackMousePosition(event.x, event.y);
  const int16_t delta = static_cast<int16_t>((static_cast<uint32_t>(wParam) >> 16) & 0xFFFFu);
  event.id = delta > 0 ? PageEventId::OnPomlyMouseWheelUp : PageEventId::OnPomlyMouseWheelDown;
  ++m_dispatchDepth;
  m_host.RaiseEvent(event);
  --m_dispatchDepth;
}

void EngineClient::OnSize(uint32_t width, uint32_t height) {
  if (m_standIn != 0) platform::MoveWindow(m_standIn, 0, 0, static_cast<int>(width), static_cast<int>(height), false);
  if (m_ready && m_engine) {
    m_engine->ResizeWindow(m_window, static_cast<int32_t>(width), static_cast<int32_t>(height));
  }
  if (m_traits.sizeFollowsWindow) SetSize(width, height);
}

void EngineClient::OnPaint() {
  platform::PAINTSTRUCT paint;
  const platform::HDC hdc = platform::BeginPaint(m_pluginWindow, &paint);
  if (hdc == 0) return;
  if (!m_traits.fillOnlyWhileNotReady || !m_ready) {
    platform::RECT client{};
    platform::GetClientRect(m_pluginWindow, &client);
    const platform::HBRUSH white = platform::GetStockObject(platform::WHITE_BRUSH);
    platform::FrameRect(hdc, &client, white);
    platform::FillRect(hdc, &client, white);
  }
  if (m_engineMissing) DrawEngineMissing(hdc);
  platform::EndPaint(m_pluginWindow, &paint);
}

void EngineClient::WatchWindowRect() {
  platform::RECT rect{};
  if (!platform::GetWindowRect(m_pluginWindow, &rect)) return;
  if (SameRect(rect, m_lastWindowRect)) return;
  m_lastWindowRect = rect;
  if (!platform::InvalidateRect(m_hostWindow, nullptr, true)) return;
  if (!m_traits.invalidateAncestors) return;
  // Bounded walk: a parent chain that loops back must not hang the browser.
  platform::HWND ancestor = platform::GetParent(m_hostWindow);
  for (int depth = 0; ancestor != 0 && depth < 64; ++depth) {
    platform::InvalidateRect(ancestor, nullptr, false);
    ancestor = platform::GetParent(ancestor);
  }
}

}  // namespace plugins
