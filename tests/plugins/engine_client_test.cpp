// The engine client against the recording engine: binding and start, forwarding and not-ready values, percent
// math, the event pull with its unlocks, pointer and wheel, painting, the window watch and shut-down.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "platform/gdi.h"
#include "platform/input_state.h"
#include "platform/message_queue.h"
#include "platform/window_handles.h"
#include "plugins/common/page_methods.h"
#include "tests/plugins/client_fixture.h"

namespace plugin_test {
namespace {

using plugins::EngineClient;
using plugins::PageEventId;
using plugins::PageEventKind;
using plugins::PageType;
using plugins::PageValue;

// Handles appear in decimal in the recording engine's journal, so expected lines are built with
// this.
std::string Hwnd(platform::HWND hwnd) { return std::to_string(hwnd); }

// ---- Binding and the start from page parameters ----

TEST_F(ClientTest, FileParameterImportsLoadsAndTakesInAtStationWindowHandle) {
  MakeClient(plugins::kActiveXHost, 320, 240);
  client->SetStartFile(u"scene.jex");
  client->SetChannel(5);
  // The scripted answers are chained: the 7 that Import gives must come back as the scene in Load,
  // and the 9 that Load gives as the last number of SceneTakeIn. With no server there is no login,
  // so the window handle itself stands as the station.
  Answer ext;
  ext.u32 = 7;
  engine->Script("Import", ext);
  Answer instance;
  instance.u32 = 9;
  engine->Script("Load", instance);
  ASSERT_TRUE(Attach());
  EXPECT_FALSE(client->WantsInitEvent());
  const std::string w = Hwnd(window);
  const std::vector<std::string> expected{
      "RegisterWindow " + w + " 320 240 b0",
      "CreateViewport " + w + " 1",
      "SetDisplayDownloading " + w + " 1",
      "SetDisplayLoading " + w + " 1",
      "SetDisplayStreaming " + w + " 1",
      "SetViewportStationAndChannel " + w + " 0 " + w + " 5",
      "CommitViewportChanges " + w,
      "Import " + w + " 0 " + w + " \"scene.jex\"",
      "Load " + w + " 0 " + w + " 7 \"\"",
      "SceneTakeIn " + w + " 0 " + w + " 0 0 9",
  };
  // One line more than the expected list: SetWorkingDirectory comes first and is compared by its
  // prefix only, since its path is not fixed by the test. The other lines must match in exactly
  // this order.
  ASSERT_EQ(engine->journal.size(), expected.size() + 1);
  EXPECT_EQ(engine->journal[0].rfind("SetWorkingDirectory \"", 0), 0u) << engine->journal[0];
  EXPECT_EQ(std::vector<std::string>(engine->journal.begin() + 1, engine->journal.end()), expected);
  EXPECT_TRUE(client->Ready());
}

TEST_F(ClientTest, ServerParameterWinsOverFileAndLogsIn) {
  MakeClient(plugins::kNetscapeHost);
  // Both start parameters are set, so the test shows which one is followed. The 42 that Login
  // answers must then be the station of the viewport, in place of the window handle.
  client->SetStartServer(u"http://svc/");
  client->SetStartFile(u"scene.jex");
  client->SetChannel(2);
  Answer station;
  station.u32 = 42;
  engine->Script("Login", station);
  ASSERT_TRUE(Attach());
  const std::string w = Hwnd(window);
  EXPECT_EQ(engine->Lines("Login"), std::vector<std::string>{"Login " + w + " \"http://svc/\""});
  EXPECT_EQ(engine->Lines("SetViewportStationAndChannel"),
            std::vector<std::string>{"SetViewportStationAndChannel " + w + " 0 42 2"});
  EXPECT_TRUE(engine->Lines("Import").empty());
  EXPECT_TRUE(engine->Lines("SceneTakeIn").empty());
  // The file name is still logged although it is not used. No newline stands between it and the
  // next message, because the host adds one only where the client asks for the line to end.
  EXPECT_NE(host.log.find("URL : http://svc/,File : scene.jexCPlugin::RegisterWindow() End\n"), std::string::npos)
      << host.log;
}

TEST_F(ClientTest, NoParametersRegistersOnlyAndAsksForTheInitEvent) {
  MakeClient(plugins::kActiveXHost);
  ASSERT_TRUE(Attach());
  // The attach itself succeeded. The init event is wanted because neither a server nor a file was
  // set, unlike in the file test above, where the same call answers false.
  EXPECT_TRUE(client->WantsInitEvent());
  EXPECT_EQ(engine->journal.size(), 2u);  // working directory and registration
  // A second attach while ready does nothing.
  ASSERT_TRUE(Attach());
  EXPECT_EQ(engine->journal.size(), 2u);
  EXPECT_EQ(createCalls, 1);
}

TEST_F(ClientTest, EngineMissingDrawsTheTextAfterTwoTriesAndStaysInert) {
  engineAvailable = false;
  MakeClient(plugins::kNetscapeHost);
  // Drops what making the windows may have recorded, so the single record checked below can only
  // come from the failed attach.
  platform::ClearGdiRecords(window);
  EXPECT_FALSE(Attach());
  // The engine answer is left at None, so the first failed create leads to one call of
  // endStaleEngines and then one more create. The fixture's wait between tries is 0, so this takes
  // no time.
  EXPECT_EQ(createCalls, 2);
  EXPECT_EQ(endStaleCalls, 1);
  EXPECT_TRUE(client->EngineMissing());
  EXPECT_FALSE(client->Ready());
  EXPECT_TRUE(client->WantsInitEvent());
  const auto drawn = platform::GdiRecordsOf(window);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].call, platform::GdiCall::DrawText);
  EXPECT_EQ(drawn[0].text, "Pomly engine is not found. Please reinstall Pomly.");
  EXPECT_EQ(drawn[0].format, platform::DT_CENTER | platform::DT_VCENTER | platform::DT_SINGLELINE);
  EXPECT_EQ(client->GetVersion(), u"1.4.1.9");
  EXPECT_NE(host.log.find("\tentering _KillProcess\n\tCoCreateInstance false\n"), std::string::npos);

