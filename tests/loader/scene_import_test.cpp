// Tests of the CRC check and the scene-file import: headers and versions, plain and chunked streams, archives,
// hostile tokens, the size limit, a full store and the CLEAN_CACHE mark.
#include "loader/scene_import.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/chunk_reader.h"
#include "core/config.h"
#include "core/crc32.h"
#include "core/gcc_false_positive.h"
#include "core/text_convert.h"
#include "tests/loader/loader_test_env.h"
#include "tools/scene_file_writer.h"

namespace {

using loader_test::Bytes;
using loader_test::ToVector;
using pomly_tools::ArchivePayload;
using pomly_tools::ChunkMode;
using pomly_tools::ChunkOptions;
using pomly_tools::SceneFile;
using pomly_tools::SceneFileBuilder;
using pomly_tools::SceneRecord;

constexpr uint32_t kStation = 7;
constexpr uint32_t kScene = 0x1234;

// The step of 31 alone would repeat every 256 bytes. Adding i >> 7 makes neighbouring blocks
// differ, byte 256 being seed + 2 where byte 0 is seed, so data shifted by one block does not
// compare equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
  return bytes;
}

// Gives each test an open store plus helpers that write a built file, import it and read a payload
// back. The registry, the recorded events and the store come from the base fixture.
class SceneImportTest : public loader_test::LoaderTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, since OpenStore works with what it prepares.
    LoaderTest::SetUp();
    OpenStore();
  }

  std::string Write(const std::string& name, const pomly_tools::FileImage& file) {
    const std::string path = File(name);
    // An ASSERT cannot be used in a function that returns a value, so a failed write is recorded
    // here and the path is returned regardless.
    EXPECT_TRUE(file.WriteTo(path));
    return path;
  }

  // Imports under kStation and, unless told otherwise, kScene. An external id of 0 imports into
  // the store without registering anything; a list, if given, receives the id and cache key of the
  // records.
  int32_t Import(const std::string& path, uint32_t externalId = kScene, IdHashList* list = nullptr) {
    return ImportSceneFile(m_registry, Utf8ToWide(path), kStation, externalId, list);
  }

  // Gives the payload stored under a key, or the text "<absent>" if there is none. The type is
  // written only on a hit, so on a miss the caller's variable keeps its old value.
  std::string Cached(uint32_t key, JEX_TokenType* type = nullptr) {
    JEX_TokenType fetchedType{};
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> payload;
    if (!m_store->Fetch(key, fetchedType, length, payload)) return "<absent>";
    if (type != nullptr) *type = fetchedType;
    // The length is passed explicitly because payloads may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(payload.get()), length);
  }

  JEX_ChunkReader m_chunkReader;
};

