// EngineClient's page methods: each forwards to the engine method it names while ready and answers its
// not-ready value otherwise; the engine's result codes are not looked at.
#include <cmath>
#include <limits>

#include "core/text_convert.h"
#include "platform/input_state.h"
#include "plugins/common/engine_client.h"
#include "plugins/common/ole_text.h"

namespace plugins {

namespace {

using platform::BSTR;

// A text answer: the engine's string copied for the page (absent counts as empty) and freed.
template <typename Call>
std::u16string TextAnswer(IJEXEngineServer* engine, Call call) {
  // The callable never runs without an engine, so the text arguments it would convert with OleText
  // are left alone.
  if (engine == nullptr) return std::u16string(kNotReadyText);
  // The pointer has to start as null. Result codes are ignored, so a call that fails without
  // writing leaves this value as it is, and the copy below must then see absent text instead of an
  // indeterminate pointer.
  BSTR text = nullptr;
  call(*engine, &text);
  // Copy first, free second: the returned string owns its own characters, so nothing the page
  // holds points into the engine's allocation after the free.
  std::u16string answer = BstrToWide(text);
  platform::SysFreeString(text);
  return answer;
}

// An answer in an out value that starts as the not-ready value, so an engine call that fails without writing
// it answers the same as a plug-in that is not ready.
template <typename T, typename Call>
T ValueAnswer(IJEXEngineServer* engine, T notReady, Call call) {
  // T is written out at each call site. Left to deduction, a literal such as 0 would make it int,
  // and a callable taking uint32_t* would not accept the int* passed to it.
  T value = notReady;
  if (engine != nullptr) call(*engine, &value);
  return value;
}

}  // namespace

// Statement form, for methods that answer nothing. It declares a local named engine in the
// caller's scope, so it can appear once per scope and must stand as a statement of its own, not as
// the body of an unbraced if. The arguments become the return value; an empty list gives a plain
// return. While m_ready is false, a held m_engine is treated as if there were none.
#define ENGINE_OR_RETURN(...)                       \
  IJEXEngineServer* const engine = m_ready ? m_engine.Get() : nullptr; \
  if (engine == nullptr) return __VA_ARGS__
// Expression form, for methods that answer something: the null is handed on, and TextAnswer or
// ValueAnswer turns it into the not-ready value. The readiness test is repeated wherever the macro
// is written.
#define ENGINE() (m_ready ? m_engine.Get() : nullptr)

// Drops the fraction toward zero: 33.3 percent of 640 is 213.12 and gives 213, while -0.5 percent
// of 150 is -0.75 and gives 0. Percentages below 0 or above 100 are accepted and give pixels
// outside the extent.
int32_t EngineClient::PercentToPixels(float percent, uint32_t extent) {
  // The work is done in double because a float cannot hold every 32-bit extent exactly. An
  // infinite percent of a zero extent comes out as NaN here, so the NaN test below must precede
  // the range tests, whose comparisons are false for NaN.
  const double pixels = std::trunc(static_cast<double>(percent) * static_cast<double>(extent) / 100.0);
  // NaN and values past 32 bits have no integer of their own: NaN is 0, the others stay at the nearest end.
  if (std::isnan(pixels)) return 0;
  // Both range tests must come before the cast, since converting a double that does not fit
  // int32_t is undefined behaviour. They catch the infinities too. For example, 100 percent of an
  // extent of 4294967295 answers 2147483647.
  if (pixels <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (pixels >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(pixels);
}

// Not an exact inverse of PercentToPixels, which has already dropped the fraction: 33.3 percent of
// 640 becomes 213 pixels, and 213 pixels come back as 33.28125. The result is not limited to 0
// through 100, so a pixel left of the origin gives a negative percentage.
float EngineClient::PixelsToPercent(int32_t pixels, uint32_t extent) const {
  // Without this return, pixel 0 would divide zero by zero and give NaN, and other pixels would
  // give an infinity.
  if (extent == 0) return 0.0f;  // a plug-in of no size has no percentages
  return static_cast<float>(static_cast<double>(pixels) / static_cast<double>(extent) * 100.0);
}

// ---- Session, pipeline, profile ----

uint32_t EngineClient::Login(std::u16string_view server) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    // OleText is applied inside the lambda, so the conversion happens only when there is an engine
    // to receive it, and its result is needed no longer than this one call.
    e.Login(m_window, OleText(server), v);
  });
}
void EngineClient::LoadConfigXML(std::u16string_view configFile) {
  ENGINE_OR_RETURN();
  engine->LoadConfigXML(m_window, OleText(configFile));
}
void EngineClient::Logout(uint32_t stationId) {
  ENGINE_OR_RETURN();
  engine->Logout(stationId);
}
// The wait is addressed to the pipeline chosen last with SetCommandPipeline, so choose the
// pipeline before calling this.
void EngineClient::WaitBySecond(float time) {
  ENGINE_OR_RETURN();
  engine->WaitBySecond(m_window, m_pipeline, time);
}
// Only remembers the number; the engine is not told. There is no readiness check, so a page may
// choose a pipeline early. The choice stays in force for each later call that passes m_pipeline,
// such as Import, TakeIn and StartDirector, until it is set again.
void EngineClient::SetCommandPipeline(uint32_t pipe) { m_pipeline = pipe; }
// Clears the pipeline currently selected. The selection itself is kept, so commands that follow
// still go to the same number.
void EngineClient::ClearCommandPipeline() {
  ENGINE_OR_RETURN();
  engine->ClearCommandPipeline(m_window, m_pipeline);
}
// The profile methods are keyed by station alone and pass neither window nor pipeline, so
// SetCommandPipeline has no bearing on them.
void EngineClient::SetUserProfile(uint32_t stationId, std::u16string_view key, std::u16string_view value) {
  ENGINE_OR_RETURN();
  engine->SetUserProfile(stationId, OleText(key), OleText(value));
}
// Two routes lead to an answer without a profile value: a plug-in that is not ready gives
// kNotReadyText, and an engine that writes no string gives empty text.
std::u16string EngineClient::GetUserProfile(uint32_t stationId, std::u16string_view key) {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) { e.GetUserProfile(stationId, OleText(key), t); });
}
void EngineClient::ClearAllUserProfile(uint32_t stationId) {
  ENGINE_OR_RETURN();
  engine->ClearAllUserProfile(stationId);
}
// Takes no key: the commit is for the station as a whole. This class keeps no list of changed
// keys, since SetUserProfile has already passed each value on.
void EngineClient::CommitUserProfile(uint32_t stationId) {
  ENGINE_OR_RETURN();
  engine->CommitUserProfile(stationId);
}
void EngineClient::SendMessageToJexCollector(std::u16string_view urlList, std::u16string_view message) {
  ENGINE_OR_RETURN();
  engine->SendMessageToJexCollector(OleText(urlList), OleText(message));
}

