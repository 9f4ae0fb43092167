// Shared set-up of the fuzz targets.
#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/data_directory.h"
#include "platform/file.h"

namespace pomly_fuzz {

namespace {

std::string& RootPath() {
  static std::string path;
  return path;
}

void RemoveRoot() {
  std::error_code ignored;
  if (!RootPath().empty()) std::filesystem::remove_all(RootPath(), ignored);
}

}  // namespace

void FreshMachineRoot() {
  if (!RootPath().empty()) return;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::string pattern = (error ? std::filesystem::path("/tmp") : base).string() + "/pomly-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  RootPath() = pattern;
  std::atexit(RemoveRoot);
  setenv("POMLY_SYSROOT", pattern.c_str(), 1);
  InitDataDirectory();
}

std::string DataFile(const std::string& name) { return DataDirectory() + name; }

bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::CreateWrite));
  if (!file.IsOpen()) return false;
  if (size != 0 && platform::FileWrite(file.Get(), data, size) != static_cast<int64_t>(size)) return false;
  return platform::FileClose(file.Release());
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  platform::UniqueFile file(platform::FileOpen(path, platform::OpenMode::Read));
  if (!file.IsOpen()) return bytes;
  uint8_t block[4096];
  for (int64_t n; (n = platform::FileRead(file.Get(), block, sizeof block)) > 0;) bytes.insert(bytes.end(), block, block + n);
  return bytes;
}

}  // namespace pomly_fuzz
