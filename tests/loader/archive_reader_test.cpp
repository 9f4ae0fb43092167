// The ARCHIVE record: files written into the archive folder only, hostile names, and the extracted path that the
// cache keeps for an imported archive.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text_convert.h"
#include "loader/media_readers.h"
#include "loader/scene_import.h"
#include "loader/token_dispatch.h"
#include "scene/archive.h"
#include "tests/loader/payload_builder.h"
#include "tools/scene_file_writer.h"

namespace loader_test {
namespace {

using T = JEX_TokenType;

// Feeds ARCHIVE records to LoadArchive and checks three things together: the object returned, the
// files on disk and whether the store was wiped as damaged. A record comes in two shapes, a name
// and data each preceded by its length, or the bare path that the cache keeps after an import. The
// fixture installs this one-entry table, Read dispatches a payload through it, and RenewStore
// gives a fresh start after a case that wipes the store.
const TokenDispatchTable& ArchiveTable() {
  static const TokenDispatchTable table{{T::ARCHIVE, LoadArchive}};
  return table;
}

// Both lengths count bytes, not characters: a five-byte name with ten bytes of data makes a record
// of 4 + 5 + 4 + 10 = 23 bytes.
PayloadBuilder ArchiveRecord(const std::string& name, const std::string& data) {
  PayloadBuilder p;
  p.U32(static_cast<uint32_t>(name.size())).Raw(name).U32(static_cast<uint32_t>(data.size())).Raw(data);
  return p;
}

// A path as the cache keeps it: UTF-16 units, lowest byte first, no terminator.
std::vector<uint8_t> WidePath(const std::string& path) {
  // No length goes in front, which sets this payload apart from a carried file.
  PayloadBuilder p;
  for (char16_t unit : Utf8ToWide(path)) p.U16(static_cast<uint16_t>(unit));
  return p.Bytes();
}

class ArchiveReaderTest : public ReaderTest {
 protected:
  void SetUp() override {
    // The base class goes first, since the context that receives the table belongs to it.
    ReaderTest::SetUp();
    Context().SetDispatchTable(ArchiveTable());
  }

  std::shared_ptr<JEX_Archive> Read(const std::vector<uint8_t>& payload) {
    // Null when the dispatch fails and also when it returns another kind of object.
    return std::dynamic_pointer_cast<JEX_Archive>(Dispatch(T::ARCHIVE, payload));
  }

  // Every file under the test's folder, the store and the sentinel's folder aside.
  std::vector<std::string> FilesOutsideTheArchives() const {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder())) {
      const std::string path = entry.path().string();
      // Directories are skipped, so a stray folder alone is not reported; files at any depth are.
      if (!entry.is_regular_file() || path.find("/archives/") != std::string::npos) continue;
      if (path.find("pomly_cache.tqc") == std::string::npos) files.push_back(path);
    }
    return files;
  }
};

TEST_F(ArchiveReaderTest, TheCarriedFileIsWrittenIntoTheArchiveFolder) {
  // The explicit length of 7 keeps the leading zero byte, at which a plain C string would end.
  const auto archive = Read(ArchiveRecord("cl\xC3\xADp.dav", std::string("\0\1video", 7)).Bytes());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->GetFileName(), "cl\xC3\xADp.dav");
  EXPECT_EQ(archive->GetDataLength(), 7u);
  EXPECT_EQ(pomly_test::ReadFileBytes(m_store->ArchivesFolder() + "cl\xC3\xADp.dav"), std::string("\0\1video", 7));
  ASSERT_EQ(Context().Archives().size(), 1u);
  EXPECT_EQ(Context().Archives()[0], archive);

  // An empty file is a file too.
  ASSERT_NE(Read(ArchiveRecord("empty.bin", "").Bytes()), nullptr);
  EXPECT_TRUE(std::filesystem::exists(m_store->ArchivesFolder() + "empty.bin"));
  EXPECT_FALSE(Wiped());
}

