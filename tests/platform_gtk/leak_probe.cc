// A program the leak-check test runs as a child (tests/platform_gtk/leak_check_test.cpp): it brings the desktop up
// on an Xvfb of its own and either leaks a block inside a GLib callback on the UI thread, or shows and answers a
// box and leaks nothing. Its LeakSanitizer report at exit is what the test reads. With POMLY_PROBE_AT_BRIDGE=1 in
// its environment GTK loads its accessibility bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <glib.h>

#include "platform/desktop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/ui_thread.h"
#include "tests/platform_gtk/x_desktop.h"

namespace {

struct IdleRun {
  std::atomic<bool> ran{false};
  std::atomic<bool> onUiThread{false};
  bool leak = false;
};

// Named so that the report can be told apart: the block it leaks is the test's own.
gboolean ProbeIdleCallback(gpointer data) {
  IdleRun& run = *static_cast<IdleRun*>(data);
  int* block = new int[1000];
  block[999] = 1;
  if (!run.leak) delete[] block;
  run.onUiThread = platform::gtk::OnUiThread();
  run.ran = true;
  return G_SOURCE_REMOVE;
}

class LeakProbe : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* bridge = std::getenv("POMLY_PROBE_AT_BRIDGE"); bridge != nullptr && bridge[0] == '1') {
      unsetenv("NO_AT_BRIDGE");
    }
    ASSERT_TRUE(m_x.Start()) << "no Xvfb";
    ASSERT_TRUE(platform::gtk::StartDesktop());
  }
  void TearDown() override { platform::gtk::StopDesktop(); }
  void RunIdle(bool leak) {
    IdleRun run;
    run.leak = leak;
    g_idle_add(ProbeIdleCallback, &run);
    ASSERT_TRUE(pomly_test::WaitFor([&] { return run.ran.load(); }));
    EXPECT_TRUE(run.onUiThread.load());
  }
  pomly_test::XDesktop m_x;
};

TEST_F(LeakProbe, LeaksInsideAnIdleCallback) { RunIdle(true); }

TEST_F(LeakProbe, ShowsAndAnswersABoxAndLeaksNothing) {
  RunIdle(false);
  auto answer = std::async(std::launch::async, [] {
    return platform::MessageBox(0, "Shutdown Pomly.exe?", "CAUTION", platform::MB_YESNO);
  });
  ASSERT_TRUE(m_x.WaitWindow("CAUTION").has_value());
  platform::SleepMs(200);
  m_x.Key(XK_Return);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(answer.get(), 0);
}

}  // namespace
