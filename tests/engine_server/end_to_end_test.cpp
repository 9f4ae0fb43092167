// The engine program end to end: started by its ProgID, client A (this test) and client B (the driver program)
// each with a window of its own; events reach only the windows they concern; a client killed mid-way stalls no
// one; the program ends after the last release, cleaning its cached files; a killed engine fails the call in
// progress and binding again starts a new one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/data_directory.h"
#include "core/text_convert.h"
#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/bstr.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/file.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"
// Last: Xlib's macros would clash with the names above.
#include "tests/platform_gtk/x_desktop.h"

namespace {

using server_test::ClientWindow;
using Clock = std::chrono::steady_clock;


std::string Take(platform::BSTR text) {
  std::string utf8 = text != nullptr ? BstrToUtf8(text) : "<null>";
  platform::SysFreeString(text);
  return utf8;
}

using server_test::Tools;

using server_test::RunPomly;

// The driver program as client B: calls are appended to its input file, its printed lines read back.
class Driver {
 public:
  explicit Driver(const pomly_test::TempDir& folder)
      : m_in(folder.File("driver_in.txt")), m_out(folder.File("driver_out.txt")) {
    pomly_test::WriteFileBytes(m_in, "");
    started = platform::SpawnProcess(Tools() + "/pomly_engine_driver", {"--in", m_in, "--out", m_out}, &pid);
  }
  ~Driver() {
    if (started) {
      platform::KillProcess(pid);
      int code = 0;
      platform::WaitProcess(pid, 10000, &code);
    }
  }
  void Send(const std::string& line) {
    std::ofstream in(m_in, std::ios::app);
    in << line << "\n";
  }
  // Waits for a printed line starting with prefix; the line, or empty.
  std::string WaitFor(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      std::istringstream lines(pomly_test::ReadFileBytes(m_out));
      std::string line;
      while (std::getline(lines, line)) {
        if (line.rfind(prefix, 0) == 0) return line;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  }
  bool Printed(const std::string& prefix) { return !WaitFor(prefix, std::chrono::milliseconds(0)).empty(); }

  bool started = false;
  platform::ProcessId pid = 0;

 private:
  std::string m_in, m_out;
};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine program's leaks are checked at its exit (sanitizer builds): a leak makes its exit code non-zero.
    ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=1", 30000), 0);
  }
  // Binds with the sanitizers' reports of the engine program started by the bind written to files of the folder
  // (its clients start it with standard error on /dev/null); `asanOptions` replace the registered ones.
  IJEXEngineServer* BindWithReportsIn(const pomly_test::TempDir& folder, const std::string& asanOptions = {}) {
    const std::string asan = Env("ASAN_OPTIONS");
    const std::string ubsan = Env("UBSAN_OPTIONS");
    const std::string logPath = ":log_path=" + folder.File("report");
    setenv("ASAN_OPTIONS", ((asanOptions.empty() ? asan : asanOptions) + logPath).c_str(), 1);
    setenv("UBSAN_OPTIONS", (ubsan + logPath).c_str(), 1);
    IJEXEngineServer* engine = server_test::BindEngine();
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
    return engine;
  }
  // What the sanitizers reported in the folder's report files; empty when nothing.
  static std::string Reports(const pomly_test::TempDir& folder) {
    std::string reports;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), error)) {
      if (entry.path().filename().string().rfind("report", 0) == 0) {
        reports += pomly_test::ReadFileBytes(entry.path().string());
      }
    }
    return reports;
  }
  static std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  }
  // The engine processes this test started; each is waited for (bounded) and its exit code answered.
  std::vector<int> WaitForEngines(uint32_t timeoutMs) {
    std::vector<int> codes;
    for (platform::ProcessId pid : platform::TakeStartedServers()) {
      int code = -1;
      if (platform::WaitProcess(pid, timeoutMs, &code) != platform::WaitResult::Exited) {
        platform::KillProcess(pid);
        platform::WaitProcess(pid, 10000, &code);
        code = -1000;
      }
      codes.push_back(code);
    }
    return codes;
  }
};

