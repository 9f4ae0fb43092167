// Processes: starting by argument vector, what a child inherits, bounded waits, listing and scoped termination.
#include "platform/process.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/serving_program.h"
#include "tests/platform/env_guard.h"
#include "tests/platform/helper_program.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::ProcessId;
using platform::WaitResult;

TEST(Process, ExitCodesComeBackAndOnlyAbsolutePathsStart) {
  EXPECT_EQ(pomly_test::RunHelper({"exit", "7"}), 7);
  EXPECT_EQ(pomly_test::RunHelper({"exit", "0"}), 0);
  ProcessId pid = 0;
  EXPECT_FALSE(platform::SpawnProcess("pomly_platform_helper", {"exit", "0"}, &pid));
  EXPECT_FALSE(platform::SpawnProcess("", {}, &pid));
  EXPECT_FALSE(platform::SpawnProcess("/nonexistent/program", {}, &pid));
  EXPECT_EQ(platform::WaitProcess(platform::CurrentProcessId(), 0, nullptr), WaitResult::Failed);
}

TEST(Process, TheWaitIsBoundedAndAKilledChildReportsItsSignal) {
  pomly_test::TempDir out;
  ProcessId pid = 0;
  ASSERT_TRUE(platform::SpawnProcess(pomly_test::HelperProgram(), {"serve", "-", out.File("ready")}, &pid));
  int code = -1;
  EXPECT_EQ(platform::WaitProcess(pid, 50, &code), WaitResult::TimedOut);
  ASSERT_TRUE(platform::KillProcess(pid));
  ASSERT_EQ(platform::WaitProcess(pid, 10000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 128 + 9);
  EXPECT_EQ(platform::WaitProcess(pid, 0, &code), WaitResult::Failed);  // reaped already
}

TEST(Process, AChildHoldsOnlyNullInputAndOutputAndOurErrorInItsOwnSession) {
  pomly_test::TempDir out;
  // A file of ours stays open across the start; the child must not hold it.
  platform::UniqueFile held(platform::FileOpen(out.File("held"), platform::OpenMode::CreateWrite));
  ASSERT_TRUE(held.IsOpen());
  ASSERT_EQ(pomly_test::RunHelper({"descriptors", out.File("fds")}), 0);
  std::map<int, std::string> descriptors;
  std::ifstream in(out.File("fds"));
  int fd;
  std::string target;
  while (in >> fd >> target) descriptors[fd] = target;
  EXPECT_EQ(descriptors[0], "/dev/null");
  EXPECT_EQ(descriptors[1], "/dev/null");
  EXPECT_EQ(descriptors[2], std::filesystem::read_symlink("/proc/self/fd/2").string());
  for (const auto& [number, name] : descriptors) {
    if (number <= 2) continue;
    EXPECT_EQ(name.rfind("/proc/", 0), 0u) << number << " " << name;  // only its own listing of /proc
  }

  ProcessId pid = 0;
  ASSERT_TRUE(platform::SpawnProcess(pomly_test::HelperProgram(), {"serve", "-", out.File("ready")}, &pid));
  while (!std::filesystem::exists(out.File("ready"))) platform::SleepMs(5);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  std::vector<std::string> fields;
  while (stat >> field) fields.push_back(field);
  ASSERT_GT(fields.size(), 5u);
  EXPECT_EQ(fields[5], std::to_string(pid));  // session id: a session of its own

  bool listed = false;
  for (const platform::ProcessEntry& entry : platform::ListUserProcesses()) {
    if (entry.pid == pid) {
      listed = true;
      EXPECT_EQ(entry.executable, pomly_test::HelperProgram());
    }
  }
  EXPECT_TRUE(listed);
  EXPECT_EQ(platform::ProcessExecutable(pid), pomly_test::HelperProgram());
  platform::KillProcess(pid);
  int code = 0;
  platform::WaitProcess(pid, 10000, &code);
}

// Starts a copy of the helper program at path, serving (registered as program unless it is "-") under the
// machine root, and waits until it is ready.
ProcessId StartServer(const std::string& path, const std::string& program, const std::string& root,
                      const std::string& ready) {
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", root);
  ProcessId pid = 0;
  if (!platform::SpawnProcess(path, {"serve", program, ready}, &pid)) return 0;
  for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) platform::SleepMs(5);
  return std::filesystem::exists(ready) ? pid : 0;
}

