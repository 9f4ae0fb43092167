// The runtime folder is used only when it is this user's alone: folders another user made (a second user id
// makes them here) or that others may write to are refused, and with them binding and serving the engine's
// class and the session files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/com/class_objects.h"
#include "platform/com/create_instance.h"
#include "platform/com/registration.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/session_file.h"
#include "tests/com/com_test_env.h"
#include "tests/platform/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

constexpr uid_t kOtherUser = 65534;  // "nobody"

// Runs step in a child process as the other user; true when it succeeded there.
bool AsOtherUser(const std::function<bool()>& step) {
  const pid_t child = fork();
  if (child == 0) {
    const bool ok = setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0 && step();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeFolder(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0;
}

bool MakeOthersFolder(const std::string& path) {
  return MakeFolder(path, 0700) && chown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

bool MakeLinkToOurs(const std::string& path) {
  return MakeFolder(path + ".real", 0700) && symlink((path + ".real").c_str(), path.c_str()) == 0;
}

TEST(RuntimeFolder, OnlyAFolderOfOursThatNobodyElseMayWriteToIsUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to act as a second user id";
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;
    bool used;
  };
  const Case cases[] = {
      {"missing (made 0700)", [](const std::string&) { return true; }, true},
      {"ours, 0700", [](const std::string& p) { return MakeFolder(p, 0700); }, true},
      {"ours, others may read", [](const std::string& p) { return MakeFolder(p, 0755); }, true},
      {"ours, anyone may write", [](const std::string& p) { return MakeFolder(p, 0777); }, false},
      {"ours, the group may write", [](const std::string& p) { return MakeFolder(p, 0770); }, false},
      {"another user's, 0700", MakeOthersFolder, false},
      {"a link to a folder of ours", MakeLinkToOurs, false},
      {"a file", [](const std::string& p) { return pomly_test::WriteFileBytes(p, ""); }, false},
  };
  for (const Case& c : cases) {
    pomly_test::TempDir base;
    const std::string path = base.File("run");
    ASSERT_TRUE(c.make(path)) << c.what;
    std::string error;
    EXPECT_EQ(MakePrivateFolder(path, &error), c.used) << c.what << ": " << error;
    if (!c.used) {
      EXPECT_FALSE(error.empty()) << c.what;
      continue;
    }
    struct stat info;
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid()) << c.what;
  }
}

// Another user made the runtime folder first, open to all, in a shared temporary folder: no client of ours binds
// (refused before starting a server, not after a wait), no server of ours serves there, no session file goes there.
TEST(RuntimeFolder, AFolderAnotherUserMadeFirstIsRefusedEverywhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to act as a second user id";
  pomly_test::TempDir shared;
  ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);  // like /tmp
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", shared.Path());
  const std::string runtime = shared.File("run");
  ASSERT_TRUE(AsOtherUser([&] { return MakeFolder(runtime, 0777); }));
  struct stat info;
  ASSERT_EQ(stat(runtime.c_str(), &info), 0);
  ASSERT_EQ(info.st_uid, kOtherUser);

  CoRegisterInterface(EngineServerInterface());
  ASSERT_TRUE(RegisterComClass(EngineServerRegistration(com_test::ToolPath("pomly_com_test_server"))));
  SetServerStartTimeoutMs(20000);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_JEXEngineServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IJEXEngineServer, &object),
            E_ACCESSDENIED);
  EXPECT_TRUE(TakeStartedServers().empty());  // refused before any server was started and waited for

  // The server program refuses to serve there.
  ProcessId server = 0;
  ASSERT_TRUE(SpawnProcess(com_test::ToolPath("pomly_com_test_server"), {"-Embedding"}, &server));
  int code = 0;
  ASSERT_EQ(WaitProcess(server, 20000, &code), WaitResult::Exited);
  EXPECT_NE(code, 0);
  EXPECT_TRUE(RuntimeFilePath("windows.counter").empty());
  EXPECT_TRUE(PrivateRuntimeFolder("surfaces").empty());
  EXPECT_FALSE(FileExists(ComRuntimeFolder()));
  EXPECT_FALSE(FileExists(runtime + "/surfaces"));
}

// In a folder of ours, a lock file someone else owns is not taken: the class is not served behind it.
TEST(RuntimeFolder, ALockFileAnotherUserOwnsIsNotHeld) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to act as a second user id";
  pomly_test::TempDir root;
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", root.Path());
  CoRegisterInterface(EngineServerInterface());
  ASSERT_TRUE(RegisterComClass(EngineServerRegistration(com_test::ToolPath("pomly_com_test_server"))));
  ASSERT_FALSE(PrivateRuntimeFolder(kComFolderName).empty());
  const std::string lock = ClassSocketPath(CLSID_JEXEngineServer) + ".lock";
  ASSERT_TRUE(pomly_test::WriteFileBytes(lock, ""));
  ASSERT_EQ(chown(lock.c_str(), kOtherUser, kOtherUser), 0);
  ProcessId server = 0;
  ASSERT_TRUE(SpawnProcess(com_test::ToolPath("pomly_com_test_server"), {"-Embedding"}, &server));
  int code = 0;
  ASSERT_EQ(WaitProcess(server, 20000, &code), WaitResult::Exited);
  EXPECT_NE(code, 0);
  EXPECT_FALSE(FileExists(ClassSocketPath(CLSID_JEXEngineServer)));
}

}  // namespace