TEST_F(EndToEndTest, TwoClientsOneEngine) {
  pomly_test::TempDir folder;
  ClientWindow a;
  IJEXEngineServer* engine = server_test::BindEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);
  ASSERT_EQ(engine->CreateViewport(a.Handle(), 1), platform::S_OK);
  ASSERT_EQ(engine->SetViewportStationAndChannel(a.Handle(), 0, 9, 9), platform::S_OK);
  ASSERT_EQ(engine->CommitViewportChanges(a.Handle()), platform::S_OK);

  Driver b(folder);
  ASSERT_TRUE(b.started);
  ASSERT_FALSE(b.WaitFor("ready").empty());
  b.Send("Register 320 180");
  b.Send("CreateViewport 1");
  b.Send("Bind 0 7 8");
  b.Send("Commit");
  b.Send("SetVariable 1 7 8 colour red");
  EXPECT_EQ(b.WaitFor("result Register"), "result Register 0x00000000");
  EXPECT_EQ(b.WaitFor("message WM_ENGINE_VARCHANGE"), "message WM_ENGINE_VARCHANGE 7|8|colour|red");
  EXPECT_EQ(a.Received(WM_ENGINE_VARCHANGE), 0u) << "only the window showing the channel hears of it";

  // A fetch that fails is reported to the window that asked for it alone: its URL is that page's.
  uint32_t ext = 0;
  platform::BSTR missing = Utf8ToBstr("file:///no/such/scene.jex?token=s3cr3t");
  ASSERT_EQ(engine->Import(a.Handle(), 1, 9, missing, &ext), platform::S_OK);
  platform::SysFreeString(missing);
  EXPECT_TRUE(a.WaitFor(WM_ENGINE_ERROR));
  // Posted after any error the engine might have sent B: once B has it, B has seen its errors.
  b.Send("SetVariable 1 7 8 colour blue");
  EXPECT_EQ(b.WaitFor("message WM_ENGINE_VARCHANGE 7|8|colour|blue"), "message WM_ENGINE_VARCHANGE 7|8|colour|blue");
  EXPECT_FALSE(b.Printed("message WM_ENGINE_ERROR"));

  // B goes without a word; A is served on.
  platform::KillProcess(b.pid);
  int code = 0;
  platform::WaitProcess(b.pid, 10000, &code);
  b.started = false;
  uint32_t fps = 0;
  EXPECT_EQ(engine->GetFPS(&fps), platform::S_OK);
  // A window no process of this client's reserved is refused before the object sees the call.
  EXPECT_EQ(engine->SubmitMessage(123456, platform::WM_CHAR, 'a', 0), platform::E_ACCESSDENIED);

  const std::string data = InitDataDirectory();
  ASSERT_TRUE(pomly_test::WriteFileBytes(data + "left.jex", "x"));
  ASSERT_TRUE(pomly_test::WriteFileBytes(data + "kept.txt", "x"));
  engine->Release();
  // The grace after the last release, then the cleanup.
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0);
  EXPECT_FALSE(platform::FileExists(data + "left.jex"));
  EXPECT_TRUE(platform::FileExists(data + "kept.txt"));
}

