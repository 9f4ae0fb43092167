// The engine's notification icon on a display: docked in a system tray of the test's own, its menu opened with a
// right click, the graphic mode and Exit answered in real boxes (Exit ends another registered engine too), the icon
// back after the tray restarts, no tray at all, the log window shown with its buttons clicked, and the display
// going away under it all.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "core/config.h"
#include "core/data_directory.h"
#include "core/logger.h"
#include "engine/log_window.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/process.h"
#include "platform/window.h"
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
    // Tall enough for the log window, 600 high at (100, 100), unless a test asks for another screen.
    if (!m_x.Start(m_screenWidth, m_screenHeight)) GTEST_SKIP() << "no Xvfb";
    ClearDesktopRecord();
    JEX_LogWindow::SetExitAction([this](int code) { m_exitCode = code; });
  }
  void TearDown() override {
    // The desktop goes first: a box still open answers its default, so no caller outlives the test.
    gtk::StopDesktop();
    for (std::thread& caller : m_callers) caller.join();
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
      m_log = &log;
      made = true;
      while (!m_stop) {
        MSG msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        SleepMs(5);
      }
      m_log = nullptr;
    });
    ASSERT_TRUE(WaitFor([&] { return made.load(); }));
  }
  void PressBoxButton(const std::string& title, int indexFromRight) {
    const auto box = m_x.WaitWindow(title);
    ASSERT_TRUE(box.has_value()) << title;
    int x = 0, y = 0;
    pomly_test::BoxButton(*box, indexFromRight, &x, &y);
    m_x.Click(x, y);
    // By the window, not the title: the next box of the same caption may already stand.
    ASSERT_TRUE(m_x.WaitGone(box->window)) << title;
  }
  // Right click on the docked icon, then "Graphic Mode" > "OpenGL" with the keyboard.
  void ChooseOpenGL() {
    m_x.Click(620, 20, 3);
    // The keys go to the menu once it holds the keyboard.
    ASSERT_TRUE(WaitFor([&] { return PopupShown() && m_x.KeyboardGrabbed(); })) << "the menu opens at the cursor";
    for (KeySym key : {XK_Down, XK_Right, XK_Down, XK_Return}) m_x.Key(key);
  }
  bool PopupShown() { return PopupPlace().has_value(); }
  // Where the menu shows: the viewable override-redirect window taller than a tooltip.
  std::optional<pomly_test::WindowPlace> PopupPlace() {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::optional<pomly_test::WindowPlace> found;
    XQueryTree(m_x.display(), DefaultRootWindow(m_x.display()), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(m_x.display(), children[i], &attributes) && attributes.override_redirect &&
          attributes.map_state == IsViewable && attributes.height > 40) {
        found = pomly_test::WindowPlace{children[i], attributes.x, attributes.y, attributes.width, attributes.height,
                                        true};
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }
  // Another engine registered under this machine root: a copy of the platform's helper program named as the
  // engine, serving until it is ended.
  platform::ProcessId StartOtherEngine(const pomly_test::TempDir& dir) {
    const char* tools = std::getenv("POMLY_TOOLS_DIR");
    const std::string program = dir.File("Pomly");
    const std::string ready = dir.File("ready");
    std::filesystem::copy_file(std::string(tools != nullptr ? tools : ".") + "/pomly_platform_helper", program);
    platform::ProcessId pid = 0;
    if (!platform::SpawnProcess(program, {"serve", "Pomly", ready}, &pid)) return 0;
    WaitFor([&] { return std::filesystem::exists(ready); });
    return std::filesystem::exists(ready) ? pid : 0;
  }
  static bool Alive(platform::ProcessId pid) {
    int code = 0;
    return platform::WaitProcess(pid, 0, &code) == platform::WaitResult::TimedOut;
  }
  uint32_t UseDirectX() {
    uint32_t value = 99;
    RegistryReadDword("USEDIRECTX", value);
    return value;
  }

  // Sends the command to the log window from a thread of its own; the send returns once its boxes are answered.
  void SendCommand(UINT command) {
    const HWND window = m_log.load()->Window();
    m_callers.emplace_back([this, window, command] {
      SendMessage(window, WM_COMMAND, command, 0);
      ++m_commandsDone;
    });
  }

  int m_screenWidth = 640, m_screenHeight = 760;
  pomly_test::XDesktop m_x;
  std::vector<std::thread> m_callers;
  std::atomic<int> m_commandsDone{0};
  std::atomic<JEX_LogWindow*> m_log{nullptr};
  std::thread m_loop;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_exitCode{-1};
};

