// The installation programs' windows on a display (Xvfb): the banner and the progress bar's filled share in
// pictures of the screen, and the progress dialog's Cancel and the reboot dialog's buttons clicked with XTest;
// under a window manager, the main window as a person meets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/ui_thread.h"
#include "platform/registry.h"
#include "tests/update/updater_run.h"
#include "update/uninstaller/uninstaller.h"
#include "update/updater/updater_windows.h"
// Last: Xlib's macros (None, Success) would clash with the names above.
#include "tests/platform_gtk/x_desktop.h"

namespace {

using pomly_test::WaitFor;
using update::UpdaterMode;

constexpr const char* kMainTitle = "PomlyUpdate 1.0.9.7";

// A 24-bit bottom-up bitmap file of one colour.
std::string SolidBitmap(int width, int height, uint32_t rgb) {
  const int stride = (width * 3 + 3) & ~3;
  const uint32_t size = 54 + static_cast<uint32_t>(stride * height);
  std::string file(size, '\0');
  auto put = [&file](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, size, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<uint32_t>(width), 4);
  put(22, static_cast<uint32_t>(height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) put(54 + static_cast<size_t>(y) * stride + x * 3, rgb, 3);
  }
  return file;
}

// Publishes a release for the run and has it show its windows on the test's display, answering none of its boxes
// by itself (the test clicks them); false when the release could not be published.
bool ShownRun(update_test::UpdaterRun& run) {
  if (!run.Publish(update_test::Release())) return false;
  run.desktop = true;
  run.ui.SetResponder({});
  return true;
}

// The run in `mode` on a thread of its own; the future is ready when it has ended.
std::future<int> StartRun(update_test::UpdaterRun& run, UpdaterMode mode) {
  return std::async(std::launch::async, [&run, mode] { return run.Run(mode); });
}

class UpdaterWindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!m_x.Start()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(platform::gtk::StartDesktop());
  }
  void TearDown() override { platform::gtk::StopDesktop(); }

  // Where the main window's template puts the control, in the window's client area.
  static platform::DialogControl MainControl(int id) {
    for (const platform::DialogControl& control : update::UpdaterMainWindow(true, "").controls) {
      if (control.id == id) return control;
    }
    ADD_FAILURE() << "no control " << id;
    return {};
  }
  // Clicks the middle of the main window's control.
  void ClickControl(const pomly_test::WindowPlace& window, int id) {
    const platform::DialogControl control = MainControl(id);
    m_x.Click(window.x + control.x + control.width / 2, window.y + control.y + control.height / 2);
  }
  pomly_test::XDesktop m_x;
};

TEST_F(UpdaterWindowsTest, BannerFromTheFileOrBuiltInAndTheProgressBarsFilledShare) {
  pomly_test::TempDir dir;
  pomly_test::WriteFileBytes(dir.File("red.bmp"), SolidBitmap(288, 118, 0xFF0000));
  pomly_test::WriteFileBytes(dir.File("damaged.bmp"), SolidBitmap(288, 118, 0xFF0000).substr(0, 40));
  update::UpdaterUi ui;
  ASSERT_TRUE(ui.OpenWindow(update::UpdaterMainWindow(true, "")));
  const auto window = m_x.WaitWindow(kMainTitle);
  ASSERT_TRUE(window.has_value());
  const platform::DialogControl bannerPlace = MainControl(update::kCtlBanner);
  const int bannerX = window->x + bannerPlace.x + 144, bannerY = window->y + bannerPlace.y + 30;

  const struct {
    std::string file;
    bool used;
    uint32_t pixel;
  } banners[] = {
      {dir.File("red.bmp"), true, 0xFF0000},
      {dir.File("damaged.bmp"), false, 0x1040A0},  // the built-in banner, above its band
      {dir.File("missing.bmp"), false, 0x1040A0},
  };
  for (const auto& banner : banners) {
    SCOPED_TRACE(banner.file);
    EXPECT_EQ(ui.ShowPicture(update::kCtlBanner, banner.file, update::BuiltInBanner()), banner.used);
    EXPECT_TRUE(WaitFor([&] { return (m_x.Pixel(bannerX, bannerY) & 0xF0F0F0) == (banner.pixel & 0xF0F0F0); }))
        << std::hex << m_x.Pixel(bannerX, bannerY);
  }

  // Inside the bar's one-pixel frame, its filled share follows position / range.
  const platform::DialogControl bar = MainControl(update::kCtlProgress);
  const int barX = window->x + bar.x + 1, barY = window->y + bar.y + bar.height / 2, barWidth = bar.width - 2;
  const struct {
    int high, position;
  } shares[] = {{4, 1}, {4, 3}, {100, 0}, {7, 7}};
  for (const auto& share : shares) {
    SCOPED_TRACE(share.position);
    ui.SetProgressRange(0, share.high);
    ui.SetProgress(share.position);
    const int expected = barWidth * share.position / share.high;
    int filled = -1;
    EXPECT_TRUE(WaitFor([&] {
      filled = 0;
      for (uint32_t pixel : m_x.Row(barX, barY, barWidth)) filled += pixel == 0x06B025 ? 1 : 0;
      return std::abs(filled - expected) <= 1;
    })) << filled << " of " << barWidth;
  }
}

