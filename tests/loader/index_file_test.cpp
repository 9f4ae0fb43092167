// Tests of index files and partial requests: the three forms, the request lists of the worked cases, the length
// limit, damaged indexes, registration of what is cached, and a partial import that relies on the index step.
#include "loader/index_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "loader/scene_import.h"
#include "tests/loader/loader_test_env.h"
#include "tools/index_file_writer.h"
#include "tools/scene_file_writer.h"

namespace {

using pomly_tools::IndexFileBuilder;
using pomly_tools::IndexForm;
using Ref = loader_test::RecordingRegistry::Ref;

constexpr uint32_t kStation = 3;
constexpr uint32_t kScene = 0xABCD;
// Pattern keys start at 101 and the longest pattern here has 400 entries, so they end at 500 and
// cannot collide with the root's key.
constexpr uint32_t kRootKey = 5000;

// The request is the checksum of the list text in lower-case hex without leading zeros, then '$',
// then the list. Eight digits and the terminator fill the nine bytes, and the checksum covers
// neither the '$' nor the path.
std::string ExpectedRequest(const std::string& list) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%x",
                pomly_tools::Crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(list.data()), list.size())));
  return std::string(crc) + "$" + list;
}

class IndexFileTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    LoaderTest::SetUp();
    OpenStore();
  }

  // The payload repeats the low byte of the key. A failed ASSERT leaves this helper alone, not the
  // test that called it.
  void Cache(uint32_t key, JEX_TokenType type, size_t size = 16) {
    const std::vector<uint8_t> payload(size, static_cast<uint8_t>(key));
    ASSERT_EQ(m_store->Write(key, type, payload.data(), static_cast<uint32_t>(payload.size())), kCacheWritten);
  }

  // Entries from a pattern, one letter each: 'c' cached, 'm' missing, 'D' the key of entry 1 again. Entry i has id
  // 10 + i and key 100 + i; the root has id 1 and key kRootKey, cached when rootCached.
  IndexFileBuilder Pattern(const std::string& pattern, bool rootCached, IndexForm form = IndexForm::Jexx) {
    // Besides describing the index, this writes the cached entries to the store, so a test that
    // reuses keys has to wipe the store before calling it. The builder is returned unbuilt so that
    // a test can still change id width or magic.
    IndexFileBuilder builder;
    builder.form = form;
    builder.rootObjectId = 1;
    builder.rootCacheKey = kRootKey;
    for (size_t i = 1; i <= pattern.size(); ++i) {
      const char kind = pattern[i - 1];
      // In "mmDmc" the keys are 101, 102, 101, 104, 105, and 105 alone is cached.
      const uint32_t key = kind == 'D' ? 101 : 100 + static_cast<uint32_t>(i);
      builder.Add(10 + static_cast<uint32_t>(i), key);
      if (kind == 'c') Cache(key, JEX_TokenType::MATERIAL_F);
    }
    if (rootCached) Cache(kRootKey, JEX_TokenType::SCENE);
    return builder;
  }

  // Writes the index to disk and runs the index step on it. The count comes back through the
  // reference, and the list, when given, receives the id and key of what is missing.
  std::string Request(const pomly_tools::IndexFile& file, uint32_t& count, uint32_t externalId = kScene,
                      IdHashList* list = nullptr, const std::string& name = "scene.jex.idx") {
    const std::string path = File(name);
    EXPECT_TRUE(file.WriteTo(path));
    return BuildIndexRequest(m_registry, Utf8ToWide(path), kStation, externalId, count, list);
  }
};