TEST_F(TrayDesktopTest, IconDocksItsMenuChangesTheModeAndATrayRestartBringsItBack) {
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
  ASSERT_TRUE(WaitFor([] { return gtk::TrayIconsDocked() == 1; })) << "seen docked before the tray goes";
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

  const platform::ProcessId other = StartOtherEngine(dir);
  ASSERT_NE(other, 0) << "a second registered engine";

  // "Exit (Not recommend)" from the host's menu, answered No: nothing happens; then Yes: the engines end, the
  // other registered one and this program.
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
      EXPECT_TRUE(Alive(other));
    } else {
      ASSERT_TRUE(WaitFor([&] { return m_exitCode.load() == 1; }));
      EXPECT_TRUE(NotificationAreaIcons().empty());
      int code = 0;
      ASSERT_EQ(platform::WaitProcess(other, 20000, &code), platform::WaitResult::Exited);
      EXPECT_EQ(code, 128 + 15) << "ended by the Exit";
    }
  }
  if (Alive(other)) platform::KillProcess(other);
}

// The host's menu: the graphic-mode choices carry check marks, the current one ticked; "Graphic Mode" and
// "Exit (Not recommend)" are plain entries.
TEST_F(TrayDesktopTest, OnlyTheGraphicModeChoicesAreCheckEntriesInTheHostsMenu) {
  JEX_Config::Instance()->useDirectX = false;
  pomly_test::TempDir dir;
  pomly_test::WatcherStandIn watcher;
  ASSERT_TRUE(watcher.Start(dir.Path())) << "dbus-daemon and the stand-in watcher";
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  ASSERT_TRUE(WaitFor([&] { return !watcher.Items().empty(); })) << "the item registers with the watcher";
  std::vector<pomly_test::WatcherStandIn::MenuEntryShown> entries;
  ASSERT_TRUE(WaitFor([&] {
    entries = watcher.MenuEntries(watcher.Items().front());
    return entries.size() >= 5;
  }));
  const struct {
    std::string label;
    std::string toggleType;
    int toggleState;
  } expected[] = {
      {"Graphic Mode", "", -1},
      {"DirectX", "checkmark", 0},
      {"OpenGL", "checkmark", 1},
      {"Exit (Not recommend)", "", -1},
  };
  for (const auto& want : expected) {
    SCOPED_TRACE(want.label);
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const auto& entry) { return entry.label == want.label; });
    ASSERT_NE(found, entries.end());
    EXPECT_EQ(found->toggleType, want.toggleType);
    if (want.toggleState >= 0) {
      EXPECT_EQ(found->toggleState, want.toggleState);
    }
  }
}

// An icon whose picture file is missing shows the program's own picture: docked in a tray that leaves icons their
// own size, it is at least 16 x 16 and drawn, and a right click on it opens its menu.
TEST_F(TrayDesktopTest, AnIconWithoutItsFileShowsABuiltInPictureThatCanBeClicked) {
  pomly_test::TempDir dir;
  RegisterIconFile(kEngineIcon, dir.File("missing.png"));
  pomly_test::TrayHost tray;
  ASSERT_TRUE(tray.Start(m_x.Name()));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  const ::Window icon = tray.WaitDock(20000, true);
  ASSERT_NE(icon, 0u);
  XWindowAttributes place{};
  EXPECT_TRUE(WaitFor([&] {
    return XGetWindowAttributes(m_x.display(), icon, &place) && place.width >= 16 && place.height >= 16;
  })) << place.width << " x " << place.height;
  // The tray's window is grey (0x808080) around the icon at (608, 8); the picture has colours of its own.
  long drawn = 0;
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<uint32_t> pixels = m_x.Area(608, 8, std::max(place.width, 1), std::max(place.height, 1));
    drawn = std::count_if(pixels.begin(), pixels.end(), [](uint32_t pixel) { return pixel != 0x808080; });
    return drawn >= 64;
  })) << drawn << " pixels drawn";
  m_x.Click(608 + place.width / 2, 8 + place.height / 2, 3);
  EXPECT_TRUE(WaitFor([&] { return PopupShown(); })) << "the menu opens";
  m_x.Key(XK_Escape);
  RegisterIconFile(kEngineIcon, "");
}

