// Scene-file import into the cache store, and the whole-file CRC check that scene and index files share.
#include "loader/scene_import.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/byte_order.h"
#include "core/chunk_reader.h"
#include "core/config.h"
#include "core/crc32.h"
#include "core/data_directory.h"
#include "core/file_layer.h"
#include "core/log_file.h"
#include "core/logger.h"
#include "core/numbers.h"
#include "core/text_convert.h"
#include "loader/cache_store.h"
#include "core/error_event_sink.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

constexpr const char* kImportModule = "Import";
constexpr const char* kCrcModule = "CheckCRC32";
constexpr char kSceneMagic[4] = {'J', 'E', 'X', 'V'};
// The CRC pass reads this much at a time; the result does not depend on it.
constexpr uint32_t kCrcBlock = 256 * 1024;
// Plain token streams are read through a buffer of this size; larger payloads go straight to their buffer.
constexpr uint32_t kStreamBlock = 256 * 1024;
constexpr uint32_t kMaxArchiveName = 255;
// A compressed payload is read in pieces of this size, so that its buffer grows only with bytes that arrived.
constexpr uint32_t kZipPiece = 4 * 1024 * 1024;

void LogConsole(const char* module, uint32_t code, const std::string& detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(module, code, "%s", detail.c_str());
}

// A null detail writes the code's short form.
void LogMain(const char* module, uint32_t code, const char* detail) {
  if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Emit(code, module, detail, LogSink::MainFile);
}

// Printable form of a name from a file, for log lines.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 200)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}

// A growable heap buffer reused from token to token.
class PayloadBuffer {
 public:
  // Room for n bytes, keeping the first keep bytes; false when the memory cannot be had.
  bool Reserve(uint64_t n, uint64_t keep = 0) {
    if (n <= m_capacity) return true;
    const uint64_t capacity = std::max<uint64_t>(n, std::min<uint64_t>(m_capacity * 2, UINT32_MAX));
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[capacity]);
    if (!bytes) return false;
    if (keep != 0) std::memcpy(bytes.get(), m_bytes.get(), keep);
    m_bytes = std::move(bytes);
    m_capacity = capacity;
    return true;
  }
  uint8_t* Data() { return m_bytes.get(); }

 private:
  std::unique_ptr<uint8_t[]> m_bytes;
  uint64_t m_capacity = 0;
};

// The token stream of one scene file: bytes [24, size - 4) read plainly through a buffer, or the chunk stream that
// starts at 24 decoded by the process-wide chunk reader. Reads never reach the trailing CRC in the plain form;
// a chunk that reaches into it is damage.
class TokenStream {
 public:
  TokenStream(platform::FileHandle file, uint64_t fileSize, JEX_ChunkReader* zip)
      : m_file(file), m_end(fileSize - 4), m_zip(zip) {}

  bool Compressed() const { return m_zip != nullptr; }

  enum class State { More, End, Damaged };
  State Next() {
    if (!m_zip) {
      if (m_position == m_end) return State::End;
      return m_end - m_position < kTokenHeaderSize ? State::Damaged : State::More;
    }
    const int64_t at = PlatformTell(m_file);
    if (at < 0 || static_cast<uint64_t>(at) > m_end) return State::Damaged;
    if (static_cast<uint64_t>(at) < m_end || m_zip->Length() != 0) return State::More;
    return State::End;
  }

  // Bytes left before the CRC; compressed streams answer the bound of any one read.
  uint64_t Remaining() const { return m_zip ? UINT64_MAX : m_end - m_position; }

  // The next n bytes where they lie in the stream's own buffer, valid until the next read; null for a compressed
  // stream, for more than one buffer holds, or when the file cannot yield them (the caller then reads them into a
  // buffer of its own, which finds the damage). Spares a plain record's copy on its way into the store.
  const uint8_t* Borrow(uint32_t n) {
    if (m_zip || n > kStreamBlock || n > m_end - m_position) return nullptr;
    if (m_length - m_offset < n && !Fill()) return nullptr;
    const uint8_t* bytes = m_buffer.get() + m_offset;
    m_offset += n;
    m_position += n;
    return bytes;
  }

