// The engine program's frames shared by pages: the 200 pages of one process, each its own small window and scene,
// keep getting frames beside another process's page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/text_convert.h"
#include "interfaces/engine_server.h"
#include "platform/window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/engine_server/surfaces.h"
#include "tests/support/temp_dir.h"
#include "tools/scene_composer.h"

namespace {

using server_test::WaitUntil;

// A station nobody logged in to, far from the window handles the tests are given: a handle is its page's station.
constexpr uint32_t kStation = 4000000011u;
// The other process's page: a size no page of this process has.
constexpr int32_t kOtherWidth = 200;
constexpr int32_t kOtherHeight = 120;

// A quad moving under one director with `directors` - 1 more directors beside it, each listing the quad's track
// `references` times, all running for a day: each frame evaluates every reference.
pomly_tools::SceneFileBuilder MovingQuad(int directors, int references) {
  pomly_tools::SceneComposer composer;
  pomly_tools::CameraSpec camera;
  camera.position = {0.0f, 0.0f, 10.0f};
  const int32_t cameraId = composer.Camera(camera);
  composer.ActiveCameraIndex(0);
  const int32_t transformation = composer.Transformation({});
  pomly_tools::FloatChannelSpec motion;
  motion.target = transformation;
  motion.property = 1;
  motion.components = 3;
  motion.keyInterval = 86400.0f;
  motion.endTime = 86400.0f;
  motion.values = {0, 0, 0, 0.1f * 86400.0f, 0, 0};
  const int32_t track = composer.FloatChannel(motion);
  int32_t next = 0;
  for (int i = 1; i < directors; ++i) {
    pomly_tools::DirectorSpec busy;
    busy.name = "Busy" + std::to_string(i);
    busy.channels.assign(static_cast<size_t>(references), track);
    busy.nextSibling = next;
    next = composer.Director(busy);
  }
  pomly_tools::DirectorSpec main;
  main.channels = {track};
  main.firstChild = next;
  const int32_t mainId = composer.Director(main);
  composer.Container({11, transformation, 0, {}, 0}, {{JEX_TokenType::GEOMETRY_FGL, composer.Quad(4.0f, 4.0f)}});
  composer.Container({10, 0, 0, {}, 11});
  return composer.Compose(10, cameraId, mainId);
}

class PageTurns : public server_test::OneEngineTest {
 protected:
  void SetUp() override {
    // The engine loads the system's GL driver, whose allocations its leak check at exit would take long to report.
    StartEngine("detect_leaks=0");
    platform::WNDCLASSEX pageClass;
    pageClass.lpfnWndProc = platform::DefWindowProc;
    pageClass.lpszClassName = "PageTurnsPage";
    platform::RegisterClassEx(pageClass);
  }
  void TearDown() override {
    for (IJEXEngineServer* page : m_pages) page->Release();
    m_pages.clear();
    for (const platform::HWND window : m_windows) platform::DestroyWindow(window);
    EndEngine();
  }

  // A page of this process: a connection of its own with a window of w x h showing an instance of the scene file
  // on its own channel (the first page the test's first connection). Its window's handle.
  platform::HWND Page(int32_t width, int32_t height, const std::string& scene) {
    IJEXEngineServer* page = m_windows.empty() ? m_engine : server_test::TryBindEngine();
    EXPECT_NE(page, nullptr);
    if (page == nullptr) return 0;
    if (page != m_engine) m_pages.push_back(page);
    const platform::HWND window =
        platform::CreateWindowEx(0, "PageTurnsPage", "page", platform::WS_VISIBLE, 0, 0, width, height, 0);
    m_windows.push_back(window);
    const uint32_t channel = static_cast<uint32_t>(m_windows.size());
    EXPECT_EQ(page->RegisterWindow(window, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0),
              platform::S_OK);
    EXPECT_EQ(page->CreateViewport(window, 1), platform::S_OK);
    EXPECT_EQ(page->SetViewportStationAndChannel(window, 0, kStation, channel), platform::S_OK);
    EXPECT_EQ(page->CommitViewportChanges(window), platform::S_OK);
    const server_test::Text url(Utf8ToWide("file://" + scene));
    uint32_t sceneId = 0, instance = 0;
    EXPECT_EQ(page->Import(window, 1, kStation, url, &sceneId), platform::S_OK);
    const server_test::Text name(Utf8ToWide("page" + std::to_string(channel)));
    EXPECT_EQ(page->Load(window, 1, kStation, sceneId, name, &instance), platform::S_OK);
    EXPECT_EQ(page->SceneTakeIn(window, 1, kStation, channel, 0, instance), platform::S_OK);
    return window;
  }
  // The scene file written once.
  std::string SceneFile(const std::string& name, const pomly_tools::SceneFileBuilder& scene) {
    const std::string path = m_folder.File(name);
    EXPECT_TRUE(scene.Build().WriteTo(path));
    return path;
  }

