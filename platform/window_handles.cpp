// Window handles unique among the processes of one user session, reserved in blocks from a shared counter.
// Who holds a block is kept in a ledger file per process; a process writes only its own, and whoever reads the
// ledgers removes those of processes known to have ended.
#include "platform/window_handles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/platform_log.h"
#include "platform/process.h"
#include "platform/roots.h"
#include "platform/runtime_folder.h"
#include "platform/session_file.h"

namespace platform {

namespace {

// The counter file holds the next handle no process has taken yet, in decimal. 0 and 1 are never given:
// 0 is "no window" and 1 is kept free so that no handle looks like a boolean. Blocks start on a grid of
// kWindowHandleBlock from kFirstHandle, so the block of any handle is found by arithmetic.
constexpr uint64_t kFirstHandle = 2;
constexpr uint64_t kHandleLimit = 0x100000000ull;  // handles travel as 32 bits
const char kCounterFile[] = "window_handles";
// What is read of one process's ledger; a live process with so many blocks holds more windows than any could.
constexpr size_t kMaxLedger = 1u << 20;
// Tries at a block before giving up, when other processes keep taking the one this process chose.
constexpr int kReserveTries = 16;
constexpr int32_t kContested = -1;
// A ledger folder changed this recently may change again within the same tick of its time stamp.
constexpr int64_t kSettleNs = 50'000'000;

uint64_t BlockOf(uint64_t handle) { return handle - (handle - kFirstHandle) % kWindowHandleBlock; }
uint64_t GridUp(uint64_t value) {
  if (value <= kFirstHandle) return kFirstHandle;
  return BlockOf(value + kWindowHandleBlock - 1);
}
bool OnGrid(uint64_t first) {
  return first >= kFirstHandle && (first - kFirstHandle) % kWindowHandleBlock == 0 &&
         first + kWindowHandleBlock <= kHandleLimit;
}

bool ParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && stop == text.data() + text.size();
}

// Reads of another process's start time that a test made fail.
std::atomic<int> g_failedStartReads{0};

// When the process started, in clock ticks since boot (field 22 of its stat line); 0 when it has ended or
// cannot be read.
uint64_t ProcessStartTime(int64_t pid) {
  if (pid != getpid() && g_failedStartReads.load() > 0 && g_failedStartReads.fetch_sub(1) > 0) return 0;
  uint64_t start = 0;
  return ParseNumber(ProcessStatField(static_cast<ProcessId>(pid), 22), start) ? start : 0;
}

// Whether the process a ledger names still runs. A stat line that cannot be read (out of descriptors, say) tells
// nothing: only a process the kernel no longer knows, or a start time that differs (its id serves another
// process now), has ended.
enum class LedgerProcess { Lives, Ended, Unknown };
LedgerProcess ProcessOfLedger(int64_t pid, uint64_t start) {
  const uint64_t now = ProcessStartTime(pid);
  if (now != 0) return now == start ? LedgerProcess::Lives : LedgerProcess::Ended;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return LedgerProcess::Ended;
  return LedgerProcess::Unknown;
}

// This process's start time, read again in a forked child.
uint64_t OwnStartTime() {
  static std::mutex mutex;
  static int64_t pid = 0;
  static uint64_t start = 0;
  std::lock_guard<std::mutex> lock(mutex);
  if (pid != getpid()) {
    pid = getpid();
    start = ProcessStartTime(pid);
  }
  return start;
}

bool ProcessLives(int64_t pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }

std::string OwnLedgerName() { return std::to_string(getpid()) + "." + std::to_string(OwnStartTime()); }

// "<pid>.<start>", or its temporary "<pid>.<start>.new".
bool ParseLedgerName(std::string_view name, int64_t& pid, uint64_t& start, bool& temporary) {
  temporary = name.size() > 4 && name.substr(name.size() - 4) == ".new";
  if (temporary) name.remove_suffix(4);
  const size_t dot = name.find('.');
  uint64_t number = 0;
  if (dot == std::string_view::npos || !ParseNumber(name.substr(0, dot), number) || number == 0 ||
      number > 0x7FFFFFFF || !ParseNumber(name.substr(dot + 1), start)) {
    return false;
  }
  pid = static_cast<int64_t>(number);
  return true;
}

// Reads one ledger into `text` (read again for each ledger, so its storage is reused): at most kMaxLedger bytes.
void ReadLedger(int folder, const std::string& name, std::string& text) {
  text.clear();
  UniqueFile file(openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!file.IsOpen() || !IsPrivateFile(file.Get())) return;
  char buffer[16384];
  while (text.size() < kMaxLedger) {
    const int64_t got = FileRead(file.Get(), buffer, std::min(sizeof buffer, kMaxLedger - text.size()));
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Calls `claim` with the block on each well-formed line of a ledger's text. A damaged line costs that line only.
template <typename Claim>
void ForEachClaim(std::string_view rest, Claim&& claim) {
  for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
    uint64_t first = 0;
    if (ParseNumber(rest.substr(0, end), first) && OnGrid(first)) claim(first);
  }
}

// Calls `claim` with (process, block) for every block that the ledgers of the processes in the folder that live or
// may live record (not this process's own when skipOwn), and removes the ledgers of processes known to have ended.
// A ledger whose process cannot be told keeps its claims. Nothing of a claim is kept here: what a reader needs of
// them (every block for a choice, one block for an owner) costs no more than that.
template <typename Claim>
void ScanLedgers(int folder, bool skipOwn, Claim&& claim) {
  const int listed = dup(folder);
  DIR* listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) close(listed);
    return;
  }
  rewinddir(listing);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) names.emplace_back(entry->d_name);
  closedir(listing);
  const int64_t self = getpid();
  const uint64_t selfStart = OwnStartTime();
  std::string text;
  for (const std::string& name : names) {
    int64_t pid = 0;
    uint64_t start = 0;
    bool temporary = false;
    if (!ParseLedgerName(name, pid, start, temporary)) continue;
    if (pid == self && start == selfStart) {
      if (skipOwn || temporary) continue;
    } else if (ProcessOfLedger(pid, start) == LedgerProcess::Ended) {
      unlinkat(folder, name.c_str(), 0);
      continue;
    } else if (temporary) {
      continue;
    }
    ReadLedger(folder, name, text);
    ForEachClaim(text, [&](uint64_t first) { claim(static_cast<int32_t>(pid), first); });
  }
}