bool Alive(ProcessId pid) {
  int code = 0;
  return platform::WaitProcess(pid, 0, &code) == WaitResult::TimedOut;
}

TEST(ServingProgram, TerminationReachesOnlyRegisteredInstancesOfItsOwnRoot) {
  pomly_test::TempDir rootA;
  pomly_test::TempDir rootB;
  pomly_test::TempDir programs;
  pomly_test::TempDir out;
  // The engine-shaped program and an unrelated one of the same file name, in different folders.
  std::filesystem::create_directories(programs.File("engine"));
  std::filesystem::create_directories(programs.File("other"));
  std::string engine = programs.File("engine/Pomly");
  std::string unrelated = programs.File("other/Pomly");
  std::filesystem::copy_file(pomly_test::HelperProgram(), engine);
  std::filesystem::copy_file(pomly_test::HelperProgram(), unrelated);

  ProcessId engineA = StartServer(engine, "Pomly", rootA.Path(), out.File("a"));
  ProcessId bystander = StartServer(unrelated, "-", rootA.Path(), out.File("c"));
  // Registered under the name while its program file has another name: not an instance of the program.
  ProcessId impostor = StartServer(pomly_test::HelperProgram(), "Pomly", rootA.Path(), out.File("d"));
  ASSERT_NE(engineA, 0);
  ASSERT_NE(bystander, 0);
  ASSERT_NE(impostor, 0);

  {
    pomly_test::EnvGuard env;
    env.Set("POMLY_SYSROOT", rootB.Path());
    EXPECT_EQ(platform::TerminateServingPrograms("Pomly", 2000), 0);
  }
  EXPECT_TRUE(Alive(engineA));
  EXPECT_TRUE(Alive(bystander));

  {
    pomly_test::EnvGuard env;
    env.Set("POMLY_SYSROOT", rootA.Path());
    EXPECT_EQ(platform::TerminateServingPrograms("Pomly", 2000), 1);
  }
  int code = 0;
  EXPECT_EQ(platform::WaitProcess(engineA, 5000, &code), WaitResult::Exited);
  EXPECT_EQ(code, 128 + 15);  // ended by SIGTERM within the grace time
  EXPECT_TRUE(Alive(bystander));
  EXPECT_TRUE(Alive(impostor));
  for (ProcessId pid : {bystander, impostor}) {
    platform::KillProcess(pid);
    platform::WaitProcess(pid, 10000, &code);
  }
  // The engine's registration is left by a dead process now; the next termination clears it away.
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", rootA.Path());
  EXPECT_EQ(platform::TerminateServingPrograms("Pomly", 100), 0);
  EXPECT_TRUE(std::filesystem::is_empty(rootA.Path() + "/run/serving"));
}

TEST(ServingProgram, TheCallerIsNeverEndedAndNamesMustBeBare) {
  pomly_test::TempDir root;
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", root.Path());
  platform::ServingRegistration registration;
  std::string ownName = std::filesystem::path(platform::ProcessExecutable(platform::CurrentProcessId())).filename();
  ASSERT_TRUE(registration.Register(ownName));
  EXPECT_FALSE(registration.Register(ownName));  // once
  EXPECT_EQ(platform::TerminateServingPrograms(ownName, 100), 0);
  platform::ServingRegistration bad;
  EXPECT_FALSE(bad.Register("../Pomly"));
  EXPECT_FALSE(bad.Register(""));
  EXPECT_EQ(platform::TerminateServingPrograms("../run", 100), 0);
}

}  // namespace
