// The engine program on a display with a system tray of the test's own: while its "Shutdown Pomly.exe?" box waits
// for the user, every client is still served (calls answered, pointer input taken without filling a queue); and
// what its desktop met on the way up, before it had a data directory, is in its log.
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/data_directory.h"
#include "interfaces/engine_messages.h"
#include "interfaces/engine_server.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_program.h"
#include "tests/support/temp_dir.h"
// Last: Xlib's macros would clash with the names above.
#include "tests/platform_gtk/x_desktop.h"

namespace {

using server_test::ClientWindow;


// Runs the call on a thread of its own; whether it was answered within the bound. The thread is joined when the
// answer comes, so a call still waiting is answered later (when the box goes) and never outlives the test.
class PendingCall {
 public:
  explicit PendingCall(std::function<platform::HRESULT()> call)
      : m_result(std::async(std::launch::async, std::move(call))) {}
  bool AnsweredWithin(std::chrono::milliseconds limit) {
    return m_result.wait_for(limit) == std::future_status::ready;
  }
  platform::HRESULT Result() { return m_result.get(); }

 private:
  std::future<platform::HRESULT> m_result;
};

TEST(EngineBox, ClientsAreServedWhileTheShutdownBoxWaits) {
  pomly_test::XDesktop desktop;
  if (!desktop.Start(640, 480)) GTEST_SKIP() << "no Xvfb";
  // The menu and the box come and go while the test looks at the windows: one that went meanwhile is no error.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  pomly_test::TrayHost tray;
  ASSERT_TRUE(tray.Start(desktop.Name()));
  // The engine ends by itself at the end: its leak check runs, and a leak makes its exit code non-zero.
  ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=1"), 0);

  ClientWindow a;
  ClientWindow b;
  IJEXEngineServer* first = server_test::BindEngine();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->RegisterWindow(a.Handle(), 160, 90, 0), platform::S_OK);
  ASSERT_EQ(first->CreateViewport(a.Handle(), 1), platform::S_OK);
  ASSERT_NE(tray.WaitDock(), 0u) << "the engine's icon docks in the tray";
  IJEXEngineServer* second = server_test::BindEngine();
  ASSERT_NE(second, nullptr);
  // A's child passes clicks on once it has drawn.
  ASSERT_TRUE(pomly_test::WaitFor([&] {
    platform::PostMessage(a.Handle(), platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MAKELPARAM(5u, 5u));
    platform::PostMessage(a.Handle(), platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(5u, 5u));
    return a.WaitFor(WM_ENGINE_LBUTTONDOWN, std::chrono::milliseconds(100));
  }, 60000));

  // The icon's menu, then "Exit (Not recommend)": the box asks.
  desktop.Click(620, 20, 3);
  // The keys go to the menu once it holds the keyboard.
  ASSERT_TRUE(pomly_test::WaitFor([&] {
    return !desktop.TopLevels([&](Window window) {
             XWindowAttributes attributes;
             return XGetWindowAttributes(desktop.display(), window, &attributes) && attributes.override_redirect &&
                    attributes.height > 40;
           }).empty() &&
           desktop.KeyboardGrabbed();
  })) << "the menu opens";
  for (KeySym key : {XK_Down, XK_Down, XK_Return}) desktop.Key(key);
  // The box is up: the main thread asked it and waits for its answer.
  const auto box = desktop.WaitWindow("CAUTION");
  ASSERT_TRUE(box.has_value()) << "the shutdown box";