// A right click held on the icon as a person holds it (its release comes 200 ms after the press, when the menu may
// already be up) leaves the menu open, and a click on its last item, "Exit (Not recommend)", chooses it: the
// question comes, answered No.
TEST_F(TrayDesktopTest, ARightClickHeldAsAPersonHoldsItLeavesTheMenuOpenForAClickOnAnItem) {
  pomly_test::TrayHost tray;
  ASSERT_TRUE(tray.Start(m_x.Name()));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  ASSERT_NE(tray.WaitDock(), 0u);
  m_x.HeldClick(620, 20, 3, 200);
  std::optional<pomly_test::WindowPlace> menu;
  ASSERT_TRUE(WaitFor([&] {
    menu = PopupPlace();
    return menu.has_value() && m_x.KeyboardGrabbed();
  })) << "the menu opens";
  // A menu the release closed takes no click: the click would land on the desktop and nothing would be asked.
  m_x.Click(menu->x + menu->width / 2, menu->y + menu->height - 10);
  PressBoxButton("CAUTION", 0);
  EXPECT_EQ(m_exitCode.load(), -1);
}

// What the platform layer logs, kept for the test.
std::mutex g_linesLock;
std::vector<std::string> g_lines;
void KeepLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.push_back(line);
}
size_t LinesWith(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  return static_cast<size_t>(std::count_if(g_lines.begin(), g_lines.end(),
                                           [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// No tray on the screen, then one that takes the selection but never docks anything: the engine's window and
// icons are made all the same (they count as added), the missing host is logged once, and boxes still answer.
TEST_F(TrayDesktopTest, ATrayHostThatIsMissingOrNeverAnswersHoldsNothingUp) {
  SetPlatformLogSink(KeepLine);
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  EXPECT_EQ(NotificationAreaIcons().size(), 1u);
  NOTIFYICONDATA second;
  second.hWnd = m_log.load()->Window();
  second.uID = 7;
  second.uFlags = NIF_TIP;
  second.szTip = "second";
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, second));
  EXPECT_EQ(NotificationAreaIcons().size(), 2u);

  pomly_test::TrayHost silent;
  ASSERT_TRUE(silent.Start(m_x.Name()));  // owns the selection, never docks: the icons' requests go unanswered

  // The log window's own thread still serves: a command it is sent asks its box, which a click answers.
  SendCommand(kCommandExit);
  PressBoxButton("CAUTION", 0);
  EXPECT_TRUE(WaitFor([&] { return m_commandsDone.load() == 1; }));
  EXPECT_EQ(m_exitCode.load(), -1);
  EXPECT_EQ(LinesWith("no notification area host"), 1u) << "logged once";
  Shell_NotifyIcon(NIM_DELETE, second);
  SetPlatformLogSink(nullptr);
}

// Icons taken down (as at an engine's normal end) and the desktop stopping with icons docked say nothing and
// leave the other icons in the area; only the tray itself going away is told, once.
TEST_F(TrayDesktopTest, OnlyTheTrayGoingAwayIsToldNotAnIconTakenDown) {
  SetPlatformLogSink(KeepLine);
  pomly_test::TrayHost tray;
  ASSERT_TRUE(tray.Start(m_x.Name()));
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  ASSERT_NE(tray.WaitDock(), 0u);
  NOTIFYICONDATA extra;
  extra.hWnd = m_log.load()->Window();
  extra.uFlags = NIF_TIP;
  extra.szTip = "extra";
  extra.uID = 7;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, extra));
  ASSERT_NE(tray.WaitDock(), 0u);
  ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, extra));
  // Docked after the take-down was handled: the desktop has seen it through.
  extra.uID = 8;
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, extra));
  ASSERT_NE(tray.WaitDock(), 0u);
  // The tray has embedded both; the desktop must have seen that before the tray goes, or it has no docked icon
  // to lose.
  ASSERT_TRUE(WaitFor([] { return gtk::TrayIconsDocked() == 2; })) << gtk::TrayIconsDocked() << " seen docked";
  EXPECT_EQ(LinesWith("the system tray went away"), 0u);
  EXPECT_EQ(NotificationAreaIcons().size(), 2u) << "the others stay in the area";

  tray.Stop();
  EXPECT_TRUE(WaitFor([] { return LinesWith("the system tray went away") == 1; }));
  ASSERT_TRUE(WaitFor([] { return NotificationAreaIcons().empty(); }));

  pomly_test::TrayHost second;
  ASSERT_TRUE(second.Start(m_x.Name()));
  ASSERT_NE(second.WaitDock(), 0u) << "the engine's icon, added again by its owner";
  gtk::StopDesktop();
  EXPECT_EQ(LinesWith("the system tray went away"), 1u);
  SetPlatformLogSink(nullptr);
}

