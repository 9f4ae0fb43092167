// Window surfaces: frames written here and read whole in another process, resizing, the file's mode and end.
#include "platform/surface.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/background_release.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/window.h"
#include "tests/platform/helper_program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

struct HelperReport {
  int reads = 0, torn = -1, distinct = 0, width = 0, height = 0;
  uint64_t firstPixel = 0;
};

HelperReport ReadReport(const std::string& path) {
  HelperReport report;
  std::ifstream in(path);
  in >> report.reads >> report.torn >> report.distinct >> report.width >> report.height >> report.firstPixel;
  return report;
}

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEX windowClass;
    windowClass.lpfnWndProc = DefWindowProc;
    windowClass.lpszClassName = "SurfaceTestClass";
    RegisterClassEx(windowClass);
    m_window = CreateWindowEx(0, "SurfaceTestClass", "s", WS_CHILD, 0, 0, 64, 48, 0xFFFFFD00u);
    ASSERT_NE(m_window, 0u);
  }
  void TearDown() override { DestroyWindow(m_window); }
  bool PresentColour(uint32_t colour, int32_t width, int32_t height) {
    std::vector<uint32_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height), colour);
    return PresentWindowSurface(m_window, picture.data(), width, height, static_cast<size_t>(width) * 4);
  }
  HWND m_window = 0;
  pomly_test::TempDir m_out;
};

TEST_F(SurfaceTest, AnotherProcessReadsOnlyWholeFramesWhileTheyAreWritten) {
  ASSERT_TRUE(PresentColour(0xFF000001u, 64, 48));
  ProcessId reader = 0;
  ASSERT_TRUE(SpawnProcess(pomly_test::HelperProgram(),
                           {"surface", std::to_string(m_window), m_out.File("r"), "3000"}, &reader));
  int code = -1;
  uint32_t colour = 2;
  WaitResult result;
  while ((result = WaitProcess(reader, 0, &code)) == WaitResult::TimedOut && colour < 2000000) {
    ASSERT_TRUE(PresentColour(0xFF000000u | colour++, 64, 48));
  }
  if (result == WaitResult::TimedOut) result = WaitProcess(reader, 10000, &code);
  ASSERT_EQ(result, WaitResult::Exited);
  ASSERT_EQ(code, 0);
  HelperReport report = ReadReport(m_out.File("r"));
  EXPECT_EQ(report.reads, 3000);
  EXPECT_EQ(report.torn, 0);
  EXPECT_GT(report.distinct, 1);
  EXPECT_EQ(report.width, 64);
  EXPECT_EQ(report.height, 48);
  EXPECT_EQ(WindowSurfaceFrame(m_window), colour - 1);
}

TEST_F(SurfaceTest, FramesFollowTheWindowSizeAndUncoveredPartsAreBlack) {
  ASSERT_TRUE(PresentColour(0xFF112233u, 64, 48));
  ASSERT_TRUE(SetWindowPos(m_window, 0, 0, 0, 20, 10, SWP_NOMOVE));
  ASSERT_TRUE(PresentColour(0xFF445566u, 30, 30));  // larger than the window: clipped
  ASSERT_EQ(pomly_test::RunHelper({"surface", std::to_string(m_window), m_out.File("r"), "1"}), 0);
  HelperReport report = ReadReport(m_out.File("r"));
  EXPECT_EQ(report.torn, 0);
  EXPECT_EQ(report.width, 20);
  EXPECT_EQ(report.height, 10);
  EXPECT_EQ(report.firstPixel, 0xFF445566u);

  ASSERT_TRUE(PresentColour(0xFF778899u, 5, 4));  // smaller: the rest is black
  SurfaceReader reader;
  ASSERT_TRUE(reader.Open(m_window));
  std::vector<uint32_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t frame = 0;
  ASSERT_TRUE(reader.ReadFrame(&pixels, &width, &height, &frame));
  ASSERT_EQ(pixels.size(), 200u);
  EXPECT_EQ(frame, 3u);
  EXPECT_EQ(pixels[0], 0xFF778899u);
  EXPECT_EQ(pixels[4 + 3 * 20], 0xFF778899u);
  EXPECT_EQ(pixels[5], 0xFF000000u);
  EXPECT_EQ(pixels[4 * 20], 0xFF000000u);
}