TEST_F(SceneImportTest, CrcCheckAnswersTheOpenFileOnlyWhenTheChecksumMatches) {
  const std::string good = Write("good.jex", SceneFileBuilder().Add(JEX_TokenType::SCENE, 1, 2, {1, 2, 3}).Build());
  pomly_tools::FileImage flipped;
  flipped.bytes = SceneFileBuilder().Add(JEX_TokenType::SCENE, 1, 2, {1, 2, 3}).Build().bytes;
  // Byte 30 is the first byte of the record's cache key. The CRC at the end stays as it was, so
  // the two no longer agree.
  flipped.bytes[30] ^= 0x01;
  struct Case {
    const char* name;
    std::string path;
    std::string bytes;  // written unless empty and the case is the missing file
    bool passes;
    uint32_t status;
    uint32_t event;
  };
  const std::string missing = File("missing.jex");
  const Case cases[] = {
      {"missing file", missing, "", false, kImportCannotOpen, 107},
      {"three bytes", File("three"), std::string("\0\0\0", 3), false, kImportFileTooSmall, 106},
      {"empty file", File("empty"), "", false, kImportFileTooSmall, 106},
      {"four zero bytes: the CRC of nothing", File("four"), std::string(4, '\0'), true, kImportCrcPassed, 0},
      {"four other bytes", File("four1"), std::string("\x01\0\0\0", 4), false, kImportCrcMismatch, 104},
      {"a whole scene file", good, "", true, kImportCrcPassed, 0},
      {"one bit flipped", File("flipped.jex"), Bytes(flipped.bytes), false, kImportCrcMismatch, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing file must stay missing, and the good one has already been written.
    if (c.path != missing && c.path != good) {
      ASSERT_TRUE(pomly_test::WriteFileBytes(c.path, c.bytes));
    }
    m_events.events.clear();
    // A value that no case expects, so a status that CheckCRC32 fails to set cannot pass as the
    // right one.
    m_registry.SetImportStatus(99);
    platform::UniqueFile file = CheckCRC32(m_registry, Utf8ToWide(c.path));
    // The returned handle is itself the answer: it is open exactly when the checksum matched.
    EXPECT_EQ(file.IsOpen(), c.passes);
    EXPECT_EQ(m_registry.ImportStatus(), c.status);
    if (c.passes) {
      EXPECT_TRUE(m_events.events.empty());
      char first[4] = {};
      EXPECT_EQ(platform::FileRead(file.Get(), first, 4), 4);  // positioned at the start
      if (c.path == good) {
        EXPECT_EQ(std::string(first, 4), "JEXV");
      }
    } else {
      // Stops the test on failure, because the next line reads element 0.
      ASSERT_EQ(m_events.events.size(), 1u);
      EXPECT_EQ(m_events.events[0], std::make_pair(c.event, c.path));
      EXPECT_TRUE(ConsoleHas("[CheckCRC32][0" + std::to_string(c.event) + "]"));
      EXPECT_TRUE(ConsoleHas(c.path));
    }
  }
}

TEST_F(SceneImportTest, VersionsUpToOnePointFourPointOnePointNineAreImportedAndNewerOnesRefused) {
  struct Case {
    uint32_t version;
    int32_t result;
  };
  const Case cases[] = {{0x14010009, kImportDone}, {0x10000000, kImportDone}, {0x1401000A, kImportVersionTooNew},
                        {0x14020000, kImportVersionTooNew}, {0xFFFFFFFF, kImportVersionTooNew}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SceneFileBuilder builder;
    builder.header.version = c.version;
    builder.Add(JEX_TokenType::SCENE, 1, 10, {9});
    const std::string path = Write("versioned.jex", builder.Build());
    m_events.events.clear();
    EXPECT_EQ(Import(path), c.result);
    if (c.result == kImportVersionTooNew) {
      EXPECT_EQ(m_events.events, (std::vector<std::pair<uint32_t, std::string>>{{109, path}}));
      EXPECT_NE(m_registry.ImportStatus(), kImportComplete);
      // The refusal comes before the store is touched, so nothing has to be wiped at the next
      // start.
      EXPECT_EQ(CleanCacheValue(), 0u);
    }
  }
  EXPECT_TRUE(ConsoleHas("Pomly version : 1.4.1.10 is required."));
  EXPECT_TRUE(ConsoleHas("Pomly version : 15.15.255.65535 is required."));
}

TEST_F(SceneImportTest, AWrongMagicOrACutHeaderIsAHeaderErrorInTheMainLogOnly) {
  SceneFileBuilder builder;
  builder.header.magic = {'J', 'E', 'X', 'X'};
  builder.Add(JEX_TokenType::SCENE, 1, 10, {9});
  pomly_tools::FileImage cut;
  // Six bytes and a valid CRC: the file passes the checksum and fails only where the header is
  // read.
  cut.bytes = ToVector("JEXV\x01\x02");
  cut.AppendCrc();
  for (const std::string& path : {Write("magic.jex", builder.Build()), Write("cut.jex", cut)}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Import(path), kImportBadHeader);
  }
  EXPECT_TRUE(MainLogHas("[Import    ][0108] : File header Error"));
  EXPECT_TRUE(m_events.events.empty());
  // No scene has been selected in the registry, so a bad header leaves the registrations alone.
  EXPECT_EQ(m_registry.selections, 0);
  EXPECT_EQ(CleanCacheValue(), 0u);
}

// Records of every kind of size: a root, a payload, one without payload, a negative size and a shared key.
SceneFileBuilder MixedScene() {
  SceneFileBuilder builder;
  builder.Add(JEX_TokenType::SCENE, 1, 100, ToVector("root record"));
  // Shares key 200 with the TRANSFORMATION_FGL record below and has the same payload, so only the
  // stored type tells which of the two was written last.
  builder.Add(JEX_TokenType::CAMERA_FGL, 2, 200, Pattern(3000, 1));
  builder.Add(JEX_TokenType::MATERIAL_F, 3, 300);
  SceneRecord negative;
  negative.type = static_cast<uint16_t>(JEX_TokenType::COLOR_F);
  negative.objectId = 4;
  negative.cacheKey = 400;
  // A negative size with no bytes behind it: the record is registered, but it brings no data to
  // cache.
  negative.size = -5;
  builder.Add(negative);
  builder.Add(JEX_TokenType::TRANSFORMATION_FGL, 5, 200, Pattern(3000, 1));
  builder.Add(JEX_TokenType::GEOMETRY_FGL, 6, 600, std::vector<uint8_t>(5000, 0));
  return builder;
}

