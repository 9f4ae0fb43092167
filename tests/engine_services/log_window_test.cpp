// The log window and the tray icon: title, layout before and after a resize, the menu's checks, the mode change
// and Exit answered by a responder, and the icon coming back when the notification area restarts.
#include <gtest/gtest.h>

#include "core/config.h"
#include "engine/log_window.h"
#include "platform/desktop.h"
#include "platform/message_queue.h"
#include "platform/window.h"
#include "tests/engine/engine_test_env.h"

namespace services_test {
namespace {

using namespace platform;

// Stands in for the user. A yes/no box gets the answer in yesNo, other boxes get OK, and a popup
// menu returns command as the chosen item. Tests set these fields before sending the message that
// opens the box or menu.
class ScriptedResponder final : public DesktopResponder {
 public:
  int AnswerMessageBox(const std::string&, const std::string&, UINT type) override {
    // The low four bits of the type hold the button set, with icon flags above them: MB_YESNO |
    // MB_ICONQUESTION is 0x24, and masking leaves 4, which is MB_YESNO.
    return (type & 0xF) == MB_YESNO ? yesNo : IDOK;
  }
  UINT ChoosePopupCommand(HMENU, int, int) override { return command; }
  int yesNo = IDNO;
  UINT command = 0;
};

class LogWindowTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ClearDesktopRecord();
    SetDesktopResponder(&m_responder);
    // Exit codes are collected instead of ending the test process. The action captures this
    // fixture, so TearDown has to clear it.
    JEX_LogWindow::SetExitAction([this](int code) { m_exitCodes.push_back(code); });
    m_log = std::make_unique<JEX_LogWindow>(m_engine.get());
  }
  void TearDown() override {
    // The log window holds a plain pointer to the engine, so it is destroyed first, while the
    // engine and the responder still exist.
    m_log.reset();
    JEX_LogWindow::SetExitAction(nullptr);
    SetDesktopResponder(nullptr);
    EngineTest::TearDown();
  }
  // Dispatches what is already queued and returns once the queue is empty, without blocking as
  // GetMessage would.
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // A child's rectangle in its parent's client area.
  RECT Placement(HWND child) {
    RECT parent, rect;
    GetWindowRect(m_log->Window(), &parent);
    GetWindowRect(child, &rect);
    // GetWindowRect answers in screen coordinates, so the parent's corner is subtracted. With the
    // parent at (100, 100), a button at (430, 370) is placed at (330, 270).
    return RECT{rect.left - parent.left, rect.top - parent.top, rect.right - parent.left, rect.bottom - parent.top};
  }
  // The list fills all but the bottom 40 pixels, and two 80 by 20 buttons sit side by side, 10
  // pixels from the right and bottom edges. At 400 by 600 the list ends at y = 560 and Clear
  // starts at (230, 570).
  void ExpectLayout(int w, int h) {
    EXPECT_EQ(Placement(m_log->ListView()), (RECT{0, 0, w, h - 40}));
    EXPECT_EQ(Placement(m_log->ClearButton()), (RECT{w - 170, h - 30, w - 90, h - 10}));
    EXPECT_EQ(Placement(m_log->CloseButton()), (RECT{w - 90, h - 30, w - 10, h - 10}));
    const ListViewRecord list = ListViewOf(m_log->ListView());
    ASSERT_EQ(list.columns.size(), 2u);
    EXPECT_EQ(list.columns[0].title, "Time");
    EXPECT_EQ(list.columns[0].width, 80);
    EXPECT_EQ(list.columns[1].title, "Log");
    EXPECT_EQ(list.columns[1].width, w - 80);
  }
  bool Checked(UINT command) { return (GetMenuState(m_log->TrayMenu(), command, MF_BYCOMMAND) & MF_CHECKED) != 0; }
  // SendMessage returns after the window procedure has run; Pump then delivers whatever that left
  // in the queue.
  void Command(UINT command) {
    SendMessage(m_log->Window(), WM_COMMAND, command, 0);
    Pump();
  }
  uint32_t UseDirectX() {
    // 99 is neither mode, so a value that could not be read does not pass for 0 or 1.
    uint32_t value = 99;
    RegistryReadDword("USEDIRECTX", value);
    return value;
  }

  ScriptedResponder m_responder;
  std::vector<int> m_exitCodes;
  std::unique_ptr<JEX_LogWindow> m_log;
};

TEST_F(LogWindowTest, HiddenWindowWithListViewButtonsAndLayoutFollowingItsSize) {
  EXPECT_EQ(JEX_LogWindow::Title(), "Pomly Log [1.4.1.9]");
  m_log->Create();
  ASSERT_NE(m_log->Window(), 0u);
  EXPECT_EQ(GetWindowText(m_log->Window()), "Pomly Log [1.4.1.9]");
  EXPECT_FALSE(IsWindowVisible(m_log->Window()));
  EXPECT_EQ(GetWindowText(m_log->ClearButton()), "Clear");
  EXPECT_EQ(GetWindowText(m_log->CloseButton()), "Close");
  EXPECT_TRUE(ListViewOf(m_log->ListView()).backgroundImage.ends_with("/theme/pomlylogbg.jpg"));
  ExpectLayout(400, 600);
  // With flags of 0 the window both moves and resizes, so the second layout check also covers a
  // changed origin.
  SetWindowPos(m_log->Window(), 0, 100, 100, 500, 300, 0);
  ExpectLayout(500, 300);

  // Gives the Clear click a row to remove; an empty list would pass without it.
  ListView_InsertItem(m_log->ListView(), "a line");
  SendMessage(m_log->Window(), WM_COMMAND, MAKEWPARAM(kClearButtonId, BN_CLICKED),
              static_cast<LPARAM>(m_log->ClearButton()));
  EXPECT_TRUE(ListViewOf(m_log->ListView()).items.empty());
}

