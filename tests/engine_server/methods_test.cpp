// The component methods against the real engine: the not-ready answers before the first RegisterWindow, the
// numbering rules, the text forms of the ids, and which queue, pipe and number each queued command gets.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/crc32.h"
#include "core/data_directory.h"
#include "engine/engine.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "scene/kept_variables.h"
#include "core/config.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::S_FALSE;
using platform::S_OK;
using pomly::server::JEXEngineServer;
using server_test::Take;
using server_test::Text;

// A pattern put into an out parameter before a call. If it is still there afterwards, the method
// returned without writing, which a plain 0 could not show.
constexpr uint32_t kUnset = 0x5A5A5A5A;
// 2 to the power 32, which is what 0xFFFFFFFF becomes when converted to float: a float cannot hold
// 4294967295 and rounds it up. It is thus the float getters' counterpart of the 0xFFFFFFFF that
// the id getters answer.
constexpr float kNoFloat = 4294967296.0f;

class MethodsTest : public server_test::ServerTest {};

// One row of the table below. The method text only labels failures; the check makes the call
// itself and tests both the return code and what became of the out parameter.
struct NotReadyRow {
  const char* method;
  std::function<void(JEXEngineServer&)> check;
};

TEST_F(MethodsTest, BeforeTheFirstWindowEveryMethodAnswersItsNotReadyValue) {
  // Make without Register leaves a server that has no engine yet, the state that each row needs.
  Make();
  // The lambdas capture this text by reference, so it has to outlive the loop that runs them.
  const Text text(u"x");
  const std::vector<NotReadyRow> rows = {
      {"GetViewportLeft", [](JEXEngineServer& s) { int32_t v = 7; EXPECT_EQ(s.GetViewportLeft(5, 0, &v), S_FALSE); EXPECT_EQ(v, -1); }},
      {"GetViewportWidth", [](JEXEngineServer& s) { int32_t v = 7; EXPECT_EQ(s.GetViewportWidth(5, 0, &v), S_FALSE); EXPECT_EQ(v, -1); }},
      {"GetViewportZIndex", [](JEXEngineServer& s) { float v = 0; EXPECT_EQ(s.GetViewportZIndex(5, 0, &v), S_FALSE); EXPECT_EQ(v, kNoFloat); }},
      {"GetViewportCameraId", [](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.GetViewportCameraId(5, 0, 0, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"GetViewportStationId", [](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.GetViewportStationId(5, 0, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"GetViewportId", [](JEXEngineServer& s) { int32_t v = 7; EXPECT_EQ(s.GetViewportId(5, 1, 1, &v), S_FALSE); EXPECT_EQ(v, -1); }},
      {"GenerateStationID", [&](JEXEngineServer& s) { uint32_t v = 7; EXPECT_EQ(s.GenerateStationID(text, &v), S_FALSE); EXPECT_EQ(v, 0u); }},
      {"Import", [&](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.Import(5, 1, 0, text, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"Load", [&](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.Load(5, 1, 0, 9, text, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"GenerateInstanceID", [&](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.GenerateInstanceID(0, 9, text, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"GetInstanceIDByViewport", [](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.GetInstanceIDByViewport(5, 0, 0, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"IsSceneExist", [](JEXEngineServer& s) { uint32_t v = 7; EXPECT_EQ(s.IsSceneExist(0, 9, &v), S_FALSE); EXPECT_EQ(v, 0u); }},
      {"GetDirectorEndTime", [&](JEXEngineServer& s) { float v = 0; EXPECT_EQ(s.GetDirectorEndTime(9, text, &v), S_FALSE); EXPECT_EQ(v, kNoFloat); }},
      {"IsDirectorActive", [&](JEXEngineServer& s) { uint32_t v = 7; EXPECT_EQ(s.IsDirectorActive(9, text, &v), S_FALSE); EXPECT_EQ(v, 0u); }},
      {"GetAllDirectorName", [](JEXEngineServer& s) { platform::BSTR v = nullptr; EXPECT_EQ(s.GetAllDirectorName(9, &v), S_FALSE); EXPECT_EQ(Take(v), ""); }},
      {"GetInteractivityFace", [](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.GetInteractivityFace(5, &v), S_FALSE); EXPECT_EQ(v, 0xFFFFFFFFu); }},
      {"GetInteractivityU", [](JEXEngineServer& s) { float v = 0; EXPECT_EQ(s.GetInteractivityU(5, &v), S_FALSE); EXPECT_EQ(v, kNoFloat); }},
      {"GetUserProfile", [&](JEXEngineServer& s) { platform::BSTR v = nullptr; EXPECT_EQ(s.GetUserProfile(1, text, &v), S_FALSE); EXPECT_EQ(Take(v), ""); }},
      {"GetVariable", [&](JEXEngineServer& s) { platform::BSTR v = nullptr; EXPECT_EQ(s.GetVariable(1, 1, text, &v), S_FALSE); EXPECT_EQ(Take(v), "<null>"); }},
      {"VideoDecoderCommand", [&](JEXEngineServer& s) { platform::BSTR v = nullptr; EXPECT_EQ(s.VideoDecoderCommand(5, 0, 1, text, &v), S_FALSE); EXPECT_EQ(Take(v), "<null>"); }},
      {"IsVideoPlaying", [&](JEXEngineServer& s) { uint32_t v = 7; EXPECT_EQ(s.IsVideoPlaying(text, &v), S_FALSE); EXPECT_EQ(v, 0u); }},
      {"GetLastError", [](JEXEngineServer& s) { platform::BSTR v = nullptr; EXPECT_EQ(s.GetLastError(&v), S_FALSE); EXPECT_EQ(Take(v), ""); }},
      {"LoadPlaylist writes nothing", [&](JEXEngineServer& s) { uint32_t v = kUnset; EXPECT_EQ(s.LoadPlaylist(5, 1, 0, text, &v), S_FALSE); EXPECT_EQ(v, kUnset); }},
      {"GetVideoDuration writes nothing", [&](JEXEngineServer& s) { int64_t v = kUnset; EXPECT_EQ(s.GetVideoDuration(text, &v), S_FALSE); EXPECT_EQ(v, kUnset); }},
      {"GetFPS writes nothing", [](JEXEngineServer& s) { uint32_t v = kUnset; EXPECT_EQ(s.GetFPS(&v), S_FALSE); EXPECT_EQ(v, kUnset); }},
      {"Login writes its station id", [&](JEXEngineServer& s) { uint32_t v = 0; EXPECT_EQ(s.Login(5, text, &v), S_FALSE); EXPECT_EQ(v, MakeStringId("x")); }},
      {"guarded methods", [&](JEXEngineServer& s) {
         EXPECT_EQ(s.Logout(1), S_FALSE);
         EXPECT_EQ(s.SetWindowColor(5, 1, 2, 3), S_FALSE);
         EXPECT_EQ(s.SubmitMessage(5, platform::WM_CHAR, 65, 0), S_FALSE);
         EXPECT_EQ(s.UnlockCallbackEvent(5), S_FALSE);
         EXPECT_EQ(s.UnlockVarChange(5), S_FALSE);
         EXPECT_EQ(s.SetDownloadingScene(5, 1, 9, text, text, text), S_FALSE);
         EXPECT_EQ(s.SetStreamingScene(5, 1, 9, text, text), S_FALSE);
         // These two answer S_OK without an engine, unlike the guarded calls above: removing or
         // resizing a window that was never registered counts as done.
         EXPECT_EQ(s.UnregisterWindow(5), S_OK);
         EXPECT_EQ(s.ResizeWindow(5, 10, 10), S_OK);
       }},
      {"queuing methods", [&](JEXEngineServer& s) {
         // With no engine there is no queue to take a command, so the refusal shows at the call
         // and not later.
         EXPECT_EQ(s.SceneTakeIn(5, 1, 1, 1, 0, 9), S_FALSE);
         EXPECT_EQ(s.StartDirector(5, 1, 9, text), S_FALSE);
         EXPECT_EQ(s.WaitBySecond(5, 1, 1.0f), S_FALSE);
         EXPECT_EQ(s.SetVariable(5, 1, 1, 1, text, text), S_FALSE);
         EXPECT_EQ(s.CreateViewport(5, 1), S_FALSE);
         EXPECT_EQ(s.ConsoleLog(text), S_FALSE);
       }},
      {"methods that do nothing", [&](JEXEngineServer& s) {
         uint8_t byte = 1;
         EXPECT_EQ(s.LoadConfigXML(5, text), S_FALSE);
         EXPECT_EQ(s.SetViewportPerformanceMeterActive(5, 0, 1), S_FALSE);
         // A method that does nothing still has a fixed return code: the two calls above give
         // S_FALSE, these two S_OK.
         EXPECT_EQ(s.SetDisplayLoading(5, 1), S_OK);
         EXPECT_EQ(s.ReleaseSceneGraphicResource(&byte), S_OK);
       }},
  };
  for (const NotReadyRow& row : rows) {
    // The trace adds the row's label to each failure inside the check. The checks use EXPECT, so
    // one failing row does not keep the later ones from running.
    SCOPED_TRACE(row.method);
    row.check(*m_server);
  }
  // Nothing above started the engine.
  EXPECT_EQ(m_server->ReadyEngine(), nullptr);
  EXPECT_EQ(m_server->Controller(), nullptr);
}

TEST_F(MethodsTest, RegisterWindowRefusesNoWindowAndTheSnapshotHandle) {
  Make();
  EXPECT_EQ(m_server->RegisterWindow(0, 10, 10, 0), S_FALSE);
  EXPECT_EQ(m_server->RegisterWindow(1, 10, 10, 0), S_FALSE);
  // Both refusals come before an engine is started, so a bad handle does not cost an engine
  // thread.
  EXPECT_EQ(m_server->ReadyEngine(), nullptr);
  Register();
  EXPECT_EQ(Engine().RenderWindowCount(), 1u);
  // A second registration of the same window makes a second render window; each unregistration removes one.
  EXPECT_EQ(m_server->RegisterWindow(m_hwnd, 0, 100000, 1), S_OK);
  // The width of 0 and the height of 100000 were no ground for a refusal, and the window handle is
  // not a unique key among the render windows.
  EXPECT_EQ(Engine().RenderWindowCount(), 2u);
  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_EQ(Engine().RenderWindowCount(), 0u);
}

TEST_F(MethodsTest, AnEngineThreadThatEndsBeforeItIsReadyFailsTheRegistrationAndTheNextOneTriesAgain) {
  // Shared ownership, because the factory function is copied into the server's options and called
  // from there, while the test reads the count at its end.
  auto starts = std::make_shared<int>(0);
  Make([starts](pomly::server::EngineServerOptions& options) {
    // The first engine's graphics cannot start: its thread ends by the exception before the engine is ready.
    options.engine.makeFactory = [starts]() -> std::unique_ptr<JEX_IFactory> {
      // The test is on the value before the increment: the first start sees 0 and throws, the
      // second sees 1 and goes on, which leaves the count at 2.
      if ((*starts)++ == 0) throw std::runtime_error("no graphics");
      return nullptr;
    };
  });
  // The failed start comes back as a return code: the exception stays on the engine's thread, and
  // the registration does not wait forever for an engine that will not be ready.
  EXPECT_EQ(m_server->RegisterWindow(m_hwnd, 640, 360, 0), S_FALSE);
  EXPECT_EQ(m_server->ReadyEngine(), nullptr);
  Register();
  // The retry ran with a null factory, so an engine can become ready and hold render windows
  // without graphics.
  EXPECT_EQ(Engine().RenderWindowCount(), 1u);
  EXPECT_EQ(*starts, 2);
}

TEST_F(MethodsTest, ViewportNumberingAndFlags) {
  Register();
  // The second argument is a number of viewports: 2 gives the indices 0 and 1. Below, 1 is
  // therefore a present viewport and 9 an absent one.
  ASSERT_EQ(m_server->CreateViewport(m_hwnd, 2), S_OK);
  struct CameraCase {
    uint32_t id, index;
  };
  // Camera ids are set counting from 1 and read back as an index counting from 0: id 3 gives 2 and
  // id 1 gives 0. Id 0 gives index 0 as well and does not wrap below zero.
  for (const CameraCase c : {CameraCase{0, 0}, CameraCase{1, 0}, CameraCase{3, 2}}) {
    EXPECT_EQ(m_server->SetViewportCameraID(m_hwnd, 1, 2, c.id), S_OK);
    uint32_t index = kUnset;
    EXPECT_EQ(m_server->GetViewportCameraId(m_hwnd, 1, 2, &index), S_OK);
    EXPECT_EQ(index, c.index) << "camera id " << c.id;
  }
  uint32_t index = 0;
  EXPECT_EQ(m_server->GetViewportCameraId(m_hwnd, 1, 3, &index), S_OK);
  EXPECT_EQ(index, 0xFFFFFFFFu) << "layer 3 counts as an absent viewport";
  float z = 0.0f;
  // Once the engine is ready, an unknown window still gets S_OK, and only the value tells that
  // nothing was found. Before that, the same getter gives the same value with S_FALSE.
  EXPECT_EQ(m_server->GetViewportZIndex(m_hwnd + 77, 0, &z), S_OK);
  EXPECT_EQ(z, kNoFloat);
  // A setter refuses an absent viewport with S_FALSE, whereas the getter for the top edge further
  // down answers S_OK for the same index.
  EXPECT_EQ(m_server->SetViewportLeft(m_hwnd, 9, 5), S_FALSE);
  // Negative positions are valid and kept as given, so a viewport may begin left of its window.
  EXPECT_EQ(m_server->SetViewportLeft(m_hwnd, 1, -5), S_OK);
  int32_t left = 0;
  EXPECT_EQ(m_server->GetViewportLeft(m_hwnd, 1, &left), S_OK);
  EXPECT_EQ(left, -5);
  int32_t untouched = 77;
  EXPECT_EQ(m_server->GetViewportTop(m_hwnd, 9, &untouched), S_OK);
  EXPECT_EQ(untouched, 77) << "an absent viewport leaves the value alone";

  // The flags, colours and video names are read from the engine's own object, which shows that the
  // setters take effect there without a commit call in between.
  JEX_Viewport* viewport = Engine().FindViewport(m_hwnd, 1);
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(m_server->SetViewportBorder(m_hwnd, 1, 1), S_OK);
  EXPECT_TRUE(viewport->flags.Has(kViewportBorder));
  // The border was switched on just before, so a value of 2 is seen to clear the flag and not
  // merely to leave it alone.
  EXPECT_EQ(m_server->SetViewportBorder(m_hwnd, 1, 2), S_OK);
  EXPECT_FALSE(viewport->flags.Has(kViewportBorder)) << "only 1 sets the border";
  EXPECT_EQ(m_server->SetViewportActive(m_hwnd, 1, 2), S_OK);
  EXPECT_FALSE(viewport->flags.Has(kViewportActive)) << "only 1 is true";
  EXPECT_EQ(m_server->SetViewportBorderColor(m_hwnd, 1, 1.0f, 0.5f, 0.0f), S_OK);
  // The three components land in elements 1 to 3, not 0 to 2. They all differ and are exact in a
  // float, so a swapped order would show and an equality test is sound.
  EXPECT_EQ(viewport->borderColour[1].Get(), 1.0f);
  EXPECT_EQ(viewport->borderColour[2].Get(), 0.5f);
  EXPECT_EQ(viewport->borderColour[3].Get(), 0.0f);
  // Station and channel get different numbers so that an exchange of the two would be noticed.
  EXPECT_EQ(m_server->SetViewportStationAndChannel(m_hwnd, 1, 7, 8), S_OK);
  uint32_t station = 0, channel = 0;
  EXPECT_EQ(m_server->GetViewportStationId(m_hwnd, 1, &station), S_OK);
  EXPECT_EQ(m_server->GetViewportChannelId(m_hwnd, 1, &channel), S_OK);
  EXPECT_EQ(station, 7u);
  EXPECT_EQ(channel, 8u);
  EXPECT_EQ(m_server->SetViewportVideoInput(m_hwnd, 1, 0, Text(u"clip")), S_FALSE) << "video ids start at 1";
  EXPECT_EQ(m_server->SetViewportVideoInput(m_hwnd, 1, 33, Text(u"clip")), S_FALSE);
  // Ids 1 to 32 map to slots 0 to 31. 32 is the last one accepted and fills slot 31; 0 and 33 are
  // the nearest values outside the range.
  EXPECT_EQ(m_server->SetViewportVideoInput(m_hwnd, 1, 32, Text(u"clip")), S_OK);
  EXPECT_EQ(viewport->videoSources[31], "clip");
}

TEST_F(MethodsTest, IdsAreComputedOverTheUtf8Text) {
  Register();
  const std::u16string url = u"http://\u00e4.example/ws http://b";
  // The same text in UTF-8: the one UTF-16 unit 00E4 becomes the two bytes C3 A4. An id computed
  // over the UTF-16 units, or over one byte per character, would differ from the one expected
  // here.
  const std::string utf8 = "http://\xc3\xa4.example/ws http://b";
  uint32_t id = 0;
  EXPECT_EQ(m_server->GenerateStationID(Text(url), &id), S_OK);
  // The whole text is hashed as one string, including the space and what follows it.
  EXPECT_EQ(id, MakeStringId(utf8));
  uint32_t ext = 0;
  EXPECT_EQ(m_server->Import(m_hwnd, 1, 3, Text(u"sc\u00e8ne.jex"), &ext), S_OK);
  EXPECT_EQ(ext, Crc32OfString("sc\xc3\xa8ne.jex"));
  uint32_t plain = 0, empty = 0, underscore = 0;
  // A null name, an empty name and a single underscore all mean the unnamed instance and must give
  // one id; otherwise a scene loaded without a name could not be addressed by the other spellings.
  EXPECT_EQ(m_server->GenerateInstanceID(3, 9, nullptr, &plain), S_OK);
  EXPECT_EQ(m_server->GenerateInstanceID(3, 9, Text(u""), &empty), S_OK);
  EXPECT_EQ(m_server->GenerateInstanceID(3, 9, Text(u"_"), &underscore), S_OK);
  EXPECT_EQ(plain, empty);
  EXPECT_EQ(plain, underscore);
  uint32_t loaded = 0;
  EXPECT_EQ(m_server->Load(m_hwnd, 1, 3, 9, Text(u"_"), &loaded), S_OK);
  // Load returns the id that GenerateInstanceID computes from the same last three arguments. The
  // window and the pipe do not enter into it, so a client can work out an id before it loads the
  // scene.
  EXPECT_EQ(loaded, plain);
  uint32_t playlist = 0;
  EXPECT_EQ(m_server->LoadPlaylist(m_hwnd, 1, 3, Text(u"list.xml"), &playlist), S_OK);
  // A playlist has no instance name, and the CRC of its file name stands where a scene's id would.
  EXPECT_EQ(playlist, MakeInstanceId("", 3, Crc32OfString("list.xml")));
}

TEST_F(MethodsTest, QueuedCommandsCarryTheirTypePipeAndNumber) {
  Register();
  // A pipe whose commands all ran numbers again from 1: nothing runs until every command below is queued.
  m_ran.Hold();
  uint32_t ext = 0, instance = 0;
  // The second argument is the pipe. Pipe 3 gets the import, the load and the take-in, pipe 4 the
  // rest, so that each pipe is seen to count by itself.
  ASSERT_EQ(m_server->Import(m_hwnd, 3, 1, Text(u"a.jex"), &ext), S_OK);
  ASSERT_EQ(m_server->Load(m_hwnd, 3, 1, ext, nullptr, &instance), S_OK);
  ASSERT_EQ(m_server->SceneTakeIn(m_hwnd, 3, 1, 2, 0, instance), S_OK);
  ASSERT_EQ(m_server->StartDirector(m_hwnd, 4, instance, nullptr), S_OK);
  // This call and the next answer S_OK but must not use up a number: the wait that follows them is
  // expected as number 2 of pipe 4, straight after the director's start.
  ASSERT_EQ(m_server->ShowDirectorTag(m_hwnd, 4, instance, Text(u"Main"), nullptr), S_OK);  // nothing queued
  ASSERT_EQ(m_server->PlayDirectorToTag(m_hwnd, 4, instance, Text(u"Main"), nullptr), S_OK);  // nothing queued
  ASSERT_EQ(m_server->WaitBySecond(m_hwnd, 4, 0.0015f), S_OK);
  ASSERT_EQ(m_server->SetVariable(m_hwnd, 4, 1, 2, Text(u"a"), Text(u"b")), S_OK);
  ASSERT_EQ(m_server->SceneTakeOut(m_hwnd, 4, 1, 2, 1), S_OK);
  ASSERT_EQ(m_server->SetReverse(m_hwnd, 4, 77, 5), S_OK);
  m_ran.Release();

  // Ten calls were made and two of them queue nothing, which leaves eight records.
  const std::vector<server_test::Ran> ran = m_ran.WaitFor(8);
  ASSERT_EQ(ran.size(), 8u);
  // What one queued command should look like. Pipe and sequence together identify the record; the
  // type and the queue are then compared.
  struct Expected {
    int32_t type;
    bool importQueue;
    uint32_t pipeNumber;
    int32_t sequence;
  };
  const std::vector<Expected> expected = {
      {pomly::server::JEX_COMMAND_IMPORT, true, 3, 1},      {pomly::server::JEX_COMMAND_LOAD_INSTANCE, true, 3, 2},
      {pomly::server::JEX_COMMAND_TAKEIN, false, 3, 3},     {pomly::server::JEX_COMMAND_START_ID, false, 4, 1},
      {pomly::server::JEX_COMMAND_WAIT, false, 4, 2},       {pomly::server::JEX_COMMAND_SETVAR, false, 4, 3},
      {pomly::server::JEX_COMMAND_TAKEIN, false, 4, 4},     {pomly::server::JEX_COMMAND_PLO_SETREVERSE, false, 4, 5},
  };
  // The two queues run side by side: compare each pipe's records in number order.
  for (const Expected& e : expected) {
    // The engine's pipe id combines the window with the client's pipe number, so the same number
    // in another window is another pipe.
    const auto found = std::find_if(ran.begin(), ran.end(), [&](const server_test::Ran& r) {
      return r.record.pipe == MakePipeId(m_hwnd, e.pipeNumber) && r.record.sequenceNumber == e.sequence;
    });
    // ASSERT and not EXPECT: the lines after it dereference the iterator, which must not be the
    // end.
    ASSERT_NE(found, ran.end()) << "pipe " << e.pipeNumber << " number " << e.sequence;
    EXPECT_EQ(found->record.type, e.type) << "pipe " << e.pipeNumber << " number " << e.sequence;
    EXPECT_EQ(found->importQueue, e.importQueue) << "pipe " << e.pipeNumber << " number " << e.sequence;
  }
  // Returns a copy of the record. It dereferences the search result unchecked and relies on the
  // loop above having found each pair, so ask only for pairs listed in the table.
  const auto record = [&](uint32_t pipe, int32_t sequence) {
    return std::find_if(ran.begin(), ran.end(), [&](const server_test::Ran& r) {
             return r.record.pipe == MakePipeId(m_hwnd, pipe) && r.record.sequenceNumber == sequence;
           })->record;
  };
  EXPECT_EQ(record(3, 1).text1, "a.jex");
  EXPECT_EQ(record(3, 1).value, ext);
  EXPECT_EQ(record(3, 1).clientWindow, m_hwnd);
  EXPECT_EQ(record(3, 2).instance, instance);
  EXPECT_EQ(record(4, 1).text1, "_") << "an empty director name addresses the main directors";
  // 0.0015 seconds are 1.5 ms, and the length is kept in whole milliseconds with the fraction
  // dropped.
  EXPECT_EQ(record(4, 2).waitLength, 1u);
  // Name and value travel in one text field, joined by a dollar sign.
  EXPECT_EQ(record(4, 3).text3, "a$b");
  // A take-out has no command type of its own: it is queued as a take-in of instance 0, which is
  // why the table lists TAKEIN for it.
  EXPECT_EQ(record(4, 4).instance, 0u);
  // The call passed 5. Any nonzero value is not kept as such here: 5 arrives as 1.
  EXPECT_EQ(record(4, 5).flag, 1);
  // Pipes that ran everything keep no bookkeeping (pipe 4's wait of 1 ms ends first).
  for (int i = 0; i < 250 && !m_server->WindowPipes(m_hwnd).empty(); ++i) {
    // Up to 250 rounds of 20 ms, about five seconds, since a record can be seen here before the
    // pipe's bookkeeping has been dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(m_server->WindowPipes(m_hwnd).empty());

  // The window's end resets its pipes: numbering starts again at 1.
  ASSERT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  EXPECT_TRUE(m_server->WindowPipes(m_hwnd).empty());
  // The window is no longer registered, yet its command is still queued. Pipe 3 had reached number
  // 3, so a 1 here shows the restart.
  ASSERT_EQ(m_server->Unload(m_hwnd, 3, instance), S_OK);
  // The count runs from the start of the test: the eight earlier records and this one.
  const std::vector<server_test::Ran> after = m_ran.WaitFor(9);
  ASSERT_EQ(after.size(), 9u);
  EXPECT_EQ(after.back().record.type, pomly::server::JEX_COMMAND_UNLOAD);
  EXPECT_EQ(after.back().record.sequenceNumber, 1);
}

TEST_F(MethodsTest, SubmitMessagePassesCharactersAndTheMouseOnly) {
  Register();
  EXPECT_EQ(m_server->SubmitMessage(m_hwnd, platform::WM_CHAR, 'a', 0), S_OK);
  // The position is packed into one number, y in the high half and x in the low half: here x is 6
  // and y is 5.
  EXPECT_EQ(m_server->SubmitMessage(m_hwnd, platform::WM_LBUTTONDOWN, 0, 0x00050006), S_OK);
  // The wheel's movement sits in the high half of the first parameter; 120 is one notch.
  EXPECT_EQ(m_server->SubmitMessage(m_hwnd, platform::WM_MOUSEWHEEL, 120 << 16, 0), S_OK);
  // Messages that would end a loop or close a window are refused even though the window exists, so
  // the filter goes by message and not only by window.
  EXPECT_EQ(m_server->SubmitMessage(m_hwnd, platform::WM_QUIT, 0, 0), S_FALSE);
  EXPECT_EQ(m_server->SubmitMessage(m_hwnd, platform::WM_CLOSE, 0, 0), S_FALSE);
  EXPECT_EQ(m_server->SubmitMessage(m_hwnd + 99, platform::WM_CHAR, 'a', 0), S_FALSE) << "absent window";
}

TEST_F(MethodsTest, AnswersOfAReadyEngine) {
  Register();
  uint32_t exists = kUnset;
  // A ready engine answers S_OK and leaves the value alone for this absent scene, while before the
  // first window the method writes 0 and answers S_FALSE. A caller has to set the variable
  // beforehand.
  EXPECT_EQ(m_server->IsSceneExist(1, 2, &exists), S_OK);
  EXPECT_EQ(exists, kUnset);
  float time = 3.0f;
  // For an unknown instance the code is S_FALSE and the old 3.0 stays, unlike the not-ready case,
  // which overwrites the value.
  EXPECT_EQ(m_server->GetDirectorEndTime(12345, Text(u"Main"), &time), S_FALSE);
  EXPECT_EQ(time, 3.0f);
  platform::BSTR text = nullptr;
  EXPECT_EQ(m_server->GetLastTimelineTrigger(&text), S_OK);
  EXPECT_EQ(Take(text), "");
  EXPECT_EQ(m_server->GetUserProfile(99, Text(u"k"), &text), S_OK);
  EXPECT_EQ(Take(text), "<null>") << "a station without a profile map gives no text";
  EXPECT_EQ(m_server->GetDeviceCap(&text), S_OK);
  EXPECT_EQ(Take(text), "<DC>caps</DC>");
  // The answer text tells two states apart: "novideo" comes from a ready engine, "<null>" from one
  // that is not ready.
  EXPECT_EQ(m_server->VideoDecoderCommand(m_hwnd, 0, 1, Text(u"x"), &text), S_OK);
  EXPECT_EQ(Take(text), "novideo");
  EXPECT_EQ(m_server->TogglePerformanceMeter(m_hwnd, 1), S_OK);
  EXPECT_TRUE(Engine().FindRenderWindow(m_hwnd)->flags.Has(kWindowStatistics));
  EXPECT_EQ(m_server->CommitViewportVideoChanges(m_hwnd), S_OK);
}

TEST_F(MethodsTest, SetVariableThatTheChannelCannotKeepIsRefused) {
  // Each channel 64 bytes, the engine 1 KiB.
  const ScopedKeptVariables kept({8, 64, 64, 1024, 2, 16});
  Register();
  ASSERT_EQ(m_server->CreateViewport(m_hwnd, 1), S_OK);
  {
    // The window lock covers finding the viewport, changing it and committing, so the engine's
    // threads do not see half of the change. The block ends it before the server calls below.
    platform::RecursiveLock windows(Engine().GetWindowLock());
    JEX_Viewport* viewport = Engine().FindViewport(m_hwnd, 0);
    ASSERT_NE(viewport, nullptr);
    // Viewport 0 now shows station 1, channel 2. Channel 3 is shown nowhere, and the last case
    // depends on that.
    viewport->stationId = 1;
    viewport->channelId = 2;
    ASSERT_TRUE(Engine().CommitViewportChanges(nullptr));
  }
  // Set on the engine directly, past the command queue, so the channel is already full when the
  // next line runs. The value takes 60 of the 64 bytes; the 5 bytes of "value" alone would make
  // 65.
  Engine().SetVariable(1, 2, "full", std::string(60, 'x'));
  EXPECT_EQ(m_server->SetVariable(m_hwnd, 4, 1, 2, Text(u"more"), Text(u"value")), S_FALSE);
  // Replacing a kept variable counts the new size instead of the old one: 7 characters take the
  // place of 60, so it fits although a new name did not.
  EXPECT_EQ(m_server->SetVariable(m_hwnd, 4, 1, 2, Text(u"full"), Text(u"shorter")), S_OK);
  EXPECT_EQ(m_server->SetVariable(m_hwnd, 4, 1, 3, Text(u"unshown"), Text(u"value")), S_OK) << "stores nothing";
}

TEST_F(MethodsTest, TakeHiresSnapshotWithoutAPictureRemovesItsWindow) {
  Register();
  ASSERT_EQ(m_server->CreateViewport(m_hwnd, 1), S_OK);
  // An absent window is refused before any snapshot window is made, as the count on the next line
  // shows.
  EXPECT_EQ(m_server->TakeHiresSnapshot(m_hwnd + 99, 100, 100), S_FALSE) << "absent window";
  EXPECT_EQ(Engine().RenderWindowCount(), 1u);
  // No back-end here writes the picture: the bounded wait ends, the extra window goes.
  EXPECT_EQ(m_server->TakeHiresSnapshot(m_hwnd, 1280, 720), S_FALSE);
  EXPECT_EQ(Engine().RenderWindowCount(), 1u);
  // The snapshot's render window lives under its own reserved handle, the one RegisterWindow
  // refuses to clients, so finding nothing there means the snapshot left nothing behind.
  EXPECT_EQ(Engine().FindRenderWindow(pomly::server::kSnapshotClientWindow), nullptr);
}

// A page that keeps asking for snapshots it is refused writes a line a second at most, and the lines carry the count
// of the refusals; the next snapshot taken ends the burst with the count not yet logged.
TEST_F(MethodsTest, RefusedHiresSnapshotsAreLoggedByBurstsWithTheirCount) {
  Register();
  ASSERT_EQ(m_server->CreateViewport(m_hwnd, 1), S_OK);
  const std::string path = DataDirectory() + "pomly_log.log";
  // The log may already hold lines from the start of the engine. Remembering its length limits the
  // count to what this test causes.
  const size_t logStart = pomly_test::ReadFileBytes(path).size();
  constexpr size_t kRefusals = 5000;
  const auto start = std::chrono::steady_clock::now();
  // 4096 x 4096 is over the size limit and refused at once, whereas the 1280 x 720 of the test
  // above was taken. ASSERT stops at the first wrong answer instead of reporting thousands.
  for (size_t i = 0; i < kRefusals; ++i) ASSERT_EQ(m_server->TakeHiresSnapshot(m_hwnd, 4096, 4096), S_FALSE);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%zu refusals in %.2f s\n", kRefusals, seconds);
  // This size is accepted, and that ends the burst and writes the count still outstanding. Without
  // this call the refusals since the last line would be missing from the sum below.
  EXPECT_EQ(m_server->TakeHiresSnapshot(m_hwnd, 100, 100), S_FALSE) << "taken, though no back-end writes it";

  // The burst's lines: its first refusal whole, then counts ("<n> more high-resolution snapshots of ...").
  const std::string log = pomly_test::ReadFileBytes(path).substr(logStart);
  size_t lines = 0;
  size_t counted = 0;
  for (size_t at = 0, end = 0; at < log.size(); at = end + 1) {
    // A last line without a line break gives npos, which the minimum turns into the log's length;
    // the next start then lies past the end and the loop finishes.
    end = std::min(log.find('\n', at), log.size());
    const std::string line = log.substr(at, end - at);
    if (const size_t more = line.find(" more high-resolution snapshots of "); more != std::string::npos) {
      // The phrase begins with the space after the number, so walking back over digits from there
      // finds where the number starts: for "12 more ..." it stops at the 1.
      size_t digits = more;
      while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1])) != 0) --digits;
      // At least one digit is needed, as std::stoul throws on an empty text.
      ASSERT_LT(digits, more) << line;
      counted += std::stoul(line.substr(digits, more - digits));
      ++lines;
    } else if (line.find("refused: 4096 x 4096 pixels") != std::string::npos) {
      // The first refusal of a burst is written in full, without a number, and stands for one.
      ++counted;
      ++lines;
    }
  }
  const std::string shown = log.substr(0, 4000);
  EXPECT_GE(lines, 1u) << shown;
  // One line for each second begun, and two more for the burst's first line and its closing count.
  // A run of 2.3 seconds may write 3 + 2 = 5 lines.
  EXPECT_LE(lines, static_cast<size_t>(std::ceil(seconds)) + 2) << shown;
  // The full line and the counts must add up to 5000 exactly: limiting the lines may not lose a
  // refusal or count one twice.
  EXPECT_EQ(counted, kRefusals) << shown;
}

TEST_F(MethodsTest, WorkingDirectoryIsTheDataDirectoryOnly) {
  Make();
  pomly_test::TempDir elsewhere;
  // Each byte of the path is widened to one UTF-16 unit, which is right only as long as the path
  // is plain ASCII.
  EXPECT_EQ(m_server->SetWorkingDirectory(Text(std::u16string(elsewhere.Path().begin(), elsewhere.Path().end()))),
            S_FALSE);
  const std::string data = DataDirectory();
  EXPECT_EQ(m_server->SetWorkingDirectory(Text(std::u16string(data.begin(), data.end()))), S_OK);
  // The platform gives the directory without a closing slash, while the data directory's text ends
  // in one.
  EXPECT_EQ(platform::CurrentDirectory() + "/", data);
}

TEST_F(MethodsTest, InstallArchivesAreMovedAndImportedAndCachedFilesGoAtTheEnd) {
  pomly_test::TempDir install;
  ASSERT_TRUE(platform::CreateDirectories(install.File("Archive")));
  ASSERT_TRUE(pomly_test::WriteFileBytes(install.File("Archive/b.jea"), "B"));
  // The capital extension checks that archives are recognised whatever the case of their letters,
  // and the text file is there to be left alone.
  ASSERT_TRUE(pomly_test::WriteFileBytes(install.File("Archive/a.JEA"), "A"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(install.File("Archive/c.txt"), "C"));
  // The path and the files have to be in place before Register, because the first window starts
  // the engine and with it the search for archives.
  ASSERT_TRUE(platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", install.Path()));
  Register();
  const std::vector<server_test::Ran> ran = m_ran.WaitFor(2);
  ASSERT_EQ(ran.size(), 2u);
  const std::string data = DataDirectory();
  // The archives are queued in the order of their names: a comes before b although b was written
  // first. The address points at the data directory, so the file has been moved by the time it is
  // imported.
  EXPECT_EQ(ran[0].record.text1, "file://" + data + "a.JEA");
  EXPECT_EQ(ran[1].record.text1, "file://" + data + "b.jea");
  for (const server_test::Ran& r : ran) {
    EXPECT_EQ(r.record.type, pomly::server::JEX_COMMAND_IMPORT);
    // Pipe 0 and station 0: these imports come from the engine itself and belong to no client
    // window.
    EXPECT_EQ(r.record.pipe, 0u);
    EXPECT_EQ(r.record.station, 0u);
  }
  EXPECT_TRUE(platform::FileExists(data + "a.JEA"));
  EXPECT_FALSE(platform::FileExists(install.File("Archive/b.jea")));
  EXPECT_TRUE(platform::FileExists(install.File("Archive/c.txt")));

  // Files of the cached kinds are added beside the moved archives, with one XML file that must
  // survive, to show that the clean-up goes by extension and does not empty the directory.
  ASSERT_TRUE(pomly_test::WriteFileBytes(data + "s.jex", "x"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(data + "s.idx", "x"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(data + "keep.xml", "x"));
  m_server->Release();
  // The pointer is cleared because the reference was given up on the line before and must not be
  // released again.
  m_server = nullptr;
  // The files must be gone as soon as Release has returned: the check does not wait, so the
  // clean-up may not be left running in the background.
  for (const char* gone : {"a.JEA", "b.jea", "s.jex", "s.idx"}) EXPECT_FALSE(platform::FileExists(data + gone)) << gone;
  EXPECT_TRUE(platform::FileExists(data + "keep.xml"));
}

}  // namespace