// The window's 324 x 272 is its outer size, frame and caption included; the progress dialog fills the client area
// (no black of the window's background shows anywhere) and the heading, a line that ends in a line break, shows
// whole.
TEST_F(UpdaterWindowsTest, TheProgressDialogFillsTheMainWindowAndItsHeadingShowsWhole) {
  update::UpdaterUi ui;
  ASSERT_TRUE(ui.OpenWindow(update::UpdaterMainWindow(true, "")));
  const auto window = m_x.WaitWindow(kMainTitle);
  ASSERT_TRUE(window.has_value());
  EXPECT_LT(window->width, 324);
  EXPECT_LT(window->height, 272);
  ui.ShowPicture(update::kCtlBanner, "", update::BuiltInBanner());
  long black = 0;
  EXPECT_TRUE(WaitFor([&] {
    const auto pixels = m_x.Area(window->x, window->y, window->width, window->height);
    black = std::count(pixels.begin(), pixels.end(), 0u);
    return !pixels.empty() && black == 0;
  })) << black << " black pixels";

  // The heading's pixels, each text drawn after a blank one: the same with and without the line break, and ending
  // well before the line's end.
  const platform::DialogControl title = MainControl(update::kCtlTitle);
  const int strip = title.height + 2;
  auto drawn = [&](const std::string& text) {
    auto blank = [](const std::vector<uint32_t>& pixels) {
      return !pixels.empty() &&
             std::count(pixels.begin(), pixels.end(), pixels.front()) == static_cast<long>(pixels.size());
    };
    std::vector<uint32_t> pixels;
    ui.SetText(update::kCtlTitle, "");
    WaitFor([&] { return blank(m_x.Area(window->x + title.x, window->y + title.y, title.width, strip)); });
    ui.SetText(update::kCtlTitle, text);
    WaitFor([&] {
      pixels = m_x.Area(window->x + title.x, window->y + title.y, title.width, strip);
      return !pixels.empty() && !blank(pixels);
    });
    return pixels;
  };
  const std::string line = "PomlyUpdate 1.0.9.7 (c) Ondel. All rights reserved.";
  const std::vector<uint32_t> plain = drawn(line);
  int lastInk = -1;
  for (size_t i = 0; i < plain.size(); ++i) {
    if ((plain[i] & 0x808080) == 0) lastInk = std::max(lastInk, static_cast<int>(i % title.width));
  }
  EXPECT_GT(lastInk, title.width / 2) << "the heading is drawn";
  EXPECT_LT(lastInk, title.width - 8) << "no ellipsis at its end";
  EXPECT_TRUE(drawn(line + "\n") == plain) << "the line break shows nothing";
}

