// Tests of the cache store: its file layout, writes and refusals, eviction, compaction, growth, wipes, and stores
// damaged on disk.
#include "loader/cache_store.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/text_convert.h"
#include "platform/file.h"
#include "tests/loader/loader_test_env.h"

namespace {

using loader_test::kSmallStore;
using loader_test::kSmallStoreMax;

uint32_t U32At(const std::string& bytes, size_t offset) {
  return static_cast<uint8_t>(bytes[offset]) | static_cast<uint8_t>(bytes[offset + 1]) << 8 |
         static_cast<uint8_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 3])) << 24;
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

std::string Fetched(CacheManager& store, uint32_t key, JEX_TokenType* type = nullptr) {
  JEX_TokenType fetchedType{};
  uint32_t length = 0;
  std::unique_ptr<uint8_t[]> payload;
  if (!store.Fetch(key, fetchedType, length, payload)) return "<absent>";
  if (type != nullptr) *type = fetchedType;
  return std::string(reinterpret_cast<const char*>(payload.get()), length);
}

int32_t Put(CacheManager& store, uint32_t key, const std::string& payload,
            JEX_TokenType type = JEX_TokenType::MATERIAL_F) {
  return store.Write(key, type, reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
}

uint32_t g_now = 1000;
uint32_t TestClock() { return g_now; }

class CacheStoreTest : public loader_test::LoaderTest {
 protected:
  std::string StoreBytes() const { return pomly_test::ReadFileBytes(File("pomly_cache.tqc")); }
};

TEST_F(CacheStoreTest, FreshStoreHasTheHeaderAndNothingElse) {
  CacheManager& store = OpenStore();
  EXPECT_EQ(CacheManager::Instance(), &store);
  EXPECT_TRUE(std::filesystem::is_directory(Folder() + "archives"));
  EXPECT_EQ(store.MappedSize(), kSmallStore);
  EXPECT_EQ(store.FreeTotal(), kSmallStore - 12);
  EXPECT_EQ(store.EntryCount(), 0u);

  const std::string bytes = StoreBytes();
  ASSERT_EQ(bytes.size(), kSmallStore);
  EXPECT_EQ(U32At(bytes, 0), 0x100C0000u);
  EXPECT_EQ(U32At(bytes, 4), 12u);
  EXPECT_EQ(U32At(bytes, 8), 10u);
  EXPECT_EQ(bytes.substr(12, 28), std::string(28, '\0'));

  CloseStore();
  EXPECT_EQ(CacheManager::Instance(), nullptr);
}

TEST_F(CacheStoreTest, EntriesHaveTheirLayoutOnDiskAndSurviveAReopen) {
  g_now = 1234;
  CacheManager& store = OpenStore();
  store.SetClock(&TestClock);
  ASSERT_EQ(Put(store, 7, "first", JEX_TokenType::CAMERA_FGL), 1);
  ASSERT_EQ(Put(store, 9, "second!"), 1);
  JEX_TokenType type{};
  EXPECT_EQ(Fetched(store, 7, &type), "first");
  EXPECT_EQ(type, JEX_TokenType::CAMERA_FGL);
  EXPECT_EQ(store.FreeTotal(), kSmallStore - 12 - (28 + 5) - (28 + 7));

  const std::string bytes = StoreBytes();
  EXPECT_EQ(U32At(bytes, 4), 12u);  // first entry
  EXPECT_EQ(bytes.substr(12, 4), "HEAD");
  EXPECT_EQ(U32At(bytes, 16), 12u + 28 + 5);  // link to the second
  EXPECT_EQ(U32At(bytes, 20), 5u);            // length
  EXPECT_EQ(U32At(bytes, 24), 2u);            // written once, fetched once
  EXPECT_EQ(U32At(bytes, 28), 7u);            // key
  EXPECT_EQ(U32At(bytes, 32), 2u);            // type
  EXPECT_EQ(U32At(bytes, 36), 1234u);         // access time
  EXPECT_EQ(bytes.substr(40, 5), "first");
  EXPECT_EQ(U32At(bytes, 45 + 4), 45u);  // the last entry links to itself

  OpenStore();
  EXPECT_EQ(m_store->EntryCount(), 2u);
  EXPECT_EQ(Fetched(*m_store, 9), "second!");
  EXPECT_EQ(Fetched(*m_store, 7), "first");
  EXPECT_EQ(Fetched(*m_store, 8), "<absent>");
}

TEST_F(CacheStoreTest, WritingAKeyAgainReplacesItAndARefusedWriteLeavesItAbsent) {
  CacheManager& store = OpenStore();
  ASSERT_EQ(Put(store, 5, "old"), 1);
  ASSERT_EQ(Put(store, 5, "new payload"), 1);
  EXPECT_EQ(store.EntryCount(), 1u);
  EXPECT_EQ(Fetched(store, 5), "new payload");

  // A payload as long as the free total passes the first test but needs 28 bytes more than any block holds.
  const uint32_t freeTotal = store.FreeTotal() + 28 + 11;  // what is free once key 5 is gone
  EXPECT_EQ(Put(store, 5, std::string(freeTotal, 'x')), kCacheNoFreeBlock);
  EXPECT_EQ(Fetched(store, 5), "<absent>");
  EXPECT_EQ(store.FreeTotal(), kSmallStore - 12);
  EXPECT_EQ(Put(store, 6, std::string(store.FreeTotal() + 1, 'x')), kCacheNotEnoughFreeSpace);
  EXPECT_EQ(Put(store, 6, std::string(store.FreeTotal() - 28, 'x')), 1);
  EXPECT_EQ(store.FreeTotal(), 0u);
}

// Writes the file lets through before it refuses every further one.
int g_writesLeft = 0;
bool RefuseWritesWhenUsedUp(platform::FileHandle, bool isWrite) { return !isWrite || g_writesLeft-- > 0; }

TEST_F(CacheStoreTest, AWriteTheFileRefusesLeavesTheKeyAbsentAndTheChainSound) {
  CacheManager& store = OpenStore();
  ASSERT_EQ(Put(store, 1, "kept"), 1);
  ASSERT_EQ(Put(store, 2, "second"), 1);
  const uint32_t freeTotal = store.FreeTotal();
  // The entry itself refused, then the entry written but the link to it refused.
  for (const int writesLeft : {0, 1}) {
    g_writesLeft = writesLeft;
    platform::SetFileFaultHook(&RefuseWritesWhenUsedUp);
    EXPECT_EQ(Put(store, 3, "refused"), kCacheWriteFailed) << writesLeft;
    platform::SetFileFaultHook(nullptr);
    EXPECT_EQ(Fetched(store, 3), "<absent>");
    EXPECT_EQ(store.FreeTotal(), freeTotal) << "the space is free again";
  }
  ASSERT_EQ(Put(store, 4, "after"), 1);
  OpenStore();
  EXPECT_EQ(m_store->EntryCount(), 3u) << "the chain on the file holds exactly the written entries";
  EXPECT_EQ(Fetched(*m_store, 1), "kept");
  EXPECT_EQ(Fetched(*m_store, 2), "second");
  EXPECT_EQ(Fetched(*m_store, 4), "after");
}

// A crash after any number of the store's writes: whatever reached the file, the next start finds a sound chain
// (nothing wiped as damaged) in which every key holds one of the payloads written for it, never a mix, and a key
// that is absent is only one the change touched or one behind it in the chain.
TEST_F(CacheStoreTest, ACrashBetweenAnyTwoWritesLeavesASoundChainOfWholeEntries) {
  struct Case {
    const char* name;
    uint32_t key;
    std::string payload;
  };
  // Keys 1, 2, 3 hold eight bytes each, one after the other from offset 12; the free tail follows. A payload
  // replaced in place is shorter, so that old and new bytes mixed under one header would show.
  const Case cases[] = {
      {"first replaced in place", 1, "AAAAAAA"},
      {"middle replaced in place", 2, "BBBBB"},
      {"last replaced in place", 3, "CCCCCC"},
      {"middle replaced by a longer one that moves to the tail", 2, std::string(20, 'B')},
      {"a new key behind the last", 4, "dddd"},
  };
  const std::map<uint32_t, std::string> before = {{1, "aaaaaaaa"}, {2, "bbbbbbbb"}, {3, "cccccccc"}};
  auto damageLines = [&] {
    size_t count = 0;
    for (const std::string& line : LogFileLines("pomly_log.log")) count += line.find("is damaged") != std::string::npos;
    return count;
  };
  for (const Case& c : cases) {
    bool completed = false;
    for (int writes = 0; !completed; ++writes) {
      SCOPED_TRACE(std::string(c.name) + ", crash after write " + std::to_string(writes));
      ASSERT_LT(writes, 10) << "a change of one entry takes a handful of writes";
      OpenStore().Wipe();
      for (const auto& [key, payload] : before) ASSERT_EQ(Put(*m_store, key, payload), 1);
      g_writesLeft = writes;
      platform::SetFileFaultHook(&RefuseWritesWhenUsedUp);
      completed = Put(*m_store, c.key, c.payload) == kCacheWritten;
      platform::SetFileFaultHook(nullptr);

      const size_t damage = damageLines();
      OpenStore();
      EXPECT_EQ(damageLines(), damage);
      bool cut = false;  // the chain on the file ends at the entry the change touched
      for (uint32_t key = 1; key <= 4; ++key) {  // chain order but for a moved key, which then ends it
        const std::string now = Fetched(*m_store, key);
        const auto old = before.find(key);
        const bool wasThere = old != before.end();
        if (now == "<absent>") {
          if (wasThere) {
            EXPECT_TRUE(!completed && (key == c.key || cut)) << key;
          }
          cut = cut || key == c.key;
        } else if (key == c.key) {
          EXPECT_TRUE(now == c.payload || (!completed && wasThere && now == old->second)) << now;
        } else {
          EXPECT_TRUE(wasThere && now == old->second) << key << ": " << now;
        }
      }
      if (completed) {
        EXPECT_EQ(Fetched(*m_store, c.key), c.payload);
      }
    }
  }
}

TEST_F(CacheStoreTest, KeysZeroAndAllOnesAreStoredLikeAnyOther) {
  CacheManager& store = OpenStore();
  ASSERT_EQ(Put(store, 0, "zero"), 1);
  ASSERT_EQ(Put(store, 0xFFFFFFFFu, "ones"), 1);
  OpenStore();
  EXPECT_EQ(Fetched(*m_store, 0), "zero");
  EXPECT_EQ(Fetched(*m_store, 0xFFFFFFFFu), "ones");
}

TEST_F(CacheStoreTest, RemovalsRelinkTheChainAndCompactionClosesEveryGap) {
  CacheManager& store = OpenStore();
  ASSERT_EQ(Put(store, 1, std::string(100, 'a')), 1);  // at 12
  ASSERT_EQ(Put(store, 2, std::string(200, 'b')), 1);  // at 140
  ASSERT_EQ(Put(store, 3, std::string(300, 'c')), 1);  // at 368
  ASSERT_EQ(Put(store, 4, std::string(50, 'd')), 1);   // at 696
  ASSERT_EQ(Put(store, 2, std::string(250, 'B')), 1);  // leaves the middle, goes behind 4
  ASSERT_EQ(Put(store, 2, std::string(200, 'b')), 1);  // leaves the end (4 is last again), back into its hole
  OpenStore();
  EXPECT_EQ(m_store->EntryCount(), 4u);
  EXPECT_EQ(m_store->FreeSpace().Blocks().size(), 1u);

  ASSERT_EQ(Put(*m_store, 3, std::string(10, 'C')), 1);  // shrinks in place: a gap opens behind it
  EXPECT_EQ(m_store->FreeSpace().Blocks().size(), 2u);
  const uint32_t freeBefore = m_store->FreeTotal();
  m_store->Compact();
  EXPECT_EQ(m_store->FreeTotal(), freeBefore);
  ASSERT_EQ(m_store->FreeSpace().Blocks().size(), 1u);
  EXPECT_EQ(m_store->FreeSpace().Blocks().begin()->first, 12u + 4 * 28 + 100 + 200 + 10 + 50);
  EXPECT_EQ(U32At(StoreBytes(), 4), 12u);

  OpenStore();
  EXPECT_EQ(m_store->EntryCount(), 4u);
  EXPECT_EQ(m_store->FreeTotal(), freeBefore);
  EXPECT_EQ(Fetched(*m_store, 1), std::string(100, 'a'));
  EXPECT_EQ(Fetched(*m_store, 2), std::string(200, 'b'));
  EXPECT_EQ(Fetched(*m_store, 3), std::string(10, 'C'));
  EXPECT_EQ(Fetched(*m_store, 4), std::string(50, 'd'));
}

TEST_F(CacheStoreTest, EvictionTakesTheLeastRecentlyUsedUntilHalfIsFreeAndSparesPinnedKeys) {
  CacheManager& store = OpenStore();
  store.SetClock(&TestClock);
  const std::string payload(8000 - 28, 'p');  // 8000 bytes per entry
  for (uint32_t key = 1; key <= 7; ++key) {
    g_now = 100 + key;
    ASSERT_EQ(Put(store, key, payload), 1);
  }
  g_now = 200;
  JEX_TokenType type{};
  ASSERT_TRUE(store.Contains(1, type));  // 1 is now the most recent
  store.Pin(2);

  // 64 KiB mapped, 56012 bytes used: three entries must go to free half.
  store.EvictOldest();
  EXPECT_GE(store.FreeTotal(), kSmallStore / 2);
  EXPECT_EQ(store.EntryCount(), 4u);
  for (uint32_t key : {3u, 4u, 5u}) EXPECT_EQ(Fetched(store, key), "<absent>") << key;
  for (uint32_t key : {1u, 2u, 6u, 7u}) EXPECT_TRUE(Fetched(store, key) == payload) << key;

  // With half already free nothing more goes.
  store.EvictOldest();
  EXPECT_EQ(store.EntryCount(), 4u);

  store.ReleasePins();
  EXPECT_FALSE(store.IsPinned(2));
}

TEST_F(CacheStoreTest, GrowthDoublesUpToTheMaximumAndNeverPastIt) {
  CacheManager& store = OpenStore();
  ASSERT_EQ(Put(store, 1, "kept"), 1);
  store.GrowStep();
  EXPECT_EQ(store.MappedSize(), 2 * kSmallStore);
  EXPECT_EQ(store.FreeTotal(), 2 * kSmallStore - 12 - 32);
  EXPECT_EQ(store.FreeSpace().Blocks().size(), 1u);  // the new range joined the free tail
  store.GrowStep();
  EXPECT_EQ(store.MappedSize(), kSmallStoreMax);
  store.GrowStep();
  EXPECT_EQ(store.MappedSize(), kSmallStoreMax);
  EXPECT_EQ(Fetched(store, 1), "kept");
  EXPECT_EQ(pomly_test::ReadFileBytes(File("pomly_cache.tqc")).size(), kSmallStoreMax);

  // Three quarters of the maximum steps to the maximum, not to one and a half times it; Grow caps as well.
  OpenStore(3 * kSmallStore, 4 * kSmallStore);
  EXPECT_EQ(m_store->MappedSize(), kSmallStoreMax);  // the file is already that large and is mapped whole
  OpenStore(kSmallStore, 4 * kSmallStore);
  m_store->Wipe();
  m_store->Grow(3 * kSmallStore);
  EXPECT_EQ(m_store->MappedSize(), 3 * kSmallStore);
  m_store->GrowStep();
  EXPECT_EQ(m_store->MappedSize(), 4 * kSmallStore);
  m_store->Wipe();
  m_store->Grow(5 * kSmallStore);
  EXPECT_EQ(m_store->MappedSize(), 4 * kSmallStore);
  m_store->Grow(kSmallStore);  // never shrinks
  EXPECT_EQ(m_store->MappedSize(), 4 * kSmallStore);
}

TEST_F(CacheStoreTest, RealSizesGrowFromOneHundredToFourHundredMebibytes) {
  CacheStoreLimits limits;  // the engine's own sizes
  limits.deleteRetryMs = 0;
  m_store = std::make_unique<CacheManager>(Folder(), limits);
  m_store->Open();
  EXPECT_EQ(m_store->MappedSize(), 0x6400000u);
  ASSERT_EQ(Put(*m_store, 42, "payload"), 1);
  m_store->GrowStep();
  EXPECT_EQ(m_store->MappedSize(), 0xC800000u);
  m_store->GrowStep();
  EXPECT_EQ(m_store->MappedSize(), 0x19000000u);  // 300 MiB would double past the maximum
  m_store->Grow(500u * 1024 * 1024);
  EXPECT_EQ(m_store->MappedSize(), 0x19000000u);
  EXPECT_EQ(m_store->FreeTotal(), 0x19000000u - 12 - 28 - 7);
  EXPECT_EQ(Fetched(*m_store, 42), "payload");
  m_store->Wipe();
  EXPECT_EQ(m_store->MappedSize(), 0x6400000u);  // a wipe starts over at the first size
}

TEST_F(CacheStoreTest, WipeEmptiesTheArchiveFolderAndRecreatesTheStore) {
  CacheManager& store = OpenStore();
  ASSERT_EQ(Put(store, 1, "one"), 1);
  store.Pin(1);
  store.GrowStep();
  pomly_test::WriteFileBytes(Folder() + "archives/clip.dav", "video");
  pomly_test::WriteFileBytes(Folder() + "archives/noextension", "x");
  std::filesystem::create_directories(Folder() + "archives/folder");
  pomly_test::WriteFileBytes(Folder() + "archives/folder/inner", "kept");

  store.Wipe();
  EXPECT_EQ(store.EntryCount(), 0u);
  EXPECT_EQ(store.MappedSize(), kSmallStore);
  EXPECT_EQ(store.FreeTotal(), kSmallStore - 12);
  EXPECT_FALSE(store.IsPinned(1));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "archives/clip.dav"));
  EXPECT_FALSE(std::filesystem::exists(Folder() + "archives/noextension"));
  EXPECT_TRUE(std::filesystem::exists(Folder() + "archives/folder/inner"));
  EXPECT_EQ(pomly_test::ReadFileBytes(File("pomly_cache.tqc")).size(), kSmallStore);
}