  // Every paint draws it again, on a white ground.
  platform::ClearGdiRecords(window);
  // The text is not kept by the window, so each paint has to draw it anew.
  platform::InvalidateRect(window, nullptr, false);
  client->OnPaint();
  std::vector<platform::GdiCall> calls;
  for (const auto& record : platform::GdiRecordsOf(window)) calls.push_back(record.call);
  // The order matters: the fill has to come before the text or it would cover it, and all drawing
  // lies between BeginPaint and EndPaint.
  EXPECT_EQ(calls, (std::vector<platform::GdiCall>{platform::GdiCall::BeginPaint, platform::GdiCall::FrameRect,
                                                   platform::GdiCall::FillRect, platform::GdiCall::DrawText,
                                                   platform::GdiCall::EndPaint}));
}

// A live engine that refuses the bind is never ended and not asked again: the page gets OnPomlyError with the
// refusal's code, no "ready", and no engine-missing text. The same when this process could not even ask (out of
// descriptors): that says nothing about the engine. An engine that did not answer in time but shows it lives (its
// heartbeat) is not ended either: it is asked once more, then the page is told.
TEST_F(ClientTest, ABindThatALiveEngineRefusesOrThisProcessCannotMakeEndsNoEngineAndTellsThePage) {
  struct Case {
    plugins::EngineAnswer answer;
    platform::HRESULT failure;
    std::u16string_view text;
    int binds;
  };
  // Each row pairs what the engine check finds with the create's failure, the text the page must
  // get and the number of creates. Only Busy allows a second create; for the other two a repeat
  // would be a failure of the test.
  const Case cases[] = {
      {plugins::EngineAnswer::Answers, platform::E_OUTOFMEMORY, u"Pomly engine refused this page.", 1},
      {plugins::EngineAnswer::CannotAsk, platform::E_TOO_MANY_OPEN_FILES, plugins::kEngineUnreachableText, 1},
      {plugins::EngineAnswer::Busy, platform::RPC_E_TIMEOUT, plugins::kEngineBusyText, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    engineAvailable = false;
    createFailure = c.failure;
    engineAnswer = c.answer;
    // All cases share one fixture, so the counters and the recorded events start again from zero
    // for each.
    createCalls = endStaleCalls = 0;
    host.events.clear();
    MakeClient(plugins::kActiveXHost);
    platform::ClearGdiRecords(window);
    EXPECT_FALSE(Attach());
    EXPECT_EQ(createCalls, c.binds);
    EXPECT_EQ(endStaleCalls, 0);
    EXPECT_FALSE(client->Ready());
    EXPECT_FALSE(client->EngineMissing());
    EXPECT_TRUE(platform::GdiRecordsOf(window).empty());
    // One event even in the Busy case, where two creates failed: the page is told after the last
    // try and not after each.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].id, plugins::PageEventId::OnPomlyError);
    ASSERT_EQ(host.events[0].fields.size(), 3u);
    // The first field carries the HRESULT as an unsigned decimal text, so it is turned back into a
    // number before it is compared with the code the create gave.
    EXPECT_EQ(plugins::FieldNumber(host.events[0].fields[0]), static_cast<uint32_t>(c.failure));
    EXPECT_EQ(host.events[0].fields[1], c.text);
    client.reset();
    // The handle is zeroed as it is destroyed, so TearDown will not destroy the last case's window
    // a second time. The client is gone before that, since it still names the window.
    platform::DestroyWindow(std::exchange(window, 0));
  }
}

// A window the engine refuses gets one more try under a fresh handle, in a window of the client's own inside the
// plug-in window that the engine's calls then name; refused again, the page gets the error event and the client
// is never ready (no viewport is made that nothing would draw).
TEST_F(ClientTest, ARefusedWindowIsTriedOnceMoreUnderAFreshHandleElseThePageGetsTheError) {
  struct Case {
    platform::HRESULT first;
    platform::HRESULT second;
    bool ready;
  };
  // S_FALSE is a success code by its sign, yet the client must take it as a refusal: S_OK alone
  // counts as registered. The third row fails with two different codes, which shows later which of
  // them the page is told.
  const std::vector<Case> cases{{platform::E_ACCESSDENIED, platform::S_OK, true},
                                 {platform::S_FALSE, platform::S_OK, true},
                                 {platform::E_ACCESSDENIED, platform::E_OUTOFMEMORY, false}};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // The first case uses the fixture as the framework set it up. Later ones rebuild it by hand
    // for a new engine with an empty journal. TearDown leaves the handles, events and counters as
    // they were, so they are cleared here, before SetUp makes a new host window.
    if (i > 0) {
      TearDown();
      host.events.clear();
      createCalls = 0;
      window = hostWindow = 0;
      SetUp();
    }
    MakeClient(plugins::kActiveXHost, 320, 240);
    client->SetStartFile(u"scene.jex");
    // The two answers are used in the order they are scripted: the first for the plug-in window,
    // the second for the fresh one.
    for (platform::HRESULT hr : {c.first, c.second}) {
      Answer answer;
      answer.result = hr;
      engine->Script("RegisterWindow", answer);
    }
    EXPECT_EQ(Attach(), c.ready);
    EXPECT_EQ(client->Ready(), c.ready);
    const std::vector<std::string> registered = engine->Lines("RegisterWindow");
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0], "RegisterWindow " + Hwnd(window) + " 320 240 b0");
    // "RegisterWindow " is 15 characters long, so the rest of the line begins with the handle. The
    // conversion stops at the space that follows it.
    const platform::HWND fresh = static_cast<platform::HWND>(std::stoul(registered[1].substr(15)));
    EXPECT_NE(fresh, window);
    // A handle of a block reserved anew: the one in hand may be the very one the engine would not take.
    EXPECT_NE((fresh - 2) / platform::kWindowHandleBlock, (window - 2) / platform::kWindowHandleBlock);
    if (c.ready) {
      EXPECT_TRUE(host.events.empty());
      // The fresh window is a child of the plug-in window, and from here on the engine's calls
      // must carry its handle and not the plug-in window's, as the viewport line below shows.
      EXPECT_EQ(platform::GetParent(fresh), window);
      EXPECT_EQ(engine->Lines("CreateViewport"), std::vector<std::string>{"CreateViewport " + Hwnd(fresh) + " 1"});
      EXPECT_EQ(engine->Lines("Import").size(), 1u);
      // What the engine posts to the fresh window reaches the plug-in window's procedure.
      static std::vector<platform::UINT> reached;
      // The list is static because the procedure below must be a plain function pointer, and a
      // lambda that captures a local cannot become one. It outlives a case, so it is emptied for
      // each.
      reached.clear();
      platform::SetWindowLongPtr(window, platform::GWLP_WNDPROC,
                                 reinterpret_cast<platform::LONG_PTR>(+[](platform::HWND hwnd, platform::UINT message,
                                                                           platform::WPARAM wParam,
                                                                           platform::LPARAM lParam) {
                                   reached.push_back(message);
                                   return platform::DefWindowProc(hwnd, message, wParam, lParam);
                                 }));
      // Posted to the fresh window, not to the plug-in window whose procedure records. The message
      // gets into the list only if the fresh window's procedure passes it on to its parent.
      ASSERT_TRUE(platform::PostMessage(fresh, WM_ENGINE_KEYBOARD, 'k', 0));
      platform::MSG msg;
      while (platform::PeekMessage(&msg, 0, 0, 0, platform::PM_REMOVE)) platform::DispatchMessage(&msg);
      EXPECT_NE(std::find(reached.begin(), reached.end(), WM_ENGINE_KEYBOARD), reached.end());
      engine->journal.clear();
      client->ReleaseEngine();
      // Shut-down has to unregister the handle the engine accepted. The client made that window
      // itself, so it also destroys it; the plug-in window stays with the test.
      EXPECT_EQ(engine->journal, std::vector<std::string>{"UnregisterWindow " + Hwnd(fresh)});
      EXPECT_FALSE(platform::IsWindow(fresh));
    } else {
      EXPECT_FALSE(platform::IsWindow(fresh));
      ASSERT_EQ(host.events.size(), 1u);
      EXPECT_EQ(host.events[0].id, PageEventId::OnPomlyError);
      ASSERT_EQ(host.events[0].fields.size(), 3u);
      // 2147942414 is 0x8007000E in decimal, the code of the second refusal. The first one,
      // E_ACCESSDENIED, is not what the page sees. The third field gives the same code in
      // hexadecimal after the name of the call.
      EXPECT_EQ(host.events[0].fields[0], u"2147942414");
      EXPECT_EQ(host.events[0].fields[2], u"RegisterWindow 0x8007000E");
      EXPECT_TRUE(engine->Lines("CreateViewport").empty());
      EXPECT_TRUE(engine->Lines("Import").empty());
      EXPECT_EQ(engine->refs(), 1u);  // the engine is let go
      // A client without an engine answers its not-ready value, here 0, and the next check shows
      // that the engine was not asked for it.
      EXPECT_EQ(client->GetFPS(), 0u);
      EXPECT_EQ(engine->Lines("GetFPS").size(), 0u);
      EXPECT_FALSE(Attach());  // registration is tried once per instance
      EXPECT_EQ(engine->Lines("RegisterWindow").size(), 2u);
    }
  }
}