// The blocks the ledgers record, for a choice of a block: a bit for each block of the handle space (8 MiB once
// any is recorded), so that neither the number of claims nor their order costs more than reading them.
class LedgerScan {
 public:
  void Record(uint64_t first) {
    const uint64_t index = (first - kFirstHandle) / kWindowHandleBlock;
    if (m_bits.empty()) m_bits.resize(kBlocks / 64 + 1);
    m_bits[index / 64] |= uint64_t{1} << (index % 64);
    highestEnd = std::max(highestEnd, first + kWindowHandleBlock);
  }
  bool Recorded(uint64_t first) const {
    const uint64_t index = (first - kFirstHandle) / kWindowHandleBlock;
    return !m_bits.empty() && (m_bits[index / 64] >> (index % 64) & 1) != 0;
  }

  uint64_t highestEnd = 0;  // past every block a live process records

 private:
  static constexpr uint64_t kBlocks = (kHandleLimit - kFirstHandle) / kWindowHandleBlock;
  std::vector<uint64_t> m_bits;
};

LedgerScan RecordedBlocks(int folder) {
  LedgerScan scan;
  ScanLedgers(folder, true, [&scan](int32_t, uint64_t first) { scan.Record(first); });
  return scan;
}

// The process whose ledger records the block; kContested when two live processes both record it, 0 when none.
int32_t RecorderOf(int folder, bool skipOwn, uint64_t block) {
  int32_t owner = 0;
  ScanLedgers(folder, skipOwn, [&owner, block](int32_t pid, uint64_t first) {
    if (first != block || owner == pid) return;
    owner = owner == 0 ? pid : kContested;
  });
  return owner;
}

bool WriteOwnLedger(int folder, const std::map<uint64_t, uint32_t>& blocks) {
  std::string text;
  for (const auto& [first, live] : blocks) text += std::to_string(first) + "\n";
  const std::string name = OwnLedgerName();
  const std::string temporary = name + ".new";
  if (unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) return false;
  {
    UniqueFile out(openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.IsOpen() || FileWrite(out.Get(), text.data(), text.size()) != static_cast<int64_t>(text.size())) {
      return false;
    }
  }
  return renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
}

struct Block {
  uint64_t first;
  uint64_t end;
};

// The first block at or past `from` that no ledger read records and this process never held; 0 when none is
// left below the end of the handle space. Claims only ever skip the blocks they name, so no claim, damaged or
// forged, closes the space to others: at most it costs the blocks it names.
uint64_t FirstFreeBlock(uint64_t from, const LedgerScan& scan, const std::vector<Block>& own) {
  uint64_t candidate = GridUp(from);
  while (candidate + kWindowHandleBlock <= kHandleLimit) {
    if (scan.Recorded(candidate)) {
      candidate += kWindowHandleBlock;
      continue;
    }
    const auto held = std::find_if(own.begin(), own.end(), [candidate](const Block& block) {
      return candidate >= block.first && candidate < block.end;
    });
    if (held == own.end()) return candidate;
    candidate = GridUp(held->end);
  }
  return 0;
}

