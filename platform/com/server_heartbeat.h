// The heartbeat of a local server: a small file its main thread rewrites while it serves, so that a client whose
// connect or question got no answer in time can tell a server that is alive but slow to take it from one that is gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace platform {

// The main thread of a serving process writes the heartbeat of each class it serves every kHeartbeatPeriodMs, as
// one more piece of its work (a main thread held by a long call writes none meanwhile). A heartbeat is fresh for
// kHeartbeatFreshMs.
constexpr uint32_t kHeartbeatPeriodMs = 500;
constexpr uint32_t kHeartbeatFreshMs = 5000;

// "<runtime>/com/{CLSID}.alive", beside the class's socket and lock file.
std::string ClassHeartbeatName(REFCLSID clsid);

// The file's text: the writer's process id and the time of the write on the system's monotonic clock, in
// milliseconds, as "<pid> <ms>\n" in decimal; nothing else.
struct HeartbeatRecord {
  int32_t process = 0;
  uint64_t monotonicMs = 0;
};
constexpr size_t kMaxHeartbeatBytes = 32;
std::string FormatHeartbeat(const HeartbeatRecord& record);
// False for any text that is not exactly one record of that form (a process id of 1 and up).
bool ParseHeartbeat(std::string_view text, HeartbeatRecord& record);

// The process /proc/locks names as holding a whole-file lock (flock) on the file of that device and inode; 0 when
// it names none. Lines that are not of the form are passed over.
int32_t FlockHolderIn(std::string_view locks, uint32_t deviceMajor, uint32_t deviceMinor, uint64_t inode);

// What a heartbeat says of the class's server.
enum class HeartbeatVerdict {
  Alive,        // fresh, written by a live process that holds the class's lock (or serves its socket)
  Missing,      // no heartbeat file
  Damaged,      // not a private regular file of ours, a link, too long, or not a record
  Stale,        // older than the bound (or dated ahead of the clock)
  ProcessGone,  // its writer has ended
  NotTheServer  // its writer is not the process that holds the class's lock, or that took the connection
};
const char* HeartbeatVerdictName(HeartbeatVerdict verdict);

// What was found, for the decision below.
struct HeartbeatFacts {
  bool found = false;   // the file exists
  bool private_ = false;  // a regular file of this user that nobody else may write, reached without a link
  std::string text;     // its bytes (at most kMaxHeartbeatBytes + 1)
  uint64_t nowMs = 0;   // the monotonic clock now
  // Filled once the record parsed: whether its writer lives, the holder of the class's lock (0 when none, -1 when
  // that cannot be read), and the process that took the caller's connection (0 when none was taken).
  bool writerAlive = false;
  int32_t lockHolder = -1;
  int32_t listener = 0;
};
HeartbeatVerdict JudgeHeartbeat(const HeartbeatFacts& facts, uint32_t freshMs);

// Reads the class's heartbeat and judges it. listener: the server process that took a connection of the caller
// (from the kernel's record of the peer), 0 when the caller got none. The writer must be that process, and the
// holder of the class's lock as /proc/locks names it when that can be read.
HeartbeatVerdict ReadClassHeartbeat(REFCLSID clsid, uint32_t freshMs, int32_t listener = 0);

// Writes the class's heartbeat now (on the serving main thread), and removes it (when the class is no longer
// served). False when the runtime folder is refused or the file cannot be written.
bool WriteClassHeartbeat(REFCLSID clsid);
void RemoveClassHeartbeat(REFCLSID clsid);

}  // namespace platform