TEST_F(ArchiveReaderTest, NamesThatLeaveTheArchiveFolderAreDamageAndWriteNothing) {
  // An absolute path inside the test's own folder, so a file wrongly written there would be found
  // by FilesOutsideTheArchives.
  const std::string absolute = Folder() + "planted";
  // "sub/../x" would end up inside the folder and is still refused, "x\xFF" is not valid UTF-8,
  // and the last name has a zero byte after "ok", where code that stops at the zero would see a
  // harmless name.
  const std::string names[] = {"../x", "a/b",      "",    absolute, "..", ".", "a\\b",
                               "sub/../x", "x\xFF", std::string("ok\0../x", 7)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The case before has wiped the store, so without a new one Wiped would tell nothing about
    // this name.
    RenewStore();
    EXPECT_EQ(Read(ArchiveRecord(name, "must not land").Bytes()), nullptr);
    EXPECT_TRUE(Wiped());
    EXPECT_TRUE(FilesOutsideTheArchives().empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_store->ArchivesFolder()));
  }
  EXPECT_TRUE(Context().Archives().empty());
}

TEST_F(ArchiveReaderTest, BlocksRunningPastTheRecordAreDamage) {
  const PayloadBuilder whole = ArchiveRecord("a.bin", "0123456789");
  PayloadBuilder longName;
  // The length claims almost 2 GiB while five bytes follow, so it has to be checked against the
  // record before it is used.
  longName.U32(0x7FFFFFF0).Raw(std::string("a.bin"));
  PayloadBuilder negativeName;
  // As a signed 32-bit number this length is -1, which a check against the upper limit alone would
  // let through.
  negativeName.U32(0xFFFFFFFF).U32(0);
  for (const std::vector<uint8_t>& payload : {whole.Cut(1), longName.Bytes(), negativeName.Bytes()}) {
    RenewStore();
    EXPECT_EQ(Read(payload), nullptr);
    EXPECT_TRUE(Wiped());
  }
  EXPECT_FALSE(std::filesystem::exists(m_store->ArchivesFolder() + "a.bin"));
}

TEST_F(ArchiveReaderTest, AFileThatCannotBeCreatedIsLoggedAndTheArchiveStands) {
  // A file cannot be created under the name of an existing folder, which makes the write fail
  // although the record is sound.
  std::filesystem::create_directory(m_store->ArchivesFolder() + "taken");  // a folder where the file would go
  const auto archive = Read(ArchiveRecord("taken", "data").Bytes());
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->GetDataLength(), 4u);
  EXPECT_EQ(Context().Archives().size(), 1u);
  EXPECT_TRUE(ConsoleHas("Unable to create file"));
  // A failed write is not damage to the record: the archive is still registered with its data
  // length, and the store is kept.
  EXPECT_FALSE(Wiped());
}

TEST_F(ArchiveReaderTest, AnImportedArchiveIsFoundAgainThroughItsCachedPath) {
  const std::string data = "archive bytes";
  pomly_tools::SceneFileBuilder builder;
  builder.Add(T::ARCHIVE, 40, 4000,
              pomly_tools::ArchivePayload("clip.dav", std::vector<uint8_t>(data.begin(), data.end())));
  const std::string file = File("archive.jex");
  ASSERT_TRUE(builder.Build().WriteTo(file));
  ASSERT_EQ(ImportSceneFile(Manager(), Utf8ToWide(file), 1, 1), kImportDone);
  const std::string extracted = m_store->ArchivesFolder() + "clip.dav";
  // The import must have written the file already; the load below is expected to leave it alone.
  ASSERT_EQ(pomly_test::ReadFileBytes(extracted), data);

  const auto archive = std::dynamic_pointer_cast<JEX_Archive>(Context().LoadObjectByID(40, 0));
  ASSERT_NE(archive, nullptr);
  // A freshly read archive carries the bare name and the length of its data. One loaded through
  // the cache carries the full extracted path and length 0, because the cached record holds the
  // path and no data.
  EXPECT_EQ(archive->GetFileName(), extracted);
  EXPECT_EQ(archive->GetDataLength(), 0u);
  EXPECT_EQ(archive->GetId(), 40u);
  EXPECT_EQ(Context().Archives().size(), 1u);
  EXPECT_EQ(pomly_test::ReadFileBytes(extracted), data);
  EXPECT_FALSE(Wiped());

  // The same for any path the cache holds: nothing is written and nothing is wiped.
  const auto direct = Read(WidePath("/nowhere/a:b"));
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(direct->GetFileName(), "/nowhere/a:b");
  // The path is taken as it stands: neither the file nor its folder has to exist, and neither is
  // created.
  EXPECT_FALSE(std::filesystem::exists("/nowhere"));
  EXPECT_FALSE(Wiped());
}

}  // namespace
}  // namespace loader_test