TEST_F(UpdaterWindowsTest, CancelInTheProgressDialogEndsTheRun) {
  update_test::UpdaterRun run;
  ASSERT_TRUE(ShownRun(run));
  run.timeouts.receiveMs = 120000;
  run.server->SetStallMs(120000);
  run.server->SetFault("readme.txt", update_test::Fault::Stall);
  auto ended = StartRun(run, UpdaterMode::Manual);
  const auto window = m_x.WaitWindow(kMainTitle);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(WaitFor([&] { return run.server->Requests("readme.txt") > 0; }, 60000));
  ASSERT_TRUE(WaitFor([&] { return run.ui.Enabled(update::kCtlButton); }));
  ClickControl(*window, update::kCtlButton);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(run.UpdaterLog().find("Close program by cancel button."), std::string::npos);
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly"));
  EXPECT_TRUE(m_x.WaitGone(kMainTitle));
}

TEST_F(UpdaterWindowsTest, RebootDialogInstallsNowOrWritesTheRunValue) {
  const struct {
    int x;  // the button's centre, in the dialog's pixels
    bool installed;
    bool runValue;
  } choices[] = {
      {(7 + 34) * 7 / 4, true, false},   // "Install Now"
      {(80 + 34) * 7 / 4, false, true},  // "Install after reboot"
  };
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.x);
    update_test::UpdaterRun run;
    ASSERT_TRUE(ShownRun(run));
    auto ended = StartRun(run, UpdaterMode::Automatic);
    const auto dialog = m_x.WaitWindow("Pomly Update", 60000);
    ASSERT_TRUE(dialog.has_value());
    EXPECT_TRUE(m_x.Windows(kMainTitle).empty() || !m_x.Windows(kMainTitle)[0].mapped) << "silent: no main window";
    m_x.Click(dialog->x + choice.x, dialog->y + (25 + 7) * 13 / 8);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(platform::FileExists(run.install + "Pomly"), choice.installed) << run.UpdaterLog();
    EXPECT_EQ(platform::RegGetValue(platform::Hive::LocalMachine, update::kRunKey, update::kRunValue).has_value(),
              choice.runValue);
    EXPECT_TRUE(m_x.WaitGone("Pomly Update"));
  }
}

// The display goes away while the updater shows its windows: the run goes on as it would without one (boxes take
// their default buttons, the final OK is pressed for nobody) and installs.
TEST_F(UpdaterWindowsTest, ADisplayThatGoesAwayLeavesTheRunToEndUnattended) {
  update_test::UpdaterRun run;
  ASSERT_TRUE(ShownRun(run));
  auto ended = StartRun(run, UpdaterMode::Manual);
  ASSERT_TRUE(m_x.WaitWindow(kMainTitle).has_value());
  m_x.StopServer();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(120)), std::future_status::ready) << run.UpdaterLog();
  EXPECT_TRUE(platform::FileExists(run.install + "Pomly")) << run.UpdaterLog();
  EXPECT_FALSE(platform::gtk::DesktopShown());
}

// Under a window manager, as on a person's desktop.
class UpdaterUnderAWindowManagerTest : public UpdaterWindowsTest {
 protected:
  void SetUp() override {
    UpdaterWindowsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!m_manager.Start(m_x)) GTEST_SKIP() << "no window manager (openbox)";
  }
  pomly_test::WindowManager m_manager;
};

