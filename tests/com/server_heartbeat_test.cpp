// A local server's heartbeat: what a client that got no answer in time reads of it. Only a fresh record, of a live
// process that holds the class's lock (and took the client's connection, when one was taken), shows the server
// alive; anything else, a link in its place included, does not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/clock.h"
#include "platform/com/class_objects.h"
#include "platform/com/server_heartbeat.h"
#include "platform/com/unix_socket.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

// A class of this test's own, so no server of another test is judged.
const CLSID kClass = {0x6d1c2a57, 0x0b3e, 0x4f6a, {0x9e, 0x21, 0x44, 0x7d, 0x13, 0x5a, 0xc8, 0x90}};

std::string FolderFile(const std::string& name) { return PrivateRuntimeFolder(kComFolderName) + "/" + name; }
std::string HeartbeatFile() { return FolderFile(ClassHeartbeatName(kClass)); }

// A process id that has ended and been reaped.
ProcessId EndedProcess() {
  ProcessId pid = 0;
  if (!SpawnProcess("/bin/true", {}, &pid)) return 0;
  int code = 0;
  WaitProcess(pid, 10000, &code);
  return pid;
}

TEST(ServerHeartbeat, OnlyAFreshRecordOfTheLiveLockHolderShowsTheServerAlive) {
  ASSERT_FALSE(PrivateRuntimeFolder(kComFolderName).empty());
  const int32_t self = static_cast<int32_t>(CurrentProcessId());
  const ProcessId ended = EndedProcess();
  ASSERT_NE(ended, 0);
  // This process serves the class, as far as the lock says.
  bool busy = false;
  const int lock = com_socket::LockFile(FolderFile(GuidToString(kClass) + ".lock"), busy);
  ASSERT_GE(lock, 0);
  pomly_test::TempDir elsewhere;

  const auto record = [](int32_t pid, int64_t ageMs) {
    return FormatHeartbeat({pid, MonotonicMilliseconds() - static_cast<uint64_t>(ageMs)});
  };
  struct Case {
    const char* name;
    std::string text;      // what the file holds; empty: no file
    bool link = false;     // the file is a link to a file holding the text
    int32_t listener = 0;  // the process that took the client's connection
    HeartbeatVerdict verdict;
  };
  const Case cases[] = {
      {"fresh, of the live lock holder", record(self, 100), false, 0, HeartbeatVerdict::Alive},
      {"fresh, of the process that took the connection", record(self, 100), false, self, HeartbeatVerdict::Alive},
      {"stale", record(self, 6000), false, 0, HeartbeatVerdict::Stale},
      {"dated ahead of the clock", record(self, -60000), false, 0, HeartbeatVerdict::Stale},
      {"its writer has ended", record(ended, 100), false, 0, HeartbeatVerdict::ProcessGone},
      {"another process took the connection", record(self, 100), false, self + 1, HeartbeatVerdict::NotTheServer},
      {"missing", "", false, 0, HeartbeatVerdict::Missing},
      {"damaged", "12a 77\n", false, 0, HeartbeatVerdict::Damaged},
      {"too long", record(self, 100) + std::string(40, ' '), false, 0, HeartbeatVerdict::Damaged},
      {"a link to a fresh record", record(self, 100), true, 0, HeartbeatVerdict::Damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(HeartbeatFile().c_str());
    if (c.link) {
      ASSERT_TRUE(pomly_test::WriteFileBytes(elsewhere.File("alive"), c.text));
      ASSERT_EQ(symlink(elsewhere.File("alive").c_str(), HeartbeatFile().c_str()), 0);
    } else if (!c.text.empty()) {
      ASSERT_TRUE(pomly_test::WriteFileBytes(HeartbeatFile(), c.text));
    }
    EXPECT_EQ(HeartbeatVerdictName(ReadClassHeartbeat(kClass, kHeartbeatFreshMs, c.listener)),
              std::string(HeartbeatVerdictName(c.verdict)));
  }

  // What the server writes is read back as alive while it holds the lock, and says nothing once it let it go.
  // A FIFO at the name it writes under first, or a folder, empty or not, there or in the heartbeat's place, is
  // replaced, never waited on (the writer is the thread that answers calls).
  unlink(HeartbeatFile().c_str());
  ASSERT_EQ(mkfifo((HeartbeatFile() + ".new").c_str(), 0600), 0);
  ASSERT_TRUE(WriteClassHeartbeat(kClass));
  EXPECT_EQ(ReadClassHeartbeat(kClass, kHeartbeatFreshMs), HeartbeatVerdict::Alive);
  for (const std::string& in : {HeartbeatFile(), HeartbeatFile() + ".new"}) {
    for (const bool holdsAFile : {false, true}) {
      SCOPED_TRACE(in + (holdsAFile ? ", a folder holding a file" : ", an empty folder"));
      unlink(HeartbeatFile().c_str());
      ASSERT_EQ(mkdir(in.c_str(), 0700), 0);
      if (holdsAFile) {
        const int file = open((in + "/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(file, 0);
        close(file);
      }
      ASSERT_TRUE(WriteClassHeartbeat(kClass));
      EXPECT_EQ(ReadClassHeartbeat(kClass, kHeartbeatFreshMs), HeartbeatVerdict::Alive);
    }
  }
  // Files made first at names a folder could be moved aside to (its process's id and a count) change nothing.
  const std::string taken = HeartbeatFile() + ".new.moved." + std::to_string(getpid()) + ".";
  for (int i = 1; i <= 64; ++i) close(open((taken + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600));
  ASSERT_EQ(mkdir((HeartbeatFile() + ".new").c_str(), 0700), 0);
  close(open((HeartbeatFile() + ".new/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  EXPECT_TRUE(WriteClassHeartbeat(kClass));
  EXPECT_EQ(ReadClassHeartbeat(kClass, kHeartbeatFreshMs), HeartbeatVerdict::Alive);
  for (int i = 1; i <= 64; ++i) unlink((taken + std::to_string(i)).c_str());
  com_socket::Close(lock);
  EXPECT_EQ(ReadClassHeartbeat(kClass, kHeartbeatFreshMs), HeartbeatVerdict::NotTheServer);
  RemoveClassHeartbeat(kClass);
  EXPECT_EQ(ReadClassHeartbeat(kClass, kHeartbeatFreshMs), HeartbeatVerdict::Missing);
}

TEST(ServerHeartbeat, RecordsAndLockLinesAreReadStrictly) {
  struct RecordCase {
    std::string text;
    bool parses;
  };
  const RecordCase records[] = {
      {"4242 123456\n", true},   {"4242 0\n", true},       {"4242 123456", false},   {"4242 123456\n\n", false},
      {"0 5\n", false},          {"-1 5\n", false},        {"2147483648 5\n", false}, {"042 5\n", false},
      {"42  5\n", false},        {"42 5 6\n", false},      {" 42 5\n", false},
      {"42 99999999999999999999\n", false},  // past 64 bits
  };
  for (const RecordCase& c : records) {
    SCOPED_TRACE(c.text);
    HeartbeatRecord record;
    EXPECT_EQ(ParseHeartbeat(c.text, record), c.parses);
  }
  HeartbeatRecord round;
  ASSERT_TRUE(ParseHeartbeat(FormatHeartbeat({2147483647, 18446744073709551u}), round));
  EXPECT_EQ(round.process, 2147483647);
  EXPECT_EQ(round.monotonicMs, 18446744073709551u);

  // The holder of the whole-file lock on device fe:00, inode 5415100: waiters, other kinds of lock, other files
  // and broken lines are passed over.
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 77 fe:00:5415100 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 88 fe:01:5415100 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 99 fe:00:54151000 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE x1 fe:00:5415100 0 EOF\n"
      "5: FLOCK  ADVISORY  WRITE 55 fe:00\n"
      "5: -> FLOCK  ADVISORY  WRITE 66 fe:00:5415100 0 EOF\n"
      "6: FLOCK  ADVISORY  WRITE 1234 fe:00:5415100 0 EOF\n";
  EXPECT_EQ(FlockHolderIn(locks, 0xfe, 0x00, 5415100), 1234);
  EXPECT_EQ(FlockHolderIn(locks, 0xfe, 0x00, 5415101), 0);
  EXPECT_EQ(FlockHolderIn("", 0xfe, 0x00, 5415100), 0);
}

}  // namespace
