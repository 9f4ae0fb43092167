// Window handles unique among the processes of one user session, reserved in blocks from a shared counter.
#include "platform/window_handles.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_log.h"
#include "platform/session_file.h"

namespace platform {

namespace {

// The counter file holds the next handle no process has taken yet, in decimal. 0 and 1 are never given:
// 0 is "no window" and 1 is kept free so that no handle looks like a boolean.
constexpr uint64_t kFirstHandle = 2;
constexpr uint64_t kHandleLimit = 0x100000000ull;  // handles travel as 32 bits
const char kCounterFile[] = "window_handles";
// One line per reserved block, "<first handle> <process id>", so that a server can tell whose a handle is.
const char kOwnersFile[] = "window_handle_owners";

struct Block {
  uint64_t first;
  uint64_t end;
};

struct HandleState {
  std::mutex mutex;
  uint64_t next = 0;
  uint64_t end = 0;
  // Every block this process reserved, to tell its own handles; they ascend, and touching ones are joined.
  std::vector<Block> blocks;
};

HandleState& State() {
  static HandleState state;
  return state;
}

// Takes the next block from the counter file, never below `floor` (the end of what this process already
// reserved: a counter that another process set back must not make this one hand out its own handles again);
// false when the file is damaged or the space is used up. A damaged counter is never guessed at: restarting it
// could give a handle that another process still names.
bool ReserveBlock(uint64_t floor, Block& block) {
  return UpdateSessionFile(kCounterFile, [floor, &block](std::string& text) {
    uint64_t next = kFirstHandle;
    if (!text.empty()) {
      const char* begin = text.data();
      const char* end = begin + text.size();
      if (end[-1] == '\n') --end;
      auto [stop, error] = std::from_chars(begin, end, next);
      if (error != std::errc() || stop != end || next < kFirstHandle || next > kHandleLimit) {
        PlatformLog("window handles: the counter file " + RuntimeFilePath(kCounterFile) + " is damaged");
        return false;
      }
    }
    next = std::max(next, floor);
    if (next + kWindowHandleBlock > kHandleLimit) return false;
    block.first = next;
    block.end = next + kWindowHandleBlock;
    text = std::to_string(block.end) + "\n";
    return true;
  });
}

bool ProcessLives(int64_t pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH); }

// Records the block as this process's; the lines of processes that have ended are dropped on the way, so the
// ledger holds the blocks of live processes only.
bool RecordBlockOwner(uint64_t first) {
  const int64_t self = getpid();
  return UpdateSessionFile(kOwnersFile, [first, self](std::string& text) {
    std::istringstream in(text);
    std::string kept;
    uint64_t start = 0;
    int64_t pid = 0;
    while (in >> start >> pid) {
      if (ProcessLives(pid)) kept += std::to_string(start) + " " + std::to_string(pid) + "\n";
    }
    kept += std::to_string(first) + " " + std::to_string(self) + "\n";
    text = std::move(kept);
    return true;
  });
}

}  // namespace

int32_t WindowHandleOwner(HWND handle) {
  int32_t owner = 0;
  UpdateSessionFile(kOwnersFile, [handle, &owner](std::string& text) {
    std::istringstream in(text);
    uint64_t start = 0;
    int64_t pid = 0;
    while (in >> start >> pid) {
      if (handle >= start && handle - start < kWindowHandleBlock && ProcessLives(pid)) {
        owner = static_cast<int32_t>(pid);
        break;
      }
    }
    return false;  // read only
  });
  return owner;
}

HWND AllocateWindowHandle() {
  HandleState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.next == state.end) {
    Block block;
    const uint64_t floor = state.blocks.empty() ? kFirstHandle : state.blocks.back().end;
    if (!ReserveBlock(floor, block)) return 0;
    // Without its record the block's windows could not be bound to a server; they are made all the same.
    if (!RecordBlockOwner(block.first)) PlatformLog("window handles: the block ledger could not be written");
    if (!state.blocks.empty() && state.blocks.back().end == block.first) {
      state.blocks.back().end = block.end;
    } else {
      state.blocks.push_back(block);
    }
    state.next = block.first;
    state.end = block.end;
  }
  return static_cast<HWND>(state.next++);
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