  // Exactly n bytes, or false.
  bool Read(void* destination, uint32_t n) {
    if (m_zip) return n == 0 || PlatformReadZipData(m_file, destination, n) == n;
    if (n > m_end - m_position) return false;
    auto* out = static_cast<uint8_t*>(destination);
    while (n != 0) {
      if (m_offset == m_length) {
        if (n >= kStreamBlock) {
          if (m_broken || PlatformReadFile(m_file, out, n) != n) {
            m_broken = true;
            return false;
          }
          m_position += n;
          return true;
        }
        if (!Fill()) return false;
      }
      const uint32_t take = std::min(n, m_length - m_offset);
      std::memcpy(out, m_buffer.get() + m_offset, take);
      m_offset += take;
      m_position += take;
      out += take;
      n -= take;
    }
    return true;
  }

 private:
  // Keeps the bytes not yet served, moved to the front, and reads up to a full buffer behind them.
  bool Fill() {
    if (!m_buffer) {
      m_buffer.reset(new (std::nothrow) uint8_t[kStreamBlock]);
      if (!m_buffer) return false;
    }
    const uint32_t kept = m_length - m_offset;
    if (kept != 0 && m_offset != 0) std::memmove(m_buffer.get(), m_buffer.get() + m_offset, kept);
    m_offset = 0;
    m_length = kept;
    const uint64_t ahead = m_end - m_position - kept;  // bytes before the CRC not yet in the buffer
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kStreamBlock - kept, ahead));
    // A read that falls short leaves the file somewhere unknown: nothing more is served after it.
    if (m_broken || want == 0 || PlatformReadFile(m_file, m_buffer.get() + kept, want) != want) {
      m_broken = true;
      return false;
    }
    m_length = kept + want;
    return true;
  }

  platform::FileHandle m_file;
  uint64_t m_end;
  JEX_ChunkReader* m_zip;
  uint64_t m_position = kSceneFileHeaderSize;  // plain form: file offset of the next byte served
  std::unique_ptr<uint8_t[]> m_buffer;
  uint32_t m_offset = 0;
  uint32_t m_length = 0;
  bool m_broken = false;
};

void AppendStatistics(const std::string& path, uint64_t fileSize, uint64_t tokens, uint64_t payloadBytes,
                      uint64_t tokensWritten, uint64_t bytesWritten) {
  const platform::LocalTime now = platform::Now();
  char text[8192];
  const int length = std::snprintf(
      text, sizeof text,
      "===========================================\n"
      "date:%04d/%02d/%02d :: time:%02d:%02d:%02d\n"
      "jex filename: %s\n"
      "sizeof jex: %llu\n"
      "total token in jex: %llu\n"
      "total sizeof only JexBinary data in jex: %llu\n"
      "total token write to memmapped: %llu\n"
      "total sizeof binary write to memmapped: %llu\n",
      now.year, now.month, now.day, now.hour, now.minute, now.second, path.substr(0, 4096).c_str(),
      static_cast<unsigned long long>(fileSize), static_cast<unsigned long long>(tokens),
      static_cast<unsigned long long>(payloadBytes), static_cast<unsigned long long>(tokensWritten),
      static_cast<unsigned long long>(bytesWritten));
  if (length <= 0) return;
  AppendToCappedFile(DataDirectory() + "pomly_import.log",
                     std::string_view(text, std::min<size_t>(static_cast<size_t>(length), sizeof text - 1)));
}

// CLEAN_CACHE set on a thread of its own while the import checks the file: the durable registry write mostly
// waits on the disk, the checksum pass on the processor. Nothing changes the entries of the store before IsSet
// has answered true. An import that ends before that takes the mark back, unless it was set before (an earlier
// import left the store untrusted, which must survive).
class InterruptionMark {
 public:
  InterruptionMark() {
    uint32_t value = 0;
    m_wasSet = RegistryReadDword("CLEAN_CACHE", value) && value == 1;
    if (m_wasSet) {
      m_set = true;
    } else if (!m_thread.Start("ImportMark", [this] { m_set = RegistryWriteDword("CLEAN_CACHE", 1); })) {
      m_set = RegistryWriteDword("CLEAN_CACHE", 1);
    }
  }
  ~InterruptionMark() { m_thread.Join(); }
  InterruptionMark(const InterruptionMark&) = delete;
  InterruptionMark& operator=(const InterruptionMark&) = delete;

  bool IsSet() {
    m_thread.Join();
    return m_set;
  }
  // Passes result on.
  int32_t Abandon(int32_t result) {
    if (IsSet() && !m_wasSet && !RegistryWriteDwordUnsynced("CLEAN_CACHE", 0)) {
      LogConsole(kImportModule, 101, "CLEAN_CACHE cannot be cleared: the next start wipes the cache");
    }
    return result;
  }