// ---- Viewports ----

void EngineClient::CreateViewport(uint32_t viewportCount) {
  ENGINE_OR_RETURN();
  engine->CreateViewport(m_window, viewportCount);
}
// Positions are signed all the way to the engine, so a viewport may be placed partly or wholly
// left of the window's origin.
void EngineClient::SetViewportLeft(uint32_t viewport, int32_t value) {
  ENGINE_OR_RETURN();
  engine->SetViewportLeft(m_window, viewport, value);
}
void EngineClient::SetViewportTop(uint32_t viewport, int32_t value) {
  ENGINE_OR_RETURN();
  engine->SetViewportTop(m_window, viewport, value);
}
void EngineClient::SetViewportWidth(uint32_t viewport, int32_t value) {
  ENGINE_OR_RETURN();
  // The engine takes sizes as unsigned. The cast works modulo 2^32, so only zero and positive
  // widths keep their value; -1 would arrive as 4294967295.
  engine->SetViewportWidth(m_window, viewport, static_cast<uint32_t>(value));
}
void EngineClient::SetViewportHeight(uint32_t viewport, int32_t value) {
  ENGINE_OR_RETURN();
  engine->SetViewportHeight(m_window, viewport, static_cast<uint32_t>(value));
}
// The percentage is resolved against m_width at the moment of the call, and only the pixel count
// is sent: 25 percent of 800 sends 200. If m_width changes later, the viewport keeps those 200
// pixels until the page calls again. The readiness check is left to SetViewportLeft.
void EngineClient::SetViewportPercentLeft(uint32_t viewport, float percent) {
  SetViewportLeft(viewport, PercentToPixels(percent, m_width));
}
// Vertical values are measured against m_height, horizontal ones against m_width; mixing them up
// would show only in plug-ins that are not square.
void EngineClient::SetViewportPercentTop(uint32_t viewport, float percent) {
  SetViewportTop(viewport, PercentToPixels(percent, m_height));
}
void EngineClient::SetViewportPercentWidth(uint32_t viewport, float percent) {
  SetViewportWidth(viewport, PercentToPixels(percent, m_width));
}
void EngineClient::SetViewportPercentHeight(uint32_t viewport, float percent) {
  SetViewportHeight(viewport, PercentToPixels(percent, m_height));
}
// The page's priority level is the engine's Z index, passed as a float, so a level such as 1.5 can
// be placed between 1 and 2.
void EngineClient::SetViewportPriorityLevel(uint32_t viewport, float level) {
  ENGINE_OR_RETURN();
  engine->SetViewportZIndex(m_window, viewport, level);
}
void EngineClient::SetViewportCameraID(uint32_t viewport, uint32_t layer, uint32_t cameraId) {
  ENGINE_OR_RETURN();
  engine->SetViewportCameraID(m_window, viewport, layer, cameraId);
}
// All four values travel in one engine call, whereas the single setters take four calls and leave
// the rectangle half changed in between.
void EngineClient::SetViewportPositionAndSize(uint32_t viewport, int32_t left, int32_t top, int32_t width,
                                              int32_t height) {
  ENGINE_OR_RETURN();
  engine->SetViewportPositionAndSize(m_window, viewport, left, top, static_cast<uint32_t>(width),
                                     static_cast<uint32_t>(height));
}
// Each value is truncated separately, so neighbouring viewports may not meet exactly. With a width
// of 101, left 50 and width 50 percent each become 50 pixels, which puts the right edge at 100 and
// not at 101.
void EngineClient::SetViewportPercentPositionAndSize(uint32_t viewport, float left, float top, float width,
                                                     float height) {
  SetViewportPositionAndSize(viewport, PercentToPixels(left, m_width), PercentToPixels(top, m_height),
                             PercentToPixels(width, m_width), PercentToPixels(height, m_height));
}
// Zero is an ordinary left edge, so the pixel getters use -1, not 0, when there is no answer.
int32_t EngineClient::GetViewportLeft(uint32_t viewport) {
  return ValueAnswer<int32_t>(ENGINE(), -1, [&](IJEXEngineServer& e, int32_t* v) {
    e.GetViewportLeft(m_window, viewport, v);
  });
}
int32_t EngineClient::GetViewportTop(uint32_t viewport) {
  return ValueAnswer<int32_t>(ENGINE(), -1, [&](IJEXEngineServer& e, int32_t* v) {
    e.GetViewportTop(m_window, viewport, v);
  });
}
int32_t EngineClient::GetViewportWidth(uint32_t viewport) {
  return ValueAnswer<int32_t>(ENGINE(), -1, [&](IJEXEngineServer& e, int32_t* v) {
    e.GetViewportWidth(m_window, viewport, v);
  });
}
int32_t EngineClient::GetViewportHeight(uint32_t viewport) {
  return ValueAnswer<int32_t>(ENGINE(), -1, [&](IJEXEngineServer& e, int32_t* v) {
    e.GetViewportHeight(m_window, viewport, v);
  });
}
float EngineClient::GetViewportPercentLeft(uint32_t viewport) {
  // Tested here as well as in GetViewportLeft. Otherwise the -1 for not ready would be scaled like
  // a real pixel count and, with a width of 200, reach the page as -0.5 instead of -1.
  if (ENGINE() == nullptr) return -1.0f;
  // The pixel position is scaled by the current m_width, so the same viewport reports a different
  // percentage after a resize: 200 pixels are 25 percent of 800 but 50 percent of 400.
  return PixelsToPercent(GetViewportLeft(viewport), m_width);
}
float EngineClient::GetViewportPercentTop(uint32_t viewport) {
  if (ENGINE() == nullptr) return -1.0f;
  return PixelsToPercent(GetViewportTop(viewport), m_height);
}
float EngineClient::GetViewportPercentWidth(uint32_t viewport) {
  if (ENGINE() == nullptr) return -1.0f;
  return PixelsToPercent(GetViewportWidth(viewport), m_width);
}
float EngineClient::GetViewportPercentHeight(uint32_t viewport) {
  if (ENGINE() == nullptr) return -1.0f;
  return PixelsToPercent(GetViewportHeight(viewport), m_height);
}
// Reads the same Z index that SetViewportPriorityLevel writes.
float EngineClient::GetViewportPriorityLevel(uint32_t viewport) {
  return ValueAnswer<float>(ENGINE(), -1.0f, [&](IJEXEngineServer& e, float* v) {
    e.GetViewportZIndex(m_window, viewport, v);
  });
}
// The id getters answer 0, not -1, when there is no engine or it writes nothing, because their
// type is unsigned.
uint32_t EngineClient::GetViewportCameraID(uint32_t viewport, uint32_t layer) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GetViewportCameraId(m_window, viewport, layer, v);
  });
}
void EngineClient::SetViewportRemoveBackgroundFlag(uint32_t viewport, uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetViewportRemoveBackgroundFlag(m_window, viewport, flag);
}
void EngineClient::SetViewportAutoRemoveOverlayBackgroundFlag(uint32_t viewport, uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetViewportAutoRemoveOverlayBackgroundFlag(m_window, viewport, flag);
}
void EngineClient::SetViewportActive(uint32_t viewport, uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetViewportActive(m_window, viewport, flag);
}
void EngineClient::SetViewportBorderActive(uint32_t viewport, uint32_t flag) {
  ENGINE_OR_RETURN();
  // The engine takes this flag as signed, unlike the other viewport flags here; the cast changes
  // the type, and 0 and 1 stay as they are.
  engine->SetViewportBorder(m_window, viewport, static_cast<int32_t>(flag));
}
// Scales colour parts of 0 to 255 to the 0 to 1 range the engine call uses: 255 becomes 1.0 and
// 128 about 0.502. The casts come before the division because integer division would turn
// everything below 255 into 0. Nothing is limited, so 510 would be sent as 2.0.
void EngineClient::SetViewportBorderColor(uint32_t viewport, uint32_t red, uint32_t green, uint32_t blue) {
  ENGINE_OR_RETURN();
  engine->SetViewportBorderColor(m_window, viewport, static_cast<float>(red) / 255.0f,
                                 static_cast<float>(green) / 255.0f, static_cast<float>(blue) / 255.0f);
}

