// The class socket and its lock are made in the runtime folder that was checked, never in one put at its path
// between the check and the making.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/com/class_objects.h"
#include "platform/com/unix_socket.h"
#include "platform/runtime_folder.h"
#include "tests/com/com_test_env.h"
#include "tests/platform/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

constexpr uid_t kOtherUser = 65534;  // "nobody"

TEST(RuntimeFolderSwap, NoSocketOrLockIsMadeInAFolderPutInPlaceAfterTheCheck) {
  pomly_test::TempDir root;
  pomly_test::EnvGuard env;
  env.Set("POMLY_SYSROOT", root.Path());
  const std::string runtime = root.File("run");
  const std::string com = ComRuntimeFolder();
  struct Swap {
    const char* what;
    std::string at;  // the folder swapped
    bool otherUser;  // a real folder of another user instead of a link
  };
  for (const Swap& swap : {Swap{"the class folder for a link", com, false},
                           Swap{"the runtime folder for a link", runtime, false},
                           Swap{"the class folder for another user's", com, true}}) {
    SCOPED_TRACE(swap.what);
    if (swap.otherUser && geteuid() != 0) continue;  // needs to act as a second user id
    ASSERT_FALSE(PrivateRuntimeFolder(kComFolderName).empty());  // the check
    pomly_test::TempDir elsewhere;
    const std::string target = swap.otherUser ? swap.at : elsewhere.Path();
    if (swap.at == runtime) std::filesystem::create_directory(elsewhere.File(kComFolderName));
    std::filesystem::rename(swap.at, swap.at + ".checked");
    if (swap.otherUser) {
      ASSERT_EQ(mkdir(swap.at.c_str(), 0755), 0);
      ASSERT_EQ(chown(swap.at.c_str(), kOtherUser, kOtherUser), 0);
    } else {
      std::filesystem::create_directory_symlink(elsewhere.Path(), swap.at);
    }
    const std::string socket = ClassSocketPath(CLSID_JEXEngineServer);
    EXPECT_LT(com_socket::Listen(socket), 0);
    bool busy = false;
    EXPECT_LT(com_socket::LockFile(socket + ".lock", busy), 0);
    EXPECT_FALSE(busy);
    for (const std::string& folder : {target, elsewhere.Path()}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_TRUE(entry.is_directory()) << entry.path() << " was made";
      }
    }
    std::filesystem::remove(swap.at);
    std::filesystem::rename(swap.at + ".checked", swap.at);
    // In the folder as checked, both are made.
    const int listener = com_socket::Listen(socket);
    EXPECT_GE(listener, 0);
    const int lock = com_socket::LockFile(socket + ".lock", busy);
    EXPECT_GE(lock, 0);
    com_socket::Close(listener);
    com_socket::Close(lock);
    com_socket::RemoveFile(socket);
  }
}

}  // namespace