TEST_F(CacheStoreTest, ArchiveEntriesCountOnlyWhileTheirFileExists) {
  CacheManager& store = OpenStore();
  const std::string path = Folder() + "archives/cl\xC3\xADp.dav";
  pomly_test::WriteFileBytes(path, "data");
  const std::u16string wide = Utf8ToWide(path);
  std::string payload;
  for (char16_t c : wide) {
    payload += static_cast<char>(c & 0xFF);
    payload += static_cast<char>(c >> 8);
  }
  ASSERT_EQ(Put(store, 77, payload, JEX_TokenType::ARCHIVE), 1);
  JEX_TokenType type{};
  EXPECT_TRUE(store.Contains(77, type));
  std::filesystem::remove(path);
  type = JEX_TokenType::SCENE;
  EXPECT_FALSE(store.Contains(77, type));
  EXPECT_EQ(type, JEX_TokenType::ARCHIVE);
  EXPECT_FALSE(store.Contains(78, type));
}

// The importer writes an archive entry and the store and the archive reader read it back through one pair.
TEST(ArchiveEntryPathTest, RoundTripsAPathAndRefusesAnythingElse) {
  const std::string path = "/data/archives/cl\xC3\xADp \xF0\x9F\x8E\xAC.dav";
  const std::string bytes = ArchiveEntryBytes(path);
  ASSERT_EQ(bytes.size(), 2 * Utf8ToWide(path).size());
  EXPECT_EQ(ArchiveEntryPath(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())),
            path);
  EXPECT_TRUE(ArchiveEntryBytes("bad \xFF").empty());

  const std::vector<std::string> refused = {
      std::string(),                  // nothing
      std::string("a\0b", 3),        // half a unit
      std::string("a\0\0\0b\0", 6),  // a NUL unit inside: a record, not a path
      std::string("\x00\xD8", 2),     // a lone surrogate
  };
  for (const std::string& entry : refused) {
    EXPECT_EQ(ArchiveEntryPath(reinterpret_cast<const uint8_t*>(entry.data()), static_cast<uint32_t>(entry.size())),
              "");
  }
}