// ---- Stations and channels ----

uint32_t EngineClient::GenerateStationID(std::u16string_view source) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GenerateStationID(OleText(source), v);
  });
}
void EngineClient::SetViewportStationID(uint32_t viewport, uint32_t stationId) {
  ENGINE_OR_RETURN();
  engine->SetViewportStationID(m_window, viewport, stationId);
}
void EngineClient::SetViewportChannelID(uint32_t viewport, uint32_t channelId) {
  ENGINE_OR_RETURN();
  engine->SetViewportChannelID(m_window, viewport, channelId);
}
// Gives station and channel in one call, so the engine never sees the new station paired with the
// old channel, as it can between the two single setters.
void EngineClient::SetViewportStationAndChannelID(uint32_t viewport, uint32_t stationId, uint32_t channelId) {
  ENGINE_OR_RETURN();
  engine->SetViewportStationAndChannel(m_window, viewport, stationId, channelId);
}
// Covers the whole window, with no viewport number. The setters above have already forwarded their
// values and nothing is queued in this class, so what the commit applies is known to the engine
// alone.
void EngineClient::CommitAllViewportStationAndChannelChanges() {
  ENGINE_OR_RETURN();
  engine->CommitViewportChanges(m_window);
}
uint32_t EngineClient::GetViewportStationID(uint32_t viewport) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GetViewportStationId(m_window, viewport, v);
  });
}
uint32_t EngineClient::GetViewportChannelID(uint32_t viewport) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GetViewportChannelId(m_window, viewport, v);
  });
}