// The clients are attached, so this checks painting while ready: the control still fills its
// window once with white, and the Netscape-API host does not fill at all.
TEST_F(ClientTest, PaintFillsWhileNotReadyOnlyInTheNetscapeHost) {
  for (const bool netscape : {false, true}) {
    SCOPED_TRACE(netscape);
    // The client is dropped before its window, as in TearDown. In the first round there is
    // neither, which the reset and the check for 0 allow.
    client.reset();
    if (window != 0) platform::DestroyWindow(window);
    MakeClient(netscape ? plugins::kNetscapeHost : plugins::kActiveXHost);
    ASSERT_TRUE(Attach());
    platform::ClearGdiRecords(window);
    client->OnPaint();
    size_t fills = 0;
    for (const auto& record : platform::GdiRecordsOf(window)) {
      if (record.call == platform::GdiCall::FillRect) {
        ++fills;
        EXPECT_EQ(record.brush, platform::GetStockObject(platform::WHITE_BRUSH));
      }
    }
    EXPECT_EQ(fills, netscape ? 0u : 1u);
  }
}

// ---- Page methods ----

// Arguments of the declared types for any row: numbers 1, texts "t".
std::vector<PageValue> SampleArguments(const plugins::PageMethod& method) {
  // Every numeric member is set, not just the one the type names, so a method finds a 1 whichever
  // member it reads. That spares a switch over the types here.
  std::vector<PageValue> args(method.paramCount);
  for (uint32_t i = 0; i < method.paramCount; ++i) {
    args[i].type = method.params[i];
    args[i].u32 = 1;
    args[i].i32 = 1;
    args[i].f32 = 1.0f;
    args[i].i64 = 1;
    args[i].u8 = 1;
    args[i].text = u"t";
  }
  return args;
}

