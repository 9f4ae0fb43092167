// The heartbeat file of a served class: its record, its writer and its reader, and what it says of the server.
#include "platform/com/server_heartbeat.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/clock.h"
#include "platform/com/class_objects.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"

namespace platform {

namespace {

// /proc/locks is read up to this much: a system holding more locks than that is judged without it.
constexpr size_t kMaxLocksBytes = 4u << 20;

// A decimal number of at most maxDigits digits, no sign and no leading zero (but "0" itself); false otherwise.
bool TakeDecimal(std::string_view& text, size_t maxDigits, uint64_t& value) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > maxDigits || (digits > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
  if (error != std::errc() || end != text.data() + digits) return false;
  text.remove_prefix(digits);
  return true;
}

bool TakeHex(std::string_view& text, uint64_t& value) {
  size_t digits = 0;
  while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 16) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value, 16);
  if (error != std::errc() || end != text.data() + digits) return false;
  text.remove_prefix(digits);
  return true;
}

// The next field of a /proc/locks line (fields are separated by runs of spaces).
std::string_view NextField(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  size_t end = 0;
  while (end < line.size() && line[end] != ' ') ++end;
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

// Whether the process has ended (a zombie counts as ended); one whose state cannot be read is taken for alive.
bool ProcessLives(int32_t process) {
  if (kill(process, 0) != 0 && errno == ESRCH) return false;
  const std::string state = ProcessStatField(process, 3);
  return state != "Z" && state != "X";
}

// Everything of /proc/locks up to the bound; false when it cannot be read.
bool ReadLocks(std::string& text) {
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[16384];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxLocksBytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// The holder of the lock file beside the socket: 0 when nobody holds it (or it is missing), -1 when not known.
int32_t ClassLockHolder(int folder, const std::string& lockName) {
  struct stat info;
  if (fstatat(folder, lockName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
  std::string locks;
  if (!ReadLocks(locks)) return -1;
  return FlockHolderIn(locks, major(info.st_dev), minor(info.st_dev), info.st_ino);
}

}  // namespace

std::string ClassHeartbeatName(REFCLSID clsid) { return GuidToString(clsid) + ".alive"; }

std::string FormatHeartbeat(const HeartbeatRecord& record) {
  return std::to_string(record.process) + " " + std::to_string(record.monotonicMs) + "\n";
}

bool ParseHeartbeat(std::string_view text, HeartbeatRecord& record) {
  if (text.size() > kMaxHeartbeatBytes) return false;
  uint64_t process = 0;
  uint64_t ms = 0;
  if (!TakeDecimal(text, 10, process) || process == 0 || process > INT32_MAX) return false;
  if (text.empty() || text.front() != ' ') return false;
  text.remove_prefix(1);
  if (!TakeDecimal(text, 19, ms) || text != "\n") return false;
  record.process = static_cast<int32_t>(process);
  record.monotonicMs = ms;
  return true;
}

int32_t FlockHolderIn(std::string_view locks, uint32_t deviceMajor, uint32_t deviceMinor, uint64_t inode) {
  // A line: "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>"; waiters are marked "->".
  while (!locks.empty()) {
    const size_t newline = locks.find('\n');
    std::string_view line = locks.substr(0, newline);
    locks.remove_prefix(newline == std::string_view::npos ? locks.size() : newline + 1);
    const std::string_view number = NextField(line);
    if (number.empty() || number.back() != ':') continue;
    std::string_view kind = NextField(line);
    if (kind == "->") continue;
    if (kind != "FLOCK") continue;
    NextField(line);  // ADVISORY or MANDATORY
    NextField(line);  // READ or WRITE
    std::string_view pidText = NextField(line);
    std::string_view file = NextField(line);
    uint64_t pid = 0;
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t node = 0;
    if (!TakeDecimal(pidText, 10, pid) || !pidText.empty() || pid == 0 || pid > INT32_MAX) continue;
    if (!TakeHex(file, major) || file.empty() || file.front() != ':') continue;
    file.remove_prefix(1);
    if (!TakeHex(file, minor) || file.empty() || file.front() != ':') continue;
    file.remove_prefix(1);
    if (!TakeDecimal(file, 20, node) || !file.empty()) continue;
    if (major == deviceMajor && minor == deviceMinor && node == inode) return static_cast<int32_t>(pid);
  }
  return 0;
}

const char* HeartbeatVerdictName(HeartbeatVerdict verdict) {
  switch (verdict) {
    case HeartbeatVerdict::Alive: return "alive";
    case HeartbeatVerdict::Missing: return "missing";
    case HeartbeatVerdict::Damaged: return "damaged";
    case HeartbeatVerdict::Stale: return "stale";
    case HeartbeatVerdict::ProcessGone: return "its process has ended";
    case HeartbeatVerdict::NotTheServer: return "not the server's";
  }
  return "?";
}

HeartbeatVerdict JudgeHeartbeat(const HeartbeatFacts& facts, uint32_t freshMs) {
  if (!facts.found) return HeartbeatVerdict::Missing;
  HeartbeatRecord record;
  if (!facts.private_ || !ParseHeartbeat(facts.text, record)) return HeartbeatVerdict::Damaged;
  // A record dated ahead of the clock was not written by this system's clock: it says nothing.
  if (record.monotonicMs > facts.nowMs || facts.nowMs - record.monotonicMs > freshMs) return HeartbeatVerdict::Stale;
  if (!facts.writerAlive) return HeartbeatVerdict::ProcessGone;
  if (facts.listener != 0 && facts.listener != record.process) return HeartbeatVerdict::NotTheServer;
  if (facts.lockHolder >= 0 && facts.lockHolder != record.process) return HeartbeatVerdict::NotTheServer;
  return HeartbeatVerdict::Alive;
}

HeartbeatVerdict ReadClassHeartbeat(REFCLSID clsid, uint32_t freshMs, int32_t listener) {
  HeartbeatFacts facts;
  facts.listener = listener;
  const int folder = OpenPrivateRuntimeFolder(kComFolderName);
  if (folder < 0) return HeartbeatVerdict::Missing;
  const int fd = openat(folder, ClassHeartbeatName(clsid).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A link where the file should be is refused by O_NOFOLLOW (ELOOP): it is no heartbeat of ours.
  facts.found = fd >= 0 || errno != ENOENT;
  if (fd >= 0) {
    facts.private_ = IsPrivateFile(fd);
    if (facts.private_) {
      char buffer[kMaxHeartbeatBytes + 1];
      ssize_t got;
      do {
        got = read(fd, buffer, sizeof buffer);
      } while (got < 0 && errno == EINTR);
      if (got > 0) facts.text.assign(buffer, static_cast<size_t>(got));
    }
    close(fd);
  }
  facts.nowMs = MonotonicMilliseconds();
  HeartbeatRecord record;
  if (facts.private_ && ParseHeartbeat(facts.text, record)) {
    facts.writerAlive = ProcessLives(record.process);
    facts.lockHolder = ClassLockHolder(folder, GuidToString(clsid) + ".lock");
  }
  close(folder);
  return JudgeHeartbeat(facts, freshMs);
}

namespace {

// Clears a name of the runtime folder for a file of our own: whatever stands there is removed, and a folder that
// cannot be (it holds something) is moved aside under a name of its own.
void ClearName(int folder, const std::string& name) {
  if (unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR) return;
  if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return;
  // Moved aside under a random name, so that no one can take the names it would use first.
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint64_t token = 0;
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) return;
    char aside[24];
    std::snprintf(aside, sizeof aside, ".moved.%016llx", static_cast<unsigned long long>(token));
    if (renameat(folder, name.c_str(), folder, (name + aside).c_str()) == 0) return;
  }
}

}  // namespace

bool WriteClassHeartbeat(REFCLSID clsid) {
  const int folder = OpenPrivateRuntimeFolder(kComFolderName);
  if (folder < 0) return false;
  const std::string name = ClassHeartbeatName(clsid);
  const std::string temporary = name + ".new";
  const std::string text = FormatHeartbeat({static_cast<int32_t>(CurrentProcessId()), MonotonicMilliseconds()});
  // Written whole under another name and put in place at once, so that a reader never sees part of a record.
  // Whatever stands at the temporary name goes first, and only a new file of our own is opened: a FIFO left
  // there would hold the thread that answers calls in its open for good.
  bool written = false;
  ClearName(folder, temporary);
  const int fd =
      openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ssize_t put;
    do {
      put = write(fd, text.data(), text.size());
    } while (put < 0 && errno == EINTR);
    written = put == static_cast<ssize_t>(text.size());
    close(fd);
    if (written && renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
      // A folder in the heartbeat's place would make every reader take the engine for gone.
      written = (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST) &&
                (ClearName(folder, name), renameat(folder, temporary.c_str(), folder, name.c_str()) == 0);
    }
    if (!written) unlinkat(folder, temporary.c_str(), 0);
  }
  close(folder);
  return written;
}

void RemoveClassHeartbeat(REFCLSID clsid) {
  const int folder = OpenPrivateRuntimeFolder(kComFolderName);
  if (folder < 0) return;
  unlinkat(folder, ClassHeartbeatName(clsid).c_str(), 0);
  close(folder);
}

}  // namespace platform