// ---- Video ----

void EngineClient::SetViewportVideoInput(uint32_t viewport, uint32_t videoId, std::u16string_view videoSource) {
  ENGINE_OR_RETURN();
  engine->SetViewportVideoInput(m_window, viewport, videoId, OleText(videoSource));
}
// Separate from the commit for stations and channels: a page that changes both kinds of setting
// has two commits to call.
void EngineClient::CommitAllViewportVideoChanges() {
  ENGINE_OR_RETURN();
  engine->CommitViewportVideoChanges(m_window);
}
void EngineClient::SetViewportAudioLevel(uint32_t viewport, uint32_t videoId, int32_t level) {
  ENGINE_OR_RETURN();
  engine->SetViewportAudioLevel(m_window, viewport, videoId, level);
}
// Answers -1 when there is no duration to report, which keeps 0 free as a real value. The position
// getter below does the same, as 0 is the natural start of a clip.
int64_t EngineClient::GetVideoDuration(std::u16string_view clip) {
  return ValueAnswer<int64_t>(ENGINE(), -1, [&](IJEXEngineServer& e, int64_t* v) {
    e.GetVideoDuration(OleText(clip), v);
  });
}
int64_t EngineClient::GetVideoCurrentPosition(std::u16string_view clip) {
  return ValueAnswer<int64_t>(ENGINE(), -1, [&](IJEXEngineServer& e, int64_t* v) {
    e.GetVideoCurrentPosition(OleText(clip), v);
  });
}
// Play, pause, seek and the clip queries identify a clip by its text only, without window,
// viewport or pipeline. The page therefore has to use the same text in each call about one clip.
void EngineClient::PlayVideo(std::u16string_view clip) {
  ENGINE_OR_RETURN();
  engine->PlayVideo(OleText(clip));
}
void EngineClient::PauseVideo(std::u16string_view clip) {
  ENGINE_OR_RETURN();
  engine->PauseVideo(OleText(clip));
}
// The position has the same 64-bit type that GetVideoCurrentPosition answers and is passed
// unchanged, so a value read there can be handed back here without conversion.
void EngineClient::SeekVideo(std::u16string_view clip, int64_t position) {
  ENGINE_OR_RETURN();
  engine->SeekVideo(OleText(clip), position);
}
// Passes the engine's number through as it is. A 0 is also the answer when the plug-in is not
// ready.
uint32_t EngineClient::IsVideoPlaying(std::u16string_view clip) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.IsVideoPlaying(OleText(clip), v);
  });
}
// Text goes both ways: the command is converted for the engine, and the reply in t is copied and
// freed by TextAnswer.
std::u16string EngineClient::VideoDecoderCommand(uint32_t viewport, uint32_t videoId, std::u16string_view command) {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) {
    e.VideoDecoderCommand(m_window, viewport, videoId, OleText(command), t);
  });
}