 private:
  platform::Thread m_thread;
  bool m_wasSet = false;
  bool m_set = false;  // written by the thread, read after it was joined
};

// The state and the steps of one import.
class SceneImport {
 public:
  SceneImport(JEX_IImportRegistry& manager, CacheManager& cache, std::string path, uint32_t externalId,
              IdHashList* list)
      : m_manager(manager), m_cache(cache), m_path(std::move(path)), m_externalId(externalId), m_list(list) {}

  int32_t Run(uint32_t stationId, const std::u16string& widePath);

 private:
  int32_t ReadHeader(uint32_t& compression);
  int32_t ReadTokens(TokenStream& stream);
  int32_t ImportArchive(TokenStream& stream, uint32_t size, std::string& cachedPath);
  int32_t CacheFull();
  void ClearMarkOnceFlushed();
  // Deletes the archive files this import created.
  void RemoveArchiveFiles();
  void Register(JEX_TokenType type, uint32_t objectId, uint32_t key);
  // Ends the import: closes the file and, unless the caller may run it again, lets go of the index step's pins
  // and deferred objects.
  int32_t Finish(int32_t result);

  JEX_IImportRegistry& m_manager;
  CacheManager& m_cache;
  std::string m_path;
  uint32_t m_externalId;
  IdHashList* m_list;
  uint64_t m_fileSize = 0;
  std::unordered_multimap<uint32_t, uint32_t> m_deferred;  // cache key -> object id
  PayloadBuffer m_payload;
  uint64_t m_tokens = 0, m_payloadBytes = 0, m_tokensWritten = 0, m_bytesWritten = 0;
  // Bytes of the records that go into the store.
  uint64_t m_storedBytes = 0;
  uint64_t m_archiveBytes = 0;              // archive data this import extracted
  std::vector<std::string> m_archiveFiles;  // the archive files it created
};

int32_t SceneImport::Finish(int32_t result) {
  m_manager.ClosePendingFile();
  if (result != kImportCacheFull) {
    m_cache.ReleasePins();
    m_manager.DeferredObjects().clear();
  }
  return result;
}

int32_t SceneImport::ReadHeader(uint32_t& compression) {
  uint8_t header[kSceneFileHeaderSize];
  const platform::FileHandle file = m_manager.PendingFile().Get();
  // The header must lie wholly before the CRC.
  if (m_fileSize - 4 < kSceneFileHeaderSize || PlatformReadFile(file, header, sizeof header) != sizeof header ||
      std::memcmp(header, kSceneMagic, 4) != 0) {
    LogMain(kImportModule, 108, nullptr);
    return kImportBadHeader;
  }
  const uint32_t version = LoadLe32(header + 12);
  if (version > kMaxSceneFileVersion) {
    LogConsole(kImportModule, 109, "Pomly version : " + VersionToString(version) + " is required.");
    PostSinkErrorEvent(109, m_path);
    return kImportVersionTooNew;
  }
  compression = LoadLe32(header + 16);
  if (compression == 1) {
    if (JEX_Logger* logger = JEX_Logger::Instance()) logger->Log(kImportModule, 100, "%s use zip", m_path.c_str());
  }
  return kImportDone;
}