// A line of the platform layer reaches the engine's log in the log's own form: module, code and the line as the
// detail.
TEST_F(TrayDesktopTest, APlatformLineInTheEnginesLogHasTheLogsForm) {
  if (!DataDirectoryReady()) InitDataDirectory();
  ASSERT_TRUE(DataDirectoryReady());
  SetPlatformLogSink(&LogPlatformLine);
  // No tray on the screen: the icon's wait for one is logged.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  const std::string told = "desktop: no notification area host answers yet; the icon waits for one";
  std::string line;
  EXPECT_TRUE(WaitFor([&] {
    const std::string log = pomly_test::ReadFileBytes(DataDirectory() + "pomly_log.log");
    const size_t at = log.rfind(told);
    if (at == std::string::npos) return false;
    const size_t start = log.rfind('\n', at);
    line = log.substr(start == std::string::npos ? 0 : start + 1);
    line = line.substr(0, line.find('\n'));
    return true;
  })) << "logged";
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d:\d\d:\d\d\]: \[Platform  \]\[0001\] : Misc Info \[)" + told +
                                                    R"(\]\r?)")))
      << line;
  gtk::StopDesktop();
  SetPlatformLogSink(nullptr);
}

// A 16 x 16 picture of two colours, an 8-pixel red stripe and an 8-pixel blue one, as a 24-bit bitmap file.
std::string StripedBitmap() {
  const int size = 16;
  std::string file(54 + size * size * 3, '\0');
  auto put = [&file](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<uint32_t>(file.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, size, 4);
  put(22, size, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) put(54 + static_cast<size_t>(y * size + x) * 3, x < 8 ? 0xFF0000 : 0x0000FF, 3);
  }
  return file;
}

// The log window shown through its own handle: the list's background tiled from the picture beside the program,
// "Clear" empties the list and "Close" hides the window again, both pressed with the pointer.
TEST_F(TrayDesktopTest, TheLogWindowShowsItsTiledBackgroundAndItsButtonsClearAndClose) {
  // The picture is read from the program's folder (the file type is read from the content). It is put there whole
  // (written aside, then renamed) and left for later runs, so that runs side by side never see it half-written or
  // gone.
  const std::string theme = ModuleDirectory() + "/theme";
  std::filesystem::create_directories(theme);
  const std::string aside = theme + "/pomlylogbg." + std::to_string(platform::CurrentProcessId());
  ASSERT_TRUE(pomly_test::WriteFileBytes(aside, StripedBitmap()));
  std::filesystem::rename(aside, theme + "/pomlylogbg.jpg");
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  JEX_LogWindow* log = m_log.load();
  const std::string title = JEX_LogWindow::Title();
  ASSERT_EQ(m_x.Windows(title).size(), 1u);
  EXPECT_FALSE(m_x.Windows(title)[0].mapped) << "hidden, as it is made";

  ShowWindow(log->Window(), SW_SHOW);
  const auto shown = m_x.WaitWindow(title);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->width, 400);
  EXPECT_GE(shown->height, 600);
  // Below the column titles, where there are no rows: the stripes repeat across the list.
  int red = 0, blue = 0, width = 96;
  EXPECT_TRUE(WaitFor([&] {
    red = blue = 0;
    for (uint32_t pixel : m_x.Row(shown->x + 120, shown->y + 300, width)) {
      red += (pixel & 0xF0F0F0) == 0xF00000 ? 1 : 0;
      blue += (pixel & 0xF0F0F0) == 0x0000F0 ? 1 : 0;
    }
    return red >= width / 2 - 8 && blue >= width / 2 - 8;
  })) << red << " red and " << blue << " blue of " << width;

  ListView_InsertItem(log->ListView(), "a line");
  m_x.Click(shown->x + 400 - 170 + 40, shown->y + 600 - 30 + 10);  // "Clear"
  EXPECT_TRUE(WaitFor([&] { return ListViewOf(log->ListView()).items.empty(); }));
  EXPECT_TRUE(m_x.Windows(title)[0].mapped) << "Clear leaves the window shown";

  m_x.Click(shown->x + 400 - 90 + 40, shown->y + 600 - 30 + 10);  // "Close"
  EXPECT_TRUE(m_x.WaitGone(shown->window));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(log->Window()); }));
}