// ---- Scenes and instances ----

uint32_t EngineClient::Import(uint32_t stationId, std::u16string_view fileName) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.Import(m_window, m_pipeline, stationId, OleText(fileName), v);
  });
}
// Shares its path with LoadToNewInstance, so both get the same pipeline, readiness handling and
// answer of 0 on failure to write.
uint32_t EngineClient::Load(uint32_t stationId, uint32_t sceneId) {
  return LoadToNewInstance(stationId, sceneId, u"");
}
// Puts a given instance on a station, channel and layer. TakeOut names only the place and no
// instance, so the caller need not know what is there.
void EngineClient::TakeIn(uint32_t stationId, uint32_t channelId, uint32_t layer, uint32_t instanceId) {
  ENGINE_OR_RETURN();
  engine->SceneTakeIn(m_window, m_pipeline, stationId, channelId, layer, instanceId);
}
void EngineClient::TakeOut(uint32_t stationId, uint32_t channelId, uint32_t layer) {
  ENGINE_OR_RETURN();
  engine->SceneTakeOut(m_window, m_pipeline, stationId, channelId, layer);
}
void EngineClient::Unload(uint32_t instanceId) {
  ENGINE_OR_RETURN();
  engine->Unload(m_window, m_pipeline, instanceId);
}
// Looks up by station, channel and layer, with no window involved. GetInstanceIDByViewport needs
// m_window as well, because a viewport number has meaning only within its window.
uint32_t EngineClient::GetInstanceIDByStationAndChannel(uint32_t stationId, uint32_t channelId, uint32_t layer) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GetInstanceIDByStationAndChannel(stationId, channelId, layer, v);
  });
}
uint32_t EngineClient::GetInstanceIDByViewport(uint32_t viewport, uint32_t layer) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GetInstanceIDByViewport(m_window, viewport, layer, v);
  });
}
// The answered id is what Unload, TakeIn and the director methods expect as instanceId; 0 means
// none was obtained.
uint32_t EngineClient::LoadToNewInstance(uint32_t stationId, uint32_t sceneId, std::u16string_view instanceString) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.Load(m_window, m_pipeline, stationId, sceneId, OleText(instanceString), v);
  });
}
uint32_t EngineClient::GetInstanceIDBySceneID(uint32_t stationId, uint32_t sceneId, std::u16string_view) {
  return GetInstanceIDBySceneIDAndAdditionalString(stationId, sceneId, u"");
}
// Asks the engine to generate the id from station, scene and text. Unlike LoadToNewInstance it
// passes no window or pipeline and requests no load.
uint32_t EngineClient::GetInstanceIDBySceneIDAndAdditionalString(uint32_t stationId, uint32_t sceneId,
                                                                 std::u16string_view instanceString) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GenerateInstanceID(stationId, sceneId, OleText(instanceString), v);
  });
}
void EngineClient::LoadExternalImage(uint32_t stationId, std::u16string_view imageName,
                                     std::u16string_view fileName) {
  ENGINE_OR_RETURN();
  engine->LoadExternalImage(m_window, m_pipeline, stationId, OleText(imageName), OleText(fileName));
}