int32_t SceneImport::Run(uint32_t stationId, const std::u16string& widePath) {
  InterruptionMark mark;
  m_manager.PendingFile() = CheckCRC32(m_manager, widePath);
  if (!m_manager.PendingFile().IsOpen()) return Finish(mark.Abandon(kImportCrcFailed));
  const platform::FileHandle file = m_manager.PendingFile().Get();

  const int64_t size = PlatformFileSize(file);
  if (size < 4) return Finish(mark.Abandon(kImportCrcFailed));
  m_fileSize = static_cast<uint64_t>(size);
  if (m_fileSize >= kMaxSceneFileSize) return Finish(mark.Abandon(kImportFileTooLarge));

  uint32_t compression = 0;
  if (const int32_t header = ReadHeader(compression); header != kImportDone) return Finish(mark.Abandon(header));

  if (m_externalId != 0) m_manager.SelectScene(stationId, m_externalId);

  if (!mark.IsSet()) {
    LogConsole(kImportModule, 101, "CLEAN_CACHE cannot be set, nothing imported: " + m_path);
    return Finish(kImportMarkerFailed);
  }

  const uint32_t freeTotal = m_cache.FreeTotal();
  const uint32_t mapped = m_cache.MappedSize();
  if (static_cast<float>(m_fileSize) > 0.8f * static_cast<float>(freeTotal)) {
    LogMain(kImportModule, 100, "Resize Memory map");
    if (mapped >= m_cache.MaxSize()) {
      m_cache.EvictOldest();
      m_cache.Compact();
    } else {
      const uint64_t wanted = (static_cast<uint64_t>(mapped) - freeTotal + m_fileSize) * 3 / 2;
      m_cache.Grow(static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX)));
    }
  }

  for (const IdHashPair& deferred : m_manager.DeferredObjects()) m_deferred.emplace(deferred.cacheKey, deferred.objectId);

  std::unique_ptr<JEX_ChunkReader> ownReader;
  JEX_ChunkReader* zip = nullptr;
  if (compression == 1) {
    zip = JEX_ChunkReader::Instance();
    if (zip == nullptr) {
      ownReader = std::make_unique<JEX_ChunkReader>();
      zip = ownReader.get();
    }
    zip->Reset();
  }
  TokenStream stream(file, m_fileSize, zip);
  const int32_t result = ReadTokens(stream);
  if (zip != nullptr) zip->Reset();
  // What a file too large for the store wrote before it was refused is whole: the store need not be wiped.
  if (result == kImportFileTooLarge) ClearMarkOnceFlushed();
  if (result != kImportDone) return Finish(result);

  m_manager.ClosePendingFile();
  m_manager.SetImportStatus(kImportComplete);
  AppendStatistics(m_path, m_fileSize, m_tokens, m_payloadBytes, m_tokensWritten, m_bytesWritten);
  ClearMarkOnceFlushed();
  return Finish(kImportDone);
}

// The mark is cleared only once the store is on the disk, and without waiting for the clear to reach the disk
// itself: a clear lost to a power cut only makes the next start wipe a sound store.
void SceneImport::ClearMarkOnceFlushed() {
  if (!m_cache.Flush()) {
    // Left marked: the next start wipes a store whose pages may not all be on the disk.
    LogConsole(kImportModule, 103, "the cache store cannot be written to the disk: " + m_path);
  } else if (!RegistryWriteDwordUnsynced("CLEAN_CACHE", 0)) {
    LogConsole(kImportModule, 101, "CLEAN_CACHE cannot be cleared: the next start wipes the cache");
  }
}

int32_t SceneImport::ReadTokens(TokenStream& stream) {
  for (;;) {
    const TokenStream::State state = stream.Next();
    if (state == TokenStream::State::End) return kImportDone;
    if (state == TokenStream::State::Damaged) return kImportDamaged;

    uint8_t head[kTokenHeaderSize];
    // A compressed stream that cannot yield a type has ended; any other short read is a cut token.
    if (!stream.Read(head, 2)) return stream.Compressed() ? kImportDone : kImportDamaged;
    if (!stream.Read(head + 2, kTokenHeaderSize - 2)) return kImportDamaged;
    const auto type = static_cast<JEX_TokenType>(LoadLe16(head));
    const uint32_t objectId = LoadLe32(head + 2);
    const uint32_t key = LoadLe32(head + 6);
    const int32_t size = static_cast<int32_t>(LoadLe32(head + 10));

    // Every record of a scene file is an object the store may have to hold, so a file cannot have more records
    // than the largest store has room for entries. This bounds what a compressed stream that inflates without
    // end can make the import register and list.
    if (m_tokens >= m_cache.MaxSize() / kCacheEntryHeaderSize) return kImportDamaged;
    ++m_tokens;
    if (m_list != nullptr) m_list->push_back({objectId, key});

    if (size > 0) {
      const uint32_t length = static_cast<uint32_t>(size);
      // A payload must lie within the stream. A compressed stream's length is unknown, but a payload to be cached
      // can at least not be larger than any store (archive data is copied through, never held whole).
      if (length > stream.Remaining()) return kImportDamaged;
      if (stream.Compressed() && type != JEX_TokenType::ARCHIVE && length > m_cache.MaxSize()) return kImportDamaged;
      m_payloadBytes += length;
      if (type != JEX_TokenType::ARCHIVE) {
        m_storedBytes += length;
        if (m_storedBytes > m_cache.MaxSize()) return kImportFileTooLarge;
      }

      const uint8_t* payload = nullptr;
      uint32_t payloadLength = 0;
      std::string cachedPath;
      bool store = true;
      if (type == JEX_TokenType::ARCHIVE) {
        const int32_t archive = ImportArchive(stream, length, cachedPath);
        if (archive < 0) return archive;
        store = archive == 1;
        payload = reinterpret_cast<const uint8_t*>(cachedPath.data());
        payloadLength = static_cast<uint32_t>(cachedPath.size());
      } else if (const uint8_t* inPlace = stream.Borrow(length)) {
        payload = inPlace;
        payloadLength = length;
      } else {
        // Compressed payloads arrive piece by piece, so that a size that lies costs no more memory than the
        // bytes that are really there.
        const uint32_t piece = stream.Compressed() ? kZipPiece : length;
        for (uint32_t done = 0; done < length;) {
          const uint32_t take = std::min(piece, length - done);
          if (!m_payload.Reserve(static_cast<uint64_t>(done) + take, done)) return kImportDamaged;
          if (!stream.Read(m_payload.Data() + done, take)) return kImportDamaged;
          done += take;
        }
        payload = m_payload.Data();
        payloadLength = length;
      }

      if (store) {
        const int32_t written = m_cache.Write(key, type, payload, payloadLength);
        if (written == kCacheNotEnoughFreeSpace || written == kCacheNoFreeBlock) return CacheFull();
        if (written == kCacheWritten) {
          ++m_tokensWritten;
          m_bytesWritten += payloadLength;
        }
      }
    }
    if (m_externalId != 0) Register(type, objectId, key);
  }
}