TEST_F(ClientTest, EveryMethodAnswersItsNotReadyValueAndCallsNothingBeforeAttachAndAfterShutDown) {
  MakeClient(plugins::kActiveXHost);
  // Only the methods whose not-ready value is -1 are listed. A numeric method that is not found
  // here is expected to answer 0, so a new method with another value needs a row.
  const std::map<std::string_view, double> numbers{
      {"GetViewportLeft", -1},         {"GetViewportTop", -1},          {"GetViewportWidth", -1},
      {"GetViewportHeight", -1},       {"GetViewportPercentLeft", -1},  {"GetViewportPercentTop", -1},
      {"GetViewportPercentWidth", -1}, {"GetViewportPercentHeight", -1}, {"GetViewportPriorityLevel", -1},
      {"GetVideoDuration", -1},        {"GetVideoCurrentPosition", -1}, {"GetActiveViewport", -1},
      {"GetMouseX", -1},               {"GetMouseY", -1},
  };
  // The same checks run in two states, before the first attach and after a shut-down. The journal
  // is cleared in between because attach and release write lines of their own.
  for (const bool afterShutDown : {false, true}) {
    if (afterShutDown) {
      ASSERT_TRUE(Attach());
      client->ReleaseEngine();
      engine->journal.clear();
    }
    // The loop walks the page-method table itself, so a method added there is checked without a
    // change here.
    for (const plugins::PageMethod* m = plugins::PageMethodsBegin(); m != plugins::PageMethodsEnd(); ++m) {
      SCOPED_TRACE(std::string(m->name));
      // ShowCursor acts on the pointer's show count, which the shut-down test checks. The two
      // percent values are checked in other tests, after a pointer position has been stored.
      if (m->name == "ShowCursor" || m->name == "GetPercentMouseX" || m->name == "GetPercentMouseY") continue;
      const std::vector<PageValue> args = SampleArguments(*m);
      PageValue result;
      // Each method is called through its table entry, as a page call with typed arguments. The
      // entry must also set the result's type, which is compared with the declared one next.
      m->call(*client, args.data(), &result);
      EXPECT_EQ(result.type, m->result);
      const auto expected = numbers.find(m->name);
      const double want = expected != numbers.end() ? expected->second : 0.0;
      switch (m->result) {
        case PageType::Text:
          EXPECT_EQ(result.text, m->name == "GetVersion" ? u"1.4.1.9" : u"Error:Engine is not ready.");
          break;
        case PageType::U32: EXPECT_EQ(result.u32, static_cast<uint32_t>(want)); break;
        case PageType::I32: EXPECT_EQ(result.i32, static_cast<int32_t>(want)); break;
        case PageType::F32: EXPECT_EQ(result.f32, static_cast<float>(want)); break;
        case PageType::I64: EXPECT_EQ(result.i64, static_cast<int64_t>(want)); break;
        default: break;
      }
    }
    EXPECT_TRUE(engine->journal.empty());
    // SetCommandPipeline works also while not ready.
    EXPECT_EQ(client->Pipeline(), 1u);
  }
}

TEST_F(ClientTest, MethodsForwardWithWindowAndPipelineWhereTheEngineTakesThem) {
  MakeClient(plugins::kActiveXHost);
  ASSERT_TRUE(Attach());
  engine->journal.clear();
  const std::string w = Hwnd(window);
  // Called before the pipeline is changed, so its line must carry pipeline 0, while the cases
  // below carry 3. Setting the pipeline writes no line: it stays in the client and goes out with
  // later calls.
  client->StartDirector(4, u"d");
  client->SetCommandPipeline(3);
  struct Case {
    std::function<void()> call;
    std::string line;
  };
  // Some rows change what the page passed. GetInstanceIDBySceneID drops its text and sends an
  // empty one. Border colours are divided by 255, so 51 goes out as 0.2, while window colours stay
  // bytes. Calls such as GetVariable and SeekVideo carry no window at all, and SetVariable takes
  // the pipeline where GetVariable does not.
  const std::vector<Case> cases{
      {[&] { client->Load(1, 2); }, "Load " + w + " 3 1 2 \"\""},
      {[&] { client->LoadToNewInstance(1, 2, u"s"); }, "Load " + w + " 3 1 2 \"s\""},
      {[&] { client->TakeIn(1, 2, 3, 4); }, "SceneTakeIn " + w + " 3 1 2 3 4"},
      {[&] { client->TakeOut(1, 2, 3); }, "SceneTakeOut " + w + " 3 1 2 3"},
      {[&] { client->ClearCommandPipeline(); }, "ClearCommandPipeline " + w + " 3"},
      {[&] { client->GetInstanceIDBySceneID(1, 2, u"ignored"); }, "GenerateInstanceID 1 2 \"\""},
      {[&] { client->GetInstanceIDBySceneIDAndAdditionalString(1, 2, u"x"); }, "GenerateInstanceID 1 2 \"x\""},
      {[&] { client->SetViewportPriorityLevel(1, 2.5f); }, "SetViewportZIndex " + w + " 1 2.5"},
      {[&] { client->SetViewportBorderColor(1, 255, 0, 51); }, "SetViewportBorderColor " + w + " 1 1 0 0.2"},
      {[&] { client->SetViewportBorderActive(1, 1); }, "SetViewportBorder " + w + " 1 1"},
      {[&] { client->CommitAllViewportVideoChanges(); }, "CommitViewportVideoChanges " + w},
      {[&] { client->SetPerformanceMeterActive(1); }, "TogglePerformanceMeter " + w + " 1"},
      {[&] { client->Log(u"hi"); }, "ConsoleLog \"hi\""},
      {[&] { client->HiresSnapshot(8, 9); }, "TakeHiresSnapshot " + w + " 8 9"},
      {[&] { client->GetVariable(1, 2, u"v"); }, "GetVariable 1 2 \"v\""},
      {[&] { client->SetVariable(1, 2, u"v", u"x"); }, "SetVariable " + w + " 3 1 2 \"v\" \"x\""},
      {[&] { client->SeekVideo(u"c", -5); }, "SeekVideo \"c\" l-5"},
      {[&] { client->SetWindowColor(255, 0, 0); }, "SetWindowColor " + w + " b255 b0 b0"},
      {[&] { client->GetViewportCameraID(1, 2); }, "GetViewportCameraId " + w + " 1 2"},
  };
  EXPECT_EQ(engine->journal, std::vector<std::string>{"StartDirector " + w + " 0 4 \"d\""});
  // The journal must hold exactly one line after each call, so a method that also makes a second
  // engine call fails here.
  for (const Case& c : cases) {
    engine->journal.clear();
    c.call();
    EXPECT_EQ(engine->journal, std::vector<std::string>{c.line});
  }
}