// The mark is set while the checksum pass runs; an import refused before it changes the store takes it back, but
// a mark an earlier import left set (its store never reached the disk) stays for the next start.
TEST_F(SceneImportTest, AnImportRefusedBeforeTheStoreChangesLeavesTheMarkAsItWas) {
  pomly_tools::FileImage badCrc = MixedScene().Build();
  badCrc.bytes[30] ^= 1;
  // The builder computes a matching CRC even for this magic, so the two files are refused at
  // different steps, one by the checksum and one by the header.
  SceneFileBuilder badMagic;
  badMagic.header.magic = {'J', 'E', 'X', 'X'};
  badMagic.Add(JEX_TokenType::SCENE, 1, 10, {9});
  const std::string paths[] = {Write("crc.jex", badCrc), Write("magic.jex", badMagic.Build())};
  for (const uint32_t before : {0u, 1u}) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path + ", mark " + std::to_string(before));
      ASSERT_TRUE(RegistryWriteDword("CLEAN_CACHE", before));
      EXPECT_NE(Import(path), kImportDone);
      EXPECT_EQ(CleanCacheValue(), before);
    }
  }
  // The loop above ends with the mark at 1. An import that runs to its end clears it, whatever it
  // was before.
  EXPECT_EQ(Import(Write("good.jex", MixedScene().Build())), kImportDone);
  EXPECT_EQ(CleanCacheValue(), 0u);
}

TEST_F(SceneImportTest, PlainAndChunkedStreamsCacheAndRegisterEveryRecord) {
  struct Case {
    const char* name;
    std::optional<ChunkOptions> chunking;
  };
  ChunkOptions tiny;
  tiny.sizes = {7};  // every record header and payload spans chunks
  tiny.mode = ChunkMode::Stored;
  ChunkOptions mixed;
  // Chunks of 5 and 13 bytes cut through the first record, then 1000 repeats to the end of the
  // stream.
  mixed.sizes = {5, 13, 1000};
  mixed.mode = ChunkMode::Auto;
  ChunkOptions compressed;
  compressed.sizes = {4096};
  compressed.mode = ChunkMode::Compressed;
  const Case cases[] = {{"plain", std::nullopt}, {"stored chunks of 7", tiny}, {"mixed chunks", mixed},
                        {"compressed chunks", compressed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenStore();
    // Store and registry are emptied for each case; otherwise records left by the case before
    // could stand in for ones this import lost.
    m_store->Wipe();
    m_registry.entries.clear();
    SceneFileBuilder builder = MixedScene();
    builder.chunking = c.chunking;
    const SceneFile file = builder.Build();
    const std::string path = Write("mixed.jex", file);
    IdHashList list;

    EXPECT_EQ(Import(path, kScene, &list), kImportDone);
    EXPECT_EQ(m_registry.ImportStatus(), kImportComplete);
    EXPECT_FALSE(m_registry.PendingFile().IsOpen());
    EXPECT_EQ(CleanCacheValue(), 0u);
    // The list keeps file order and has an entry for each record, including those without data and
    // both that share key 200.
    EXPECT_EQ(list, (IdHashList{{1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 200}, {6, 600}}));

    using Ref = loader_test::RecordingRegistry::Ref;
    auto& entry = m_registry.At(kStation, kScene);
    // The SCENE record becomes the root and is kept apart from the other five, which are
    // registered as objects by their ids.
    EXPECT_EQ(entry.rootId, 1u);
    EXPECT_EQ(entry.root, (Ref{JEX_TokenType::SCENE, 100}));
    EXPECT_EQ(entry.objects, (std::map<uint32_t, Ref>{{2, {JEX_TokenType::CAMERA_FGL, 200}},
                                                      {3, {JEX_TokenType::MATERIAL_F, 300}},
                                                      {4, {JEX_TokenType::COLOR_F, 400}},
                                                      {5, {JEX_TokenType::TRANSFORMATION_FGL, 200}},
                                                      {6, {JEX_TokenType::GEOMETRY_FGL, 600}}}));

    JEX_TokenType type{};
    EXPECT_EQ(Cached(100), "root record");
    // Compared inside EXPECT_TRUE so that a failure does not print thousands of bytes.
    EXPECT_TRUE(Cached(200, &type) == Bytes(Pattern(3000, 1)));
    EXPECT_EQ(type, JEX_TokenType::TRANSFORMATION_FGL);  // the later record of the shared key
    // A record without payload is registered but gets no entry in the store. That leaves the keys
    // 100, 200 and 600, hence the count of 3 below.
    EXPECT_EQ(Cached(300), "<absent>");
    EXPECT_EQ(Cached(400), "<absent>");
    EXPECT_TRUE(Cached(600) == std::string(5000, '\0'));
    EXPECT_EQ(m_store->EntryCount(), 3u);
    EXPECT_EQ(ConsoleHas(path + " use zip"), c.chunking.has_value());

    const std::vector<std::string> log = LogFileLines("pomly_import.log");
    ASSERT_GE(log.size(), 8u);
    // Earlier cases have written to the same log, so only the last eight lines are taken as this
    // import's report.
    const std::vector<std::string> tail(log.end() - 8, log.end());
    EXPECT_EQ(tail[0], "===========================================");
    EXPECT_EQ(tail[1].rfind("date:", 0), 0u);
    EXPECT_EQ(tail[2], "jex filename: " + path);
    EXPECT_EQ(tail[3], "sizeof jex: " + std::to_string(file.bytes.size()));
    // Six records were read and four carried data: 11 + 3000 + 3000 + 5000 = 11011 bytes. The
    // shared key counts twice, since both of its records are written.
    EXPECT_EQ(tail[4], "total token in jex: 6");
    EXPECT_EQ(tail[5], "total sizeof only JexBinary data in jex: 11011");
    EXPECT_EQ(tail[6], "total token write to memmapped: 4");
    EXPECT_EQ(tail[7], "total sizeof binary write to memmapped: 11011");
  }
}

// Plain records are read through a buffer of 256 KiB: payloads that straddle its refills, fill it exactly or are
// larger, each arrive whole, both when they are new and when a second import writes them over themselves.
TEST_F(SceneImportTest, PlainRecordsAcrossTheReadBufferArriveWholeAndAgainOnASecondImport) {
  constexpr uint32_t kBuffer = 256 * 1024;
  // The first payload leaves room for the 24-byte file header and its own 14-byte record header,
  // so it ends exactly on the first 256 KiB. The following sizes lie just below, on and above one
  // buffer, and the last spans more than three.
  std::vector<uint32_t> sizes = {kBuffer - 14 - 24, 1, kBuffer, kBuffer - 1, kBuffer + 1, 3 * kBuffer + 5};
  // Forty more sizes between 1000 and 30999 bytes, scattered so that record headers and payloads
  // meet the refills at varied places.
  for (uint32_t i = 0; i < 40; ++i) sizes.push_back(1000 + (i * 7919) % 30000);
  SceneFileBuilder builder;
  for (uint32_t i = 0; i < sizes.size(); ++i) {
    builder.Add(JEX_TokenType::GEOMETRY_FGL, static_cast<int32_t>(i + 1), static_cast<int32_t>(1000 + i),
                Pattern(sizes[i], static_cast<uint8_t>(i)));
  }
  const std::string path = Write("large.jex", builder.Build());
  OpenStore(4 * 1024 * 1024, 4 * 1024 * 1024);
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Import(path), kImportDone);
    // The second run writes the same keys again, so the number of entries must not grow.
    EXPECT_EQ(m_store->EntryCount(), sizes.size());
    for (uint32_t i = 0; i < sizes.size(); ++i) {
      EXPECT_TRUE(Cached(1000 + i) == Bytes(Pattern(sizes[i], static_cast<uint8_t>(i)))) << i;
    }
  }
  // Opening the store again shows that the entries survive a reopen and do not depend on the state
  // of the run that wrote them. Key 1005 is the largest payload.
  OpenStore(4 * 1024 * 1024, 4 * 1024 * 1024);
  EXPECT_EQ(m_store->EntryCount(), sizes.size());
  EXPECT_TRUE(Cached(1005) == Bytes(Pattern(sizes[5], 5)));
}

