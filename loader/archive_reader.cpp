// The ARCHIVE record: a file the scene carries, written into the archive folder, or the path the importer
// extracted it to, as the cache keeps it.
#include <memory>
#include <string>
#include <vector>

#include "core/bin_reader.h"
#include "core/data_directory.h"
#include "core/file_layer.h"
#include "loader/cache_store.h"
#include "loader/loader_context.h"
#include "loader/media_readers.h"
#include "loader/reader_support.h"
#include "loader/scene_import.h"
#include "scene/archive.h"

namespace {

constexpr const char* kArchiveModule = "LoadArchive";

std::string ArchivesFolder() {
  if (const CacheManager* store = CacheManager::Instance()) return store->ArchivesFolder();
  return DataDirectory() + kArchivesFolderName;
}

// The importer caches an ARCHIVE record as the UTF-16 path of the file it extracted, never as the record. A
// record starts with its name's byte count, whose upper half is zero for any name shorter than 64 KiB: a NUL
// unit that no path holds. So a payload of whole UTF-16 units, none NUL, that reads as text is such a path.
bool ReadExtractedPath(BinReaderMem& payload, std::string& path) {
  const uint32_t length = payload.GetSize();
  const std::unique_ptr<uint8_t[]> bytes = payload.ReadArray(length, 1);
  path = bytes ? ArchiveEntryPath(bytes.get(), length) : std::string();
  if (path.empty()) {
    payload.SetPosition(0);
    return false;
  }
  return true;
}

// Writes the archive's bytes to the file; failures are logged (120 create, 118 write) and the archive stands.
void WriteArchiveFile(const std::string& path, const std::vector<uint8_t>& data) {
  const platform::FileHandle file = PlatformCreateFile(path);
  if (file == platform::kNoFile) return;
  if (!data.empty() && platform::FileWrite(file, data.data(), data.size()) != static_cast<int64_t>(data.size())) {
    LogFileWriteError(file);
  }
  PlatformCloseFile(file);
}

}  // namespace

std::shared_ptr<JEX_Base> LoadArchive(LoaderContext& context, BinReaderMem& payload) {
  auto archive = std::make_shared<JEX_Archive>();
  std::string extracted;
  if (ReadExtractedPath(payload, extracted)) {
    // Already on disk: the archive names the file and carries no bytes of its own.
    archive->SetFileName(std::move(extracted));
    context.Archives().push_back(archive);
    return archive;
  }

  const uint32_t nameLength = payload.ReadUInt32();
  if (nameLength > RemainingBytes(payload)) {
    return DamagedRecord(kArchiveModule, "archive name runs past the record's end");
  }
  std::string name = payload.ReadString(nameLength);
  if (nameLength == 0) return DamagedRecord(kArchiveModule, "archive without a name");
  // The name comes from the file: only a plain file name may be created, and only inside the archive folder. A
  // NUL would end the name early and name another file.
  if (name.size() != nameLength || !IsBareFileName(name)) {
    return DamagedRecord(kArchiveModule, "archive name is no plain file name");
  }
  const uint32_t dataLength = payload.ReadUInt32();
  if (dataLength > RemainingBytes(payload)) {
    return DamagedRecord(kArchiveModule, "archive data runs past the record's end");
  }
  std::vector<uint8_t> data(dataLength);
  payload.Read(data.data(), dataLength);

  WriteArchiveFile(ArchivesFolder() + name, data);
  archive->SetFileName(std::move(name));
  archive->SetData(std::move(data));
  context.Archives().push_back(archive);
  return archive;
}
