// Shared pieces of the loader tests: a recording object registry, a small cache store under a fresh folder, and
// the logger, console and registry state every test starts from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/logger.h"
#include "loader/cache_store.h"
#include "core/error_event_sink.h"
#include "loader/import_registry.h"
#include "platform/console.h"
#include "tests/support/temp_dir.h"

namespace loader_test {

// Registrations as the object manager would keep them: per (station, external id) an object map and a root.
class RecordingRegistry : public JEX_IImportRegistry {
 public:
  struct Ref {
    JEX_TokenType type;
    int32_t key;
    bool operator==(const Ref&) const = default;
  };
  struct Entry {
    std::map<uint32_t, Ref> objects;
    uint32_t rootId = 0;
    Ref root{JEX_TokenType::SCENE, 0};
  };

  void SelectScene(uint32_t stationId, uint32_t externalId) override {
    m_station = stationId;
    m_current = {stationId, externalId};
    entries[m_current];
    ++selections;
  }
  void RegisterSceneRoot(uint32_t externalId, uint32_t rootId, JEX_TokenType type, int32_t cacheKey) override {
    m_current = {m_station, externalId};
    Entry& entry = entries[m_current];
    if (externalId != 0 && rootId != 0) {
      entry.rootId = rootId;
      entry.root = {type, cacheKey};
    }
  }
  void RegisterObject(uint32_t objectId, JEX_TokenType type, int32_t cacheKey) override {
    if (objectId != 0) entries[m_current].objects[objectId] = {type, cacheKey};
  }

  Entry& At(uint32_t stationId, uint32_t externalId) { return entries[{stationId, externalId}]; }

  std::map<std::pair<uint32_t, uint32_t>, Entry> entries;
  int selections = 0;

 private:
  uint32_t m_station = 0;
  std::pair<uint32_t, uint32_t> m_current{0, 0};
};

class RecordingEvents : public JEX_IErrorEventSink {
 public:
  void PostErrorEvent(uint32_t code, const std::string& detail) override { events.emplace_back(code, detail); }
  void PostStatusEvent(uint32_t, const std::string&) override {}
  void RestoreTrayIcon() override {}
  std::vector<std::pair<uint32_t, std::string>> events;
};

// Store sizes small enough that tests fill and grow stores quickly.
inline constexpr uint32_t kSmallStore = 64 * 1024;
inline constexpr uint32_t kSmallStoreMax = 256 * 1024;

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A store in the test's folder, not yet opened (any earlier one is closed first).
  CacheManager& MakeStore(uint32_t initialSize = kSmallStore, uint32_t maxSize = kSmallStoreMax);
  CacheManager& OpenStore(uint32_t initialSize = kSmallStore, uint32_t maxSize = kSmallStoreMax);
  void CloseStore() { m_store.reset(); }

  std::string File(const std::string& name) const { return m_dir.File(name); }
  std::string Folder() const { return m_dir.Path() + "/"; }

  // The lines written to the console so far, without their line feeds.
  std::vector<std::string> ConsoleLines() const;
  // The lines of a log file in the data directory.
  std::vector<std::string> LogFileLines(const std::string& name) const;
  bool ConsoleHas(const std::string& fragment) const;
  bool MainLogHas(const std::string& fragment) const;

  static uint32_t CleanCacheValue();

  pomly_test::TempDir m_dir;
  platform::RecordingConsole m_console;
  JEX_Logger m_logger;
  RecordingRegistry m_registry;
  RecordingEvents m_events;
  std::unique_ptr<CacheManager> m_store;
};

// Makes registry writes fail while it lives, by putting a folder where the machine hive's file goes.
class RegistryWriteBlocker {
 public:
  RegistryWriteBlocker();
  ~RegistryWriteBlocker();

 private:
  std::string m_hive;
  std::string m_saved;
};

std::string Bytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ToVector(const std::string& text);

}  // namespace loader_test
