// Session-unique window handles and registered message numbers, seen from this process and a second one.
#include "platform/window_handles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/gcc_false_positive.h"
#include "platform/clock.h"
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

// A second process that lives until the test ends, with a ledger the test writes for it.
class LiveProcess {
 public:
  explicit LiveProcess(const pomly_test::TempDir& out) : m_ready(out.File("ready" + std::to_string(++s_count))) {
    EXPECT_TRUE(platform::SpawnProcess(pomly_test::HelperProgram(), {"serve", "-", m_ready}, &m_pid));
    for (int i = 0; i < 1000 && !std::filesystem::exists(m_ready); ++i) platform::SleepMs(10);
  }
  ~LiveProcess() {
    platform::KillProcess(m_pid);
    platform::WaitProcess(m_pid, 10000, nullptr);
  }
  platform::ProcessId Pid() const { return m_pid; }
  // The name of its ledger (start is its start time unless told).
  std::string LedgerName(int64_t startShift = 0) const {
    return std::to_string(m_pid) + "." + std::to_string(StartTime(m_pid) + startShift);
  }
  bool WriteLedger(const std::string& text, int64_t startShift = 0) const {
    return pomly_test::WriteFileBytes(OwnersFolder() + "/" + LedgerName(startShift), text);
  }

  static std::string OwnersFolder() { return platform::RuntimeFilePath(platform::kWindowOwnersFolder); }
  static uint64_t StartTime(int64_t pid) {
    const std::string stat = pomly_test::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) fields >> field;
    return std::stoull(field);
  }

 private:
  static inline int s_count = 0;
  std::string m_ready;
  platform::ProcessId m_pid = 0;
};

uint64_t Block(uint64_t index) { return 2 + index * platform::kWindowHandleBlock; }

// A machine root of the test's own, with the folder of the owners' ledgers made, and a folder for the helpers' output.
struct OwnersRoot {
  OwnersRoot() {
    std::filesystem::create_directories(root.Path() + "/run/" + platform::kWindowOwnersFolder);
    env.Set("POMLY_SYSROOT", root.Path());
  }
  pomly_test::TempDir root;
  pomly_test::TempDir out;
  pomly_test::EnvGuard env;
};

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

TEST(WindowHandles, LedgersTooLargeOrDamagedOrOfEndedProcessesCostOnlyWhatIsWrongInThem) {
  pomly_test::TempDir out;
  const platform::HWND mine = platform::AllocateWindowHandle();
  ASSERT_NE(mine, 0u);
  LiveProcess other(out), greedy(out);
  // A damaged line in the middle of a live process's ledger, and one far past a single read in another's.
  std::string large;
  while (large.size() < (3u << 20)) large += std::to_string(Block(5000 + large.size() % 977)) + " junk\n";
  ASSERT_TRUE(greedy.WriteLedger(large + std::to_string(Block(70)) + "\n"));
  ASSERT_TRUE(other.WriteLedger(std::to_string(Block(60)) + "\n6x2\n\n" + std::to_string(Block(61) + 1) + "\n" +
                                std::to_string(Block(62)) + "\n-4\n" + std::to_string(Block(63)) + "\n"));
  // Claims of ended processes: a reused process id with another start time, and an id no process has.
  ASSERT_TRUE(other.WriteLedger(std::to_string(Block(80)) + "\n", 7));
  const std::string ended = LiveProcess::OwnersFolder() + "/999999999.5";
  ASSERT_TRUE(pomly_test::WriteFileBytes(ended, std::to_string(Block(81)) + "\n"));

  EXPECT_EQ(platform::WindowHandleOwner(mine), static_cast<int32_t>(getpid()));
  for (uint64_t block : {60, 62, 63}) {
    EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(Block(block) + 5)), other.Pid()) << block;
  }
  for (uint64_t block : {61, 70, 80, 81}) {
    EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(Block(block))), 0) << block;
  }
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_FALSE(std::filesystem::exists(LiveProcess::OwnersFolder() + "/" + other.LedgerName(7)));
  // A fresh process still gets handles and is recorded for them.
  ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("h"), "1"}), 0);
  ASSERT_EQ(ReadNumbers(out.File("h")).size(), 1u);
  EXPECT_NE(ReadNumbers(out.File("h"))[0], 0u);
  // A block two live processes both record is neither's: a ledger cannot take another process's windows.
  ASSERT_TRUE(greedy.WriteLedger(std::to_string(Block(60)) + "\n"));
  EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(Block(60))), 0);
  EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(Block(62))), other.Pid());
}