// The log window at larger text sizes on a 1024 x 768 screen (GDK reads the size once per process, so each is a
// test of its own): the whole window is on the screen, its list gives up rows for it, and "Close", where a person
// finds it, hides the window.
class LogWindowTextSizeTest : public TrayDesktopTest, public testing::WithParamInterface<double> {
 protected:
  LogWindowTextSizeTest() {
    m_screenWidth = 1024;
    m_screenHeight = 768;
  }
};

TEST_P(LogWindowTextSizeTest, TheWindowFitsTheScreenAndItsCloseHidesIt) {
  setenv("GDK_DPI_SCALE", std::to_string(GetParam()).c_str(), 1);
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  const std::string title = JEX_LogWindow::Title();
  ShowWindow(m_log.load()->Window(), SW_SHOW);
  const auto shown = m_x.WaitWindow(title);
  unsetenv("GDK_DPI_SCALE");
  ASSERT_TRUE(shown.has_value());
  EXPECT_GE(shown->y, 0);
  EXPECT_LE(shown->y + shown->height, 768) << shown->height << " high";
  EXPECT_LE(shown->x + shown->width, 1024) << shown->width << " wide";
  // "Close" keeps its place from the bottom right corner, scaled with the text.
  const double scale = static_cast<double>(shown->width) / 400;
  m_x.Click(shown->x + shown->width - static_cast<int>(50 * scale), shown->y + shown->height - static_cast<int>(20 * scale));
  EXPECT_TRUE(m_x.WaitGone(shown->window));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(m_log.load()->Window()); }));
}

INSTANTIATE_TEST_SUITE_P(TextSizes, LogWindowTextSizeTest, testing::Values(1.25, 2.0));

// The display goes away while a box is open: the box answers No, the engine's log window serves on with the
// headless answers, and the desktop's thread is joined at the end (TearDown) so the process ends cleanly.
TEST_F(TrayDesktopTest, ADisplayThatGoesAwayLeavesTheEngineServing) {
  ASSERT_TRUE(gtk::StartDesktop());
  StartLogWindow();
  SendCommand(kCommandExit);
  ASSERT_TRUE(m_x.WaitWindow("CAUTION").has_value());
  m_x.StopServer();
  EXPECT_TRUE(WaitFor([&] { return m_commandsDone.load() == 1; })) << "the open box is answered";
  EXPECT_EQ(m_exitCode.load(), -1) << "answered No";
  EXPECT_TRUE(WaitFor([] { return !gtk::DesktopShown(); }));

  // Served on: the mode change is asked headless (No), and the engine keeps drawing frames for its clients.
  const uint32_t before = UseDirectX();
  SendMessage(m_log.load()->Window(), WM_COMMAND, kCommandOpenGL, 0);
  EXPECT_EQ(UseDirectX(), before);
  JEX_RenderWindow* window = Window(0x500);
  ASSERT_NE(window, nullptr);
}

}  // namespace
}  // namespace services_test