// ---- Directors ----

void EngineClient::StartDirector(uint32_t instanceId, std::u16string_view director) {
  ENGINE_OR_RETURN();
  engine->StartDirector(m_window, m_pipeline, instanceId, OleText(director));
}
void EngineClient::StopDirector(uint32_t instanceId, std::u16string_view director) {
  ENGINE_OR_RETURN();
  engine->StopDirector(m_window, m_pipeline, instanceId, OleText(director));
}
void EngineClient::ContinueDirector(uint32_t instanceId, std::u16string_view director) {
  ENGINE_OR_RETURN();
  engine->ContinueDirector(m_window, m_pipeline, instanceId, OleText(director));
}
void EngineClient::ResetDirector(uint32_t instanceId, std::u16string_view director) {
  ENGINE_OR_RETURN();
  engine->ResetDirector(m_window, m_pipeline, instanceId, OleText(director));
}
void EngineClient::ShowDirector(uint32_t instanceId, std::u16string_view director, float time) {
  ENGINE_OR_RETURN();
  engine->ShowDirector(m_window, m_pipeline, instanceId, OleText(director), time);
}
void EngineClient::ReverseDirector(uint32_t instanceId, std::u16string_view director, uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->ReverseDirector(m_window, m_pipeline, instanceId, OleText(director), flag);
}
// The director times answer 0 when nothing was written, and 0 can be a genuine time too. A page
// that must tell the two apart needs another sign that the plug-in is ready.
float EngineClient::GetDirectorStartTime(uint32_t instanceId, std::u16string_view director) {
  return ValueAnswer<float>(ENGINE(), 0.0f, [&](IJEXEngineServer& e, float* v) {
    e.GetDirectorStartTime(instanceId, OleText(director), v);
  });
}
float EngineClient::GetDirectorEndTime(uint32_t instanceId, std::u16string_view director) {
  return ValueAnswer<float>(ENGINE(), 0.0f, [&](IJEXEngineServer& e, float* v) {
    e.GetDirectorEndTime(instanceId, OleText(director), v);
  });
}
float EngineClient::GetDirectorCurrentTime(uint32_t instanceId, std::u16string_view director) {
  return ValueAnswer<float>(ENGINE(), 0.0f, [&](IJEXEngineServer& e, float* v) {
    e.GetDirectorCurrentTime(instanceId, OleText(director), v);
  });
}
uint32_t EngineClient::IsDirectorActive(uint32_t instanceId, std::u16string_view director) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.IsDirectorActive(instanceId, OleText(director), v);
  });
}
uint32_t EngineClient::IsDirectorAutoStart(uint32_t instanceId, std::u16string_view director) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.IsDirectorAutoStart(instanceId, OleText(director), v);
  });
}
void EngineClient::ShowDirectorTag(uint32_t instanceId, std::u16string_view director, std::u16string_view tag) {
  ENGINE_OR_RETURN();
  engine->ShowDirectorTag(m_window, m_pipeline, instanceId, OleText(director), OleText(tag));
}
void EngineClient::PlayDirectorToTag(uint32_t instanceId, std::u16string_view director, std::u16string_view tag) {
  ENGINE_OR_RETURN();
  engine->PlayDirectorToTag(m_window, m_pipeline, instanceId, OleText(director), OleText(tag));
}
// All names arrive in one string, which is handed over as the engine wrote it; nothing here splits
// or checks it.
std::u16string EngineClient::GetAllDirectorName(uint32_t instanceId) {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) { e.GetAllDirectorName(instanceId, t); });
}
void EngineClient::PlayDirectorToTime(uint32_t instanceId, std::u16string_view director, float time) {
  ENGINE_OR_RETURN();
  engine->PlayDirectorToTime(m_window, m_pipeline, instanceId, OleText(director), time);
}
// Director, tag and data are all plain text, so the compiler cannot catch two of them being
// swapped. Keep the order the engine call uses.
void EngineClient::SetDirectorTagData(uint32_t instanceId, std::u16string_view director, std::u16string_view tag,
                                      std::u16string_view data) {
  ENGINE_OR_RETURN();
  engine->SetDirectorTagData(m_window, m_pipeline, instanceId, OleText(director), OleText(tag), OleText(data));
}