TEST_F(IndexFileTest, RequestListsOfTheWorkedCases) {
  struct Case {
    const char* pattern;
    bool rootCached;
    std::string answer;  // a list, or one of the three sentinels
    uint32_t count;
  };
  // Positions count from 1, and a missing root takes the one after the last entry: 9 in the first
  // case, which gives 3 + 1 + 3 = 7 items. The root extends a run of two or more ("4-6" in
  // "cmcmm") but stays apart from a single item ("3,4" in "mcm"). When the whole file is asked
  // for, the count is all entries plus the root, even a cached root: "mmm" gives 4.
  const Case cases[] = {
      {"mmmcmcmm", false, "1-3,5,7-9", 7},
      {"mmmcmcmm", true, "1-3,5,7-8", 6},
      {"mmDmc", true, "1-2,4", 3},  // a duplicate is never listed and breaks the run it interrupts
      {"mmc", true, "1-2", 2},      // cached entries after an open run do not join it
      {"mmc", false, "1-2,4", 3},
      {"", true, kRequestNone, 0},
      {"", false, kRequestFullJexFile, 1},
      {"mmm", false, kRequestFullJexFile, 4},
      {"mmm", true, kRequestFullJexFile, 4},  // nothing but the root cached
      {"m", true, "1", 1},
      {"ccc", true, kRequestNone, 0},
      {"cm", true, "2", 1},
      {"mcm", false, "1,3,4", 3},
      {"cmcmm", false, "2,4-6", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.rootCached ? " root cached" : " root missing"));
    OpenStore();
    // Keys repeat from case to case, so a record left by the previous case would turn an 'm' into
    // a cached entry.
    m_store->Wipe();
    // No case expects 99, so a count that is never set fails the test.
    uint32_t count = 99;
    const std::string answer = Request(Pattern(c.pattern, c.rootCached).Build(), count);
    const bool sentinel = c.answer == kRequestNone || c.answer == kRequestFullJexFile;
    // The sentinels are compared as they stand, since they carry no checksum prefix.
    EXPECT_EQ(answer, sentinel ? c.answer : ExpectedRequest(c.answer));
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(IndexFileTest, TheThreeFormsAndTheIdWidthsReadTheSameEntries) {
  struct Case {
    const char* name;
    IndexForm form;
    uint8_t idWidth;
    std::optional<std::array<char, 4>> magic;
  };
  const Case cases[] = {{"JEXX, u32 ids", IndexForm::Jexx, 4, std::nullopt},
                        {"JEXX, u16 ids", IndexForm::Jexx, 2, std::nullopt},
                        {"plain, u32 ids", IndexForm::Plain, 4, std::array<char, 4>{'a', 'b', 'c', 'd'}},
                        {"plain, u16 ids", IndexForm::Plain, 2, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenStore();
    m_store->Wipe();
    // Without this, registrations from the previous form would satisfy the checks below.
    m_registry.entries.clear();
    IndexFileBuilder builder = Pattern("cmcm", true, c.form);
    builder.idWidth = c.idWidth;
    builder.magic = c.magic;
    IdHashList list;
    uint32_t count = 0;
    EXPECT_EQ(Request(builder.Build(), count, kScene, &list), ExpectedRequest("2,4"));
    // Entries 2 and 4 are missing, hence ids 12 and 14 with keys 102 and 104. Entries 1 and 3 are
    // registered during the index step instead, with the type taken from the store, because the
    // builder was given just ids and keys.
    EXPECT_EQ(list, (IdHashList{{12, 102}, {14, 104}}));
    auto& entry = m_registry.At(kStation, kScene);
    EXPECT_EQ(entry.objects, (std::map<uint32_t, Ref>{{11, {JEX_TokenType::MATERIAL_F, 101}},
                                                      {13, {JEX_TokenType::MATERIAL_F, 103}}}));
    EXPECT_EQ(entry.rootId, 1u);
    EXPECT_EQ(entry.root, (Ref{JEX_TokenType::SCENE, static_cast<int32_t>(kRootKey)}));
  }
}

TEST_F(IndexFileTest, AnArchiveIndexHasNoRootAndRegistersNothing) {
  uint32_t count = 0;
  // With the JEXX form the same pattern gives "1-2,4" and a count of 3. Here no root position
  // follows the entries, so the count is 2.
  EXPECT_EQ(Request(Pattern("mmc", false, IndexForm::Jeax).Build(), count), ExpectedRequest("1-2"));
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(m_registry.At(kStation, kScene).objects.empty());

  // Key 103 was cached by the pattern above and has to be missing for the next one.
  m_store->Wipe();
  EXPECT_EQ(Request(Pattern("mmm", false, IndexForm::Jeax).Build(), count), kRequestFullJexFile);
  EXPECT_EQ(count, 3u);
  m_store->Wipe();
  EXPECT_EQ(Request(Pattern("ccc", false, IndexForm::Jeax).Build(), count), kRequestNone);
}

TEST_F(IndexFileTest, OtherIdWidthsAndExternalIdZeroRegisterNothing) {
  IndexFileBuilder builder = Pattern("cm", true);
  builder.idWidth = 3;  // entries of the key alone
  IdHashList list;
  uint32_t count = 0;
  EXPECT_EQ(Request(builder.Build(), count, kScene, &list), ExpectedRequest("2"));
  // With no readable id the list reports id 0, but the key still decides what is missing and the
  // position still names it in the request.
  EXPECT_EQ(list, (IdHashList{{0, 102}}));
  EXPECT_TRUE(m_registry.At(kStation, kScene).objects.empty());

  m_registry.entries.clear();
  m_registry.selections = 0;
  // External id 0 still gets a request list, but no scene is selected and so nothing is
  // registered.
  EXPECT_EQ(Request(Pattern("cm", true).Build(), count, 0), ExpectedRequest("2"));
  EXPECT_EQ(m_registry.selections, 0);
  EXPECT_TRUE(m_registry.entries.empty());
}

TEST_F(IndexFileTest, APathAndListReachingOneThousandTwentyCharactersAskForTheWholeFile) {
  // Entries alternate cached and missing, so the list is "2,4,6,...".
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "cm";
  std::string list;
  for (int i = 2; i <= 400; i += 2) {
    if (!list.empty()) list += ',';
    list += std::to_string(i);
  }
  const IndexFileBuilder builder = Pattern(pattern, true);
  // Measured in wide characters, the form in which the path is handed to the index step.
  const size_t folder = Utf8ToWide(Folder()).size();
  ASSERT_LT(folder + list.size() + 10, 1019u);
  for (size_t total : {1019u, 1020u, 1021u}) {
    SCOPED_TRACE(total);
    // The name pads folder, name and list to exactly the total. The list has 547 digits and 199
    // commas, 746 characters, and the checksum prefix is not counted.
    const std::string name(total - folder - list.size(), 'n');
    ASSERT_LE(name.size(), 255u);
    uint32_t count = 0;
    const std::string answer = Request(builder.Build(), count, kScene, nullptr, name);
    if (total < 1020) {
      EXPECT_EQ(answer, ExpectedRequest(list));
      EXPECT_EQ(count, 200u);
    } else {
      EXPECT_EQ(answer, kRequestFullJexFile);
      // The fallback counts all 400 entries and the root, although half the entries and the root
      // are cached.
      EXPECT_EQ(count, 401u);
    }
  }
}

TEST_F(IndexFileTest, DamagedIndexesAnswerTheCheckError) {
  struct Case {
    const char* name;
    std::function<void(pomly_tools::IndexFile&)> spoil;
  };
  const Case cases[] = {
      {"checksum wrong", [](pomly_tools::IndexFile& f) { f.bytes[5] ^= 0x40; }},
      {"count one more than the entries", [](pomly_tools::IndexFile& f) {
         // The pattern has three entries. The checksum is renewed here and in the cases below, so
         // that the index fails on its content and not on the checksum.
         f.PatchU32(f.countOffset, 4);
         f.FixCrc();
       }},
      {"count huge", [](pomly_tools::IndexFile& f) {
         // With 8-byte entries, a size computed in 32 bits would wrap around and could look small
         // enough to fit.
         f.PatchU32(f.countOffset, 0xFFFFFFFFu);
         f.FixCrc();
       }},
      {"header cut", [](pomly_tools::IndexFile& f) {
         f.Truncate(20);
         f.AppendCrc();
       }},
      {"entries cut", [](pomly_tools::IndexFile& f) {
         f.Truncate(f.crcOffset - 3);
         f.AppendCrc();
       }},
      {"nothing but a checksum", [](pomly_tools::IndexFile& f) {
         f.bytes.clear();
         f.AppendCrc();
       }},
      {"larger than an index file may be", [](pomly_tools::IndexFile& f) {
         // The padding goes in before the last four bytes, so the checksum stays at the end of the
         // file.
         f.bytes.insert(f.bytes.end() - 4, static_cast<size_t>(kMaxIndexFileSize), 0);
         f.FixCrc();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pomly_tools::IndexFile file = Pattern("cmm", true).Build();
    c.spoil(file);
    uint32_t count = 77;
    EXPECT_EQ(Request(file, count), kIdxCrc32Error);
    // Key 101 is cached, so an index step that registered entries before it had checked the whole
    // file would leave object 11 here.
    EXPECT_TRUE(m_registry.At(kStation, kScene).objects.empty());
  }
  // Every case gives the same answer, so the console lines are what tells these two causes apart.
  EXPECT_TRUE(ConsoleHas("index counts more entries than it holds"));
  EXPECT_TRUE(ConsoleHas("file larger than an index file may be"));
}

// The index step finds keys 200 and 400 cached; the partial file brings the rest, including the record whose key
// object 7 shares. The import has to evict for room, and must not evict what the index step counted on.
TEST_F(IndexFileTest, APartialImportMergesWithTheIndexStepAndKeepsWhatItCountedOn) {
  // The payloads written first take 70 + 1 + 20 KB and the partial file adds 36 KB. That is 127 of
  // 128 KB before any overhead of the store.
  OpenStore(128 * 1024, 128 * 1024);
  m_store->SetClock([]() -> uint32_t { return 100; });
  const std::vector<uint8_t> big(70 * 1024, 4), small(1024, 2), filler(2048, 9);
  ASSERT_EQ(m_store->Write(400, JEX_TokenType::GEOMETRY_FGL, big.data(), static_cast<uint32_t>(big.size())), 1);
  ASSERT_EQ(m_store->Write(200, JEX_TokenType::CAMERA_FGL, small.data(), static_cast<uint32_t>(small.size())), 1);
  // The fillers are written after keys 400 and 200 and at the same clock value, so write time
  // gives those two no advantage over them.
  for (uint32_t key = 9000; key < 9010; ++key) {
    ASSERT_EQ(m_store->Write(key, JEX_TokenType::IMAGE, filler.data(), static_cast<uint32_t>(filler.size())), 1);
  }
  m_store->SetClock([]() -> uint32_t { return 500; });

  IndexFileBuilder index;
  index.rootObjectId = 1;
  index.rootCacheKey = 100;
  for (uint32_t id = 2; id <= 6; ++id) index.Add(id, id * 100);
  index.Add(7, 300);
  uint32_t count = 0;
  // Positions 1 and 3 are cached. Position 6 repeats key 300 from position 2, so it is not listed,
  // and that gap keeps the root at 7 out of the run 4-5.
  EXPECT_EQ(Request(index.Build(), count), ExpectedRequest("2,4-5,7"));
  EXPECT_EQ(count, 4u);
  EXPECT_TRUE(m_store->IsPinned(200));
  EXPECT_TRUE(m_store->IsPinned(400));

  // Holds just the four records the request names. Object 7 has no record of its own and must get
  // its reference through key 300.
  pomly_tools::SceneFileBuilder partial;
  partial.Add(JEX_TokenType::SCENE, 1, 100, std::vector<uint8_t>(12 * 1024, 1));
  partial.Add(JEX_TokenType::MATERIAL_F, 3, 300, std::vector<uint8_t>(12 * 1024, 3));
  partial.Add(JEX_TokenType::COLOR_F, 5, 500, std::vector<uint8_t>(6 * 1024, 5));
  partial.Add(JEX_TokenType::TEXTURE_F, 6, 600, std::vector<uint8_t>(6 * 1024, 6));
  const std::string path = File("scene.jex");
  ASSERT_TRUE(partial.Build().WriteTo(path));
  EXPECT_EQ(ImportSceneFile(m_registry, Utf8ToWide(path), kStation, kScene), kImportDone);

  for (uint32_t key = 9000; key < 9010; ++key) {
    JEX_TokenType type{};
    EXPECT_FALSE(m_store->Contains(key, type)) << "eviction ran";
  }
  JEX_TokenType type{};
  EXPECT_TRUE(m_store->Contains(400, type));
  EXPECT_TRUE(m_store->Contains(200, type));
  EXPECT_FALSE(m_store->IsPinned(400));  // released when the import ended

  auto& entry = m_registry.At(kStation, kScene);
  EXPECT_EQ(entry.rootId, 1u);
  EXPECT_EQ(entry.root, (Ref{JEX_TokenType::SCENE, 100}));
  // Objects 2 and 4 come from the index step, 3, 5 and 6 from the partial file, and 7 shares the
  // record of 3. An import that started the scene's table afresh would lose 2 and 4.
  EXPECT_EQ(entry.objects, (std::map<uint32_t, Ref>{{2, {JEX_TokenType::CAMERA_FGL, 200}},
                                                    {3, {JEX_TokenType::MATERIAL_F, 300}},
                                                    {4, {JEX_TokenType::GEOMETRY_FGL, 400}},
                                                    {5, {JEX_TokenType::COLOR_F, 500}},
                                                    {6, {JEX_TokenType::TEXTURE_F, 600}},
                                                    {7, {JEX_TokenType::MATERIAL_F, 300}}}));
  EXPECT_TRUE(m_registry.DeferredObjects().empty());
}

}  // namespace