TEST_F(ClientTest, AnswersComeFromTheEngineAndUnwrittenOnesAreTheNotReadyValues) {
  MakeClient(plugins::kActiveXHost);
  ASSERT_TRUE(Attach());
  Answer text;
  text.nullText = true;
  engine->Script("GetUserProfile", text);
  EXPECT_EQ(client->GetUserProfile(1, u"k"), u"");  // an absent string counts as empty
  engine->ScriptText("GetDeviceCap", u"<caps/>");
  EXPECT_EQ(client->GetDeviceCap(), u"<caps/>");
  Answer duration;
  // The value is 2^32 + 5. If it passed through 32 bits anywhere on the way, the page would get 5.
  duration.i64 = 0x1'0000'0005;
  engine->Script("GetVideoDuration", duration);
  EXPECT_EQ(client->GetVideoDuration(u"c"), 0x1'0000'0005);
  Answer unwritten;
  // The engine's call returns without writing its out value, so the page gets what the client put
  // there beforehand: -1 for a position, 0 for the frame rate. For a text that is the empty
  // string, not the error text of a client that is not ready.
  unwritten.leaveUnwritten = true;
  engine->Script("GetViewportLeft", unwritten);
  EXPECT_EQ(client->GetViewportLeft(0), -1);
  engine->Script("GetFPS", unwritten);
  EXPECT_EQ(client->GetFPS(), 0u);
  engine->Script("GetAllDirectorName", unwritten);
  EXPECT_EQ(client->GetAllDirectorName(1), u"");
}

// ---- Percent math ----

TEST_F(ClientTest, PercentSettersTruncateAndSaturate) {
  struct Case {
    uint32_t width;
    float percent;
    std::string sent;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The width times the percent over 100 loses its fraction: 301 at 50 is 150.5 and goes out as
  // 150, 300 at 33.3 is 99.9 and goes out as 99. NaN becomes 0, and values beyond the 32-bit range
  // stop at its ends, since a plain cast of them would be undefined in C++.
  const std::vector<Case> cases{
      {301, 50.0f, "150"},        {300, -10.0f, "-30"},       {300, 33.3f, "99"},
      {300, nan, "0"},            {300, inf, "2147483647"},   {300, -inf, "-2147483648"},
      {300, 1e30f, "2147483647"}, {0, 50.0f, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    // The percent is taken of the client's own width, so each row needs a new client made with
    // that width.
    client.reset();
    if (window != 0) platform::DestroyWindow(window);
    MakeClient(plugins::kActiveXHost, c.width, 100);
    ASSERT_TRUE(Attach());
    engine->journal.clear();
    client->SetViewportPercentLeft(2, c.percent);
    EXPECT_EQ(engine->journal, std::vector<std::string>{"SetViewportLeft " + Hwnd(window) + " 2 " + c.sent});
  }
}

TEST_F(ClientTest, PercentPositionAndSizeUsesWidthForLeftAndWidthAndHeightForTheOthers) {
  MakeClient(plugins::kActiveXHost, 200, 50);
  ASSERT_TRUE(Attach());
  engine->journal.clear();
  // Worked for 200 by 50: left is 10% of 200 = 20, top 10% of 50 = 5, width 50% of 200 = 100 and
  // height 50% of 50 = 25. Two different extents make a mix-up of the axes visible.
  client->SetViewportPercentPositionAndSize(1, 10.0f, 10.0f, 50.0f, 50.0f);
  EXPECT_EQ(engine->journal,
            std::vector<std::string>{"SetViewportPositionAndSize " + Hwnd(window) + " 1 20 5 100 25"});
}

TEST_F(ClientTest, PercentGettersDivideByTheExtentAndAnswerZeroWithoutOne) {
  // The height is 0 on purpose, so a percent of it would divide by zero.
  MakeClient(plugins::kActiveXHost, 400, 0);
  ASSERT_TRUE(Attach());
  Answer pixels;
  pixels.i32 = 100;
  // Both calls answer 100 pixels, so the width gives 100 / 400 = 25%. The 0 for the height comes
  // from the client's check of the extent and not from the engine's answer.
  engine->Script("GetViewportWidth", pixels);
  engine->Script("GetViewportHeight", pixels);
  EXPECT_FLOAT_EQ(client->GetViewportPercentWidth(0), 25.0f);
  EXPECT_EQ(client->GetViewportPercentHeight(0), 0.0f);
  client->TrackMousePosition(50, 50);
  EXPECT_EQ(client->GetPercentMouseY(), 0.0f);
}

// ---- Pointer ----

TEST_F(ClientTest, PointerMessagesClampTheStoredPositionButReportItAsSent) {
  MakeClient(plugins::kActiveXHost, 300, 200);
  ASSERT_TRUE(Attach());
  Answer viewport;
  viewport.i32 = 4;
  engine->Script("GetViewportId", viewport);
  engine->journal.clear();
  // The point lies outside the 300 by 200 window on both axes. The event keeps 400 and -7, while
  // the stored position becomes 300 and 0. The upper limit is the width itself, not the width less
  // one, which is why the percent can reach 100.
  client->HandleEngineMessage(WM_ENGINE_LBUTTONDOWN, 0, MakeMouseLParam(400, -7));
  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].id, PageEventId::OnPomlyLMouseDown);
  EXPECT_EQ(host.events[0].x, 400);
  EXPECT_EQ(host.events[0].y, -7);
  EXPECT_EQ(client->GetMouseX(), 300);
  EXPECT_EQ(client->GetMouseY(), 0);
  EXPECT_FLOAT_EQ(client->GetPercentMouseX(), 100.0f);
  EXPECT_EQ(client->GetActiveViewport(), 4);
  // The engine is asked for the viewport at the clamped point, and the unlock comes last, after
  // the event. Nothing else is in the journal, so the position and active viewport read above came
  // from the client's stored values.
  EXPECT_EQ(engine->journal, (std::vector<std::string>{"GetViewportId " + Hwnd(window) + " 300 0",
                                                       "UnlockCallbackEvent " + Hwnd(window)}));
}

