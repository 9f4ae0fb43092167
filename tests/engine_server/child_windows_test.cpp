// The child windows the component object makes inside its clients' windows, over a long run of one engine.
#include "engine/engine.h"
#include "platform/window.h"
#include "tests/engine_server/server_test_env.h"

namespace {

using platform::S_OK;

class ChildWindowsTest : public server_test::ServerTest {};

// One client registers and unregisters its window 20,000 times in one run (more than there are window classes);
// a window registered afterwards still gets its child window.
TEST_F(ChildWindowsTest, AreMadeAfterManyRegistrations) {
  Register();
  ASSERT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK);
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(m_server->RegisterWindow(m_hwnd, 64, 48, 0), S_OK) << "cycle " << i;
    ASSERT_EQ(m_server->UnregisterWindow(m_hwnd), S_OK) << "cycle " << i;
  }
  const platform::HWND later = server_test::MakeClientWindow();
  ASSERT_EQ(m_server->RegisterWindow(later, 160, 90, 0), S_OK);
  uint32_t child = 0;
  {
    platform::RecursiveLock windows(Engine().GetWindowLock());
    const JEX_RenderWindow* window = Engine().FindRenderWindow(later);
    ASSERT_NE(window, nullptr);
    child = window->childWindow.Get();
  }
  EXPECT_NE(child, 0u);
  EXPECT_TRUE(platform::IsWindow(child));
  EXPECT_EQ(platform::GetParent(child), later);
  EXPECT_EQ(m_server->UnregisterWindow(later), S_OK);
  platform::DestroyWindow(later);
}

}  // namespace
