// Scene scripts in the engine program: a runaway handler of one page's scene keeps no other client waiting, is
// stopped and logged once, and the next handler of another scene runs; a page with many scenes resets no other
// page's scene state; a script cannot end the engine process; a page that never reads its messages holds up no
// other page's; a loop setting variables leaves other clients answered; a scene posting megabytes to a page that
// never reads leaves the engine's memory bounded; another client neither reads nor acknowledges a page's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace {

using server_test::ClientWindow;
using server_test::WaitUntil;

// Small windows: the engine functions a script calls wait for the frame drawn under the window lock.
constexpr uint32_t kWidth = 32;
constexpr uint32_t kHeight = 18;
// A station nobody logged in to, far from the window handles the tests are given: a handle is its page's station.
constexpr uint32_t kStation = 4000000009u;

// One interactive quad "A" that fills the view, running `script`.
pomly_tools::SceneFileBuilder ScriptScene(const std::string& script) {
  using T = JEX_TokenType;
  pomly_tools::SceneComposer composer;
  pomly_tools::CameraSpec camera;
  camera.position = {0.0f, 0.0f, 10.0f};
  const int32_t cameraId = composer.Camera(camera);
  composer.ActiveCameraIndex(0);
  const int32_t quad = composer.Quad(40.0f, 40.0f);
  composer.Container({11, 0, 0, {}, 0},
                     {{T::GEOMETRY_FGL, quad}, {T::INTERACTIVE_FUNCTION, composer.Interactive("A", script)}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, cameraId, composer.Director({}));
}

// Two places over the quad of a window of kWidth x kHeight.
constexpr int16_t kX = 16;
constexpr int16_t kOtherX = 17;
constexpr int16_t kY = 9;

uint32_t At(int16_t x, int16_t y) { return MakeMouseLParam(x, y); }

// Handlers that spend their whole second in C calls, so that the time limit ends them, not the instructions.
const std::string kBusyScript =
    "function Busy() local t = {} for i = 1, 20000 do t[i] = {} end while true do collectgarbage('collect') end end "
    "function OnMouseEnter() Busy() end function OnMouseMove() Busy() end";
const std::string kQuickScript = "function OnMouseEnter(n) pomly_setVariable('ready', n) end "
                                 "function OnMouseMove(n) count = (count or 0) + 1 pomly_setVariable('moved', count) end";

class SceneScriptsTest : public server_test::OneEngineTest {
 protected:
  void SetUp() override {
    // A freed block is given back for reuse at once: the sanitizer's quarantine would look like growth.
    StartEngine("detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
  }

  // The window registered with one viewport on the channel given, by the page of `engine` (the test's own when
  // none is given).
  void Show(const ClientWindow& window, uint32_t channel, IJEXEngineServer* engine = nullptr) {
    if (engine == nullptr) engine = m_engine;
    ASSERT_EQ(engine->RegisterWindow(window.Handle(), kWidth, kHeight, 0), platform::S_OK);
    ASSERT_EQ(engine->CreateViewport(window.Handle(), 1), platform::S_OK);
    ASSERT_EQ(engine->SetViewportStationAndChannel(window.Handle(), 0, kStation, channel), platform::S_OK);
    ASSERT_EQ(engine->CommitViewportChanges(window.Handle()), platform::S_OK);
  }
  // Imports the scene, loads an instance of it and shows it in layer 0 of the window's channel.
  void TakeIn(const ClientWindow& window, uint32_t channel, const pomly_tools::SceneFileBuilder& scene,
              IJEXEngineServer* engine = nullptr) {
    if (engine == nullptr) engine = m_engine;
    const std::string path = m_folder.File("scene" + std::to_string(++m_scenes) + ".jex");
    ASSERT_TRUE(scene.Build().WriteTo(path));
    const server_test::Text url(Utf8ToWide("file://" + path));
    uint32_t sceneId = 0;
    uint32_t instance = 0;
    ASSERT_EQ(engine->Import(window.Handle(), 1, kStation, url, &sceneId), platform::S_OK);
    const server_test::Text name(Utf8ToWide("instance" + std::to_string(m_scenes)));
    ASSERT_EQ(engine->Load(window.Handle(), 1, kStation, sceneId, name, &instance), platform::S_OK);
    ASSERT_EQ(engine->SceneTakeIn(window.Handle(), 1, kStation, channel, 0, instance), platform::S_OK);
  }
  void Move(const ClientWindow& window, int16_t x, IJEXEngineServer* engine = nullptr) {
    if (engine == nullptr) engine = m_engine;
    EXPECT_EQ(engine->SubmitMessage(window.Handle(), platform::WM_MOUSEMOVE, 0, static_cast<int32_t>(At(x, kY))),
              platform::S_OK);
  }
  std::string Variable(uint32_t channel, const char16_t* name) {
    const server_test::Text text(name);
    platform::BSTR value = nullptr;
    m_engine->GetVariable(kStation, channel, text, &value);
    return server_test::Take(value);
  }
  // Waits for the window's next variable change and pulls it as a page does: its text, acknowledged.
  std::string NextVariable(ClientWindow& window, size_t& seen) {
    if (!WaitUntil([&] { return window.Received(WM_ENGINE_VARCHANGE) > seen; })) return "<none>";
    ++seen;
    platform::BSTR text = nullptr;
    m_engine->GetLastVariableChanged(&text);
    const std::string taken = server_test::Take(text);
    m_engine->UnlockCallbackEvent(window.Handle());
    return taken;
  }
  // Moves over the window until its scene's handler answers: the window is drawn and interactive by then.
  std::string MoveUntilAnswered(ClientWindow& window, size_t& seen, int16_t x) {
    std::string text = "<none>";
    WaitUntil([&] {
      Move(window, x);
      if (!WaitUntil([&] { return window.Received(WM_ENGINE_VARCHANGE) > seen; }, std::chrono::milliseconds(500))) {
        return false;
      }
      text = NextVariable(window, seen);
      return true;
    });
    return text;
  }
  size_t ScriptFailures() { return server_test::CountOf(server_test::EngineLog("pomly_console.log"), "][0700]"); }

  // Pages of the test's process, each a connection of its own (as a browser's are) with a window on the channel.
  struct Page {
    IJEXEngineServer* engine = nullptr;
    std::unique_ptr<ClientWindow> window;
  };
  void NewPages(std::vector<Page>& pages, size_t count, uint32_t channel) {
    for (size_t i = 0; i < count; ++i) {
      Page& page = pages.emplace_back();
      page.engine = server_test::BindEngine();
      ASSERT_NE(page.engine, nullptr);
      page.window = std::make_unique<ClientWindow>();
      Show(*page.window, channel, page.engine);
    }
  }
  static void ReleasePages(std::vector<Page>& pages) {
    for (Page& page : pages) page.engine->Release();
    pages.clear();
  }

  pomly_test::TempDir m_folder;
  int m_scenes = 0;

  // Twelve pages of the test's process, new to the script thread, each send one pointer move over a scene whose
  // handlers spend their whole second, all at once. Once the first busy run is stopped, `move` is made and its
  // answer waited for: the wait and the busy runs stopped meanwhile (counted from the log) are printed as `what`
  // and checked: the first, the one under way, and one that may have begun as the move came.
  void MoveDuringAFloodOfNewPages(const char* what, const std::function<void()>& move,
                                  const std::function<bool()>& answered) {
    constexpr size_t kFlood = 12;
    std::vector<Page> flood;
    NewPages(flood, kFlood, 3);
    TakeIn(*flood.front().window, 3, ScriptScene(kBusyScript), flood.front().engine);
    // The flood's windows are drawn, and the last answers to the moving page are in.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t failures = ScriptFailures();
    for (Page& page : flood) Move(*page.window, kX, page.engine);
    ASSERT_TRUE(WaitUntil([&] { return ScriptFailures() > failures; })) << "the first busy run was stopped";
    const auto sent = std::chrono::steady_clock::now();
    move();
    ASSERT_TRUE(WaitUntil(answered, std::chrono::seconds(60)));
    const double waited =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    const size_t stopped = ScriptFailures() - failures;
    std::printf("%s, sent after the first of %zu busy runs of new pages ended, was answered in %.0f ms, %zu busy "
                "runs stopped by then\n",
                what, kFlood, waited, stopped);
    EXPECT_LE(stopped, 3u);
    ReleasePages(flood);
  }
};

std::string Figures(std::vector<double> values) {
  if (values.empty()) return "none";
  std::sort(values.begin(), values.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.1f ms, maximum %.1f ms", values[values.size() / 2], values.back());
  return text;
}

// Each handler runs away in its own way, inside library calls or an error handler as well as in a loop. While
// it runs, another process's calls are answered; the run is stopped and logged once; the other page's scene still
// runs its next handler.
TEST_F(SceneScriptsTest, ARunawayHandlerKeepsNoClientWaitingAndIsStoppedOnce) {
  // One concatenation of 190 operands calls os.time 189 times, which reads seven fields each through table.maxn
  // of a table whose keys all share one slot.
  std::string concatenation = "T";
  for (int i = 1; i < 190; ++i) concatenation += "..T";
  const struct {
    const char* name;
    std::string body;
  } runaways[] = {
      {"error handler", "xpcall(error, function() while true do end end)"},
      {"lazy pattern", "while true do string.find(('a'):rep(2000), '.-.-.-.-b') end"},
      {"greedy pattern", "while true do string.find(('a'):rep(30000), ('a*'):rep(30) .. 'b') end"},
      {"plain find", "while true do string.find(('a'):rep(1048576), ('a'):rep(524288) .. 'b', 1, true) end"},
      {"comparison", "local a, b = ('\\0'):rep(1048576), ('\\0'):rep(1048576) while a <= b do end"},
      {"sort", "local t = {} for i = 1, 200 do t[i] = ('\\0'):rep(1048576) end table.sort(t)"},
      {"lexer", "while true do loadstring((' '):rep(3145728)) end"},
      {"C calls in one instruction",
       "local T = {} for i = 0, 12286 do T[2 + (i * 2^32 + 2^31 - i) * 2^-51] = true end "
       "setmetatable(T, {__index = table.maxn, __concat = os.time}) local r = " + concatenation},
  };
  ClientWindow page;
  ClientWindow other;
  Show(page, 1);
  Show(other, 2);
  size_t pageSeen = 0;
  size_t otherSeen = 0;
  TakeIn(page, 1, ScriptScene("function OnMouseEnter(n) pomly_setVariable('ready', n) end"));
  TakeIn(other, 2, ScriptScene("function OnMouseMove(n) pomly_setVariable('moved', n) end"));
  ASSERT_EQ(MoveUntilAnswered(page, pageSeen, kX), "4000000009|1|ready|A");
  // The first move over the other window enters its quad; the next ones move over it.
  Move(other, kX);
  ASSERT_EQ(MoveUntilAnswered(other, otherSeen, kOtherX), "4000000009|2|moved|A");
  server_test::Driver driver({"Register 160 90"});
  ASSERT_EQ(driver.Results(1), std::vector<std::string>{"Register 0x00000000"});

  size_t calls = 0;
  bool onOther = false;
  for (const auto& runaway : runaways) {
    SCOPED_TRACE(runaway.name);
    TakeIn(page, 1,
           ScriptScene("function OnMouseEnter(n) pomly_setVariable('started', n) " + runaway.body + " end"));
    const size_t failures = ScriptFailures();
    // The new scene's quad replaces the last one under the pointer: its enter runs.
    ASSERT_EQ(MoveUntilAnswered(page, pageSeen, kX), "4000000009|1|started|A");

    constexpr size_t kCalls = 10;
    for (size_t i = 0; i < kCalls; ++i) driver.Send("GetFPS");
    calls += kCalls;
    const std::vector<std::string> answers = driver.Answers("GetFPS", calls);
    ASSERT_EQ(answers.size(), calls) << "another client's calls are answered";
    const bool stoppedMeanwhile = ScriptFailures() > failures;
    std::vector<double> times;
    for (size_t i = calls - kCalls; i < calls; ++i) times.push_back(std::atof(answers[i].c_str()) / 1000.0);
    std::printf("%s: GetFPS of another process during the run: %s%s\n", runaway.name, Figures(times).c_str(),
                stoppedMeanwhile ? " (the run was stopped before the last answer)" : "");

    // The other page's next event runs its scene's handler.
    onOther = !onOther;
    Move(other, onOther ? kX : kOtherX);
    EXPECT_EQ(NextVariable(other, otherSeen), "4000000009|2|moved|A");
    EXPECT_TRUE(WaitUntil([&] { return ScriptFailures() > failures; })) << "the run is stopped and logged";
    EXPECT_EQ(ScriptFailures(), failures + 1) << "logged once";
  }
  driver.Quit();
  EXPECT_EQ(EndEngine(), 0);
}

// A page's scene counts its moves in a global. Another page, a connection of its own, shows ten scenes (more than the
// engine once kept interpreters for in all) and moves over each of them between the first page's moves: the first
// page's count goes on, its globals kept.
TEST_F(SceneScriptsTest, APageWithManyScenesResetsNoOtherPagesSceneState) {
  ClientWindow page;
  Show(page, 1);
  size_t seen = 0;
  TakeIn(page, 1,
         ScriptScene("function OnMouseEnter(n) pomly_setVariable('ready', n) end "
                     "function OnMouseMove(n) count = (count or 0) + 1 pomly_setVariable('count', count) end"));
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|ready|A");
  Move(page, kOtherX);
  const std::string first = NextVariable(page, seen);
  ASSERT_EQ(first.rfind("4000000009|1|count|", 0), 0u) << first;
  const int counted = std::atoi(first.c_str() + first.rfind('|') + 1);

  IJEXEngineServer* other = server_test::BindEngine();
  ASSERT_NE(other, nullptr);
  constexpr uint32_t kScenes = 10;
  const std::string handler = "runs = (runs or 0) + 1 pomly_setVariable('ran', runs)";
  std::vector<std::unique_ptr<ClientWindow>> windows;
  for (uint32_t i = 0; i < kScenes; ++i) {
    windows.push_back(std::make_unique<ClientWindow>());
    Show(*windows.back(), 11 + i, other);
    TakeIn(*windows.back(), 11 + i,
           ScriptScene("function OnMouseEnter() " + handler + " end function OnMouseMove() " + handler + " end"),
           other);
  }
  for (int round = 0; round < 3; ++round) {
    // Each of the other page's scenes runs (its window moved over again until its variable changes) before the
    // first page's next move.
    for (uint32_t i = 0; i < kScenes; ++i) {
      const std::string before = Variable(11 + i, u"ran");
      bool onQuad = round % 2 == 0;
      ASSERT_TRUE(WaitUntil([&] {
        Move(*windows[i], onQuad ? kX : kOtherX, other);
        onQuad = !onQuad;
        return WaitUntil([&] { return Variable(11 + i, u"ran") != before; }, std::chrono::milliseconds(500));
      })) << "scene " << i;
    }
    Move(page, round % 2 == 0 ? kX : kOtherX);
    EXPECT_EQ(NextVariable(page, seen), "4000000009|1|count|" + std::to_string(counted + round + 1)) << "round " << round;
  }
  other->Release();
  EXPECT_EQ(EndEngine(), 0);
}

// The pattern matcher would recurse once per pattern item: the engine process lives on and serves.
TEST_F(SceneScriptsTest, APatternDeeperThanTheStackLeavesTheEngineServing) {
  ClientWindow page;
  Show(page, 1);
  size_t seen = 0;
  TakeIn(page, 1,
         ScriptScene("function OnMouseEnter(n) pomly_setVariable('entered', n) string.find('x', ('a-'):rep(400000)) end "
                     "function OnMouseMove(n) pomly_setVariable('moved', n) string.find('x', ('a-'):rep(400000)) end"));
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|entered|A");
  // The next event of the scene runs, the pattern again with it.
  Move(page, kOtherX);
  EXPECT_EQ(NextVariable(page, seen), "4000000009|1|moved|A");
  uint32_t fps = 0;
  EXPECT_EQ(m_engine->GetFPS(&fps), platform::S_OK);
  const std::string state = platform::ProcessStatField(m_pid, 3);
  EXPECT_TRUE(!state.empty() && state != "Z") << "the same engine process runs: " << state;
  EXPECT_EQ(EndEngine(), 0);
}

// A page whose scene sets a variable on every move, and which never pulls nor acknowledges the messages: another
// page's moves still bring it its variable changes, the first once the silent page's unread text has held the row
// past its time, the others at once; the dropped text is logged once.
TEST_F(SceneScriptsTest, APageThatNeverReadsHoldsUpNoOtherPage) {
  ClientWindow silent;
  ClientWindow other;
  Show(silent, 1);
  Show(other, 2);
  size_t otherSeen = 0;
  TakeIn(silent, 1, ScriptScene("function OnMouseEnter(n) pomly_setVariable('entered', n) end "
                                "function OnMouseMove(n) pomly_setVariable('moved', n) end"));
  TakeIn(other, 2, ScriptScene("function OnMouseMove(n) pomly_setVariable('moved', n) end"));
  Move(other, kX);
  ASSERT_EQ(MoveUntilAnswered(other, otherSeen, kOtherX), "4000000009|2|moved|A");
  // The silent page moves until its scene has answered once; its message is never pulled.
  bool onSilent = false;
  ASSERT_TRUE(WaitUntil([&] {
    onSilent = !onSilent;
    Move(silent, onSilent ? kX : kOtherX);
    return WaitUntil([&] { return silent.Received(WM_ENGINE_VARCHANGE) > 0; }, std::chrono::milliseconds(500));
  }));

  std::vector<double> times;
  bool onOther = false;
  for (int i = 0; i < 5; ++i) {
    // The silent page keeps moving, so its scene keeps queuing messages for it.
    onSilent = !onSilent;
    Move(silent, onSilent ? kX : kOtherX);
    onOther = !onOther;
    const auto start = std::chrono::steady_clock::now();
    Move(other, onOther ? kX : kOtherX);
    EXPECT_EQ(NextVariable(other, otherSeen), "4000000009|2|moved|A");
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("the other page's variable change after its move, while a page never reads: %s; the silent page got "
              "%zu messages\n",
              Figures(times).c_str(), silent.Received(WM_ENGINE_VARCHANGE));
  const std::string dropped = "Client window " + std::to_string(silent.Handle()) + " left the text of an event unread";
  EXPECT_EQ(server_test::CountOf(server_test::EngineLog(), dropped), 1u) << "one line for the burst";
  EXPECT_EQ(EndEngine(), 0);
}

// What a page's scene sends it is the page's alone: another client with a window of its own (another connection,
// here of the same process), pulling every row and asking its window's picked name while the page's message waits,
// finds nothing, and its acknowledgement of the page's window is refused; the page reads every text and the name of
// the object picked itself.
TEST_F(SceneScriptsTest, AnotherClientNeitherReadsNorAcknowledgesAPagesEvents) {
  ClientWindow page;
  Show(page, 1);
  size_t seen = 0;
  TakeIn(page, 1,
         ScriptScene("function OnMouseEnter(n) pomly_setVariable('ready', n) end "
                     "function OnMouseMove(n) pomly_setVariable('moved', n) pomly_callHostScript('Picked', n) end"));
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|ready|A");
  IJEXEngineServer* other = server_test::BindEngine();
  ASSERT_NE(other, nullptr);
  ClientWindow otherWindow;
  ASSERT_EQ(other->RegisterWindow(otherWindow.Handle(), kWidth, kHeight, 0), platform::S_OK);
  std::vector<std::string> taken;
  const auto pull = [&](IJEXEngineServer* client, platform::HRESULT (IJEXEngineServer::*method)(platform::BSTR*)) {
    platform::BSTR text = nullptr;
    (client->*method)(&text);
    return server_test::Take(text);
  };
  const auto picked = [&](IJEXEngineServer* client, const ClientWindow& window) {
    platform::BSTR text = nullptr;
    client->GetInteractivityObject(window.Handle(), &text);
    return server_test::Take(text);
  };
  // What the other client gets while the page's message waits: every row it may pull, the picked name, and whether
  // its acknowledgement of the page's window was taken.
  const auto steal = [&] {
    for (const auto method : {&IJEXEngineServer::GetLastVariableChanged, &IJEXEngineServer::GetJScriptNameCallByLua,
                              &IJEXEngineServer::GetLastError}) {
      const std::string text = pull(other, method);
      if (!text.empty()) taken.push_back(text);
    }
    const std::string name = picked(other, otherWindow);
    if (!name.empty()) taken.push_back("picked " + name);
    if (other->UnlockCallbackEvent(page.Handle()) == platform::S_OK) taken.push_back("acknowledged");
    other->UnlockCallbackEvent(otherWindow.Handle());
  };
  size_t scripts = 0;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Move(page, i % 2 == 0 ? kOtherX : kX);
    ASSERT_TRUE(WaitUntil([&] { return page.Received(WM_ENGINE_VARCHANGE) > seen; }));
    ++seen;
    steal();
    EXPECT_EQ(pull(m_engine, &IJEXEngineServer::GetLastVariableChanged), "4000000009|1|moved|A");
    EXPECT_EQ(m_engine->UnlockCallbackEvent(page.Handle()), platform::S_OK);
    ASSERT_TRUE(WaitUntil([&] { return page.Received(WM_ENGINE_USERSCRIPT) > scripts; }));
    ++scripts;
    steal();
    EXPECT_EQ(picked(m_engine, page), "A");
    EXPECT_EQ(pull(m_engine, &IJEXEngineServer::GetJScriptNameCallByLua), "Picked|A");
    EXPECT_EQ(m_engine->UnlockCallbackEvent(page.Handle()), platform::S_OK);
  }
  EXPECT_EQ(taken, std::vector<std::string>{});
  EXPECT_EQ(other->UnregisterWindow(otherWindow.Handle()), platform::S_OK);
  other->Release();
  EXPECT_EQ(EndEngine(), 0);
}

// A handler that sets 2 KB values (the most a page may pass) in a loop for its whole run: another client's calls
// that need the channel records are answered meanwhile (figures printed), and the log keeps each value's head and
// length. The loop also counts in a variable, which the calls read: an answer that differs from the one before
// shows a run went on.
TEST_F(SceneScriptsTest, AHandlerSettingVariablesInALoopLeavesOtherCallsAnswered) {
  ClientWindow page;
  Show(page, 1);
  size_t seen = 0;
  const std::string loop = "local v = ('x'):rep(2047) local i = 0 "
                           "while true do i = i + 1 pomly_setVariable('v' .. (i % 100), v) "
                           "pomly_setVariable('i', i) end";
  TakeIn(page, 1,
         ScriptScene("function OnMouseEnter(n) pomly_setVariable('ready', n) " + loop + " end "
                     "function OnMouseMove(n) " + loop + " end"));
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|ready|A");
  const server_test::Text name(u"i");
  std::vector<double> times;
  std::vector<double> during;
  std::string last;
  // Each run has a second; a move made while one runs waits for it.
  for (int run = 0; run < 3; ++run) {
    if (run > 0) Move(page, run % 2 == 0 ? kX : kOtherX);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < end) {
      const auto start = std::chrono::steady_clock::now();
      platform::BSTR text = nullptr;
      EXPECT_EQ(m_engine->GetVariable(kStation, 1, name, &text), platform::S_OK);
      std::string answer = server_test::Take(text);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (answer != last) during.push_back(times.back());
      last = std::move(answer);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("GetVariable of another process during runs setting 2 KB values: %s, 99th percentile %.1f ms over "
              "%zu calls; the %zu answered while a run went on: %s\n",
              Figures(times).c_str(), sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100], times.size(),
              during.size(), Figures(during).c_str());
  EXPECT_GE(during.size(), 10u) << "the calls were made while the runs went on";
  const std::string log = server_test::EngineLog("pomly_console.log") +
                          server_test::EngineLog("pomly_console.log.old");
  EXPECT_NE(log.find("VAR -> v1:" + std::string(64, 'x') + "... (2047 bytes)"), std::string::npos);
  EXPECT_EQ(log.find(std::string(1000, 'x')), std::string::npos) << "no value is logged whole";
  EXPECT_EQ(EndEngine(), 0);
}

// Every event tries to set channel variables of 1 MiB (refused: past what a page may pass) and calls the page with
// 1 MiB, four times over; the page reads nothing. What the engine keeps stays within its bounds: 8 MiB of queued
// texts for the window, 8 MiB per mailbox row, 8 MiB of variables per channel and the interpreter's 64 MiB.
TEST_F(SceneScriptsTest, MegabytesPostedToAPageThatNeverReadsLeaveTheEngineBounded) {
  ClientWindow page;
  Show(page, 1);
  size_t seen = 0;
  TakeIn(page, 1,
         ScriptScene("function OnMouseEnter(n) pomly_setVariable('ready', n) end "
                     "function OnMouseMove(n) pomly_setVariable('moves', pomly_getVariable('moves') .. 'x') "
                     "local v = ('x'):rep(1048576) for i = 1, 4 do "
                     "pomly_setVariable('big' .. (i % 4), v) pomly_callHostScript('Big', v) end end"));
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|ready|A");
  const uint64_t pageBytes = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const auto resident = [&] {
    return std::strtoull(platform::ProcessStatField(m_pid, 24).c_str(), nullptr, 10) * pageBytes;
  };
  uint32_t fps = 0;
  m_engine->GetFPS(&fps);
  const uint64_t before = resident();
  constexpr size_t kEvents = 30;
  // Each handler first adds a letter to a variable; the next move goes once it has (moves waiting in the window's
  // queue would be merged). The one past the last starts when every other has ended.
  const server_test::Text moves(u"moves");
  for (size_t i = 1; i <= kEvents + 1; ++i) {
    Move(page, i % 2 == 0 ? kX : kOtherX);
    ASSERT_TRUE(WaitUntil([&] {
      platform::BSTR text = nullptr;
      m_engine->GetVariable(kStation, 1, moves, &text);
      return server_test::Take(text).size() >= i;
    }));
  }
  const uint64_t after = resident();
  const std::string queueFull = "The client message queue is full";
  const uint64_t growth = after > before ? after - before : 0;
  std::printf("resident before %llu MiB, after %zu events %llu MiB\n", static_cast<unsigned long long>(before >> 20),
              kEvents, static_cast<unsigned long long>(after >> 20));
  // The bounds above add to 88 MiB, the allocator's own slack comes on top; unbounded, it was 8 MiB per event.
  EXPECT_LT(growth, 120ull << 20);
  EXPECT_EQ(server_test::CountOf(server_test::EngineLog(), queueFull), 1u) << "one log line for the burst";
  EXPECT_EQ(EndEngine(), 0);
}

// Twelve pages of one process (the test's), new to the script thread, each send one pointer move over a scene whose
// handlers spend their whole second, all at once; then a page of another process (the driver) moves over its quick
// scene. Its handler runs after the run under way: the runs stopped between its move and its answer are counted
// from the log. (Before, it waited for every one of the twelve.)
TEST_F(SceneScriptsTest, AQuickPageOfAnotherProcessGoesAfterTheRunUnderWayWhileNewPagesFlood) {
  server_test::Driver victim(
      {"Register 32 18", "CreateViewport 1", "Bind 0 " + std::to_string(kStation) + " 1", "Commit"});
  ASSERT_EQ(victim.Results(4), (std::vector<std::string>{"Register 0x00000000", "CreateViewport 0x00000000",
                                                         "Bind 0x00000000", "Commit 0x00000000"}));
  // The scene goes into the viewports that show its channel by then: the victim's.
  ClientWindow own;
  Show(own, 2);
  TakeIn(own, 1, ScriptScene(kQuickScript));
  const auto answered = [&](size_t count, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return victim.Received("WM_ENGINE_VARCHANGE") >= count; }, limit);
  };
  bool onQuad = false;
  ASSERT_TRUE(WaitUntil([&] {
    onQuad = !onQuad;
    victim.Send(onQuad ? "Move 16 9" : "Move 17 9");
    return answered(1, std::chrono::milliseconds(500));
  }));
  size_t seen = 0;
  ASSERT_NO_FATAL_FAILURE(MoveDuringAFloodOfNewPages(
      "the other process's move",
      [&] {
        seen = victim.Received("WM_ENGINE_VARCHANGE");
        victim.Send(onQuad ? "Move 17 9" : "Move 16 9");
      },
      [&] { return victim.Received("WM_ENGINE_VARCHANGE") > seen; }));
  victim.Quit();
  EXPECT_EQ(EndEngine(), 0);
}

// The same within one browser: twelve new pages of the test's process flood as above, and a page of that process
// that has run moves over its quick scene. Its handler runs after the run under way (it used to wait for all
// twelve).
TEST_F(SceneScriptsTest, AQuickPageGoesAfterTheRunUnderWayWhileNewPagesOfItsOwnProcessFlood) {
  ClientWindow page;
  Show(page, 1);
  TakeIn(page, 1, ScriptScene(kQuickScript));
  size_t seen = 0;
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|ready|A");
  Move(page, kOtherX);
  ASSERT_EQ(NextVariable(page, seen).rfind("4000000009|1|moved|", 0), 0u);
  ASSERT_NO_FATAL_FAILURE(MoveDuringAFloodOfNewPages(
      "the page's move", [&] { Move(page, kX); }, [&] { return page.Received(WM_ENGINE_VARCHANGE) > seen; }));
  EXPECT_EQ(NextVariable(page, seen).rfind("4000000009|1|moved|", 0), 0u);
  EXPECT_EQ(EndEngine(), 0);
}

// Pages of the test's process come in one after another, each new to the script thread with one move over a busy
// scene, two a second while each run takes one; a page of the same process that has run moves over its quick scene
// again each time its last move was answered. Each of its moves is answered after the run under way and those of
// the new pages that came in before the first of the stream had run; it used to wait until the stream ended.
TEST_F(SceneScriptsTest, AStreamOfNewPagesHoldsNoPageOfTheirProcessThatHasRun) {
  constexpr size_t kStream = 16;
  ClientWindow page;
  Show(page, 1);
  TakeIn(page, 1, ScriptScene(kQuickScript));
  size_t seen = 0;
  ASSERT_EQ(MoveUntilAnswered(page, seen, kX), "4000000009|1|ready|A");
  std::vector<Page> stream;
  NewPages(stream, kStream, 3);
  TakeIn(*stream.front().window, 3, ScriptScene(kBusyScript), stream.front().engine);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const size_t failures = ScriptFailures();
  std::vector<double> waits;
  std::vector<size_t> stops;
  bool onQuad = true;
  size_t next = 0;
  auto nextPageAt = std::chrono::steady_clock::now();
  // Whether the page's move waits for its answer, and since when (two plain values: g++ 12 takes the optional's
  // time for one read before it is set).
  bool waiting = false;
  std::chrono::steady_clock::time_point sent;
  size_t stoppedAtSend = 0;
  while (next < kStream || waiting) {
    const auto now = std::chrono::steady_clock::now();
    if (next < kStream && now >= nextPageAt) {
      Move(*stream[next].window, kX, stream[next].engine);
      ++next;
      nextPageAt += std::chrono::milliseconds(500);
    }
    // The page moves once the stream has begun, and again each time it was answered, while the stream goes on.
    if (!waiting && next >= 2 && next < kStream) {
      onQuad = !onQuad;
      Move(page, onQuad ? kX : kOtherX);
      waiting = true;
      sent = now;
      stoppedAtSend = ScriptFailures();
    }
    if (waiting && page.Received(WM_ENGINE_VARCHANGE) > seen) {
      ASSERT_EQ(NextVariable(page, seen).rfind("4000000009|1|moved|", 0), 0u);
      waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
      stops.push_back(ScriptFailures() - stoppedAtSend);
      waiting = false;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - nextPageAt, std::chrono::seconds(120)) << "the page was answered";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(waits.size(), 3u);
  std::printf("the page's moves while %zu new pages came, two a second: answered in %s; busy runs stopped between "
              "its move and its answer, the most %zu (%zu runs stopped in all)\n",
              kStream, Figures(waits).c_str(), *std::max_element(stops.begin(), stops.end()),
              ScriptFailures() - failures);
  // The first move may wait for the new pages that came in before the first of the stream had run; the others
  // for the run under way, and one that may have begun as the move came.
  for (size_t i = 1; i < stops.size(); ++i) EXPECT_LE(stops[i], 2u) << "move " << i;
  EXPECT_LE(stops.front(), 3u);
  ReleasePages(stream);
  EXPECT_EQ(EndEngine(), 0);
}

}  // namespace