TEST_F(ClientTest, WheelDeltaAboveZeroIsUpAndZeroIsDown) {
  MakeClient(plugins::kActiveXHost);
  ASSERT_TRUE(Attach());
  engine->journal.clear();
  // The delta is the high word of wParam, read as a signed 16-bit number. 120 is up. 0xFF88 is
  // -120 and so down; read as unsigned it would be 65416 and count as up.
  client->OnMouseWheel(static_cast<platform::WPARAM>(120u << 16), MakeMouseLParam(5, 6));
  client->OnMouseWheel(0, MakeMouseLParam(5, 6));
  client->OnMouseWheel(static_cast<platform::WPARAM>(0xFF88u << 16), MakeMouseLParam(5, 6));
  ASSERT_EQ(host.events.size(), 3u);
  EXPECT_EQ(host.events[0].id, PageEventId::OnPomlyMouseWheelUp);
  EXPECT_EQ(host.events[1].id, PageEventId::OnPomlyMouseWheelDown);
  EXPECT_EQ(host.events[2].id, PageEventId::OnPomlyMouseWheelDown);
  // A wheel event comes through OnMouseWheel and not from an engine message, so no unlock may
  // follow it.
  EXPECT_TRUE(engine->Lines("UnlockCallbackEvent").empty());
}

TEST_F(ClientTest, CharactersAndSizesGoToTheEngineOnlyWhileReady) {
  MakeClient(plugins::kNetscapeHost, 300, 200);
  client->OnChar('a', 1);
  client->OnSize(640, 480);
  // Before the attach both calls are dropped, not stored: the journal checked after the attach
  // holds only the later ones.
  EXPECT_TRUE(engine->journal.empty());
  ASSERT_TRUE(Attach());
  engine->journal.clear();
  client->OnChar('a', 1);
  client->OnSize(640, 480);
  const std::string w = Hwnd(window);
  // A character goes out as a window message: 258 is WM_CHAR and 97 is 'a', with the lParam
  // unchanged.
  EXPECT_EQ(engine->journal, (std::vector<std::string>{"SubmitMessage " + w + " 258 97 1",
                                                       "ResizeWindow " + w + " 640 480"}));
  // The Netscape-API host keeps its embed size; the control follows its window.
  EXPECT_EQ(client->Width(), 300u);
  client.reset();
  platform::DestroyWindow(window);
  MakeClient(plugins::kActiveXHost, 300, 200);
  // This client is never attached, so the control takes over the new width even with no engine to
  // send it to.
  client->OnSize(640, 480);
  EXPECT_EQ(client->Width(), 640u);
}

// ---- The event pull ----

struct EventCase {
  uint32_t message;
  const char* fetch;       // the GetLast method called, or ""
  std::u16string payload;  // what it answers
  PageEventId event;
  std::vector<std::u16string> fields;
};