TEST(WindowHandles, TheLedgerKeepsOnlyBlocksThatCanStillNameAWindow) {
  const int32_t self = static_cast<int32_t>(getpid());
  const platform::HWND kept = platform::AllocateWindowHandle();
  ASSERT_NE(kept, 0u);
  platform::HWND last = kept;
  platform::HWND dropped = 0;
  // Twenty blocks' worth of windows made and gone again, but the first.
  for (uint32_t i = 0; i < 20 * platform::kWindowHandleBlock; ++i) {
    last = platform::AllocateWindowHandle();
    ASSERT_NE(last, 0u);
    if (i == 5 * platform::kWindowHandleBlock) dropped = last;
    platform::ReleaseWindowHandle(last);
  }
  std::string name = std::to_string(self) + "." + std::to_string(LiveProcess::StartTime(self));
  const std::vector<uint64_t> ledger = ReadNumbers(LiveProcess::OwnersFolder() + "/" + name);
  EXPECT_LE(ledger.size(), 2u);
  EXPECT_EQ(platform::WindowHandleOwner(kept), self);
  EXPECT_EQ(platform::WindowHandleOwner(last), self);
  EXPECT_EQ(platform::WindowHandleOwner(dropped), 0);
  EXPECT_TRUE(platform::IsHandleOfThisProcess(dropped));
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

TEST(WindowHandles, ADamagedCounterStartsAgainPastEveryBlockALiveProcessRecords) {
  OwnersRoot setup;
  const pomly_test::TempDir& root = setup.root;
  const pomly_test::TempDir& out = setup.out;
  LiveProcess other(out);
  const uint64_t theirs = 2 + 900 * uint64_t{platform::kWindowHandleBlock};
  ASSERT_TRUE(other.WriteLedger(std::to_string(theirs) + "\n"));
  for (const std::string counter : {"12x4\n", "", "99999999999\n"}) {
    SCOPED_TRACE(counter);
    ASSERT_TRUE(pomly_test::WriteFileBytes(root.Path() + "/run/window_handles", counter));
    ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("h"), "2"}), 0);
    const std::vector<uint64_t> given = ReadNumbers(out.File("h"));
    ASSERT_EQ(given.size(), 2u);
    EXPECT_GE(given[0], theirs + platform::kWindowHandleBlock);
    EXPECT_EQ(given[1], given[0] + 1);
    EXPECT_EQ(std::stoull(pomly_test::ReadFileBytes(root.Path() + "/run/window_handles")),
              given[0] + platform::kWindowHandleBlock);
  }
}

// The last block that fits below the end of the 32-bit handle space.
constexpr uint64_t kTopBlock = 2 + (0xFFFFFFFFull - 65) / platform::kWindowHandleBlock * platform::kWindowHandleBlock;

// A claim of the top block by a live process, and a counter at the end of the space (set there or damaged):
// another process and this one still get handles, in blocks no live process records.
TEST(WindowHandles, NoClaimOrCounterLeavesAProcessWithoutHandles) {
  OwnersRoot setup;
  const pomly_test::TempDir& root = setup.root;
  const pomly_test::TempDir& out = setup.out;
  LiveProcess forger(out);
  ASSERT_TRUE(forger.WriteLedger(std::to_string(Block(0)) + "\n" + std::to_string(Block(1)) + "\n" +
                                 std::to_string(kTopBlock) + "\n"));
  const std::set<uint64_t> claimed{Block(0), Block(1), kTopBlock};
  const auto blockOf = [](uint64_t handle) { return handle - (handle - 2) % platform::kWindowHandleBlock; };
  for (const std::string& counter :
       std::vector<std::string>{"", "4294967296\n", std::to_string(kTopBlock) + "\n", "junk\n"}) {
    SCOPED_TRACE(counter);
    ASSERT_TRUE(pomly_test::WriteFileBytes(root.Path() + "/run/window_handles", counter));
    ASSERT_EQ(pomly_test::RunHelper({"handles", out.File("h"), "2"}), 0);
    const std::vector<uint64_t> given = ReadNumbers(out.File("h"));
    ASSERT_EQ(given.size(), 2u);
    for (uint64_t handle : given) {
      EXPECT_NE(handle, 0u);
      EXPECT_EQ(claimed.count(blockOf(handle)), 0u) << handle;
    }
    platform::AbandonHandleBlock();
    const platform::HWND mine = platform::AllocateWindowHandle();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(claimed.count(blockOf(mine)), 0u) << mine;
    EXPECT_EQ(platform::WindowHandleOwner(mine), static_cast<int32_t>(getpid()));
  }
  EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(kTopBlock + 3)), forger.Pid());
}

// A reader that cannot read a process's start time (out of descriptors) cannot tell whether it still runs: the
// ledger stays and its claims stand. A process the kernel no longer knows has ended all the same.
TEST(WindowHandles, AStartTimeThatCannotBeReadRemovesNoLedger) {
  OwnersRoot setup;
  const pomly_test::TempDir& out = setup.out;
  LiveProcess other(out);
  ASSERT_TRUE(other.WriteLedger(std::to_string(Block(60)) + "\n"));
  const std::string live = LiveProcess::OwnersFolder() + "/" + other.LedgerName();
  const std::string ended = LiveProcess::OwnersFolder() + "/999999999.5";
  ASSERT_TRUE(pomly_test::WriteFileBytes(ended, std::to_string(Block(61)) + "\n"));
  platform::FailStartTimeReads(1000);
  EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(Block(60) + 1)), other.Pid());
  platform::AbandonHandleBlock();
  const platform::HWND mine = platform::AllocateWindowHandle();
  platform::FailStartTimeReads(0);
  EXPECT_NE(mine, 0u);
  EXPECT_TRUE(mine < Block(60) || mine >= Block(61)) << mine;
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_FALSE(std::filesystem::exists(ended));
  // Once the time can be read again, the claims of a live process still stand.
  EXPECT_EQ(platform::WindowHandleOwner(static_cast<platform::HWND>(Block(60) + 1)), other.Pid());
  EXPECT_TRUE(std::filesystem::exists(live));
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