// A manual run shows its window restored (no task list is needed to find it) and waits for the final OK, which a
// click presses, or Return alone: the OK has the keyboard focus once it is enabled. Escape closes it as OK does.
TEST_F(UpdaterUnderAWindowManagerTest, AManualRunShowsItsWindowAndItsFinalOkIsClickedOrPressedWithReturn) {
  for (const KeySym key : {KeySym{NoSymbol}, KeySym{XK_Return}, KeySym{XK_Escape}}) {
    const bool withKey = key != NoSymbol;
    SCOPED_TRACE(withKey ? XKeysymToString(key) : "click");
    update_test::UpdaterRun run;
    ASSERT_TRUE(ShownRun(run));
    auto ended = StartRun(run, UpdaterMode::Manual);
    // A check that fails closes the window, as a person would, so that the run ends.
    struct CloseAtEnd {
      update::UpdaterUi& ui;
      ~CloseAtEnd() { ui.RequestClose(); }
    } closeAtEnd{run.ui};
    const auto window = m_x.WaitClientWindow(kMainTitle);
    ASSERT_TRUE(window.has_value()) << "mapped";
    EXPECT_TRUE(WaitFor([&] { return m_x.WmState(window->window) == NormalState; })) << m_x.WmState(window->window);
    ASSERT_TRUE(WaitFor([&] { return run.ui.Text(update::kCtlFinal) == "Update was finished successfully."; }, 60000))
        << run.UpdaterLog();
    ASSERT_TRUE(WaitFor([&] { return run.ui.Enabled(update::kCtlButton); }));
    EXPECT_NE(ended.wait_for(std::chrono::milliseconds(300)), std::future_status::ready) << "waits for the OK";
    const auto shown = m_x.WaitClientWindow(kMainTitle);  // where the window manager placed it
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(m_x.WmState(shown->window), NormalState);
    if (withKey) {
      // The window manager gave the window the keyboard, as it does a window a person started; the desktop has
      // drawn what the run asked for up to the enabled OK.
      ASSERT_TRUE(WaitFor([&] { return m_x.HasKeyboard(shown->window); })) << "focused";
      ASSERT_TRUE(platform::gtk::RunOnUi([] {}));
      m_x.Key(key);
    } else {
      ClickControl(*shown, update::kCtlButton);
    }
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(platform::FileExists(run.install + "Pomly")) << run.UpdaterLog();
    EXPECT_TRUE(WaitFor([&] {
      const auto left = m_x.ClientWindows(kMainTitle);
      return std::none_of(left.begin(), left.end(), [](const pomly_test::WindowPlace& w) { return w.mapped; });
    }));
  }
}

// An automatic run keeps its main window hidden: while it asks with the reboot dialog, the main window is neither
// mapped nor managed as shown.
TEST_F(UpdaterUnderAWindowManagerTest, AnAutomaticRunKeepsItsWindowHidden) {
  update_test::UpdaterRun run;
  ASSERT_TRUE(ShownRun(run));
  auto ended = StartRun(run, UpdaterMode::Automatic);
  const auto made = m_x.WaitClientWindow("Pomly Update", 60000);
  ASSERT_TRUE(made.has_value());
  const auto main = m_x.ClientWindows(kMainTitle);
  ASSERT_EQ(main.size(), 1u) << "made, hidden";
  EXPECT_FALSE(main[0].mapped);
  EXPECT_NE(m_x.WmState(main[0].window), NormalState);
  ASSERT_TRUE(WaitFor([&] { return m_x.WmState(made->window) == NormalState; }));
  const auto dialog = m_x.WaitClientWindow("Pomly Update");  // where the window manager put it
  ASSERT_TRUE(dialog.has_value());
  m_x.Click(dialog->x + (7 + 34) * 7 / 4, dialog->y + (25 + 7) * 13 / 8);  // "Install Now"
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(platform::FileExists(run.install + "Pomly")) << run.UpdaterLog();
}

