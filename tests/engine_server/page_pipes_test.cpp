// The engine program's pipes kept apart by window and number: a page's pipe whose id is the engine's pipe 0, and
// two pages' pipes with one id, hold nothing of anyone else's.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crc32.h"
#include "core/text_convert.h"
#include "interfaces/engine_server.h"
#include "tests/engine_server/client_window.h"
#include "tests/engine_server/engine_binding.h"
#include "tests/engine_server/engine_driver.h"
#include "tests/engine_server/engine_program.h"
#include "tests/engine_server/server_test_env.h"
#include "tests/support/pipe_ids.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace server_test;

class PagePipes : public server_test::OneEngineTest {
 protected:
  void SetUp() override { StartEngine("detect_leaks=0"); }
  void TearDown() override { EndEngine(); }
};

// A page holds its pipe whose id is 0 (and its pipe 1) with a wait of ten minutes and an import behind each. A
// second page of this process imports on its pipe whose id is that of the first page's pipe 1, and a page of
// another process imports too: both imports run (each ends in an error event, as the files are no scenes), while
// the held ones wait for their own pipes.
TEST_F(PagePipes, APipeWhoseIdIsZeroAndPipesWithOneIdHoldNoOtherPage) {
  pomly_test::TempDir folder;
  for (const char* name : {"held-zero.txt", "held-one.txt", "twin.txt", "other.txt"}) {
    ASSERT_TRUE(pomly_test::WriteFileBytes(folder.File(name), "not a scene"));
  }
  const auto url = [&](const char* name) { return Text(u"file://" + Utf8ToWide(folder.File(name))); };

  ClientWindow first;
  ASSERT_EQ(m_engine->RegisterWindow(first.Handle(), 160, 90, 0), platform::S_OK);
  const std::optional<uint32_t> zero = pomly_test::PipeNumberWithId(first.Handle(), 0);
  ASSERT_TRUE(zero.has_value());
  uint32_t external = 0;
  ASSERT_EQ(m_engine->WaitBySecond(first.Handle(), *zero, 600.0f), platform::S_OK);
  ASSERT_EQ(m_engine->Import(first.Handle(), *zero, 1, url("held-zero.txt"), &external), platform::S_OK);
  ASSERT_EQ(m_engine->WaitBySecond(first.Handle(), 1, 600.0f), platform::S_OK);
  ASSERT_EQ(m_engine->Import(first.Handle(), 1, 1, url("held-one.txt"), &external), platform::S_OK);

  IJEXEngineServer* second = BindEngine();
  ASSERT_NE(second, nullptr);
  ClientWindow secondWindow;
  ASSERT_EQ(second->RegisterWindow(secondWindow.Handle(), 160, 90, 0), platform::S_OK);
  const std::optional<uint32_t> twin =
      pomly_test::PipeNumberWithId(secondWindow.Handle(), MakePipeId(first.Handle(), 1));
  ASSERT_TRUE(twin.has_value());
  std::printf("figure: pipe %u of window 0x%X has id 0; pipe %u of window 0x%X has the id of its pipe 1\n", *zero,
              first.Handle(), *twin, secondWindow.Handle());
  ASSERT_EQ(second->Import(secondWindow.Handle(), *twin, 1, url("twin.txt"), &external), platform::S_OK);
  EXPECT_TRUE(WaitUntil([&] { return secondWindow.Received(WM_ENGINE_ERROR) >= 1; }, std::chrono::seconds(60)))
      << "the second page's import ran";

  Driver other({"Register 200 120", "Import 1 1 " + folder.File("other.txt").insert(0, "file://")});
  EXPECT_EQ(other.Results(2), (std::vector<std::string>{"Register 0x00000000", "Import 0x00000000"}));
  EXPECT_TRUE(WaitUntil([&] { return other.Received("WM_ENGINE_ERROR") >= 1; }, std::chrono::seconds(60)))
      << "another process's import ran";
  EXPECT_EQ(secondWindow.Received(WM_ENGINE_ERROR), 1u) << "another page's failed import is its own";
  other.Quit();

  EXPECT_EQ(second->UnregisterWindow(secondWindow.Handle()), platform::S_OK);
  second->Release();
  EXPECT_EQ(m_engine->UnregisterWindow(first.Handle()), platform::S_OK);
}

}  // namespace