TEST_F(SceneImportTest, ExternalIdZeroCachesWithoutRegistering) {
  const std::string path = Write("archive.jea", MixedScene().Build());
  EXPECT_EQ(Import(path, 0), kImportDone);
  EXPECT_EQ(m_registry.selections, 0);
  EXPECT_TRUE(m_registry.entries.empty());
  EXPECT_EQ(Cached(100), "root record");
}

TEST_F(SceneImportTest, AChunkedStreamEndsWhenNoTypeCanBeReadButAChunkReachingIntoTheCrcIsDamage) {
  ChunkOptions options;
  options.sizes = {64};
  options.mode = ChunkMode::Stored;
  SceneFileBuilder builder = MixedScene();
  builder.chunking = options;

  // Three stray bytes before the CRC: too few for a chunk header, so the stream simply ends.
  SceneFile trailing = builder.Build();
  // The old CRC has to go first. The new one is appended after the stray bytes and covers them, so
  // the checksum passes and the chunk reader is what meets them.
  trailing.Truncate(trailing.crcOffset);
  trailing.AppendBytes(std::vector<uint8_t>{1, 2, 3});
  trailing.AppendCrc();
  EXPECT_EQ(Import(Write("trailing.jex", trailing)), kImportDone);
  EXPECT_TRUE(Cached(600) == std::string(5000, '\0'));

  // The last chunk claims the CRC's four bytes as data of its own.
  SceneFile greedy = builder.Build();
  const pomly_tools::ChunkLayout& last = greedy.chunks.back();
  // The length includes the 8-byte chunk header and the decoded size does not. Both grow by 4, so
  // the chunk still counts as stored: the last one holds 23 bytes, and its fields go from 31 and
  // 23 to 35 and 27.
  greedy.PatchU32(last.lengthOffset, static_cast<uint32_t>(last.payloadSize + 8 + 4));
  greedy.PatchU32(last.decodedSizeOffset, static_cast<uint32_t>(last.payloadSize + 4));
  // Without a matching CRC the file would be refused before the chunks are read.
  greedy.FixCrc();
  EXPECT_EQ(Import(Write("greedy.jex", greedy)), kImportDamaged);
  // Records before the damage have already been written, so the mark stays set.
  EXPECT_EQ(CleanCacheValue(), 1u);
}

