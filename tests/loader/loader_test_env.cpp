// Shared pieces of the loader tests.
#include "tests/loader/loader_test_env.h"

#include <filesystem>
#include <sstream>

#include "core/config.h"
#include "core/data_directory.h"
#include "platform/registry.h"

namespace loader_test {

// Fixture plumbing for tests that need a cache store, a log, a console and a registry. Setup
// points the process-wide console and error sinks at the fixture's recorders and zeroes
// CLEAN_CACHE. Tests then open stores in the fixture's folder and query what was recorded.
// Teardown must detach both sinks, because the recorders die with the fixture.
void LoaderTest::SetUp() {
  InitDataDirectory();
  platform::SetConsoleSink(&m_console);
  m_logger.SetConsoleEnabled(true);
  SetErrorEventSink(&m_events);
  ASSERT_TRUE(RegistryWriteDword("CLEAN_CACHE", 0));
}

void LoaderTest::TearDown() {
  // Closed while the sinks are still attached, so anything it reports on closing has a live
  // recorder.
  m_store.reset();
  SetErrorEventSink(nullptr);
  platform::SetConsoleSink(nullptr);
}

CacheManager& LoaderTest::MakeStore(uint32_t initialSize, uint32_t maxSize) {
  // Assignment alone would construct the new store before destroying the old one, with both on the
  // same folder.
  m_store.reset();
  CacheStoreLimits limits;
  limits.initialSize = initialSize;
  limits.maxSize = maxSize;
  limits.deleteRetryMs = 0;
  m_store = std::make_unique<CacheManager>(Folder(), limits);
  return *m_store;
}

CacheManager& LoaderTest::OpenStore(uint32_t initialSize, uint32_t maxSize) {
  CacheManager& store = MakeStore(initialSize, maxSize);
  store.Open();
  return store;
}

std::vector<std::string> LoaderTest::ConsoleLines() const {
  std::vector<std::string> lines;
  for (const auto& write : m_console.writes) {
    std::string line = write.second;
    // Strips one line feed at most: "a\n\n" stays "a\n".
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> LoaderTest::LogFileLines(const std::string& name) const {
  std::istringstream in(pomly_test::ReadFileBytes(DataDirectory() + name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool LoaderTest::ConsoleHas(const std::string& fragment) const {
  for (const std::string& line : ConsoleLines()) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

bool LoaderTest::MainLogHas(const std::string& fragment) const {
  for (const std::string& line : LogFileLines("pomly_log.log")) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

uint32_t LoaderTest::CleanCacheValue() {
  // If the read leaves this untouched, the result matches neither 0 nor 1.
  uint32_t value = 0xDEAD;
  RegistryReadDword("CLEAN_CACHE", value);
  return value;
}

RegistryWriteBlocker::RegistryWriteBlocker() : m_hive(platform::RegHiveFilePath(platform::Hive::LocalMachine)) {
  m_saved = pomly_test::ReadFileBytes(m_hive);
  std::filesystem::remove(m_hive);
  // The child keeps the folder non-empty, so a plain remove or a rename over it fails.
  std::filesystem::create_directories(m_hive + "/occupied");
}

RegistryWriteBlocker::~RegistryWriteBlocker() {
  // The folder must go before the saved bytes can be written back at its path.
  std::filesystem::remove_all(m_hive);
  pomly_test::WriteFileBytes(m_hive, m_saved);
}

// The iterator range keeps embedded zero bytes.
std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> ToVector(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace loader_test
