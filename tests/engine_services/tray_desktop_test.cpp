// The engine's notification icon on a display: docked in a system tray of the test's own, its menu opened with a
// right click, the graphic mode and Exit answered in real boxes, and the icon back after the tray restarts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/config.h"
#include "engine/log_window.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/message_queue.h"
#include "tests/engine/engine_test_env.h"
#include "tests/engine_services/watcher_stand_in.h"
#include "tests/support/temp_dir.h"
// Last: Xlib's macros would clash with the names above.
#include "tests/platform_gtk/x_desktop.h"

namespace services_test {
namespace {

using namespace platform;
using pomly_test::WaitFor;

class TrayDesktopTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!m_x.Start()) GTEST_SKIP() << "no Xvfb";
    ClearDesktopRecord();
    JEX_LogWindow::SetExitAction([this](int code) { m_exitCode = code; });
  }
  void TearDown() override {
    gtk::StopDesktop();
    m_stop = true;
    if (m_loop.joinable()) m_loop.join();
    JEX_LogWindow::SetExitAction(nullptr);
    EngineTest::TearDown();
  }
  // The log window lives on a thread of its own that serves its messages, as the component server's main thread.
  void StartLogWindow() {
    std::atomic<bool> made{false};
    m_loop = std::thread([this, &made] {
      JEX_LogWindow log(m_engine.get());
      log.Create();
      made = true;
      while (!m_stop) {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        SleepMs(5);
      }
    });
    ASSERT_TRUE(WaitFor([&] { return made.load(); }));
  }
  void PressBoxButton(const std::string& title, int indexFromRight) {
    const auto box = m_x.WaitWindow(title);
    ASSERT_TRUE(box.has_value()) << title;
    int x = 0, y = 0;
    pomly_test::BoxButton(*box, indexFromRight, &x, &y);
    m_x.Click(x, y);
    ASSERT_TRUE(m_x.WaitGone(title));
  }
  // Right click on the docked icon, then "Graphic Mode" > "OpenGL" with the keyboard.
  void ChooseOpenGL() {
    m_x.Click(620, 20, 3);
    ASSERT_TRUE(WaitFor([&] { return PopupShown(); })) << "the menu opens at the cursor";
    platform::SleepMs(300);
    for (KeySym key : {XK_Down, XK_Right, XK_Down, XK_Return}) {
      m_x.Key(key);
      platform::SleepMs(100);
    }
  }
  bool PopupShown() {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    XQueryTree(m_x.display(), DefaultRootWindow(m_x.display()), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      found = XGetWindowAttributes(m_x.display(), children[i], &attributes) && attributes.override_redirect &&
              attributes.map_state == IsViewable && attributes.height > 40;
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  uint32_t UseDirectX() {
    uint32_t value = 99;
    RegistryReadDword("USEDIRECTX", value);
    return value;
  }

  pomly_test::XDesktop m_x;
  std::thread m_loop;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_exitCode{-1};
};

// Disabled until it is steady in a full parallel run: there a pressed box button sometimes leaves its box standing
// (WaitGone fails), while the test passes alone and beside a few others. Run it with --gtest_also_run_disabled_tests.
TEST_F(TrayDesktopTest, DISABLED_IconDocksItsMenuChangesTheModeAndATrayRestartBringsItBack) {
  pomly_test::TrayHost tray;
  ASSERT_TRUE(tray.Start(m_x.Name()));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  ASSERT_NE(tray.WaitDock(), 0u) << "the icon asks the tray to dock it";
  ASSERT_EQ(NotificationAreaIcons().size(), 1u);
  EXPECT_EQ(NotificationAreaIcons()[0].szTip, "Pomly is running");
  EXPECT_EQ(m_x.Windows(JEX_LogWindow::Title()).size(), 1u) << "the log window exists, hidden";
  const uint32_t before = UseDirectX();

  // "OpenGL", then No: nothing changes.
  ChooseOpenGL();
  PressBoxButton("CAUTION", 0);
  EXPECT_EQ(UseDirectX(), before);
  EXPECT_EQ(m_exitCode.load(), -1);

  // The tray goes away and another takes its place: the icon docks there again.
  tray.Stop();
  ASSERT_TRUE(WaitFor([] { return NotificationAreaIcons().empty(); }));
  pomly_test::TrayHost second;
  ASSERT_TRUE(second.Start(m_x.Name()));
  ASSERT_NE(second.WaitDock(), 0u);
  ASSERT_TRUE(WaitFor([] { return NotificationAreaIcons().size() == 1; })) << "added again by the owner";

  // "OpenGL", then Yes: the mode is written, the user is told, and the engines end.
  ChooseOpenGL();
  PressBoxButton("CAUTION", 1);
  PressBoxButton("CAUTION", 0);  // "Please refresh your browser"
  ASSERT_TRUE(WaitFor([&] { return m_exitCode.load() == 1; }));
  EXPECT_EQ(UseDirectX(), 0u);
  EXPECT_TRUE(NotificationAreaIcons().empty()) << "removed before the engines end";
}

TEST_F(TrayDesktopTest, AWatcherOnTheSessionBusGetsTheItemAndItsExitEndsTheEngines) {
  pomly_test::TempDir dir;
  pomly_test::WatcherStandIn watcher;
  ASSERT_TRUE(watcher.Start(dir.Path())) << "dbus-daemon and the stand-in watcher";
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  ASSERT_TRUE(WaitFor([&] { return !watcher.Items().empty(); })) << "the item registers with the watcher";
  const auto item = watcher.Items().front();

  // "Exit (Not recommend)" from the host's menu, answered No: nothing happens; then Yes: the engines end.
  const struct {
    int indexFromRight;
    int exitCode;
  } answers[] = {{0, -1}, {1, 1}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.exitCode);
    ASSERT_TRUE(watcher.ClickMenuEntry(item, "Exit (Not recommend)"));
    PressBoxButton("CAUTION", answer.indexFromRight);
    if (answer.exitCode == -1) {
      platform::SleepMs(300);
      EXPECT_EQ(m_exitCode.load(), -1);
      EXPECT_EQ(NotificationAreaIcons().size(), 1u);
    } else {
      ASSERT_TRUE(WaitFor([&] { return m_exitCode.load() == 1; }));
      EXPECT_TRUE(NotificationAreaIcons().empty());
    }
  }
}

}  // namespace
}  // namespace services_test