TEST_F(SceneImportTest, HostileRecordsAreDamageNeverAShortReadOrAHugeAllocation) {
  struct Case {
    const char* name;
    std::function<void(SceneFileBuilder&)> spoil;
  };
  // Makes a record whose size field is chosen freely and need not agree with the payload behind
  // it.
  auto sized = [](int32_t size, std::vector<uint8_t> payload) {
    SceneRecord record;
    record.type = static_cast<uint16_t>(JEX_TokenType::GEOMETRY_FGL);
    record.objectId = 9;
    record.cacheKey = 900;
    record.payload = std::move(payload);
    record.size = size;
    return record;
  };
  // The cut header has 5 of its 14 bytes. In the plain file a size of 101 over 100 bytes would
  // take its last byte from the CRC, so even an excess of one has to be noticed.
  const Case cases[] = {
      {"record header cut", [](SceneFileBuilder& b) { b.AddRaw({13, 0, 9, 0, 0}); }},
      {"payload runs past the end", [&](SceneFileBuilder& b) { b.Add(sized(200, Pattern(100, 3))); }},
      {"huge size", [&](SceneFileBuilder& b) { b.Add(sized(0x7FFFFFFF, Pattern(100, 3))); }},
      {"size one past the end", [&](SceneFileBuilder& b) { b.Add(sized(101, Pattern(100, 3))); }},
  };
  for (bool chunked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (chunked ? " (chunked)" : " (plain)"));
      // Each damaged import leaves the mark at 1, so without this reset the check below would pass
      // from the second case on whatever the import did.
      ASSERT_TRUE(RegistryWriteDword("CLEAN_CACHE", 0));
      SceneFileBuilder builder;
      // An intact record ahead of the damage shows that what was written before it remains
      // readable.
      builder.Add(JEX_TokenType::SCENE, 1, 100, ToVector("root"));
      c.spoil(builder);
      if (chunked) builder.chunking = ChunkOptions{};
      EXPECT_EQ(Import(Write("hostile.jex", builder.Build())), kImportDamaged);
      EXPECT_NE(m_registry.ImportStatus(), kImportComplete);
      EXPECT_FALSE(m_registry.PendingFile().IsOpen());
      EXPECT_EQ(CleanCacheValue(), 1u);  // the next start wipes the store
      EXPECT_EQ(Cached(100), "root");    // records before the damage stay
      EXPECT_EQ(Cached(900), "<absent>");
    }
  }
}

TEST_F(SceneImportTest, ACompressedStreamWithMoreRecordsThanTheStoreCanHoldIsDamage) {
  // Empty records compress to almost nothing, so a small file can claim any number of them.
  const uint32_t limit = loader_test::kSmallStoreMax / kCacheEntryHeaderSize;
  // The limit is the number of entry headers that fit into the store at its largest. Exactly that
  // many records are accepted and one more is damage, although hardly any of them carries data.
  for (uint32_t count : {limit, limit + 1}) {
    SCOPED_TRACE(count);
    SceneFileBuilder builder;
    builder.Add(JEX_TokenType::SCENE, 1, 100, ToVector("root"));
    // Starts at 1 because the root record already counts towards the total.
    for (uint32_t i = 1; i < count; ++i) builder.Add(JEX_TokenType::MATERIAL_F, 1000 + i, 0, {});
    builder.chunking = ChunkOptions{{64 * 1024}, ChunkMode::Compressed, {}};
    const int32_t expected = count <= limit ? kImportDone : kImportDamaged;
    EXPECT_EQ(Import(Write("many.jex", builder.Build())), expected);
  }
}