TEST_F(LogWindowTest, TheMenuChecksTheCurrentMode) {
  for (const bool directX : {true, false}) {
    JEX_Config::Instance()->useDirectX = directX;
    // A new window for each mode, created after the configuration is set; the fixture's own m_log
    // is not created in this test.
    JEX_LogWindow log(m_engine.get());
    log.Create();
    EXPECT_EQ((GetMenuState(log.TrayMenu(), kCommandDirectX, MF_BYCOMMAND) & MF_CHECKED) != 0, directX);
    EXPECT_EQ((GetMenuState(log.TrayMenu(), kCommandOpenGL, MF_BYCOMMAND) & MF_CHECKED) != 0, !directX);
    DestroyWindow(log.Window());
  }
}

TEST_F(LogWindowTest, ChoosingTheOtherModeAndYesWritesItAndEndsTheEngines) {
  JEX_Config::Instance()->useDirectX = true;
  // Starts at 1, so reading 1 after the No answer shows that nothing was written.
  RegistryWriteDword("USEDIRECTX", 1);
  m_log->Create();
  Command(kCommandDirectX);  // the current mode: nothing at all
  EXPECT_TRUE(ShownMessageBoxes().empty());
  m_responder.yesNo = IDNO;
  Command(kCommandOpenGL);
  ASSERT_EQ(ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ShownMessageBoxes()[0].text, "Change graphic mode to OpenGL?");
  EXPECT_EQ(UseDirectX(), 1u);
  EXPECT_TRUE(m_exitCodes.empty());
  EXPECT_EQ(NotificationAreaIcons().size(), 1u);

  m_responder.yesNo = IDYES;
  Command(kCommandOpenGL);
  EXPECT_EQ(UseDirectX(), 0u);
  const std::vector<ShownMessageBox> boxes = ShownMessageBoxes();
  // The record keeps growing: the question answered No, the question answered Yes, then the notice
  // to refresh.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].text, "Please refresh your browser");
  EXPECT_EQ(boxes[2].caption, "CAUTION");
  EXPECT_EQ(m_exitCodes, (std::vector<int>{1}));
  EXPECT_TRUE(NotificationAreaIcons().empty()) << "the icon goes first";
}

TEST_F(LogWindowTest, ExitAnsweredNoChangesNothingAndYesEndsWithCodeOne) {
  m_log->Create();
  // The popup will report Exit as chosen, while yesNo is still IDNO, so the question that follows
  // is declined.
  m_responder.command = kCommandExit;
  SetCursorPos(30, 40);
  // The tray callback carries the icon's id in wParam and the mouse message in lParam.
  SendMessage(m_log->Window(), kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
  Pump();
  const std::vector<ShownPopupMenu> menus = ShownPopupMenus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].x, 30);
  EXPECT_EQ(menus[0].y, 40);
  EXPECT_EQ(menus[0].owner, m_log->Window());
  ASSERT_EQ(ShownMessageBoxes().size(), 1u);
  EXPECT_EQ(ShownMessageBoxes()[0].text, "Shutdown Pomly.exe?");
  EXPECT_TRUE(m_exitCodes.empty());
  EXPECT_EQ(NotificationAreaIcons().size(), 1u);

  SendMessage(m_log->Window(), kTrayCallbackMessage, kTrayIconId, WM_LBUTTONDBLCLK);
  Pump();
  EXPECT_EQ(ShownMessageBoxes().size(), 1u) << "a double click does nothing visible";
  SendMessage(m_log->Window(), kTrayCallbackMessage, kTrayIconId + 1, WM_RBUTTONUP);
  EXPECT_EQ(ShownPopupMenus().size(), 1u) << "another icon's message";

  m_responder.yesNo = IDYES;
  // Sends Exit straight to the window, without opening the menu again.
  Command(kCommandExit);
  EXPECT_EQ(m_exitCodes, (std::vector<int>{1}));
  EXPECT_TRUE(NotificationAreaIcons().empty());
}

TEST_F(LogWindowTest, TheIconComesBackWhenTheNotificationAreaRestarts) {
  m_log->Create();
  ASSERT_EQ(NotificationAreaIcons().size(), 1u);
  EXPECT_EQ(NotificationAreaIcons()[0].szTip, "Pomly is running");
  EXPECT_EQ(NotificationAreaIcons()[0].uCallbackMessage, kTrayCallbackMessage);
  RestartNotificationArea();
  // Exactly one icon: it was added again, and not twice.
  ASSERT_EQ(NotificationAreaIcons().size(), 1u);
  EXPECT_EQ(NotificationAreaIcons()[0].hWnd, m_log->Window());
  // Removed on purpose (exit, mode change, shut-down): a restart does not bring it back.
  EXPECT_TRUE(m_log->Tray().RemoveIcon());
  RestartNotificationArea();
  EXPECT_TRUE(NotificationAreaIcons().empty());
}

}  // namespace
}  // namespace services_test