TEST_F(CacheStoreTest, CleanCacheAtOpenWipesTheStoreAndClearsTheMark) {
  OpenStore();
  ASSERT_EQ(Put(*m_store, 1, "one"), 1);
  CloseStore();
  pomly_test::WriteFileBytes(Folder() + "archives/a.wav", "sound");

  ASSERT_TRUE(RegistryWriteDword("CLEAN_CACHE", 1));
  {
    JEX_Config config;  // reads CLEAN_CACHE = 1, as the engine does before it opens the store
    OpenStore();
  }
  EXPECT_EQ(m_store->EntryCount(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Folder() + "archives/a.wav"));
  EXPECT_EQ(CleanCacheValue(), 0u);
}

TEST_F(CacheStoreTest, AStoreWithoutTheMagicIsReplacedByAnEmptyOne) {
  std::string bytes(3 * kSmallStore, '\x55');
  ASSERT_TRUE(pomly_test::WriteFileBytes(File("pomly_cache.tqc"), bytes));
  CacheManager& store = OpenStore();
  EXPECT_EQ(store.MappedSize(), kSmallStore);
  EXPECT_EQ(store.EntryCount(), 0u);
  EXPECT_EQ(store.FreeTotal(), kSmallStore - 12);
}

// A store file of two entries at 12 and 100 whose fields the cases spoil.
std::string TwoEntryStore() {
  std::string bytes(kSmallStore, '\0');
  PutU32(bytes, 0, 0x100C0000);
  PutU32(bytes, 4, 12);
  PutU32(bytes, 8, 10);
  auto entry = [&](uint32_t at, uint32_t link, uint32_t length, uint32_t key) {
    bytes.replace(at, 4, "HEAD");
    PutU32(bytes, at + 4, link);
    PutU32(bytes, at + 8, length);
    PutU32(bytes, at + 12, 1);
    PutU32(bytes, at + 16, key);
    PutU32(bytes, at + 20, 6);
    PutU32(bytes, at + 24, 500);
  };
  entry(12, 100, 20, 1);
  entry(100, 100, 30, 2);
  return bytes;
}