// Pages of one browser process, each its own window and connection, that import, load and show one scene on one
// shared station at the same moment: every page's load builds its own instance, which runs in its window, and no
// page is told an error.
TEST_F(EndToEndTest, PagesImportingOneSceneTogetherAreEachShownIt) {
  pomly_test::TempDir folder;
  const std::string scene = folder.File("shared.jex");
  ASSERT_TRUE(pomly_tools::TriggerScene(false, 0.02f).Build().WriteTo(scene));
  constexpr uint32_t kPages = 12;
  // Not a window handle: a station named like another page's window is refused.
  constexpr uint32_t kSharedStation = 0x5CE0E009;
  std::vector<std::unique_ptr<ClientWindow>> windows;
  std::vector<IJEXEngineServer*> pages;
  for (uint32_t i = 0; i < kPages; ++i) {
    windows.push_back(std::make_unique<ClientWindow>());
    pages.push_back(server_test::BindEngine());
    ASSERT_NE(pages.back(), nullptr);
    const platform::HWND hwnd = windows.back()->Handle();
    ASSERT_EQ(pages.back()->RegisterWindow(hwnd, 160, 90, 0), platform::S_OK);
    ASSERT_EQ(pages.back()->CreateViewport(hwnd, 1), platform::S_OK);
    ASSERT_EQ(pages.back()->SetViewportStationAndChannel(hwnd, 0, kSharedStation, 100 + i), platform::S_OK);
    ASSERT_EQ(pages.back()->CommitViewportChanges(hwnd), platform::S_OK);
  }
  std::atomic<uint32_t> waiting{kPages};
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < kPages; ++i) {
    threads.emplace_back([&, i] {
      IJEXEngineServer* engine = pages[i];
      const platform::HWND hwnd = windows[i]->Handle();
      const server_test::Text url(Utf8ToWide("file://" + scene));
      const server_test::Text name(Utf8ToWide("page" + std::to_string(i)));
      const server_test::Text director(u"Main");
      uint32_t sceneId = 0;
      uint32_t instance = 0;
      // Every page's calls go out together, so that the pages' imports and loads interleave in the engine.
      waiting.fetch_sub(1);
      while (waiting.load() != 0) std::this_thread::yield();
      EXPECT_EQ(engine->Import(hwnd, 1, kSharedStation, url, &sceneId), platform::S_OK);
      EXPECT_EQ(engine->Load(hwnd, 1, kSharedStation, sceneId, name, &instance), platform::S_OK);
      EXPECT_EQ(engine->SceneTakeIn(hwnd, 1, kSharedStation, 100 + i, 0, instance), platform::S_OK);
      EXPECT_EQ(engine->StartDirector(hwnd, 1, instance, director), platform::S_OK);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each page is shown its scene (its director's trigger comes) or told why not.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (uint32_t i = 0; i < kPages; ++i) {
    const auto heard = [&] {
      return windows[i]->Received(WM_ENGINE_TIMELINETRIGGER) != 0 || windows[i]->Received(WM_ENGINE_ERROR) != 0;
    };
    while (!heard() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(windows[i]->Received(WM_ENGINE_TIMELINETRIGGER), 0u) << "page " << i;
    EXPECT_EQ(windows[i]->Received(WM_ENGINE_ERROR), 0u) << "page " << i;
  }
  for (IJEXEngineServer* page : pages) page->Release();
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0);
}

TEST_F(EndToEndTest, AKilledEngineFailsTheCallAndBindingAgainStartsAnother) {
  ClientWindow a;
  IJEXEngineServer* engine = server_test::BindEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);
  std::vector<platform::ProcessId> first = platform::TakeStartedServers();
  ASSERT_EQ(first.size(), 1u);
  // The high-resolution snapshot holds the call for seconds; the engine dies under it.
  std::atomic<platform::HRESULT> result{platform::S_OK};
  std::thread caller([&] { result = engine->TakeHiresSnapshot(a.Handle(), 640, 360); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::KillProcess(first[0]);
  caller.join();
  EXPECT_EQ(result.load(), platform::RPC_E_DISCONNECTED);
  int code = 0;
  platform::WaitProcess(first[0], 10000, &code);
  engine->Release();

  IJEXEngineServer* again = server_test::BindEngine();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);
  again->Release();
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0);
}

TEST_F(EndToEndTest, TriggerReachesItsWindowOnlyAndAClientKilledInASnapshotStallsNoOne) {
  pomly_test::TempDir folder;
  const std::string scene = folder.File("trigger.jex");
  ASSERT_TRUE(pomly_tools::TriggerScene(false, 0.02f).Build().WriteTo(scene));
  ClientWindow a;
  IJEXEngineServer* engine = BindWithReportsIn(folder);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);
  ASSERT_EQ(engine->CreateViewport(a.Handle(), 1), platform::S_OK);
  ASSERT_EQ(engine->SetViewportStationAndChannel(a.Handle(), 0, 9, 9), platform::S_OK);
  ASSERT_EQ(engine->CommitViewportChanges(a.Handle()), platform::S_OK);

  Driver b(folder);
  ASSERT_TRUE(b.started);
  ASSERT_FALSE(b.WaitFor("ready").empty());
  b.Send("Register 320 180");
  b.Send("CreateViewport 1");
  b.Send("Bind 0 7 8");
  b.Send("Commit");
  ASSERT_EQ(b.WaitFor("result Commit"), "result Commit 0x00000000");

  // Import, load, take in and start through the component calls; the trigger goes to A's window alone.
  const auto showAndStart = [&](const char* instanceText, uint32_t layer) {
    const server_test::Text url(Utf8ToWide("file://" + scene));
    uint32_t sceneId = 0;
    uint32_t instance = 0;
    EXPECT_EQ(engine->Import(a.Handle(), 1, 9, url, &sceneId), platform::S_OK);
    const server_test::Text name(Utf8ToWide(instanceText));
    EXPECT_EQ(engine->Load(a.Handle(), 1, 9, sceneId, name, &instance), platform::S_OK);
    EXPECT_EQ(engine->SceneTakeIn(a.Handle(), 1, 9, 9, layer, instance), platform::S_OK);
    const server_test::Text director(u"Main");
    EXPECT_EQ(engine->StartDirector(a.Handle(), 1, instance, director), platform::S_OK);
    return instance;
  };
  const uint32_t first = showAndStart("one", 0);
  ASSERT_TRUE(a.WaitFor(WM_ENGINE_TIMELINETRIGGER, std::chrono::seconds(20)));
  platform::BSTR text = nullptr;
  ASSERT_EQ(engine->GetLastTimelineTrigger(&text), platform::S_OK);
  EXPECT_EQ(Take(text), std::to_string(first) + "|Main|hit|payload");
  ASSERT_EQ(engine->UnlockCallbackEvent(a.Handle()), platform::S_OK);
  EXPECT_FALSE(b.Printed("message WM_ENGINE_TIMELINETRIGGER"));

  // B dies while the engine works on its snapshot; A is served after it, and A's next queued event comes.
  b.Send("TakeHiresSnapshot 640 360");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  platform::KillProcess(b.pid);
  int code = 0;
  platform::WaitProcess(b.pid, 10000, &code);
  b.started = false;
  uint32_t fps = 0;
  EXPECT_EQ(engine->GetFPS(&fps), platform::S_OK);
  const uint32_t second = showAndStart("two", 1);
  ASSERT_TRUE(a.WaitFor(WM_ENGINE_TIMELINETRIGGER, std::chrono::seconds(20)));
  for (int i = 0; i < 1000 && a.Received(WM_ENGINE_TIMELINETRIGGER) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(a.Received(WM_ENGINE_TIMELINETRIGGER), 2u);
  ASSERT_EQ(engine->GetLastTimelineTrigger(&text), platform::S_OK);
  EXPECT_EQ(Take(text), std::to_string(second) + "|Main|hit|payload");
  EXPECT_EQ(engine->UnlockCallbackEvent(a.Handle()), platform::S_OK);

  engine->Release();
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0);
  // The engine said nothing on standard error for the whole run.
  EXPECT_EQ(Reports(folder), "");
}

