// Fuzz target: a damaged hive file read through the registry calls (every key walked, every value read), then a
// value written into it; everything read before the write must read the same after it.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/registry.h"

namespace {

using platform::Hive;

constexpr size_t kMaxKeys = 256;
constexpr size_t kMaxDepth = 8;

std::string Describe(const platform::RegValue& value) {
  std::string text = value.name + '\x01' + std::to_string(static_cast<uint32_t>(value.type)) + '\x01';
  switch (value.type) {
    case platform::RegType::Dword: text += std::to_string(value.dword); break;
    case platform::RegType::Sz: text += value.text; break;
    case platform::RegType::Binary: text.append(value.binary.begin(), value.binary.end()); break;
  }
  return text;
}

// Key path (as enumerated) -> its values, described.
void Walk(const std::string& path, size_t depth, std::map<std::string, std::vector<std::string>>& seen) {
  if (depth > kMaxDepth || seen.size() >= kMaxKeys) return;
  if (!path.empty()) {
    std::vector<std::string>& values = seen[path];
    if (const auto list = platform::RegEnumValues(Hive::CurrentUser, path)) {
      for (const platform::RegValue& value : *list) {
        values.push_back(Describe(value));
        const auto again = platform::RegGetValue(Hive::CurrentUser, path, value.name);
        if (!again || Describe(*again) != values.back()) std::abort();
      }
    }
  }
  const auto subKeys = platform::RegEnumSubKeys(Hive::CurrentUser, path);
  if (!subKeys) return;
  for (const std::string& name : *subKeys) Walk(path.empty() ? name : path + '\\' + name, depth + 1, seen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pomly_fuzz::FreshMachineRoot();
  const std::string hive = platform::RegHiveFilePath(Hive::CurrentUser);
  if (hive.empty()) return 0;
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(hive).parent_path(), ignored);
  if (!pomly_fuzz::WriteInput(hive, data, size)) std::abort();

  std::map<std::string, std::vector<std::string>> before;
  Walk("", 0, before);
  if (!platform::RegSetDwordUnsynced(Hive::CurrentUser, "Software\\Fuzz\\Written", "mark", 0x5A5A)) return 0;
  const auto mark = platform::RegGetValue(Hive::CurrentUser, "Software\\Fuzz\\Written", "mark");
  if (!mark || mark->type != platform::RegType::Dword || mark->dword != 0x5A5A) std::abort();

  // The rewritten file keeps every key and value that could be read from the damaged one.
  std::map<std::string, std::vector<std::string>> after;
  Walk("", 0, after);
  if (before.size() < kMaxKeys) {
    for (const auto& [path, values] : before) {
      const auto found = after.find(path);
      if (path.rfind("Software\\Fuzz", 0) == 0) continue;
      if (found == after.end() || found->second != values) std::abort();
    }
  }
  return 0;
}