// ---- Picking ----

std::u16string EngineClient::GetInteractivityObject() {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) { e.GetInteractivityObject(m_window, t); });
}
uint32_t EngineClient::GetInteractivityFace() {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.GetInteractivityFace(m_window, v);
  });
}
float EngineClient::GetInteractivityU() {
  return ValueAnswer<float>(ENGINE(), 0.0f, [&](IJEXEngineServer& e, float* v) { e.GetInteractivityU(m_window, v); });
}
float EngineClient::GetInteractivityV() {
  return ValueAnswer<float>(ENGINE(), 0.0f, [&](IJEXEngineServer& e, float* v) { e.GetInteractivityV(m_window, v); });
}

// ---- Control channels ----

void EngineClient::SetControlChannelData(uint32_t instanceId, std::u16string_view key, std::u16string_view value) {
  ENGINE_OR_RETURN();
  engine->SetControlChannelData(m_window, m_pipeline, instanceId, OleText(key), OleText(value));
}
std::u16string EngineClient::GetControlChannelData(uint32_t instanceId, std::u16string_view key) {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) {
    e.GetControlChannelData(instanceId, OleText(key), t);
  });
}
std::u16string EngineClient::GetControlChannelNameList(uint32_t instanceId) {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) { e.GetControlChannelNameList(instanceId, t); });
}

// ---- Playlists and playables ----

uint32_t EngineClient::LoadPlaylist(uint32_t stationId, std::u16string_view path) {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) {
    e.LoadPlaylist(m_window, m_pipeline, stationId, OleText(path), v);
  });
}
// The track is given by the caller each time; no current track is remembered in this class.
void EngineClient::PlaylistNext(uint32_t playableId, uint32_t trackId) {
  ENGINE_OR_RETURN();
  engine->PlaylistNext(m_window, m_pipeline, playableId, trackId);
}
void EngineClient::PlaylistPrevious(uint32_t playableId, uint32_t trackId) {
  ENGINE_OR_RETURN();
  engine->PlaylistPrevious(m_window, m_pipeline, playableId, trackId);
}
void EngineClient::Start(uint32_t playableId) {
  ENGINE_OR_RETURN();
  engine->Start(m_window, m_pipeline, playableId);
}
void EngineClient::Stop(uint32_t playableId) {
  ENGINE_OR_RETURN();
  engine->Stop(m_window, m_pipeline, playableId);
}
void EngineClient::Continue(uint32_t playableId) {
  ENGINE_OR_RETURN();
  engine->Continue(m_window, m_pipeline, playableId);
}
void EngineClient::Reset(uint32_t playableId) {
  ENGINE_OR_RETURN();
  engine->Reset(m_window, m_pipeline, playableId);
}
void EngineClient::Show(uint32_t playableId, float time) {
  ENGINE_OR_RETURN();
  engine->Show(m_window, m_pipeline, playableId, time);
}
void EngineClient::SetReverse(uint32_t playableId, uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetReverse(m_window, m_pipeline, playableId, flag);
}

// ---- Display, variables, console, pointer ----

