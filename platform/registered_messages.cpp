// Message numbers registered by name, agreed among the processes of one user session through a shared list.
#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/message_queue.h"
#include "platform/platform_log.h"
#include "platform/session_file.h"

namespace platform {

namespace {

// The list in the runtime folder holds one name per line; the name on line i has number kFirstRegisteredMessage + i.
const char kListFile[] = "window_messages";
constexpr size_t kMaxNameLength = 255;
constexpr size_t kMaxNames = kLastRegisteredMessage - kFirstRegisteredMessage + 1;

std::string Folded(const std::string& name) {
  std::string folded = name;
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return folded;
}

struct Cache {
  std::mutex mutex;
  std::string root;  // the runtime folder the numbers were agreed under
  std::unordered_map<std::string, UINT> numbers;
};

}  // namespace

UINT RegisterWindowMessage(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength || name.find_first_of("\r\n") != std::string::npos) return 0;
  std::string key = Folded(name);
  static Cache cache;
  std::lock_guard<std::mutex> lock(cache.mutex);
  std::string root = RuntimeFilePath(kListFile);
  if (root != cache.root) {
    cache.numbers.clear();
    cache.root = root;
  }
  auto known = cache.numbers.find(key);
  if (known != cache.numbers.end()) return known->second;
  UINT number = 0;
  bool found = false;
  bool written = UpdateSessionFile(kListFile, [&](std::string& text) {
    size_t index = 0;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        PlatformLog("registered messages: the list " + root + " is damaged");
        return false;
      }
      if (Folded(text.substr(start, end - start)) == key) {
        number = static_cast<UINT>(kFirstRegisteredMessage + index);
        found = true;
        return false;  // known already: nothing to write
      }
      ++index;
      start = end + 1;
    }
    if (index >= kMaxNames) return false;
    text += name + "\n";
    number = static_cast<UINT>(kFirstRegisteredMessage + index);
    return true;
  });
  if (!found && !written) return 0;
  cache.numbers[key] = number;
  return number;
}

}  // namespace platform