// The reboot dialog: its buttons lie inside its edges with margins alike on both sides (the dialog grows for a
// label wider than its button), it asks for no close on its title bar, and a close that the window manager sends
// all the same (this one offers a close whatever the hints say) installs nothing now ("Install after reboot").
TEST_F(UpdaterUnderAWindowManagerTest, TheRebootDialogsButtonsFitAndACloseInstallsNothingNow) {
  update_test::UpdaterRun run;
  ASSERT_TRUE(ShownRun(run));
  auto ended = StartRun(run, UpdaterMode::Automatic);
  const auto made = m_x.WaitClientWindow("Pomly Update", 60000);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(m_x.HintsOfferClose(made->window)) << "no close offered";
  ASSERT_TRUE(WaitFor([&] { return m_x.WmState(made->window) == NormalState; }));
  const auto dialog = m_x.WaitClientWindow("Pomly Update");  // where the window manager put it
  ASSERT_TRUE(dialog.has_value());

  // Every row through the buttons, from the dialog's left edge to its right: the outermost pixels that differ
  // from the dialog's background are the buttons' outer edges. Read until two readings agree (drawn).
  const int top = 25 * 13 / 8, height = 14 * 13 / 8;
  auto margins = [&] {
    const uint32_t background = m_x.Pixel(dialog->x + 2, dialog->y + 2);
    int left = dialog->width, right = dialog->width;
    for (int y = top + 2; y < top + height - 2; ++y) {
      const std::vector<uint32_t> row = m_x.Row(dialog->x, dialog->y + y, dialog->width);
      for (int x = 0; x < static_cast<int>(row.size()); ++x) {
        if (row[static_cast<size_t>(x)] == background) continue;
        left = std::min(left, x);
        right = std::min(right, dialog->width - 1 - x);
      }
    }
    return std::make_pair(left, right);
  };
  std::pair<int, int> before{-1, -1}, now{-1, -1};
  EXPECT_TRUE(WaitFor([&] {
    before = now;
    now = margins();
    return now.first < dialog->width && now == before;
  })) << "the buttons are drawn";
  const auto [left, right] = now;
  EXPECT_GE(left, 4);
  EXPECT_GE(right, 4) << "nothing runs into the right edge";
  EXPECT_LE(std::abs(left - right), 2) << left << " on the left, " << right << " on the right";

  m_x.AskToClose(dialog->window);
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(platform::FileExists(run.install + "Pomly")) << run.UpdaterLog();
  EXPECT_TRUE(platform::RegGetValue(platform::Hive::LocalMachine, update::kRunKey, update::kRunValue).has_value());
  EXPECT_NE(run.UpdaterLog().find("User choose : Install after reboot."), std::string::npos);
}

// The uninstaller's window is made and gone again around the removal: a person sees only its boxes, never an empty
// window behind them.
TEST_F(UpdaterWindowsTest, UninstallerShowsOnlyItsBoxesAndRepeatsOneWhileTheEngineRuns) {
  update_test::Machine machine;
  platform::RegSetString(platform::Hive::LocalMachine, kConfigRegistryKey, "Path", machine.install);
  update::UpdaterUi ui;
  std::atomic<int> checks{0};
  update::UninstallerEnvironment env;
  env.isAdministrator = [] { return true; };
  // The engine runs for the first two checks.
  env.isRunning = [&checks](const std::string& image, update::ImageMatch) { return image == "Pomly" && checks++ < 2; };
  env.recheckMs = 10;
  env.desktopWindow = true;
  auto ended = std::async(std::launch::async, [&] { return update::UninstallerMain(env, ui); });
  // Two "Please close Pomly.exe first." boxes, then the missing list's box; each a new window.
  Window previous = 0;
  for (int box = 0; box < 3; ++box) {
    std::optional<pomly_test::WindowPlace> shown;
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& candidate : m_x.Windows("Error!!!")) {
        if (candidate.mapped && candidate.window != previous) shown = candidate;
      }
      return shown.has_value();
    }));
    previous = shown->window;
    for (const auto& window : m_x.Windows("Uninstall Pomly 1.4.1.9")) EXPECT_FALSE(window.mapped) << "box " << box;
    int x = 0, y = 0;
    pomly_test::BoxButton(*shown, 0, &x, &y);
    m_x.Click(x, y);
  }
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(WaitFor([&] { return m_x.Windows("Uninstall Pomly 1.4.1.9").empty(); })) << "destroyed at the end";
  platform::RegDeleteKey(platform::Hive::LocalMachine, "Software\\Ondel");
}

}  // namespace