TEST_F(SceneImportTest, ArchiveRecordsAreExtractedIntoTheArchiveFolderAndCachedByPath) {
  const std::vector<uint8_t> data = Pattern(3 * 1024 * 1024 + 17, 5);  // several copy blocks
  // The small store's maximum would refuse more than 3 MiB of archive, so the store is opened
  // again with a maximum of 4 MiB.
  CloseStore();
  OpenStore(loader_test::kSmallStore, 4 * 1024 * 1024);  // room for the archive in what one import may extract
  SceneFileBuilder builder;
  // The name contains a two-byte UTF-8 character, so the conversion to the wide path is tested as
  // well.
  builder.Add(JEX_TokenType::ARCHIVE, 0, 3000, ArchivePayload("cl\xC3\xADp.dav", data));
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked);
    if (chunked) builder.chunking = ChunkOptions{};
    EXPECT_EQ(Import(Write("archive.jea", builder.Build()), 0), kImportDone);
    const std::string extracted = m_store->ArchivesFolder() + "cl\xC3\xADp.dav";
    EXPECT_TRUE(pomly_test::ReadFileBytes(extracted) == Bytes(data));

    JEX_TokenType type{};
    // What is cached for an archive is the path of the extracted file and not its contents.
    const std::string cached = Cached(3000, &type);
    EXPECT_EQ(type, JEX_TokenType::ARCHIVE);
    std::u16string wide;
    for (size_t i = 0; i + 1 < cached.size(); i += 2) {
      // The path is stored as UTF-16 with the low byte first, two bytes per unit and no
      // terminator, so it is put together by hand here. The casts to uint8_t stop a negative char
      // from setting the upper bits.
      wide += static_cast<char16_t>(static_cast<uint8_t>(cached[i]) | static_cast<uint8_t>(cached[i + 1]) << 8);
    }
    EXPECT_EQ(wide, Utf8ToWide(extracted));
    EXPECT_TRUE(m_store->Contains(3000, type));
    std::filesystem::remove(extracted);
    // An archive entry is only as good as its file: once that is gone, Contains answers false
    // although the entry was written.
    EXPECT_FALSE(m_store->Contains(3000, type));
  }
}

// The archives of one import may not together exceed the store's maximum size; beyond it the import is damage
// and the files it extracted are gone again.
TEST_F(SceneImportTest, ArchivesBeyondTheStoreMaximumAreDamageAndLeaveNoFiles) {
  const std::vector<uint8_t> data = Pattern(100 * 1024, 9);
  for (bool chunked : {false, true}) {
    for (uint32_t count : {2u, 3u}) {  // 200 KiB fit under the 256 KiB maximum, 300 KiB do not
      SCOPED_TRACE(testing::Message() << "chunked " << chunked << ", " << count << " archives");
      SceneFileBuilder builder;
      for (uint32_t i = 0; i < count; ++i) {
        // g++ 12 at -O2 and above warns of an overlapping copy in std::string's insert when a text is put before a
        // temporary string (GCC bug 105329); the two never overlap.
        POMLY_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
        builder.Add(JEX_TokenType::ARCHIVE, 0, 3000 + i, ArchivePayload("a" + std::to_string(i) + ".dav", data));
        POMLY_GCC_FALSE_POSITIVE_END
      }
      // Compression makes the file far smaller than its archives, so the limit has to act on the
      // extracted bytes and not on the size of the file.
      if (chunked) builder.chunking = ChunkOptions{{64 * 1024}, ChunkMode::Compressed, {}};
      const int32_t result = Import(Write("archives.jea", builder.Build()), 0);
      const bool fits = count == 2;
      EXPECT_EQ(result, fits ? kImportDone : kImportDamaged);
      // Two archives stay in the folder, while after the refused import even those that had fitted
      // are removed.
      EXPECT_EQ(std::filesystem::is_empty(m_store->ArchivesFolder()), !fits);
      // The accepted case leaves its files behind, and they would spoil the emptiness check of the
      // next one.
      std::filesystem::remove_all(m_store->ArchivesFolder());
      std::filesystem::create_directories(m_store->ArchivesFolder());
    }
  }
}

TEST_F(SceneImportTest, ArchiveNamesThatAreNotBareFileNamesWriteNothingAnywhere) {
  const std::filesystem::path probe = std::filesystem::path(Folder()) / "x";
  // Besides separators and dot names of either kind, the list has an empty name, one that is not
  // valid UTF-8 and one of 256 bytes.
  const std::string names[] = {"../x", "a/b", "", "/etc/passwd", "..", ".", "a\\b", "sub/../x", "x\xFF",
                               std::string(256, 'n')};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SceneFileBuilder builder;
    builder.Add(JEX_TokenType::ARCHIVE, 0, 3100, ArchivePayload(name, ToVector("must not land")));
    builder.Add(JEX_TokenType::IMAGE, 5, 3200, ToVector("after it"));
    // A refused name costs only that archive: the import still ends as done, unlike wrong lengths,
    // which are damage.
    EXPECT_EQ(Import(Write("names.jea", builder.Build())), kImportDone);
    EXPECT_EQ(Cached(3100), "<absent>");
    EXPECT_EQ(Cached(3200), "after it");  // the data was consumed and the stream went on
    EXPECT_FALSE(std::filesystem::exists(probe));
    EXPECT_TRUE(std::filesystem::is_empty(m_store->ArchivesFolder()));
    EXPECT_TRUE(ConsoleHas("archive name refused"));
  }
  // The length of 3 is needed because a string built from the literal alone would end at the zero
  // byte and be just "a".
  EXPECT_FALSE(IsBareFileName(std::string("a\0b", 3)));
  EXPECT_TRUE(IsBareFileName("clip.dav"));
  // Only the exact names "." and ".." are refused, not names that merely begin with dots.
  EXPECT_TRUE(IsBareFileName("..clip"));
  // For the overlong name the message gives its length in place of the name.
  EXPECT_TRUE(ConsoleHas("archive name refused, nothing extracted: \"256 bytes\""));
}

