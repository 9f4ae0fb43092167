// Message boxes and popup menus on a display: the button pressed with XTest is what the caller gets back, and the
// menu's command arrives; without DISPLAY nothing is opened and the headless answers stand.
#include <langinfo.h>
#include <locale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/desktop.h"
#include "platform/gtk/gtk_boxes.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/platform_log.h"
#include "platform/gtk/ui_thread.h"
#include "tests/platform_gtk/x_desktop.h"
#include "tests/support/temp_dir.h"

namespace gtk_test {
namespace {

using namespace platform;
using pomly_test::WaitFor;

class DesktopTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!m_x.Start()) GTEST_SKIP() << "no Xvfb";
    ClearDesktopRecord();
    ASSERT_TRUE(gtk::StartDesktop());
  }
  // The desktop goes first: a box still open answers its default, so no pending call outlives the test.
  void TearDown() override {
    gtk::StopDesktop();
    for (auto& wait : m_pending) wait();
  }
  template <typename Call>
  std::shared_future<decltype(std::declval<Call>()())> Async(Call call) {
    auto future = std::async(std::launch::async, call).share();
    m_pending.push_back([future] { future.wait(); });
    return future;
  }
  pomly_test::XDesktop m_x;
  std::vector<std::function<void()>> m_pending;
};

TEST(HeadlessDesktopTest, WithoutDisplayNothingOpensAndBoxesTakeTheirDefaults) {
  const char* saved = std::getenv("DISPLAY");
  const std::string keep = saved != nullptr ? saved : "";
  unsetenv("DISPLAY");
  EXPECT_FALSE(gtk::StartDesktop());
  EXPECT_FALSE(gtk::UiThreadRunning());
  EXPECT_EQ(CurrentDesktopShell(), nullptr);
  EXPECT_EQ(MessageBox(0, "Shutdown Pomly.exe?", "CAUTION", MB_YESNO), IDNO);
  if (saved != nullptr) setenv("DISPLAY", keep.c_str(), 1);
}

TEST_F(DesktopTest, TheButtonPressedIsTheAnswer) {
  const struct {
    UINT type;
    int indexFromRight;
    int expected;
  } cases[] = {
      {MB_YESNO, 1, IDYES},
      {MB_YESNO, 0, IDNO},
      {MB_OKCANCEL | MB_ICONERROR, 0, IDCANCEL},
      {MB_OK | MB_ICONWARNING, 0, IDOK},
  };
  for (const auto& box : cases) {
    SCOPED_TRACE(box.expected);
    auto answer = Async([&] { return MessageBox(0, "Shutdown Pomly.exe?", "CAUTION", box.type); });
    const auto place = m_x.WaitWindow("CAUTION");
    ASSERT_TRUE(place.has_value());
    int x = 0, y = 0;
    pomly_test::BoxButton(*place, box.indexFromRight, &x, &y);
    m_x.Click(x, y);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answer.get(), box.expected);
    EXPECT_TRUE(m_x.WaitGone("CAUTION"));
  }
  EXPECT_EQ(ShownMessageBoxes().size(), 4u);
}