TEST_F(ClientTest, FetchedPayloadsArePaddedAndTheErrorDetailKeepsItsSeparators) {
  // A payload is split at "|" into as many fields as its event has. Missing ones become empty, so
  // an empty publish still gives five. For a variable change a fifth part is dropped, while an
  // error's last field keeps the rest, "a|b". Decoder metadata is split at "|#@", so a single "|"
  // inside a field survives.
  const std::vector<EventCase> cases{
      {WM_ENGINE_VARCHANGE, "GetLastVariableChanged", u"1|2|name", PageEventId::OnPomlyVarChange,
       {u"1", u"2", u"name", u""}},
      {WM_ENGINE_VARCHANGE, "GetLastVariableChanged", u"1|2|n|v|extra", PageEventId::OnPomlyVarChange,
       {u"1", u"2", u"n", u"v"}},
      {WM_ENGINE_ERROR, "GetLastError", u"5|text|a|b", PageEventId::OnPomlyError, {u"5", u"text", u"a|b"}},
      {WM_ENGINE_STATUS, "GetLastError", u"6", PageEventId::OnPomlyStatus, {u"6", u""}},
      {WM_ENGINE_USERSCRIPT, "GetJScriptNameCallByLua", u"fn|p", PageEventId::OnPomlyUserScript, {u"fn", u"p"}},
      {WM_ENGINE_SERVERCOMMAND, "GetLastServerCommand", u"4294967295|0|go", PageEventId::OnPomlyServerCommand,
       {u"4294967295", u"0", u"go"}},
      {WM_ENGINE_PUBLISH, "GetLastPublish", u"", PageEventId::OnPomlyPublish, {u"", u"", u"", u"", u""}},
      {WM_ENGINE_DECODERMETADATA, "GetLastDecoderMetadata", u"1|#@2|#@u|r|l|#@p",
       PageEventId::OnPomlyVideoDecoderMetadata, {u"1", u"2", u"u|r|l", u"p"}},
      {WM_ENGINE_TIMELINETRIGGER, "GetLastTimelineTrigger", u"3|dir|tag|data", PageEventId::OnPomlyTimelineTrigger,
       {u"3", u"dir", u"tag", u"data"}},
  };
  MakeClient(plugins::kActiveXHost);
  ASSERT_TRUE(Attach());
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.fetch);
    host.events.clear();
    engine->journal.clear();
    engine->ScriptText(c.fetch, c.payload);
    // The message itself carries no payload. It makes the client fetch the text from the engine
    // with the row's GetLast method, so the text is scripted before the message is handled.
    EXPECT_TRUE(client->HandleEngineMessage(c.message, 0, 0));
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].id, c.event);
    EXPECT_EQ(host.events[0].kind, PageEventKind::Fields);
    EXPECT_EQ(host.events[0].fields, c.fields);
    // The fetch has to be the first engine call. An unlock, for the messages that have one, comes
    // later.
    EXPECT_EQ(engine->journal.at(0), c.fetch);
  }
  // Numbers in payloads are read without an error: too large a value stops at 4294967295, reading
  // ends at the first character that is no digit, and a text that begins with none gives 0.
  EXPECT_EQ(plugins::FieldNumber(u"4294967295"), 4294967295u);
  EXPECT_EQ(plugins::FieldNumber(u"99999999999"), 4294967295u);
  EXPECT_EQ(plugins::FieldNumber(u"12ab"), 12u);
  EXPECT_EQ(plugins::FieldNumber(u"x1"), 0u);
}

// Which messages unlock, per host, and which are dropped while not ready.
TEST_F(ClientTest, UnlocksFollowTheMessageTableOfEachHost) {
  struct Row {
    uint32_t message;
    bool unlockControl;
    bool unlockNetscape;
  };
  // The hosts differ in one row only: a mouse move is unlocked by the control and not by the
  // Netscape-API host. Left and right presses and releases unlock in both; double clicks and the
  // middle button do in neither.
  const std::vector<Row> rows{
      {WM_ENGINE_VARCHANGE, true, true},        {WM_ENGINE_KEYBOARD, false, false},
      {WM_ENGINE_USERSCRIPT, true, true},       {WM_ENGINE_CONNECTED, false, false},
      {WM_ENGINE_DISCONNECTED, false, false},   {WM_ENGINE_ERROR, false, false},
      {WM_ENGINE_STATUS, false, false},         {WM_ENGINE_SERVERCOMMAND, true, true},
      {WM_ENGINE_PUBLISH, true, true},          {WM_ENGINE_DECODERMETADATA, true, true},
      {WM_ENGINE_TIMELINETRIGGER, true, true},  {WM_ENGINE_LBUTTONDOWN, true, true},
      {WM_ENGINE_LBUTTONUP, true, true},        {WM_ENGINE_LBUTTONDBLCLK, false, false},
      {WM_ENGINE_RBUTTONDOWN, true, true},      {WM_ENGINE_RBUTTONUP, true, true},
      {WM_ENGINE_RBUTTONDBLCLK, false, false},  {WM_ENGINE_MBUTTONDOWN, false, false},
      {WM_ENGINE_MBUTTONUP, false, false},      {WM_ENGINE_MBUTTONDBLCLK, false, false},
      {WM_ENGINE_MOUSEMOVE, true, false},
  };
  for (const bool netscape : {false, true}) {
    client.reset();
    if (window != 0) platform::DestroyWindow(window);
    MakeClient(netscape ? plugins::kNetscapeHost : plugins::kActiveXHost);
    ASSERT_TRUE(Attach());
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << (netscape ? "netscape " : "control ") << row.message);
      engine->journal.clear();
      host.events.clear();
      // True means the message was one of the engine's, also where no event is raised for it.
      EXPECT_TRUE(client->HandleEngineMessage(row.message, 7, 0));
      // The flag is compared with a count, so true demands exactly one unlock; a second one would
      // fail as well.
      EXPECT_EQ(engine->Lines("UnlockCallbackEvent").size(), (netscape ? row.unlockNetscape : row.unlockControl));
      // The Netscape-API host fetches the decoder metadata but raises nothing for it.
      const bool silent = netscape && row.message == WM_ENGINE_DECODERMETADATA;
      EXPECT_EQ(host.events.size(), silent ? 0u : 1u);
    }
  }
  // Numbers just past the table and far beyond it are answered with false and left to the caller.
  EXPECT_FALSE(client->HandleEngineMessage(WM_ENGINE_MOUSEMOVE + 1, 0, 0));
  EXPECT_FALSE(client->HandleEngineMessage(kEngineMessageBase + 100, 0, 0));
}

TEST_F(ClientTest, TheControlDropsQueuedRowsWhileNotReadyAndTheNetscapeHostRaisesThem) {
  for (const bool netscape : {false, true}) {
    client.reset();
    if (window != 0) platform::DestroyWindow(window);
    host.events.clear();
    MakeClient(netscape ? plugins::kNetscapeHost : plugins::kActiveXHost);
    // The client is made but not attached. The timeline trigger is dropped by the control, yet
    // still reported as handled, and raised by the Netscape-API host. The connected message is
    // raised by both, so it is the last event either way, with its number taken from wParam.
    EXPECT_TRUE(client->HandleEngineMessage(WM_ENGINE_TIMELINETRIGGER, 0, 0));
    EXPECT_TRUE(client->HandleEngineMessage(WM_ENGINE_CONNECTED, 12, 0));
    ASSERT_EQ(host.events.size(), netscape ? 2u : 1u);
    EXPECT_EQ(host.events.back().id, PageEventId::OnPomlyConnected);
    EXPECT_EQ(host.events.back().number, 12u);
  }
  // Checked after both rounds: while not ready, a raised event comes without a fetch or an unlock,
  // so nothing reaches the engine.
  EXPECT_TRUE(engine->journal.empty());
}