TEST_F(SceneImportTest, ArchiveLengthsThatDoNotAddUpToTheRecordSizeAreDamage) {
  const std::vector<uint8_t> data = Pattern(100, 2);
  struct Case {
    const char* name;
    pomly_tools::ArchiveOverride lengths;
  };
  // The record is 4 + 8 + 4 + 100 = 116 bytes long, and the two lengths must account for all of
  // it. A data length of 50 leaves bytes over and 101 asks for one too many; both are damage.
  const Case cases[] = {{"name longer than the record", {1000, std::nullopt}},
                        {"name length huge", {0xFFFFFFF0u, std::nullopt}},
                        {"data shorter than the record", {std::nullopt, 50}},
                        {"data longer than the record", {std::nullopt, 101}},
                        {"data length huge", {std::nullopt, 0xFFFFFFFFu}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SceneFileBuilder builder;
    builder.Add(JEX_TokenType::ARCHIVE, 0, 3000, ArchivePayload("clip.dav", data, c.lengths));
    builder.Add(JEX_TokenType::IMAGE, 5, 3200, ToVector("after it"));
    EXPECT_EQ(Import(Write("lengths.jea", builder.Build())), kImportDamaged);
    EXPECT_EQ(Cached(3000), "<absent>");
  }
  SceneFileBuilder tooShort;
  // The name takes up the whole record, leaving no room for the data length.
  tooShort.Add(JEX_TokenType::ARCHIVE, 0, 3000, {1, 0, 0, 0, 'a'});
  EXPECT_EQ(Import(Write("short.jea", tooShort.Build())), kImportDamaged);
}

// A sparse file of the given size whose last four bytes are the CRC of the zeros before them.
void WriteSparseZeros(const std::string& path, uint64_t size) {
  // An older file is removed so that its contents cannot remain under the zeros. The size must be
  // at least 4, since size - 4 is unsigned.
  std::filesystem::remove(path);
  { std::ofstream(path, std::ios::binary); }
  // Extending the empty file fills it with zeros without writing them, which keeps a file of 128
  // MiB cheap where sparse files are supported.
  std::filesystem::resize_file(path, size - 4);
  std::vector<uint8_t> zeros(1 << 20, 0);
  uint32_t crc = kCrcStart;
  // The checksum is built up in blocks of 1 MiB from one buffer, so memory use does not depend on
  // the file size.
  for (uint64_t left = size - 4; left != 0;) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    Crc32Update(take, zeros.data(), crc);
    left -= take;
  }
  // Crc32Update carries the running value without the final inversion, so that is done once after
  // the last block.
  crc = ~crc;
  // Append mode puts the four bytes behind the zeros; a plain open for writing would truncate the
  // file.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const char bytes[4] = {static_cast<char>(crc), static_cast<char>(crc >> 8), static_cast<char>(crc >> 16),
                         static_cast<char>(crc >> 24)};
  out.write(bytes, 4);
}

TEST_F(SceneImportTest, FilesOfOneHundredTwentyEightMebibytesAndMoreAreRefused) {
  static_assert(kMaxSceneFileSize == 128u << 20);
  const std::string path = File("large.jex");
  WriteSparseZeros(path, kMaxSceneFileSize);
  // The limit itself is already too large; the largest file accepted is one byte smaller.
  EXPECT_EQ(Import(path), kImportFileTooLarge);
  EXPECT_EQ(m_store->MappedSize(), loader_test::kSmallStore);  // refused before the store grows
  WriteSparseZeros(path, kMaxSceneFileSize - 1);
  // The zeros carry a valid CRC, so the file gets past size and checksum and fails on its magic.
  EXPECT_EQ(Import(path), kImportBadHeader);  // one byte less goes on, to the header
  std::filesystem::remove(path);
}