// The mapping of a surface is 128 MiB of address space, whose taking down costs milliseconds: it goes on
// the release thread, the file's name at once.
TEST_F(SurfaceTest, TheFileIsThisUsersAloneAndGoesWithTheWindow) {
  const std::string path = WindowSurfacePath(m_window);
  const auto mapped = [&path] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find(path) != std::string::npos) return true;
    }
    return false;
  };
  {
    SurfaceReader reader;
    EXPECT_FALSE(reader.Open(m_window));  // nothing presented yet
    ASSERT_TRUE(PresentColour(0xFF000000u, 1, 1));
    auto permissions = std::filesystem::status(path).permissions();
    EXPECT_EQ(permissions & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(reader.Open(m_window));
    ASSERT_TRUE(DestroyWindow(m_window));
    EXPECT_FALSE(std::filesystem::exists(path));
    // A reader that had it open still reads the last frame safely.
    std::vector<uint32_t> pixels;
    EXPECT_TRUE(reader.ReadFrame(&pixels, nullptr, nullptr, nullptr));
    EXPECT_FALSE(PresentColour(0, 1, 1));
  }
  WaitForBackgroundReleases();
  EXPECT_FALSE(mapped()) << "the writer's mapping was not given back";
  m_window = CreateWindowEx(0, "SurfaceTestClass", "s", 0, 0, 0, 1, 1, 0);
}

TEST_F(SurfaceTest, ReadersRefuseFilesThatAreNoSurfaces) {
  const HWND stranger = 0xFFFFFC00u;
  ASSERT_TRUE(pomly_test::WriteFileBytes(WindowSurfacePath(stranger), std::string(8192, '\xFF')));
  SurfaceReader reader;
  EXPECT_FALSE(reader.Open(stranger));
  std::vector<uint32_t> pixels;
  EXPECT_FALSE(reader.ReadFrame(&pixels, nullptr, nullptr, nullptr));
  std::filesystem::remove(WindowSurfacePath(stranger));
  int bad = 0;
  EXPECT_FALSE(PresentWindowSurface(m_window, reinterpret_cast<const uint32_t*>(&bad), 4, 1, 8));  // stride short
}

// What the start-up clean-up finds in the surface folder: what dead processes left goes; what a live process holds,
// and a temporary a writer may still be building, stay.
TEST_F(SurfaceTest, TheCleanUpTakesOnlyWhatDeadProcessesLeft) {
  using std::filesystem::file_time_type;
  struct Case {
    const char* name;
    bool locked;   // a live process holds it (shared, as writers do)
    bool old;      // made long ago
    bool removed;  // the clean-up takes it
  };
  const Case cases[] = {
      {"4294966000", false, false, true},     {"4294966001", true, false, false},
      {"4294966002.new", false, true, true},  {"4294966003.new", false, false, false},
      {"4294966004.new", true, true, false},
  };
  const std::string folder = std::filesystem::path(WindowSurfacePath(1)).parent_path();
  std::vector<int> held;
  for (const Case& c : cases) {
    const std::string path = folder + "/" + c.name;
    ASSERT_TRUE(pomly_test::WriteFileBytes(path, "left"));
    if (c.old) std::filesystem::last_write_time(path, file_time_type::clock::now() - std::chrono::minutes(5));
    if (c.locked) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_SH | LOCK_NB), 0);
      held.push_back(fd);
    }
  }
  ASSERT_TRUE(PresentColour(0xFF000001u, 8, 8));  // this process's own surface, held while the window lives
  EXPECT_EQ(RemoveDeadSurfaces(), 2u);
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(folder + "/" + c.name), !c.removed) << c.name;
    std::filesystem::remove(folder + "/" + c.name);
  }
  EXPECT_TRUE(std::filesystem::exists(WindowSurfacePath(m_window)));
  for (int fd : held) close(fd);
}

// Surfaces made one after another while clean-ups run all the time beside them (as an engine that starts beside a
// live one does): none fails, because a clean-up never locks a temporary a writer is building.
TEST_F(SurfaceTest, CleanUpsBesideAWriterCostItNoSurface) {
  std::atomic<bool> writing{true};
  std::thread cleaner([&] {
    while (writing.load()) RemoveDeadSurfaces();
  });
  int failed = 0;
  constexpr int kSurfaces = 3000;
  for (int i = 0; i < kSurfaces; ++i) {
    const HWND window = CreateWindowEx(0, "SurfaceTestClass", "s", 0, 0, 0, 4, 4, 0);
    ASSERT_NE(window, 0u);
    const uint32_t pixel = 0xFF000000u | static_cast<uint32_t>(i);
    failed += PresentWindowSurface(window, &pixel, 1, 1, 4) ? 0 : 1;
    DestroyWindow(window);
  }
  writing.store(false);
  cleaner.join();
  EXPECT_EQ(failed, 0) << "of " << kSurfaces << " surfaces";
}

}  // namespace