TEST_F(EndToEndTest, TheBuiltInIndicatorsLoadFromTheProgramFolderWithoutAnError) {
  pomly_test::TempDir folder;
  const std::string scene = folder.File("trigger.jex");
  ASSERT_TRUE(pomly_tools::TriggerScene(false, 0.02f).Build().WriteTo(scene));
  ClientWindow a;
  IJEXEngineServer* engine = server_test::BindEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);
  ASSERT_EQ(engine->CreateViewport(a.Handle(), 1), platform::S_OK);
  ASSERT_EQ(engine->SetViewportStationAndChannel(a.Handle(), 0, 9, 9), platform::S_OK);
  ASSERT_EQ(engine->CommitViewportChanges(a.Handle()), platform::S_OK);
  // Both indicator scenes are imported before the scene below, on the same import queue.
  ASSERT_EQ(engine->SetDisplayDownloading(a.Handle(), 1), platform::S_OK);
  ASSERT_EQ(engine->SetDisplayStreaming(a.Handle(), 1), platform::S_OK);

  const server_test::Text url(Utf8ToWide("file://" + scene));
  uint32_t sceneId = 0;
  uint32_t instance = 0;
  ASSERT_EQ(engine->Import(a.Handle(), 1, 9, url, &sceneId), platform::S_OK);
  const server_test::Text name(u"one");
  ASSERT_EQ(engine->Load(a.Handle(), 1, 9, sceneId, name, &instance), platform::S_OK);
  ASSERT_EQ(engine->SceneTakeIn(a.Handle(), 1, 9, 9, 0, instance), platform::S_OK);
  const server_test::Text director(u"Main");
  ASSERT_EQ(engine->StartDirector(a.Handle(), 1, instance, director), platform::S_OK);
  ASSERT_TRUE(a.WaitFor(WM_ENGINE_TIMELINETRIGGER, std::chrono::seconds(20)));
  platform::BSTR text = nullptr;
  if (a.Received(WM_ENGINE_ERROR) > 0) {
    engine->GetLastError(&text);
    ADD_FAILURE() << "an error reached the window: " << Take(text);
  }

  engine->Release();
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0);
}