void SceneImport::Register(JEX_TokenType type, uint32_t objectId, uint32_t key) {
  if (type == JEX_TokenType::SCENE) {
    m_manager.RegisterSceneRoot(m_externalId, objectId, type, static_cast<int32_t>(key));
  } else {
    m_manager.RegisterObject(objectId, type, static_cast<int32_t>(key));
  }
  if (m_deferred.empty()) return;
  auto [first, last] = m_deferred.equal_range(key);
  for (auto it = first; it != last; ++it) m_manager.RegisterObject(it->second, type, static_cast<int32_t>(key));
  m_deferred.erase(first, last);
}

// 1: the file was extracted (or could not be created, which consumes the data all the same) and cachedPath holds
// what the cache keeps; 0: the name was refused, the data consumed and nothing is to be cached; negative: damage.
int32_t SceneImport::ImportArchive(TokenStream& stream, uint32_t size, std::string& cachedPath) {
  uint8_t word[4];
  if (size < 8 || !stream.Read(word, 4)) return kImportDamaged;
  const uint32_t nameLength = LoadLe32(word);
  if (static_cast<uint64_t>(nameLength) + 8 > size) return kImportDamaged;
  // No bare file name is longer than this; a longer one is read past in blocks, never held.
  std::string name;
  if (nameLength <= kMaxArchiveName) {
    name.resize(nameLength);
    if (!stream.Read(name.data(), nameLength)) return kImportDamaged;
  } else {
    if (!m_payload.Reserve(kArchiveCopyBlock)) return kImportDamaged;
    for (uint32_t done = 0; done < nameLength;) {
      const uint32_t block = std::min(kArchiveCopyBlock, nameLength - done);
      if (!stream.Read(m_payload.Data(), block)) return kImportDamaged;
      done += block;
    }
  }
  if (!stream.Read(word, 4)) return kImportDamaged;
  const uint32_t dataLength = LoadLe32(word);
  if (static_cast<uint64_t>(nameLength) + dataLength + 8 != size) return kImportDamaged;

  const bool accepted = nameLength <= kMaxArchiveName && IsBareFileName(name);
  std::string path;
  platform::UniqueFile out;
  if (accepted) {
    // Each record is bounded, but a compressed stream can hold any number of them: what one import may put in
    // the archive folder is bounded like what it may put in the store.
    if (m_archiveBytes + dataLength > m_cache.MaxSize()) {
      LogConsole(kImportModule, 101, "archives beyond " + std::to_string(m_cache.MaxSize()) +
                                         " bytes, nothing of them kept: " + m_path);
      RemoveArchiveFiles();
      return kImportDamaged;
    }
    m_archiveBytes += dataLength;
    path = m_cache.ArchivesFolder() + name;
    out.Reset(PlatformCreateFile(path));
    if (out.IsOpen() && std::find(m_archiveFiles.begin(), m_archiveFiles.end(), path) == m_archiveFiles.end()) {
      m_archiveFiles.push_back(path);
    }
  } else {
    const std::string shown = nameLength <= kMaxArchiveName ? Printable(name) : std::to_string(nameLength) + " bytes";
    LogConsole(kImportModule, 101, "archive name refused, nothing extracted: \"" + shown + "\"");
  }

  if (!m_payload.Reserve(std::min(dataLength, kArchiveCopyBlock))) return kImportDamaged;
  for (uint32_t done = 0; done < dataLength;) {
    const uint32_t block = std::min(kArchiveCopyBlock, dataLength - done);
    if (!stream.Read(m_payload.Data(), block)) return kImportDamaged;
    if (out.IsOpen() && platform::FileWrite(out.Get(), m_payload.Data(), block) != static_cast<int64_t>(block)) {
      LogFileWriteError(out.Get());
    }
    done += block;
  }
  if (out.IsOpen()) PlatformCloseFile(out.Release());
  if (!accepted) return 0;
  cachedPath = ArchiveEntryBytes(path);
  return 1;
}

