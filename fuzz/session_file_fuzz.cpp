// Fuzz target: the session files other processes of the user may have damaged: the window-handle counter and the
// list of registered message names. The first byte splits the rest between the two files. The whole rest is also
// the window-handle ledger of a live process of the session (this one's parent), read when owners are asked for.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/message_queue.h"
#include "platform/session_file.h"
#include "platform/window_handles.h"

namespace {

void WriteSessionFile(const char* name, std::string_view text) {
  const std::string path = platform::RuntimeFilePath(name);
  if (path.empty()) std::abort();
  pomly_fuzz::WriteInput(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The start time of a process (field 22 of its stat line), as the ledger's name holds it.
std::string StartTime(pid_t pid) {
  const std::vector<uint8_t> stat = pomly_fuzz::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const std::string line(stat.begin(), stat.end());
  size_t at = line.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = line.find(' ', at + 1);
  if (at == std::string::npos) std::abort();
  return line.substr(at + 1, line.find(' ', at + 1) - at - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = std::min<size_t>(data[0], rest.size());
  WriteSessionFile("window_handles", rest.substr(0, cut));
  WriteSessionFile("window_messages", rest.substr(cut));
  const std::string owners = platform::RuntimeFilePath(platform::kWindowOwnersFolder);
  static const std::string ledger = std::to_string(getppid()) + "." + StartTime(getppid());
  if (std::filesystem::is_directory(owners)) {
    pomly_fuzz::WriteInput(owners + "/" + ledger, reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  }

  // One more than a block: the counter file is read at least once whatever this process held before. However
  // the counter was set (past the end of the handle space the search starts again at the bottom), no handle is
  // given twice.
  static std::set<platform::HWND> given;
  static platform::HWND last = 0;
  for (uint32_t i = 0; i <= platform::kWindowHandleBlock; ++i) {
    const platform::HWND handle = platform::AllocateWindowHandle();
    if (handle == 0) continue;
    if (!given.insert(handle).second || !platform::IsHandleOfThisProcess(handle)) std::abort();
    last = handle;
  }

  // A handle of this process is its own, or nobody's where the other ledger claims its block too.
  const int32_t owner = last == 0 ? 0 : platform::WindowHandleOwner(last);
  if (last != 0 && owner != getpid() && owner != 0) std::abort();
  for (size_t at = 0; at + 4 <= std::min<size_t>(rest.size(), 32); at += 4) {
    uint32_t handle;
    std::memcpy(&handle, rest.data() + at, sizeof handle);
    (void)platform::WindowHandleOwner(handle);
  }

  static uint32_t round = 0;
  const std::string fresh = "fuzz message " + std::to_string(++round);
  const platform::UINT number = platform::RegisterWindowMessage(fresh);
  if (number != 0 && platform::RegisterWindowMessage(fresh) != number) std::abort();
  const std::string_view list = rest.substr(cut);
  const std::string first(list.substr(0, std::min(list.find('\n'), list.size())));
  if (!first.empty()) (void)platform::RegisterWindowMessage(first);
  return 0;
}