TEST_F(CacheStoreTest, AHandWrittenStoreIsReadAsWritten) {
  ASSERT_TRUE(pomly_test::WriteFileBytes(File("pomly_cache.tqc"), TwoEntryStore()));
  CacheManager& store = OpenStore();
  EXPECT_EQ(store.EntryCount(), 2u);
  EXPECT_EQ(store.FreeTotal(), kSmallStore - 12 - 48 - 58);
  EXPECT_EQ(Fetched(store, 2), std::string(30, '\0'));
}

TEST_F(CacheStoreTest, DamagedChainsAreWipedAndReportedNeverFollowed) {
  struct Case {
    const char* name;
    size_t offset;
    uint32_t value;
  };
  const Case cases[] = {
      {"link backwards", 100 + 4, 12},
      {"link into the entry before", 100 + 4, 40},
      {"link before the header", 12 + 4, 4},
      {"link outside the mapping", 12 + 4, kSmallStore - 10},
      {"link far outside", 12 + 4, 0xFFFFFFF0u},
      {"overlapping entries", 12 + 8, 100},  // the first payload runs into the second entry
      {"length past the mapping", 100 + 8, kSmallStore},
      {"huge length", 100 + 8, 0xFFFFFFFFu},
      {"first entry outside", 4, kSmallStore + 100},
      {"first entry inside the header", 4, 3},
  };
  auto damageLines = [&] {
    size_t count = 0;
    for (const std::string& line : LogFileLines("pomly_log.log")) count += line.find("is damaged") != std::string::npos;
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = TwoEntryStore();
    PutU32(bytes, c.offset, c.value);
    ASSERT_TRUE(pomly_test::WriteFileBytes(File("pomly_cache.tqc"), bytes));
    const size_t before = damageLines();
    CacheManager& store = OpenStore();
    EXPECT_EQ(damageLines(), before + 1);
    EXPECT_EQ(store.EntryCount(), 0u);
    EXPECT_EQ(store.FreeTotal(), kSmallStore - 12);
    EXPECT_EQ(store.MappedSize(), kSmallStore);
    EXPECT_EQ(Put(store, 9, "usable again"), 1);
    EXPECT_EQ(Fetched(store, 9), "usable again");
  }
}

}  // namespace