TEST_F(DesktopTest, EscapeClosesABoxWithCancelButNotAYesNoBox) {
  auto question = Async([] { return MessageBox(0, "Change graphic mode to OpenGL?", "CAUTION", MB_YESNO); });
  auto place = m_x.WaitWindow("CAUTION");
  ASSERT_TRUE(place.has_value());
  m_x.Key(XK_Escape);
  EXPECT_EQ(question.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  int x = 0, y = 0;
  pomly_test::BoxButton(*place, 0, &x, &y);
  m_x.Click(x, y);
  ASSERT_EQ(question.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(question.get(), IDNO);
  ASSERT_TRUE(m_x.WaitGone("CAUTION"));

  auto cancel = Async([] { return MessageBox(0, "To continue update Pomly.", "PomlyUpdate", MB_OKCANCEL); });
  ASSERT_TRUE(m_x.WaitWindow("PomlyUpdate").has_value());
  m_x.Key(XK_Escape);
  ASSERT_EQ(cancel.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(cancel.get(), IDCANCEL);
}

TEST_F(DesktopTest, PopupMenuAnswersTheChosenCommandOrNothing) {
  const HMENU menu = CreatePopupMenu();
  const HMENU mode = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 11, "First");
  AppendMenu(menu, MF_STRING, 12, "Second");
  AppendMenu(menu, MF_POPUP, mode, "More");
  AppendMenu(mode, MF_STRING | MF_CHECKED, 21, "Inner");
  const struct {
    std::vector<KeySym> keys;
    UINT expected;
  } cases[] = {
      {{XK_Down, XK_Down, XK_Return}, 12},
      {{XK_Escape}, 0},
      {{XK_Up, XK_Right, XK_Return}, 21},
  };
  for (const auto& choice : cases) {
    SCOPED_TRACE(choice.expected);
    auto chosen = Async([&] { return TrackPopupMenu(menu, TPM_RETURNCMD, 40, 40, 0); });
    // The menu is up once a popup window shows at the point asked for, and takes keys once it holds the keyboard.
    ASSERT_TRUE(WaitFor([&] { return m_x.PopupAt(40, 40) && m_x.KeyboardGrabbed(); }));
    for (KeySym key : choice.keys) m_x.Key(key);
    ASSERT_EQ(chosen.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(chosen.get(), choice.expected);
  }
  DestroyMenu(menu);
}

// What the platform layer logs, kept for the test that looks for a line.
std::mutex g_linesLock;
std::vector<std::string> g_lines;
void KeepLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.push_back(line);
}

// Boxes with short, long and very long texts on a 1024 x 768 screen at normal and double text size (GDK reads the
// size once per process, so each size is a test of its own): the whole box is on the screen and its OK button,
// where a person finds it, answers. A text past the box's limit is shown cut and logged whole.
class LongTextBoxTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!m_x.Start(1024, 768)) GTEST_SKIP() << "no Xvfb";
    setenv("GDK_DPI_SCALE", std::to_string(GetParam()).c_str(), 1);
    SetPlatformLogSink(KeepLine);
    ASSERT_TRUE(gtk::StartDesktop());
  }
  void TearDown() override {
    gtk::StopDesktop();
    SetPlatformLogSink(nullptr);
    unsetenv("GDK_DPI_SCALE");
  }
  pomly_test::XDesktop m_x;
};

TEST_P(LongTextBoxTest, EveryBoxAndItsButtonFitTheScreen) {
  const int scale = GetParam();
  for (const size_t length : {size_t{100}, size_t{3000}, size_t{65536}}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    // Words, and runs without blanks as a damaged settings line has.
    std::string text = "Syntax error in dravel.cfg : 1, ";
    while (text.size() < length) text += text.size() % 3 == 0 ? std::string(500, 'x') : "name value ";
    text.resize(length);
    auto answer = std::async(std::launch::async, [&] { return MessageBox(0, text, "error!", MB_OK); });
    const auto box = m_x.WaitWindow("error!");
    ASSERT_TRUE(box.has_value());
    EXPECT_GE(box->x, 0);
    EXPECT_GE(box->y, 0);
    EXPECT_LE(box->x + box->width, 1024) << box->width << " wide";
    EXPECT_LE(box->y + box->height, 768) << box->height << " high";
    // OK sits at the bottom right, its margin and size growing with the text.
    m_x.Click(box->x + box->width - (12 + 44) * scale, box->y + box->height - (12 + 10) * scale);
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "OK is on the screen";
    EXPECT_EQ(answer.get(), IDOK);
    ASSERT_TRUE(m_x.WaitGone(box->window));
    std::lock_guard<std::mutex> hold(g_linesLock);
    const bool logged = std::any_of(g_lines.begin(), g_lines.end(), [&](const std::string& line) {
      return line.find("shows its text cut") != std::string::npos && line.find(text) != std::string::npos;
    });
    EXPECT_EQ(logged, length > gtk::kBoxTextLimit);
    g_lines.clear();
  }
}

INSTANTIATE_TEST_SUITE_P(TextSizes, LongTextBoxTest, testing::Values(1, 2));