// Where the search for a block goes on from `from`: past the end of the handle space it starts again at the
// bottom, where blocks are free again once no live process records them (logged once per process).
uint64_t ChooseBlock(uint64_t from, const LedgerScan& scan, const std::vector<Block>& own, bool& wrapLogged) {
  if (const uint64_t first = FirstFreeBlock(from, scan, own)) return first;
  if (!std::exchange(wrapLogged, true)) {
    PlatformLog("window handles: the counter reached the end of the handle space; blocks are taken again from "
                "the start, where no live process records them");
  }
  return FirstFreeBlock(kFirstHandle, scan, own);
}

struct HandleState {
  std::mutex mutex;
  int64_t pid = 0;  // the process the state below belongs to (a forked child starts its own)
  uint64_t next = 0;
  uint64_t end = 0;
  // Every block this process reserved, to tell its own handles; they ascend, and touching ones are joined.
  std::vector<Block> blocks;
  // The blocks in this process's ledger, with how many of their handles name windows not yet gone.
  std::map<uint64_t, uint32_t> recorded;
  bool counterLogged = false;
  bool wrapLogged = false;
};

HandleState& State() {
  static HandleState state;
  return state;
}

// Reads the counter file and moves it on past the block `choose` picks from where the counter stands (0: none
// left). A missing or damaged counter (logged) stands at 0. False when the counter cannot be had (lock, file) or
// choose found no block.
bool TakeFromCounter(const std::function<uint64_t(uint64_t next)>& choose) {
  return UpdateSessionFile(kCounterFile, [&choose](std::string& text) {
    uint64_t next = 0;
    std::string_view digits(text);
    if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
    if (!text.empty() && (!ParseNumber(digits, next) || next < kFirstHandle || next > kHandleLimit)) {
      PlatformLog("window handles: the counter file " + RuntimeFilePath(kCounterFile) +
                  " is damaged; it starts again past every block that live processes record");
      next = 0;
    }
    const uint64_t chosen = choose(next);
    if (chosen == 0) return false;
    text = std::to_string(chosen + kWindowHandleBlock) + "\n";
    return true;
  });
}

// Reserves a block for this process and records it in its ledger (state's mutex held). The counter says where
// the search starts, never below floor; a counter that is missing, damaged or cannot be had starts it past every
// block the ledgers record. Another process may take the same block when the counter could not be had; each
// records before it looks at the others, so the one that records last sees the other's record and chooses again.
bool ReserveBlock(HandleState& state, uint64_t floor, Block& block) {
  UniqueFile folder(OpenPrivateRuntimeFolder(kWindowOwnersFolder));
  if (!folder.IsOpen()) PlatformLog("window handles: the ledger folder cannot be used; blocks are not recorded");
  // A block whose handles are all given and whose windows are all gone leaves the ledger.
  std::erase_if(state.recorded, [](const auto& entry) { return entry.second == 0; });
  for (int attempt = 0; attempt < kReserveTries; ++attempt) {
    const LedgerScan before = folder.IsOpen() ? RecordedBlocks(folder.Get()) : LedgerScan();
    uint64_t candidate = 0;
    bool counterRead = false;
    const auto choose = [&](uint64_t next) {
      counterRead = true;
      const uint64_t from = std::max(floor, next != 0 ? next : before.highestEnd);
      candidate = ChooseBlock(from, before, state.blocks, state.wrapLogged);
      return candidate;
    };
    if (TakeFromCounter(choose)) {
      state.counterLogged = false;
    } else if (counterRead && candidate == 0) {
      PlatformLog("window handles: every block of the handle space is recorded by a live process");
      return false;
    } else {
      if (!std::exchange(state.counterLogged, true)) {
        PlatformLog("window handles: the counter file cannot be used; blocks are taken past those the ledgers record");
      }
      // A block chosen from a counter that could then not be written stands.
      if (candidate == 0) {
        candidate = ChooseBlock(std::max(floor, before.highestEnd), before, state.blocks, state.wrapLogged);
      }
      if (candidate == 0) return false;
    }
    block = {candidate, candidate + kWindowHandleBlock};
    if (!folder.IsOpen()) return true;
    state.recorded.emplace(candidate, 0);
    // Without its record the block's windows could not be bound to a server; they are made all the same.
    if (!WriteOwnLedger(folder.Get(), state.recorded)) {
      PlatformLog("window handles: this process's ledger could not be written");
      return true;
    }
    if (RecorderOf(folder.Get(), true, candidate) == 0) return true;
    state.recorded.erase(candidate);
    WriteOwnLedger(folder.Get(), state.recorded);
    floor = candidate + kWindowHandleBlock;
  }
  PlatformLog("window handles: no block could be had; other processes kept taking the one chosen");
  return false;
}

