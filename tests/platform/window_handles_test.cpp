// Session-unique window handles and registered message numbers, seen from this process and a second one.
#include "platform/window_handles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/gcc_false_positive.h"
#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/session_file.h"
#include "tests/platform/env_guard.h"
#include "tests/platform/helper_program.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint64_t> ReadNumbers(const std::string& path) {
  std::vector<uint64_t> numbers;
  std::ifstream in(path);
  uint64_t value;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

TEST(WindowHandles, SecondProcessesReserveDisjointHandlesAlongsideThisOne) {
  pomly_test::TempDir out;
  constexpr int kEach = 300;  // several blocks per process
  std::vector<platform::ProcessId> children(2);
  // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
  // temporary string (GCC bug 105329); the two never overlap.
  POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
  const auto file = [&out](size_t i) { return out.File("h" + std::to_string(i)); };
  POMLY_GCC_FALSE_POSITIVE_END
  for (size_t i = 0; i < children.size(); ++i) {
    ASSERT_TRUE(platform::SpawnProcess(pomly_test::HelperProgram(),
                                       {"handles", file(i), std::to_string(kEach)},
                                       &children[i]));
  }
  std::vector<uint64_t> all;
  for (int i = 0; i < kEach; ++i) all.push_back(platform::AllocateWindowHandle());
  for (uint64_t handle : all) EXPECT_TRUE(platform::IsHandleOfThisProcess(static_cast<platform::HWND>(handle)));
  for (size_t i = 0; i < children.size(); ++i) {
    int code = -1;
    ASSERT_EQ(platform::WaitProcess(children[i], 10000, &code), platform::WaitResult::Exited);
    ASSERT_EQ(code, 0);
    std::vector<uint64_t> theirs = ReadNumbers(file(i));
    ASSERT_EQ(theirs.size(), static_cast<size_t>(kEach));
    for (uint64_t handle : theirs) EXPECT_FALSE(platform::IsHandleOfThisProcess(static_cast<platform::HWND>(handle)));
    all.insert(all.end(), theirs.begin(), theirs.end());
  }
  std::set<uint64_t> distinct(all.begin(), all.end());
  EXPECT_EQ(distinct.size(), all.size());
  EXPECT_GE(*distinct.begin(), 2u);  // 0 and 1 are never given
  EXPECT_LE(*distinct.rbegin(), 0xFFFFFFFFu);
}

TEST(WindowHandles, ALaterProcessNeverGetsAHandleAnEarlierOneHad) {
  pomly_test::TempDir out;
  ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("first"), "5"}), 0);
  ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("second"), "5"}), 0);
  std::vector<uint64_t> first = ReadNumbers(out.File("first"));
  std::vector<uint64_t> second = ReadNumbers(out.File("second"));
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_LT(*std::max_element(first.begin(), first.end()), *std::min_element(second.begin(), second.end()));
}

TEST(WindowHandles, ACounterSetBackElsewhereNeverMakesThisProcessRepeatAHandle) {
  std::set<platform::HWND> seen;
  const auto take = [&seen](uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const platform::HWND handle = platform::AllocateWindowHandle();
      ASSERT_NE(handle, 0u);
      EXPECT_TRUE(seen.insert(handle).second) << "handle " << handle << " given twice";
      EXPECT_TRUE(platform::IsHandleOfThisProcess(handle));
    }
  };
  take(1);
  const platform::HWND first = *seen.begin();
  ASSERT_TRUE(pomly_test::WriteFileBytes(platform::RuntimeFilePath("window_handles"), std::to_string(first) + "\n"));
  take(2 * platform::kWindowHandleBlock);  // beyond the block in hand: the counter is read again
  // The counter is moved on past what this process holds, for the processes that read it next.
  const std::string counter = pomly_test::ReadFileBytes(platform::RuntimeFilePath("window_handles"));
  EXPECT_GT(std::stoull(counter), uint64_t{*seen.rbegin()});
}

TEST(WindowHandles, ADamagedCounterGivesNoHandleRatherThanStartingOver) {
  pomly_test::TempDir root;
  pomly_test::TempDir out;
  std::filesystem::create_directories(root.Path() + "/run");
  ASSERT_TRUE(pomly_test::WriteFileBytes(root.Path() + "/run/window_handles", "12x4\n"));
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", root.Path());
  ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("h"), "2"}), 0);
  EXPECT_EQ(ReadNumbers(out.File("h")), (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(pomly_test::ReadFileBytes(root.Path() + "/run/window_handles"), "12x4\n");
}

TEST(WindowHandles, AnExhaustedCounterGivesNoHandle) {
  pomly_test::TempDir root;
  pomly_test::TempDir out;
  std::filesystem::create_directories(root.Path() + "/run");
  ASSERT_TRUE(pomly_test::WriteFileBytes(root.Path() + "/run/window_handles", "4294967290\n"));
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", root.Path());
  ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("h"), "1"}), 0);
  EXPECT_EQ(ReadNumbers(out.File("h")), (std::vector<uint64_t>{0}));
}

TEST(RegisteredMessages, SameNameSameNumberInEveryProcessOfTheSession) {
  platform::UINT taskbar = platform::RegisterWindowMessage("TaskbarCreated");
  platform::UINT other = platform::RegisterWindowMessage("PomlyTestMessage");
  EXPECT_GE(taskbar, platform::kFirstRegisteredMessage);
  EXPECT_LE(taskbar, platform::kLastRegisteredMessage);
  EXPECT_NE(taskbar, other);
  EXPECT_EQ(platform::RegisterWindowMessage("taskbarcreated"), taskbar);

  pomly_test::TempDir out;
  ASSERT_EQ(pomly_test::RunHelper({"messages", out.File("m"), "PomlyTestMessage", "TASKBARCREATED", "OnlyThere"}), 0);
  std::vector<uint64_t> theirs = ReadNumbers(out.File("m"));
  ASSERT_EQ(theirs.size(), 3u);
  EXPECT_EQ(theirs[0], other);
  EXPECT_EQ(theirs[1], taskbar);
  // A name the other process registered first has its number here too.
  EXPECT_EQ(platform::RegisterWindowMessage("OnlyThere"), theirs[2]);
}

TEST(RegisteredMessages, NamesThatCannotBeListedAreRefused) {
  for (const std::string& name : {std::string(), std::string("two\nlines"), std::string(256, 'x')}) {
    EXPECT_EQ(platform::RegisterWindowMessage(name), 0u) << name.size();
  }
  EXPECT_NE(platform::RegisterWindowMessage(std::string(255, 'x')), 0u);
}

}  // namespace