  pomly_test::TempDir m_folder;
  std::vector<IJEXEngineServer*> m_pages;  // besides m_engine, the first page's connection
  std::vector<platform::HWND> m_windows;
};

// The newest frame of each window size.
std::map<std::pair<int32_t, int32_t>, uint64_t> FramesBySize() {
  std::map<std::pair<int32_t, int32_t>, uint64_t> frames;
  server_test::ForEachSurface([&](platform::HWND, int32_t width, int32_t height, uint64_t frame) {
    uint64_t& newest = frames[{width, height}];
    newest = std::max(newest, frame);
  });
  return frames;
}

uint64_t FrameOf(const std::map<std::pair<int32_t, int32_t>, uint64_t>& frames, int32_t width, int32_t height) {
  const auto found = frames.find({width, height});
  return found == frames.end() ? 0 : found->second;
}

// One process's 200 pages, each a small window of its own size showing its own instance of a moving quad, beside
// one page of another process: every page gets its first frame, and over 20 s every page gets more than one frame
// (each in turn) while the other process's page keeps drawing. Frames per page printed: least and median.
TEST_F(PageTurns, TwoHundredPagesOfOneProcessEachKeepGettingFrames) {
  constexpr int32_t kPages = 200;
  constexpr int32_t kHeight = 6;
  const auto widthOf = [](int32_t i) { return 24 + i; };
  server_test::Driver other({"Register " + std::to_string(kOtherWidth) + " " + std::to_string(kOtherHeight)});
  ASSERT_EQ(other.Results(1), std::vector<std::string>{"Register 0x00000000"});
  const std::string scene = SceneFile("quad.jex", MovingQuad(1, 0));
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kPages; ++i) ASSERT_NE(Page(widthOf(i), kHeight, scene), 0u) << "page " << i;
  size_t firstFrames = 0;
  WaitUntil([&] {
    const auto frames = FramesBySize();
    firstFrames = 0;
    for (int32_t i = 0; i < kPages; ++i) firstFrames += FrameOf(frames, widthOf(i), kHeight) >= 1 ? 1 : 0;
    return firstFrames == static_cast<size_t>(kPages);
  }, std::chrono::seconds(300));
  const double firstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(firstFrames, static_cast<size_t>(kPages)) << server_test::SurfaceSizes();

  constexpr int kSeconds = 20;
  const auto before = FramesBySize();
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto after = FramesBySize();
  std::vector<uint64_t> counts;
  for (int32_t i = 0; i < kPages; ++i) {
    counts.push_back(FrameOf(after, widthOf(i), kHeight) - FrameOf(before, widthOf(i), kHeight));
  }
  std::sort(counts.begin(), counts.end());
  const uint64_t otherFrames =
      FrameOf(after, kOtherWidth, kOtherHeight) - FrameOf(before, kOtherWidth, kOtherHeight);
  std::printf("figure: %d pages of one process had their first frames in %.1f s; in %d s each page got %llu frames "
              "at least, %llu the median (%.2f a second), %llu the most; another process's page %llu\n",
              kPages, firstSeconds, kSeconds, static_cast<unsigned long long>(counts.front()),
              static_cast<unsigned long long>(counts[counts.size() / 2]),
              static_cast<double>(counts[counts.size() / 2]) / kSeconds,
              static_cast<unsigned long long>(counts.back()), static_cast<unsigned long long>(otherFrames));
  EXPECT_GT(counts.front(), 1u) << "a page got no frame past its first";
  EXPECT_GT(otherFrames, 1u) << "the other process's page stopped drawing";
}

}  // namespace