void SceneImport::RemoveArchiveFiles() {
  for (const std::string& path : m_archiveFiles) platform::DeleteFile(path);
  m_archiveFiles.clear();
}

int32_t SceneImport::CacheFull() {
  LogMain(kImportModule, 103, "ERR_NOT_ENOUGH_FREE_SPACE or ERR_UNABLE_TO_FIND_FREE_SPACE");
  m_cache.EvictOldest();
  m_cache.Compact();
  while (m_cache.MappedSize() < m_cache.MaxSize()) {
    const uint32_t before = m_cache.MappedSize();
    m_cache.GrowStep();
    if (m_cache.MappedSize() <= before) break;
  }
  // Eviction and compaction moved entries: they are on the disk before the store is trusted again.
  ClearMarkOnceFlushed();
  return kImportCacheFull;
}

}  // namespace

uint32_t StandardCrc32(const void* bytes, size_t count) {
  uint32_t crc = kCrcStart;
  Crc32Update(count, bytes, crc);
  return ~crc;
}

bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
  return !Utf8ToWide(name).empty();
}

platform::UniqueFile CheckCRC32(JEX_IImportRegistry& manager, const std::u16string& path) {
  const std::string utf8 = WideToUtf8(path);
  platform::UniqueFile file(utf8.empty() ? platform::kNoFile : platform::FileOpen(utf8, platform::OpenMode::Read));
  auto fail = [&](uint32_t code, uint32_t status) {
    LogConsole(kCrcModule, code, utf8);
    PostSinkErrorEvent(code, utf8);
    manager.SetImportStatus(status);
    return platform::UniqueFile();
  };
  if (!file.IsOpen()) return fail(107, kImportCannotOpen);

  const int64_t size = PlatformFileSize(file.Get());
  if (size < 4) return fail(106, kImportFileTooSmall);

  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kCrcBlock]);
  if (!block) return fail(104, kImportCrcMismatch);
  uint32_t crc = kCrcStart;
  // A read that yields nothing before the count is reached counts as a mismatch.
  for (uint64_t left = static_cast<uint64_t>(size) - 4; left != 0;) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, kCrcBlock));
    if (PlatformReadFile(file.Get(), block.get(), want) != want) return fail(104, kImportCrcMismatch);
    Crc32Update(want, block.get(), crc);
    left -= want;
  }
  uint8_t stored[4];
  if (PlatformReadFile(file.Get(), stored, 4) != 4 || LoadLe32(stored) != ~crc) return fail(104, kImportCrcMismatch);

  if (platform::FileSeek(file.Get(), 0, platform::SeekFrom::Begin) != 0) LogFileSeekError(file.Get());
  manager.SetImportStatus(kImportCrcPassed);
  return file;
}

int32_t ImportSceneFile(JEX_IImportRegistry& manager, const std::u16string& path, uint32_t stationId,
                        uint32_t externalId, IdHashList* list) {
  CacheManager* cache = CacheManager::Instance();
  if (cache == nullptr) {
    LogConsole(kImportModule, 103, "no cache store, nothing imported: " + WideToUtf8(path));
    return kImportCrcFailed;
  }
  SceneImport import(manager, *cache, WideToUtf8(path), externalId, list);
  return import.Run(stationId, path);
}