  // Meanwhile the other client's calls are answered, and A's pointer input is taken.
  PendingCall registration([&] { return second->RegisterWindow(b.Handle(), 160, 90, 0); });
  EXPECT_TRUE(registration.AnsweredWithin(std::chrono::seconds(1))) << "RegisterWindow while the box is up";
  // GetFPS is answered by the main thread only (the viewport getters are answered off it): it shows that the box
  // waits in a loop that goes on serving.
  uint32_t fps = 0;
  PendingCall getter([&] { return second->GetFPS(&fps); });
  EXPECT_TRUE(getter.AnsweredWithin(std::chrono::seconds(1))) << "GetFPS while the box is up";
  const size_t clicksBefore = a.Received(WM_ENGINE_LBUTTONDOWN);
  for (uint32_t i = 0; i < 2000; ++i) {
    for (uint32_t step = 0; step < 8; ++step) {
      platform::PostMessage(a.Handle(), platform::WM_MOUSEMOVE, 0, platform::MAKELPARAM(10 + step * 4, 10 + i % 50));
    }
    platform::PostMessage(a.Handle(), platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MAKELPARAM(5u, 5u));
    platform::PostMessage(a.Handle(), platform::WM_LBUTTONUP, 0, platform::MAKELPARAM(5u, 5u));
  }
  EXPECT_TRUE(pomly_test::WaitFor([&] { return a.Received(WM_ENGINE_LBUTTONDOWN) > clicksBefore; }))
      << "A's clicks reach the engine while the box is up";
  EXPECT_FALSE(desktop.Windows("CAUTION").empty()) << "all of it while the box still stands";

  // "No": nothing else changes, and the engine goes on.
  int x = 0, y = 0;
  pomly_test::BoxButton(*box, 0, &x, &y);
  desktop.Click(x, y);
  ASSERT_TRUE(desktop.WaitGone(box->window));
  EXPECT_EQ(getter.Result(), platform::S_OK);
  EXPECT_EQ(registration.Result(), platform::S_OK);
  int32_t width = 0;
  EXPECT_EQ(first->GetViewportWidth(a.Handle(), 1, &width), platform::S_OK);
  const std::string log = pomly_test::ReadFileBytes(InitDataDirectory() + "pomly_log.log");
  EXPECT_EQ(log.find("is full"), std::string::npos) << "no queue of the engine filled up:\n" << log;

  EXPECT_EQ(second->UnregisterWindow(b.Handle()), platform::S_OK);
  second->Release();
  EXPECT_EQ(first->UnregisterWindow(a.Handle()), platform::S_OK);
  first->Release();
  for (platform::ProcessId pid : platform::TakeStartedServers()) {
    const int code = server_test::AwaitEnd(pid);
    if (code == server_test::kNeverEnded) ADD_FAILURE() << "the engine did not end";
    EXPECT_EQ(code, 0);
  }
}

// A session bus address that names no socket: the desktop's start says so before the engine has a data directory
// to log into, and the line is in the engine's log once the engine runs.
TEST(EngineBox, TheDesktopsWordFromBeforeTheDataDirectoryReachesTheLog) {
  pomly_test::XDesktop desktop;
  if (!desktop.Start(320, 240)) GTEST_SKIP() << "no Xvfb";
  pomly_test::TempDir nowhere;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.File("no-bus")).c_str(), 1);
  ASSERT_EQ(server_test::RegisterEngineProgram("detect_leaks=1"), 0);
  ClientWindow window;
  IJEXEngineServer* engine = server_test::BindEngine();  // the engine program starts with this address
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->RegisterWindow(window.Handle(), 160, 90, 0), platform::S_OK);
  std::string log;
  EXPECT_TRUE(server_test::WaitUntil([&] {
    log = server_test::EngineLog();
    return log.find("desktop: no session bus: ") != std::string::npos;
  })) << log;
  EXPECT_NE(log.find("[Platform  ][0001] : Misc Info [desktop: no session bus: "), std::string::npos) << log;
  EXPECT_NE(log.find("Version: "), std::string::npos) << "after the log's head:\n" << log;
  EXPECT_LT(log.find("Version: "), log.find("desktop: no session bus")) << log;
  EXPECT_EQ(engine->UnregisterWindow(window.Handle()), platform::S_OK);
  engine->Release();
  for (platform::ProcessId pid : platform::TakeStartedServers()) {
    const int code = server_test::AwaitEnd(pid);
    if (code == server_test::kNeverEnded) ADD_FAILURE() << "the engine did not end";
    EXPECT_EQ(code, 0);
  }
}

}  // namespace
