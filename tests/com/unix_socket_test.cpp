// Unix-domain sockets at paths of any length (a machine root deep in a build folder still serves and connects),
// and the console socket only in a folder nobody else controls.
#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/com/unix_socket.h"
#include "platform/console_socket.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

// A folder under the test's own whose path, with a socket name, is at least length bytes long.
std::string DeepFolder(const pomly_test::TempDir& root, size_t length) {
  // Each round adds 25 bytes, a slash and 24 letters, and the loop stops once 16 or fewer bytes
  // are left to reach length. With a 20-byte root and length 108 the folder grows 20, 45, 70, 95
  // and stops, as 95 + 16 is not below 108.
  std::string folder = root.Path();
  while (folder.size() + 16 < length) folder += "/" + std::string(24, 'd');
  EXPECT_TRUE(CreateDirectories(folder, 0700));
  return folder;
}

TEST(UnixSocket, ListensAndConnectsAtShortBoundaryAndLongPaths) {
  pomly_test::TempDir root;
  // On Linux sun_path holds 108 bytes, so 107 characters still fit with their terminating zero,
  // while 108 fill the field and 300 cannot fit at all.
  for (size_t length : {40u, 107u, 108u, 300u}) {
    SCOPED_TRACE(length);
    std::string path = DeepFolder(root, length) + "/";
    // The socket's name pads the path to exactly length. If the folder alone already reaches it, a
    // one-letter name is used and the path comes out longer.
    path += std::string(length > path.size() ? length - path.size() : 1, 's');
    const int listener = com_socket::Listen(path);
    ASSERT_GE(listener, 0);
    EXPECT_TRUE(FileExists(path)) << "the socket file stands at the path given";
    int client = -1;
    ASSERT_EQ(com_socket::Connect(path, client), com_socket::ConnectResult::Connected);
    const int served = com_socket::Accept(listener);
    ASSERT_GE(served, 0);
    EXPECT_TRUE(com_socket::PeerIsSameUser(served));
    const uint8_t byte = 42;
    ASSERT_TRUE(com_socket::SendAll(client, &byte, 1));
    uint8_t got = 0;
    EXPECT_EQ(com_socket::Receive(served, &got, 1), 1);
    EXPECT_EQ(got, 42);
    for (int fd : {client, served, listener}) com_socket::Close(fd);
    // Closing a Unix socket leaves its file in the folder, so the file is removed separately
    // before the path is tried again.
    com_socket::RemoveFile(path);
    EXPECT_EQ(com_socket::Connect(path, client), com_socket::ConnectResult::NobodyListening);
  }
}

TEST(UnixSocket, AFolderThatIsNotThereIsRefused) {
  pomly_test::TempDir root;
  // The parent folder is missing once on a short path and once on a long one.
  for (const std::string& path : {root.File("missing/socket"), DeepFolder(root, 200) + "/missing/socket"}) {
    EXPECT_LT(com_socket::Listen(path), 0) << path;
    int client = -1;
    EXPECT_NE(com_socket::Connect(path, client), com_socket::ConnectResult::Connected) << path;
  }
}

TEST(UnixSocket, TheConsoleListensAtALongPath) {
  pomly_test::TempDir root;
  const std::string path = DeepFolder(root, 200) + "/console";
  ConsoleEndpoint console;
  ASSERT_TRUE(console.Open(path, "hello"));
  int client = -1;
  ASSERT_EQ(com_socket::Connect(path, client), com_socket::ConnectResult::Connected);
  com_socket::Close(client);
  console.Shutdown();
  console.Release();
}

TEST(UnixSocket, TheConsoleRefusesAFolderAnotherUserMayWriteToOrOwns) {
  pomly_test::TempDir root;
  const std::string open = root.File("open");
  ASSERT_TRUE(CreateDirectories(open, 0700));
  // The umask does not apply to chmod, so the folder really ends up writable by everyone.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  std::vector<std::string> folders{open};
  // Giving a folder to another user takes root, so other users run only the writable-folder case.
  if (geteuid() == 0) {
    const std::string foreign = root.File("foreign");
    ASSERT_TRUE(CreateDirectories(foreign, 0700));
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    folders.push_back(foreign);
  }
  for (const std::string& folder : folders) {
    ConsoleEndpoint console;
    EXPECT_FALSE(console.Open(folder + "/console", "hello")) << folder;
    // A refused Open must also leave no socket file behind.
    EXPECT_FALSE(FileExists(folder + "/console")) << folder;
  }
}

}  // namespace