TEST_F(ClientTest, AHandlerThatShutsThePlugInDownStillGetsItsEventUnlockedOnce) {
  MakeClient(plugins::kNetscapeHost);
  ASSERT_TRUE(Attach());
  engine->ScriptText("GetLastVariableChanged", u"1|2|n|v");
  const uint32_t refsBefore = engine->refs();
  // The handler runs inside the client's dispatch, where the depth is 1, and shuts the client down
  // from there. Dispatch then goes on in a client that has already let its engine go.
  host.onEvent = [&](const plugins::PageEvent&) {
    EXPECT_EQ(client->DispatchDepth(), 1u);
    client->ReleaseEngine();
  };
  engine->journal.clear();
  EXPECT_TRUE(client->HandleEngineMessage(WM_ENGINE_VARCHANGE, 0, 0));
  const std::string w = Hwnd(window);
  // The unlock still follows, after the window is unregistered and just once. The dispatch
  // therefore needs an engine reference that lasts beyond the release made in the handler.
  EXPECT_EQ(engine->journal, (std::vector<std::string>{"GetLastVariableChanged", "UnregisterWindow " + w,
                                                       "UnlockCallbackEvent " + w}));
  EXPECT_EQ(client->DispatchDepth(), 0u);
  // Counted after the dispatch has ended, so a reference held for the unlock must be gone by now
  // too.
  EXPECT_EQ(engine->refs(), refsBefore - 1);  // the client's reference is gone
  EXPECT_TRUE(client->Closed());
}

// ---- Window watch and shut-down ----

TEST_F(ClientTest, MovingThePlugInInvalidatesTheHostAndInTheNetscapeHostEveryAncestor) {
  const platform::HWND top = MakeTestWindow(0, 900, 700);
  // The host window of the fixture is replaced by one inside another window, so that there are two
  // ancestors above the plug-in.
  platform::DestroyWindow(hostWindow);
  hostWindow = MakeTestWindow(top, 800, 600);
  MakeClient(plugins::kNetscapeHost);
  // New windows may have an update pending. It is cleared on both, so that what is found below
  // comes from the watch.
  platform::ValidateRect(hostWindow, nullptr);
  platform::ValidateRect(top, nullptr);
  platform::RECT pending{};
  // The first watch has no earlier rectangle to compare with and counts as a move, so both
  // ancestors are invalidated.
  client->WatchWindowRect();
  EXPECT_TRUE(platform::GetUpdateRect(hostWindow, &pending));
  EXPECT_TRUE(platform::GetUpdateRect(top, &pending));
  // Unchanged: nothing more to repaint.
  platform::ValidateRect(hostWindow, nullptr);
  platform::ValidateRect(top, nullptr);
  client->WatchWindowRect();
  EXPECT_FALSE(platform::GetUpdateRect(hostWindow, &pending));
  // The last argument asks for no repaint, so the pending update comes from the watch noticing the
  // new position.
  platform::MoveWindow(window, 10, 10, 300, 200, false);
  client->WatchWindowRect();
  EXPECT_TRUE(platform::GetUpdateRect(hostWindow, &pending));
  // Torn down by hand from the inside out, because TearDown does not know the top window. The
  // zeroed handles make it skip the other two.
  client.reset();
  platform::DestroyWindow(window);
  window = 0;
  platform::DestroyWindow(hostWindow);
  hostWindow = 0;
  platform::DestroyWindow(top);
}

TEST_F(ClientTest, ShutDownShowsThePointerUnregistersAndReleases) {
  MakeClient(plugins::kActiveXHost);
  ASSERT_TRUE(Attach());
  // ShowCursor answers the count after its change, so hiding once and adding 1 gives the count
  // from before. The next line puts it back.
  const int start = platform::ShowCursor(false) + 1;  // the show count, read without changing it
  platform::ShowCursor(true);
  client->ShowCursor(0);  // the page hides the pointer
  // With a start of 0 the page's call has taken the count to -1, so showing once must answer 0.
  // The line after hides it again, which leaves the state as the page set it for the shut-down.
  EXPECT_EQ(platform::ShowCursor(true), start);
  platform::ShowCursor(false);
  engine->journal.clear();
  client->ReleaseEngine();
  // The release has brought the count back to the start, so hiding once answers one less. Without
  // that the answer would be start - 2, and the pointer would stay hidden after the plug-in is
  // gone.
  EXPECT_EQ(platform::ShowCursor(false), start - 1);  // shown again by the shut-down
  platform::ShowCursor(true);
  EXPECT_EQ(engine->journal, std::vector<std::string>{"UnregisterWindow " + Hwnd(window)});
  EXPECT_EQ(engine->refs(), 1u);
  EXPECT_FALSE(client->Ready());
  EXPECT_TRUE(client->Closed());
  // Made again after shut-down: stays not ready, binds nothing.
  client->SetClosed(false);
  // A release is final for the client: clearing the closed flag does not allow another bind, and
  // the create count stays at the 1 of the first attach.
  EXPECT_FALSE(Attach());
  EXPECT_EQ(engine->refs(), 1u);
  EXPECT_EQ(createCalls, 1);
}

}  // namespace
}  // namespace plugin_test