void EngineClient::SetPerformanceMeterActive(uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->TogglePerformanceMeter(m_window, static_cast<int32_t>(flag));
}
void EngineClient::SetDisplayLoading(uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetDisplayLoading(m_window, flag);
}
void EngineClient::SetDisplayStreaming(uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetDisplayStreaming(m_window, flag);
}
// Answers from a constant, so it works before the engine is ready.
std::u16string EngineClient::GetVersion() { return std::u16string(kClientVersion); }
// This getter and the mouse getters below read members of this object and never ask the engine.
// They have no not-ready value and answer whatever was stored last.
int32_t EngineClient::GetActiveViewport() { return m_activeViewport; }
int32_t EngineClient::GetMouseX() { return m_mouseX; }
int32_t EngineClient::GetMouseY() { return m_mouseY; }
// Uses the stored pointer position and the current width: 160 of 640 is 25 percent. While the
// width is 0 the answer is 0.
float EngineClient::GetPercentMouseX() { return PixelsToPercent(m_mouseX, m_width); }
float EngineClient::GetPercentMouseY() { return PixelsToPercent(m_mouseY, m_height); }
void EngineClient::SetVariable(uint32_t stationId, uint32_t channelId, std::u16string_view name,
                               std::u16string_view value) {
  ENGINE_OR_RETURN();
  engine->SetVariable(m_window, m_pipeline, stationId, channelId, OleText(name), OleText(value));
}
std::u16string EngineClient::GetVariable(uint32_t stationId, uint32_t channelId, std::u16string_view name) {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) {
    e.GetVariable(stationId, channelId, OleText(name), t);
  });
}
// Console calls carry no window, so neither the text nor SetConsoleActive is tied to this
// plug-in's window.
void EngineClient::Log(std::u16string_view text) {
  ENGINE_OR_RETURN();
  engine->ConsoleLog(OleText(text));
}
void EngineClient::SetConsoleActive(uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetConsoleActive(flag);
}
void EngineClient::SetDisplayDownloading(uint32_t flag) {
  ENGINE_OR_RETURN();
  engine->SetDisplayDownloading(m_window, flag);
}
std::u16string EngineClient::GetDeviceCap() {
  return TextAnswer(ENGINE(), [&](IJEXEngineServer& e, BSTR* t) { e.GetDeviceCap(t); });
}
// The colour parts are passed as bytes, with no scaling to the 0 to 1 range as in
// SetViewportBorderColor; their type already keeps them within 0 to 255.
void EngineClient::SetWindowColor(uint8_t red, uint8_t green, uint8_t blue) {
  ENGINE_OR_RETURN();
  engine->SetWindowColor(m_window, red, green, blue);
}
// The three names refer to parts of the one instance given, so that instance's id has to be
// obtained first, for example from Load.
void EngineClient::SetDownloadingScene(uint32_t instanceId, std::u16string_view progressDirector,
                                       std::u16string_view inOutDirector, std::u16string_view numberTextControl) {
  ENGINE_OR_RETURN();
  engine->SetDownloadingScene(m_window, m_pipeline, instanceId, OleText(progressDirector), OleText(inOutDirector),
                              OleText(numberTextControl));
}
void EngineClient::SetStreamingScene(uint32_t instanceId, std::u16string_view progressDirector,
                                     std::u16string_view inOutDirector) {
  ENGINE_OR_RETURN();
  engine->SetStreamingScene(m_window, m_pipeline, instanceId, OleText(progressDirector), OleText(inOutDirector));
}
// Goes to the platform layer and not to the engine, so it takes effect even when the plug-in is
// not ready. Only the exact value 1 shows the cursor; 0, 2 and other values ask for it to be
// hidden.
void EngineClient::ShowCursor(uint32_t flag) { platform::ShowCursor(flag == 1); }
uint32_t EngineClient::GetFPS() {
  return ValueAnswer<uint32_t>(ENGINE(), 0, [&](IJEXEngineServer& e, uint32_t* v) { e.GetFPS(v); });
}
// The size is the caller's choice and is not compared with m_width or m_height, so a snapshot may
// be larger than the plug-in itself.
void EngineClient::HiresSnapshot(uint32_t width, uint32_t height) {
  ENGINE_OR_RETURN();
  engine->TakeHiresSnapshot(m_window, width, height);
}

}  // namespace plugins