// The box open when the display goes away answers its default; later calls get the headless answers at once, and
// the desktop's thread has ended and is joined (TearDown), so the process ends cleanly.
TEST_F(DesktopTest, ADisplayThatGoesAwayEndsTheUiThreadAndLeavesTheHeadlessAnswers) {
  auto asked = Async([] { return MessageBox(0, "Shutdown Pomly.exe?", "CAUTION", MB_YESNO); });
  ASSERT_TRUE(m_x.WaitWindow("CAUTION").has_value());
  m_x.StopServer();
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the open box is answered";
  EXPECT_EQ(asked.get(), IDNO);
  EXPECT_TRUE(WaitFor([] { return !gtk::UiThreadRunning(); }));
  EXPECT_FALSE(gtk::DesktopShown());
  EXPECT_EQ(CurrentDesktopShell(), nullptr);
  EXPECT_EQ(MessageBox(0, "Change graphic mode to OpenGL?", "CAUTION", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBox(0, "Please refresh your browser", "CAUTION", MB_OK), IDOK);
  const HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 11, "First");
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 0, 0, 0), 0u);
  DestroyMenu(menu);
  gtk::StopDesktop();
  EXPECT_FALSE(gtk::StartDesktop()) << "the display named is gone";
}

// The UI thread may be asked for work, or to end, at once after it started: both reach its loop, and what is
// posted runs on that thread, never on the caller's (which would draw from two threads, and lose the request to
// end the loop when it came before the loop ran).
TEST_F(DesktopTest, WorkAndTheEndPostedRightAfterTheStartReachTheUiThread) {
  gtk::StopDesktop();
  for (int cycle = 0; cycle < 200; ++cycle) {
    ASSERT_TRUE(gtk::StartUiThread());
    std::atomic<int> elsewhere{0};
    gtk::PostToUi([&elsewhere] {
      if (!gtk::OnUiThread()) ++elsewhere;
    });
    std::atomic<bool> stopped{false};
    std::thread stopping([&stopped] {
      gtk::StopUiThread();
      stopped = true;
    });
    if (!WaitFor([&stopped] { return stopped.load(); })) {
      std::fprintf(stderr, "cycle %d: the UI thread did not end\n", cycle);
      std::_Exit(1);  // the stopping thread waits for ever: nothing more can be checked
    }
    stopping.join();
    ASSERT_EQ(elsewhere.load(), 0) << "cycle " << cycle;
  }
}

// A locale whose numbers are written with a decimal comma: the machine's de_DE.UTF-8 when it has one, otherwise
// one made with localedef from the C library's locale sources into the folder (LOCPATH then names it). Answers
// the LOCPATH to use ("" for the machine's own), or nothing when neither can be had.
std::optional<std::string> CommaDecimalLocale(const std::string& folder) {
  const char* const kName = "de_DE.UTF-8";
  if (locale_t found = newlocale(LC_NUMERIC_MASK, kName, static_cast<locale_t>(0)); found != static_cast<locale_t>(0)) {
    const bool comma = std::string(nl_langinfo_l(RADIXCHAR, found)) == ",";
    freelocale(found);
    if (comma) return std::string();
  }
  const std::string made = folder + "/" + kName;
  const std::string command = "/usr/bin/localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
  std::system(command.c_str());
  if (!std::filesystem::exists(made + "/LC_NUMERIC")) return std::nullopt;
  return folder;
}

// The desktop brought up under that locale, as on a German desktop.
class CommaLocaleDesktopTest : public DesktopTest {
 protected:
  void SetUp() override {
    const std::optional<std::string> path = CommaDecimalLocale(m_locales.Path());
    if (!path.has_value()) GTEST_SKIP() << "no de_DE locale and none could be made (Debian's locales package)";
    if (!path->empty()) setenv("LOCPATH", path->c_str(), 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    DesktopTest::SetUp();
  }
  void TearDown() override {
    DesktopTest::TearDown();
    setlocale(LC_ALL, "C");
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LOCPATH");
  }
  pomly_test::TempDir m_locales;
};

// GTK takes the desktop's locale for the process, so its boxes speak the user's language; numbers the engine reads
// and writes keep the C form all the same.
TEST_F(CommaLocaleDesktopTest, NumbersKeepTheirCFormOnceTheDesktopIsUp) {
  ASSERT_STREQ(setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8") << "GTK took the desktop's locale";
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  char text[16];
  std::snprintf(text, sizeof text, "%g", 0.5);
  EXPECT_STREQ(text, "0.5");
  EXPECT_EQ(std::atof("2.25"), 2.25);
  EXPECT_EQ(std::strtod("0.125", nullptr), 0.125);
}

}  // namespace
}  // namespace gtk_test