// One record rewritten under one key inflates without filling the store: its bytes in all are bounded by it.
TEST_F(SceneImportTest, AFileWhoseRecordsInflatePastWhatTheStoreHoldsIsRefused) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "plain");
    auto file = [chunked](uint32_t records) {
      SceneFileBuilder builder;
      // All records share key 20, so the store never holds more than one of them and only a
      // running total of the bytes can stop the import.
      for (uint32_t i = 0; i < records; ++i) builder.Add(JEX_TokenType::GEOMETRY_FGL, 2, 20, Pattern(16 * 1024, 4));
      if (chunked) builder.chunking = ChunkOptions{{64 * 1024}, ChunkMode::Compressed, {}};
      return builder.Build();
    };
    // 16 records of 16 KiB hold the small store's most; one more passes it.
    EXPECT_EQ(Import(Write("fits.jex", file(16))), kImportDone);
    // 17 x 16 KiB = 272 KiB, past the 256 KiB maximum. The sixteen before it reach that maximum
    // exactly and are accepted, so the bound is inclusive.
    EXPECT_EQ(Import(Write("inflates.jex", file(17))), kImportFileTooLarge);
    // Unlike damage, this refusal clears the mark again.
    EXPECT_EQ(CleanCacheValue(), 0u) << "what was written is whole";
  }
}

TEST_F(SceneImportTest, AFileLargerThanMostOfTheFreeSpaceGrowsTheStoreFirst) {
  SceneFileBuilder builder;
  builder.Add(JEX_TokenType::GEOMETRY_FGL, 2, 20, Pattern(60000, 4));
  const SceneFile file = builder.Build();
  // The file is 24 + 14 + 60000 + 4 = 60042 bytes long, so the store must grow to (12 + 60042) * 3
  // / 2 = 90081.
  const uint64_t expected = (12 + file.bytes.size()) * 3 / 2;
  EXPECT_EQ(Import(Write("big.jex", file)), kImportDone);
  EXPECT_EQ(m_store->MappedSize(), expected);
  EXPECT_TRUE(MainLogHas("[Import    ][0100] : File Info [Resize Memory map]"));
}

TEST_F(SceneImportTest, AFullStoreIsEvictedCompactedAndGrownAndTheSecondRunFits) {
  OpenStore(96 * 1024, 128 * 1024);
  // A fixed clock makes the old entries plainly older than the imported ones, which are written at
  // 200.
  m_store->SetClock([]() -> uint32_t { return 100; });
  for (uint32_t key = 1; key <= 10; ++key) {
    // Ten entries of 8000 bytes and ten records of 7000 make 150000 bytes, more than the 131072
    // the store can reach, so old entries must give way.
    ASSERT_EQ(m_store->Write(key, JEX_TokenType::IMAGE, Pattern(8000, 1).data(), 8000), kCacheWritten);
  }
  m_store->SetClock([]() -> uint32_t { return 200; });
  // 10 x 7 KB: the step-3 check passes (it is below 0.8 of the free space of the grown store), yet the records
  // do not fit beside the old entries.
  SceneFileBuilder builder;
  for (int32_t i = 0; i < 10; ++i) builder.Add(JEX_TokenType::GEOMETRY_FGL, 10 + i, 50 + i, Pattern(7000, 9));
  const std::string path = Write("full.jex", builder.Build());

  // The first run fails, but in doing so it makes room: the store is at its maximum and at least
  // half of it is free, which the second run needs.
  EXPECT_EQ(Import(path), kImportCacheFull);
  EXPECT_TRUE(MainLogHas("ERR_NOT_ENOUGH_FREE_SPACE or ERR_UNABLE_TO_FIND_FREE_SPACE"));
  // A full store is not a damaged one, so its contents are kept for the next attempt.
  EXPECT_EQ(CleanCacheValue(), 0u);
  EXPECT_NE(m_registry.ImportStatus(), kImportComplete);
  EXPECT_EQ(m_store->MappedSize(), 128u * 1024);
  EXPECT_GE(m_store->FreeTotal(), 64u * 1024);

  EXPECT_EQ(Import(path), kImportDone);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_TRUE(Cached(50 + i) == Bytes(Pattern(7000, 9))) << i;
}

TEST_F(SceneImportTest, WhenTheInterruptionMarkCannotBeSetNothingIsImported) {
  const std::string path = Write("marked.jex", MixedScene().Build());
  {
    // The blocker lives only in this block. Once it is gone the mark can be set again, and the
    // same file imports at the end of the test.
    loader_test::RegistryWriteBlocker blocker;
    EXPECT_EQ(Import(path), kImportMarkerFailed);
  }
  // The mark must be in place before the first write, since without it an interrupted import would
  // go unnoticed at the next start.
  EXPECT_EQ(m_store->EntryCount(), 0u);
  EXPECT_NE(m_registry.ImportStatus(), kImportComplete);
  EXPECT_FALSE(m_registry.PendingFile().IsOpen());
  EXPECT_TRUE(ConsoleHas("CLEAN_CACHE cannot be set"));
  EXPECT_EQ(Import(path), kImportDone);
}

}  // namespace
