// A render window's size change reaches its picture on both back-ends, also when the frame that took the change's
// flag read the size before the client had written it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/surface.h"
#include "platform/window.h"
#include "render/api/render_window.h"
#include "tests/render_engine/engine_host.h"

namespace {

class WindowResize : public ::testing::TestWithParam<bool> {};

// The window's newest picture: its size and how many of its pixels are the clear colour.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  size_t cleared = 0;
};

Picture ReadPicture(platform::HWND child, uint32_t colour) {
  Picture picture;
  platform::SurfaceReader reader;
  std::vector<uint32_t> pixels;
  if (!reader.Open(child) || !reader.ReadFrame(&pixels, &picture.width, &picture.height, nullptr)) return picture;
  for (uint32_t pixel : pixels) picture.cleared += (pixel & 0xFFFFFFu) == colour ? 1 : 0;
  return picture;
}

// Draws frames until the window has presented a new picture; false when none came within a minute (a client whose
// frame was slow waits for a later one).
bool DrawUntilPresented(pomly_test::EngineHost& host, platform::HWND child) {
  const uint64_t last = platform::WindowSurfaceFrame(child);
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < deadline;) {
    host.Frame(1.0 / 60.0);
    if (platform::WindowSurfaceFrame(child) > last) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_P(WindowResize, TheWholeWindowIsDrawnAfterAResizeWhoseFlagAFrameHadTaken) {
  setenv("ALSOFT_DRIVERS", "null", 0);
  pomly_test::EngineHostOptions options;
  options.width = 64;
  options.height = 36;
  options.direct3d = GetParam();
  pomly_test::EngineHost host(options);
  ASSERT_TRUE(host.Ready()) << host.Error();
  if (GetParam() && host.BackEnd() != "d3d") GTEST_SKIP() << "USEDIRECTX 1 does not make the Direct3D back-end";
  JEX_Engine& engine = host.Engine();
  host.Frame(0.0);

  platform::WNDCLASSEX windowClass;
  windowClass.lpfnWndProc = platform::DefWindowProc;
  windowClass.lpszClassName = "ResizeTestClient";
  platform::RegisterClassEx(windowClass);
  const platform::HWND client = platform::CreateWindowEx(0, "ResizeTestClient", "client", 0, 0, 0, 48, 27, 0);
  const platform::HWND child =
      platform::CreateWindowEx(0, "ResizeTestClient", "child", platform::WS_CHILD, 0, 0, 48, 27, client);
  JEX_RenderWindow* window = engine.CreateRenderWindow(client, child, 48, 27, 0, false);
  ASSERT_NE(window, nullptr);
  engine.SetWindowColor(0xFF, 0x00, 0x00, client);
  constexpr uint32_t kRed = 0xFF0000u;
  ASSERT_TRUE(DrawUntilPresented(host, child));
  Picture before = ReadPicture(child, kRed);
  ASSERT_EQ(before.width, 48);
  ASSERT_EQ(before.height, 27);
  EXPECT_EQ(before.cleared, 48u * 27u);

  // Each case: the window's new size, and whether a frame took the change's flag before the size was written (the
  // picture's size follows the child window, which the resize sets at once).
  struct Case {
    int32_t width, height;
    bool flagTaken;
  };
  for (const Case& resize : {Case{96, 54, false}, Case{120, 80, true}, Case{30, 20, true}, Case{30, 60, true}}) {
    SCOPED_TRACE(testing::Message() << resize.width << " x " << resize.height
                                    << (resize.flagTaken ? ", flag taken" : ""));
    ASSERT_TRUE(engine.ResizeRenderWindow(client, resize.width, resize.height));
    if (resize.flagTaken) window->flags.ClearBits(kWindowSizeChanged);
    ASSERT_TRUE(DrawUntilPresented(host, child));
    const Picture after = ReadPicture(child, kRed);
    EXPECT_EQ(after.width, resize.width);
    EXPECT_EQ(after.height, resize.height);
    EXPECT_EQ(after.cleared, static_cast<size_t>(resize.width) * static_cast<size_t>(resize.height))
        << "the window is drawn whole at its new size";
  }
  engine.DropRenderWindows({client});
  host.Frame(1.0 / 60.0);
  platform::DestroyWindow(client);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, WindowResize, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Direct3D") : std::string("OpenGL");
                         });

}  // namespace