// What a server asked of the ledgers, kept while the folder is as it was read: the answer for each block asked.
struct OwnerCache {
  std::mutex mutex;
  std::string folder;  // the ledger folder read (a test may move the runtime folder)
  bool read = false;
  bool settled = false;  // it had not changed for a while when read: any change since shows in its time stamp
  struct timespec changed{};
  ino_t inode = 0;
  std::unordered_map<uint64_t, int32_t> owners;  // a block: its process, kContested, or 0
};

// Blocks whose answers are kept at once: past it they are forgotten together (a peer names any handles it likes).
constexpr size_t kMaxOwnerAnswers = 4096;

}  // namespace

int32_t WindowHandleOwner(HWND handle) {
  if (handle < kFirstHandle) return 0;
  const uint64_t first = BlockOf(handle);
  static OwnerCache cache;
  std::lock_guard<std::mutex> lock(cache.mutex);
  const std::string path = RootPath(Root::Runtime) + "/" + kWindowOwnersFolder;
  struct stat now;
  const bool seen = lstat(path.c_str(), &now) == 0;
  const bool same = cache.read && cache.folder == path && seen && now.st_ino == cache.inode &&
                    now.st_mtim.tv_sec == cache.changed.tv_sec && now.st_mtim.tv_nsec == cache.changed.tv_nsec;
  // While the folder is as it was read, a live owner on record stands; another answer stands only once a change
  // made in the same tick as the read could no longer be hidden.
  if (const auto found = cache.owners.find(first); same && found != cache.owners.end()) {
    if (found->second > 0 && ProcessLives(found->second)) return found->second;
    if (found->second <= 0 && cache.settled) return 0;
  }
  UniqueFile folder(OpenPrivateRuntimeFolder(kWindowOwnersFolder));
  if (!folder.IsOpen()) return 0;
  struct timespec started;
  clock_gettime(CLOCK_REALTIME, &started);
  struct stat before;
  if (fstat(folder.Get(), &before) != 0) return 0;
  if (!same || cache.owners.size() >= kMaxOwnerAnswers) cache.owners.clear();
  const int32_t owner = RecorderOf(folder.Get(), false, first);
  cache.owners[first] = owner;
  cache.read = true;
  cache.folder = path;
  cache.inode = before.st_ino;
  cache.changed = before.st_mtim;
  const int64_t age = (static_cast<int64_t>(started.tv_sec) - before.st_mtim.tv_sec) * 1'000'000'000 +
                      (started.tv_nsec - before.st_mtim.tv_nsec);
  cache.settled = age > kSettleNs;
  return owner > 0 ? owner : 0;
}

HWND AllocateWindowHandle() {
  HandleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.pid != getpid()) {
    // A forked child shares its parent's blocks in memory only; it takes blocks of its own.
    state.pid = getpid();
    state.next = state.end = 0;
    state.recorded.clear();
  }
  if (state.next == state.end) {
    Block block;
    const uint64_t floor = state.blocks.empty() ? kFirstHandle : state.blocks.back().end;
    if (!ReserveBlock(state, floor, block)) return 0;
    if (!state.blocks.empty() && state.blocks.back().end == block.first) {
      state.blocks.back().end = block.end;
    } else {
      state.blocks.push_back(block);
    }
    state.next = block.first;
    state.end = block.end;
  }
  const auto recorded = state.recorded.find(BlockOf(state.next));
  if (recorded != state.recorded.end()) ++recorded->second;
  return static_cast<HWND>(state.next++);
}

void FailStartTimeReads(int count) { g_failedStartReads.store(count); }

void AbandonHandleBlock() {
  HandleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.next = state.end;
}

void ReleaseWindowHandle(HWND handle) {
  if (handle < kFirstHandle) return;
  HandleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto recorded = state.recorded.find(BlockOf(handle));
  if (recorded != state.recorded.end() && recorded->second != 0) --recorded->second;
}

bool IsHandleOfThisProcess(HWND handle) {
  HandleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const Block& block : state.blocks) {
    if (handle >= block.first && handle < block.end) return true;
  }
  return false;
}

}  // namespace platform