TEST_F(EndToEndTest, EnginesUnderTwoMachineRootsRunSideBySide) {
  pomly_test::TempDir folder;
  pomly_test::TempDir otherRoot;
  ClientWindow a;
  IJEXEngineServer* engine = server_test::BindEngine();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);

  // Client B and its engine live under another root: the class is registered there, and B starts its own engine,
  // whose start ends the other engines of its root only.
  const std::string root = std::getenv("POMLY_SYSROOT");
  setenv("POMLY_SYSROOT", otherRoot.Path().c_str(), 1);
  const int registered = RunPomly("/RegServer");
  Driver b(folder);
  setenv("POMLY_SYSROOT", root.c_str(), 1);
  ASSERT_EQ(registered, 0);
  ASSERT_TRUE(b.started);
  ASSERT_FALSE(b.WaitFor("ready").empty());
  b.Send("Register 320 180");
  EXPECT_EQ(b.WaitFor("result Register"), "result Register 0x00000000");
  b.Send("CreateViewport 1");
  EXPECT_EQ(b.WaitFor("result CreateViewport"), "result CreateViewport 0x00000000");

  // A's engine lives on beside it.
  uint32_t fps = 0;
  EXPECT_EQ(engine->GetFPS(&fps), platform::S_OK);
  EXPECT_EQ(engine->CreateViewport(a.Handle(), 1), platform::S_OK);
  b.Send("Quit");
  int code = -1;
  EXPECT_EQ(platform::WaitProcess(b.pid, 10000, &code), platform::WaitResult::Exited);
  b.started = false;
  EXPECT_EQ(code, 0);
  engine->Release();
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0);
}

// On a display the engine shows its hidden log window there; when that display goes away it serves its clients on
// and still ends cleanly after the last release.
TEST_F(EndToEndTest, AnEngineWhoseDisplayGoesAwayServesOnAndEndsCleanly) {
  pomly_test::XDesktop desktop;
  if (!desktop.Start()) GTEST_SKIP() << "no Xvfb";
  pomly_test::TempDir folder;
  ClientWindow a;
  // Started on the test's display. The display's loss ends the engine's UI thread inside GDK, whose frames leave
  // what they held; the sanitizers' quick unwinder stops in GLib, so those allocations cannot be told from the
  // engine's own, and the leak check at exit is left to the tests that keep their display.
  IJEXEngineServer* engine = BindWithReportsIn(folder, "detect_leaks=0:intercept_tls_get_addr=0");
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(a.Handle(), 320, 180, 0), platform::S_OK);
  EXPECT_TRUE(pomly_test::WaitFor([&] { return !desktop.Windows("Pomly Log [1.4.1.9]").empty(); }))
      << "the log window is made on the display";

  // The engine has no console: what it says goes to its log file.
  const std::string errors = InitDataDirectory() + "pomly_log.log";
  desktop.StopServer();
  EXPECT_TRUE(pomly_test::WaitFor([&] {
    return pomly_test::ReadFileBytes(errors).find("the display went away") != std::string::npos;
  })) << pomly_test::ReadFileBytes(errors);
  ClientWindow b;
  EXPECT_EQ(engine->RegisterWindow(b.Handle(), 320, 180, 0), platform::S_OK);
  EXPECT_EQ(engine->CreateViewport(b.Handle(), 1), platform::S_OK);
  uint32_t fps = 0;
  EXPECT_EQ(engine->GetFPS(&fps), platform::S_OK);
  engine->Release();
  const std::vector<int> codes = WaitForEngines(60000);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0], 0) << pomly_test::ReadFileBytes(errors);
  EXPECT_EQ(Reports(folder), "");
}

}  // namespace
